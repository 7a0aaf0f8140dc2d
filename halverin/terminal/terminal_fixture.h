#pragma once
// Test fixture for the terminal screen's modules: a scripted wire on COM1
// (open at 2400 8-N-1, carrier on), a headless screen with the text window on
// rows 1-24, scripted keys, the virtual clock and a fresh program directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/serial/fake_line.h"
#include "halverin/serial/serial.h"
#include "halverin/session_tools/log.h"
#include "halverin/terminal/command_keys.h"
#include "halverin/terminal/terminal_mode.h"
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
        ui::terminal::startHeadless();
        ui::resetVideo();
        ui::resetKeyboard();
        pc::clock::useVirtual(pc::clock::Date{2026, 12, 24, 4}, pc::clock::TimeOfDay{9, 5, 7, 0});
        pc::resetMachine();
        auto line = std::make_unique<FakeLine>();
        wire = line.get();
        wire->modemLines.carrier = true;
        pc::attachLine(1, std::move(line));
        serialInitBuffers(4096, 4096, 0, 0, 0);
        for (int port = 1; port <= 4; ++port) serialSetPortAddress(port, -1, -1, -1);
        char pattern[] = "/tmp/halverin-screen-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        programDir = pattern;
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
        pc::resetMachine();
        ui::resetKeyboard();
        pc::clock::useReal();
        (void)pc::dos::changeDirectory("/tmp");
        std::filesystem::remove_all(programDir);
    }

    // What the UART has sent by now (the transmit ring drained first).
    std::string sent() {
        while (serialPort.transmitCount > 0) pc::waitMs(50);
        pc::waitMs(50);
        return wire->sentText();
    }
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
    std::string readFile(std::string_view name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void writeFile(std::string_view name, std::string_view bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // Received bytes the next receive step finds.
    void receive(std::string_view bytes) {
        wire->queue(bytes);
        pc::waitMs(50);
    }
    // Rows 1-24 as text, one line each.
    static std::string screenText() {
        std::string text;
        for (int row = 1; row <= 24; ++row) text += ui::rowText(row) + "\n";
        return text;
    }

    static inline int hangUps = 0;
    FakeLine* wire = nullptr;
    std::string programDir;
};

}  // namespace halverin::testing
