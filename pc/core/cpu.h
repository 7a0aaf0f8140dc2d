#pragma once
// Port I/O, the interrupt vector table, cli/sti and the two 8259 interrupt
// controllers. There is one thread: interrupts are delivered at platform
// calls (port reads, clock reads, waits, keyboard polls, enableInterrupts),
// with the interrupt flag cleared while the handler runs.
#include <cstdint>

namespace pc {

std::uint8_t inb(std::uint16_t port);
void outb(std::uint16_t port, std::uint8_t value);

using InterruptHandler = void (*)();
InterruptHandler getVector(int vector);
void setVector(int vector, InterruptHandler handler);

void disableInterrupts();  // cli
void enableInterrupts();   // sti; delivers what is pending
bool interruptsEnabled();
// Delivers pending unmasked interrupts if the interrupt flag is set.
void deliverInterrupts();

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
