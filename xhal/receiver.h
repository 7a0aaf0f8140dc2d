#pragma once
// The Xmodem receiver: asks for CRC when requested (falling back to the
// checksum), takes 128- and 1024-byte blocks, writes every accepted block whole.
#include <string>

#include "pc/core/clock.h"
#include "xhal/link.h"
#include "xhal/xmodem.h"

namespace xhal {

// oneKRequested only names the mode on the screen; the sender chooses block sizes.
TransferResult receiveFile(const Link& link, bool crcRequested, bool oneKRequested, const std::string& fileName);
TransferResult receiveFile(bool crcRequested, bool oneKRequested, const std::string& fileName);

// An EOT counts only when the line stays quiet this long after it, and the
// rest of a block whose header proved false is skipped until the line has
// been quiet this long: data bytes must never be read as control characters.
inline constexpr pc::clock::Ms kEotQuietMs = 250;
inline constexpr pc::clock::Ms kFalseBlockQuietMs = 1000;

}  // namespace xhal
