#pragma once
// Screens and the backup copy of the configuration recovery.
#include <string_view>

namespace halverin {

inline constexpr std::size_t kBackupBlockBytes = 2048;

inline constexpr std::string_view kUpgradeText =
    " OLD VERSION OF CONFIGURATION FILE BEING UPDATED - CHECK YOUR SETTINGS! ";
inline constexpr std::string_view kBackupCreateFailedText =
    " COPYING HALVERIN.CFG TO OLDCFG.HAL HAS FAILED! PRESS A KEY! ";
inline constexpr std::string_view kBackupDataErrorText =
    " DATA ERROR IN COPYING HALVERIN.CFG! ABORT HALVERIN NOW? (Y/N) ";

// Copies HALVERIN.CFG to OLDCFG.HAL in 2048-byte blocks. A target that cannot
// be created is reported and waits for a key; a block that cannot be written
// whole asks whether to abort (exit code 99). A source that cannot be opened
// is skipped silently.
void copyConfigurationToBackup();

// The failed-create notice, then a key.
void showBackupCreateFailed();
// The data-error question: true for Y (either case), ENTER or the left button.
bool askAbortAfterBackupDataError();
// The old-version notice, 3 seconds in the advisory colours.
void showUpgradeMessage();
// The notice that the configuration has to be set up.
void showConfigurationWarning();

}  // namespace halverin
