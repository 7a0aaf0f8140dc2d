// A device path through termios: a real serial port, or a pty (a cable to a
// live peer: no modem lines, so DSR, CTS and carrier are on). Opening and
// closing change no modem line (CLOCAL set, HUPCL cleared). Input is read in
// blocks into a read-ahead (marks of PARMRK decoded as the UART takes them),
// output collected and written in one call at the wait's flush.
#include "pc/line/tty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pc/line/read_ahead.h"
#include "pc/line/trace.h"

namespace pc {
namespace {

constexpr clock::Ms kStatusPollMs = 50;  // modem status lines are sampled this often
constexpr std::size_t kMaxPending = 16384;
constexpr std::size_t kWriteBlock = 4096;  // written at once, without waiting for the flush

struct SpeedEntry {
    long rate;
    speed_t constant;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},     {75, B75},       {110, B110},     {134, B134},     {150, B150},      {200, B200},
    {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},    {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

// The bit rate of a termios speed; 0 for B0 or a rate the UART cannot make.
long rateOf(speed_t speed) {
    for (const SpeedEntry& e : kSpeeds)
        if (e.constant == speed) return e.rate;
    return 0;
}

speed_t speedConstant(long bitRate) {
    // The nearest standard rate (the divisor gives rates such as 7680 or 14400).
    const SpeedEntry* best = &kSpeeds[0];
    for (const SpeedEntry& e : kSpeeds) {
        const long d = e.rate > bitRate ? e.rate - bitRate : bitRate - e.rate;
        const long bestD = best->rate > bitRate ? best->rate - bitRate : bitRate - best->rate;
        if (d <= bestD) best = &e;  // a tie goes to the faster rate
    }
    return best->constant;
}

struct TtyLine : LineBackend {
    int port = 0;
    std::string path, setting;
    int fd = -1;
    enum class Carrier { Line, On, Off } carrierMode = Carrier::Line;
    bool hasModemLines = false;
    bool pacedWhenVirtual = false;  // pace=on: a pty is held to the UART's bit rate
    bool hungUp = false;
    bool handedOver = false;
    bool breakPending = false;
    ReadAhead readAhead;  // raw, with PARMRK's marks
    LineSettings settings;
    bool settingsKnown = false;
    int status = 0;  // TIOCM_* bits last read
    clock::Ms statusAtMs = -kStatusPollMs;
    std::string pending;
    termios original{};  // as found at open; put back at close
    bool originalKnown = false;

    ~TtyLine() override {
        if (fd < 0) return;
        // Also runs at program exit, when the trace may be gone: no reports here.
        if (originalKnown && !handedOver && !hungUp) {
            if (!pending.empty()) (void)!::write(fd, pending.data(), pending.size());
            // Closing must not hang up the line: HUPCL stays off.
            termios t = original;
            t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
            ::tcsetattr(fd, TCSADRAIN, &t);
        }
        ::close(fd);
    }

    void fail(const char* what) { trace::error(std::string(what) + " " + path, errno); }

    // The UART appends to pending and takes from the read-ahead itself while
    // the line is plainly open; a hang-up, a hand-over or a break waiting
    // sends it through the calls.
    void updateDirect() {
        const bool open = !handedOver && !hungUp;
        directOutput = open ? &pending : nullptr;
        directOutputLimit = kMaxPending;
        directOutputBlock = kWriteBlock;
        directInput = !handedOver && !breakPending ? &readAhead : nullptr;
    }

    bool setRaw() {
        termios t{};
        if (::tcgetattr(fd, &t) != 0) {
            fail("tcgetattr");
            return false;
        }
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNBRK | BRKINT | IGNPAR | INPCK | ISTRIP);
        t.c_iflag |= PARMRK;  // a break arrives as FF 00 00, a data FF as FF FF
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (settingsKnown) setTermiosFormat(t, settings);
        if (::tcsetattr(fd, TCSANOW, &t) != 0) {
            fail("tcsetattr");
            return false;
        }
        return true;
    }

    void refreshStatus(bool force) {
        if (!hasModemLines) return;
        const clock::Ms now = clock::readMs();
        if (!force && now - statusAtMs < kStatusPollMs) return;
        statusAtMs = now;
        int bits = 0;
        if (::ioctl(fd, TIOCMGET, &bits) == 0)
            status = bits;
        else
            fail("TIOCMGET");
    }

    void noteReadError(ssize_t n) {
        if (n == 0 || errno == EIO) {
            // The other end of a pty went away.
            if (!hungUp) trace::event(port, "device hung up: " + path);
            hungUp = true;
            updateDirect();
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail("read");
        }
    }

    bool receiveByte(std::uint8_t& byte) override {
        if (handedOver || breakPending || readAhead.empty()) return false;
        const std::uint8_t first = readAhead.at(0);
        if (first != 0xFF) {
            readAhead.drop(1);
            byte = first;
            return true;
        }
        // A mark: FF FF is a data FF, FF 00 00 a break, FF 00 X a character
        // with a framing error. The kernel puts a mark in whole; one cut by
        // the end of a read waits for the next read.
        const std::size_t have = readAhead.size();
        if (have < 2) return false;
        if (readAhead.at(1) != 0x00) {
            readAhead.drop(readAhead.at(1) == 0xFF ? 2 : 1);
            byte = 0xFF;
            return true;
        }
        if (have < 3) return false;
        const std::uint8_t third = readAhead.at(2);
        readAhead.drop(3);
        if (third == 0) {
            breakPending = true;
            updateDirect();
            return false;
        }
        byte = third;
        return true;
    }

    std::size_t inputWaiting() override { return handedOver || breakPending ? 0 : readAhead.size(); }

    bool breakReceived() override {
        if (!breakPending) return false;
        breakPending = false;
        updateDirect();
        return true;
    }

    bool canTransmit() override { return pending.size() < kMaxPending; }

    void flush() override {
        if (!handedOver) flushPending();
    }

    bool transmitDrained() override { return handedOver || hungUp || pending.empty(); }

    void flushPending() {
        while (!pending.empty() && !hungUp) {
            const ssize_t n = ::write(fd, pending.data(), pending.size());
            if (n > 0) {
                pending.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            fail("write");
            pending.clear();
            return;
        }
    }

    void transmitByte(std::uint8_t byte) override {
        if (handedOver) return;
        pending.push_back(static_cast<char>(byte));
        if (pending.size() >= kWriteBlock) flushPending();
    }

    void setLine(const LineSettings& s) override {
        settings = s;
        settingsKnown = true;
        if (handedOver) return;
        termios t{};
        if (::tcgetattr(fd, &t) != 0) return fail("tcgetattr");
        setTermiosFormat(t, s);
        if (::tcsetattr(fd, TCSANOW, &t) != 0) fail("tcsetattr");
    }

    void setControl(bool dtr, bool rts) override {
        if (handedOver || !hasModemLines) return;
        int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
        if (on && ::ioctl(fd, TIOCMBIS, &on) != 0) fail("TIOCMBIS");
        if (off && ::ioctl(fd, TIOCMBIC, &off) != 0) fail("TIOCMBIC");
    }

    void setBreak(bool on) override {
        if (handedOver) return;
        if (::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) != 0 && hasModemLines) fail(on ? "TIOCSBRK" : "TIOCCBRK");
    }

    ModemLines lines() override {
        ModemLines l;
        if (hasModemLines) {
            // Sampled at the wait's passes (service), not at every register access.
            l.carrier = status & TIOCM_CAR;
            l.dataSetReady = status & TIOCM_DSR;
            l.clearToSend = status & TIOCM_CTS;
            l.ring = status & TIOCM_RNG;
        } else {
            l.carrier = l.dataSetReady = l.clearToSend = !hungUp;
        }
        if (carrierMode == Carrier::On) l.carrier = true;
        if (carrierMode == Carrier::Off) l.carrier = false;
        return l;
    }

    bool currentSettings(LineSettings& out) override {
        termios t{};
        if (handedOver || ::tcgetattr(fd, &t) != 0) return false;
        const long rate = rateOf(::cfgetospeed(&t));
        if (rate <= 0) return false;
        out.bitRate = rate;
        const tcflag_t size = t.c_cflag & CSIZE;
        out.dataBits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
        if (!(t.c_cflag & PARENB))
            out.parity = 'N';
        else if (t.c_cflag & CMSPAR)
            out.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
        else
            out.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
        out.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
        return true;
    }

    bool controlLines(bool& dtr, bool& rts) override {
        if (!hasModemLines) return false;
        refreshStatus(true);
        dtr = status & TIOCM_DTR;
        rts = status & TIOCM_RTS;
        return true;
    }

    // A pty carries bytes as fast as the peer takes them unless pace=on.
    bool pacedByUart() override { return !hasModemLines && pacedWhenVirtual; }
    bool answersAtOnce() override { return false; }
    bool linesChangeOnlyAtService() override { return true; }

    void addPollFds(std::vector<pollfd>& fds, bool, bool) override {
        if (handedOver || hungUp) return;
        const short events =
            static_cast<short>((readAhead.wantsMore() ? POLLIN : 0) | (pending.empty() ? 0 : POLLOUT));
        if (events) fds.push_back({fd, events, 0});
    }

    void service(std::span<const pollfd> fds) override {
        if (handedOver) return;
        refreshStatus(false);
        for (const pollfd& p : fds) {
            if (p.fd != fd) continue;
            if (p.revents & POLLOUT) flushPending();
            if (p.revents & POLLIN) {
                const ssize_t n = readAhead.fill(fd, false);
                if (n <= 0) noteReadError(n);
            }
        }
        if (!fds.empty() && (fds.front().revents & POLLHUP) && !hungUp) {
            // Only hang-up and no data: the peer is gone (a pty master closed).
            if (!(fds.front().revents & POLLIN)) {
                hungUp = true;
                updateDirect();
                trace::event(port, "device hung up: " + path);
            }
        }
    }

    clock::Ms nextDeadlineMs() override {
        return hasModemLines && !handedOver ? statusAtMs + kStatusPollMs : clock::kNever;
    }

    std::string handOver(std::vector<int>&) override {
        // The child writes to the same device: what is still here goes first.
        flushPending();
        for (int waited = 0; !pending.empty() && !hungUp && waited < 2000; waited += 50) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) > 0) flushPending();
        }
        pending.clear();  // a stuck device: the child starts afresh
        handedOver = true;
        updateDirect();
        // The child opens the device itself; what was read ahead goes with it.
        if (readAhead.empty()) return setting;
        return setting + ",pending=" + toHex(readAhead.takeAll());
    }

    void takeBack() override {
        handedOver = false;
        updateDirect();
        // The child may have changed the format: the UART's settings hold again.
        setRaw();
        refreshStatus(true);
    }
};

}  // namespace

void setTermiosFormat(termios& t, const LineSettings& s) {
    const speed_t speed = speedConstant(s.bitRate);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    static constexpr tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[(s.dataBits < 5 || s.dataBits > 8) ? 3 : s.dataBits - 5];
    switch (s.parity) {
        case 'E':
            t.c_cflag |= PARENB;
            break;
        case 'O':
            t.c_cflag |= PARENB | PARODD;
            break;
        case 'M':
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case 'S':
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (s.stopBits == 2) t.c_cflag |= CSTOPB;
}

std::unique_ptr<LineBackend> openTtyBackend(const std::string& setting, int port, std::string& error) {
    auto line = std::make_unique<TtyLine>();
    line->port = port;
    line->setting = setting;
    const std::size_t comma = setting.find(',');
    line->path = setting.substr(0, comma);
    std::string pending;
    for (std::size_t at = comma; at != std::string::npos;) {
        const std::size_t next = setting.find(',', at + 1);
        const std::string option = setting.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        at = next;
        if (option == "carrier=on") {
            line->carrierMode = TtyLine::Carrier::On;
        } else if (option == "carrier=off") {
            line->carrierMode = TtyLine::Carrier::Off;
        } else if (option == "pace=on" || option == "pace=off") {
            line->pacedWhenVirtual = option == "pace=on";
        } else if (option.rfind("pending=", 0) == 0 && fromHex(option.substr(8), pending)) {
            line->readAhead.append(pending);
        } else {
            error = "unknown option " + option + " (carrier=on, carrier=off, pace=on or pace=off)";
            return nullptr;
        }
    }
    // A child reopening the line is told the same options, without the parent's read-ahead.
    if (const std::size_t at = line->setting.find(",pending="); at != std::string::npos) {
        const std::size_t end = line->setting.find(',', at + 1);
        line->setting.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    line->fd = ::open(line->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line->fd < 0) {
        error = "cannot open " + line->path + ": " + std::strerror(errno);
        trace::error("open " + line->path, errno);
        return nullptr;
    }
    if (!::isatty(line->fd)) {
        error = line->path + " is not a terminal device";
        return nullptr;
    }
    int bits = 0;
    line->hasModemLines = ::ioctl(line->fd, TIOCMGET, &bits) == 0;
    line->originalKnown = ::tcgetattr(line->fd, &line->original) == 0;
    if (!line->setRaw()) {
        error = "cannot set up " + line->path + ": " + std::strerror(errno);
        return nullptr;
    }
    line->refreshStatus(true);
    line->updateDirect();
    return line;
}

}  // namespace pc
