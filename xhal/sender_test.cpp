/*
 * Runs sendFile against a simulated receiver on the scripted link. Each byte the sender writes
 * reaches ReceivingPeer through peer().onByte; it cuts the stream into frames, records them and
 * schedules an answer on the virtual clock, which the sender's waits then move forward. Afterwards
 * the tests compare the result with the recorded frames, stray bytes, screen values and virtual
 * times. Peer, clock and screen are shared by the whole process, so the table tests call SetUp and
 * TearDown around each case and script the receiver after SetUp.
 */
#include "xhal/sender.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ui/video.h"
#include "xhal/screen.h"
#include "xhal/scripted_link.h"

namespace xhal {
namespace {

using testing::deliver;
using testing::peer;

// Without the i / 256 term the pattern would repeat every 256 bytes, and one 1024-byte block would
// look like the next. With it, byte 0 is 0 and byte 256 is 1, so lost or swapped blocks show.
std::vector<std::uint8_t> patternData(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    return data;
}

// One block or EOT as it went over the line. Except for eot() and header(), the accessors need a
// whole block, so callers rule out an EOT first or go through blocks().
struct Frame {
    std::vector<std::uint8_t> bytes;  // as sent; {EOT} for an EOT
    pc::clock::Ms atMs = 0;
    bool eot() const { return bytes.size() == 1 && bytes[0] == kEot; }
    std::uint8_t header() const { return bytes[0]; }
    std::uint8_t number() const { return bytes[1]; }
    std::size_t dataSize() const { return header() == kStx ? kLongBlockSize : kShortBlockSize; }
    std::vector<std::uint8_t> data() const {
        // The data follows three bytes: header, block number and the number's complement. The
        // check bytes behind it are left out.
        return {bytes.begin() + 3, bytes.begin() + 3 + static_cast<std::ptrdiff_t>(dataSize())};
    }
};

// The receiving side: splits what the program sends into blocks and EOTs
// and answers each with what `answer` says (ACK unless told otherwise).
struct ReceivingPeer {
    // Sets whether two check bytes or one end a block. It must match the mode the sender takes
    // from the start character, or the frame ends are found in the wrong place.
    bool crcMode = true;
    // Must stay above 0: the sender discards whatever has already arrived right after sending a
    // block or EOT, so an answer without delay would be thrown away.
    pc::clock::Ms answerDelayMs = 5;
    // frameIndex counts from 0 over blocks, resends and EOTs alike. An empty reply means silence,
    // which makes the sender time out.
    std::function<std::vector<std::uint8_t>(std::size_t frameIndex, const Frame&)> answer;
    std::vector<Frame> frames;
    std::vector<std::uint8_t> partial;
    std::vector<std::uint8_t> stray;  // bytes outside any block (CAN from the program)

    void onByte(std::uint8_t byte) {
        // Header values have a meaning only between frames; inside a block the same bytes are
        // plain data and must not start or end anything.
        if (partial.empty()) {
            if (byte == kEot) return finish({kEot});
            if (byte != kSoh && byte != kStx) {
                stray.push_back(byte);
                return;
            }
        }
        partial.push_back(byte);
        const std::size_t size = partial[0] == kStx ? kLongBlockSize : kShortBlockSize;
        // Total length of a block: 3 + 128 + 1 = 132 with a checksum, 133 with CRC, and 1029 for a
        // 1024-byte block with CRC.
        if (partial.size() == 3 + size + (crcMode ? 2u : 1u)) {
            std::vector<std::uint8_t> done;
            // Empties partial, so the next byte is read as the start of a new frame.
            done.swap(partial);
            finish(std::move(done));
        }
    }
    void finish(std::vector<std::uint8_t> bytes) {
        // The time is that of the frame's last byte. Sending takes no virtual time here, so gaps
        // between frames are purely the sender's waits.
        frames.push_back({std::move(bytes), pc::clock::readMs()});
        std::vector<std::uint8_t> reply = answer ? answer(frames.size() - 1, frames.back()) : std::vector<std::uint8_t>{kAck};
        if (!reply.empty()) deliver(reply, answerDelayMs);
    }
    std::vector<Frame> blocks() const {
        std::vector<Frame> out;
        for (const Frame& frame : frames)
            if (!frame.eot()) out.push_back(frame);
        return out;
    }
};

class SendFile : public ::testing::Test {
protected:
    // Also called by hand for each table case, so it has to clear everything an earlier case left:
    // scripted bytes, recorded frames, answer function, screen and files.
    void SetUp() override {
        testing::resetPeer();
        ui::resetVideo();
        receiver = ReceivingPeer{};
        dir = std::filesystem::path(::testing::TempDir()) /
              ("xhal_sx_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = (dir / "out.bin").string();
        // Has to come after resetPeer, which replaces the whole peer and its callback with it.
        peer().onByte = [this](std::uint8_t byte) { receiver.onByte(byte); };
    }
    void TearDown() override {
        pc::clock::useReal();
        std::filesystem::remove_all(dir);
    }
    void writeFile(const std::vector<std::uint8_t>& data) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    // Starts with the given start character, as the receiver does.
    TransferResult run(std::uint8_t start, bool crcRequested, bool oneK) {
        receiver.crcMode = start == kCrcRequest;
        // 100 ms is longer than the 50 ms of quiet that end the discarding of old bytes, so the
        // start character is heard in the start wait itself.
        deliver({start}, 100);
        return sendFile(testing::scriptedLink(), crcRequested, oneK, path);
    }
    // Reads a value that sendFile left on the transfer screen: row 13 is the file size, 14 the
    // mode, 15 the block number, 16 the bytes, 19 the block errors and 20 the total errors.
    std::string valueAt(int row) const {
        std::string text = ui::textAt(28, row, 40);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    // Joins the data of the blocks as sent, padding included. A resent block would appear twice,
    // so this fits only runs without resends.
    std::vector<std::uint8_t> reassembled() const {
        std::vector<std::uint8_t> out;
        for (const Frame& frame : receiver.blocks()) {
            std::vector<std::uint8_t> data = frame.data();
            out.insert(out.end(), data.begin(), data.end());
        }
        return out;
    }

    ReceivingPeer receiver;
    std::filesystem::path dir;
    std::string path;
};

TEST_F(SendFile, BlockSizesPaddingAndCheckBytesFollowTheFileAndTheMode) {
    struct Case {
        const char* name;
        std::size_t fileBytes;
        std::uint8_t start;
        bool crcRequested, oneK;
        std::vector<std::uint8_t> headers;  // SOH/STX of each block
        const char* mode;
    };
    const std::uint8_t S = kSoh, X = kStx;
    // With 1K, 3000 bytes go out as two long blocks; the remaining 952 take eight short ones, the
    // last padded with 72 bytes. An empty file gets just an EOT. The last case shows that the
    // start character picks the check bytes but leaves the block size alone: long blocks with a
    // checksum.
    const Case cases[] = {
        {"empty file", 0, kNak, false, false, {}, "Xmodem Checksum"},
        {"one byte", 1, kNak, false, false, {S}, "Xmodem Checksum"},
        {"128 bytes, no padding block", 128, kCrcRequest, true, false, {S}, "Xmodem CRC"},
        {"130 bytes with 1K", 130, kCrcRequest, true, true, {S, S}, "Xmodem-1k CRC"},
        {"1024 bytes with 1K", 1024, kCrcRequest, true, true, {X}, "Xmodem-1k CRC"},
        {"3000 bytes with 1K", 3000, kCrcRequest, true, true, {X, X, S, S, S, S, S, S, S, S}, "Xmodem-1k CRC"},
        {"1K answered with NAK", 2048, kNak, true, true, {X, X}, "Xmodem Checksum"},
    };
    for (const Case& c : cases) {
        SetUp();
        std::vector<std::uint8_t> data = patternData(c.fileBytes);
        writeFile(data);
        EXPECT_EQ(run(c.start, c.crcRequested, c.oneK), TransferResult::Completed) << c.name;
        std::vector<Frame> blocks = receiver.blocks();
        std::vector<std::uint8_t> headers;
        for (const Frame& frame : blocks) headers.push_back(frame.header());
        EXPECT_EQ(headers, c.headers) << c.name;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].number(), static_cast<std::uint8_t>(i + 1)) << c.name;
            // Rebuilding the frame from its own data and number also checks the complement and the
            // check bytes.
            EXPECT_EQ(blocks[i].bytes, buildBlock(blocks[i].data(), blocks[i].number(), receiver.crcMode)) << c.name;
        }
        std::vector<std::uint8_t> expected = data;
        expected.resize(reassembled().size(), kPad);
        EXPECT_EQ(reassembled(), expected) << c.name;
        // Padding stays below one short block. Should fewer bytes arrive than the file holds, the
        // unsigned difference wraps to a huge value and fails here too.
        EXPECT_LT(reassembled().size() - data.size(), 128u) << c.name;
        ASSERT_FALSE(receiver.frames.empty()) << c.name;
        EXPECT_TRUE(receiver.frames.back().eot()) << c.name;
        EXPECT_EQ(receiver.frames.size(), blocks.size() + 1) << c.name;
        EXPECT_EQ(valueAt(14), c.mode) << c.name;
        EXPECT_EQ(valueAt(13), std::to_string(c.fileBytes)) << c.name;
        // The byte counter includes padding: a file of 130 bytes ends at 256.
        EXPECT_EQ(valueAt(16), std::to_string(reassembled().size())) << c.name;
        TearDown();
    }
}

TEST_F(SendFile, BlockNumberWrapsToZeroWhileTheCounterGoesOn) {
    // One block more than a byte can number: the 256th goes out as 0 and the 257th as 1.
    writeFile(patternData(128 * 257));
    EXPECT_EQ(run(kNak, false, false), TransferResult::Completed);
    std::vector<Frame> blocks = receiver.blocks();
    ASSERT_EQ(blocks.size(), 257u);
    EXPECT_EQ(blocks[254].number(), 255);
    EXPECT_EQ(blocks[255].number(), 0);
    EXPECT_EQ(blocks[256].number(), 1);
    // The screen's counter is wider than the number on the line. It is redrawn after an answer and
    // not after the final increment, so it stays at 257.
    EXPECT_EQ(valueAt(15), "257");
}

TEST_F(SendFile, CWithoutCrcRequestedIsIgnored) {
    writeFile(patternData(100));
    // These arrive ahead of the NAK. Had one been accepted, the block would carry two check bytes
    // instead of one.
    deliver({kCrcRequest, kCrcRequest}, 50);
    EXPECT_EQ(run(kNak, false, false), TransferResult::Completed);
    ASSERT_EQ(receiver.blocks().size(), 1u);
    EXPECT_EQ(receiver.blocks()[0].bytes.size(), 3u + 128 + 1);  // checksum block
}

TEST_F(SendFile, AnswersToABlockDecideWhatComesNext) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> firstAnswer;  // to the first block's first send
        TransferResult result;
        std::size_t sendsOfFirstBlock;
        const char* blockErrorsAfter;
    };
    // Only two CANs in a row cancel; another byte between them starts the count again. An ACK sets
    // the block errors back to 0, while the total keeps its count.
    const Case cases[] = {
        {"NAK resends", {kNak}, TransferResult::Completed, 2, "0"},
        {"one CAN then NAK resends", {kCan, kNak}, TransferResult::Completed, 2, "0"},
        {"noise then ACK", {'x', kAck}, TransferResult::Completed, 1, "0"},
        {"CAN CAN cancels", {kCan, kCan}, TransferResult::RemoteAborted, 1, "0"},
        {"CAN, noise, CAN is not a cancel", {kCan, 'x', kCan, kAck}, TransferResult::Completed, 1, "0"},
        {"silence resends after 10 seconds", {}, TransferResult::Completed, 2, "0"},
    };
    for (const Case& c : cases) {
        SetUp();
        writeFile(patternData(256));
        receiver.answer = [&](std::size_t index, const Frame&) {
            // Index 0 is the first send alone; a resend has index 1 and gets its ACK.
            return index == 0 ? c.firstAnswer : std::vector<std::uint8_t>{kAck};
        };
        EXPECT_EQ(run(kCrcRequest, true, false), c.result) << c.name;
        std::size_t sends = 0;
        for (const Frame& frame : receiver.blocks()) sends += frame.number() == 1;
        EXPECT_EQ(sends, c.sendsOfFirstBlock) << c.name;
        if (c.result == TransferResult::Completed) {
            EXPECT_EQ(valueAt(20), std::to_string(c.sendsOfFirstBlock - 1)) << c.name;
            EXPECT_EQ(valueAt(19), c.blockErrorsAfter) << c.name;
            ASSERT_GE(receiver.frames.size(), 2u);
        } else {
            // A receiver that has cancelled is not sent CANs in return.
            EXPECT_TRUE(receiver.stray.empty()) << c.name;  // nothing is sent back
        }
        TearDown();
    }
}

TEST_F(SendFile, SilentResendWaitsTenSeconds) {
    writeFile(patternData(10));
    receiver.answer = [](std::size_t index, const Frame&) {
        return index == 0 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{kAck};
    };
    EXPECT_EQ(run(kCrcRequest, true, false), TransferResult::Completed);
    ASSERT_GE(receiver.frames.size(), 2u);
    const pc::clock::Ms gapMs = receiver.frames[1].atMs - receiver.frames[0].atMs;
    // The sender waits 10000 ms for an answer; the limits leave some room on both sides of that.
    EXPECT_GE(gapMs, 9000);
    EXPECT_LE(gapMs, 10100);
}

TEST_F(SendFile, NakToEotSendsEotAgainAndSilenceEnds) {
    writeFile(patternData(10));
    receiver.answer = [](std::size_t, const Frame& frame) {
        // Static, so the count lasts from one call to the next. The block resets it, and only the
        // first EOT after it is refused.
        static int eots = 0;
        if (!frame.eot()) {
            eots = 0;
            return std::vector<std::uint8_t>{kAck};
        }
        return ++eots == 1 ? std::vector<std::uint8_t>{kNak} : std::vector<std::uint8_t>{kAck};
    };
    EXPECT_EQ(run(kCrcRequest, true, false), TransferResult::Completed);
    ASSERT_EQ(receiver.frames.size(), 3u);
    EXPECT_TRUE(receiver.frames[1].eot());
    EXPECT_TRUE(receiver.frames[2].eot());

    // A fresh peer and clock for the second half; SetUp removes the old directory itself.
    SetUp();
    writeFile(patternData(10));
    receiver.answer = [](std::size_t, const Frame& frame) {
        return frame.eot() ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{kAck};
    };
    // A silent block is sent again, but silence after the EOT ends the transfer after one wait.
    EXPECT_EQ(run(kCrcRequest, true, false), TransferResult::TooManyErrors);
}

TEST_F(SendFile, StartWaitEndsOnSilenceCanCanOrEscape) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> arriving;  // from 1 s on, 1 ms apart
        pc::clock::Ms escapeAtMs;            // from the start; kNever for none
        TransferResult result;
        std::vector<std::uint8_t> sent;
        pc::clock::Ms minMs, maxMs;  // how long the wait took
    };
    const pc::clock::Ms never = pc::clock::kNever;
    // Giving up on silence or ESC tells the receiver with two CANs. The 30 seconds start only
    // after the short quiet period, so the whole call takes slightly longer than that.
    const Case cases[] = {
        // Other bytes (a C without -C, noise) do not extend the 30 seconds.
        {"silence and noise", {'x', kCrcRequest, 'y'}, never, TransferResult::TooManyErrors, {kCan, kCan}, 29000,
         30500},
        {"CAN CAN", {kCan, kCan}, never, TransferResult::RemoteAborted, {}, 1000, 1100},
        {"CAN, noise, CAN waits on", {kCan, 'x', kCan}, never, TransferResult::TooManyErrors, {kCan, kCan}, 29000,
         30500},
        {"ESC", {}, 4000, TransferResult::UserAborted, {kCan, kCan}, 4000, 4100},
    };
    for (const Case& c : cases) {
        SetUp();
        writeFile(patternData(10));
        // One second in, the discarding of old bytes is over, so these reach the start wait.
        deliver(c.arriving, 1000);
        const pc::clock::Ms startMs = pc::clock::readMs();
        if (c.escapeAtMs != never) peer().escapeAtMs = startMs + c.escapeAtMs;
        // Called directly because run() would add a start character and end the wait.
        EXPECT_EQ(sendFile(testing::scriptedLink(), false, false, path), c.result) << c.name;
        EXPECT_EQ(peer().sent, c.sent) << c.name;
        EXPECT_GE(pc::clock::readMs() - startMs, c.minMs) << c.name;
        EXPECT_LE(pc::clock::readMs() - startMs, c.maxMs) << c.name;
        TearDown();
    }
}

// Bytes the receiver sent before the port was opened (the kernel kept them)
// are discarded: only the last start character among them stands, and none
// is taken as an answer to a block.
TEST_F(SendFile, StaleBytesBeforeTheStartAreNoAnswers) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stale;
        bool crcRequested;
        bool crcMode;  // the mode the receiver is in now
    };
    // The last start character decides: C, C, NAK means the receiver has fallen back to checksum.
    // No fresh one is delivered, so the transfer can start only from the discarded bytes.
    const Case cases[] = {
        {"NAKs from a waiting receiver", {kNak, kNak, kNak}, false, false},
        {"C, then the fall-back to NAK", {kCrcRequest, kCrcRequest, kNak}, true, false},
        {"old ACKs and a C", {kAck, kAck, kCrcRequest}, true, true},
    };
    for (const Case& c : cases) {
        SetUp();
        writeFile(patternData(128 * 5));
        deliver(c.stale);
        // The bytes are due 1 ms apart from now on, so moving on by their count puts the clock
        // past the last of them.
        pc::clock::advanceMs(c.stale.size());  // all of them arrived before the program looked
        receiver.crcMode = c.crcMode;
        // The last block is damaged once: refused with NAK.
        receiver.answer = [](std::size_t, const Frame& frame) {
            static bool refused = false;
            if (frame.eot()) {
                refused = false;
                return std::vector<std::uint8_t>{kAck};
            }
            // Shows whether answers still match their blocks. If an old ACK had counted for block
            // 1, each answer would be read one step late, and this NAK would be taken as the
            // answer to the EOT.
            if (frame.number() == 5 && !refused) {
                refused = true;
                return std::vector<std::uint8_t>{kNak};
            }
            return std::vector<std::uint8_t>{kAck};
        };
        EXPECT_EQ(sendFile(testing::scriptedLink(), c.crcRequested, false, path), TransferResult::Completed) << c.name;
        std::vector<int> numbers;
        for (const Frame& frame : receiver.blocks()) numbers.push_back(frame.number());
        EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 5})) << c.name;
        EXPECT_EQ(receiver.blocks().front().bytes.size(), 3u + 128 + (c.crcMode ? 2 : 1)) << c.name;
        ASSERT_FALSE(receiver.frames.empty());
        EXPECT_TRUE(receiver.frames.back().eot()) << c.name;
        TearDown();
    }
}

TEST_F(SendFile, EscapeWhileWaitingForAnAnswerCancelsTheReceiver) {
    writeFile(patternData(128 * 50));
    peer().escapeAtMs = pc::clock::readMs() + 2000;
    // At 200 ms an answer, 50 blocks need about 10 seconds, so the ESC after 2 seconds falls in
    // the middle. With the usual 5 ms the file would be through before it.
    receiver.answerDelayMs = 200;
    EXPECT_EQ(run(kCrcRequest, true, false), TransferResult::UserAborted);
    EXPECT_EQ(receiver.stray, (std::vector<std::uint8_t>{kCan, kCan}));
    EXPECT_LT(receiver.blocks().size(), 50u);
}

TEST_F(SendFile, CIsTakenAsNakOnlyForTheFirstBlockInCrcMode) {
    struct Case {
        const char* name;
        std::uint8_t start;
        int block;  // the block whose first send is answered with C
        pc::clock::Ms minGapMs, maxGapMs;  // from that send to the next
    };
    // Where C does not count as NAK it is ignored, and the resend comes only after the 10-second
    // time-out. The gap between the two sends tells the cases apart.
    const Case cases[] = {
        {"first block, CRC mode", kCrcRequest, 1, 0, 100},
        {"second block, CRC mode", kCrcRequest, 2, 9000, 10100},
        {"first block, checksum mode", kNak, 1, 9000, 10100},
    };
    for (const Case& c : cases) {
        SetUp();
        writeFile(patternData(256));
        receiver.answer = [&](std::size_t, const Frame& frame) {
            // Limits the C to the block's first send; the EOT clears it for the next case.
            static bool answered = false;
            if (frame.eot()) {
                answered = false;
            } else if (frame.number() == c.block && !answered) {
                answered = true;
                return std::vector<std::uint8_t>{kCrcRequest};
            }
            return std::vector<std::uint8_t>{kAck};
        };
        // CRC is allowed in every case, so the mode depends on the start character alone.
        EXPECT_EQ(run(c.start, true, false), TransferResult::Completed) << c.name;
        const std::vector<Frame> blocks = receiver.blocks();
        ASSERT_EQ(blocks.size(), 3u) << c.name;
        // Blocks before this one are sent once, so its first send is at block - 1 and the resend
        // right after it.
        const std::size_t first = static_cast<std::size_t>(c.block - 1);
        EXPECT_EQ(blocks[first + 1].number(), c.block) << c.name;  // sent again
        const pc::clock::Ms gapMs = blocks[first + 1].atMs - blocks[first].atMs;
        EXPECT_GE(gapMs, c.minGapMs) << c.name;
        EXPECT_LE(gapMs, c.maxGapMs) << c.name;
        TearDown();
    }
}

TEST_F(SendFile, TenResendsOfABlockThenCancel) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> answer;  // to every send of block 2
    };
    const Case cases[] = {{"refused every time", {kNak}}, {"never answered", {}}};
    for (const Case& c : cases) {
        SetUp();
        writeFile(patternData(128 * 3));
        receiver.answer = [&](std::size_t, const Frame& frame) {
            return !frame.eot() && frame.number() == 2 ? c.answer : std::vector<std::uint8_t>{kAck};
        };
        EXPECT_EQ(run(kCrcRequest, true, false), TransferResult::TooManyErrors) << c.name;
        std::size_t sendsOfSecond = 0;
        for (const Frame& frame : receiver.blocks()) sendsOfSecond += frame.number() == 2;
        // The first send and ten resends; the eleventh failure exceeds the limit and cancels.
        EXPECT_EQ(sendsOfSecond, 11u) << c.name;
        EXPECT_EQ(receiver.blocks().back().number(), 2) << c.name;
        EXPECT_EQ(receiver.stray, (std::vector<std::uint8_t>{kCan, kCan})) << c.name;
        // The counters are redrawn before the limit is checked, so the last failure is still
        // shown.
        EXPECT_EQ(valueAt(19), "11") << c.name;
        TearDown();
    }
}

TEST_F(SendFile, AfterTheEot) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> answer;  // to every EOT
        bool hangUp;                       // the receiver hangs up on the first EOT
        TransferResult result;
        std::size_t eots;
    };
    // The EOT has the same limit as a block: eleven sends, then a cancel.
    const Case cases[] = {
        // Every block was acknowledged: a receiver gone with its answer has the whole file.
        {"hang-up without an answer", {}, true, TransferResult::Completed, 1},
        {"NAK every time", {kNak}, false, TransferResult::TooManyErrors, 11},
        {"CAN CAN", {kCan, kCan}, false, TransferResult::RemoteAborted, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        writeFile(patternData(200));
        receiver.answer = [&](std::size_t, const Frame& frame) {
            if (!frame.eot()) return std::vector<std::uint8_t>{kAck};
            // The line drops 1 ms after the EOT, while the sender waits for its answer. At this
            // point that counts as completed, unlike a loss during the blocks.
            if (c.hangUp) peer().carrierLostAtMs = pc::clock::readMs() + 1;
            return c.answer;
        };
        EXPECT_EQ(run(kCrcRequest, true, false), c.result) << c.name;
        std::size_t eots = 0;
        for (const Frame& frame : receiver.frames) eots += frame.eot();
        EXPECT_EQ(eots, c.eots) << c.name;
        TearDown();
    }
}

TEST_F(SendFile, CarrierLostWhileWaitingEnds) {
    writeFile(patternData(128 * 10));
    receiver.answer = [](std::size_t index, const Frame&) {
        // The carrier goes after 1 ms and the ACK is due after 5, so it never arrives and block 3
        // stays unacknowledged.
        if (index == 2) peer().carrierLostAtMs = pc::clock::readMs() + 1;
        return std::vector<std::uint8_t>{kAck};
    };
    EXPECT_EQ(run(kCrcRequest, true, false), TransferResult::NoCarrier);
    std::uint8_t highest = 0;
    for (const Frame& frame : receiver.blocks()) highest = std::max(highest, frame.number());
    EXPECT_EQ(highest, 3);  // the third block went unanswered: nothing after it
}

TEST_F(SendFile, MissingFileOrNoCarrier) {
    EXPECT_EQ(sendFile(testing::scriptedLink(), false, false, ""), TransferResult::FileError);
    EXPECT_EQ(sendFile(testing::scriptedLink(), false, false, (dir / "none.bin").string()), TransferResult::FileError);
    // A directory exists but cannot be sent as a file, so it ends like a missing one.
    EXPECT_EQ(sendFile(testing::scriptedLink(), false, false, dir.string()), TransferResult::FileError);
    writeFile(patternData(10));
    // Time 0 has already passed, so the carrier is gone from the start. The file is a good one,
    // which leaves the carrier as the only reason to stop.
    peer().carrierLostAtMs = 0;
    EXPECT_EQ(sendFile(testing::scriptedLink(), false, false, path), TransferResult::NoCarrier);
    EXPECT_TRUE(peer().sent.empty());
}

TEST_F(SendFile, LongNameIsShortenedOnTheScreen) {
    const std::string longName = std::string(30, 'a') + "/" + std::string(30, 'b');
    // The 61 characters become 43: the dots, the last nine a's, the slash and all the b's. A name
    // of exactly 43 is kept whole.
    EXPECT_EQ(shortenedName(longName), "..." + longName.substr(longName.size() - 40));
    EXPECT_EQ(shortenedName(std::string(43, 'c')), std::string(43, 'c'));
}

}  // namespace
}  // namespace xhal
