/*
 * Checks the block format helpers and drives the receiver's state machine entirely from byte
 * vectors in memory. The receiver tests mostly build valid frames with block, damage or cut them
 * where needed, and push them through feed into a ReceiverState. They then compare the last action
 * and the counters left in the state. Because frames come from buildBlock, sender and receiver are
 * also tested against each other.
 */
#include "xhal/xmodem.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

namespace xhal {
namespace {

// Bit-at-a-time CRC-16/XMODEM to hold the table-driven one against.
std::uint16_t crcBitwise(std::span<const std::uint8_t> data) {
    std::uint16_t crc = 0;
    for (std::uint8_t byte : data) {
        // The byte enters at the top of the register, as the most significant bit is processed
        // first.
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

// A literal passed here ends at its first zero byte, so text with an embedded zero would be cut
// short.
std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Crc16, CatalogueCheckValueAndAgreesWithBitwiseForm) {
    // 31C3h is the published check value of CRC-16/XMODEM for these nine digits. It pins the
    // result independently of crcBitwise, which could share a mistake with the table.
    EXPECT_EQ(crc16(bytesOf("123456789")), 0x31C3);
    EXPECT_EQ(crc16({}), 0);
    // The fixed seed gives the same data on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        // Lengths run from 1 to 1024; the empty input is covered above.
        std::vector<std::uint8_t> data(1 + random() % 1024);
        for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
        ASSERT_EQ(crc16(data), crcBitwise(data)) << "round " << round;
    }
}

TEST(Checksum, SumModulo256) {
    // 128 * 255 is 32640, or 7F80h, so 80h remains.
    EXPECT_EQ(checksum(std::vector<std::uint8_t>(128, 0xFF)), static_cast<std::uint8_t>(128 * 255));
    // 1 + 2 + 254 is 257, which wraps to 1.
    EXPECT_EQ(checksum(bytesOf("\x01\x02\xFE")), 0x01);
}

TEST(BlockFraming, HeaderComplementAndCheckBytes) {
    std::vector<std::uint8_t> data(128, 0x41);
    data[0] = 0x00;
    std::vector<std::uint8_t> crcBlock = buildBlock(data, 1, true);
    ASSERT_EQ(crcBlock.size(), 3u + 128 + 2);
    EXPECT_EQ(crcBlock[0], kSoh);
    EXPECT_EQ(crcBlock[1], 1);
    EXPECT_EQ(crcBlock[2], 254);
    const std::uint16_t crc = crc16(data);
    // Three header bytes and 128 data bytes put the check at index 131.
    EXPECT_EQ(crcBlock[131], crc >> 8);  // high byte first
    EXPECT_EQ(crcBlock[132], crc & 0xFF);

    // A long block with a checksum shows that the length picks the header byte and crcMode picks
    // the trailer, each on its own. Number 0 also covers the complement at its upper end, 255.
    std::vector<std::uint8_t> sumBlock = buildBlock(std::vector<std::uint8_t>(1024, 3), 0, false);
    ASSERT_EQ(sumBlock.size(), 3u + 1024 + 1);
    EXPECT_EQ(sumBlock[0], kStx);
    EXPECT_EQ(sumBlock[1], 0);
    EXPECT_EQ(sumBlock[2], 255);
    // 3 * 1024 is 3072, or 0C00h, so the expected checksum is 0.
    EXPECT_EQ(sumBlock.back(), static_cast<std::uint8_t>(3 * 1024));
}

// The rows sit on both sides of each limit: 1023 still gives a short block and 1024 the first long
// one. The rows for 130 and 2 are consecutive steps of one file's tail.
TEST(BlockPlan, LongBlocksOnlyWhileAWholeOneRemains) {
    struct Case {
        std::uint64_t remaining;
        bool oneK;
        std::size_t dataBytes, blockSize;
    };
    const Case cases[] = {
        {0, false, 0, 0},      {0, true, 0, 0},          {1, false, 1, 128},   {128, false, 128, 128},
        {130, true, 128, 128}, {2, true, 2, 128},        {1023, true, 128, 128}, {1024, true, 1024, 1024},
        {3000, true, 1024, 1024}, {3000, false, 128, 128},
    };
    for (const Case& c : cases) {
        BlockPlan plan = planNextBlock(c.remaining, c.oneK);
        EXPECT_EQ(plan.dataBytes, c.dataBytes) << c.remaining << (c.oneK ? " 1K" : "");
        EXPECT_EQ(plan.blockSize, c.blockSize) << c.remaining << (c.oneK ? " 1K" : "");
    }
}

TEST(ModeName, NamesTheModeInUse) {
    EXPECT_EQ(modeName(true, true), "Xmodem-1k CRC");
    EXPECT_EQ(modeName(true, false), "Xmodem CRC");
    EXPECT_EQ(modeName(false, true), "Xmodem Checksum");
    EXPECT_EQ(modeName(false, false), "Xmodem Checksum");
}

TEST(ResultMessages, EveryCodeHasItsText) {
    EXPECT_EQ(resultMessage(TransferResult::Completed), "TRANSFER COMPLETED WITHOUT ERROR");
    EXPECT_EQ(resultMessage(TransferResult::SecondEotTimeout),
              "TIME OUT ON SECOND EOT CHARACTER - ASSUMED PROTOCOL COMPLETE");
    EXPECT_EQ(resultMessage(TransferResult::BadPort), "INVALID PORT NUMBER PASSED!");
    // The bound is the value of BadPort, the last enumerator. A result added after it is only
    // covered once this bound is raised.
    for (int code = 0; code <= 11; ++code) EXPECT_FALSE(resultMessage(static_cast<TransferResult>(code)).empty());
}

// ---- the receiver's state machine ----

// Feeds bytes and returns the action of the last one.
ReceiveAction feed(ReceiverState& state, const std::vector<std::uint8_t>& bytes) {
    // An empty input returns None. Feeding does not stop at a final action, so a test that wants
    // to see one must end its bytes exactly there.
    ReceiveAction last = ReceiveAction::None;
    for (std::uint8_t byte : bytes) last = receiveStep(state, byte);
    return last;
}

// A valid frame whose data is one repeated value; tests corrupt the returned copy to get a bad
// one.
std::vector<std::uint8_t> block(std::uint8_t number, bool crcMode, std::uint8_t fill = 0x55, std::size_t size = 128) {
    return buildBlock(std::vector<std::uint8_t>(size, fill), number, crcMode);
}

TEST(ReceiveStep, GoodBlocksAreAcceptedInEitherModeAndSize) {
    for (bool crcMode : {false, true}) {
        for (std::size_t size : {kShortBlockSize, kLongBlockSize}) {
            // Each combination needs a fresh state: lastGoodBlock starts at 0, which makes block 1
            // the expected one.
            ReceiverState state;
            state.crcMode = crcMode;
            EXPECT_EQ(feed(state, block(1, crcMode, 0x77, size)), ReceiveAction::BlockAccepted);
            EXPECT_EQ(state.lastGoodBlock, 1);
            EXPECT_FALSE(state.duplicate);
            EXPECT_EQ(state.bytesReceived, size);
            EXPECT_EQ(state.blocksReceived, 1u);
            EXPECT_EQ(state.block[size - 1], 0x77);
            EXPECT_EQ(state.stage, ReceiveStage::AwaitHeader);
        }
    }
}

TEST(ReceiveStep, BadCheckIsRejectedAndNotCounted) {
    for (bool crcMode : {false, true}) {
        ReceiverState state;
        state.crcMode = crcMode;
        std::vector<std::uint8_t> bytes = block(1, crcMode);
        // Index 40 lies in the data, behind the three header bytes. Flipping a single bit there
        // changes the checksum as well as the CRC, so the same damage serves both modes.
        bytes[40] ^= 0x01;
        EXPECT_EQ(feed(state, bytes), ReceiveAction::BlockRejected);
        EXPECT_EQ(state.lastGoodBlock, 0);
        EXPECT_EQ(state.bytesReceived, 0u);
    }
}

TEST(ReceiveStep, RepeatOfLastBlockIsAcceptedUncheckedAndNotCounted) {
    ReceiverState state;
    state.crcMode = true;
    feed(state, block(1, true));
    std::vector<std::uint8_t> repeat = block(1, true);
    repeat.back() ^= 0xFF;  // a repeat's check is not verified
    EXPECT_EQ(feed(state, repeat), ReceiveAction::BlockAccepted);
    EXPECT_TRUE(state.duplicate);
    EXPECT_EQ(state.blocksReceived, 1u);
    EXPECT_EQ(state.bytesReceived, 128u);
}

// lastGoodBlock starts at 0, so an opening block 0 looks like a repeat of it: it is acknowledged,
// but nothing is counted.
TEST(ReceiveStep, BlockZeroFirstIsARepeat) {
    ReceiverState state;
    EXPECT_EQ(feed(state, block(0, false)), ReceiveAction::BlockAccepted);
    EXPECT_TRUE(state.duplicate);
    EXPECT_EQ(state.blocksReceived, 0u);
}

TEST(ReceiveStep, SkippedBlockNumberCancels) {
    ReceiverState state;
    feed(state, block(1, false));
    std::vector<std::uint8_t> third = block(3, false);
    // Only the header is fed, because the sequence is judged at the complement byte. Further bytes
    // would return None from the Cancel stage and hide the action.
    EXPECT_EQ(feed(state, {third[0], third[1], third[2]}), ReceiveAction::OutOfSequence);
    EXPECT_EQ(state.stage, ReceiveStage::Cancel);
    EXPECT_EQ(state.result, TransferResult::OutOfSequence);
}

TEST(ReceiveStep, BlockNumbersWrapFrom255ToZero) {
    ReceiverState state;
    // Sets the state directly instead of feeding 255 blocks. Block 0 must now count as new, unlike
    // at the start of a transfer.
    state.lastGoodBlock = 255;
    EXPECT_EQ(feed(state, block(0, false)), ReceiveAction::BlockAccepted);
    EXPECT_FALSE(state.duplicate);
    EXPECT_EQ(state.lastGoodBlock, 0);
}

TEST(ReceiveStep, WrongComplementDropsTheHeaderSilently) {
    ReceiverState state;
    // The complement of 1 is 254, so the third byte breaks the header. The error counters stay at
    // zero because only countError raises them.
    EXPECT_EQ(feed(state, {kSoh, 1, 1}), ReceiveAction::BadComplement);
    EXPECT_EQ(state.stage, ReceiveStage::AwaitHeader);
    EXPECT_EQ(state.errorCount, 0);
    EXPECT_EQ(state.totalErrors, 0);
}

// Each row runs on a fresh state and checks only the action of its last byte. In the row CAN, EOT,
// CAN, the EOT clears the CAN count, so the final CAN is a first one again.
TEST(ReceiveStep, ControlCharactersBetweenBlocks) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        ReceiveAction last;
    };
    const Case cases[] = {
        {"EOT then EOT ends", {kEot, kEot}, ReceiveAction::EndOfTransfer},
        {"lone EOT asks again", {kEot}, ReceiveAction::FirstEot},
        {"EOT, noise, EOT starts over", {kEot, 'x', kEot}, ReceiveAction::FirstEot},
        {"CAN CAN cancels", {kCan, kCan}, ReceiveAction::RemoteCancel},
        {"CAN, noise, CAN does not", {kCan, 'x', kCan}, ReceiveAction::None},
        {"EOT between CANs breaks the pair", {kCan, kEot, kCan}, ReceiveAction::None},
        {"noise is dropped", {'C', 0xFF, kAck}, ReceiveAction::None},
    };
    for (const Case& c : cases) {
        ReceiverState state;
        EXPECT_EQ(feed(state, c.bytes), c.last) << c.name;
    }
    ReceiverState state;
    feed(state, {kCan, kCan});
    EXPECT_EQ(state.result, TransferResult::RemoteAborted);
}

TEST(ReceiveStep, ConsecutiveErrorsCountUntilTheNextNewBlock) {
    ReceiverState state;
    countError(state);
    countError(state);
    feed(state, {kSoh});  // a header alone is no progress
    EXPECT_EQ(state.errorCount, 2);
    // The lone SOH left the machine waiting for a block number, so the next part starts from a
    // clean state.
    state = ReceiverState{};
    feed(state, block(1, false, 0x11));
    countError(state);
    feed(state, block(1, false, 0x11));  // the repeat of the last block neither
    EXPECT_EQ(state.errorCount, 1);
    // Block 2 is the one awaited, so it clears the consecutive count while the total keeps its one
    // error.
    feed(state, block(2, false, 0x22));
    EXPECT_EQ(state.errorCount, 0);
    EXPECT_EQ(state.totalErrors, 1);
}

TEST(CountError, TenNaksThenTheEleventhCancels) {
    ReceiverState state;
    for (int error = 1; error <= 10; ++error) {
        ASSERT_TRUE(countError(state)) << error;
        EXPECT_EQ(state.stage, ReceiveStage::AwaitHeader);
    }
    // The limit is 11, so ten errors still ask for a NAK and this one gives up.
    EXPECT_FALSE(countError(state));
    EXPECT_EQ(state.stage, ReceiveStage::Cancel);
    EXPECT_EQ(state.result, TransferResult::TooManyErrors);
    EXPECT_EQ(state.totalErrors, 11);
}

}  // namespace
}  // namespace xhal
