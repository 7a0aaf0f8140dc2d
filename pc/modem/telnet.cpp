/*
 * Runs the telnet layer of a modem line: it filters bytes both ways, negotiates options and turns
 * the line's whole state into text and back. A remote byte enters through receive, which passes it
 * raw, holds it while detecting, or hands it to the receiveOn parser. Finished commands go to
 * onCommand, which picks one side of an option and moves its Q state through onEnable or
 * onDisable; local wishes reach the same states through request. Everything lives in one State,
 * and output is only appended to the caller's strings. Detection calls start by itself when a
 * negotiation arrives.
 */
#include "pc/modem/telnet.h"

#include <algorithm>
#include <vector>

namespace pc::telnet {
namespace {

void put(std::string& out, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    out += static_cast<char>(a);
    out += static_cast<char>(b);
    out += static_cast<char>(c);
}

// What we agree to on our side (WILL) and ask of the remote (DO). The side
// that took the call echoes; the side that dialled lets the remote echo.
bool acceptUs(const State& state, std::uint8_t option) {
    switch (option) {
        case kBinary:
        case kSuppressGoAhead:
        case kTerminalType:
            return true;
        case kEcho:
            return state.answering;
        case kNaws:  // the caller's window; the answering side has none to tell
            return !state.answering;
        default:
            return false;
    }
}

// Options the remote may switch on for itself. Terminal type and window size fall to the default
// here, so a WILL for either is answered with DONT while the option is off; those two only make
// sense on our side.
bool acceptHim(const State& state, std::uint8_t option) {
    switch (option) {
        case kBinary:
        case kSuppressGoAhead:
            return true;
        case kEcho:
            return !state.answering;
        default:
            return false;
    }
}

// RFC 1143, section 7: the remote's WILL/WONT move "him", DO/DONT move "us".
// accept/agree/refuse are the three command bytes of that side.
struct Side {
    Q& q;
    bool& opposite;
    std::uint8_t agree;   // DO for him, WILL for us
    std::uint8_t refuse;  // DONT for him, WONT for us
};

// Handles a WILL or DO. The acceptable flag counts only when nothing is enabled or pending: once
// we have asked for an option ourselves, the remote's agreement enables it without consulting the
// policy.
void onEnable(Side side, bool acceptable, std::uint8_t option, std::string& out) {
    switch (side.q) {
        case Q::no:
            if (acceptable) {
                side.q = Q::yes;
                put(out, kIac, side.agree, option);
            } else {
                put(out, kIac, side.refuse, option);
            }
            break;
        // A repeated enable gets no reply. Answering it could make two ends confirm each other
        // forever.
        case Q::yes:
            break;
        case Q::wantNo:  // our refusal was answered by an enable: take it as it stands
            side.q = side.opposite ? Q::yes : Q::no;
            side.opposite = false;
            break;
        case Q::wantYes:
            // We changed our mind while waiting. Example: enable sends WILL (wantYes), disable
            // only sets opposite, then the remote's DO lands here, sends WONT and moves to wantNo;
            // the remote's DONT finally gives no.
            if (side.opposite) {
                side.q = Q::wantNo;
                side.opposite = false;
                put(out, kIac, side.refuse, option);
            } else {
                side.q = Q::yes;
            }
            break;
    }
}

// Handles a WONT or DONT. It takes no policy flag because a disable is never refused: an enabled
// option goes off and is acknowledged once, while one that is already off stays silent.
void onDisable(Side side, std::uint8_t option, std::string& out) {
    switch (side.q) {
        case Q::no:
            break;
        case Q::yes:
            side.q = Q::no;
            put(out, kIac, side.refuse, option);
            break;
        // The remote has confirmed our disable. If an enable was queued meanwhile, it is sent now
        // and a new wait begins; otherwise the option settles at no.
        case Q::wantNo:
            if (side.opposite) {
                side.q = Q::wantYes;
                side.opposite = false;
                put(out, kIac, side.agree, option);
            } else {
                side.q = Q::no;
            }
            break;
        // The remote turned our request down. A queued disable is satisfied by that as well, so
        // the queue bit is cleared and nothing is sent.
        case Q::wantYes:
            side.q = Q::no;
            side.opposite = false;
            break;
    }
}

// Starts a change from our side. A command goes out only from a settled state; while an answer is
// outstanding the wish is just noted in opposite, so at most one request per option side is in
// flight. Asking again for what is already pending clears the note.
void request(Side side, bool enable, std::uint8_t option, std::string& out) {
    switch (side.q) {
        case Q::no:
            if (enable) {
                side.q = Q::wantYes;
                put(out, kIac, side.agree, option);
            }
            break;
        case Q::yes:
            if (!enable) {
                side.q = Q::wantNo;
                put(out, kIac, side.refuse, option);
            }
            break;
        case Q::wantNo:
            side.opposite = enable;
            break;
        case Q::wantYes:
            side.opposite = !enable;
            break;
    }
}

Side himSide(State& state, std::uint8_t option) {
    Option& o = state.options[option];
    return Side{o.him, o.himOpposite, kDo, kDont};
}

Side usSide(State& state, std::uint8_t option) {
    Option& o = state.options[option];
    return Side{o.us, o.usOpposite, kWill, kWont};
}

void putDoubled(std::string& out, std::uint8_t byte) {
    out += static_cast<char>(byte);
    if (byte == kIac) out += static_cast<char>(kIac);
}

// IAC SB NAWS width (two bytes, high first) height IAC SE; 255 doubled.
void sendWindowSize(const State& state, std::string& out) {
    put(out, kIac, kSb, kNaws);
    for (std::uint16_t value : {state.columns, state.rows}) {
        putDoubled(out, static_cast<std::uint8_t>(value >> 8));
        putDoubled(out, static_cast<std::uint8_t>(value & 0xFF));
    }
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSe);
}

void onCommand(State& state, std::uint8_t command, std::uint8_t option, std::string& out) {
    // Window size is singled out because the remote expects the size once the option is on.
    // Comparing the state before and after sends it only on the change to enabled, so a repeated
    // DO brings no second report, and the report follows any WILL that onEnable wrote.
    if (command == kDo && option == kNaws) {
        const bool wasEnabled = usEnabled(state, kNaws);
        onEnable(usSide(state, option), acceptUs(state, option), option, out);
        if (!wasEnabled && usEnabled(state, kNaws)) sendWindowSize(state, out);
        return;
    }
    switch (command) {
        case kWill:
            onEnable(himSide(state, option), acceptHim(state, option), option, out);
            break;
        case kWont:
            onDisable(himSide(state, option), option, out);
            break;
        case kDo:
            onEnable(usSide(state, option), acceptUs(state, option), option, out);
            break;
        case kDont:
            onDisable(usSide(state, option), option, out);
            break;
        default:
            break;
    }
}

void onSubnegotiation(const State& state, std::string& out) {
    const std::string& sub = state.subnegotiation;
    // The size test comes first because sub[1] is read next. The name is sent only if the terminal
    // type option is enabled on our side; other subnegotiations are ignored.
    if (sub.size() >= 2 && static_cast<std::uint8_t>(sub[0]) == kTerminalType &&
        static_cast<std::uint8_t>(sub[1]) == kTerminalTypeSend && usEnabled(state, kTerminalType)) {
        put(out, kIac, kSb, kTerminalType);
        out += static_cast<char>(kTerminalTypeIs);
        out += kTerminalTypeName;
        out += static_cast<char>(kIac);
        out += static_cast<char>(kSe);
    }
}

// The parser for a line in on mode. All progress is kept in state, so a command may be split at
// any byte. It calls itself only to reread one byte after changing parse, and that second call
// does not recurse further.
void receiveOn(State& state, std::uint8_t byte, std::string& toRemote, std::string& toTerminal) {
    switch (state.parse) {
        case Parse::data:
            if (byte == kIac) {
                state.parse = Parse::iac;
                state.afterCr = false;
                return;
            }
            // Outside binary mode CR NUL stands for a lone CR: the CR was already delivered, so
            // just the NUL is dropped. Any other byte, such as the LF of CR LF, falls through and
            // is delivered.
            if (state.afterCr) {
                state.afterCr = false;
                if (byte == 0) return;
            }
            toTerminal += static_cast<char>(byte);
            if (byte == '\r' && !himEnabled(state, kBinary)) state.afterCr = true;
            return;
        case Parse::iac:
            state.parse = Parse::data;
            if (byte == kIac) {
                toTerminal += static_cast<char>(kIac);
            } else if (byte >= kWill && byte <= kDont) {
                state.command = byte;
                state.parse = Parse::option;
            } else if (byte == kSb) {
                state.parse = Parse::subOption;
            }
            // NOP, GA, DM, BRK, AYT and the rest carry nothing for the terminal.
            return;
        case Parse::option:
            state.parse = Parse::data;
            onCommand(state, state.command, byte, toRemote);
            state.command = 0;
            return;
        // The first byte is the option number. It replaces whatever was stored before and starts
        // the count at 1.
        case Parse::subOption:
            state.subnegotiation.assign(1, static_cast<char>(byte));
            state.subBytes = 1;
            state.parse = Parse::sub;
            return;
        case Parse::sub:
            // The count goes on after storage is full, so a lost terminator cannot swallow the
            // session. With the limit at 512, byte 513 is the first to be treated as data again;
            // the counters are reset before it is reread.
            if (++state.subBytes > kMaxSubnegotiationBytes) {
                state.subnegotiation.clear();
                state.subBytes = 0;
                state.parse = Parse::data;
                receiveOn(state, byte, toRemote, toTerminal);
                return;
            }
            if (byte == kIac) {
                state.parse = Parse::subIac;
            } else if (state.subnegotiation.size() < kMaxSubnegotiation) {
                state.subnegotiation += static_cast<char>(byte);
            }
            return;
        case Parse::subIac:
            // A doubled IAC is one payload byte of 255. Its second half is not counted in
            // subBytes, so the pair counts once toward the limit.
            if (byte == kIac) {
                if (state.subnegotiation.size() < kMaxSubnegotiation) state.subnegotiation += static_cast<char>(kIac);
                state.parse = Parse::sub;
                return;
            }
            state.parse = Parse::data;
            if (byte == kSe) {
                onSubnegotiation(state, toRemote);
            } else {
                // An unterminated subnegotiation: drop it and take this as a command.
                state.parse = Parse::iac;
                receiveOn(state, byte, toRemote, toTerminal);
            }
            // Clearing after the reread is harmless: from the iac state that call only sets parse
            // and command, and a new SB fills subnegotiation with its next byte.
            state.subnegotiation.clear();
            state.subBytes = 0;
            return;
    }
}

// Delivers a byte and, while still detecting, counts it. The byte that brings the count to
// kDetectBytes switches the line to off, so callers that continue afterwards must look at mode
// again.
void rawData(State& state, std::string& toTerminal, std::uint8_t byte) {
    toTerminal += static_cast<char>(byte);
    if (state.mode == Mode::detect && ++state.detectBytes >= kDetectBytes) state.mode = Mode::off;
}

constexpr char kHex[] = "0123456789abcdef";

// Accepts both letter cases, though encode writes lower case; -1 marks a character that is not a
// hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// decode accepts this value alone, so it has to change whenever the byte layout does.
constexpr std::uint8_t kEncodingVersion = 3;

}  // namespace

// Sends nothing. A state made with Mode::on has no requests outstanding until start is called.
State makeState(Mode mode, bool answering) {
    State state;
    state.mode = mode;
    state.answering = answering;
    return state;
}

// The requests go through the Q states, so a second call repeats none that are pending or already
// granted.
void start(State& state, std::string& toRemote) {
    state.mode = Mode::on;
    requestHim(state, kBinary, true, toRemote);
    requestUs(state, kBinary, true, toRemote);
    requestHim(state, kSuppressGoAhead, true, toRemote);
    requestUs(state, kSuppressGoAhead, true, toRemote);
    if (state.answering) {
        requestUs(state, kEcho, true, toRemote);
    } else {
        requestHim(state, kEcho, true, toRemote);
    }
}

void receive(State& state, std::uint8_t byte, std::string& toRemote, std::string& toTerminal) {
    switch (state.mode) {
        case Mode::off:
            toTerminal += static_cast<char>(byte);
            return;
        case Mode::detect:
            if (state.parse != Parse::iac) {
                if (byte == kIac) {
                    state.parse = Parse::iac;
                } else {
                    rawData(state, toTerminal, byte);
                }
                return;
            }
            // Only 250 to 254 (SB, WILL, WONT, DO, DONT) count as proof of telnet. IAC followed by
            // 'A' is delivered as those two raw bytes.
            if (byte < kSb || byte > kDont) {
                // IAC followed by anything but a negotiation: still a raw line.
                state.parse = Parse::data;
                rawData(state, toTerminal, kIac);
                // In a run of IACs the first is released and the second is held in turn, since it
                // may begin a real command. If releasing the first used up the detection budget,
                // the second is delivered as well.
                if (state.mode == Mode::detect && byte == kIac) {
                    state.parse = Parse::iac;
                } else {
                    rawData(state, toTerminal, byte);
                }
                return;
            }
            // start leaves parse at iac, so the byte that ended detection is then read as the
            // command after the held IAC. Requesting first also means that a matching first offer
            // from the remote is taken as an answer.
            start(state, toRemote);
            receiveOn(state, byte, toRemote, toTerminal);
            return;
        case Mode::on:
            receiveOn(state, byte, toRemote, toTerminal);
            return;
    }
}

bool holdingIac(const State& state) { return state.mode == Mode::detect && state.parse == Parse::iac; }

void releaseIac(State& state, std::string& toTerminal) {
    if (!holdingIac(state)) return;
    state.parse = Parse::data;
    rawData(state, toTerminal, kIac);
}

void send(State& state, std::uint8_t byte, std::string& toRemote) {
    toRemote += static_cast<char>(byte);
    // Checked before the mode test below, so this IAC goes out single, as on a raw line.
    if (state.mode == Mode::detect && byte == kIac) state.mode = Mode::off;
    if (state.mode != Mode::on) return;
    if (byte == kIac) {
        toRemote += static_cast<char>(kIac);
    } else if (byte == '\r' && !usEnabled(state, kBinary)) {
        toRemote += '\0';
    }
}

void setWindowSize(State& state, int columns, int rows, std::string& toRemote) {
    // Negative sizes become 0 and large ones 65535, the range of the two bytes sent. The size is
    // stored in every mode, so a report sent later carries the latest one.
    const auto c = static_cast<std::uint16_t>(std::clamp(columns, 0, 0xFFFF));
    const auto r = static_cast<std::uint16_t>(std::clamp(rows, 0, 0xFFFF));
    if (c == state.columns && r == state.rows) return;
    state.columns = c;
    state.rows = r;
    if (state.mode == Mode::on && usEnabled(state, kNaws)) sendWindowSize(state, toRemote);
}

// Writes the IAC directly, because send would double it into a data byte.
void sendBreak(const State& state, std::string& toRemote) {
    if (state.mode != Mode::on) return;
    toRemote += static_cast<char>(kIac);
    toRemote += static_cast<char>(kBreak);
}

void requestUs(State& state, std::uint8_t option, bool enable, std::string& toRemote) {
    request(usSide(state, option), enable, option, toRemote);
}

void requestHim(State& state, std::uint8_t option, bool enable, std::string& toRemote) {
    request(himSide(state, option), enable, option, toRemote);
}

// Only a settled yes counts. While a request is pending the option reads as off, so CR handling
// stays non-binary until the remote agrees, and it reverts as soon as we ask to disable.
bool usEnabled(const State& state, std::uint8_t option) { return state.options[option].us == Q::yes; }
bool himEnabled(const State& state, std::uint8_t option) { return state.options[option].him == Q::yes; }

// Layout: version, mode, answering, parse, command, afterCr, detectBytes
// (two bytes, high first), columns and rows (two bytes each, high first),
// subnegotiation length and bytes, its byte count so far (two bytes), count of options not at their defaults,
// then per option its number and a packed byte (us | usOpposite << 2 | him
// << 3 | himOpposite << 5).
std::string encode(const State& state) {
    std::vector<std::uint8_t> bytes = {kEncodingVersion,
                                       static_cast<std::uint8_t>(state.mode),
                                       static_cast<std::uint8_t>(state.answering),
                                       static_cast<std::uint8_t>(state.parse),
                                       state.command,
                                       static_cast<std::uint8_t>(state.afterCr),
                                       static_cast<std::uint8_t>(state.detectBytes >> 8),
                                       static_cast<std::uint8_t>(state.detectBytes & 0xFF),
                                       static_cast<std::uint8_t>(state.columns >> 8),
                                       static_cast<std::uint8_t>(state.columns & 0xFF),
                                       static_cast<std::uint8_t>(state.rows >> 8),
                                       static_cast<std::uint8_t>(state.rows & 0xFF),
                                       static_cast<std::uint8_t>(state.subnegotiation.size())};
    bytes.insert(bytes.end(), state.subnegotiation.begin(), state.subnegotiation.end());
    bytes.push_back(static_cast<std::uint8_t>(state.subBytes >> 8));
    bytes.push_back(static_cast<std::uint8_t>(state.subBytes & 0xFF));
    std::vector<std::uint8_t> options;
    // An int index is needed: a std::uint8_t would wrap from 255 to 0 and never end the loop.
    for (int i = 0; i < 256; ++i) {
        const Option& o = state.options[static_cast<std::size_t>(i)];
        // Example: us yes (1) and him wantYes (3) give 1 + 24 = 25, written as "19". A packed
        // value of 0 is the default option and is left out.
        const auto packed = static_cast<std::uint8_t>(static_cast<int>(o.us) | (o.usOpposite ? 4 : 0) |
                                                      static_cast<int>(o.him) << 3 | (o.himOpposite ? 32 : 0));
        if (packed == 0) continue;
        options.push_back(static_cast<std::uint8_t>(i));
        options.push_back(packed);
    }
    // At most 255 options differ in practice (we refuse all but a few); keep the count in one byte.
    const std::size_t count = std::min<std::size_t>(options.size() / 2, 255);
    bytes.push_back(static_cast<std::uint8_t>(count));
    bytes.insert(bytes.end(), options.begin(), options.begin() + static_cast<std::ptrdiff_t>(count * 2));
    std::string text;
    for (std::uint8_t b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

// Builds a separate State and moves it over the caller's only after the last check, so a failure
// at any point changes nothing. Empty text fails at the version byte.
bool decode(std::string_view text, State& state) {
    if (text.size() % 2 != 0) return false;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    std::size_t at = 0;
    // Reads one byte and reports false at the end of the input, which is how truncated text is
    // caught at whatever field it stops.
    auto next = [&](std::uint8_t& out) {
        if (at >= bytes.size()) return false;
        out = bytes[at++];
        return true;
    };
    State decoded;
    std::uint8_t version = 0, mode = 0, answering = 0, parse = 0, afterCr = 0, subLength = 0, count = 0;
    if (!next(version) || version != kEncodingVersion) return false;
    if (!next(mode) || mode > static_cast<std::uint8_t>(Mode::off)) return false;
    if (!next(answering) || answering > 1) return false;
    if (!next(parse) || parse > static_cast<std::uint8_t>(Parse::subIac)) return false;
    if (!next(decoded.command)) return false;
    if (!next(afterCr) || afterCr > 1) return false;
    std::uint8_t detectHigh = 0, detectLow = 0;
    if (!next(detectHigh) || !next(detectLow)) return false;
    decoded.detectBytes = static_cast<std::uint16_t>(detectHigh << 8 | detectLow);
    // Equality is allowed: the counter stops at exactly kDetectBytes when rawData turns detection
    // off.
    if (decoded.detectBytes > kDetectBytes) return false;
    std::uint8_t size[4] = {};
    for (std::uint8_t& b : size)
        if (!next(b)) return false;
    decoded.columns = static_cast<std::uint16_t>(size[0] << 8 | size[1]);
    decoded.rows = static_cast<std::uint16_t>(size[2] << 8 | size[3]);
    if (!next(subLength) || subLength > kMaxSubnegotiation) return false;
    decoded.mode = static_cast<Mode>(mode);
    decoded.answering = answering != 0;
    decoded.parse = static_cast<Parse>(parse);
    decoded.afterCr = afterCr != 0;
    // Off mode must be at data, and detect mode may be at data or holding an IAC; the remaining
    // parser states belong to on mode.
    if (decoded.mode != Mode::on && decoded.parse != Parse::data &&
        !(decoded.mode == Mode::detect && decoded.parse == Parse::iac))
        return false;
    // The next byte will complete this command, and onCommand acts on these four values alone.
    if (decoded.parse == Parse::option && (decoded.command < kWill || decoded.command > kDont)) return false;
    for (int i = 0; i < subLength; ++i) {
        std::uint8_t b = 0;
        if (!next(b)) return false;
        decoded.subnegotiation += static_cast<char>(b);
    }
    std::uint8_t subHigh = 0, subLow = 0;
    if (!next(subHigh) || !next(subLow)) return false;
    decoded.subBytes = static_cast<std::uint16_t>(subHigh << 8 | subLow);
    if (decoded.subBytes > kMaxSubnegotiationBytes) return false;
    if (!next(count)) return false;
    for (int i = 0; i < count; ++i) {
        std::uint8_t option = 0, packed = 0;
        if (!next(option) || !next(packed)) return false;
        // encode uses six bits, so either of the top two being set means the byte did not come
        // from it.
        if ((packed >> 6) != 0) return false;
        Option& o = decoded.options[option];
        o.us = static_cast<Q>(packed & 3);
        o.usOpposite = (packed & 4) != 0;
        o.him = static_cast<Q>(packed >> 3 & 3);
        o.himOpposite = (packed & 32) != 0;
    }
    // Leftover bytes mean the counts do not match the content, so the text is rejected.
    if (at != bytes.size()) return false;
    state = std::move(decoded);
    return true;
}

}  // namespace pc::telnet
