/*
 * Builds outgoing Xmodem blocks and takes incoming ones apart a byte at a time. The sending side
 * plans a block from the bytes left in the file, then frames the data with its header and check
 * value. The receiving side keeps all its progress in a ReceiverState that the caller owns: the
 * caller passes in each byte, acts on the returned action, and reports time-outs and rejected
 * blocks through countError, which shares the same state. Both directions use the same CRC,
 * computed from tables built at compile time.
 */
#include "xhal/xmodem.h"

namespace xhal {

std::string_view resultMessage(TransferResult result) {
    switch (result) {
        case TransferResult::Completed: return "TRANSFER COMPLETED WITHOUT ERROR";
        case TransferResult::FileError: return "ERROR ON OPENING FILE!";
        case TransferResult::UserAborted: return "YOU HAVE ABORTED TRANSFER!";
        case TransferResult::RemoteAborted: return "REMOTE SYSTEM HAS ABORTED TRANSFER!";
        case TransferResult::TooManyErrors: return "MAXIMUM TIMEOUTS HAVE BEEN EXCEEDED!";
        case TransferResult::OutOfSequence: return "BLOCK NUMBERS OUT OF SEQUENCE!";
        case TransferResult::SecondEotTimeout:
            return "TIME OUT ON SECOND EOT CHARACTER - ASSUMED PROTOCOL COMPLETE";
        case TransferResult::NoCarrier: return "NO CARRIER ON PORT!";
        case TransferResult::BadArguments: return "BAD ARGUMENTS PASSED TO PROGRAM - CONSULT DOCUMENTATION!";
        case TransferResult::BadSwitch: return "BAD COMMAND LINE SWITCH GIVEN!";
        case TransferResult::BadBitRate: return "INVALID BAUD RATE PASSED!";
        case TransferResult::BadPort: return "INVALID PORT NUMBER PASSED!";
    }
    // Each enumerator returns inside the switch, so only a value cast from outside the enumeration
    // gets here.
    return "";
}

namespace {

// Remainders of the polynomial 1021h for each value of the top nibble.
constexpr std::array<std::uint16_t, 16> kNibbleRemainders = [] {
    std::array<std::uint16_t, 16> table{};
    for (unsigned nibble = 0; nibble < 16; ++nibble) {
        std::uint16_t crc = static_cast<std::uint16_t>(nibble << 12);
        for (int bit = 0; bit < 4; ++bit) {
            // Shifts one bit out and subtracts the polynomial if that bit was set. Nibble 1 starts
            // as 1000h, reaches 8000h after three shifts, and the fourth leaves 1021h.
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
        table[nibble] = crc;
    }
    return table;
}();

// The same remainders for a whole byte: one look-up per byte instead of two.
constexpr std::array<std::uint16_t, 256> kByteRemainders = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        auto crc = static_cast<std::uint16_t>(value << 8);
        // Two nibble steps, high nibble first; the index is taken from crc before the shift
        // discards it. Value 10h goes 1000h, 1021h, 1231h.
        crc = static_cast<std::uint16_t>((crc << 4) ^ kNibbleRemainders[crc >> 12]);
        crc = static_cast<std::uint16_t>((crc << 4) ^ kNibbleRemainders[crc >> 12]);
        table[value] = crc;
    }
    return table;
}();

}  // namespace

// The byte is combined with the top half of the CRC to pick the remainder, while the low half
// moves up. From 0, byte 01h gives 1021h; a second 01h looks up entry 11h (0210h), and 2100h ^
// 0210h = 2310h. The outer cast drops the bits shifted past 16.
std::uint16_t crc16Update(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>((crc << 8) ^ kByteRemainders[((crc >> 8) ^ byte) & 0xFF]);
}

std::uint16_t crc16(std::span<const std::uint8_t> data) {
    std::uint16_t crc = 0;
    for (std::uint8_t byte : data) crc = crc16Update(crc, byte);
    return crc;
}

std::uint8_t checksum(std::span<const std::uint8_t> data) {
    unsigned sum = 0;
    for (std::uint8_t byte : data) sum += byte;
    // Only the low eight bits count: 128 bytes of FFh add up to 7F80h and give 80h.
    return static_cast<std::uint8_t>(sum);
}

std::vector<std::uint8_t> buildBlock(std::span<const std::uint8_t> data, std::uint8_t number, bool crcMode) {
    std::vector<std::uint8_t> block;
    // Three header bytes and at most two check bytes, so a 128-byte block takes 133 bytes with CRC
    // and 132 with a checksum.
    block.reserve(data.size() + 5);
    // Any size other than 1024 is announced as a short block, and nothing is padded here. The
    // caller must pass data already filled up to 128 or 1024 bytes, or the receiver will count
    // wrongly.
    block.push_back(data.size() == kLongBlockSize ? kStx : kSoh);
    block.push_back(number);
    block.push_back(static_cast<std::uint8_t>(255 - number));
    block.insert(block.end(), data.begin(), data.end());
    if (crcMode) {
        std::uint16_t crc = crc16(data);
        block.push_back(static_cast<std::uint8_t>(crc >> 8));
        block.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    } else {
        block.push_back(checksum(data));
    }
    return block;
}

// With 1100 bytes left and 1K blocks allowed, the plan is 1024 in a 1024 block, then 76 in a 128
// block. Where dataBytes is below blockSize, the caller has to fill the rest. A block size of 0
// means there is nothing left to send.
BlockPlan planNextBlock(std::uint64_t remainingBytes, bool oneK) {
    if (oneK && remainingBytes >= kLongBlockSize) return {kLongBlockSize, kLongBlockSize};
    if (remainingBytes == 0) return {0, 0};
    return {remainingBytes < kShortBlockSize ? static_cast<std::size_t>(remainingBytes) : kShortBlockSize,
            kShortBlockSize};
}

std::string_view modeName(bool crcMode, bool oneK) {
    if (crcMode && oneK) return "Xmodem-1k CRC";
    if (crcMode) return "Xmodem CRC";
    // 1K blocks without CRC have no name of their own and also end here.
    return "Xmodem Checksum";
}

// A good block runs from AwaitHeader through BlockNumber, Complement, Data and Check, then back to
// AwaitHeader. Control bytes have a meaning only in AwaitHeader, so 04h or 18h inside a block is
// plain data.
ReceiveAction receiveStep(ReceiverState& state, std::uint8_t byte) {
    switch (state.stage) {
        case ReceiveStage::AwaitHeader:
            if (byte == kSoh || byte == kStx) {
                state.blockSize = byte == kSoh ? kShortBlockSize : kLongBlockSize;
                state.stage = ReceiveStage::BlockNumber;
                state.eotCount = 0;
                state.canCount = 0;
                state.duplicate = false;
                return ReceiveAction::None;
            }
            if (byte == kEot) {
                // An EOT breaks a run of CANs, so CAN, EOT, CAN does not cancel the transfer.
                state.canCount = 0;
                ++state.eotCount;
                if (state.eotCount >= 2) {
                    state.result = TransferResult::Completed;
                    return ReceiveAction::EndOfTransfer;
                }
                return ReceiveAction::FirstEot;
            }
            if (byte == kCan) {
                ++state.canCount;
                if (state.canCount >= 2) {
                    state.result = TransferResult::RemoteAborted;
                    return ReceiveAction::RemoteCancel;
                }
                return ReceiveAction::None;
            }
            // Any other byte is line noise: it clears both counts, so that stray EOT or CAN bytes
            // far apart do not add up to an ending.
            state.eotCount = 0;
            state.canCount = 0;
            state.duplicate = false;
            return ReceiveAction::None;

        case ReceiveStage::BlockNumber:
            state.blockNumber = byte;
            state.stage = ReceiveStage::Complement;
            return ReceiveAction::None;

        case ReceiveStage::Complement:
            if (byte != static_cast<std::uint8_t>(255 - state.blockNumber)) {
                state.stage = ReceiveStage::AwaitHeader;
                return ReceiveAction::BadComplement;
            }
            // The cast makes numbers wrap: after block 255 the next is 0, where a plain 255 + 1
            // would be 256 and never match. As lastGoodBlock starts at 0, the first block has to
            // be number 1.
            if (state.blockNumber == static_cast<std::uint8_t>(state.lastGoodBlock + 1)) {
                state.duplicate = false;
            } else if (state.blockNumber == state.lastGoodBlock) {
                // The sender repeats a block when our ACK was lost. It is still read to its end,
                // so its data is not mistaken for headers.
                state.duplicate = true;
            } else {
                state.result = TransferResult::OutOfSequence;
                state.stage = ReceiveStage::Cancel;
                return ReceiveAction::OutOfSequence;
            }
            // These start afresh for each block, since a block abandoned halfway leaves them
            // partly filled.
            state.dataCount = 0;
            state.computedCrc = 0;
            state.computedChecksum = 0;
            state.checkBytesSeen = 0;
            state.receivedCheck = 0;
            state.stage = ReceiveStage::Data;
            return ReceiveAction::None;

        case ReceiveStage::Data:
            // The index stays inside the array because the stage changes as soon as dataCount
            // reaches blockSize, which is at most 1024. A repeat overwrites the buffer too.
            state.block[state.dataCount++] = byte;
            if (state.crcMode) {
                state.computedCrc = crc16Update(state.computedCrc, byte);
            } else {
                state.computedChecksum = static_cast<std::uint8_t>(state.computedChecksum + byte);
            }
            if (state.dataCount == state.blockSize) state.stage = ReceiveStage::Check;
            return ReceiveAction::None;

        case ReceiveStage::Check: {
            // The CRC comes high byte first: 12h is kept as 1200h, and 34h then completes it to
            // 1234h. A checksum is one byte and skips this step.
            if (state.crcMode && state.checkBytesSeen == 0) {
                state.receivedCheck = static_cast<std::uint16_t>(byte << 8);
                state.checkBytesSeen = 1;
                return ReceiveAction::None;
            }
            state.receivedCheck = state.crcMode ? static_cast<std::uint16_t>(state.receivedCheck | byte) : byte;
            std::uint16_t computed = state.crcMode ? state.computedCrc : state.computedChecksum;
            // A repeat passes even with a wrong check, because its data was already taken the
            // first time and the sender only needs the ACK to move on.
            if (state.receivedCheck != computed && !state.duplicate) {
                state.stage = ReceiveStage::AwaitHeader;
                return ReceiveAction::BlockRejected;
            }
            state.lastGoodBlock = state.blockNumber;
            state.stage = ReceiveStage::AwaitHeader;
            // Errors count until the block awaited arrives: a repeat of the
            // last one is no progress.
            if (!state.duplicate) {
                // Counts whole blocks, so any padding in the last one is included.
                state.bytesReceived += state.blockSize;
                ++state.blocksReceived;
                state.errorCount = 0;
            }
            return ReceiveAction::BlockAccepted;
        }

        // No byte leads out of this stage, so whatever the remote still sends is ignored.
        case ReceiveStage::Cancel: return ReceiveAction::None;
    }
    return ReceiveAction::None;
}

// The count goes up before the comparison, so ten errors in a row return true and the next returns
// false. A new block accepted in between sets errorCount back to 0, but totalErrors keeps
// counting.
bool countError(ReceiverState& state) {
    ++state.errorCount;
    ++state.totalErrors;
    if (state.errorCount >= kMaxConsecutiveErrors) {
        state.stage = ReceiveStage::Cancel;
        state.result = TransferResult::TooManyErrors;
        return false;
    }
    // Gives up a block that stopped halfway, so the sender's repeat is read from its header and
    // not as the rest of the old data.
    state.stage = ReceiveStage::AwaitHeader;
    return true;
}

}  // namespace xhal
