#include "halverin/autodial/run.h"
#include "halverin/autodial/setup.h"
#include "halverin/macro/macro.h"
#include "halverin/startup/startup.h"

int main(int argc, char** argv) {
    using namespace halverin;
    mainMenuTargets.macroEditor = editMacros;
    mainMenuTargets.loadMacros = loadMacros;
    mainMenuTargets.autoDiallerMenu = runAutoDiallerMenu;
    mainMenuTargets.autoDiallerRun = [](int fromMenu) { runAutoDialler(fromMenu != 0); };
    startUp(argc, argv);
}
