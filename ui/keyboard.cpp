#include "ui/keyboard.h"

#include <cctype>
#include <deque>

#include "pc/core/wait.h"
#include "ui/keydecode.h"
#include "ui/terminal.h"

namespace ui {
namespace {

struct KeyboardState {
    std::deque<int> typed{};
    std::string pending{};
    std::string secret{};     // one byte per pending character: non-zero for a secret one
    bool lastSecret = false;  // the key read last came from a secret pending character
    pc::clock::Ms pauseUntilMs = 0;  // a "~" at the front of the pending buffer ends its pause then
    KeyHook hook{};
    IdleHook idle{};
    pc::clock::Ms idleIntervalMs = 100;
    KeyDecoder decoder{};
    pc::clock::Ms heldSinceMs = 0;  // when the decoder started holding an incomplete sequence
};

KeyboardState& state() {
    static KeyboardState s;
    return s;
}

void takeDecoded(const std::vector<int>& keys) {
    for (int k : keys) state().typed.push_back(k);
}

// Cuts both strings together: secret[i] belongs to pending[i], so their lengths must stay equal.
void dropPending(std::size_t count) {
    auto& s = state();
    s.pending.erase(0, count);
    s.secret.erase(0, count);
}

// A "~" at the front of the pending buffer: its pause runs from now, and
// whatever wait comes next ends when it is over.
void startPause(pc::clock::Ms now) {
    auto& s = state();
    if (s.pauseUntilMs != 0) return;
    s.pauseUntilMs = now + kPendingPauseMs;
    pc::wakeAt(s.pauseUntilMs);
}

// Takes a key from the pending buffer if one is ready. Sets waitUntilMs when a
// pause blocks it; leaves false with waitUntilMs 0 when the buffer is empty.
bool pendingKey(int& keyOut, pc::clock::Ms& waitUntilMs) {
    auto& s = state();
    waitUntilMs = 0;
    while (!s.pending.empty()) {
        char c = s.pending.front();
        if (c == '~') {
            pc::clock::Ms now = pc::clock::nowMs();
            startPause(now);
            if (now < s.pauseUntilMs) {
                waitUntilMs = s.pauseUntilMs;
                return false;
            }
            s.pauseUntilMs = 0;
            dropPending(1);
            continue;
        }
        if (c == '\0') {
            int scan = s.pending.size() > 1 ? static_cast<unsigned char>(s.pending[1]) : 0;
            dropPending(s.pending.size() > 1 ? 2 : 1);
            int code = scan == 0 ? -1 : extendedKeyCode(scan);
            if (code < 0) continue;  // NUL NUL, or a scan code without a key
            keyOut = code;
            return true;
        }
        s.lastSecret = !s.secret.empty() && s.secret.front() != 0;
        dropPending(1);
        keyOut = static_cast<unsigned char>(c);
        return true;
    }
    return false;
}

bool typedKey(int& keyOut) {
    auto& s = state();
    if (s.typed.empty()) return false;
    keyOut = s.typed.front();
    s.typed.pop_front();
    s.lastSecret = false;
    return true;
}

// One key before deadlineMs, without the hook.
std::optional<int> nextKey(pc::clock::Ms deadlineMs) {
    auto& s = state();
    for (;;) {
        int k = 0;
        pc::clock::Ms pauseMs = 0;
        if (pendingKey(k, pauseMs)) return k;
        // Turns a held sequence whose time is up into typed keys first, so that the next line can
        // return them. A running pause holds typed keys back too.
        detail::serviceInputDeadline();
        if (pauseMs == 0 && typedKey(k)) return k;

        pc::clock::Ms now = pc::clock::nowMs();
        // Checked only after both sources, so a key that is ready is returned even when the
        // deadline has already passed.
        if (now >= deadlineMs) return std::nullopt;
        pc::clock::Ms until = deadlineMs;
        if (pauseMs != 0) until = std::min(until, pauseMs);
        until = std::min(until, detail::inputDeadlineMs());
        if (s.idle) {
            s.idle();
            // The idle hook may have put keys in.
            if (!s.typed.empty() || (!s.pending.empty() && pauseMs == 0)) continue;
            // Reads the clock again because the hook itself may have taken time.
            until = std::min(until, pc::clock::nowMs() + s.idleIntervalMs);
        }
        // kNever here means that no deadline, pause, held sequence or idle hook is left to end the
        // wait.
        if (until == pc::clock::kNever && terminal::headless()) throw NoMoreKeys{};
        terminal::present();
        pc::waitUntil(until);
    }
}

}  // namespace

namespace key {
// Scan codes run on along each letter row: 'x' is at index 1 of the third row, so 128 + 44 + 1 =
// 173. Digits go through extendedKeyCode: '1' is scan 120 and gives 248, '9' is scan 128 and gives
// 134.
int alt(char c) {
    static constexpr char kRows[][11] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static constexpr int kFirstScan[] = {16, 30, 44};
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int r = 0; r < 3; ++r)
        for (int i = 0; kRows[r][i] != '\0'; ++i)
            if (kRows[r][i] == u) return 128 + kFirstScan[r] + i;
    if (c >= '1' && c <= '9') return extendedKeyCode(120 + (c - '1'));
    if (c == '0') return extendedKeyCode(129);
    if (c == '-') return extendedKeyCode(130);
    if (c == '=') return AltEquals;
    return 0;
}
}  // namespace key

int extendedKeyCode(int scan) {
    // For scans 128 to 140, adding 128 would pass 255; adding 6 gives 134 to 146, just above the
    // mouse codes.
    if (scan == 15 || (scan >= 16 && scan <= 25) || (scan >= 30 && scan <= 38) || (scan >= 44 && scan <= 50) ||
        (scan >= 59 && scan <= 68) || (scan >= 71 && scan <= 73) || scan == 75 || scan == 77 ||
        (scan >= 79 && scan <= 127))
        return 128 + scan;
    if (scan >= 128 && scan <= 140) return scan + 6;
    return -1;
}

int readKey() { return *readKeyUntil(pc::clock::kNever); }

std::optional<int> readKeyUntil(pc::clock::Ms deadlineMs) {
    for (;;) {
        std::optional<int> k = nextKey(deadlineMs);
        if (!k) return std::nullopt;
        int value = *k;
        if (state().hook) {
            KeyHook hook = state().hook;  // the hook may replace itself
            // The hook gets value by reference and may change it. After a swallowed key the loop
            // keeps the same deadline, so the caller's time is not extended.
            if (hook(value) == HookResult::Consumed) continue;
        }
        return value;
    }
}

bool keyPressed() {
    auto& s = state();
    // Right after a wait (a loop asks after each step) the keyboard was just
    // looked at: another pass would find nothing new.
    if (!pc::polledJustNow()) pc::serviceNow();
    detail::serviceInputDeadline();
    // Drop what the pending buffer would yield nothing for (NUL pairs), keep pauses.
    for (;;) {
        if (s.pending.empty()) break;
        char c = s.pending.front();
        if (c == '~') {
            pc::clock::Ms now = pc::clock::nowMs();
            startPause(now);
            if (now < s.pauseUntilMs) return false;
            s.pauseUntilMs = 0;
            dropPending(1);
            continue;
        }
        if (c == '\0') {
            int scan = s.pending.size() > 1 ? static_cast<unsigned char>(s.pending[1]) : 0;
            if (scan != 0 && extendedKeyCode(scan) >= 0) return true;
            dropPending(s.pending.size() > 1 ? 2 : 1);
            continue;
        }
        return true;
    }
    return !s.typed.empty();
}

void unreadKeys(const std::vector<int>& keys) {
    auto& typed = state().typed;
    typed.insert(typed.begin(), keys.begin(), keys.end());
}

void flushTypeAhead() {
    auto& s = state();
    // Only keys typed before the screen that flushes shows: nothing is drawn
    // until they are gone.
    terminal::readInputOnly();
    s.typed.clear();
    // Drops a half-received sequence as well, or its bytes would turn up later as keys. The
    // decoder's mouse position stays, as later movement is measured from it.
    s.decoder.buffer.clear();
}

void setKeyHook(KeyHook hook) { state().hook = std::move(hook); }
const KeyHook& keyHook() { return state().hook; }

void setIdleHook(IdleHook hook, pc::clock::Ms intervalMs) {
    state().idle = std::move(hook);
    // At least 1 ms, since with 0 nextKey would loop without ever sleeping.
    state().idleIntervalMs = std::max<pc::clock::Ms>(1, intervalMs);
}

void setPendingKeys(std::string_view text) { setPendingKeys(text, std::string(text.size(), '\0')); }
// A mask shorter than the text is filled up with zeros (not secret), a longer one is cut. Clearing
// pauseUntilMs gives a "~" at the front of the new text its full pause.
void setPendingKeys(std::string_view text, std::string_view secretMask) {
    state().pending.assign(text);
    state().secret.assign(secretMask.substr(0, text.size()));
    state().secret.resize(text.size(), '\0');
    state().pauseUntilMs = 0;
}
void appendPendingKeys(std::string_view text) {
    state().pending.append(text);
    state().secret.append(text.size(), '\0');
}
bool lastKeyWasSecret() { return state().lastSecret; }
std::string pendingKeys() { return state().pending; }
void clearPendingKeys() { setPendingKeys({}); }

void scriptKeys(const std::vector<int>& keys) { takeDecoded(keys); }
void scriptInput(std::string_view bytes) { detail::feedInput(bytes); }

void resetKeyboard() { state() = KeyboardState{}; }

namespace detail {

void feedInput(std::string_view bytes) {
    auto& s = state();
    bool wasHolding = decoderHolding(s.decoder);
    std::vector<int> keys;
    decodeKeys(s.decoder, bytes, keys);
    takeDecoded(keys);
    // The timeout runs from the first held byte: ESC at 1000 and '[' at 1010 still count from
    // 1000. It restarts when keys came out, because the bytes held now are then newer ones.
    if (decoderHolding(s.decoder) && (!wasHolding || !keys.empty())) s.heldSinceMs = pc::clock::nowMs();
}

pc::clock::Ms inputDeadlineMs() {
    const auto& s = state();
    return decoderHolding(s.decoder) ? s.heldSinceMs + kEscTimeoutMs : pc::clock::kNever;
}

void serviceInputDeadline() {
    auto& s = state();
    if (!decoderHolding(s.decoder) || pc::clock::nowMs() < inputDeadlineMs()) return;
    std::vector<int> keys;
    // Leaves the decoder empty: a lone ESC becomes the ESC key, ESC O becomes ALT-O, and ESC [
    // becomes ESC and '['.
    decodeTimeout(s.decoder, keys);
    takeDecoded(keys);
}

}  // namespace detail

}  // namespace ui
