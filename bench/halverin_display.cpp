// CPU time to display 1 MB of received ANSI text on the headless screen:
// colour changes every few characters, cursor moves, line and window clears,
// as a BBS menu or ANSI art sends them. Also the same megabyte as teletype
// (every byte shown as a character), plain text without sequences, and a
// megabyte as a Unix host's editors and pagers send it (the rest of what the
// ansi terminal type has: inserting and deleting characters and lines,
// scroll regions, tabs, repeats, bright colours).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "halverin/common/session.h"
#include "halverin/display/display.h"
#include "ui/video.h"

namespace {

constexpr std::size_t kMegabyte = 1 << 20;

void noBell() {}

// Deterministic ANSI text of exactly kMegabyte bytes.
std::string ansiMegabyte() {
    std::string text;
    text.reserve(kMegabyte + 64);
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    const std::string words = "the quick brown fox jumps over the lazy dog 0123456789 ";
    int line = 0;
    while (text.size() < kMegabyte) {
        // a line of 60-75 characters, the colour changing every 3-8 of them
        int length = 60 + static_cast<int>(next(16));
        for (int column = 0; column < length;) {
            if (next(3) == 0) text += "\x1b[1;3" + std::to_string(next(8)) + ";4" + std::to_string(next(8)) + "m";
            else text += "\x1b[" + std::to_string(30 + next(8)) + "m";
            int run = 3 + static_cast<int>(next(6));
            for (int i = 0; i < run; ++i) text.push_back(words[(column + i + line) % words.size()]);
            column += run;
        }
        text += "\x1b[0m\r\n";
        ++line;
        if (line % 8 == 0) text += "\x1b[" + std::to_string(1 + next(24)) + ";" + std::to_string(1 + next(70)) + "H";
        if (line % 8 == 4) text += "\x1b[s\x1b[2A\x1b[5C\x1b[K\x1b[u\x1b[3B\x1b[2D";
        if (line % 200 == 0) text += "\x1b[2J";
    }
    text.resize(kMegabyte);
    return text;
}

// Deterministic text of exactly kMegabyte bytes, as vi, less and bash send it:
// lines of text placed with cursor moves, a third of them edited (characters
// inserted, deleted, erased, repeated), one in eight scrolled (in a region,
// reverse index, lines inserted or deleted, scroll up or down), tabs and
// bright colours.
std::string hostMegabyte() {
    std::string text;
    text.reserve(kMegabyte + 256);
    std::uint32_t seed = 54321;
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    auto n = [&next](std::uint32_t range) { return std::to_string(1 + next(range)); };
    const std::string words = "int main(void) { return printf(\"%d\\n\", 42); } static const char* line = 0; ";
    while (text.size() < kMegabyte) {
        text += "\x1b[" + n(24) + ";1H";
        const std::size_t from = next(20);
        text += words.substr(from, 40 + next(30));
        if (next(2) == 0) text += "\x1b[K";
        switch (next(3)) {
            case 0:
                text += "\x1b[" + n(60) + "G";
                switch (next(4)) {
                    case 0: text += "\x1b[" + n(4) + "@" + words.substr(next(20), 1 + next(8)); break;
                    case 1: text += "\x1b[" + n(4) + "P"; break;
                    case 2: text += "\x1b[" + n(9) + "X"; break;
                    default: text += "=\x1b[" + n(20) + "b"; break;
                }
                break;
            case 1: text += "\t\x1b[9" + std::to_string(next(8)) + ";10" + std::to_string(next(8)) + "mtab\x1b[m"; break;
            default: break;
        }
        if (next(8) == 0) {
            switch (next(4)) {
                case 0: text += "\x1b[1;" + n(23) + "r\x1b[1;1H\x1bM\x1b[r"; break;
                case 1: text += "\x1b[" + n(3) + (next(2) == 0 ? "L" : "M"); break;
                case 2: text += "\x1b[" + n(3) + (next(2) == 0 ? "S" : "T"); break;
                default: text += "\x1b[24;1H\r\n"; break;
            }
        }
    }
    text.resize(kMegabyte);
    return text;
}

std::string plainMegabyte() {
    std::string text;
    text.reserve(kMegabyte);
    const std::string row = "Plain text as a mail reader or a file list sends it, one line at a time.\r\n";
    while (text.size() < kMegabyte) text += row;
    text.resize(kMegabyte);
    return text;
}

void setUpScreen(halverin::DisplayType type) {
    ui::resetVideo();
    ui::setBellSink(noBell);
    ui::setTextWindowRows(1, 24);
    ui::setTextAttr(7);
    halverin::session = halverin::SessionState{};
    halverin::session.displayType = type;
    halverin::resetDisplay();
}

void displayMegabyte(benchmark::State& state, const std::string& text, halverin::DisplayType type) {
    setUpScreen(type);
    for (auto _ : state) {
        for (char c : text) halverin::receiveByte(static_cast<std::uint8_t>(c));
        benchmark::DoNotOptimize(ui::screen());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_AnsiMegabyte(benchmark::State& state) {
    static const std::string text = ansiMegabyte();
    displayMegabyte(state, text, halverin::DisplayType::ansi);
}

void BM_AnsiMegabyteAsTeletype(benchmark::State& state) {
    static const std::string text = ansiMegabyte();
    displayMegabyte(state, text, halverin::DisplayType::teletype);
}

void BM_PlainMegabyte(benchmark::State& state) {
    static const std::string text = plainMegabyte();
    displayMegabyte(state, text, halverin::DisplayType::ansi);
}

void BM_HostMegabyte(benchmark::State& state) {
    static const std::string text = hostMegabyte();
    displayMegabyte(state, text, halverin::DisplayType::ansi);
}

}  // namespace

BENCHMARK(BM_AnsiMegabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnsiMegabyteAsTeletype)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainMegabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostMegabyte)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
