#include <string>
#include <vector>

#include "halverin/autodial/run.h"
#include "halverin/autodial/setup.h"
#include "halverin/macro/macro.h"
#include "halverin/shell/shell.h"
#include "halverin/startup/startup.h"
#include "halverin/transfer/protocols.h"
#include "halverin/transfer/transfer.h"

int main(int argc, char** argv) {
    using namespace halverin;
    handleLinuxOptions(std::vector<std::string>(argv + 1, argv + argc));
    startupCallSites.isAlreadyRunning = isAlreadyRunning;
    startupCallSites.parseCommandLine = parseCommandLine;
    startupCallSites.helpAlone = helpSwitchAlone;
    startupCallSites.loadProtocols = loadProtocolDefinitions;
    mainMenuTargets.shell = shellToOs;
    mainMenuTargets.macroEditor = editMacros;
    mainMenuTargets.loadMacros = loadMacros;
    mainMenuTargets.autoDiallerMenu = runAutoDiallerMenu;
    mainMenuTargets.autoDiallerRun = [](int fromMenu) { runAutoDialler(fromMenu != 0); };
    installTransfers();
    startUp(argc, argv);
}
