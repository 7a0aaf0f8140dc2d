#pragma once
// The request side of the two 8259s, shared by the processor (cpu.h's inline
// port access, cpu.cpp) and the device models that drive it at register
// accesses, inline so that a UART's line going up or down and the test made
// at every access cost a few instructions.
#include <array>
#include <cstdint>

namespace pc::irq {

// One 8259: interrupt mask (IMR), request (IRR, edge latched), in service (ISR).
struct Pic {
    std::uint8_t mask = 0xFF;
    std::uint8_t request = 0;
    std::uint8_t inService = 0;
    bool readInService = false;  // OCW3 selects what a read of the command port returns
};

struct Controllers {
    Pic master{.mask = 0xB8};
    Pic slave;
    std::array<std::uint32_t, 16> sources{};  // per line: which sources drive it high
    bool interruptFlag = true;
};

extern Controllers controllers;

// Source (0-31) drives line irq (0-15) to level; both in range.
[[gnu::always_inline]] inline void drive(int irq, int source, bool level) {
    std::uint32_t& sources = controllers.sources[irq];
    const bool before = sources != 0;
    if (level)
        sources |= 1u << source;
    else
        sources &= ~(1u << source);
    const bool after = sources != 0;
    if (before == after) return;
    Pic& pic = irq < 8 ? controllers.master : controllers.slave;
    const auto bit = static_cast<std::uint8_t>(1u << (irq & 7));
    // A rising edge latches the request; a request withdrawn before it was
    // acknowledged is gone.
    if (after)
        pic.request |= bit;
    else
        pic.request &= static_cast<std::uint8_t>(~bit);
}

// One source's wire to its line, resolved once: a device drives it at every
// change of its interrupt condition.
struct Wire {
    std::uint32_t* sources = nullptr;
    std::uint8_t* request = nullptr;
    std::uint32_t sourceBit = 0;
    std::uint8_t lineBit = 0;
};

inline Wire wire(int irq, int source) {
    Pic& pic = irq < 8 ? controllers.master : controllers.slave;
    return {&controllers.sources[irq], &pic.request, 1u << source, static_cast<std::uint8_t>(1u << (irq & 7))};
}

// As drive(irq, source, level).
[[gnu::always_inline]] inline void drive(const Wire& w, bool level) {
    const std::uint32_t before = *w.sources;
    const std::uint32_t after = level ? before | w.sourceBit : before & ~w.sourceBit;
    *w.sources = after;
    if ((before != 0) == (after != 0)) return;
    if (after)
        *w.request |= w.lineBit;
    else
        *w.request &= static_cast<std::uint8_t>(~w.lineBit);
}

// The cheap test made at every port access: most find nothing to deliver.
[[gnu::always_inline]] inline bool deliverable() {
    return controllers.interruptFlag && (controllers.master.request | controllers.slave.request) != 0;
}

}  // namespace pc::irq
