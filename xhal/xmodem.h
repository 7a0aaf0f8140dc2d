#pragma once
// Xmodem block format, CRC-16/XMODEM, the receiver's byte-driven state machine
// and the transfer results. Pure: no port, file or screen here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace xhal {

inline constexpr std::uint8_t kSoh = 0x01;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kCan = 0x18;
inline constexpr std::uint8_t kCrcRequest = 'C';
inline constexpr std::uint8_t kPad = 0x1A;

inline constexpr std::size_t kShortBlockSize = 128;
inline constexpr std::size_t kLongBlockSize = 1024;

// Exit code and final message of one run.
enum class TransferResult : std::uint8_t {
    Completed = 0,
    FileError = 1,
    UserAborted = 2,
    RemoteAborted = 3,
    TooManyErrors = 4,
    OutOfSequence = 5,
    SecondEotTimeout = 6,
    NoCarrier = 7,
    BadArguments = 8,
    BadSwitch = 9,
    BadBitRate = 10,
    BadPort = 11,
};

std::string_view resultMessage(TransferResult result);

std::uint16_t crc16Update(std::uint16_t crc, std::uint8_t byte);
std::uint16_t crc16(std::span<const std::uint8_t> data);
std::uint8_t checksum(std::span<const std::uint8_t> data);

// A whole block on the wire: SOH/STX, number, complement, data, then the CRC
// (high byte first) or the checksum. data.size() is 128 or 1024.
std::vector<std::uint8_t> buildBlock(std::span<const std::uint8_t> data, std::uint8_t number, bool crcMode);

// How many file bytes the next block carries and its size: a 1K block only
// while at least 1024 bytes remain, else up to 128 (0 at end of file).
struct BlockPlan {
    std::size_t dataBytes = 0;
    std::size_t blockSize = 0;
};
BlockPlan planNextBlock(std::uint64_t remainingBytes, bool oneK);

// Mode line of the transfer screen.
std::string_view modeName(bool crcMode, bool oneK);

// ---- Receiver state machine ----

enum class ReceiveStage : std::uint8_t { AwaitHeader, BlockNumber, Complement, Data, Check, Cancel };

struct ReceiverState {
    ReceiveStage stage = ReceiveStage::AwaitHeader;
    bool crcMode = false;
    std::uint16_t blockSize = kShortBlockSize;
    std::uint8_t blockNumber = 0;
    std::uint8_t lastGoodBlock = 0;
    bool duplicate = false;
    std::uint16_t dataCount = 0;
    std::uint16_t computedCrc = 0;
    std::uint8_t computedChecksum = 0;
    std::uint16_t receivedCheck = 0;
    std::uint8_t checkBytesSeen = 0;
    std::uint8_t eotCount = 0;
    std::uint8_t canCount = 0;
    std::uint16_t errorCount = 0;  // consecutive errors since the last new block
    std::uint8_t totalErrors = 0;
    std::uint32_t bytesReceived = 0;
    std::uint32_t blocksReceived = 0;
    TransferResult result = TransferResult::Completed;
    std::array<std::uint8_t, kLongBlockSize> block{};
};

// What the receive loop must do after a byte has been processed.
enum class ReceiveAction : std::uint8_t {
    None,           // keep going, nothing to send
    FirstEot,       // a lone EOT: answer NAK (once the line is known to be quiet)
    EndOfTransfer,  // second EOT: send ACK, result 0, done
    RemoteCancel,   // CAN CAN: result 3, done, nothing sent
    BadComplement,  // not a block after all: skip its rest, no answer
    OutOfSequence,  // stage is now Cancel, result 5
    BlockAccepted,  // send ACK; write the block unless it is a duplicate
    BlockRejected,  // bad check: purge the line, then count an error
};

ReceiveAction receiveStep(ReceiverState& state, std::uint8_t byte);

// A time-out or a bad block. Returns true when a NAK is to be sent; on the
// eleventh consecutive error the stage becomes Cancel with result 4.
bool countError(ReceiverState& state);

inline constexpr std::uint16_t kMaxConsecutiveErrors = 11;

}  // namespace xhal
