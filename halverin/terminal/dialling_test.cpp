/*
 * Checks the dialling rules in two ways: the text and tag helpers are called directly, and
 * dialEntry is run whole against a scripted modem on a controllable clock. A test sets the entry,
 * tags and modem behaviour first, because dialEntry returns only when the call or the queue's turn
 * is over; later events are scheduled as callbacks that fire while it runs. Afterwards the
 * recorded commands, screen, log, error file, tags and result code are compared. Table-driven
 * tests renew the fixture for each case, so settings must follow SetUp.
 */
#include "halverin/terminal/dialling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halverin/display/display.h"
#include "halverin/testing/call_fixture.h"

namespace halverin {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeLine;

// Pins the order of the splitting steps: an item is trimmed before it is cut to 15 characters.
// Cutting first would let the two leading spaces of the long reply use up room and leave "A VERY
// LONG B" instead of "A VERY LONG BUS".
TEST(DiallingRules, BusyTextSplitsIntoEightTrimmedSlots) {
    struct Case {
        std::string_view text;
        BusyTable slots;
    };
    // Slots not listed in a row are empty strings, so the comparison also proves that nothing is
    // left in the unused ones. A lone comma is kept as an item, while a ninth item is dropped, not
    // joined to the eighth.
    const Case cases[] = {
        {"NO CARRIER, BUSY, RINGING", {"NO CARRIER", "BUSY", "RINGING"}},
        {",", {","}},
        {"BUSY", {"BUSY"}},
        {"A,B,C,D,E,F,G,H,NINTH", {"A", "B", "C", "D", "E", "F", "G", "H"}},
        {"  A VERY LONG BUSY REPLY TEXT  ,X", {"A VERY LONG BUS", "X"}},
        {"", {}},
    };
    for (const Case& k : cases) EXPECT_EQ(splitBusyStrings(k.text), k.slots) << k.text;
}

// The steps build on each other: the entry's number and the configured prefix stay as last set, so
// the order of the lines matters.
TEST(DiallingRules, MercuryNumbersAndTheirScreenText) {
    configuration = defaultConfiguration("/tmp/");
    DirectoryEntry e;
    setField(e.number, "m0123 456");
    // The M is replaced, not kept, and the space inside the number survives: "m0123 456" gives the
    // prefix followed by "0123 456".
    EXPECT_EQ(dialNumberOf(e), "131,55501948260123 456");
    EXPECT_EQ(maskMercuryPrefix(dialNumberOf(e)), "0123 456 (USING MERCURY)");
    setField(e.number, "0123");
    EXPECT_EQ(dialNumberOf(e), "0123");
    EXPECT_EQ(maskMercuryPrefix("0123"), "0123");
    // The doubled carriage return of the echo and the BUSY line must come through unchanged, since
    // only the prefix is cut out.
    EXPECT_EQ(hideMercuryPrefix("ATDT131,55501948260123\r\r\nBUSY\r\n"), "ATDT0123\r\r\nBUSY\r\n");
    // The entry's number is "0123" by now, without a leading M, so even a reply that holds the
    // prefix is left as it came.
    EXPECT_EQ(modemReplyShown(e, "CONNECT 131,5550194826"), "CONNECT 131,5550194826")
        << "only a call through Mercury has its replies changed";
    // The prefix is looked up in the configuration on each call, so the change takes effect
    // without any reload.
    configuration.modemStrings.mercuryPrefix = "";
    EXPECT_EQ(maskMercuryPrefix("0123"), "0123") << "an empty prefix never matches";
    EXPECT_EQ(hideMercuryPrefix("0123"), "0123");
}

// Marks count from 0, so with five entries tags[4] is the last one that counts. The far mark at 50
// is added while tags[4] is still set: counting it would give two and turn the answer false.
TEST(DiallingRules, TagCountIsExactlyOneWithinTheDirectory) {
    directoryTable.count = 5;
    TagMarks tags{};
    EXPECT_FALSE(tagCount(tags));
    tags[4] = true;
    EXPECT_TRUE(tagCount(tags));
    tags[0] = true;
    EXPECT_FALSE(tagCount(tags));
    tags[0] = false;
    tags[50] = true;  // beyond the directory: not counted
    EXPECT_TRUE(tagCount(tags));
}

using DialEntry = testing::CallFixture;

TEST_F(DialEntry, ConnectionRunsTheSessionCountsTheCallAndEndsThisEntrysTurn) {
    connectAfter(3000, "\r\nCONNECT 2400\r\n", 20000);
    tags[2] = true;
    tags[6] = true;
    // Position 3 counts from 1 and so belongs to tags[2]; tags[6] is there to show that a
    // connection removes just its own mark.
    dialEntry(entry, tags, 3, keepDialling, resultCode);

    // Comparing the whole list fixes the order of reset, initialisation and dial, and also proves
    // that nothing was dialled a second time.
    EXPECT_EQ(commands, (std::vector<std::string>{"ATZ", "AT S0=0", "ATDT5551234"}));
    EXPECT_EQ(entry.numberOfCalls, 5);
    EXPECT_NEAR(entry.timeOnLine, 17, 1) << "from a second after the connect message until carrier is lost";
    EXPECT_FALSE(tags[2]) << "the connected entry leaves the queue";
    EXPECT_TRUE(tags[6]);
    EXPECT_FALSE(keepDialling);
    EXPECT_EQ(hangUps, 1);
    EXPECT_EQ(wire->settings.back().bitRate, 2400);
    // A fatal check, because the lines below read up to logLines[4] and would run past the end of
    // a shorter log.
    ASSERT_GE(logLines.size(), 5u);
    EXPECT_EQ(logLines[1], " Connected To STARLIGHT BBS                 (Using BRITISH TELECOM)");
    EXPECT_EQ(logLines[2], " Baud 2400");
    EXPECT_EQ(logLines[3], " Logged off.");
    EXPECT_THAT(logLines[4], HasSubstr(" Time Connected 00:00:"));
    EXPECT_EQ(errorFile(), "");
}

TEST_F(DialEntry, MercuryNumberIsDialledWithThePrefixThatIsNeverShown) {
    // The modem echoes the dial command with the personal code in it; a reply
    // that comes at once is shown together with that echo.
    struct Case {
        const char* what;
        std::function<void()> modem;
        std::string_view shown;  // on the screen at the end
    };
    const Case cases[] = {
        {"busy later", [this] { replyToDial("\r\nBUSY\r\n"); }, "ATDT0123 (USING MERCURY)"},
        {"busy with the echo", [this] { replyToDial("\r\nBUSY\r\n", 0); }, "ATDT0123 (USING MERCURY)"},
        {"connected with the echo", [this] { connectAfter(0, "\r\nCONNECT 2400\r\n", 5000); }, "CONNECT 2400"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The test framework runs SetUp before the body and TearDown after it as well, so both
        // must bear being run twice in a row.
        SetUp();
        setField(entry.number, "M0123");
        k.modem();
        dialEntry(entry, tags, 1, keepDialling, resultCode);  // no tag: busy returns to the caller
        // A failure here leaves the whole test, so the remaining cases are not run; it also
        // ensures that commands is not empty when its last element is read.
        ASSERT_EQ(dialCommands(), 1);
        EXPECT_EQ(commands.back(), "ATDT131,55501948260123");
        EXPECT_THAT(screenText(), HasSubstr(std::string(k.shown)));
        // Looks for the digits after the comma and not the full prefix, so a screen that shows
        // only part of the prefix is caught too.
        EXPECT_THAT(screenText(), Not(HasSubstr("5550194826")));
        TearDown();
    }
}

// The entry is at position 1, so its own mark is tags[0]. Redialling needs exactly one mark and no
// auto dialler; the endless redial of the first case is ended by a key.
TEST_F(DialEntry, BusyRedialsASingleTaggedEntryAndOtherwiseReturns) {
    struct Case {
        const char* what;
        std::vector<int> tagged;
        bool autoDialler;
        int dials;           // before ESC during the third, or at return
        bool keepAfterward;  // ESC clears it
    };
    const Case cases[] = {
        {"one tagged: dialled again", {0}, false, 3, false},
        {"three tagged: the next one", {0, 3, 5}, false, 1, true},
        {"none tagged: the caller decides", {}, false, 1, true},
        {"auto dialler: never redialled here", {0}, true, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        for (int p : k.tagged) tags[static_cast<std::size_t>(p)] = true;
        autoDiallerSession = k.autoDialler;
        onDial = [this](FakeLine& l) {
            l.at(pc::clock::readMs() + 3000, [](FakeLine& w) { w.queue("\r\nBUSY\r\n"); });
            // The count already includes the dial being answered. On the third, ESC comes after 1
            // second and so before the BUSY due at 3 seconds, which ends the call with three dials
            // made.
            if (dialCommands() == 3) l.at(pc::clock::readMs() + 1000, [](FakeLine&) { ui::scriptKeys({ui::key::Esc}); });
        };
        dialEntry(entry, tags, 1, keepDialling, resultCode);
        EXPECT_EQ(dialCommands(), k.dials);
        EXPECT_EQ(keepDialling, k.keepAfterward);
        // ESC empties the queue, so no mark may remain; a plain return must leave as many as were
        // set, such as 3 for the case with three tagged.
        EXPECT_EQ(std::count(tags.begin(), tags.end(), true), k.keepAfterward ? static_cast<long>(k.tagged.size()) : 0);
        TearDown();
    }
}

TEST_F(DialEntry, BusyReplyThatComesWithTheEchoIsSeen) {
    // A refused TCP call is answered at once; the reply and the countdown
    // stay readable a while before the caller moves on.
    std::string screenAfterReply;
    onDial = [&screenAfterReply](FakeLine& l) {
        l.queue("\r\nBUSY\r\n");
        // Taken 3.5 seconds after the immediate reply, from inside the running call, since the
        // screen after the return would not show whether the reply had stayed readable.
        l.at(pc::clock::readMs() + 3500, [&screenAfterReply](FakeLine&) { screenAfterReply = screenText(); });
    };
    dialEntry(entry, tags, 1, keepDialling, resultCode);
    EXPECT_THAT(screenAfterReply, HasSubstr("BUSY"));
    EXPECT_THAT(screenAfterReply, HasSubstr("Connecting To STARLIGHT BBS"));
    EXPECT_THAT(screenAfterReply, HasSubstr(" secs "));
    EXPECT_EQ(dialCommands(), 1);
    EXPECT_TRUE(keepDialling);
    EXPECT_LT(pc::clock::nowMs() - start, 10000) << "no wait for the dial time";
    EXPECT_THAT(screenText(), Not(HasSubstr(std::string(kDiallingTimedOutText))));
}

// The time-out comes once more than the dial time has passed, hence one second above the adjusted
// value. Three Ups make 60 into 75, giving 76; Downs stop at 0, giving 1; from 250 the first Up
// reaches 255 and the second is held there, giving 256.
TEST_F(DialEntry, TimeOutDialsTheSameEntryAgainAfterTheAdjustedDialTime) {
    struct Case {
        int dialTime;
        std::vector<int> keys;  // pressed during the countdown
        int timedOutAfter;      // seconds from the dial timer start
    };
    const Case cases[] = {
        {60, {ui::key::Up, ui::key::Up, ui::key::Up}, 76},
        {5, {ui::key::Down, ui::key::Down, ui::key::Down}, 1},
        {250, {ui::key::Up, ui::key::Up}, 256},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dialTime);
        SetUp();
        entry.dialTime = static_cast<std::uint8_t>(k.dialTime);
        tags[0] = true;
        tags[1] = true;  // two tagged: a time-out still redials this one
        pc::clock::Ms timedOutAt = 0;
        // This takes over the line's transmit hook, so each byte must still be passed to
        // modemHears or the scripted modem would not receive its commands.
        wire->onTransmit = [this, &timedOutAt](FakeLine& l, std::uint8_t byte) {
            modemHears(l, byte);
            // Only the first match is kept. The text sought ends in the two characters ^ and M,
            // not in a carriage return, and its moment is taken as the time-out below.
            if (timedOutAt == 0 && line.ends_with("ATZ^M")) timedOutAt = pc::clock::readMs();
        };
        // The first dial gets the keys that adjust the countdown, half a second after the timer
        // starts; the second gets SPACE, without which the redialling would go on.
        onDial = [this, &k](FakeLine& l) {
            if (dialCommands() == 1) l.at(pc::clock::readMs() + 2500, [&k](FakeLine&) { ui::scriptKeys(k.keys); });
            if (dialCommands() == 2) l.at(pc::clock::readMs() + 2500, [](FakeLine&) { ui::scriptKeys({' '}); });
        };
        dialEntry(entry, tags, 1, keepDialling, resultCode);
        ASSERT_EQ(dialCommands(), 2);
        // Index 2 is the first dial command, after the reset and the initialisation; the check for
        // two dials ensures that it exists.
        const pc::clock::Ms timerStart = commandTimes[2] + 2000;  // the echo, then four half seconds
        EXPECT_NEAR(static_cast<double>(timedOutAt - timerStart), k.timedOutAfter * 1000.0, 1000.0);
        EXPECT_THAT(screenText(), HasSubstr(std::string(kDiallingTimedOutText)));
        EXPECT_TRUE(keepDialling) << "SPACE skips";
        EXPECT_TRUE(tags[0] && tags[1]);
        TearDown();
    }
}

TEST_F(DialEntry, ModemFailuresEmptyTheQueue) {
    struct Case {
        const char* what;
        std::string resetReply;
        std::string initReply;
        bool silent;
        std::string error;
    };
    const Case cases[] = {
        {"no reply", "OK", "OK", true, " ERROR #32 - NO REPLY RECEIVED FROM MODEM! "},
        {"reset refused", "ERROR", "OK", false, " ERROR #33 - MODEM ERROR STRING RECEIVED ON SENDING RESET STRING! "},
        {"init refused", "OK", "ERROR", false,
         " ERROR #33 - MODEM ERROR STRING RECEIVED ON SENDING INITIALISATION STRING! "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        // Just before midnight: the 5-second limit is kept across it.
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{23, 59, 57, 0});
        resetReply = k.resetReply;
        initReply = k.initReply;
        modemSilent = k.silent;
        // The abandoned result code is reported only under the auto dialler, so the check of
        // resultCode depends on this.
        autoDiallerSession = true;
        tags[0] = tags[4] = true;
        // Read after the clock has been moved, or the jump would count as waiting time. The silent
        // case starts waiting at 23:59:58 and gives up at 00:00:03, where seconds since midnight
        // fall from 86398 to 3.
        const pc::clock::Ms before = pc::clock::nowMs();
        dialEntry(entry, tags, 1, keepDialling, resultCode);
        EXPECT_THAT(errorFile(), HasSubstr(k.error));
        EXPECT_FALSE(keepDialling);
        EXPECT_EQ(std::count(tags.begin(), tags.end(), true), 0);
        EXPECT_EQ(resultCode, kResultDiallingAbandoned);
        // A refused reset or initialisation has to stop the call before the number goes out.
        EXPECT_EQ(dialCommands(), 0);
        if (k.silent) {
            // 1 s before the reset, 5 s without a reply, 4 s of error window.
            EXPECT_NEAR(static_cast<double>(pc::clock::nowMs() - before), 10000.0, 500.0);
        }
        TearDown();
    }
}

TEST_F(DialEntry, EscapeAbandonsAndSpaceSkipsDuringTheCountdown) {
    struct Case {
        int key;
        bool keep;
        long tagsLeft;
        std::uint8_t result;
    };
    // The right mouse button must act as ESC and the left one as SPACE. Abandoning clears both
    // marks and reports a code; skipping keeps them and leaves the result at 0.
    for (const Case& k : {Case{ui::key::Esc, false, 0, kResultDiallingAbandoned}, Case{ui::key::Space, true, 2, 0},
                          Case{ui::key::MouseRightButton, false, 0, kResultDiallingAbandoned},
                          Case{ui::key::MouseLeftButton, true, 2, 0}}) {
        SCOPED_TRACE(k.key);
        SetUp();
        autoDiallerSession = true;
        tags[0] = tags[7] = true;
        keysAt(15000, {k.key});
        dialEntry(entry, tags, 1, keepDialling, resultCode);
        EXPECT_EQ(dialCommands(), 1);
        EXPECT_EQ(keepDialling, k.keep);
        EXPECT_EQ(std::count(tags.begin(), tags.end(), true), k.tagsLeft);
        EXPECT_EQ(resultCode, k.result);
        // The line is hung up once whichever way the call was ended, so a skipped call does not
        // stay up for the next entry.
        EXPECT_EQ(hangUps, 1);
        TearDown();
    }
}

TEST_F(DialEntry, CarrierWithoutAConnectStringIsErrorFourAndDialsAgain) {
    // Carrier comes with a reply that is no connect string; the dial time
    // runs out with carrier still there, or carrier goes (without a word)
    // while the connect message is awaited.
    for (const pc::clock::Ms carrierMs : {pc::clock::Ms{60000}, pc::clock::Ms{3000}}) {
        SCOPED_TRACE(carrierMs);
        SetUp();
        entry.dialTime = 10;
        onDial = [this, carrierMs](FakeLine& l) {
            // Only the first dial gets carrier; the second is left unanswered and ended with ESC,
            // so the error and the redial both stem from the first.
            if (dialCommands() == 1) {
                const pc::clock::Ms at = pc::clock::readMs() + 3000;
                l.at(at, [](FakeLine& w) {
                    w.queue("\r\nCARRIER 2400\r\n");
                    w.modemLines.carrier = true;
                });
                l.at(at + carrierMs, [](FakeLine& w) { w.modemLines.carrier = false; });
            }
            if (dialCommands() == 2) l.at(pc::clock::readMs() + 2500, [](FakeLine&) { ui::scriptKeys({ui::key::Esc}); });
        };
        dialEntry(entry, tags, 1, keepDialling, resultCode);
        EXPECT_THAT(errorFile(), HasSubstr(" ERROR #4 - NO CONNECT STRING RECEIVED! "));
        EXPECT_EQ(dialCommands(), 2);
        EXPECT_EQ(entry.numberOfCalls, 4) << "no connection was made";
        EXPECT_THAT(carrierAtCommand, Each(false)) << "the call left up is hung up before the next reset";
        TearDown();
    }
}

// A board that sends its first screen with the connect message: the dialler
// takes the modem's lines only, and the screen is the session's, shown in
// ANSI, captured and fed to the script window exactly as when it comes a
// second later.
TEST_F(DialEntry, FirstScreenSentWithTheConnectLineBelongsToTheSession) {
    std::string art;
    std::string shown;  // the art as displayed: without its sequences
    // Adds lines until the plain text reaches 24 KB, far more than one screen. The colour runs
    // through 31 to 37 and the letter through A to Z, so lost or swapped lines show up in the
    // comparison.
    for (int i = 0; shown.size() < 24 * 1024; ++i) {
        const std::string text = "LINE " + std::to_string(i) + std::string(60, static_cast<char>('A' + i % 26));
        art += "\x1b[1;3" + std::to_string(1 + i % 7) + "m" + text + "\x1b[0m\r\n";
        shown += text + "\r\n";
    }
    art += "\x1b[1;33mTHE END\x1b[0m";
    shown += "THE END";
    // Static, so that the handlers below can use them without capturing anything; they outlive a
    // pass and are therefore cleared at the start of each.
    static std::string captured, matched;
    struct Result {
        std::string captured, matched, screen;
        int endAttr = -1;
    };
    std::vector<Result> results;
    for (const pc::clock::Ms artAfterMs : {pc::clock::Ms{0}, pc::clock::Ms{1000}}) {
        SCOPED_TRACE(artAfterMs);
        SetUp();
        useNetworkLine();
        entry.terminalType = 1;
        captured.clear();
        matched.clear();
        displayFeeds.captureByte = [](std::uint8_t b) { captured += static_cast<char>(b); };
        displayFeeds.matchWindow = [](std::uint8_t b) { matched += static_cast<char>(b); };
        sessionCallSites.feedMatchWindow = displayFeeds.matchWindow;
        Result r;
        // Locals are captured by reference, which holds because the scheduled steps run inside
        // dialEntry while they still exist.
        onDial = [&](FakeLine& l) {
            const pc::clock::Ms at = pc::clock::readMs() + 500;
            l.at(at, [&, artAfterMs](FakeLine& w) {
                w.queue("\r\nCONNECT 57600\r\n");
                w.modemLines.carrier = true;
                if (artAfterMs == 0) w.queue(art);
                else w.at(pc::clock::readMs() + artAfterMs, [&art](FakeLine& v) { v.queue(art); });
            });
            // Sampled 10 seconds before carrier drops, so the screen is still the session's and
            // not what follows the hang-up.
            l.at(at + 20000, [&r](FakeLine&) {
                r.screen = screenText();
                // A screen row takes 81 characters in the text, 80 cells and a separator, and
                // cells count from 1: offset 81 is column 1 of row 2. If the text is not found,
                // endAttr stays -1 and the colour check fails.
                const std::size_t found = r.screen.find("THE END");
                if (found != std::string::npos)
                    r.endAttr = ui::cellAt(static_cast<int>(found % 81) + 1, static_cast<int>(found / 81) + 1).attr;
            });
            l.at(at + 30000, [](FakeLine& w) { w.modemLines.carrier = false; });
        };
        dialEntry(entry, tags, 1, keepDialling, resultCode);
        // Takes the handlers out again, so later passes and tests do not feed these strings.
        displayFeeds = DisplayFeeds{};
        EXPECT_EQ(commands, (std::vector<std::string>{"ATZ", "AT S0=0", "ATDT5551234"}));
        EXPECT_THAT(carrierAtCommand, Each(false));
        EXPECT_THAT(errorFile(), Not(HasSubstr("ERROR #4")));
        EXPECT_EQ(entry.numberOfCalls, 5);
        // Compared as a truth value so that a failure prints the two sizes and not 24 KB of text
        // twice.
        EXPECT_TRUE(captured == shown) << "captured " << captured.size() << " of " << shown.size();
        // The match window also receives the modem's lines, so the connect line must stand
        // directly before the art; the capture must hold the art alone.
        EXPECT_TRUE(matched.ends_with("CONNECT 57600\r\n" + shown)) << matched.substr(0, 80);
        EXPECT_THAT(r.screen, HasSubstr("THE END"));
        // The art has no bracket outside its colour sequences, so one on the screen would mean a
        // sequence was printed and not carried out.
        EXPECT_THAT(r.screen, Not(HasSubstr("[")));
        // Bold with colour 33 is bright yellow, 14 on the PC palette, on black: the last sequence
        // was applied to the closing text.
        EXPECT_EQ(r.endAttr, ui::attr(14, 0));
        r.captured = captured;
        r.matched = matched;
        results.push_back(r);
        TearDown();
    }
    ASSERT_EQ(results.size(), 2u);
    // Both arrival times must give the same result, which shows that no byte was lost or doubled
    // when the connect line and the art came together.
    EXPECT_TRUE(results[0].matched == results[1].matched);
    EXPECT_EQ(results[0].screen, results[1].screen);
}

TEST_F(DialEntry, PortOrModemMissingEmptiesTheQueue) {
    struct Case {
        int port;
        bool dataSetReady;
        std::string error;
    };
    // Each case breaks one thing only: the first has a ready modem but a port that cannot be
    // opened, the second a working port whose modem does not signal ready.
    for (const Case& k : {Case{2, true, " ERROR #17 - CANNOT INITIALISE PORT COM2! "},
                          Case{1, false, " ERROR #10 - NO MODEM DETECTED ON COM PORT 1! "}}) {
        SCOPED_TRACE(k.error);
        SetUp();
        configuration.portNumber = static_cast<std::uint16_t>(k.port);
        wire->modemLines.dataSetReady = k.dataSetReady;
        tags[0] = tags[1] = true;
        dialEntry(entry, tags, 1, keepDialling, resultCode);
        EXPECT_THAT(errorFile(), HasSubstr(k.error));
        EXPECT_FALSE(keepDialling);
        EXPECT_EQ(std::count(tags.begin(), tags.end(), true), 0);
        // Both faults are found before the reset string, so nothing at all may have been sent to
        // the modem.
        EXPECT_TRUE(commands.empty());
        TearDown();
    }
}

}  // namespace
}  // namespace halverin
