#pragma once
// BIOS data area (segment 40h) and the serial BIOS service. No FOSSIL driver.
#include <cstdint>

namespace pc::bios {

std::uint8_t peekByte(std::uint16_t segment, std::uint16_t offset);
std::uint16_t peekWord(std::uint16_t segment, std::uint16_t offset);
std::uint32_t peekDword(std::uint16_t segment, std::uint16_t offset);  // 40:6C reads the clock's ticks
void pokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
void pokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);
// Power-on: the whole data area zero (the machine fills in the COM table).
void resetDataArea();

// Interrupt 14h function 0 on port index (0 = COM1): programs the UART at the
// address in the COM table from the initialisation byte (speed code bits 7-5,
// parity bits 4-3, stop bit 2, word length bits 1-0). Returns AH = line
// status, AL = modem status.
std::uint16_t serialInit(int portIndex, std::uint8_t initByte);

// The 16-bit word at offset from the address held in a vector; 0 for every
// vector here, so the FOSSIL signature (1954h at int 14h + 6) is never seen.
std::uint16_t wordAtVector(int vector, int offset);

}  // namespace pc::bios
