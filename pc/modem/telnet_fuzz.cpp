// Telnet input from a hostile remote: the parser keeps its bounds, its state
// survives a hand-over (encode/decode) at any point, and two of our own sides
// talking to each other after arbitrary requests always fall silent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/modem/telnet.h"

using namespace pc::telnet;

namespace {

void talk(std::uint8_t seed, const std::uint8_t* data, std::size_t size) {
    State a = makeState(Mode::on, false);
    State b = makeState(Mode::detect, true);
    std::string toB, toA, ignored;
    // The input picks requests each side makes; then they answer until quiet.
    for (std::size_t i = 0; i < size && i < 64; ++i) {
        State& side = (data[i] & 1) ? a : b;
        std::string& out = (data[i] & 1) ? toB : toA;
        const std::uint8_t option = static_cast<std::uint8_t>((data[i] >> 2) % 32);
        if (data[i] & 2) {
            requestUs(side, option, (seed + i) & 1, out);
        } else {
            requestHim(side, option, (seed + i) & 1, out);
        }
    }
    for (int round = 0; !toA.empty() || !toB.empty(); ++round) {
        if (round > 200) std::abort();  // negotiation loops
        std::string nextA, nextB;
        for (char c : toB) receive(b, static_cast<std::uint8_t>(c), nextA, ignored);
        for (char c : toA) receive(a, static_cast<std::uint8_t>(c), nextB, ignored);
        toA.swap(nextA);
        toB.swap(nextB);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const Mode mode = static_cast<Mode>(data[0] % 3);
    const bool answering = data[0] & 4;
    const std::size_t cut = data[1] % (size - 1);
    State whole = makeState(mode, answering);
    State resumed = makeState(mode, answering);
    std::string remoteWhole, terminalWhole, remoteResumed, terminalResumed;
    for (std::size_t i = 2; i < size; ++i) {
        const std::size_t before = remoteWhole.size() + terminalWhole.size();
        receive(whole, data[i], remoteWhole, terminalWhole);
        // One byte never produces more than a reply to a subnegotiation plus data.
        if (remoteWhole.size() + terminalWhole.size() - before > 32) std::abort();
        if (whole.subnegotiation.size() > kMaxSubnegotiation) std::abort();
        if (i - 2 == cut) {
            State copy;
            if (!decode(encode(resumed), copy)) std::abort();
            resumed = copy;
        }
        receive(resumed, data[i], remoteResumed, terminalResumed);
    }
    if (remoteWhole != remoteResumed || terminalWhole != terminalResumed) std::abort();
    if (encode(whole) != encode(resumed)) std::abort();
    State garbage;
    decode(std::string(reinterpret_cast<const char*>(data), size), garbage);
    talk(data[0], data + 2, size - 2);
    return 0;
}
