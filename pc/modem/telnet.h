#pragma once
// Telnet for the modem's TCP lines: option negotiation with the RFC 1143
// "Q method" (so it never loops), a resumable byte-at-a-time receive parser,
// IAC doubling and NVT end-of-line rules, and a text form of the whole state
// so a line can be handed to a child process mid-session.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kBreak = 243;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kTerminalType = 24;
inline constexpr std::uint8_t kNaws = 31;  // negotiate about window size (RFC 1073)

inline constexpr std::uint8_t kTerminalTypeIs = 0;
inline constexpr std::uint8_t kTerminalTypeSend = 1;
inline constexpr char kTerminalTypeName[] = "ANSI";
// The window size told to the remote until the program says otherwise.
inline constexpr std::uint16_t kDefaultColumns = 80;
inline constexpr std::uint16_t kDefaultRows = 24;

// Longest subnegotiation kept; the rest of a longer one is dropped.
inline constexpr std::size_t kMaxSubnegotiation = 64;
// A subnegotiation with no IAC SE after this many bytes is abandoned: what
// follows is data again.
inline constexpr std::uint16_t kMaxSubnegotiationBytes = 512;

// detect: a plain byte pipe until the remote sends a telnet command, then on.
// A remote that has sent kDetectBytes data bytes without one is raw for good
// (binary data from a raw remote is full of IAC-like pairs).
enum class Mode : std::uint8_t { detect, on, off };
inline constexpr std::uint16_t kDetectBytes = 4096;

enum class Q : std::uint8_t { no, yes, wantNo, wantYes };

struct Option {
    Q us = Q::no;
    bool usOpposite = false;  // RFC 1143 queue bit
    Q him = Q::no;
    bool himOpposite = false;
};

enum class Parse : std::uint8_t { data, iac, option, subOption, sub, subIac };

struct State {
    Mode mode = Mode::detect;
    bool answering = false;   // we took the call: we echo, the caller does not
    Parse parse = Parse::data;
    std::uint8_t command = 0;  // WILL/WONT/DO/DONT waiting for its option byte
    bool afterCr = false;      // non-binary input: a NUL after CR is dropped
    std::uint16_t detectBytes = 0;  // data bytes seen in detect mode
    std::array<Option, 256> options{};
    std::string subnegotiation;  // option byte first, at most kMaxSubnegotiation
    std::uint16_t subBytes = 0;  // bytes of the current subnegotiation so far
    std::uint16_t columns = kDefaultColumns;  // the window size NAWS reports
    std::uint16_t rows = kDefaultRows;
};

State makeState(Mode mode, bool answering);

// Switches to on and sends our opening requests (binary both ways, suppress
// go-ahead both ways, remote echo, or local echo when answering).
void start(State& state, std::string& toRemote);

// One byte from the remote. Data for the terminal goes to toTerminal (zero,
// one or, when a detect-mode IAC turns out to be data, two bytes); replies
// go to toRemote.
void receive(State& state, std::uint8_t byte, std::string& toRemote, std::string& toTerminal);

// Detect mode: true while an IAC is held back to see what follows it.
bool holdingIac(const State& state);
// Detect mode: the held IAC was data after all (nothing followed it soon).
void releaseIac(State& state, std::string& toTerminal);

// One data byte toward the remote: IAC doubled and CR as CR NUL when the
// line is telnet (and our side is not binary); unchanged otherwise. In detect
// mode an IAC of ours ends detection: a raw remote may echo it back.
void send(State& state, std::uint8_t byte, std::string& toRemote);

// The window size of the terminal on our side. When the remote has asked for
// it (DO NAWS, which the dialling side accepts) a change is sent at once as
// IAC SB NAWS columns rows IAC SE; the first report goes with our WILL.
void setWindowSize(State& state, int columns, int rows, std::string& toRemote);

// A break signal toward the remote: IAC BRK on a telnet line, nothing otherwise.
void sendBreak(const State& state, std::string& toRemote);

// RFC 1143 requests: ask for an option to be enabled or disabled on our side
// (WILL/WONT) or the remote's side (DO/DONT).
void requestUs(State& state, std::uint8_t option, bool enable, std::string& toRemote);
void requestHim(State& state, std::uint8_t option, bool enable, std::string& toRemote);

bool usEnabled(const State& state, std::uint8_t option);
bool himEnabled(const State& state, std::uint8_t option);

// Text form (hex digits) of the whole state, and back; decode rejects anything
// malformed and leaves state unchanged then.
std::string encode(const State& state);
bool decode(std::string_view text, State& state);

}  // namespace pc::telnet
