#pragma once
// The pieces every module test sets up: a headless screen, the virtual clock,
// COM1 wired to a scripted line, a temporary program directory, whole files.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "halverin/serial/serial.h"
#include "halverin/testing/fake_line.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/wait.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin::testing {

// A headless 80 x 25 screen, blank, with no key waiting.
inline void startHeadlessScreen() {
    ui::terminal::startHeadless();
    ui::resetVideo();
    ui::resetKeyboard();
}

// COM1 wired to a fresh scripted line, the serial buffers and port table as
// start-up leaves them; the line is returned (owned by the machine).
inline FakeLine* wireCom1(bool carrier = false, bool paced = true) {
    auto line = std::make_unique<FakeLine>();
    FakeLine* wire = line.get();
    wire->modemLines.carrier = carrier;
    wire->paced = paced;
    pc::attachLine(1, std::move(line));
    serialInitBuffers(4096, 4096, 0, 0, 0);
    for (int port = 1; port <= 4; ++port) serialSetPortAddress(port, -1, -1, -1);
    return wire;
}

// COM1 open at 57600 8-N-1 on a scripted line with carrier, on the virtual
// clock at 10:00; nullptr when it would not open. closeCom1 undoes it.
inline FakeLine* openCom1(int receiveSize, bool paced = true) {
    pc::clock::useVirtual({}, {10, 0, 0, 0});
    pc::resetMachine();
    FakeLine* wire = wireCom1(true, paced);
    serialInitBuffers(receiveSize, 1132, 0, 0, 0);
    return serialOpen(1, 57600, 'N', 8, 1) ? wire : nullptr;
}

inline void closeCom1() {
    serialClose(false);
    serialReleaseBuffers();
    pc::resetMachine();
    pc::clock::useReal();
}

// A new directory /tmp/<prefix>XXXXXX; empty when none could be made.
inline std::string makeTemporaryDirectory(std::string_view prefix) {
    std::string pattern = "/tmp/" + std::string(prefix) + "XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// What the UART has sent once its transmit ring is drained, waiting stepMs
// between looks and once more after.
inline std::string sentOnceDrained(const FakeLine& wire, pc::clock::Ms stepMs) {
    for (int i = 0; i < 1000 && serialPort.transmitCount > 0; ++i) pc::waitMs(stepMs);
    pc::waitMs(stepMs);
    return wire.sentText();
}

// Screen rows 1 to last as text, one line each.
inline std::string screenRows(int last) {
    std::string text;
    for (int row = 1; row <= last; ++row) text += ui::rowText(row) + "\n";
    return text;
}

}  // namespace halverin::testing
