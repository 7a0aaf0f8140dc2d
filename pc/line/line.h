#pragma once
// Serial line backends: what a UART's wire is connected to. Chosen per port
// by HALVERIN_COM1..HALVERIN_COM4 (device path, tcp:HOST:PORT, modem[,opts],
// fd:N[,telnet] for a line handed over by a parent, none).
#include <poll.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/core/clock.h"

namespace pc {

struct ReadAhead;

struct LineSettings {
    long bitRate = 2400;
    int dataBits = 8;
    char parity = 'N';  // N E O M S
    int stopBits = 1;
};

struct ModemLines {
    bool carrier = false;
    bool dataSetReady = false;
    bool clearToSend = false;
    bool ring = false;
};

struct LineBackend {
    virtual ~LineBackend() = default;

    // Next byte from the line toward the UART, if one is ready now. Never
    // blocks and makes no system call: a backend reads its descriptor in
    // blocks into a read-ahead when the wait finds it ready (service), and
    // what is not taken stays there (or in the kernel).
    virtual bool receiveByte(std::uint8_t& byte) = 0;
    // Characters receiveByte can hand over now (at least; a mark of PARMRK
    // may make fewer), without a system call.
    virtual std::size_t inputWaiting() { return 0; }
    // True when transmitByte would be accepted now.
    virtual bool canTransmit() { return true; }
    // A byte from the UART onto the line. Backends collect the bytes and
    // write them in one call at flush (or when a block is full).
    virtual void transmitByte(std::uint8_t byte) = 0;
    // Hands what transmitByte collected to the kernel (the wait calls it at
    // every pass).
    virtual void flush() {}
    // True when every byte transmitted has reached the kernel.
    virtual bool transmitDrained() { return true; }

    virtual void setLine(const LineSettings&) {}
    virtual void setControl(bool /*dtr*/, bool /*rts*/) {}
    virtual void setBreak(bool /*on*/) {}
    // The size of the program's screen (columns x rows), for a line that can
    // tell its remote (telnet NAWS); others ignore it.
    virtual void setWindowSize(int /*columns*/, int /*rows*/) {}
    virtual ModemLines lines() = 0;
    // True once for each break that arrived from the line (before the next byte).
    virtual bool breakReceived() { return false; }
    // DTR and RTS as the line holds them now (a line handed over by a parent
    // keeps the parent's state); false when unknown, and the UART then starts
    // with both off.
    virtual bool controlLines(bool& /*dtr*/, bool& /*rts*/) { return false; }
    // Speed and format the line has now (a device keeps what it was set to,
    // also by a parent); false when it has none, and the UART then starts at
    // 2400 8N1.
    virtual bool currentSettings(LineSettings& /*settings*/) { return false; }
    // True when the UART model holds this line to its bit rate (a virtual
    // wire set with pace=on). A real tty is paced by its hardware; other
    // virtual wires run at the network's speed.
    virtual bool pacedByUart() { return false; }
    // True when a byte sent may bring input or change the modem lines before
    // the line is next serviced (the built-in modem echoes and answers at
    // once): the UART then asks after every byte it sends. A line that hears
    // its peer only at service (a descriptor) says false; what a failed write
    // changes is seen at the next pass or modem status read.
    virtual bool answersAtOnce() { return true; }
    // True when the modem lines change only when the line is serviced (a
    // tty samples its status there): the UART then asks for them at the
    // wait's passes and after its own control changes, not at every read of
    // the modem status register.
    virtual bool linesChangeOnlyAtService() { return false; }

    // Plain buffers the UART uses without a call, each only while the backend
    // sets it (null otherwise: the calls above are used). The backend clears
    // them whenever they stop standing for the calls (a line handed over,
    // hung up, a break waiting).
    // Output: transmitByte appends here, canTransmit is a size below
    // directOutputLimit, transmitDrained an empty buffer; the UART calls
    // flush once directOutputBlock bytes are held.
    std::string* directOutput = nullptr;
    std::size_t directOutputLimit = 0;
    std::size_t directOutputBlock = 0;
    // Input: a byte of the read-ahead other than FFh is what receiveByte
    // would hand over next (an FFh, a mark perhaps, goes through receiveByte).
    ReadAhead* directInput = nullptr;

    // Wait integration: descriptors to poll now. wantInput is false while the
    // UART has no room; a backend with a read-ahead polls for input while it
    // has room of its own (so a flooding peer cannot make poll spin).
    virtual void addPollFds(std::vector<pollfd>& fds, bool wantInput, bool wantOutput) = 0;
    virtual void service(std::span<const pollfd> /*fds*/) {}
    virtual clock::Ms nextDeadlineMs() { return clock::kNever; }
    // True while a descriptor is expected to become ready in real time (a
    // connection being made); see Device::awaitsPeer.
    virtual bool awaitsPeer() { return false; }

    // Handing the line to a child: the value of HALVERIN_COMn that lets the
    // child reach this same line, and descriptors it must inherit. While
    // handed over the backend reads nothing.
    virtual std::string handOver(std::vector<int>& inheritFds) = 0;
    virtual void takeBack() {}
    // Bytes a program read from the line and did not use, put back ahead of
    // what is still to come (for whoever has the line next). Lines that can
    // hand over to a child keep them; others drop them.
    virtual void unread(std::string_view /*bytes*/) {}
};

// Backend for a HALVERIN_COMn value; nullptr for "none" or on error (error set).
std::unique_ptr<LineBackend> openLineBackend(const std::string& value, int port, std::string& error);

// Provided by the built-in modem and the inherited-line backends; both get
// the whole value ("modem,listen=...", "fd:5,telnet").
std::unique_ptr<LineBackend> openModemBackend(const std::string& options, int port, std::string& error);
std::unique_ptr<LineBackend> openInheritedBackend(const std::string& setting, int port, std::string& error);

// A device through termios: "PATH[,carrier=on|off]".
std::unique_ptr<LineBackend> openTtyBackend(const std::string& setting, int port, std::string& error);
// A null-modem cable to a TCP peer: "tcp:HOST:PORT" (HOST may be [v6 address]).
std::unique_ptr<LineBackend> openTcpBackend(const std::string& setting, int port, std::string& error);

}  // namespace pc
