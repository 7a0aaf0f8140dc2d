#include "xhal/receiver.h"

#include <span>

#include "pc/dos/dos_files.h"
#include "xhal/screen.h"

namespace xhal {

namespace {

constexpr int kCrcTestWaitSeconds = 3;
constexpr int kCrcTestTimeouts = 3;
constexpr int kByteWaitSeconds = 10;
// The keyboard is looked at no more often than this while bytes stream in.
constexpr pc::clock::Ms kKeyCheckIntervalMs = 20;
// A line that never goes quiet is given up on after this long.
constexpr pc::clock::Ms kQuietWaitLimitMs = 10000;

void sendCancel(const Link& link) {
    link.sendByte(kCan);
    link.sendByte(kCan);
    link.waitTransmitDrained();
}

void discardWaiting(const Link& link) {
    while (!link.receiveBufferEmpty()) link.receiveByte();
}

// Discards input until nothing has arrived for quietMs. True when nothing
// arrived at all.
bool discardUntilQuiet(const Link& link, pc::clock::Ms quietMs) {
    const pc::clock::Ms startMs = pc::clock::nowMs();
    pc::clock::Ms lastByteMs = startMs;
    bool sawByte = false;
    for (;;) {
        while (!link.receiveBufferEmpty()) {
            link.receiveByte();
            sawByte = true;
            lastByteMs = pc::clock::nowMs();
        }
        const pc::clock::Ms nowMs = pc::clock::nowMs();
        if (nowMs - lastByteMs >= quietMs || nowMs - startMs >= kQuietWaitLimitMs || !link.carrierPresent()) {
            return !sawByte;
        }
        link.waitForByteUntil(lastByteMs + quietMs);
    }
}

void countAndAnswerError(const Link& link, ReceiverState& state) {
    if (countError(state)) link.sendByte(kNak);
    showErrorCounts(state.errorCount, state.totalErrors);
}

}  // namespace

TransferResult receiveFile(bool crcRequested, bool oneKRequested, const std::string& fileName) {
    return receiveFile(portLink(), crcRequested, oneKRequested, fileName);
}

TransferResult receiveFile(const Link& link, bool crcRequested, bool oneKRequested, const std::string& fileName) {
    if (!link.carrierPresent()) return TransferResult::NoCarrier;

    pc::dos::RecordFile file;
    if (fileName.empty() || !pc::dos::ok(pc::dos::createRecords(file, fileName, 1))) {
        return TransferResult::FileError;
    }
    auto finish = [&file](TransferResult result) {
        pc::dos::close(file);
        return result;
    };

    ReceiverState state;
    bool byteInHand = false;
    std::uint8_t byteHeld = 0;
    if (crcRequested) {
        writeLine(colour::White, "Testing for support of CRC...");
        int timeouts = 0;
        bool lastWaitGotByte = false;
        while (timeouts < kCrcTestTimeouts) {
            if (!lastWaitGotByte) link.sendByte(kCrcRequest);
            if (!link.carrierPresent()) return finish(TransferResult::NoCarrier);
            TimedByte got = link.receiveWithTimeout(kCrcTestWaitSeconds);
            if (got.timedOut) {
                ++timeouts;
                lastWaitGotByte = false;
                continue;
            }
            lastWaitGotByte = true;
            if (got.byte == kSoh || got.byte == kStx) {
                byteInHand = true;
                byteHeld = got.byte;
                break;
            }
        }
    }
    state.crcMode = byteInHand;
    if (!byteInHand) {
        writeLine(colour::White, "Resorting to checksum now...");
        link.sendByte(kNak);
    }

    TransferCounters counters;
    counters.startHundredths = hundredthsNow();
    drawTransferScreen({fileName, -1, modeName(state.crcMode, oneKRequested), true});

    pc::clock::Ms nextKeyCheckMs = 0;
    for (;;) {
        if (!link.carrierPresent()) {
            state.result = TransferResult::NoCarrier;
            break;
        }
        bool haveByte = false;
        std::uint8_t byte = 0;
        if (byteInHand) {
            byte = byteHeld;
            byteInHand = false;
            haveByte = true;
            state.errorCount = 0;
        } else if (state.stage != ReceiveStage::Cancel) {
            while (!haveByte && state.errorCount < kMaxConsecutiveErrors) {
                TimedByte got = link.receiveWithTimeout(kByteWaitSeconds);
                if (got.timedOut) {
                    if (state.eotCount == 1) return finish(TransferResult::SecondEotTimeout);
                    if (!link.carrierPresent()) return finish(TransferResult::NoCarrier);
                    countAndAnswerError(link, state);
                } else {
                    byte = got.byte;
                    haveByte = true;
                }
                const pc::clock::Ms nowMs = pc::clock::nowMs();
                if (!haveByte || nowMs >= nextKeyCheckMs) {
                    nextKeyCheckMs = nowMs + kKeyCheckIntervalMs;
                    if (link.escapePressed()) {
                        state.stage = ReceiveStage::Cancel;
                        state.result = TransferResult::UserAborted;
                        break;
                    }
                }
            }
        }
        if (state.stage == ReceiveStage::Cancel) {
            sendCancel(link);
            break;
        }
        if (!haveByte) continue;

        switch (receiveStep(state, byte)) {
            case ReceiveAction::None: break;
            case ReceiveAction::FirstEot:
                if (discardUntilQuiet(link, kEotQuietMs)) {
                    link.sendByte(kNak);
                } else {
                    // Bytes right behind it: not the sender's EOT but part of a block.
                    discardUntilQuiet(link, kFalseBlockQuietMs);
                    state.eotCount = 0;
                }
                break;
            case ReceiveAction::EndOfTransfer:
                link.sendByte(kAck);
                link.waitTransmitDrained();
                showEndMessage("End of Transmission");
                return finish(TransferResult::Completed);
            case ReceiveAction::RemoteCancel:
                showEndMessage("Xmodem Receive Cancelled.");
                return finish(TransferResult::RemoteAborted);
            case ReceiveAction::BadComplement: discardUntilQuiet(link, kFalseBlockQuietMs); break;
            case ReceiveAction::OutOfSequence: break;  // stage Cancel: CAN CAN next round
            case ReceiveAction::BlockAccepted:
                if (!state.duplicate &&
                    !pc::dos::ok(pc::dos::writeBytes(file, std::span(state.block).first(state.blockSize)))) {
                    // The file cannot hold what was received: stop rather than claim it.
                    sendCancel(link);
                    return finish(TransferResult::FileError);
                }
                link.sendByte(kAck);
                counters.blockNumber = state.blocksReceived;
                counters.bytes = state.bytesReceived;
                counters.blockErrors = state.errorCount;
                counters.totalErrors = state.totalErrors;
                updateCounters(counters);
                break;
            case ReceiveAction::BlockRejected:
                discardWaiting(link);
                countAndAnswerError(link, state);
                break;
        }
    }
    return finish(state.result);
}

}  // namespace xhal
