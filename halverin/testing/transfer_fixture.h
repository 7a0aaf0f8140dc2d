/*
 * Gives a test a fresh temporary directory to run in and puts the globals the transfer code shares
 * back to a known state. SetUp swaps the call sites for recorders that append to logLines and
 * learntLines, so a test can look at what the code reported. The helpers then create scripts,
 * files, table slots and key input for it. TearDown undoes the process-wide changes and leaves the
 * directory before deleting it.
 */
#pragma once
// Test fixture for the transfer module: a program directory of its own as the
// current directory, with upload, download and protocol directories, a
// headless screen, scripted keys and a virtual clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/serial/serial.h"
#include "halverin/testing/machine.h"
#include "halverin/transfer/protocols.h"
#include "halverin/transfer/transfer.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_env.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin::testing {

namespace fs = std::filesystem;

// The static local of an inline function is one vector for the whole test program, and the
// captureless lambdas below can reach it without a fixture pointer.
inline std::vector<std::string>& logLines() {
    static std::vector<std::string> lines;
    return lines;
}
inline std::vector<std::string>& learntLines() {
    static std::vector<std::string> lines;
    return lines;
}

class TransferDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        startHeadlessScreen();
        pc::resetMachine();
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{12, 0, 0, 0});
        const std::string made = makeTemporaryDirectory("halverin-transfer-");
        ASSERT_FALSE(made.empty());
        dir = fs::canonical(made);
        // The old directory has to be read before the change, because TearDown returns to it.
        ASSERT_TRUE(pc::dos::ok(pc::dos::currentDirectory(previous)));
        ASSERT_TRUE(pc::dos::ok(pc::dos::changeDirectory(dir.string())));
        configuration = defaultConfiguration(dir.string() + "/");
        configuration.soundEnabled = false;
        parseMailFileMasks();
        for (const char* d : {"UPLOAD", "DOWNLOAD", "PROTOCOL"}) fs::create_directory(dir / d);
        session = SessionState{};
        serialPort = SerialPort{};
        // Globals outlive a test in the same process, so definitions from an earlier one would
        // otherwise still be in the table.
        protocolTable = ProtocolTable{};
        currentProtocolSlot = 1;
        listLeftWithEsc = false;
        transferFile.clear();
        enteredFileName.clear();
        rateText.clear();
        logLines().clear();
        learntLines().clear();
        transferCallSites.writeLogLine = [](bool, std::string_view text) { logLines().emplace_back(text); };
        transferCallSites.recordTransfer = [](bool upload, std::string_view name) {
            learntLines().push_back(std::string(upload ? "UPLOAD " : "DOWNLOAD ") + std::string(name));
        };
        transferCallSites.writeLearntLine = [](std::string_view line) {
            learntLines().emplace_back(line);
            return true;
        };
        // A copy of the environment block, so that changes a test makes to it do not reach the
        // next test.
        env = pc::dos::programEnvironment();
    }
    void TearDown() override {
        pc::dos::programEnvironment() = env;
        transferCallSites.writeLogLine = nullptr;
        transferCallSites.writeLearntLine = nullptr;
        transferCallSites.recordTransfer = nullptr;
        // Leaving comes before remove_all, otherwise the process would be left in a deleted
        // directory.
        pc::dos::changeDirectory(previous);
        fs::remove_all(dir);
        ui::resetKeyboard();
        pc::clock::useReal();
    }
    // An executable shell script; returns its path.
    std::string script(const fs::path& path, const std::string& body) {
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before it is made executable.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    // A program that writes each argument as [word] to `args` and exits with code.
    std::string recorder(const fs::path& path, int code = 0) {
        // Arguments "a b" and "c" give [a b][c], which shows how the command line was split. The
        // redirection truncates, so `args` holds the latest run.
        return script(path, "for a in \"$@\"; do printf '[%s]' \"$a\"; done > " + (dir / "args").string() +
                                "\nexit " + std::to_string(code));
    }
    void write(const fs::path& path, const std::string& text) { writeWholeFile(path, text); }
    std::string read(const fs::path& path) { return readWholeFile(path); }
    void define(int slot, char hotKey, std::string_view name, std::string_view upload, std::string_view download) {
        ProtocolDefinition& d = protocolTable.slots[static_cast<std::size_t>(slot)];
        d.hotKey = hotKey;
        d.name = name;
        d.uploadCommand = upload;
        d.downloadCommand = download;
        // The count only grows: define(3, ...) on an empty table gives 3 with slots 1 and 2 blank.
        protocolTable.count = static_cast<std::uint8_t>(std::max<int>(protocolTable.count, slot));
    }
    void keys(const std::string& typed) {
        std::vector<int> k(typed.begin(), typed.end());
        ui::scriptKeys(k);
    }

    fs::path dir;
    std::string previous;
    pc::dos::EnvironmentBlock env;
};

}  // namespace halverin::testing
