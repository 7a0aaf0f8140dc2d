#include "pc/core/cpu.h"

#include <array>
#include <bit>

#include "pc/core/uart.h"

namespace pc {
namespace {

// One 8259: interrupt mask (IMR), request (IRR, edge latched), in service (ISR).
struct Pic {
    std::uint8_t mask = 0xFF;
    std::uint8_t request = 0;
    std::uint8_t inService = 0;
    bool readInService = false;  // OCW3 selects what a read of the command port returns
};

struct Cpu {
    std::array<InterruptHandler, 256> vectors{};
    Pic master{.mask = 0xB8};
    Pic slave;
    std::array<std::uint32_t, 16> sources{};  // per line: which sources drive it high
    bool interruptFlag = true;
    unsigned long delivered = 0;
};
Cpu cpu;

// Index of the lowest set bit, 8 when none is set.
int lowestBit(std::uint8_t bits) {
    return std::countr_zero(static_cast<unsigned>(bits) | 0x100u);
}

// Highest-priority request the controller would pass on, or -1. A line is
// blocked while it or a higher-priority line is in service (fully nested).
int pendingLine(const Pic& pic) {
    const int request = lowestBit(static_cast<std::uint8_t>(pic.request & ~pic.mask));
    if (request == 8) return -1;
    return request < lowestBit(pic.inService) ? request : -1;
}

// The request the processor would be interrupted by now, as an IRQ 0-15, or -1.
int nextIrq() {
    const int slaveLine = pendingLine(cpu.slave);
    Pic master = cpu.master;
    if (slaveLine >= 0) master.request |= 0x04;  // cascade on IRQ 2
    const int line = pendingLine(master);
    if (line == 2 && slaveLine >= 0) return 8 + slaveLine;
    return line == 2 ? -1 : line;
}

void writeCommand(Pic& pic, std::uint8_t value) {
    if (value & 0x10) return;  // ICW1: reinitialisation is not modelled
    if (value & 0x08) {        // OCW3
        if (value & 0x02) pic.readInService = value & 0x01;
        return;
    }
    if ((value & 0xE0) == 0x20) {  // non-specific EOI
        const int line = lowestBit(pic.inService);
        if (line < 8) pic.inService &= static_cast<std::uint8_t>(~(1u << line));
    } else if ((value & 0xE0) == 0x60) {  // specific EOI
        pic.inService &= static_cast<std::uint8_t>(~(1u << (value & 7)));
    }
}

// The cheap test made at every port access: most find nothing to deliver.
bool deliverable() {
    return cpu.interruptFlag && (cpu.master.request | cpu.slave.request) != 0;
}

}  // namespace

void resetCpu() {
    cpu = Cpu{};
    cpu.master.mask = 0xB8;
    cpu.slave.mask = 0xFF;
}

std::uint8_t inb(std::uint16_t port) {
    if (deliverable()) deliverInterrupts();
    std::uint8_t value = 0xFF;
    switch (port) {
        case 0x20: value = cpu.master.readInService ? cpu.master.inService : cpu.master.request; break;
        case 0x21: value = cpu.master.mask; break;
        case 0xA0: value = cpu.slave.readInService ? cpu.slave.inService : cpu.slave.request; break;
        case 0xA1: value = cpu.slave.mask; break;
        default: {
            int offset = 0;
            if (uart::Uart* u = uart::atPort(port, offset)) value = uart::readRegister(*u, offset);
        }
    }
    if (deliverable()) deliverInterrupts();
    return value;
}

void outb(std::uint16_t port, std::uint8_t value) {
    switch (port) {
        case 0x20: writeCommand(cpu.master, value); break;
        case 0x21: cpu.master.mask = value; break;
        case 0xA0: writeCommand(cpu.slave, value); break;
        case 0xA1: cpu.slave.mask = value; break;
        default: {
            int offset = 0;
            if (uart::Uart* u = uart::atPort(port, offset)) uart::writeRegister(*u, offset, value);
        }
    }
    if (deliverable()) deliverInterrupts();
}

InterruptHandler getVector(int vector) { return vector >= 0 && vector < 256 ? cpu.vectors[vector] : nullptr; }

void setVector(int vector, InterruptHandler handler) {
    if (vector >= 0 && vector < 256) cpu.vectors[vector] = handler;
}

void disableInterrupts() { cpu.interruptFlag = false; }

void enableInterrupts() {
    cpu.interruptFlag = true;
    deliverInterrupts();
}

bool interruptsEnabled() { return cpu.interruptFlag; }

void deliverInterrupts() {
    // Called at every port access: most calls find nothing requested.
    if ((cpu.master.request | cpu.slave.request) == 0) return;
    while (cpu.interruptFlag) {
        const int irq = nextIrq();
        if (irq < 0) return;
        // Acknowledge: the request moves to in service.
        int vector = 0;
        if (irq < 8) {
            cpu.master.request &= static_cast<std::uint8_t>(~(1u << irq));
            cpu.master.inService |= static_cast<std::uint8_t>(1u << irq);
            vector = 0x08 + irq;
        } else {
            cpu.slave.request &= static_cast<std::uint8_t>(~(1u << (irq - 8)));
            cpu.slave.inService |= static_cast<std::uint8_t>(1u << (irq - 8));
            cpu.master.inService |= 0x04;
            vector = 0x70 + irq - 8;
        }
        ++cpu.delivered;
        InterruptHandler handler = cpu.vectors[vector];
        if (!handler) {
            // The BIOS's default handler only acknowledges.
            if (irq >= 8) writeCommand(cpu.slave, 0x20);
            writeCommand(cpu.master, 0x20);
            continue;
        }
        cpu.interruptFlag = false;
        handler();
        cpu.interruptFlag = true;  // IRET restores the flag
    }
}

void setInterruptRequest(int irq, int source, bool level) {
    if (irq < 0 || irq > 15 || source < 0 || source > 31) return;
    const bool before = cpu.sources[irq] != 0;
    if (level)
        cpu.sources[irq] |= 1u << source;
    else
        cpu.sources[irq] &= ~(1u << source);
    const bool after = cpu.sources[irq] != 0;
    if (before == after) return;
    Pic& pic = irq < 8 ? cpu.master : cpu.slave;
    const auto bit = static_cast<std::uint8_t>(1u << (irq & 7));
    // A rising edge latches the request; a request withdrawn before it was
    // acknowledged is gone.
    if (after)
        pic.request |= bit;
    else
        pic.request &= static_cast<std::uint8_t>(~bit);
}

unsigned long interruptsDelivered() { return cpu.delivered; }

}  // namespace pc
