// CPU per byte of XHAL's serial unit on the emulated UART and interrupt
// controller, without a system call: an unpaced line that takes every byte
// at once (send) or always has the next one (receive).
//   bench_xhal_port [MiB]
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "pc/core/machine.h"
#include "pc/core/wait.h"
#include "pc/line/read_ahead.h"
#include "xhal/transfer_port.h"

namespace {

double cpuSeconds() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// A line with an endless supply of input once started, and a sink for
// output, kept in plain buffers the UART uses directly, as the pty's are:
// input read ahead in blocks at the wait's passes, output taken at flush.
struct EndlessLine : pc::LineBackend {
    long toGive = 0;
    long taken = 0;
    unsigned long sum = 0;
    pc::ReadAhead readAhead;
    std::string pending;
    EndlessLine() {
        directOutput = &pending;
        directOutputLimit = 16384;
        directOutputBlock = 4096;
        directInput = &readAhead;
    }
    bool receiveByte(std::uint8_t& byte) override {
        if (readAhead.empty()) return false;
        byte = readAhead.at(0);
        readAhead.drop(1);
        return true;
    }
    std::size_t inputWaiting() override { return readAhead.size(); }
    bool canTransmit() override { return pending.size() < directOutputLimit; }
    void transmitByte(std::uint8_t byte) override { pending.push_back(static_cast<char>(byte)); }
    void flush() override {
        taken += static_cast<long>(pending.size());
        for (char c : pending) sum += static_cast<std::uint8_t>(c);
        pending.clear();
    }
    bool transmitDrained() override { return pending.empty(); }
    void service(std::span<const pollfd>) override {
        if (toGive == 0 || !readAhead.wantsMore()) return;
        std::string block(static_cast<std::size_t>(std::min<long>(toGive, 8192)), '\0');
        for (char& c : block) c = static_cast<char>(--toGive & 0x7F);  // no FFh: no marks
        readAhead.append(block);
    }
    pc::ModemLines lines() override { return {true, true, true, false}; }
    void addPollFds(std::vector<pollfd>&, bool, bool) override {}
    pc::clock::Ms nextDeadlineMs() override {
        return toGive > 0 || !readAhead.empty() ? pc::clock::readMs() : pc::clock::kNever;
    }
    std::string handOver(std::vector<int>&) override { return "none"; }
    bool answersAtOnce() override { return false; }  // a descriptor: heard at service only
    bool linesChangeOnlyAtService() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    const long mebibytes = argc > 1 ? std::atol(argv[1]) : 16;
    const long bytes = mebibytes * 1024 * 1024;
    pc::resetMachine();
    auto owned = std::make_unique<EndlessLine>();
    EndlessLine* line = owned.get();
    pc::attachLine(1, std::move(owned));
    if (xhal::openPort(1) != xhal::OpenStatus::Opened) {
        std::puts("cannot open COM1");
        return 1;
    }
    xhal::setBitRate(115200);

    double start = cpuSeconds();
    for (long i = 0; i < bytes; ++i) xhal::sendByte(static_cast<std::uint8_t>(i));
    xhal::waitTransmitDrained();
    const double sendSeconds = cpuSeconds() - start;

    line->toGive = bytes;
    long received = 0;
    unsigned long sum = 0;
    start = cpuSeconds();
    while (received < bytes) {
        if (xhal::receiveBufferEmpty()) pc::waitUntil(pc::clock::readMs() + 1000);
        while (!xhal::receiveBufferEmpty()) {
            sum += xhal::receiveByte();
            ++received;
        }
    }
    const double receiveSeconds = cpuSeconds() - start;
    xhal::closePort();
    std::printf("send: %ld bytes taken by the line, %.1f ns CPU per byte (%.3f s per MiB)\n", line->taken,
                sendSeconds * 1e9 / static_cast<double>(bytes), sendSeconds / static_cast<double>(mebibytes));
    std::printf("receive: %ld bytes, %.1f ns CPU per byte (%.3f s per MiB) [%lu]\n", received,
                receiveSeconds * 1e9 / static_cast<double>(bytes), receiveSeconds / static_cast<double>(mebibytes),
                sum % 10);
    return line->taken == bytes && received == bytes ? 0 : 1;
}
