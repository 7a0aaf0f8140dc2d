#pragma once
// A connected TCP line with its telnet state: what the built-in modem has
// while a call is up, and what a child process inherits from it ("fd:N,...").
// The socket is read in blocks when the wait finds it ready, decoded into a
// bounded read-ahead the DTE takes from; a larger backlog stays in the kernel.
// Bytes toward the remote are collected and written at the wait's flush.
#include <poll.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/core/clock.h"
#include "pc/modem/telnet.h"

namespace pc::modem {

// Outbound bytes held beyond the kernel's buffer before the DTE is held off;
// a block this size is written at once, without waiting for the flush.
inline constexpr std::size_t kMaxPendingToRemote = 16384;
inline constexpr std::size_t kSendBlock = 4096;
// Decoded bytes held for the DTE before the socket is left unread.
inline constexpr std::size_t kMaxToTerminal = 16384;
// A raw remote's IAC with nothing after it is data once this long has passed.
inline constexpr clock::Ms kHeldIacMs = 100;

struct Link {
    int fd = -1;
    bool isSocket = true;
    bool closed = false;        // remote closed, or the line failed
    telnet::State telnet;
    std::string toTerminal;     // decoded bytes for the DTE; the first `taken` are gone
    std::size_t taken = 0;
    std::string toRemote;       // bytes the kernel did not take yet
    clock::Ms heldSinceMs = clock::kNever;  // when telnet detection began holding an IAC
    // While the line is with a child: where the child leaves what it did not
    // consume (",return=N"). The parent owns and closes it.
    int returnFd = -1;
};

// Takes over fd (made non-blocking); mode as the call asks.
void linkOpen(Link& link, int fd, telnet::Mode mode, bool answering);
// Closes our descriptor (the connection ends unless a child still holds it).
void linkClose(Link& link);

// Next byte for the DTE from the read-ahead; false when none is there.
bool linkReceive(Link& link, std::uint8_t& byte);
// Decoded bytes waiting for the DTE.
std::size_t linkWaiting(const Link& link);
// The socket is readable: one read, decoded into the read-ahead. Sets closed
// on end of stream or error.
void linkFill(Link& link);
// One data byte toward the remote (written at linkFlush, or at once when a
// block has gathered).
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

// Poll events for the socket: input only when wanted and the read-ahead has
// room, output while bytes wait; none once closed (a dead socket is always
// "ready").
short linkPollEvents(const Link& link, bool wantInput);
// After poll: true when the remote has gone (hang-up or error reported).
bool linkHungUp(short revents);

// Bytes given back to the front of the read-ahead (a program that read them
// and did not use them).
void linkUnread(Link& link, std::string_view bytes);

// HALVERIN_COMn value that hands the line to a child: "fd:N,telnet=STATE" plus
// ",pending=HEX" for decoded bytes not yet taken and ",return=M", a memory
// file the child fills with what it leaves (linkGiveBack). Flushes output
// first. Both descriptors are for the child to inherit.
std::string linkHandOverValue(Link& link, std::vector<int>& inheritFds);
// Parses such a value ("fd:N", "fd:N,telnet", "fd:N,raw", "fd:N,telnet=STATE",
// ",pending=HEX", ",return=M"; ",pace=on|off" is the UART's and ignored here)
// into a link over that descriptor.
bool linkFromValue(std::string_view setting, Link& link, std::string& error);
// In the child, when it is done with the line: the telnet state and the
// bytes it did not consume (unread first, then the read-ahead) go to the
// return file for the parent. Nothing without one.
void linkGiveBack(Link& link, std::string_view unread = {});
// In the parent, when the line comes back: takes the child's telnet state and
// leftover bytes from the return file (the parent's own state stands when
// the child left nothing) and closes it.
void linkTakeBack(Link& link);

}  // namespace pc::modem
