/*
 * Runs the start sequence: command-line options without the program name, then transfer
 * installation, then startUp.
 */
#include <string>
#include <vector>

#include "halverin/startup/startup.h"
#include "halverin/startup/switches.h"
#include "halverin/transfer/transfer.h"

int main(int argc, char** argv) {
    using namespace halverin;
    handleLinuxOptions(std::vector<std::string>(argv + 1, argv + argc));
    installTransfers();
    startUp(argc, argv);
}
