#pragma once
// A call for script tests: COM1 open on a scripted wire, the virtual clock,
// a headless screen, a temporary program directory, and the session loop's
// receive and script steps run pass by pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "halverin/common/flags.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/display/display.h"
#include "halverin/script/learning.h"
#include "halverin/script/script.h"
#include "halverin/serial/serial.h"
#include "halverin/testing/fake_line.h"
#include "halverin/testing/machine.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/wait.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin::testing {

class ScriptCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        startHeadlessScreen();
        ui::setTextWindowRows(1, 24);
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{10, 0, 0, 0});
        pc::resetMachine();
        wire = wireCom1(true);
        dir = makeTemporaryDirectory("halverin-script-");
        ASSERT_FALSE(dir.empty());
        dir += "/";
        configuration = defaultConfiguration(dir);
        configuration.userName = "John Smith";
        configuration.scriptTimeout = 20;
        configuration.uploadPath = dir + "UP";
        std::filesystem::create_directory(dir + "UP");
        session = SessionState{};
        session.interceptedKeys = fullKeySet();
        script = ScriptInterpreter{};
        learner = ScriptLearner{};
        session.currentPassword = "Secret";
        session.callSpeed = 2400;
        session.currentProtocol = 3;
        autoDiallerSession = false;
        logLines.clear();
        hangUps = 0;
        scriptCallSites = ScriptCallSites{};
        scriptCallSites.writeLogLine = [](std::string_view text) { logLines.emplace_back(text); };
        scriptCallSites.hangUp = [] { ++hangUps; };
        displayFeeds = DisplayFeeds{};
        displayFeeds.matchWindow = feedMatchWindow;
        resetDisplay();
        ASSERT_TRUE(openConfiguredPort(1, 2400, 'N', 8, 1));
        resetMatchWindow();
    }
    void TearDown() override {
        autoDiallerSession = false;
        stopScript();
        std::string fileName;
        closeLearning(fileName);
        serialClose(true);
        pc::resetMachine();
        ui::resetKeyboard();
        pc::clock::useReal();
        scriptCallSites = ScriptCallSites{};
        std::filesystem::remove_all(dir);
    }

    std::string writeFile(std::string_view name, std::string_view text) {
        const std::string path = dir + std::string(name);
        writeWholeFile(path, text);
        return path;
    }
    static std::string readFile(const std::string& path) { return readWholeFile(path); }
    std::string errors() const { return readFile(dir + "HALVERIN.ERF"); }

    // Starts the script holding text and runs its first step.
    void start(std::string_view text) {
        ASSERT_TRUE(startScript(writeFile("TEST.SPT", text)));
        scriptStep();
    }
    // The remote system sends text at an offset from now.
    void sendAt(pc::clock::Ms offsetMs, std::string text) {
        wire->at(pc::clock::readMs() + offsetMs, [text](FakeLine& l) { l.queue(text); });
    }
    // One pass of the session loop: receive step, script step.
    void pass() {
        pc::serviceNow();
        receiveStep();
        scriptStep();
    }
    // The remote system sends text; it is displayed (receive steps) until all has come.
    void receive(std::string_view text) {
        wire->queue(text);
        for (int quiet = 0, i = 0; quiet < 5 && i < 1000; ++i) {
            pc::waitMs(10);
            quiet = wire->incoming.empty() && !serialByteWaiting() ? quiet + 1 : 0;
            receiveStep();
        }
    }
    // Passes every stepMs until the script stops or maxMs have gone by;
    // returns the milliseconds it ran.
    pc::clock::Ms runScript(pc::clock::Ms maxMs, pc::clock::Ms stepMs = 100) {
        const pc::clock::Ms startMs = pc::clock::nowMs();
        while (script.running && pc::clock::nowMs() - startMs < maxMs) {
            pass();
            pc::waitMs(stepMs);
        }
        return pc::clock::nowMs() - startMs;
    }
    // The bytes the program sent since the last call.
    std::string takeSent() {
        // The transmitter drains the ring at the line's speed.
        std::string text = sentOnceDrained(*wire, 10);
        wire->sent.clear();
        return text;
    }

    static inline std::vector<std::string> logLines;
    static inline int hangUps = 0;
    FakeLine* wire = nullptr;
    std::string dir;
};

}  // namespace halverin::testing
