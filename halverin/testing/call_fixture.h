#pragma once
// Test fixture for dialling and connected sessions: COM1 wired to a scripted
// Hayes modem on the virtual clock, log lines and hang-ups recorded, error
// reports in HALVERIN.ERF of a temporary program directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "halverin/common/flags.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/directory/directory.h"
#include "halverin/serial/serial.h"
#include "halverin/terminal/connected_session.h"
#include "halverin/terminal/terminal_mode.h"
#include "halverin/testing/fake_line.h"
#include "halverin/testing/machine.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/uart.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin::testing {

class CallFixture : public ::testing::Test {
protected:
    void SetUp() override {
        startHeadlessScreen();
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{12, 0, 0, 0});
        pc::resetMachine();
        wire = wireCom1();
        // A case table runs SetUp again for each case: the last case's directory goes first.
        if (!programDir.empty()) std::filesystem::remove_all(programDir);
        programDir = makeTemporaryDirectory("halverin-call-");
        ASSERT_FALSE(programDir.empty());
        configuration = defaultConfiguration(programDir + "/");
        configuration.soundEnabled = false;
        session = SessionState{};
        autoDiallerSession = false;
        directoryTable = DirectoryTable{};
        directoryTable.count = 10;
        logLines.clear();
        hangUps = 0;
        terminalCallSites = TerminalCallSites{};
        terminalCallSites.openLog = [](bool) { return true; };
        terminalCallSites.closeLog = [] { return true; };
        terminalCallSites.writeLogLine = [](bool, std::string_view text) { logLines.emplace_back(text); };
        terminalCallSites.hangUp = [](int) {
            ++hangUps;
            if (modemLine != nullptr) modemLine->modemLines.carrier = false;
        };
        terminalCallSites.convertModemString = convertForTest;
        sessionCallSites = SessionCallSites{};
        modemLine = wire;
        line.clear();
        commands.clear();
        commandTimes.clear();
        carrierAtCommand.clear();
        onDial = {};
        resetReply = "OK";
        initReply = "OK";
        modemSilent = false;
        tags = {};
        keepDialling = true;
        resultCode = 0;
        entry = makeDefaultEntry();
        setField(entry.name, "STARLIGHT BBS");
        setField(entry.number, "5551234");
        entry.numberOfCalls = 4;
        wire->onTransmit = [this](FakeLine& l, std::uint8_t byte) { modemHears(l, byte); };
        start = pc::clock::nowMs();
    }
    void TearDown() override {
        serialClose(true);
        terminalCallSites = TerminalCallSites{};
        sessionCallSites = SessionCallSites{};
        modemLine = nullptr;
        autoDiallerSession = false;
        pc::resetMachine();
        ui::resetKeyboard();
        pc::clock::useReal();
        if (!programDir.empty()) std::filesystem::remove_all(programDir);
        programDir.clear();
    }

    // ^M as CR is all the tests' modem strings need.
    static std::string convertForTest(std::string_view text) {
        std::string s(text);
        for (std::size_t p = s.find("^M"); p != std::string::npos; p = s.find("^M")) s.replace(p, 2, "\r");
        return s;
    }

    // The modem echoes every byte and answers each command line ending in CR:
    // OK (or resetReply to ATZ, initReply to the rest), or onDial for ATD.
    void modemHears(FakeLine& l, std::uint8_t byte) {
        if (modemSilent) return;
        l.incoming.push_back(byte);
        if (byte != '\r') {
            line += static_cast<char>(byte);
            return;
        }
        const std::string command = line.substr(line.rfind("AT") == std::string::npos ? 0 : line.rfind("AT"));
        line.clear();
        commands.push_back(command);
        commandTimes.push_back(pc::clock::readMs());
        carrierAtCommand.push_back(l.modemLines.carrier);
        if (command.starts_with("ATD")) {
            if (onDial) onDial(l);
        } else if (command.starts_with("ATZ")) {
            if (!resetReply.empty()) l.queue("\r\n" + resetReply + "\r\n");
        } else if (!initReply.empty()) {
            l.queue("\r\n" + initReply + "\r\n");
        }
    }
    // The remote answers after delayMs with text, carrier on.
    void connectAfter(pc::clock::Ms delayMs, std::string text, pc::clock::Ms sessionMs) {
        onDial = [this, delayMs, text, sessionMs](FakeLine& l) {
            const pc::clock::Ms at = pc::clock::readMs() + delayMs;
            l.at(at, [text](FakeLine& w) {
                w.queue(text);
                w.modemLines.carrier = true;
            });
            l.at(at + sessionMs, [](FakeLine& w) {
                if (!w.modemLines.carrier) return;
                w.modemLines.carrier = false;
                w.queue("\r\nNO CARRIER\r\n");
            });
        };
    }
    void replyToDial(std::string text, pc::clock::Ms delayMs = 3000) {
        onDial = [text, delayMs](FakeLine& l) {
            l.at(pc::clock::readMs() + delayMs, [text](FakeLine& w) { w.queue(text); });
        };
    }
    // COM1 rewired to a line at network speed (no pacing) that holds what the
    // UART does not take, as the built-in modem's is.
    void useNetworkLine() {
        auto backend = std::make_unique<FakeLine>();
        backend->paced = false;
        wire = modemLine = backend.get();
        pc::attachLine(1, std::move(backend));
        pc::uart::setVirtualWire(0, true);
        wire->onTransmit = [this](FakeLine& l, std::uint8_t byte) { modemHears(l, byte); };
    }
    void keysAt(pc::clock::Ms offsetMs, std::vector<int> keys) {
        wire->at(start + offsetMs, [keys](FakeLine&) { ui::scriptKeys(keys); });
    }
    int dialCommands() const {
        int n = 0;
        for (const std::string& c : commands) n += c.starts_with("ATD") ? 1 : 0;
        return n;
    }
    std::string errorFile() const { return readWholeFile(programDir + "/HALVERIN.ERF"); }
    static std::string screenText() { return screenRows(ui::kRows); }

    static inline std::vector<std::string> logLines;
    static inline int hangUps = 0;
    static inline FakeLine* modemLine = nullptr;
    FakeLine* wire = nullptr;
    std::string programDir;
    std::string line;
    std::vector<std::string> commands;
    std::vector<pc::clock::Ms> commandTimes;
    std::vector<bool> carrierAtCommand;  // a command sent into a live call is a fault
    std::function<void(FakeLine&)> onDial;
    std::string resetReply = "OK";
    std::string initReply = "OK";
    bool modemSilent = false;
    DirectoryEntry entry;
    TagMarks tags{};
    bool keepDialling = true;
    std::uint8_t resultCode = 0;
    pc::clock::Ms start = 0;
};

}  // namespace halverin::testing
