/*
 * Runs receiveFile against a scripted sender on a virtual clock, so waits of many seconds cost no
 * real time. Each byte the receiver sends reaches SendingPeer, which answers by queueing its next
 * frame through deliver. Tests bend this exchange with the mutate and onAck hooks, or by setting a
 * time for ESC or the loss of the carrier. They then compare the file, the bytes sent and the rows
 * on the screen. The fixture gives a test its own folder and puts the global clock and fault hook
 * back.
 */
#include "xhal/receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "pc/dos/dos_files.h"
#include "ui/video.h"
#include "xhal/scripted_link.h"

namespace xhal {
namespace {

using testing::deliver;
using testing::peer;

// The i / 256 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte 256 is
// 1. A block written twice or in the wrong place therefore shows up in the comparison.
std::vector<std::uint8_t> patternData(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return data;
}

// data followed by 1Ah up to a multiple of 128.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> data) {
    while (data.size() % 128 != 0) data.push_back(kPad);
    return data;
}

// The sending side: starts on C (when it takes CRC) or NAK, sends the next
// block on ACK, the same one again on NAK, EOT after the last block.
struct SendingPeer {
    std::vector<std::uint8_t> data;
    // When false, C goes unanswered and the sender starts on NAK alone.
    bool takesCrc = true;
    bool oneK = false;
    // Handed to deliver with each frame as the pause before it arrives.
    pc::clock::Ms answerDelayMs = 5;
    // Changes a frame before it goes out (frame index, how often it went out before).
    std::function<void(std::size_t, int, std::vector<std::uint8_t>&)> mutate;
    // Called on each ACK for frame index; true: do not go on (the script takes over).
    std::function<bool(std::size_t)> onAck;
    // When true, the EOT goes out once and the receiver's NAK for it is met with silence.
    bool ignoreEotNak = false;

    // The blocks in order, then a frame holding just EOT; index 0 is block number 1. Filled at the
    // start, when the first byte from the receiver has settled the kind of check.
    std::vector<std::vector<std::uint8_t>> frames;
    // How often a frame has gone out, by index. A frame not sent yet reads as 0.
    std::map<std::size_t, int> sentCount;
    // The frame now waiting for its ACK. A test that sends frames out of turn from onAck must keep
    // this in step.
    std::size_t current = 0;
    bool started = false;

    void build(bool crcMode) {
        std::size_t offset = 0;
        std::uint8_t number = 1;
        for (;;) {
            // Asked anew for what is left. With 1K blocks on, 3000 bytes give two of 1024, and the
            // remaining 952 go out as eight of 128.
            BlockPlan plan = planNextBlock(data.size() - offset, oneK);
            if (plan.blockSize == 0) break;
            // Filled with the pad byte first, so a last chunk shorter than its block is already
            // padded.
            std::vector<std::uint8_t> chunk(plan.blockSize, kPad);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), plan.dataBytes, chunk.begin());
            frames.push_back(buildBlock(chunk, number++, crcMode));
            offset += plan.dataBytes;
        }
        frames.push_back({kEot});
    }
    void send(std::size_t index) {
        // The ACK for the EOT moves current past the last frame; there is nothing more to send
        // then.
        if (index >= frames.size()) return;
        // A copy, so that damage done by mutate spoils this one sending and a repeat goes out
        // whole.
        std::vector<std::uint8_t> frame = frames[index];
        // The count is handed over before it is raised: 0 means the first time out.
        if (mutate) mutate(index, sentCount[index], frame);
        ++sentCount[index];
        deliver(frame, answerDelayMs);
    }
    void onByte(std::uint8_t byte) {
        if (!started) {
            // C picks CRC and NAK the checksum, so the frames can be built only now. Other bytes
            // before the start are ignored.
            if ((byte == kCrcRequest && takesCrc) || byte == kNak) {
                started = true;
                build(byte == kCrcRequest);
                send(0);
            }
            return;
        }
        if (byte == kAck) {
            // When the script takes over, current stays where it is unless the script moves it.
            if (onAck && onAck(current)) return;
            send(++current);
        } else if (byte == kNak) {
            if (current == frames.size() - 1 && ignoreEotNak) return;
            send(current);
        }
    }
};

class ReceiveFile : public ::testing::Test {
protected:
    // Tests that loop over cases call SetUp and TearDown themselves as well, so both must bear
    // being run more than once in a test.
    void SetUp() override {
        testing::resetPeer();
        ui::resetVideo();
        dir = std::filesystem::path(::testing::TempDir()) /
              ("xhal_rx_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left, so that a test starts without its
        // file.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = (dir / "in.bin").string();
    }
    void TearDown() override {
        // The hook and the clock are global to the process and would carry over into the next
        // test.
        pc::dos::setFaultHook({});
        pc::clock::useReal();
        std::filesystem::remove_all(dir);
    }
    void attach(SendingPeer& sender) {
        // Holds the sender by reference, so it must outlive the run. A test that sets
        // peer().onByte afterwards replaces this and has to pass the bytes on itself.
        peer().onByte = [&sender](std::uint8_t byte) { sender.onByte(byte); };
    }
    TransferResult run(bool crcRequested, bool oneK = false) {
        return receiveFile(testing::scriptedLink(), crcRequested, oneK, path);
    }
    std::vector<std::uint8_t> fileBytes() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool screenShows(std::string_view text) const {
        for (int row = 1; row <= ui::kRows; ++row)
            if (ui::rowText(row).find(text) != std::string::npos) return true;
        return false;
    }
    // Reads the value beside a label: 40 characters from column 28, without the trailing blanks.
    // For a blank field the search gives npos, and npos + 1 is 0, so the result is empty.
    std::string valueAt(int row) const {
        std::string text = ui::textAt(28, row, 40);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    std::vector<std::uint8_t> sentTail(std::size_t count) const {
        // Fewer bytes than asked for give the whole list instead of a start before its beginning.
        const auto& sent = peer().sent;
        return {sent.end() - static_cast<std::ptrdiff_t>(std::min(count, sent.size())), sent.end()};
    }

    std::filesystem::path dir;
    std::string path;
};

TEST_F(ReceiveFile, CrcAnsweredAtOnceTakesLongAndShortBlocksAndKeepsThePadding) {
    SendingPeer sender;
    sender.data = patternData(3000);
    sender.oneK = true;
    attach(sender);
    EXPECT_EQ(run(true, true), TransferResult::Completed);
    EXPECT_EQ(fileBytes(), padded(sender.data));  // 2 x 1024 + 8 x 128
    // C, then ten ACKs for two long and eight short blocks, then NAK and ACK for the two EOTs.
    const std::vector<std::uint8_t> expectedSent = {kCrcRequest, kAck, kAck, kAck, kAck, kAck, kAck,
                                                    kAck,        kAck, kAck, kAck, kNak, kAck};
    EXPECT_EQ(peer().sent, expectedSent);  // the first EOT is asked again, the second acknowledged
    EXPECT_FALSE(screenShows("Resorting to checksum now..."));
    EXPECT_EQ(valueAt(14), "Xmodem-1k CRC");
    EXPECT_EQ(valueAt(15), "10");
    // Rows 15 and 16 hold the block number and the bytes received. The bytes include padding: 2048
    // + 1024 = 3072 for 3000 bytes of data.
    EXPECT_EQ(valueAt(16), "3072");
    EXPECT_EQ(valueAt(21), "END OF TRANSMISSION");
    EXPECT_EQ(ui::textAt(6, 16, 14), "BYTES RECEIVED");
    // Plain Xmodem does not announce the length, so a receiver has no size to show.
    EXPECT_FALSE(screenShows("FILE SIZE"));
}

TEST_F(ReceiveFile, AFileWhoseNameDiffersOnlyInCaseIsLeftAlone) {
    { std::ofstream(dir / "IN.BIN") << "keep"; }
    SendingPeer sender;
    sender.data = patternData(200);
    attach(sender);
    // The run is told in.bin. Without the exact file being created first, the case-blind match
    // would open IN.BIN and overwrite it.
    EXPECT_EQ(run(true), TransferResult::Completed);
    EXPECT_EQ(fileBytes(), padded(sender.data));  // in.bin, as named
    std::ifstream other(dir / "IN.BIN");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), std::istreambuf_iterator<char>()), "keep");
}

TEST_F(ReceiveFile, StartCharacterAndFallBackToChecksum) {
    struct Case {
        const char* name;
        bool crcRequested;
        bool senderTakesCrc;
        std::vector<std::uint8_t> start;  // what goes out before the first ACK
        const char* mode;
        bool resorting;
        pc::clock::Ms minStartMs, maxStartMs;
    };
    // The second row pays for three waits of 3 seconds, hence up to 9100 ms. In the third row
    // nothing was tested, yet the message about resorting to the checksum still appears.
    const Case cases[] = {
        {"CRC taken", true, true, {kCrcRequest}, "Xmodem CRC", false, 0, 100},
        {"three C unanswered", true, false, {kCrcRequest, kCrcRequest, kCrcRequest, kNak}, "Xmodem Checksum", true,
         6000, 9100},
        {"checksum asked for", false, true, {kNak}, "Xmodem Checksum", true, 0, 100},
    };
    for (const Case& c : cases) {
        SetUp();
        SendingPeer sender;
        sender.data = patternData(200);
        sender.takesCrc = c.senderTakesCrc;
        attach(sender);
        const pc::clock::Ms startMs = pc::clock::readMs();
        pc::clock::Ms firstBlockMs = 0;
        // Takes the place of the handler from attach: it notes when the first ACK goes out, then
        // passes the byte on.
        peer().onByte = [&](std::uint8_t byte) {
            if (byte == kAck && firstBlockMs == 0) firstBlockMs = pc::clock::readMs();
            sender.onByte(byte);
        };
        EXPECT_EQ(run(c.crcRequested), TransferResult::Completed) << c.name;
        EXPECT_EQ(fileBytes(), padded(sender.data)) << c.name;  // 200 bytes arrive as 256
        ASSERT_GE(peer().sent.size(), c.start.size()) << c.name;
        EXPECT_EQ(std::vector<std::uint8_t>(peer().sent.begin(), peer().sent.begin() + c.start.size()), c.start)
            << c.name;
        EXPECT_EQ(valueAt(14), c.mode) << c.name;
        EXPECT_EQ(screenShows("Resorting to checksum now..."), c.resorting) << c.name;
        EXPECT_EQ(screenShows("Testing for support of CRC..."), c.crcRequested) << c.name;
        const pc::clock::Ms waitedMs = firstBlockMs - startMs;
        EXPECT_GE(waitedMs, c.minStartMs) << c.name;
        EXPECT_LE(waitedMs, c.maxStartMs + 200) << c.name;  // plus the block's own time on the line
        TearDown();
    }
}

TEST_F(ReceiveFile, RepeatedBlockIsAcknowledgedAndWrittenOnce) {
    SendingPeer sender;
    sender.data = patternData(384);
    bool repeated = false;
    // Frame 1 is block 2. Returning true leaves current at 1, so the ACK for the repeat, which
    // finds repeated set, moves on to frame 2 as usual.
    sender.onAck = [&](std::size_t frame) {
        if (frame != 1 || repeated) return false;
        repeated = true;  // the ACK of block 2 "was lost": block 2 again
        sender.send(1);
        return true;
    };
    attach(sender);
    EXPECT_EQ(run(true), TransferResult::Completed);
    EXPECT_TRUE(repeated);
    EXPECT_EQ(fileBytes(), sender.data);
    EXPECT_EQ(std::count(peer().sent.begin(), peer().sent.end(), kAck), 5);  // 3 blocks, a repeat, EOT
}

TEST_F(ReceiveFile, SkippedBlockCancelsAndKeepsWhatWasAccepted) {
    SendingPeer sender;
    sender.data = patternData(128 * 3);
    sender.onAck = [&](std::size_t frame) {
        if (frame != 0) return false;
        // Keeps the sender in step with what it sent. The receiver has block 1 and expects 2, so
        // number 3 cannot be a repeat and the gap cannot be closed.
        sender.current = 2;
        sender.send(2);  // block 3 after block 1
        return true;
    };
    attach(sender);
    EXPECT_EQ(run(true), TransferResult::OutOfSequence);
    // Block 1 was acknowledged; block 3 gets CAN CAN in place of an ACK and is not written.
    EXPECT_EQ(sentTail(3), (std::vector<std::uint8_t>{kAck, kCan, kCan}));
    EXPECT_EQ(fileBytes(), std::vector<std::uint8_t>(sender.data.begin(), sender.data.begin() + 128));
}

TEST_F(ReceiveFile, WrongComplementGetsNoAnswerUntilTheWaitRunsOut) {
    SendingPeer sender;
    sender.data = patternData(128);
    sender.mutate = [](std::size_t frame, int count, std::vector<std::uint8_t>& bytes) {
        // Byte 2 of a frame is the complement of the block number; for block 1 this turns FE into
        // EE.
        if (frame == 0 && count == 0) bytes[2] ^= 0x10;
    };
    // The virtual clock may start at 0 ms: flags, not zero values, mark what was seen.
    pc::clock::Ms firstBlockMs = 0, nakMs = 0;
    bool firstBlockSent = false, nakSeen = false;
    peer().onByte = [&](std::uint8_t byte) {
        if (byte == kNak && !nakSeen) {
            nakSeen = true;
            nakMs = pc::clock::readMs();
        }
        sender.onByte(byte);
        if (!firstBlockSent) {
            firstBlockSent = true;
            firstBlockMs = pc::clock::readMs();
        }
    };
    EXPECT_EQ(run(true), TransferResult::Completed);
    EXPECT_EQ(fileBytes(), sender.data);
    // The receiver first skips the false block until the line has been quiet for 1 second, then
    // waits up to 10 more for a header.
    EXPECT_GE(nakMs - firstBlockMs, 9000);  // nothing was sent until the 10-second wait ran out
    // Follows directly on the C, so the false block itself drew no answer.
    EXPECT_EQ(peer().sent[1], kNak);
    EXPECT_EQ(valueAt(20), "1");
}

TEST_F(ReceiveFile, CorruptBlockIsRefusedAndTheResentOneTaken) {
    for (bool crcRequested : {false, true}) {
        SetUp();
        SendingPeer sender;
        sender.data = patternData(256);
        sender.mutate = [](std::size_t frame, int count, std::vector<std::uint8_t>& bytes) {
            // Byte 60 lies in the data, behind the three header bytes, so the header passes and
            // the check at the end must catch the flipped bit. That has to work for the checksum
            // and for CRC alike.
            if (frame == 1 && count == 0) bytes[60] ^= 0x04;
        };
        attach(sender);
        EXPECT_EQ(run(crcRequested), TransferResult::Completed);
        EXPECT_EQ(fileBytes(), sender.data);
        EXPECT_EQ(sender.sentCount[1], 2);
        EXPECT_EQ(valueAt(20), "1");  // total errors
        EXPECT_EQ(valueAt(19), "0");  // reset by the good block
        TearDown();
    }
}

TEST_F(ReceiveFile, SilenceAfterOneEotIsTakenAsTheEnd) {
    SendingPeer sender;
    sender.data = patternData(130);
    // The receiver's NAK for the first EOT gets no reply. When the header wait runs out the file
    // is complete, and the result says that the second EOT was missing.
    sender.ignoreEotNak = true;
    attach(sender);
    EXPECT_EQ(run(false), TransferResult::SecondEotTimeout);
    EXPECT_EQ(fileBytes(), padded(sender.data));
}

TEST_F(ReceiveFile, ElevenSilentWaitsSendTenNaksThenCancel) {
    // No sender is attached. At 10 seconds a wait this takes about 110 seconds on the virtual
    // clock.
    EXPECT_EQ(run(false), TransferResult::TooManyErrors);
    std::vector<std::uint8_t> expected(11, kNak);  // the start NAK and ten for the time-outs
    expected.push_back(kCan);
    expected.push_back(kCan);
    EXPECT_EQ(peer().sent, expected);
    EXPECT_EQ(valueAt(20), "11");
    EXPECT_TRUE(fileBytes().empty());
}

TEST_F(ReceiveFile, EveryBlockDamagedTenNaksThenCancel) {
    SendingPeer sender;
    sender.data = patternData(384);
    sender.mutate = [](std::size_t frame, int count, std::vector<std::uint8_t>& bytes) {
        if (frame == 1 && count < 30) bytes[70] ^= 0x01;  // the sender gives up after 30
    };
    attach(sender);
    EXPECT_EQ(run(true), TransferResult::TooManyErrors);
    // The first sending and ten repeats, one for each NAK. The refusal of the eleventh copy brings
    // the cancel, not another NAK.
    EXPECT_EQ(sender.sentCount[1], 11);  // refused ten times, the eleventh cancels
    // The transfer began with C, so no start NAK is mixed into this count.
    EXPECT_EQ(std::count(peer().sent.begin(), peer().sent.end(), kNak), 10);
    EXPECT_EQ(sentTail(2), (std::vector<std::uint8_t>{kCan, kCan}));
    // Block 1 was accepted before the trouble began and stays in the file.
    EXPECT_EQ(fileBytes(), std::vector<std::uint8_t>(sender.data.begin(), sender.data.begin() + 128));
}

// A byte lost inside a block: the next one is due within a character time,
// so the NAK comes about a second after the line went quiet, not ten.
TEST_F(ReceiveFile, LostByteInsideABlockIsAnsweredAfterASecond) {
    SendingPeer sender;
    sender.data = patternData(384);
    sender.mutate = [](std::size_t frame, int count, std::vector<std::uint8_t>& bytes) {
        // The block ends one byte short, so the receiver is still inside it when the line falls
        // silent.
        if (frame == 1 && count == 0) bytes.erase(bytes.begin() + 50);
    };
    pc::clock::Ms lastByteMs = 0, nakMs = 0;
    bool nakSeen = false;
    peer().onByte = [&](std::uint8_t byte) {
        if (byte == kNak && !nakSeen) {
            nakSeen = true;
            nakMs = pc::clock::readMs();
        }
        // Worked out before the sender sees the byte, because handling this ACK changes both
        // current and sentCount.
        const bool sendsDamaged = byte == kAck && sender.current == 0 && sender.sentCount[1] == 0;
        sender.onByte(byte);
        // Frames are queued with their arrival times, so the last entry tells when the line will
        // go quiet.
        if (sendsDamaged) lastByteMs = peer().incoming.back().atMs;
    };
    EXPECT_EQ(run(true), TransferResult::Completed);
    EXPECT_EQ(fileBytes(), sender.data);
    ASSERT_TRUE(nakSeen);
    // The wait inside a block is the character time plus 1000 ms; the upper bound leaves 100 ms
    // for the character time.
    EXPECT_GE(nakMs - lastByteMs, 1000);
    EXPECT_LE(nakMs - lastByteMs, 1100);
    EXPECT_EQ(valueAt(20), "1");
}

TEST_F(ReceiveFile, ModeLineNamesLongBlocksOnceTheyArrive) {
    struct Case {
        const char* name;
        bool crcRequested, oneKRequested, senderOneK;
        const char* before;  // once the screen is drawn
        const char* after;
    };
    // Long blocks change the name in CRC mode alone. With 1K asked for, the name is there from the
    // start even if just short blocks come.
    const Case cases[] = {
        {"CRC asked, 1K blocks come", true, false, true, "Xmodem CRC", "Xmodem-1k CRC"},
        {"CRC asked, short blocks", true, false, false, "Xmodem CRC", "Xmodem CRC"},
        {"1K asked, short blocks", true, true, false, "Xmodem-1k CRC", "Xmodem-1k CRC"},
        {"checksum, 1K blocks come", false, false, true, "Xmodem Checksum", "Xmodem Checksum"},
    };
    for (const Case& c : cases) {
        SetUp();
        SendingPeer sender;
        sender.data = patternData(2048 + 100);
        sender.oneK = c.senderOneK;
        std::string shownAtStart;
        peer().onByte = [&](std::uint8_t byte) {
            // Catches the mode as first drawn. The start NAK goes out before the screen is drawn
            // and is passed over, while the first ACK goes out before the mode line is changed for
            // a long block.
            if (shownAtStart.empty() && (byte == kAck || byte == kNak) && screenShows("PROTOCOL MODE"))
                shownAtStart = valueAt(14);
            sender.onByte(byte);
        };
        EXPECT_EQ(run(c.crcRequested, c.oneKRequested), TransferResult::Completed) << c.name;
        EXPECT_EQ(shownAtStart, c.before) << c.name;
        EXPECT_EQ(valueAt(14), c.after) << c.name;
        TearDown();
    }
}

TEST_F(ReceiveFile, CanCanBetweenBlocksEndsWithoutAnswer) {
    SendingPeer sender;
    sender.data = patternData(512);
    sender.onAck = [&](std::size_t frame) {
        if (frame != 1) return false;
        // Sent in place of block 3, where the receiver expects a header; inside a block these
        // would be plain data.
        deliver({kCan, kCan}, 5);
        return true;
    };
    attach(sender);
    EXPECT_EQ(run(true), TransferResult::RemoteAborted);
    // The last byte sent is still the ACK for block 2: a cancel from the other side is not
    // answered.
    EXPECT_EQ(sentTail(1), std::vector<std::uint8_t>{kAck});
    EXPECT_EQ(valueAt(21), "XMODEM RECEIVE CANCELLED.");
    EXPECT_EQ(fileBytes().size(), 256u);
}

TEST_F(ReceiveFile, CarrierLostKeepsEveryAcceptedBlock) {
    SendingPeer sender;
    sender.data = patternData(1024);
    sender.onAck = [&](std::size_t frame) {
        if (frame != 1) return false;
        // The line drops 50 ms after the second ACK, while block 3 is still coming in. The part of
        // it that arrived must not reach the file.
        peer().carrierLostAtMs = pc::clock::readMs() + 50;
        sender.send(++sender.current);  // cut halfway through block 3
        return true;
    };
    attach(sender);
    EXPECT_EQ(run(true), TransferResult::NoCarrier);
    EXPECT_EQ(fileBytes(), std::vector<std::uint8_t>(sender.data.begin(), sender.data.begin() + 256));
}

TEST_F(ReceiveFile, EscapeCancelsTheTransfer) {
    SendingPeer sender;
    sender.data = patternData(128 * 40);
    attach(sender);
    // 40 blocks take longer than 1.5 seconds on the scripted line, so ESC falls in the middle of
    // the transfer.
    peer().escapeAtMs = pc::clock::readMs() + 1500;
    EXPECT_EQ(run(true), TransferResult::UserAborted);
    EXPECT_EQ(sentTail(2), (std::vector<std::uint8_t>{kCan, kCan}));
    EXPECT_LT(fileBytes().size(), sender.data.size());
    // ESC may come inside a block, yet whole blocks alone are written.
    EXPECT_EQ(fileBytes().size() % 128, 0u);
}

// A block whose header byte is lost: its data, read as headers, holds EOT EOT
// and must not end the transfer.
TEST_F(ReceiveFile, DataOfABlockWithLostHeaderIsNotTakenAsEot) {
    SendingPeer sender;
    sender.data = patternData(256);
    // Bytes 138 to 141 of the data, which lie in block 2, the one that loses its header byte.
    std::fill_n(sender.data.begin() + 128 + 10, 4, kEot);
    sender.mutate = [](std::size_t frame, int count, std::vector<std::uint8_t>& bytes) {
        // Without its SOH the frame opens with block number 2, which has the value of STX, so the
        // rest can even pass for a long block. Whichever way it is read, the receiver must skip it
        // and get the block again by a NAK.
        if (frame == 1 && count == 0) bytes.erase(bytes.begin());
    };
    attach(sender);
    EXPECT_EQ(run(true), TransferResult::Completed);
    EXPECT_EQ(fileBytes(), sender.data);
}

TEST_F(ReceiveFile, FileThatCannotBeWrittenEndsWithAFailureAndCancel) {
    SendingPeer sender;
    sender.data = patternData(128 * 4);
    attach(sender);
    int writes = 0;
    pc::dos::setFaultHook([&](pc::dos::Op op, const std::string&, std::size_t*) {
        // The count goes up for writes alone, as && stops at other operations. The first two
        // blocks are stored; from the third write on the disk counts as full.
        return op == pc::dos::Op::Write && ++writes >= 3 ? ENOSPC : 0;
    });
    EXPECT_EQ(run(true), TransferResult::FileError);
    EXPECT_EQ(sentTail(2), (std::vector<std::uint8_t>{kCan, kCan}));
    EXPECT_EQ(std::count(peer().sent.begin(), peer().sent.end(), kAck), 2);  // the block not written is not acknowledged
}

TEST_F(ReceiveFile, BadFileNameOrNoCarrierSendNothing) {
    EXPECT_EQ(receiveFile(testing::scriptedLink(), true, false, ""), TransferResult::FileError);
    // The folder does not exist, so the file cannot be created.
    EXPECT_EQ(receiveFile(testing::scriptedLink(), true, false, (dir / "missing" / "x.bin").string()),
              TransferResult::FileError);
    // The file is opened before the first C or NAK, so a sender is not started for a file that
    // cannot be kept.
    EXPECT_TRUE(peer().sent.empty());

    // Time 0 means that the carrier is gone from the outset.
    peer().carrierLostAtMs = 0;
    EXPECT_EQ(run(true), TransferResult::NoCarrier);
    EXPECT_TRUE(peer().sent.empty());
    // The carrier is looked at before the file is created, so not even an empty file remains.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace xhal
