#pragma once
// A scripted serial wire for tests: bytes queued toward the UART, bytes the
// UART sent, the modem lines and what the UART set on the line.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "pc/core/clock.h"
#include "pc/line/line.h"

namespace halverin::testing {

struct FakeLine : pc::LineBackend {
    // Polled while bytes are queued and the UART wants them, as a socket
    // with data would be (the pipe holds one byte and is never drained).
    int readyFd[2] = {-1, -1};
    FakeLine() {
        if (::pipe(readyFd) == 0) (void)!::write(readyFd[1], "x", 1);
    }
    ~FakeLine() override {
        for (int fd : readyFd)
            if (fd >= 0) ::close(fd);
    }
    FakeLine(const FakeLine&) = delete;
    FakeLine& operator=(const FakeLine&) = delete;

    std::deque<std::uint8_t> incoming;
    std::vector<std::uint8_t> sent;
    pc::ModemLines modemLines{.carrier = false, .dataSetReady = true, .clearToSend = true, .ring = false};
    std::vector<pc::LineSettings> settings;  // every change the UART made
    std::vector<bool> breaks;                // every break change
    bool dtr = false;
    bool rts = false;
    // Runs after every byte the UART sends (a scripted peer answering).
    std::function<void(FakeLine&, std::uint8_t)> onTransmit;
    // Things that happen on the wire at a time (monotonic ms), in any order.
    struct Event {
        pc::clock::Ms atMs = 0;
        std::function<void(FakeLine&)> action;
    };
    std::vector<Event> events;

    void at(pc::clock::Ms atMs, std::function<void(FakeLine&)> action) { events.push_back({atMs, std::move(action)}); }

    void queue(std::string_view bytes) {
        for (char c : bytes) incoming.push_back(static_cast<std::uint8_t>(c));
    }
    void queue(std::size_t count, std::uint8_t byte) { incoming.insert(incoming.end(), count, byte); }
    std::string sentText() const { return std::string(sent.begin(), sent.end()); }

    // Held to the UART's bit rate unless a test clears it before attaching.
    bool paced = true;
    bool pacedByUart() override { return paced; }
    std::size_t inputWaiting() override { return incoming.size(); }

    bool receiveByte(std::uint8_t& byte) override {
        if (incoming.empty()) return false;
        byte = incoming.front();
        incoming.pop_front();
        return true;
    }
    void transmitByte(std::uint8_t byte) override {
        sent.push_back(byte);
        if (onTransmit) onTransmit(*this, byte);
    }
    void setLine(const pc::LineSettings& s) override { settings.push_back(s); }
    void setControl(bool dtrOn, bool rtsOn) override {
        dtr = dtrOn;
        rts = rtsOn;
    }
    void setBreak(bool on) override { breaks.push_back(on); }
    std::vector<std::pair<int, int>> windowSizes;  // every size the program told
    void setWindowSize(int columns, int rows) override { windowSizes.emplace_back(columns, rows); }
    pc::ModemLines lines() override { return modemLines; }
    void addPollFds(std::vector<pollfd>& fds, bool wantInput, bool) override {
        if (wantInput && !incoming.empty()) fds.push_back(pollfd{readyFd[0], POLLIN, 0});
    }
    pc::clock::Ms nextDeadlineMs() override {
        pc::clock::Ms next = pc::clock::kNever;
        for (const Event& e : events) next = std::min(next, e.atMs);
        return next;
    }
    void service(std::span<const pollfd>) override {
        const pc::clock::Ms now = pc::clock::readMs();
        for (std::size_t i = 0; i < events.size();) {
            if (events[i].atMs <= now) {
                auto action = std::move(events[i].action);
                events.erase(events.begin() + static_cast<std::ptrdiff_t>(i));
                action(*this);
                i = 0;
            } else {
                ++i;
            }
        }
    }
    std::string handOver(std::vector<int>&) override { return "none"; }
};

}  // namespace halverin::testing
