#include "halverin/transfer/zmodem_start.h"

#include <gtest/gtest.h>

#include <vector>

namespace halverin {
namespace {

// The frames a scan reports over the reads, one byte at a time.
std::vector<ZmodemFrame> framesIn(const std::vector<std::string>& reads) {
    ZmodemScan scan;
    std::vector<ZmodemFrame> found;
    for (const std::string& read : reads)
        for (char c : read)
            if (const ZmodemFrame f = scanZmodemByte(scan, static_cast<std::uint8_t>(c)); f != ZmodemFrame::none)
                found.push_back(f);
    return found;
}

const std::string kRequest = "**\x18" "B00000000000000\r\x8a\x11";
const std::string kReady = "**\x18" "B0100000023be50\r\x8a\x11";

TEST(ZmodemStart, HeadersAreFoundWhereverReadsSplitThem) {
    using F = ZmodemFrame;
    for (std::size_t cut = 0; cut <= kRequest.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(framesIn({"rz\r" + kRequest.substr(0, cut), kRequest.substr(cut)}), std::vector<F>{F::senderStart});
    }
    // One byte a read, after other text, and "***" before the header.
    std::vector<std::string> bytes;
    for (char c : "login ok\r\n***\x18" "B0100000023be50\r\n") bytes.emplace_back(1, c);
    EXPECT_EQ(framesIn(bytes), std::vector<F>{F::receiverReady});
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

}  // namespace
}  // namespace halverin
