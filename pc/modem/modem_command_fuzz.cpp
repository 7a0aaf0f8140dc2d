// The built-in modem's command mode from a hostile DTE: bytes typed into the
// line editor with arbitrary S-registers, each line run. The editor keeps its
// bounds, a line either succeeds or leaves the settings exactly as they were,
// running is deterministic, the connecting action comes last, and every
// result and information text is framed as the settings ask.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/modem/modem_command.h"

using namespace pc::modem;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool same(const Settings& a, const Settings& b) {
    return a.echo == b.echo && a.verbose == b.verbose && a.quiet == b.quiet && a.resultLevel == b.resultLevel &&
           a.carrierMode == b.carrierMode && a.dtrMode == b.dtrMode && a.flowMode == b.flowMode &&
           a.currentRegister == b.currentRegister && a.registers == b.registers;
}

bool sameOutcome(const Outcome& a, const Outcome& b) {
    if (a.ok != b.ok || a.actions.size() != b.actions.size()) return false;
    for (std::size_t i = 0; i < a.actions.size(); ++i)
        if (a.actions[i].kind != b.actions[i].kind || a.actions[i].text != b.actions[i].text) return false;
    return true;
}

void run(Settings& settings, const std::string& line) {
    const Settings before = settings;
    Settings again = settings;
    const Outcome outcome = runCommandLine(settings, line);
    check(sameOutcome(outcome, runCommandLine(again, line)) && same(settings, again));
    if (!outcome.ok) check(same(settings, before));
    for (std::size_t i = 0; i < outcome.actions.size(); ++i) {
        const Action& a = outcome.actions[i];
        const bool connecting = a.kind == ActionKind::online || a.kind == ActionKind::answer ||
                                a.kind == ActionKind::dial;
        if (connecting) check(i + 1 == outcome.actions.size());
        if (a.kind == ActionKind::dial) check(a.text.size() <= line.size());
    }
    check(settings.currentRegister >= 0 && settings.currentRegister < kRegisterCount);
    for (int r = static_cast<int>(Result::ok); r <= static_cast<int>(Result::noAnswer); ++r) {
        const std::string text = resultText(settings, static_cast<Result>(r), 2400);
        check(!settings.quiet || text.empty());
        check(text.size() < 64);
    }
    check(infoText(settings, line).size() <= line.size() + 8);
}

}  // namespace

// Bytes 0-12: S0-S12 (the editor's characters among them); then what the DTE types.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kRegisterBytes = 13;
    if (size < kRegisterBytes) return 0;
    Settings settings;
    for (std::size_t i = 0; i < kRegisterBytes; ++i) settings.registers[i] = data[i];
    LineEditor editor;
    for (std::size_t i = kRegisterBytes; i < size; ++i) {
        std::string echo;
        const EditEvent event = editByte(editor, settings, data[i], echo);
        check(echo.size() <= 4);
        check(editor.line.size() <= kMaxCommandLine);
        if (!settings.echo) check(echo.empty());
        if (event == EditEvent::line && !editor.overflow) run(settings, editor.line);
        if (event == EditEvent::repeat) run(settings, editor.lastLine);
    }
    return 0;
}
