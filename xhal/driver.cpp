/*
 * Turns the command words into transfer settings, opens the serial port, runs one send or receive
 * and reports how it went. runProgram leads through these steps. Except after the usage text, its
 * ways out go through showResult, which quiets the line, shows the message, closes the port and
 * turns the result code into the return value. The port has to be open before its rate and format
 * are set.
 */
#include "xhal/driver.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "pc/devices/speaker.h"
#include "pc/core/wait.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"
#include "xhal/receiver.h"
#include "xhal/screen.h"
#include "xhal/sender.h"
#include "xhal/transfer_port.h"

namespace xhal {

namespace {

// Assumed when the UART's divisor reads 0.
constexpr unsigned kFallbackBitRate = 2400;
// Only a rate given with BAUD is checked against this list; one read from the port is used as it
// is.
constexpr unsigned kAcceptedRates[] = {300, 1200, 2400, 4800, 7200, 9600, 12000, 14400, 19200, 38400};

std::string upper(std::string_view word) {
    std::string out(word);
    // toupper is undefined for negative values other than EOF, so a char above 127 has to pass
    // through unsigned char first.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A 16-bit unsigned number written in decimal digits only.
bool parseNumber(std::string_view word, unsigned& value) {
    if (word.empty()) return false;
    unsigned parsed = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), parsed);
    // The whole word must be used up, so 2400x is refused although 2400 could be read from it.
    // 70000 is read but exceeds 65535. On failure value is left untouched.
    if (error != std::errc() || end != word.data() + word.size() || parsed > 0xFFFF) return false;
    value = parsed;
    return true;
}

}  // namespace

bool wantsUsage(const std::vector<std::string>& words) {
    if (words.empty()) return true;
    std::string first = upper(words.front());
    // Any number of leading slashes is dropped, so ?, /? and //help count alike. A word of slashes
    // only becomes empty and does not ask for help.
    first.erase(0, first.find_first_not_of('/'));
    return first == "?" || first == "HELP";
}

// The parts are optional but have a fixed order: COMPORT, BAUD, RX or SX, switches, file name. A
// part out of place is not recognised: in "SX COMPORT 2" COMPORT becomes the file name, and words
// after the name are ignored.
ParseOutcome parseCommandLine(const std::vector<std::string>& words, unsigned (*currentRate)(int port)) {
    ParseOutcome outcome;
    Settings& settings = outcome.settings;
    auto fail = [&outcome](TransferResult code) {
        outcome.ok = false;
        outcome.failure = code;
        return outcome;
    };
    // Gives an empty word past the end, so a COMPORT or BAUD without its number fails in
    // parseNumber instead of reading outside the list.
    auto wordAt = [&words](std::size_t index) { return index < words.size() ? upper(words[index]) : std::string(); };

    std::size_t position = 0;
    if (wordAt(position) == "COMPORT") {
        unsigned port = 0;
        if (!parseNumber(wordAt(position + 1), port) || port == 0 || port > 4) return fail(TransferResult::BadPort);
        settings.portNumber = static_cast<int>(port);
        position += 2;
    }
    // Asked after COMPORT, so that it concerns the chosen port, and before BAUD, which may
    // override it.
    settings.bitRate = currentRate(settings.portNumber);
    if (wordAt(position) == "BAUD") {
        unsigned rate = 0;
        bool accepted = parseNumber(wordAt(position + 1), rate);
        if (accepted) accepted = std::find(std::begin(kAcceptedRates), std::end(kAcceptedRates), rate) !=
                                 std::end(kAcceptedRates);
        if (!accepted) return fail(TransferResult::BadBitRate);
        settings.bitRate = rate;
        position += 2;
    }
    if (wordAt(position) == "RX") {
        settings.direction = Direction::Receive;
        ++position;
    } else if (wordAt(position) == "SX") {
        settings.direction = Direction::Send;
        ++position;
    }
    // Only a dash with one character counts as a switch. A longer word such as -CK ends the loop
    // and is taken as the file name.
    for (std::string word = wordAt(position); word.size() == 2 && word[0] == '-'; word = wordAt(++position)) {
        if (word[1] == 'C') {
            settings.crcRequested = true;
        } else if (word[1] == 'K') {
            settings.oneKRequested = true;
        } else {
            return fail(TransferResult::BadSwitch);
        }
    }
    // Done after the loop, so -K brings CRC with it wherever it stands among the switches.
    if (settings.oneKRequested) settings.crcRequested = true;
    // The name keeps its case: on Linux another case is another file.
    if (position < words.size()) settings.fileName = words[position].substr(0, kFileNameCapacity);
    return outcome;
}

std::string notWiredText(int port) {
    const std::string name = "COM" + std::to_string(port);
    return name + " is not wired: set HALVERIN_" + name + " to a device, tcp:HOST:PORT or modem";
}

bool runUnattended() {
    const char* value = std::getenv(kUnattendedName);
    // A variable that is set but empty counts as not set.
    return value != nullptr && *value != '\0';
}

void showFinalMessage(TransferResult code) {
    const bool completed = code == TransferResult::Completed;
    if (completed) {
        ui::writeText(2, 24, ui::attr(colour::LightRed, colour::Black), resultMessage(code));
    } else {
        ui::writeCentred(24, ui::attr(colour::White, colour::Red), " " + std::string(resultMessage(code)) + " ");
        pc::speaker::tone(800, 150);
        pc::speaker::tone(600, 100);
    }
    if (runUnattended()) {
        pc::waitMs(completed ? 1000 : 2000);
        return;
    }
    // Someone watches: the box and its result stay until a key or a while.
    (void)ui::readKeyUntil(pc::clock::nowMs() + kResultShownMs);
}

int showResult(TransferResult code) {
    // The remote goes on (a board's menu) while the result is shown: that is
    // for the program that gets the line next, not for the 128-byte ring.
    stopReceiving();
    // Refused arguments also lead here, so these calls and closePort run even when no port was
    // opened.
    endLine();
    showFinalMessage(code);
    closePort();
    // The result stays on the screen (printed to the console at the end);
    // without a terminal it goes to standard error as well.
    if (!ui::terminal::started() || ui::terminal::headless()) {
        std::fprintf(stderr, "%s\n", std::string(resultMessage(code)).c_str());
        std::fflush(stderr);
    }
    return static_cast<int>(code);
}

int runProgram(const std::vector<std::string>& words) {
    // Comes first, so the handler is in place before any port is opened.
    installExitHandler();
    showBanner();
    if (wantsUsage(words)) {
        showUsage();
        return 0;
    }
    std::string echo = "Command line : XHAL ";
    for (const std::string& word : words) echo += upper(word) + " ";
    writeLine(colour::White, echo);

    // The lambda captures nothing, which is what lets it be passed as the plain function pointer
    // the parser takes.
    ParseOutcome parsed = parseCommandLine(words, [](int port) { return currentBitRate(port, kFallbackBitRate); });
    if (!parsed.ok) return showResult(parsed.failure);
    const Settings& settings = parsed.settings;

    if (openPort(settings.portNumber) != OpenStatus::Opened) {
        // A port number that passed the check: nothing is attached there.
        writeLine(colour::White, notWiredText(settings.portNumber));
        return showResult(TransferResult::BadPort);
    }
    setBitRate(settings.bitRate);
    setLineFormat(0, 1);
    writeLine(colour::White, "Using serial port COM" + std::to_string(settings.portNumber) + " at " +
                                 std::to_string(settings.bitRate) + " baud");

    switch (settings.direction) {
        case Direction::Receive:
            return showResult(receiveFile(settings.crcRequested, settings.oneKRequested, settings.fileName));
        case Direction::Send:
            return showResult(sendFile(settings.crcRequested, settings.oneKRequested, settings.fileName));
        // Without RX or SX the port is already open at this point, and showResult closes it again.
        case Direction::None: break;
    }
    return showResult(TransferResult::BadArguments);
}

}  // namespace xhal
