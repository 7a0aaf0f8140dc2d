#pragma once
// What a dial string names: a host, or a number from the phone book file
// ("NUMBER = [telnet:|raw:]HOST[:PORT]" or "NUMBER = exec:COMMAND" per line).
#include <string>
#include <string_view>
#include <vector>

#include "pc/modem/telnet.h"

namespace pc::modem {

inline constexpr const char* kDefaultPort = "23";

struct Target {
    std::string host;
    std::string port = kDefaultPort;
    telnet::Mode mode = telnet::Mode::detect;
    std::vector<std::string> command;  // exec: a program on a pty instead of a host
};

struct PhoneBookEntry {
    std::string number;  // normalised
    std::string target;  // as written, trimmed
};

// Blanks, "-" and commas removed, letters upper-cased.
std::string normaliseNumber(std::string_view number);
// Lines without "=" and lines starting with ";" are ignored.
std::vector<PhoneBookEntry> parsePhoneBook(std::string_view text);

// "[telnet:|raw:]HOST[:PORT]", HOST a name, an IPv4 address or [IPv6]; or
// "exec:COMMAND" (words as splitCommandWords takes them).
bool parseTarget(std::string_view text, Target& target);

struct DialPlan {
    bool ok = false;
    Target target;
    std::string failure;  // why not, for the trace
};

// The dial string after D: one leading T or P and any blanks, commas and a
// trailing ";" are dial modifiers; a number must be in the phone book, anything
// else is taken as a host. DEMO, unless the phone book has it, runs
// demoCommand (an exec: command).
DialPlan planDial(std::string_view dialString, const std::vector<PhoneBookEntry>& phoneBook,
                  std::string_view demoCommand = {});

}  // namespace pc::modem
