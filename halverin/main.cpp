#include "halverin/startup/startup.h"

int main(int argc, char** argv) { halverin::startUp(argc, argv); }
