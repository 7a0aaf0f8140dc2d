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

}  // namespace pc
