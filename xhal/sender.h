#pragma once
// The Xmodem sender: one file, checksum or CRC as the receiver asks, 128- or
// 1024-byte blocks.
#include <span>
#include <string>

#include "pc/dos/dos_files.h"
#include "xhal/link.h"
#include "xhal/xmodem.h"

namespace xhal {

TransferResult sendFile(const Link& link, bool crcRequested, bool oneKRequested, const std::string& fileName);
TransferResult sendFile(bool crcRequested, bool oneKRequested, const std::string& fileName);

struct SourceFile {
    pc::dos::RecordFile file{};
    std::int64_t sizeBytes = 0;
    std::int64_t positionBytes = 0;
    bool oneK = false;
    bool readFailed = false;
};

// Fills buffer (1024 bytes) with 1Ah, then reads the next block's data.
// Returns 0 at end of file, else 128 or 1024; readFailed is set on an error.
std::size_t readNextBlock(SourceFile& source, std::span<std::uint8_t> buffer);

// Sends one block and waits until the transmit ring has drained.
void sendBlock(const Link& link, std::span<const std::uint8_t> buffer, std::size_t size, std::uint8_t number,
               bool crcMode);

}  // namespace xhal
