#pragma once
// Dialling one directory entry: the port opened with the entry's line
// settings, the modem reset and initialised, the number dialled with one of
// the five prefixes, the dial time counted down while the modem's replies are
// watched for busy and connect strings, and a connection handed to the
// connected session; afterwards the modem is hung up.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "halverin/directory/directory.h"

namespace halverin {

inline constexpr int kBusySlots = 8;
inline constexpr std::size_t kBusyStringMax = 15;
inline constexpr std::size_t kModemResponseMax = 255;
inline constexpr int kDialTimeStep = 5;  // Up and Down during the countdown
inline constexpr int kDialTimeMax = 255;
inline constexpr std::string_view kMercuryShownText = " (USING MERCURY)";
inline constexpr std::string_view kDiallingTimedOutText = "DIALLING TIMED OUT";

// Result codes the auto dialler reads.
inline constexpr std::uint8_t kResultDiallingAbandoned = 4;
inline constexpr std::uint8_t kResultNoDataOrScriptTimeOut = 3;
inline constexpr std::uint8_t kResultMaximumTimeExceeded = 6;

using BusyTable = std::array<std::string, kBusySlots>;

// The working state of the call in progress.
struct DialState {
    std::string modemResponse;  // collected from the modem since last cleared, up to 255
    BusyTable busyTable{};
    std::array<std::string, 11> workingConnectStrings{};
    std::uint32_t dialTimerStart = 0;  // seconds since midnight
    int dialTime = 0;                  // seconds allowed, adjustable during the countdown
    bool timedOut = false;
    bool busy = false;
    bool redial = true;
};
extern DialState dialState;

// Splits a busy text at its commas into up to eight trimmed items of up to 15.
BusyTable splitBusyStrings(std::string_view text);
// Fills the busy table from the configured busy strings.
void parseBusyStrings();
// The text with the Mercury prefix removed and " (USING MERCURY)" appended,
// when the prefix occurs in it; otherwise the text unchanged.
std::string maskMercuryPrefix(std::string_view dialText);
// True when the entry's number starts with M or m: it is dialled through the Mercury prefix.
bool throughMercury(const DirectoryEntry& entry);
// The text with every occurrence of the Mercury prefix removed.
std::string hideMercuryPrefix(std::string_view text);
// A modem reply as shown during a call of entry: the modem's echo of the dial
// command holds the personal Mercury code, which is left out.
std::string modemReplyShown(const DirectoryEntry& entry, std::string_view reply);
// The number as dialled: a leading M or m is replaced by the Mercury prefix
// (unconverted); NUL padding is not sent.
std::string dialNumberOf(const DirectoryEntry& entry);
// True when exactly one of the first count tag marks is set (count: the
// entries of the current directory).
bool tagCount(const TagMarks& tagMarks);

// Dials entry (at position entryIndex, 1-100) until a connection has been
// made and its session has ended, or the caller's queue is to move on:
// - connection: its session ran, then the tag of entryIndex and keepDialling are cleared;
// - ESC, port or modem failure: every tag and keepDialling cleared (resultCode 4 under the auto dialler);
// - SPACE, or busy with other than exactly one tagged entry (or under the
//   auto dialler): keepDialling left as it was.
// A time-out, and a busy line with exactly one tagged entry, dial again.
void dialEntry(DirectoryEntry& entry, TagMarks& tagMarks, int entryIndex, bool& keepDialling,
               std::uint8_t& resultCode);

}  // namespace halverin
