#include "halverin/transfer/zmodem_start.h"

#include <utility>

#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/display/display.h"
#include "halverin/serial/serial.h"
#include "halverin/transfer/protocols.h"
#include "pc/core/clock.h"
#include "ui/keyboard.h"
#include "ui/text.h"

namespace halverin {
namespace {

constexpr std::uint8_t kZdle = 0x18;  // CAN
// A hex header's start: "**" ZDLE "B" and the type's first digit.
constexpr std::uint8_t kHeaderStart[] = {'*', '*', kZdle, 'B', '0'};
constexpr std::uint8_t kHeaderStartLength = sizeof kHeaderStart;
constexpr char kRequestInit = '0';  // ZRQINIT, type 00
constexpr char kReceiverInit = '1';  // ZRINIT, type 01
// Kept for the program at most: the header and the rest of its burst.
constexpr std::size_t kHeldMax = 65536;
// Keys that never reached a transfer (a command refused meanwhile): the bytes
// are given up after this long and the scan starts again.
constexpr pc::clock::Ms kHoldLimitMs = 10000;

bool holding = false;
pc::clock::Ms holdingSinceMs = 0;
std::string held;
ZmodemScan scan;

void forgetStart() {
    holding = false;
    held.clear();
    scan = ZmodemScan{};
}

bool startsTransfers() {
    return configuration.zmodemAutoStartOff == 0 && !session.scriptRunning && !session.transferRunning &&
           !session.preparedUploadRunning;
}

}  // namespace

ZmodemFrame scanZmodemByte(ZmodemScan& s, std::uint8_t byte) {
    if (s.matched == kHeaderStartLength) {
        s.matched = 0;
        if (byte == kRequestInit) return ZmodemFrame::senderStart;
        if (byte == kReceiverInit) return ZmodemFrame::receiverReady;
    }
    if (byte == kHeaderStart[s.matched]) {
        ++s.matched;
        return ZmodemFrame::none;
    }
    // "***" still ends in the two stars a header starts with.
    s.matched = byte == '*' ? (s.matched == 2 ? 2 : 1) : 0;
    return ZmodemFrame::none;
}

std::string zmodemHeaderBytes(ZmodemFrame frame) {
    std::string bytes(reinterpret_cast<const char*>(kHeaderStart), kHeaderStartLength);
    return bytes + (frame == ZmodemFrame::receiverReady ? kReceiverInit : kRequestInit);
}

int zmodemProtocolSlot(bool upload) {
    for (int slot = 1; slot <= protocolTable.count; ++slot) {
        const ProtocolDefinition& d = protocolTable.slots[static_cast<std::size_t>(slot)];
        const std::string_view command = upload ? d.uploadCommand.view() : d.downloadCommand.view();
        if (ui::upperCase(d.name.view()).find("ZMODEM") != std::string::npos && !ui::trim(command).empty())
            return slot;
    }
    return 0;
}

int scanReceivedForZmodem(std::uint8_t byte) {
    if (holding && pc::clock::nowMs() - holdingSinceMs > kHoldLimitMs) forgetStart();
    if (holding) {
        if (held.size() < kHeldMax) held.push_back(static_cast<char>(byte));
        return kReceivedNotShown;
    }
    const ZmodemFrame frame = scanZmodemByte(scan, byte);
    if (frame == ZmodemFrame::none) return scan.matched;  // the header's bytes so far, shown for now
    if (!startsTransfers()) return kReceivedShown;
    const bool upload = frame == ZmodemFrame::receiverReady;
    const int slot = zmodemProtocolSlot(upload);
    if (slot == 0) return kReceivedShown;
    const char hotKey = protocolTable.slots[static_cast<std::size_t>(slot)].hotKey;
    if (hotKey == 0) return kReceivedShown;
    holding = true;
    holdingSinceMs = pc::clock::nowMs();
    held = zmodemHeaderBytes(frame);
    // Keys typed before the start were for the remote: they must not answer the menu or the prompt.
    ui::flushTypeAhead();
    ui::unreadKeys({upload ? ui::key::PgUp : ui::key::PgDn, static_cast<unsigned char>(hotKey)});
    return kReceivedTakesBack;
}

std::string takeZmodemStartBytes() {
    // The rest of the remote's burst, received but not shown yet, is the program's too.
    if (holding) serialTakeFromUart();
    std::uint8_t byte = 0;
    while (holding && held.size() < kHeldMax && serialReceiveByte(byte)) held.push_back(static_cast<char>(byte));
    std::string bytes = std::exchange(held, {});
    forgetStart();
    return bytes;
}

}  // namespace halverin
