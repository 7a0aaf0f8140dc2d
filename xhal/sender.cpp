#include "xhal/sender.h"

#include <algorithm>
#include <array>

#include "xhal/screen.h"

namespace xhal {

namespace {

constexpr pc::clock::Ms kStartWaitMs = 30000;
constexpr pc::clock::Ms kAnswerWaitMs = 10000;
// A block is sent again at most this often; the next failed answer cancels.
constexpr std::uint16_t kMaxResends = 10;
// What the line brought before the start wait: a burst, or on a paced line
// one byte per character time. It is over once the line has been quiet this
// long (at least a few character times), or after the limit.
constexpr pc::clock::Ms kStaleQuietMs = 50;
constexpr pc::clock::Ms kStaleCharacterTimes = 3;
constexpr pc::clock::Ms kStaleLimitMs = 2000;

enum class Answer { Ack, Nak, TimedOut, Cancelled, Escape, NoCarrier };

struct StaleStart {
    bool crcRequested = false;
    std::uint8_t latest = 0;  // the last start character among the bytes discarded
};

bool isStartCharacter(std::uint8_t byte, bool crcRequested) {
    return byte == kNak || (crcRequested && byte == kCrcRequest);
}

// The receiver's answer to what was just sent. A C stands for NAK where a
// receiver in CRC mode asks for the first block again.
Answer awaitAnswer(const Link& link, bool cAsNak) {
    const pc::clock::Ms deadlineMs = pc::clock::nowMs() + kAnswerWaitMs;
    int canCount = 0;
    for (;;) {
        const Awaited got = awaitByte(link, deadlineMs);
        switch (got.heard) {
            case Heard::Escape: return Answer::Escape;
            case Heard::NoCarrier: return Answer::NoCarrier;
            case Heard::TimedOut: return Answer::TimedOut;
            case Heard::Byte: break;
        }
        if (got.byte == kCan) {
            if (++canCount >= 2) return Answer::Cancelled;
            continue;
        }
        canCount = 0;
        if (got.byte == kAck) return Answer::Ack;
        if (got.byte == kNak || (cAsNak && got.byte == kCrcRequest)) return Answer::Nak;
    }
}

}  // namespace

std::size_t readNextBlock(SourceFile& source, std::span<std::uint8_t> buffer) {
    std::fill(buffer.begin(), buffer.end(), kPad);
    const std::int64_t remaining = std::max<std::int64_t>(source.sizeBytes - source.positionBytes, 0);
    const std::size_t size =
        planNextBlock(static_cast<std::uint64_t>(remaining), source.oneK).blockSize == kLongBlockSize
            ? kLongBlockSize
            : kShortBlockSize;
    std::size_t got = 0;
    if (!pc::dos::ok(pc::dos::readBytes(source.file, buffer.first(size), got))) {
        source.readFailed = true;
        return 0;
    }
    source.positionBytes += static_cast<std::int64_t>(got);
    return got == 0 ? 0 : size;
}

void sendBlock(const Link& link, std::span<const std::uint8_t> buffer, std::size_t size, std::uint8_t number,
               bool crcMode) {
    for (std::uint8_t byte : buildBlock(buffer.first(size), number, crcMode)) link.sendByte(byte);
    link.waitTransmitDrained();
    link.discardReceivedBeforeSent();
}

TransferResult sendFile(bool crcRequested, bool oneKRequested, const std::string& fileName) {
    return sendFile(portLink(), crcRequested, oneKRequested, fileName);
}

TransferResult sendFile(const Link& link, bool crcRequested, bool oneKRequested, const std::string& fileName) {
    if (!link.carrierPresent()) return TransferResult::NoCarrier;

    SourceFile source;
    source.oneK = oneKRequested;
    if (fileName.empty() ||
        !pc::dos::ok(pc::dos::openRecords(source.file, fileName, 1, pc::dos::Access::Read)) ||
        !pc::dos::ok(pc::dos::sizeBytes(source.file, source.sizeBytes))) {
        pc::dos::close(source.file);
        return TransferResult::FileError;
    }
    auto finish = [&source](TransferResult result) {
        pc::dos::close(source.file);
        return result;
    };

    writeLine(colour::White, "Sending Xmodem....." + fileName);

    // Bytes the receiver sent before the port was opened are not answers.
    // The last start character among them still stands: a receiver waiting
    // to start repeats it, and takes the first block whenever it comes.
    StaleStart stale{crcRequested, 0};
    discardUntilQuiet(
        link, std::max(kStaleQuietMs, kStaleCharacterTimes * link.byteTimeMs()), kStaleLimitMs,
        [](std::uint8_t byte, void* context) {
            auto* seen = static_cast<StaleStart*>(context);
            if (isStartCharacter(byte, seen->crcRequested)) seen->latest = byte;
        },
        &stale);

    // The receiver's start character: NAK, or C when CRC may be used; CAN
    // CAN or ESC end the wait, and so does silence (other bytes do not
    // extend it).
    std::uint8_t startCharacter = stale.latest;
    const pc::clock::Ms startDeadlineMs = pc::clock::nowMs() + kStartWaitMs;
    int canCount = 0;
    while (startCharacter == 0) {
        const Awaited got = awaitByte(link, startDeadlineMs);
        if (got.heard == Heard::NoCarrier) return finish(TransferResult::NoCarrier);
        if (got.heard == Heard::Escape) {
            sendCancel(link);
            return finish(TransferResult::UserAborted);
        }
        if (got.heard == Heard::TimedOut) {
            sendCancel(link);
            return finish(TransferResult::TooManyErrors);
        }
        if (got.byte == kCan) {
            if (++canCount >= 2) return finish(TransferResult::RemoteAborted);
            continue;
        }
        canCount = 0;
        if (isStartCharacter(got.byte, crcRequested)) startCharacter = got.byte;
    }
    const bool crcMode = startCharacter == kCrcRequest;

    TransferCounters counters;
    counters.blockNumber = 1;
    counters.startHundredths = hundredthsNow();
    drawTransferScreen({fileName, source.sizeBytes, modeName(crcMode, oneKRequested), false});

    std::array<std::uint8_t, kLongBlockSize> buffer{};
    std::uint8_t number = 1;
    std::uint16_t blockErrors = 0;
    std::uint8_t totalErrors = 0;
    bool remoteCancelled = false;
    while (!remoteCancelled) {
        const std::size_t size = readNextBlock(source, buffer);
        if (source.readFailed) {
            sendCancel(link);
            return finish(TransferResult::FileError);
        }
        if (size == 0) break;
        for (;;) {
            sendBlock(link, buffer, size, number, crcMode);
            const Answer answer = awaitAnswer(link, crcMode && counters.blockNumber == 1);
            if (answer == Answer::Escape) {
                sendCancel(link);
                return finish(TransferResult::UserAborted);
            }
            if (answer == Answer::NoCarrier) return finish(TransferResult::NoCarrier);
            if (answer == Answer::Nak || answer == Answer::TimedOut) {
                ++blockErrors;
                ++totalErrors;
            } else if (answer == Answer::Ack) {
                blockErrors = 0;
                counters.bytes += static_cast<std::uint32_t>(size);
            }
            counters.blockErrors = blockErrors;
            counters.totalErrors = totalErrors;
            updateCounters(counters);
            if (answer == Answer::Ack) break;
            if (answer == Answer::Cancelled) {
                remoteCancelled = true;
                break;
            }
            if (blockErrors > kMaxResends) {
                sendCancel(link);
                return finish(TransferResult::TooManyErrors);
            }
        }
        ++number;
        ++counters.blockNumber;
    }
    if (remoteCancelled) return finish(TransferResult::RemoteAborted);

    // Every block has been acknowledged: the receiver holds the whole file.
    // A receiver that hangs up once it has the EOT may take its ACK with it
    // (a pty's last bytes go when its far end closes), so a line that drops
    // now ends the transfer as completed.
    for (std::uint16_t eotErrors = 0;; ++eotErrors) {
        if (eotErrors > kMaxResends) {
            sendCancel(link);
            return finish(TransferResult::TooManyErrors);
        }
        link.sendByte(kEot);
        link.waitTransmitDrained();
        link.discardReceivedBeforeSent();
        const Answer answer = awaitAnswer(link, false);
        if (answer == Answer::Ack || answer == Answer::NoCarrier) break;
        if (answer == Answer::Escape) {
            sendCancel(link);
            return finish(TransferResult::UserAborted);
        }
        if (answer == Answer::TimedOut) return finish(TransferResult::TooManyErrors);
        if (answer == Answer::Cancelled) return finish(TransferResult::RemoteAborted);
    }
    return finish(TransferResult::Completed);
}

}  // namespace xhal
