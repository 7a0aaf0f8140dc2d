#pragma once
// HALVERIN.CFG read and written with its errors reported, and the recovery
// that runs the configuration menu when the file cannot be used.
namespace halverin {

// Loads HALVERIN.CFG, upgrading the previous version and running the
// recovery when the file is missing, of another size, or its program path
// lacks the program. Returns with a valid configuration in memory and on disk.
void loadConfiguration();
// Writes the whole record to HALVERIN.CFG (showReadMeFlag as 0) through a new
// file that replaces the old one only once it is complete. Create failure:
// error 19, false. Close failure: error 21, false. Write failure (a full disk):
// error 26, false. The old file and the settings in memory are kept in every case.
bool saveConfiguration();

// The configuration menu the recovery runs (runConfigurationMenu unless
// another is set, for tests); it clears configurationRecovery when the
// configuration is set up.
using ConfigurationMenu = void (*)();
void setConfigurationMenu(ConfigurationMenu menu);

}  // namespace halverin
