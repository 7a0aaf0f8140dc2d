#pragma once
// The keyboard layer: key codes, reading keys (with the key hook and the idle
// hook), the pending-keystroke buffer and scripted keys for tests.
//
// Key codes: ordinary characters as their code-page-437 codes; an extended key
// of scan code s as 128 + s (s = 15, 16-25, 30-38, 44-50, 59-68, 71-73, 75, 77,
// 79-127) or s + 6 (s = 128-140); the mouse as 128-133.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/core/clock.h"

namespace ui {

namespace key {
inline constexpr int Backspace = 8;
inline constexpr int Tab = 9;
inline constexpr int Enter = 13;
inline constexpr int Esc = 27;
inline constexpr int Space = 32;
inline constexpr int MouseUp = 128;
inline constexpr int MouseDown = 129;
inline constexpr int MouseLeft = 130;
inline constexpr int MouseRight = 131;
inline constexpr int MouseRightButton = 132;
inline constexpr int MouseLeftButton = 133;
inline constexpr int AltEquals = 137;
inline constexpr int CtrlPgUp = 138;
inline constexpr int ShiftTab = 143;
inline constexpr int F1 = 187;  // F1..F10 = 187..196
inline constexpr int F2 = 188;
inline constexpr int F10 = 196;
inline constexpr int Home = 199;
inline constexpr int Up = 200;
inline constexpr int PgUp = 201;
inline constexpr int Left = 203;
inline constexpr int Right = 205;
inline constexpr int End = 207;
inline constexpr int Down = 208;
inline constexpr int PgDn = 209;
inline constexpr int Ins = 210;
inline constexpr int Del = 211;
inline constexpr int ShiftF1 = 212;  // ..221
inline constexpr int CtrlF1 = 222;   // ..231
inline constexpr int AltF1 = 232;    // ..241
inline constexpr int CtrlLeft = 243;
inline constexpr int CtrlRight = 244;
inline constexpr int CtrlEnd = 245;
inline constexpr int CtrlPgDn = 246;
inline constexpr int CtrlHome = 247;
constexpr int f(int n) { return F1 + n - 1; }         // n = 1..10
constexpr int ctrlF(int n) { return CtrlF1 + n - 1; }
constexpr int altF(int n) { return AltF1 + n - 1; }
constexpr int shiftF(int n) { return ShiftF1 + n - 1; }
// ALT with a letter (either case) or digit; 0 when there is no such key.
int alt(char c);
}  // namespace key

// The code of an extended key with this scan code, or -1 when it has none.
int extendedKeyCode(int scanCode);

// ---- reading ----
// Next key (pending buffer first, then typed or scripted keys); presents the
// screen before waiting, runs the idle hook while waiting and the key hook on
// every key.
int readKey();
// Like readKey, but gives up at deadlineMs (monotonic): nullopt then.
std::optional<int> readKeyUntil(pc::clock::Ms deadlineMs);
// True when a key can be read without waiting (services the devices once,
// unless they were polled less than a millisecond ago).
bool keyPressed();
// Puts keys read meanwhile back in front of the typed ones, in their order:
// the next reads deliver them again (through the key hook).
void unreadKeys(const std::vector<int>& keys);
// Discards keys typed (or scripted) and not read yet; the pending buffer stays.
void flushTypeAhead();

// ---- hooks ----
enum class HookResult {
    Deliver,  // the (possibly changed) key goes to the reader
    Consumed  // the key is swallowed; the read goes on with the next key
};
using KeyHook = std::function<HookResult(int& key)>;
using IdleHook = std::function<void()>;
// Runs inside every key read, on every key. An empty hook removes it.
void setKeyHook(KeyHook hook);
const KeyHook& keyHook();
// Runs while a key read waits: once before each wait, which lasts at most
// intervalMs (input still ends it at once).
void setIdleHook(IdleHook hook, pc::clock::Ms intervalMs = 100);

// ---- pending-keystroke buffer ----
// Characters delivered before typed keys, one per read. "~" is not delivered:
// it pauses 500 ms. NUL and the next character form one extended key (its
// scan code); NUL NUL yields no key.
void setPendingKeys(std::string_view text);  // replaces what is there
// The same with a mask of one byte per character: the characters whose byte
// is not zero are secret (a password typed for the user: echo it masked).
void setPendingKeys(std::string_view text, std::string_view secretMask);
// True when the key read last came from a secret pending character.
bool lastKeyWasSecret();
void appendPendingKeys(std::string_view text);
std::string pendingKeys();
void clearPendingKeys();
inline constexpr pc::clock::Ms kPendingPauseMs = 500;

// ---- scripted keys (tests, demos) ----
// Queued after the keys already typed; they pass through the hook like typed ones.
void scriptKeys(const std::vector<int>& keys);
// Terminal bytes fed to the key decoder as if typed.
void scriptInput(std::string_view bytes);
// Headless: a read that would wait for ever with nothing scripted throws this.
struct NoMoreKeys {};
// Clears queues, hooks and the pending buffer (tests).
void resetKeyboard();

}  // namespace ui
