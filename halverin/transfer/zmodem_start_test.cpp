/*
 * Checks that a Zmodem header sent by the remote is found in a byte stream and starts the matching
 * transfer. The first tests run the scan alone through framesIn, on a scan state of their own. The
 * ZmodemFeed tests push bytes through scanReceivedForZmodem and look at what it returns for each
 * byte, which keys it queues and which bytes it keeps for the program. That path works on the
 * global protocol table, configuration and session, so the fixture sets these up before each test.
 */
#include "halverin/transfer/zmodem_start.h"

#include <gtest/gtest.h>

#include <vector>

#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/display/display.h"
#include "halverin/transfer/protocols.h"
#include "ui/keyboard.h"

namespace halverin {
namespace {

// The frames a scan reports over the reads, one byte at a time.
std::vector<ZmodemFrame> framesIn(const std::vector<std::string>& reads) {
    // One state for all the reads: a header begun in one read can only complete in the next if the
    // match count carries over.
    ZmodemScan scan;
    std::vector<ZmodemFrame> found;
    for (const std::string& read : reads)
        for (char c : read)
            if (const ZmodemFrame f = scanZmodemByte(scan, static_cast<std::uint8_t>(c)); f != ZmodemFrame::none)
                found.push_back(f);
    return found;
}

// The literal is split after \x18 because a hex escape takes every hex digit that follows, and B
// and 0 are hex digits.
const std::string kRequest = "**\x18" "B00000000000000\r\x8a\x11";
const std::string kReady = "**\x18" "B0100000023be50\r\x8a\x11";

TEST(ZmodemStart, HeadersAreFoundWhereverReadsSplitThem) {
    using F = ZmodemFrame;
    // Cuts 0 and size() are included, so the header also arrives whole in the second or the first
    // read.
    for (std::size_t cut = 0; cut <= kRequest.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(framesIn({"rz\r" + kRequest.substr(0, cut), kRequest.substr(cut)}), std::vector<F>{F::senderStart});
    }
    // One byte a read, after other text, and "***" before the header.
    std::vector<std::string> bytes;
    // Ranging over the literal also visits its terminating zero, so the last read is a single NUL
    // byte.
    for (char c : "login ok\r\n***\x18" "B0100000023be50\r\n") bytes.emplace_back(1, c);
    EXPECT_EQ(framesIn(bytes), std::vector<F>{F::receiverReady});
    // A found header leaves the scan ready for another, without a new ZmodemScan.
    EXPECT_EQ(framesIn({kRequest + "text" + kRequest}), (std::vector<F>{F::senderStart, F::senderStart}));
}

TEST(ZmodemStart, TextThatMerelyHoldsStarsStartsNothing) {
    const char* texts[] = {
        "** Welcome to the board **\r\n",
        "***** B00 *****",
        "**B00000000000000\r\n",          // no ZDLE
        "*\x18" "B00000000000000",        // one star
        "**\x18" "A00000000000000",       // a binary header's letter
        "**\x18" "B0200000000000",        // another frame type (ZSINIT)
        "**\x18" "B1000000000000",        // type 10
        "**\x18\x18" "B00000000000000",
    };
    for (const char* text : texts) EXPECT_TRUE(framesIn({text}).empty()) << text;
}

TEST(ZmodemStart, HeaderBytesAreTheRemotesOwn) {
    EXPECT_EQ(zmodemHeaderBytes(ZmodemFrame::senderStart), kRequest.substr(0, 6));
    EXPECT_EQ(zmodemHeaderBytes(ZmodemFrame::receiverReady), kReady.substr(0, 6));
}

class ZmodemFeed : public ::testing::Test {
protected:
    void SetUp() override {
        saved = protocolTable;
        protocolTable = ProtocolTable{};
        // Two other protocols come first, so slot 3 can only be reached by its name.
        define(1, 'X', "Xmodem", "xhal sx *FNAME", "xhal rx *FNAME");
        define(2, 'Y', "Ymodem", "sb *FNAME", "rb");
        define(3, 'Z', "Zmodem", "sz -b *FNAME", "rz -b -E");
        protocolTable.count = 3;
        // The setting is inverted: 0 leaves the automatic start on.
        configuration.zmodemAutoStartOff = 0;
        session = SessionState{};
        (void)takeZmodemStartBytes();
    }
    void TearDown() override {
        protocolTable = saved;
        configuration.zmodemAutoStartOff = 0;
        (void)takeZmodemStartBytes();
        while (ui::keyPressed()) (void)ui::readKey();
    }
    static void define(int slot, char key, const char* name, const char* up, const char* down) {
        ProtocolDefinition& d = protocolTable.slots[static_cast<std::size_t>(slot)];
        d.hotKey = key;
        d.name = name;
        d.uploadCommand = up;
        d.downloadCommand = down;
    }
    static void feed(std::string_view bytes) {
        for (char c : bytes) scanReceivedForZmodem(static_cast<std::uint8_t>(c));
    }
    // Empties the queue as it reads, so a second call sees only keys queued since.
    static std::vector<int> keys() {
        std::vector<int> read;
        while (ui::keyPressed()) read.push_back(ui::readKey());
        return read;
    }
    ProtocolTable saved;
};

TEST_F(ZmodemFeed, SendersStartPressesPgDnAndTheZmodemKeyAndKeepsTheBytes) {
    ui::scriptKeys({ui::key::Enter});  // typed for the remote before its start: not for the menu
    feed("text **" + kRequest.substr(2) + "more");
    EXPECT_EQ(keys(), (std::vector<int>{ui::key::PgDn, 'Z'}));
    EXPECT_EQ(takeZmodemStartBytes(), kRequest + "more");
    EXPECT_EQ(takeZmodemStartBytes(), "");
}

// What the display is told of each byte: the header's bytes shown for now
// (the last of how many), taken back at its type, then none shown until the
// program runs; without a transfer to start every byte is shown.
TEST_F(ZmodemFeed, HeaderBytesAreShownOnlyForNowAndWhatFollowsNotAtAll) {
    auto uses = [](std::string_view bytes) {
        std::vector<int> got;
        for (char c : bytes) got.push_back(scanReceivedForZmodem(static_cast<std::uint8_t>(c)));
        return got;
    };
    const int back = kReceivedTakesBack, hidden = kReceivedNotShown;
    // The third star still counts as 2, since the last two stars may begin the header; the second
    // 0 completes the type and takes the shown bytes back.
    EXPECT_EQ(uses("a***\x18" "B00x"), (std::vector<int>{0, 1, 2, 2, 3, 4, 5, back, hidden}));
    EXPECT_EQ(takeZmodemStartBytes(), kRequest.substr(0, 6) + "x");
    EXPECT_EQ(keys(), (std::vector<int>{ui::key::PgDn, 'Z'}));
    // Taking the bytes above ended the hiding, so x is shown again and breaks the match.
    EXPECT_EQ(uses("**x"), (std::vector<int>{1, 2, 0}));
    configuration.zmodemAutoStartOff = 1;
    // With the start turned off the sixth byte completes the header but returns 0, and the seventh
    // is shown too.
    EXPECT_EQ(uses(kRequest.substr(0, 7)), (std::vector<int>{1, 2, 3, 4, 5, 0, 0}));
    EXPECT_TRUE(keys().empty());
}

TEST_F(ZmodemFeed, ReceiversStartOffersTheUpload) {
    feed(kReady);
    EXPECT_EQ(keys(), (std::vector<int>{ui::key::PgUp, 'Z'}));
    EXPECT_EQ(takeZmodemStartBytes(), kReady);
}

TEST_F(ZmodemFeed, NothingStartsWhenTurnedOffInAScriptOrWithoutAZmodemRow) {
    struct Case {
        const char* what;
        void (*prepare)();
    };
    // With count at 2 the Zmodem definition stays in slot 3 but is no longer among the counted
    // rows.
    const Case cases[] = {
        {"turned off", [] { configuration.zmodemAutoStartOff = 1; }},
        {"a script runs", [] { session.scriptRunning = true; }},
        {"a transfer runs", [] { session.transferRunning = true; }},
        {"no Zmodem row", [] { protocolTable.count = 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Run again for each case, or the condition set by the case before would still block the
        // start.
        SetUp();
        c.prepare();
        feed(kRequest);
        EXPECT_TRUE(keys().empty());
        EXPECT_EQ(takeZmodemStartBytes(), "");
    }
}

TEST(ZmodemStartRow, TheFirstZmodemRowWithACommandForTheDirection) {
    const ProtocolTable saved = protocolTable;
    protocolTable = ProtocolTable{};
    protocolTable.slots[1].name = "Zmodem send";
    protocolTable.slots[1].uploadCommand = "sz *FNAME";
    protocolTable.slots[2].name = "zmodem";
    protocolTable.slots[2].downloadCommand = "rz";
    protocolTable.count = 2;
    EXPECT_EQ(zmodemProtocolSlot(true), 1);
    // Row 1 matches by name but has no download command, so the search goes on to row 2, whose
    // lower-case name matches too.
    EXPECT_EQ(zmodemProtocolSlot(false), 2);
    protocolTable = saved;
}

}  // namespace
}  // namespace halverin
