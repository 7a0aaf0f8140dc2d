#pragma once
// Test fixture for the terminal screen's modules: a scripted wire on COM1
// (open at 2400 8-N-1, carrier on), a headless screen with the text window on
// rows 1-24, scripted keys, the virtual clock and a fresh program directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/display/scrollback.h"
#include "halverin/serial/serial.h"
#include "halverin/session_tools/log.h"
#include "halverin/terminal/command_keys.h"
#include "halverin/terminal/terminal_mode.h"
#include "halverin/testing/fake_line.h"
#include "halverin/testing/machine.h"
#include "halverin/transfer/transfer.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/wait.h"
#include "pc/dos/dos.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin::testing {

class TerminalScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        startHeadlessScreen();
        pc::clock::useVirtual(pc::clock::Date{2026, 12, 24, 4}, pc::clock::TimeOfDay{9, 5, 7, 0});
        pc::resetMachine();
        wire = wireCom1(true);
        programDir = makeTemporaryDirectory("halverin-screen-");
        ASSERT_FALSE(programDir.empty());
        configuration = defaultConfiguration(programDir + "/");
        configuration.soundEnabled = false;
        configuration.uploadPath.assign(programDir);
        session = SessionState{};
        session.interceptedKeys = fullKeySet();
        terminalCallSites = TerminalCallSites{};
        hangUps = 0;
        terminalCallSites.hangUp = [](int) { ++hangUps; };
        installTerminalCommands();
        ASSERT_TRUE(openConfiguredPort(1, 2400, 'N', 8, 1));
        ui::setTextWindowRows(1, 24);
        (void)pc::dos::changeDirectory(programDir);
    }
    void TearDown() override {
        closeLog();
        serialClose(true);
        installEmptyKeyHook();
        terminalCallSites = TerminalCallSites{};
        transferCallSites.writeLogLine = nullptr;
        pc::resetMachine();
        ui::resetKeyboard();
        pc::clock::useReal();
        (void)pc::dos::changeDirectory("/tmp");
        std::filesystem::remove_all(programDir);
    }

    // What the UART has sent by now (the transmit ring drained first).
    std::string sent() { return sentOnceDrained(*wire, 50); }
    // Bytes stored in the receive ring at once, as the interrupt routine does
    // while the program is busy.
    static void storeInRing(std::string_view bytes) {
        SerialPort& p = serialPort;
        for (char c : bytes) {
            p.receiveRing[static_cast<std::size_t>(p.receiveHead)] = static_cast<std::uint8_t>(c);
            p.receiveHead = static_cast<std::int16_t>(p.receiveHead >= p.receiveLast ? 0 : p.receiveHead + 1);
            ++p.receiveCount;
        }
    }
    std::string path(std::string_view name) const { return programDir + "/" + std::string(name); }
    std::string readFile(std::string_view name) const { return readWholeFile(path(name)); }
    void writeFile(std::string_view name, std::string_view bytes) const { writeWholeFile(path(name), bytes); }
    // Received bytes the next receive step finds.
    void receive(std::string_view bytes) {
        wire->queue(bytes);
        pc::waitMs(50);
    }
    // Rows 1-24 as text, one line each.
    static std::string screenText() { return screenRows(24); }

    static inline int hangUps = 0;
    FakeLine* wire = nullptr;
    std::string programDir;
};

// The terminal screen with the scrollback collecting from an empty ring.
class Scrollback : public TerminalScreenTest {
protected:
    void SetUp() override {
        TerminalScreenTest::SetUp();
        scrollbackClear();
        scrollbackCollect(true);
    }
    void TearDown() override {
        scrollbackCollect(false);
        TerminalScreenTest::TearDown();
    }
    // "line N" CR LF for N from to to.
    static std::string numbered(int from, int to) {
        std::string text;
        for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\r\n";
        return text;
    }
};

}  // namespace halverin::testing
