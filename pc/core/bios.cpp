/*
 * Emulates the BIOS data area as a 256-byte array and sets up a serial port through port writes.
 * The tick count is not stored: reads of 40:6C to 40:6F compute it from the clock. Other addresses
 * outside the array read as 0 and ignore writes. serialInit takes the port address from the table
 * at the start of the same area, so that table must be filled first.
 */
#include "pc/core/bios.h"

#include <array>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"

namespace pc::bios {
namespace {

constexpr std::uint16_t kDataSegment = 0x40;
constexpr std::uint16_t kTicks = 0x6C;
std::array<std::uint8_t, 256> dataArea{};

bool isTicks(std::uint16_t segment, std::uint16_t offset) {
    return segment == kDataSegment && offset >= kTicks && offset < kTicks + 4;
}

}  // namespace

std::uint8_t peekByte(std::uint16_t segment, std::uint16_t offset) {
    if (isTicks(segment, offset))
        return static_cast<std::uint8_t>(clock::biosTicks() >> (8 * (offset - kTicks)));
    if (segment != kDataSegment || offset >= dataArea.size()) return 0;
    return dataArea[offset];
}

std::uint16_t peekWord(std::uint16_t segment, std::uint16_t offset) {
    // One clock reading supplies both bytes. Read separately, a tick from 00FFh to 0100h in
    // between could give 01FFh.
    if (segment == kDataSegment && offset == kTicks) return static_cast<std::uint16_t>(clock::biosTicks());
    return static_cast<std::uint16_t>(peekByte(segment, offset) | (peekByte(segment, offset + 1) << 8));
}

std::uint32_t peekDword(std::uint16_t segment, std::uint16_t offset) {
    if (segment == kDataSegment && offset == kTicks) return clock::biosTicks();
    return peekWord(segment, offset) | (static_cast<std::uint32_t>(peekWord(segment, offset + 2)) << 16);
}

void pokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    if (segment != kDataSegment || offset >= dataArea.size() || isTicks(segment, offset)) return;
    dataArea[offset] = value;
}

void pokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
    pokeByte(segment, offset, static_cast<std::uint8_t>(value));
    pokeByte(segment, offset + 1, static_cast<std::uint8_t>(value >> 8));
}

void resetDataArea() {
    dataArea.fill(0);
}

std::uint16_t serialInit(int portIndex, std::uint8_t initByte) {
    if (portIndex < 0 || portIndex > 3) return 0;
    const std::uint16_t base = peekWord(kDataSegment, static_cast<std::uint16_t>(2 * portIndex));
    if (base == 0) return 0x8000;  // no port: time-out
    // Indexed by the top three bits of initByte. E3h gives index 7, divisor 12 (9600 baud), and
    // leaves 03h for the line format.
    static constexpr std::uint16_t divisors[8] = {1047, 768, 384, 192, 96, 48, 24, 12};
    const std::uint16_t divisor = divisors[initByte >> 5];
    // Bit 7 of line control turns the first two registers into the divisor latch. The later write
    // of the format clears it again; without that, data would go to the divisor.
    outb(base + 3, 0x80);
    outb(base, static_cast<std::uint8_t>(divisor));
    outb(base + 1, static_cast<std::uint8_t>(divisor >> 8));
    outb(base + 3, initByte & 0x1F);
    const std::uint8_t lineStatus = inb(base + 5);
    const std::uint8_t modemStatus = inb(base + 6);
    return static_cast<std::uint16_t>((lineStatus << 8) | modemStatus);
}

std::uint16_t wordAtVector(int, int) {
    return 0;
}

}  // namespace pc::bios
