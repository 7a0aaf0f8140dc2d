/*
 * Receives one file by Xmodem and writes it block by block. receiveFile creates the file, settles
 * between CRC and checksum, then loops: it waits for a byte, feeds it to receiveStep and carries
 * out the action that comes back. ReceiverState carries the stage, the counts and the block
 * between rounds. Stage Cancel, set here or elsewhere, leads to one exit that sends CAN CAN.
 */
#include "xhal/receiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <span>

#include "pc/dos/dos.h"
#include "pc/dos/dos_files.h"
#include "xhal/screen.h"

namespace xhal {

namespace {

// With the three time-outs below, a sender that ignores C is given 9 seconds before the checksum
// is used.
constexpr int kCrcTestWaitSeconds = 3;
constexpr int kCrcTestTimeouts = 3;
// For the first byte of a block; inside a block the next byte is due within
// a character time, and this margin covers a slow sender.
constexpr pc::clock::Ms kHeaderWaitMs = 10000;
// Added to the character time: at 2 ms a character, a gap inside a block is an error after 1002
// ms, not after the 10 s allowed for a header.
constexpr pc::clock::Ms kInBlockMarginMs = 1000;
// A line that never goes quiet is given up on after this long.
constexpr pc::clock::Ms kQuietWaitLimitMs = 10000;

// Takes just what has already arrived and does not wait for more, unlike quietAfter.
void discardWaiting(const Link& link) {
    while (!link.receiveBufferEmpty()) link.receiveByte();
}

// True when nothing arrived while waiting for quiet.
bool quietAfter(const Link& link, pc::clock::Ms quietMs) {
    return discardUntilQuiet(link, quietMs, kQuietWaitLimitMs) == 0;
}

void countAndAnswerError(const Link& link, ReceiverState& state) {
    // When countError returns false no NAK goes out. In a run of silent waits ten are answered,
    // and the eleventh ends in CAN CAN.
    if (countError(state)) link.sendByte(kNak);
    showErrorCounts(state.errorCount, state.totalErrors);
}

// The received file is the one of exactly that name: created first when it
// is not there, so a file whose name differs only in case is left alone
// (names are matched case-blind when opened).
void createExactly(const std::string& fileName) {
    std::string path;
    // A name that cannot be resolved is left for createRecords, whose result decides.
    if (!pc::dos::ok(pc::dos::resolvePath(fileName, path))) return;
    const std::size_t cut = path.find_last_of('/');
    const std::size_t given = fileName.find_last_of("/\\");
    // Folder from the resolved path, last part as the user wrote it: "in.bin" resolved to
    // /d/IN.BIN gives /d/in.bin.
    const std::string exact = path.substr(0, cut == std::string::npos ? 0 : cut + 1) +
                              fileName.substr(given == std::string::npos ? 0 : given + 1);
    if (exact == path) return;
    // Without O_TRUNC or O_EXCL, a file already there under this name is merely opened and closed.
    // A failure is not reported here, as createRecords follows.
    const int fd = ::open(exact.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
}

}  // namespace

TransferResult receiveFile(bool crcRequested, bool oneKRequested, const std::string& fileName) {
    return receiveFile(portLink(), crcRequested, oneKRequested, fileName);
}

TransferResult receiveFile(const Link& link, bool crcRequested, bool oneKRequested, const std::string& fileName) {
    // Comes before the file is created, so a run without a line leaves no empty file behind.
    if (!link.carrierPresent()) return TransferResult::NoCarrier;

    pc::dos::RecordFile file;
    if (!fileName.empty()) createExactly(fileName);
    if (fileName.empty() || !pc::dos::ok(pc::dos::createRecords(file, fileName, 1))) {
        return TransferResult::FileError;
    }
    // Once the file is open, every way out goes through here so that it gets closed.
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
            // C is sent at the start and after a time-out. A stray byte neither brings another C
            // nor counts as a time-out, so noise does not flood the sender with requests.
            if (!lastWaitGotByte) link.sendByte(kCrcRequest);
            if (!link.carrierPresent()) return finish(TransferResult::NoCarrier);
            TimedByte got = link.receiveWithTimeout(kCrcTestWaitSeconds);
            if (got.timedOut) {
                ++timeouts;
                lastWaitGotByte = false;
                continue;
            }
            lastWaitGotByte = true;
            // A block has begun. Its header byte is already taken from the link, so it is held for
            // the main loop, where receiveStep must see it first.
            if (got.byte == kSoh || got.byte == kStx) {
                byteInHand = true;
                byteHeld = got.byte;
                break;
            }
        }
    }
    // A block header in answer to C is the proof that the sender uses CRC; without one the
    // checksum applies, also when CRC was not asked for.
    state.crcMode = byteInHand;
    if (!byteInHand) {
        writeLine(colour::White, "Resorting to checksum now...");
        link.sendByte(kNak);
    }

    TransferCounters counters;
    counters.startHundredths = hundredthsNow();
    drawTransferScreen({fileName, -1, modeName(state.crcMode, oneKRequested), true});

    const pc::clock::Ms inBlockWaitMs = link.byteTimeMs() + kInBlockMarginMs;
    bool showingOneK = state.crcMode && oneKRequested;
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
                // Worked out again on each pass, because countAndAnswerError gets the state by
                // reference and may change the stage.
                const bool atBlockStart = state.stage == ReceiveStage::AwaitHeader;
                const Awaited got = awaitByteWithin(link, atBlockStart ? kHeaderWaitMs : inBlockWaitMs);
                if (got.heard == Heard::Escape) {
                    // Only marks the cancel; CAN CAN goes out at the common exit below the wait.
                    state.stage = ReceiveStage::Cancel;
                    state.result = TransferResult::UserAborted;
                    break;
                }
                if (got.heard == Heard::NoCarrier) {
                    // A sender that hangs up after its EOT has sent everything.
                    return finish(state.eotCount == 1 ? TransferResult::SecondEotTimeout : TransferResult::NoCarrier);
                }
                if (got.heard == Heard::Byte) {
                    byte = got.byte;
                    haveByte = true;
                } else if (atBlockStart && state.eotCount == 1) {
                    // The blocks are in the file by now, so silence after the first EOT ends the
                    // transfer instead of counting as an error.
                    return finish(TransferResult::SecondEotTimeout);
                } else {
                    countAndAnswerError(link, state);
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
                if (quietAfter(link, kEotQuietMs)) {
                    // The NAK asks for the EOT again; the second one is what ends the transfer.
                    link.sendByte(kNak);
                } else {
                    // Bytes right behind it: not the sender's EOT but part of a block.
                    quietAfter(link, kFalseBlockQuietMs);
                    // The next EOT must count as a first one again, or two such data bytes would
                    // end the file early.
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
            // No NAK yet: the rest of the false block is skipped, and if the sender stays silent
            // the header wait runs out and sends one.
            case ReceiveAction::BadComplement: quietAfter(link, kFalseBlockQuietMs); break;
            case ReceiveAction::OutOfSequence: break;  // stage Cancel: CAN CAN next round
            case ReceiveAction::BlockAccepted:
                // The write comes before the ACK, since the sender moves on once it has the ACK
                // and the block could not be had again. A duplicate is acknowledged without being
                // written, or the sender would go on repeating it.
                if (!state.duplicate &&
                    !pc::dos::ok(pc::dos::writeBytes(file, std::span(state.block).first(state.blockSize)))) {
                    // The file cannot hold what was received: stop rather than claim it.
                    sendCancel(link);
                    return finish(TransferResult::FileError);
                }
                link.sendByte(kAck);
                // The mode line changes once, at the first long block. In checksum mode it stays,
                // as there is no name for long blocks with a checksum.
                if (state.crcMode && state.blockSize == kLongBlockSize && !showingOneK) {
                    showingOneK = true;
                    showMode(modeName(true, true));
                }
                counters.blockNumber = state.blocksReceived;
                counters.bytes = state.bytesReceived;
                counters.blockErrors = state.errorCount;
                counters.totalErrors = state.totalErrors;
                updateCounters(counters);
                break;
            case ReceiveAction::BlockRejected:
                // What is left of the bad block must go before the NAK, or it would be read as the
                // start of the resent one.
                discardWaiting(link);
                countAndAnswerError(link, state);
                break;
        }
    }
    return finish(state.result);
}

}  // namespace xhal
