/*
 * Writes a text log of line traffic, gathering bytes into hex and ASCII lines instead of writing
 * each one. A byte goes from bytes through gather into the shared state, outbound ones first
 * through gatherMasked when a secret is set, and flushPending formats the line and hands it to
 * writeLine. Events push out the gathered bytes before their own line, so the file keeps their
 * order. All functions share one unlocked state, so calls must not overlap between threads.
 */
#include "pc/line/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "pc/core/clock.h"

namespace pc::trace {

// True exactly while state.fd is open; only open and close change it.
bool opened = false;

namespace {

constexpr std::size_t kBytesPerLine = 32;
// Measured from the first byte of a line, not the previous one: a byte 20 ms after it still joins,
// one at 21 ms starts a new line.
constexpr clock::Ms kCoalesceMs = 20;

struct State {
    int fd = -1;
    // Bytes of one direction on one port are gathered into a line.
    int port = 0;
    bool outbound = false;
    clock::Ms startMs = 0;
    std::string startStamp;
    std::string pending;
    std::string secret;
    std::string held;  // outbound bytes that so far match the start of secret
};
State state;

void releaseHeld();

// Local time of day to the millisecond (the monotonic milliseconds on the virtual clock).
std::string stamp() {
    char text[48];
    if (clock::isVirtual()) {
        const long long ms = clock::readMs();
        // 12345 ms prints as "virtual 12.345 ".
        std::snprintf(text, sizeof text, "virtual %lld.%03lld ", ms / 1000, ms % 1000);
        return text;
    }
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return text;
}

void writeLine(const std::string& line) {
    if (state.fd < 0) return;
    std::size_t done = 0;
    while (done < line.size()) {
        // A short write continues from where it stopped; an error drops the rest of the line.
        const ssize_t n = ::write(state.fd, line.data() + done, line.size() - done);
        if (n <= 0) return;  // the trace must never stop the program
        done += static_cast<std::size_t>(n);
    }
}

void flushPending() {
    if (state.pending.empty()) return;
    std::string line = state.startStamp;
    line += "COM" + std::to_string(state.port) + (state.outbound ? " out " : " in  ");
    std::string ascii;
    // Unsigned, so that a byte above 7F prints as two digits and fits hex. The bytes 41 0D become
    // "41 0D  |A.|".
    for (unsigned char c : state.pending) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", c);
        line += hex;
        ascii += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    line += " |" + ascii + "|\n";
    writeLine(line);
    state.pending.clear();
}

}  // namespace

void open(const char* path) {
    close();
    if (!path || !*path) return;
    // Bytes still gathered when the program exits are written out then.
    static const bool flushAtExit = std::atexit([] { flushPending(); }) == 0;
    (void)flushAtExit;
    state.fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (state.fd < 0) {
        std::fprintf(stderr, "HALVERIN_TRACE: cannot open %s: %s\n", path, std::strerror(errno));
        return;
    }
    opened = true;
    writeLine(stamp() + "trace opened by process " + std::to_string(::getpid()) + "\n");
}

void close() {
    if (state.fd < 0) return;
    // Must come before flushPending, since it adds the held bytes to pending, and before fd
    // becomes -1, after which writeLine discards everything.
    releaseHeld();
    flushPending();
    ::close(state.fd);
    state.fd = -1;
    opened = false;
}

void flush() {
    // Bytes in held stay there, so a secret split across two flushes is still recognised.
    flushPending();
}

namespace {

void gather(int port, bool outbound, char c, clock::Ms now) {
    // The line in progress goes out before a byte that cannot join it: other port or direction, 32
    // bytes reached, or too old. The stamp is taken anew only for the first byte of a line.
    if (!state.pending.empty() &&
        (port != state.port || outbound != state.outbound || state.pending.size() >= kBytesPerLine ||
         now - state.startMs > kCoalesceMs))
        flushPending();
    if (state.pending.empty()) {
        state.port = port;
        state.outbound = outbound;
        state.startMs = now;
        state.startStamp = stamp();
    }
    state.pending.push_back(c);
}

// Passes an outbound byte through the secret mask.
void gatherMasked(int port, char c, clock::Ms now) {
    state.held.push_back(c);
    // Lets go of bytes from the front until the rest is again a prefix of the secret, so
    // overlapping starts are found. With secret "aab" and input "aaab", the third a releases one
    // a, "aa" stays held, and the b completes the match: the trace shows "a***".
    while (!state.held.empty() && state.secret.compare(0, state.held.size(), state.held) != 0) {
        gather(port, true, state.held.front(), now);
        state.held.erase(0, 1);
    }
    if (state.held.size() == state.secret.size()) {
        for (std::size_t k = 0; k < state.held.size(); ++k) gather(port, true, '*', now);
        state.held.clear();
    }
}

// Held bytes that may be the start of the secret are written masked.
void releaseHeld() {
    for (std::size_t k = 0; k < state.held.size(); ++k) gather(state.port, true, '*', clock::readMs());
    state.held.clear();
}

}  // namespace

void setSecret(std::string_view secret) {
    // Held bytes were matched against the old secret, so they leave before it is replaced; held
    // therefore never outgrows the new one.
    releaseHeld();
    state.secret.assign(secret);
}

void bytes(int port, bool outbound, const std::uint8_t* data, std::size_t size) {
    if (state.fd < 0 || size == 0) return;
    // One clock reading serves the whole block, so a block is split by length, not by time spent
    // here.
    const clock::Ms now = clock::readMs();
    for (std::size_t i = 0; i < size; ++i) {
        if (outbound && !state.secret.empty()) {
            gatherMasked(port, static_cast<char>(data[i]), now);
            continue;
        }
        gather(port, outbound, static_cast<char>(data[i]), now);
    }
}

void event(int port, std::string_view text) {
    if (state.fd < 0) return;
    flushPending();
    std::string line = stamp();
    line += port > 0 ? "COM" + std::to_string(port) + " " : std::string();
    line += text;
    line += '\n';
    writeLine(line);
}

void error(std::string_view what, int errnoValue) {
    if (state.fd < 0) return;
    std::string text = "error: ";
    text += what;
    text += ": ";
    text += std::strerror(errnoValue);
    // Port 0 leaves out the COM prefix.
    event(0, text);
}

}  // namespace pc::trace
