#include "halverin/macro/macro.h"
#include "halverin/startup/startup.h"

int main(int argc, char** argv) {
    halverin::mainMenuTargets.macroEditor = halverin::editMacros;
    halverin::mainMenuTargets.loadMacros = halverin::loadMacros;
    halverin::startUp(argc, argv);
}
