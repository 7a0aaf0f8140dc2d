#include <string>
#include <vector>

#include "halverin/macro/macro.h"
#include "halverin/shell/shell.h"
#include "halverin/startup/startup.h"
#include "halverin/terminal/terminal_mode.h"
#include "halverin/transfer/protocols.h"
#include "halverin/transfer/transfer.h"

int main(int argc, char** argv) {
    halverin::handleLinuxOptions(std::vector<std::string>(argv + 1, argv + argc));
    halverin::startupCallSites.isAlreadyRunning = halverin::isAlreadyRunning;
    halverin::startupCallSites.parseCommandLine = halverin::parseCommandLine;
    halverin::startupCallSites.loadProtocols = halverin::loadProtocolDefinitions;
    halverin::mainMenuTargets.shell = halverin::shellToOs;
    halverin::mainMenuTargets.macroEditor = halverin::editMacros;
    halverin::mainMenuTargets.loadMacros = halverin::loadMacros;
    halverin::terminalCallSites.handleCommandKey = halverin::transferCommandKey;
    halverin::startUp(argc, argv);
}
