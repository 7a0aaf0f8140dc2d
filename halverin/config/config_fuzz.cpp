// Feeds arbitrary bytes to the configuration loader as HALVERIN.CFG, in a
// directory of its own on a virtual clock with a headless screen.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "halverin/config/config.h"
#include "halverin/screens/config_file.h"
#include "pc/core/clock.h"
#include "pc/dos/dos_files.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace {

std::string programDirectory;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "configuration fuzz: %s\n", what);
        std::abort();
    }
}

void writeConfigurationFile(const std::vector<std::uint8_t>& bytes) {
    FILE* f = std::fopen("HALVERIN.CFG", "wb");
    check(f != nullptr, "cannot write HALVERIN.CFG");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

long fileSize(const char* name) {
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return -1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/halcfg_fuzz_XXXXXX";
    if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) std::abort();
    programDirectory = std::string(pattern) + "/";
    std::atexit([] { std::filesystem::remove_all(programDirectory); });
    FILE* program = std::fopen("halverin", "wb");
    if (program != nullptr) std::fclose(program);
    ui::terminal::startHeadless();
    pc::clock::useVirtual(pc::clock::Date{1992, 12, 21, 1}, pc::clock::TimeOfDay{12, 0, 0, 0});
    return 0;
}

// First byte: bits 0-1 choose the file size (as given, 3719, 3565, as given),
// bit 2 puts the real program directory in the program path field (so the
// valid-file path is reached); the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halverin;
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    std::vector<std::uint8_t> file(data + 1, data + size);
    if ((mode & 3) == 1) file.resize(kConfigurationFileSize, 0);
    if ((mode & 3) == 2) file.resize(kOldConfigurationFileSize, 0);
    if ((mode & 4) != 0 && file.size() >= cfg_offset::paths + 70) {
        file[cfg_offset::paths] = static_cast<std::uint8_t>(programDirectory.size());
        std::memcpy(&file[cfg_offset::paths + 1], programDirectory.data(), programDirectory.size());
    }
    writeConfigurationFile(file);
    std::remove("OLDCFG.HAL");

    ui::resetVideo();
    ui::resetKeyboard();
    // Keys for the warning, the backup questions and the configuration menu's EXIT.
    ui::scriptKeys({'x', 'x', 'n', ui::key::End, ui::key::Enter});
    configuration = Configuration{};
    configurationRecovery = false;
    try {
        loadConfiguration();
    } catch (const ui::NoMoreKeys&) {
        // Still asking (a program path that names no program brings the menu back): the user's turn.
        return 0;
    }

    // A valid configuration in memory and on disk, every value in range.
    check(!configurationRecovery, "recovery flag left set");
    check(fileSize("HALVERIN.CFG") == static_cast<long>(kConfigurationFileSize), "file not 3719 bytes");
    Configuration copy = configuration;
    check(sanitiseConfiguration(copy) == 0, "a value out of range was kept");
    check(mailMaskTable.size() <= static_cast<std::size_t>(kMailMaskMax), "too many mail masks");
    for (const std::string& mask : mailMaskTable) check(!mask.empty() && mask.size() <= kMailMaskLength, "bad mask");
    // What was saved reads back as what is in memory.
    const ConfigurationBytes saved = encodeConfiguration(configuration);
    Configuration reread;
    check(decodeConfiguration(saved, reread), "saved record refused");
    check(encodeConfiguration(reread) == saved, "saved record does not read back");
    return 0;
}
