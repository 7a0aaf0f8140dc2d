/*
 * Turns a dial string into a plan: a host with optional port and telnet mode, or a command to run.
 * planDial cleans the string, tries the phone book entries that parsePhoneBook built, then the
 * demo number, and last reads the text itself as a host; parseTarget interprets the target on each
 * of these routes. Stored and dialled numbers meet only in the form normaliseNumber gives them, so
 * both sides must go through it. Nothing is kept between calls, and a failed plan carries its
 * reason as text.
 */
#include "pc/modem/modem_dial.h"

#include <cctype>
#include <charconv>

#include "pc/modem/exec_line.h"

namespace pc::modem {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Only text is folded, so prefix must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The end check refuses "23x", the range check "0" and "70000"; an empty port fails in from_chars,
// so "host:" is refused.
bool validPort(std::string_view port) {
    int value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

bool validHostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// Characters of a telephone number (W waits for a second dial tone).
bool looksLikeNumber(std::string_view text) {
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '*' && c != '#' && c != '-' && c != '(' &&
            c != ')' && c != '+' && c != 'W' && c != 'w')
            return false;
    }
    return true;
}

}  // namespace

// "555-01 00" becomes "5550100". Parentheses and '+' stay, so they must match the entry.
std::string normaliseNumber(std::string_view number) {
    std::string out;
    for (char c : number) {
        if (c == ' ' || c == '\t' || c == '-' || c == ',') continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::vector<PhoneBookEntry> parsePhoneBook(std::string_view text) {
    std::vector<PhoneBookEntry> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Trimming also drops the '\r' of CRLF files.
        std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == ';') continue;
        // The first '=' splits, so a target may itself contain '='.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        PhoneBookEntry entry{normaliseNumber(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1)))};
        if (!entry.number.empty() && !entry.target.empty()) entries.push_back(std::move(entry));
    }
    return entries;
}

// The result is built in a local copy, so target is untouched when this returns false.
bool parseTarget(std::string_view text, Target& target) {
    Target out;
    text = trim(text);
    if (startsWithNoCase(text, "exec:")) {
        std::string error;
        if (!splitCommandWords(text.substr(5), out.command, error)) return false;
        out.mode = telnet::Mode::off;
        target = out;
        return true;
    }
    if (startsWithNoCase(text, "telnet:")) {
        out.mode = telnet::Mode::on;
        text.remove_prefix(7);
    } else if (startsWithNoCase(text, "raw:")) {
        out.mode = telnet::Mode::off;
        text.remove_prefix(4);
    }
    std::string_view host = text;
    std::string_view port;
    // Brackets keep an IPv6 address's colons apart from the port's: "[::1]:2323" gives host "::1"
    // and port "2323".
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (!validPort(port)) return false;
        }
        for (char c : host)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    } else {
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (!validPort(port)) return false;
        }
        for (char c : host)
            if (!validHostChar(c)) return false;
    }
    // Catches "[]", ":23" and a bare "telnet:".
    if (host.empty()) return false;
    out.host = std::string(host);
    if (!port.empty()) out.port = std::string(port);
    target = out;
    return true;
}

DialPlan planDial(std::string_view dialString, const std::vector<PhoneBookEntry>& phoneBook,
                  std::string_view demoCommand) {
    std::string dial;
    for (char c : dialString)
        if (c != ' ' && c != '\t' && c != ',') dial += c;
    if (!dial.empty() && dial.back() == ';') dial.pop_back();
    // Only one dial-mode letter goes: "T555-1234;" leaves "555-1234", and "Ttower" leaves "tower".
    if (!dial.empty() && (dial.front() == 'T' || dial.front() == 't' || dial.front() == 'P' || dial.front() == 'p'))
        dial.erase(0, 1);
    DialPlan plan;
    if (dial.empty()) {
        plan.failure = "nothing to dial";
        return plan;
    }
    const std::string number = normaliseNumber(dial);
    // The first matching entry decides, even when its target is bad; later duplicates are not
    // tried.
    for (const PhoneBookEntry& entry : phoneBook) {
        if (entry.number != number) continue;
        plan.ok = parseTarget(entry.target, plan.target);
        if (!plan.ok) plan.failure = "bad phone book entry for " + dial + ": " + entry.target;
        return plan;
    }
    // Checked after the phone book, so an entry for this number takes precedence.
    if (number == kDemoNumber && !demoCommand.empty()) {
        plan.ok = parseTarget("exec:" + std::string(demoCommand), plan.target);
        if (!plan.ok) plan.failure = "bad demo board command: " + std::string(demoCommand);
        return plan;
    }
    // Must precede the host attempt, because parseTarget would accept "5551234" as a host name. A
    // dotted address contains '.', so it passes on to parseTarget.
    if (looksLikeNumber(dial)) {
        plan.failure = "no phone book entry for " + dial;
        return plan;
    }
    plan.ok = parseTarget(dial, plan.target);
    if (!plan.ok) plan.failure = "not a host: " + dial;
    return plan;
}

}  // namespace pc::modem
