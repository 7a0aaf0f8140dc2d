/*
 * Loads and saves the configuration record, and keeps the program in the recovery until the
 * settings can be used. A load decides by the size of the file: the previous size is converted by
 * loading and saving it, the current size is decoded, and another size or a missing file leads to
 * the defaults and the menu. Both functions work on the global configuration, and the load ends
 * only when configurationRecovery is false, a flag that the menu has to clear.
 */
#include "halverin/screens/config_file.h"

#include <string>
#include <vector>

#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/screens/config_menu.h"
#include "halverin/screens/recovery.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_files.h"

namespace halverin {

namespace {

ConfigurationMenu recoveryMenu = nullptr;

const char* const kConfigurationFileText = "CONFIGURATION FILE";
constexpr std::string_view kNewFileSuffix = ".NEW";

}  // namespace

bool saveConfiguration() {
    Configuration copy = configuration;
    // Cleared in the copy only, so the running program keeps its own flag.
    copy.showReadMeFlag = false;
    const ConfigurationBytes record =
        encodeConfiguration(copy, currentRunDirectory());

    // The record goes to a new file, which replaces HALVERIN.CFG only once it
    // has been written and closed: a full disk never leaves a cut-off file.
    const std::string name = supportFiles.configuration.str();
    const std::string newName = name + std::string(kNewFileSuffix);
    pc::dos::RecordFile file;
    if (!pc::dos::ok(pc::dos::createRecords(file, newName, kConfigurationFileSize))) {
        ErrorReporter(19, std::string(kConfigurationFileText) + "!");
        return false;
    }
    // The file is closed before the write result is looked at, so the handle is released on both
    // paths. If both fail, the write error is the one reported.
    const pc::dos::Error written = pc::dos::writeRecord(file, record);
    const bool closed = pc::dos::ok(pc::dos::close(file));
    if (!pc::dos::ok(written)) {
        // A full disk or a quota: the settings stay in memory, the user can retry.
        pc::dos::deleteFile(newName);
        ErrorReporter(26, kConfigurationFileText);
        return false;
    }
    // A failed close can mean that data did not reach the disk, so the new file is discarded even
    // though the write succeeded.
    if (!closed) {
        pc::dos::deleteFile(newName);
        ErrorReporter(21, kConfigurationFileText);
        return false;
    }
    if (!pc::dos::ok(pc::dos::replaceFile(newName, name))) {
        ErrorReporter(19, std::string(kConfigurationFileText) + "!");
        return false;
    }
    return true;
}

namespace {

// Size of HALVERIN.CFG, -1 when there is no such file.
std::int64_t configurationFileSize() {
    pc::dos::Search search;
    pc::dos::FoundEntry found;
    // With read-only and hidden in the mask, a file carrying these attributes counts as present
    // and not as missing.
    const std::uint8_t attributes = pc::dos::kReadOnly | pc::dos::kHidden | pc::dos::kArchive;
    if (!pc::dos::ok(pc::dos::findFirst(supportFiles.configuration, attributes, search, found))) return -1;
    return found.sizeBytes;
}

// Reads the first `expected` bytes of HALVERIN.CFG as one 3719-byte record;
// open and read failures are fatal.
std::vector<std::uint8_t> readConfigurationFile(std::size_t expected) {
    pc::dos::RecordFile file;
    // Nothing here returns after error 1: the code relies on the reporter ending the program.
    if (!pc::dos::ok(pc::dos::openRecords(file, supportFiles.configuration, kConfigurationFileSize,
                                          pc::dos::Access::Read)))
        ErrorReporter(1, "CONFIGURATION FILE NOT FOUND! RESTART HALVERIN! ");
    ConfigurationBytes record{};
    std::size_t got = 0;
    const pc::dos::Error read = pc::dos::readRecord(file, record, &got);
    // The previous version is one short record: its short read is expected.
    const bool shortOldRecord = read == pc::dos::Error::DiskReadError && got == expected &&
                                expected == kOldConfigurationFileSize;
    if (!pc::dos::ok(read) && !shortOldRecord) {
        pc::dos::close(file);
        ErrorReporter(1, "CONFIGURATION FILE CORRUPTED! RESTART HALVERIN! ");
    }
    if (!pc::dos::ok(pc::dos::close(file))) ErrorReporter(21, kConfigurationFileText);
    return std::vector<std::uint8_t>(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(expected));
}

// Decodes and corrects a copy, then assigns it in one step, so the global settings are not seen
// half decoded. The mail masks come last because they are parsed from the new settings.
void takeIntoConfiguration(const std::vector<std::uint8_t>& bytes) {
    Configuration loaded = configuration;
    decodeConfiguration(bytes, loaded, runDirectory);
    sanitiseConfiguration(loaded);
    configuration = std::move(loaded);
    parseMailFileMasks();
}

}  // namespace

void loadConfiguration() {
    // Holds configurationUnsettled for the whole load; the destructor clears it on a normal return
    // and also when an exception passes through.
    struct Unsettled {
        Unsettled() { configurationUnsettled = true; }
        ~Unsettled() { configurationUnsettled = false; }
    } unsettled;
    // Must come before the first decode, which is given runDirectory.
    runDirectory = currentProgramPath();
    // Removes a read-only attribute so that the file can be replaced later. The result is not
    // looked at, because a missing file is dealt with below.
    pc::dos::setAttributes(supportFiles.configuration, pc::dos::kArchive);

    // The upgrade only loads and saves again; the loop below then checks and reads the new file
    // like an ordinary one.
    if (configurationFileSize() == static_cast<std::int64_t>(kOldConfigurationFileSize)) {
        takeIntoConfiguration(readConfigurationFile(kOldConfigurationFileSize));
        saveConfiguration();
        showUpgradeMessage();
    }

    // A menu that leaves configurationRecovery set causes another round, with the file read again
    // and the warning repeated.
    do {
        const std::int64_t size = configurationFileSize();
        const bool rightSize = size == static_cast<std::int64_t>(kConfigurationFileSize);
        if (!rightSize) {
            configurationRecovery = true;
        } else {
            takeIntoConfiguration(readConfigurationFile(kConfigurationFileSize));
            // The size is right here, so the settings just loaded are kept for the menu; defaults
            // are applied only for a wrong size.
            if (!programFoundOnPath(configuration.programPath)) configurationRecovery = true;
        }
        if (configurationRecovery) {
            showConfigurationWarning();
            if (!rightSize) {
                applyDefaultConfiguration();
                parseMailFileMasks();
            }
            // The copy is made before the menu runs, since the menu may save over the file. An
            // empty file (size 0) is copied too, a missing one (-1) is not.
            if (size >= 0) copyConfigurationToBackup();
            if (recoveryMenu != nullptr)
                recoveryMenu();
            else
                runConfigurationMenu();
        }
    } while (configurationRecovery);
}

void setConfigurationMenu(ConfigurationMenu menu) { recoveryMenu = menu; }

}  // namespace halverin
