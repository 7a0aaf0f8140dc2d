#pragma once
// Modem command strings and modem control: the escape conversion of stored
// modem texts, sending with pauses, the presence test and hanging up.
#include <cstddef>
#include <string>
#include <string_view>

namespace halverin {

inline constexpr std::size_t kModemTextMax = 255;
inline constexpr long kModemPauseMs = 500;          // a "~" in a text sent with pauses
inline constexpr long kDtrDropSettleMs = 250;       // after DTR goes off, before carrier is read
inline constexpr long kHangUpRetryWaitMs = 1000;    // between attempts, with the window open
inline constexpr int kHangUpAttemptLimit = 10;
inline constexpr std::string_view kHangingUpText = " HANGING UP ";
inline constexpr std::string_view kHangUpFailedText = " WARNING - HANG UP FAILED! ";

// The escape conversion: "^c" is the byte (c upper-cased) - 64, "^^" and
// "^@" a literal "^", a final "^" is dropped, "#" is CR; at most 255
// characters. "~" is left as it is (only sendWithPauses pauses on it).
std::string convertModemString(std::string_view text);

// Sends text byte by byte on the open port; each "~" is a 500 ms pause
// instead. Returns whether carrier detect is absent afterwards.
bool sendWithPauses(std::string_view text);

// True with the NOCHECKING switch; otherwise the data set ready line of port.
bool modemReady(int port);

// Clears DTR on the open port when it is on (the port stays open), waits
// 250 ms and returns whether carrier detect is absent.
bool dropDtrAndCheck();

// Hangs up the modem on port (the open port): DTR first, then the hang-up
// string, up to nine attempts with the " HANGING UP " window, a warning when
// all fail (or at once on ESC); then the reset string. With carrier already
// absent only the reset string as stored is sent. DTR stays off.
void hangUp(int port);

}  // namespace halverin
