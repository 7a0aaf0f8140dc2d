#pragma once
// A Zmodem transfer the remote begins: its first hex header ("**" ZDLE "B"
// and the frame type) found in the received bytes, wherever reads split it.
// The sender's ZRQINIT starts a download with the first Zmodem protocol, as
// if PgDn and its hot key had been pressed; a receiver's ZRINIT (the remote
// ran rz) offers the upload prompt the same way. The header's bytes and what
// follows it until the program starts go to the program, so none is lost.
#include <cstdint>
#include <string>
#include <string_view>

namespace halverin {

enum class ZmodemFrame : std::uint8_t { none, senderStart, receiverReady };

// Where the scan stands: how many bytes of "**" ZDLE "B0" matched so far.
struct ZmodemScan {
    std::uint8_t matched = 0;
};

// The frame whose header byte completes, or none.
ZmodemFrame scanZmodemByte(ZmodemScan& scan, std::uint8_t byte);

// The header's bytes up to the frame type, as the remote sent them.
std::string zmodemHeaderBytes(ZmodemFrame frame);

// The protocol row a frame starts: the first whose name holds "ZMODEM" (any
// case) and whose command for that direction is set; 0 when none.
int zmodemProtocolSlot(bool upload);

// Feeds one received byte before it is shown; installed as the display's
// scan. The header's bytes are shown for now and taken back once it is
// found; what follows it until the program starts is not shown.
int scanReceivedForZmodem(std::uint8_t byte);

// The bytes kept for the program since a frame started a transfer, with
// what the serial ring holds after them (then cleared); empty when none did.
std::string takeZmodemStartBytes();

}  // namespace halverin
