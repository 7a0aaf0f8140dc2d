#include "xhal/sender.h"

#include <algorithm>
#include <array>

#include "xhal/screen.h"

namespace xhal {

namespace {

constexpr int kStartWaitSeconds = 30;
constexpr int kAnswerWaitSeconds = 10;

enum class Answer { Ack, Nak, TimedOut, Cancelled };

void sendCancel(const Link& link) {
    link.sendByte(kCan);
    link.sendByte(kCan);
    link.waitTransmitDrained();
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

    // The receiver's start character: NAK, or C when CRC may be used.
    bool startTimedOut = false;
    std::uint8_t startCharacter = 0;
    for (;;) {
        TimedByte got = link.receiveWithTimeout(kStartWaitSeconds);
        if (got.timedOut) {
            startTimedOut = true;
            break;
        }
        if (got.byte == kNak || (crcRequested && got.byte == kCrcRequest)) {
            startCharacter = got.byte;
            break;
        }
    }
    if (!link.carrierPresent()) return finish(TransferResult::NoCarrier);
    if (startTimedOut) {
        sendCancel(link);
        return finish(TransferResult::TooManyErrors);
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
            int canCount = 0;
            Answer answer = Answer::TimedOut;
            for (;;) {
                if (link.escapePressed()) return finish(TransferResult::UserAborted);
                if (!link.carrierPresent()) return finish(TransferResult::NoCarrier);
                TimedByte got = link.receiveWithTimeout(kAnswerWaitSeconds);
                if (got.timedOut) {
                    answer = Answer::TimedOut;
                    break;
                }
                if (got.byte == kCan) {
                    if (++canCount >= 2) {
                        answer = Answer::Cancelled;
                        break;
                    }
                    continue;
                }
                canCount = 0;
                if (got.byte == kAck || got.byte == kNak) {
                    answer = got.byte == kAck ? Answer::Ack : Answer::Nak;
                    break;
                }
            }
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
        }
        ++number;
        ++counters.blockNumber;
    }
    if (remoteCancelled) return finish(TransferResult::RemoteAborted);

    for (;;) {
        link.sendByte(kEot);
        TimedByte got = link.receiveWithTimeout(kAnswerWaitSeconds);
        if (got.timedOut) {
            return finish(link.carrierPresent() ? TransferResult::TooManyErrors : TransferResult::NoCarrier);
        }
        if (got.byte == kAck) break;
    }
    return finish(TransferResult::Completed);
}

}  // namespace xhal
