#include "pc/core/cpu.h"

#include <array>
#include <bit>

#include "pc/core/interrupt_lines.h"
#include "pc/core/uart.h"

namespace pc {

irq::Controllers irq::controllers;

namespace {

using irq::Pic;

struct Cpu {
    std::array<InterruptHandler, 256> vectors{};
    unsigned long delivered = 0;
};
Cpu cpu;
irq::Controllers& pics = irq::controllers;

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
    const int slaveLine = pendingLine(pics.slave);
    Pic master = pics.master;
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

}  // namespace

void resetCpu() {
    cpu = Cpu{};
    pics = irq::Controllers{};
}

std::uint8_t readController(std::uint16_t port) {
    switch (port) {
        case 0x20: return pics.master.readInService ? pics.master.inService : pics.master.request;
        case 0x21: return pics.master.mask;
        case 0xA0: return pics.slave.readInService ? pics.slave.inService : pics.slave.request;
        case 0xA1: return pics.slave.mask;
        default: return 0xFF;
    }
}

void writeController(std::uint16_t port, std::uint8_t value) {
    switch (port) {
        case 0x20: writeCommand(pics.master, value); break;
        case 0x21: pics.master.mask = value; break;
        case 0xA0: writeCommand(pics.slave, value); break;
        case 0xA1: pics.slave.mask = value; break;
        default: break;
    }
}

InterruptHandler getVector(int vector) { return vector >= 0 && vector < 256 ? cpu.vectors[vector] : nullptr; }

void setVector(int vector, InterruptHandler handler) {
    if (vector >= 0 && vector < 256) cpu.vectors[vector] = handler;
}

void deliverInterrupts() {
    // Called at every port access: most calls find nothing requested.
    if ((pics.master.request | pics.slave.request) == 0) return;
    while (pics.interruptFlag) {
        const int irq = nextIrq();
        if (irq < 0) return;
        // Acknowledge: the request moves to in service.
        int vector = 0;
        if (irq < 8) {
            pics.master.request &= static_cast<std::uint8_t>(~(1u << irq));
            pics.master.inService |= static_cast<std::uint8_t>(1u << irq);
            vector = 0x08 + irq;
        } else {
            pics.slave.request &= static_cast<std::uint8_t>(~(1u << (irq - 8)));
            pics.slave.inService |= static_cast<std::uint8_t>(1u << (irq - 8));
            pics.master.inService |= 0x04;
            vector = 0x70 + irq - 8;
        }
        ++cpu.delivered;
        InterruptHandler handler = cpu.vectors[vector];
        if (!handler) {
            // The BIOS's default handler only acknowledges.
            if (irq >= 8) writeCommand(pics.slave, 0x20);
            writeCommand(pics.master, 0x20);
            continue;
        }
        pics.interruptFlag = false;
        handler();
        pics.interruptFlag = true;  // IRET restores the flag
        // A handler usually leaves nothing requested.
        if ((pics.master.request | pics.slave.request) == 0) return;
    }
}

void setInterruptRequest(int line, int source, bool level) {
    if (line < 0 || line > 15 || source < 0 || source > 31) return;
    irq::drive(line, source, level);
}

unsigned long interruptsDelivered() { return cpu.delivered; }

}  // namespace pc
