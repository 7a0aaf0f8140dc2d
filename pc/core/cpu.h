#pragma once
// Port I/O, the interrupt vector table, cli/sti and the two 8259 interrupt
// controllers. There is one thread: interrupts are delivered at platform
// calls (port reads, clock reads, waits, keyboard polls, enableInterrupts),
// with the interrupt flag cleared while the handler runs.
#include <cstdint>

#include "pc/core/interrupt_lines.h"

namespace pc {

// Delivers pending unmasked interrupts if the interrupt flag is set.
void deliverInterrupts();

namespace uart {
void readPort(std::uint16_t port, std::uint8_t& value);
void writePort(std::uint16_t port, std::uint8_t value);
}  // namespace uart

// The interrupt controllers' own ports (20h, 21h, A0h, A1h).
inline bool controllerPort(std::uint16_t port) {
    return (port & ~0x81u) == 0x20;
}
std::uint8_t readController(std::uint16_t port);
void writeController(std::uint16_t port, std::uint8_t value);

// Inline: a driver makes several for every byte it moves.
inline std::uint8_t inb(std::uint16_t port) {
    if (irq::deliverable()) deliverInterrupts();
    std::uint8_t value = 0xFF;
    if (controllerPort(port))
        value = readController(port);
    else
        uart::readPort(port, value);
    if (irq::deliverable()) deliverInterrupts();
    return value;
}

inline void outb(std::uint16_t port, std::uint8_t value) {
    if (controllerPort(port))
        writeController(port, value);
    else
        uart::writePort(port, value);
    if (irq::deliverable()) deliverInterrupts();
}

using InterruptHandler = void (*)();
InterruptHandler getVector(int vector);
void setVector(int vector, InterruptHandler handler);

inline void disableInterrupts() {  // cli
    irq::controllers.interruptFlag = false;
}
inline void enableInterrupts() {  // sti; delivers what is pending
    irq::controllers.interruptFlag = true;
    if (irq::deliverable()) deliverInterrupts();
}
inline bool interruptsEnabled() {
    return irq::controllers.interruptFlag;
}

// Device side of the interrupt controllers: source (0-31) drives request line
// irq (0-15) to level; a line is the OR of its sources and the controller
// latches its rising edge, as the PC's edge-triggered 8259 does.
void setInterruptRequest(int irq, int source, bool level);
// How many interrupts have been delivered so far (the wait uses it).
unsigned long interruptsDelivered();
// Power-on state: masks as the BIOS leaves them (IRQ 3, 4, 5, 7 masked),
// nothing in service, empty vector table, interrupts enabled.
void resetCpu();

}  // namespace pc
