// The command keys, status bar and capture in a dialled session, wired as at start-up.
#include <gtest/gtest.h>

#include "halverin/macro/macro.h"
#include "halverin/session_tools/capture.h"
#include "halverin/session_tools/status_bar.h"
#include "halverin/terminal/command_keys.h"
#include "halverin/terminal/dialling.h"
#include "halverin/testing/call_fixture.h"
#include "pc/dos/dos.h"
#include "ui/text.h"

namespace halverin {
namespace {

using testing::FakeLine;

// Runs whole sessions from a given connect message. runConnectedSession returns only when the
// session is over, so keys, received text and carrier loss are scheduled before the call.
class SessionWithCommandKeys : public testing::CallFixture {
protected:
    void SetUp() override {
        CallFixture::SetUp();
        ASSERT_TRUE(openConfiguredPort(1, 9600, 'N', 8, 1));
        wire->modemLines.carrier = true;
        wire->onTransmit = {};
        dialState.workingConnectStrings = workingConnectStrings();
        installTerminalCommands();
        // HALVERIN.LOG is written; a hang-up leaves carrier as the line forces it.
        terminalCallSites.hangUp = [](int) { ++hangUps; };
        entry.numberOfCalls = 2;
        entry.baudRate = 9600;
        entry.parity = 'E';
        entry.dataBits = 7;
        entry.stopBits = 1;
        (void)pc::dos::changeDirectory(programDir);  // capture names are relative to it
    }
    void TearDown() override {
        installEmptyKeyHook();
        (void)pc::dos::changeDirectory("/tmp");
        CallFixture::TearDown();
    }
    // The text must directly follow a byte 179 and run up to the line end, so a longer entry that
    // merely contains it does not match.
    bool logged(std::string_view text) const {
        std::ifstream in(programDir + "/HALVERIN.LOG", std::ios::binary);
        const std::string log(std::istreambuf_iterator<char>(in), {});
        return log.find(static_cast<char>(179) + std::string(text) + "\r\n") != std::string::npos;
    }
};

TEST_F(SessionWithCommandKeys, AltHEndsACallOnALineThatKeepsCarrier) {
    std::string bar;
    keysAt(2000, {'a', 128, 131, 133, 146, 'b'});  // mouse keys never go out; ALT-E echoes 'b'
    // The bar is copied while the session is still running, one second before ALT-H is pressed,
    // because row 25 may look different once the session is over.
    wire->at(start + 5000, [&](FakeLine&) { bar = ui::rowText(25); });
    keysAt(6000, {163, 'y'});
    wire->at(start + 600000, [](FakeLine& w) { w.modemLines.carrier = false; });  // should not be needed

    runConnectedSession("\r\nCONNECT 2400\r\n", entry, 1, tags, 1, keepDialling, resultCode);

    // The limit lies far below the 600000 ms at which carrier drops, so a session that ignored
    // ALT-H would fail here.
    EXPECT_LT(pc::clock::nowMs() - start, 60000) << "the session ended with ALT-H, not at carrier loss";
    EXPECT_EQ(hangUps, 1);
    EXPECT_TRUE(logged(" Alt H used to terminate session."));
    // Neither the mouse and command keys nor the y that answers ALT-H may reach the line.
    EXPECT_EQ(wire->sentText(), "ab");
    EXPECT_NE(bar.find(ui::fitTo("STARLIGHT BBS", 30)), std::string::npos) << bar;
    // The speed comes from the connect message, not from the entry's 9600, and 7-E-1 matches the
    // entry rather than the 8-N-1 the port was opened with.
    EXPECT_NE(bar.find("2400 " + std::string(1, static_cast<char>(179)) + "2400    7-E-1"), std::string::npos) << bar;
    EXPECT_NE(screenText().find("b"), std::string::npos);
    EXPECT_EQ(ui::keyHook(), nullptr);  // the command keys end with the session
}

TEST_F(SessionWithCommandKeys, MacroPausesHalfASecondForEachTilde) {
    macroTable[0] = "a~b~~c";
    std::vector<std::pair<char, pc::clock::Ms>> out;
    // Each byte is stamped as it is sent, so the tildes show up as gaps: one between a and b gives
    // 500 ms, two between b and c give 1000 ms.
    wire->onTransmit = [&out](FakeLine&, std::uint8_t byte) { out.emplace_back(byte, pc::clock::readMs()); };
    keysAt(2000, {ui::key::altF(1)});
    wire->at(start + 8000, [](FakeLine& w) { w.modemLines.carrier = false; });
    runConnectedSession("\r\nCONNECT 9600\r\n", entry, 1, tags, 1, keepDialling, resultCode);
    // The table outlives the test, and a failing ASSERT_EQ returns at once, so the macro is
    // cleared before the checks.
    macroTable[0].clear();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].first, 'a');
    EXPECT_EQ(out[1].second - out[0].second, 500);
    EXPECT_EQ(out[2].second - out[1].second, 1000);
}

TEST_F(SessionWithCommandKeys, CaptureOpenedByTheUserIsClosedAtTheEnd) {
    // The file name is complete before the text arrives at 4000, so the capture is already open by
    // then.
    keysAt(2000, {174, 'y', 'S', '.', 'C', 'A', 'P', 13});
    wire->at(start + 4000, [](FakeLine& w) { w.queue("kept text\r\n"); });
    wire->at(start + 8000, [](FakeLine& w) { w.modemLines.carrier = false; });
    runConnectedSession("\r\nCONNECT 2400\r\n", entry, 1, tags, 1, keepDialling, resultCode);
    EXPECT_EQ(session.captureState, kCaptureOff);
    EXPECT_TRUE(logged(" Capture file : S.CAP Opened."));
    EXPECT_TRUE(logged(" Capture file Closed by Halverin."));
    std::ifstream in(programDir + "/S.CAP", std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    // The connect message came before the capture was opened and must not appear. Closing adds an
    // empty line and a rule of 80 dashes, so the file is read only after the session has returned.
    EXPECT_EQ(text, "kept text\r\n\r\n" + std::string(80, '-') + "\r\n");
}

}  // namespace
}  // namespace halverin
