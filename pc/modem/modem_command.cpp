/*
 * Turns the bytes typed at a modem in command mode into command lines, runs those lines, and
 * formats the replies. editByte gathers a line in the LineEditor; runCommandLine takes the text
 * after "AT", changes Settings and returns a list of actions that it does not perform itself;
 * resultText and infoText build the answers. The functions share no hidden state: Settings and
 * LineEditor are passed in by the caller and must be kept between calls. The S-registers in
 * Settings tie the parts together, since the same line-end register that closes a typed line also
 * ends each reply.
 */
#include "pc/modem/modem_command.h"

#include <cctype>
#include <cstdio>

namespace pc::modem {
namespace {

struct ResultName {
    const char* verbose;
    int numeric;
};

// Code 5 is absent here because connectCode uses it for CONNECT at 1200 bit/s.
ResultName nameOf(Result result) {
    switch (result) {
        case Result::ok: return {"OK", 0};
        case Result::connect: return {"CONNECT", 1};
        case Result::ring: return {"RING", 2};
        case Result::noCarrier: return {"NO CARRIER", 3};
        case Result::error: return {"ERROR", 4};
        case Result::noDialtone: return {"NO DIALTONE", 6};
        case Result::busy: return {"BUSY", 7};
        case Result::noAnswer: return {"NO ANSWER", 8};
    }
    // Reached only by a value outside the enumerators, as the switch covers each named one.
    return {"ERROR", 4};
}

// Numeric codes of CONNECT with a speed; other speeds report code 1.
int connectCode(long bitRate) {
    struct Entry {
        long bitRate;
        int code;
    };
    static constexpr Entry kCodes[] = {{1200, 5},   {2400, 10},  {4800, 11},  {9600, 12},
                                       {7200, 13},  {12000, 14}, {14400, 15}, {19200, 16},
                                       {38400, 17}, {57600, 18}, {115200, 19}};
    for (const Entry& e : kCodes)
        if (e.bitRate == bitRate) return e.code;
    return 1;
}

// Built from the registers on each call, so a change to S3 or S4 shows in the next reply. The
// defaults 13 and 10 give CR LF.
std::string lineEnd(const Settings& settings) {
    std::string end;
    end += static_cast<char>(settings.registers[kLineEndChar]);
    end += static_cast<char>(settings.registers[kLineFeedChar]);
    return end;
}

// Reads an optional decimal number at line[at]; absent reads as 0.
bool readNumber(std::string_view line, std::size_t& at, int& value, bool& present) {
    value = 0;
    present = false;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) {
        value = value * 10 + (line[at] - '0');
        // Checking after each digit keeps value at 999 or less before the next multiplication, so
        // a long run of digits cannot overflow the int. "0012" still reads as 12, while "1000"
        // fails on its fourth digit.
        if (value > 999) return false;
        present = true;
        ++at;
    }
    return true;
}

// A missing digit counts as 0, so "E" means the same as "E0". The number is read whole before the
// range check: "E12" fails as 12 and is not split into E1 and a stray 2.
bool readFlag(std::string_view line, std::size_t& at, int maxValue, int& value) {
    bool present = false;
    return readNumber(line, at, value, present) && value <= maxValue;
}

std::string registerValue(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", value);
    return text;
}

}  // namespace

std::string resultText(const Settings& settings, Result result, long connectBitRate) {
    if (settings.quiet) return {};
    // Below X3 the modem cannot tell busy or no answer from a failed call.
    if (settings.resultLevel < 3 && (result == Result::busy || result == Result::noAnswer)) result = Result::noCarrier;
    if (settings.resultLevel < 2 && result == Result::noDialtone) result = Result::noCarrier;
    const ResultName name = nameOf(result);
    // A speed is reported from X1 on; 300 bit/s is plain CONNECT.
    const bool withSpeed = result == Result::connect && settings.resultLevel > 0 && connectBitRate != 300;
    if (!settings.verbose) {
        const int code = withSpeed ? connectCode(connectBitRate) : name.numeric;
        // The numeric form ends with S3 alone, without the line feed.
        return std::to_string(code) + static_cast<char>(settings.registers[kLineEndChar]);
    }
    std::string text = name.verbose;
    if (withSpeed) text += " " + std::to_string(connectBitRate);
    return lineEnd(settings) + text + lineEnd(settings);
}

// Unlike resultText, this ignores quiet, so register values and identification are still sent
// under Q1. Without verbose only the leading line end goes; the trailing one keeps both
// characters.
std::string infoText(const Settings& settings, std::string_view text) {
    if (!settings.verbose) return std::string(text) + lineEnd(settings);
    return lineEnd(settings) + std::string(text) + lineEnd(settings);
}

// Works in two passes: the first strips blanks, uppercases and finds the dial command, the second
// interprets the commands left to right. An empty line succeeds with no actions, which makes a
// bare "AT" answer as ok.
Outcome runCommandLine(Settings& settings, std::string_view rawLine) {
    std::string line;
    // An index into rawLine, not line, because the dial string is later cut from the raw text with
    // its case and blanks intact.
    std::size_t dialAt = std::string_view::npos;
    // Blanks go, except inside the dial string, which is the rest of the line after D.
    for (std::size_t i = 0; i < rawLine.size(); ++i) {
        const char c = rawLine[i];
        if (c == ' ') continue;
        if ((c == 'D' || c == 'd') && dialAt == std::string_view::npos) {
            // A D after & is &D, not a dial.
            if (line.empty() || line.back() != '&') {
                dialAt = i;
                break;
            }
        }
        line += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }

    // Commands edit this copy, so in "E0Y" the unknown Y also undoes the E0. Later commands on the
    // line must read next, not settings, to see earlier changes.
    Settings next = settings;
    Outcome outcome;
    auto fail = [&]() {
        // A fresh Outcome drops the actions queued by earlier commands on the line, so a failed
        // line asks for nothing.
        Outcome failed;
        failed.ok = false;
        return failed;
    };
    std::size_t at = 0;
    bool ended = false;  // Z, A and O end the line; whatever follows is ignored
    while (at < line.size() && !ended) {
        const char command = line[at++];
        int value = 0;
        switch (command) {
            case 'E':
                if (!readFlag(line, at, 1, value)) return fail();
                next.echo = value != 0;
                break;
            case 'V':
                if (!readFlag(line, at, 1, value)) return fail();
                next.verbose = value != 0;
                break;
            case 'Q':
                if (!readFlag(line, at, 1, value)) return fail();
                next.quiet = value != 0;
                break;
            case 'X':
                if (!readFlag(line, at, 4, value)) return fail();
                next.resultLevel = value;
                break;
            case 'L':  // speaker volume and mode: there is no speaker
            case 'M':
                if (!readFlag(line, at, 3, value)) return fail();
                break;
            case 'H':
                if (!readFlag(line, at, 1, value)) return fail();
                // H1 is accepted but queues no action.
                if (value == 0) outcome.actions.push_back({ActionKind::hangUp, {}});
                break;
            case 'I':
                if (!readFlag(line, at, 9, value)) return fail();
                outcome.actions.push_back({ActionKind::info, value == 0 ? "TCP MODEM" : "OK"});
                break;
            case 'Z':
                if (!readFlag(line, at, 1, value)) return fail();
                // Discards changes made earlier on the same line, while actions already queued
                // stay in the list.
                next = Settings{};
                outcome.actions.push_back({ActionKind::reset, {}});
                ended = true;
                break;
            case 'O':
                if (!readFlag(line, at, 1, value)) return fail();
                outcome.actions.push_back({ActionKind::online, {}});
                ended = true;
                break;
            case 'A':
                outcome.actions.push_back({ActionKind::answer, {}});
                ended = true;
                break;
            case 'S': {
                bool present = false;
                // The number is required here, and the bound keeps currentRegister a valid index
                // for the unchecked array accesses under '=' and '?'.
                if (!readNumber(line, at, value, present) || !present || value >= kRegisterCount) return fail();
                // The selection is part of the settings and outlives the line: after "S7=60", a
                // later "?" alone answers "060".
                next.currentRegister = value;
                break;
            }
            case '=': {
                bool present = false;
                // An absent number is accepted and stores 0, so "S0=" clears S0. The limit of 255
                // is what fits in a register byte.
                if (!readNumber(line, at, value, present) || value > 255) return fail();
                next.registers[static_cast<std::size_t>(next.currentRegister)] = static_cast<std::uint8_t>(value);
                break;
            }
            case '?':
                outcome.actions.push_back(
                    {ActionKind::info, registerValue(next.registers[static_cast<std::size_t>(next.currentRegister)])});
                break;
            case '&': {
                if (at >= line.size()) return fail();
                const char which = line[at++];
                switch (which) {
                    case 'C':
                        if (!readFlag(line, at, 1, value)) return fail();
                        next.carrierMode = value;
                        break;
                    case 'D':
                        if (!readFlag(line, at, 3, value)) return fail();
                        next.dtrMode = value;
                        break;
                    case 'K':
                        if (!readFlag(line, at, 4, value) || value == 1 || value == 2) return fail();
                        next.flowMode = value;
                        break;
                    case 'F':
                        if (!readFlag(line, at, 0, value)) return fail();
                        // Unlike Z, the line goes on, so "&FE0" ends with the defaults and echo
                        // off, whereas "E0&F" ends with echo on.
                        next = Settings{};
                        break;
                    default:
                        return fail();
                }
                break;
            }
            default:
                return fail();
        }
    }
    // A dial command behind Z, A or O is dropped with the rest of the line. Otherwise it is queued
    // last, after the commands in front of it have succeeded.
    if (!ended && dialAt != std::string_view::npos) {
        outcome.actions.push_back({ActionKind::dial, std::string(rawLine.substr(dialAt + 1))});
    }
    settings = next;
    outcome.ok = true;
    return outcome;
}

EditEvent editByte(LineEditor& editor, const Settings& settings, std::uint8_t byte, std::string& echo) {
    if (byte == 0) return EditEvent::none;  // padding (a dial number stored with NULs)
    // Echo comes before the phase logic, so ignored bytes, line ends and backspaces are echoed
    // too.
    if (settings.echo) echo += static_cast<char>(byte);
    const char c = static_cast<char>(std::toupper(byte));
    switch (editor.phase) {
        case LineEditor::Phase::idle:
            if (c == 'A') editor.phase = LineEditor::Phase::sawA;
            return EditEvent::none;
        case LineEditor::Phase::sawA:
            if (c == 'T') {
                editor.phase = LineEditor::Phase::collecting;
                editor.line.clear();
                editor.overflow = false;
            } else if (c == '/') {
                editor.phase = LineEditor::Phase::idle;
                return EditEvent::repeat;
            } else if (c != 'A') {
                editor.phase = LineEditor::Phase::idle;
            }
            return EditEvent::none;
        case LineEditor::Phase::collecting:
            // Line end and backspace are tested before the control-character filter, which would
            // otherwise swallow their default values 13 and 8. If both registers hold the same
            // value, line end wins.
            if (byte == settings.registers[kLineEndChar]) {
                editor.phase = LineEditor::Phase::idle;
                // An overlong line is not remembered, so A/ still repeats the last one that
                // fitted.
                if (!editor.overflow) editor.lastLine = editor.line;
                return EditEvent::line;
            }
            if (byte == settings.registers[kBackspaceChar]) {
                // With nothing after "AT" there is nothing to remove, and the prefix itself cannot
                // be erased.
                if (!editor.line.empty()) editor.line.pop_back();
                return EditEvent::none;
            }
            if (byte < 32 || byte == 127) return EditEvent::none;
            // The 2 stands for the "AT" that is not stored, so line holds at most 253 characters.
            // Further ones are dropped, and overflow stays set until the next "AT" even if the
            // user backspaces.
            if (editor.line.size() + 2 >= kMaxCommandLine) {
                editor.overflow = true;
            } else {
                editor.line += static_cast<char>(byte);
            }
            return EditEvent::none;
    }
    return EditEvent::none;
}

}  // namespace pc::modem
