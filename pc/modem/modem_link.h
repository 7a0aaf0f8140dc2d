#pragma once
// A connected TCP line with its telnet state: what the built-in modem has
// while a call is up, and what a child process inherits from it ("fd:N,...").
// Bytes are read from the socket one at a time as the DTE takes them, so a
// backlog stays in the kernel.
#include <poll.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/core/clock.h"
#include "pc/modem/telnet.h"

namespace pc::modem {

// Outbound bytes held beyond the kernel's buffer before the DTE is held off.
inline constexpr std::size_t kMaxPendingToRemote = 4096;
// A raw remote's IAC with nothing after it is data once this long has passed.
inline constexpr clock::Ms kHeldIacMs = 100;

struct Link {
    int fd = -1;
    bool isSocket = true;
    bool closed = false;        // remote closed, or the line failed
    telnet::State telnet;
    std::string toTerminal;     // decoded bytes not yet taken by the DTE
    std::string toRemote;       // bytes the kernel did not take yet
    clock::Ms heldSinceMs = clock::kNever;  // when telnet detection began holding an IAC
};

// Takes over fd (made non-blocking); mode as the call asks.
void linkOpen(Link& link, int fd, telnet::Mode mode, bool answering);
// Closes our descriptor (the connection ends unless a child still holds it).
void linkClose(Link& link);

// Next byte for the DTE, reading the socket as far as needed; false when none
// is ready. Sets closed on end of stream or error.
bool linkReceive(Link& link, std::uint8_t& byte);
// One data byte toward the remote.
void linkSend(Link& link, std::uint8_t byte);
// A break from the DTE (telnet lines only).
void linkSendBreak(Link& link);
// The size of the DTE's screen, told to a telnet remote that asked for it.
void linkSetWindowSize(Link& link, int columns, int rows);
// Writes what the kernel takes now.
void linkFlush(Link& link);
// The remote is gone (reset, error): decodes for the DTE what it sent before
// that and still waits in the kernel, then marks the link closed.
void linkDrain(Link& link);
bool linkCanSend(const Link& link);
// When linkReceive has something to do without new input (a held IAC to release).
clock::Ms linkDeadlineMs(const Link& link);
// At that deadline: releases the held IAC as data; true when it did.
bool linkTick(Link& link);

// Poll events for the socket: input only when wanted, output while bytes wait;
// none once closed (a dead socket is always "ready").
short linkPollEvents(const Link& link, bool wantInput);
// After poll: true when the remote has gone (hang-up or error reported).
bool linkHungUp(short revents);

// HALVERIN_COMn value that hands the line to a child: "fd:N,telnet=STATE" plus
// ",pending=HEX" for decoded bytes not yet taken. Flushes output first.
std::string linkHandOverValue(Link& link);
// Parses such a value ("fd:N", "fd:N,telnet", "fd:N,raw", "fd:N,telnet=STATE",
// ",pending=HEX") into a link over that descriptor.
bool linkFromValue(std::string_view setting, Link& link, std::string& error);

}  // namespace pc::modem
