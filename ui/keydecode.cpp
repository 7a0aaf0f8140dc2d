#include "ui/keydecode.h"

#include <cstdint>

#include "ui/cp437.h"
#include "ui/keyboard.h"

namespace ui {
namespace {

enum Mod { kShift = 1, kAlt = 2, kCtrl = 4 };

enum class Step { Done, NeedMore };

// A base key with xterm modifier bits.
int withModifiers(int base, int mods) {
    if (base >= key::F1 && base <= key::F10) {
        int n = base - key::F1 + 1;
        if (mods & kCtrl) return key::ctrlF(n);
        if (mods & kAlt) return key::altF(n);
        if (mods & kShift) return key::shiftF(n);
        return base;
    }
    if (!(mods & kCtrl)) return base;
    switch (base) {
        case key::PgUp: return key::CtrlPgUp;
        case key::PgDn: return key::CtrlPgDn;
        case key::Home: return key::CtrlHome;
        case key::End: return key::CtrlEnd;
        case key::Left: return key::CtrlLeft;
        case key::Right: return key::CtrlRight;
        // CTRL-Up/Down (scan codes 141, 145) have no code: plain Up/Down.
        default: return base;
    }
}

int tildeKey(int n) {
    switch (n) {
        case 1: case 7: return key::Home;
        case 2: return key::Ins;
        case 3: return key::Del;
        case 4: case 8: return key::End;
        case 5: return key::PgUp;
        case 6: return key::PgDn;
        case 11: case 12: case 13: case 14: case 15: return key::f(n - 10);
        case 17: case 18: case 19: case 20: case 21: return key::f(n - 11);
        case 23: return extendedKeyCode(133);  // F11
        case 24: return extendedKeyCode(134);  // F12
        default: return -1;
    }
}

int letterKey(char c) {
    switch (c) {
        case 'A': return key::Up;
        case 'B': return key::Down;
        case 'C': return key::Right;
        case 'D': return key::Left;
        case 'H': return key::Home;
        case 'F': return key::End;
        case 'P': return key::f(1);
        case 'Q': return key::f(2);
        case 'R': return key::f(3);
        case 'S': return key::f(4);
        default: return -1;
    }
}

// The keypad in application mode (SS3 M, SS3 j..y, SS3 X): its characters.
int keypadKey(char c) {
    if (c == 'M') return key::Enter;
    if (c == 'X') return '=';
    if (c >= 'j' && c <= 'y') return "*+,-./0123456789"[c - 'j'];
    return -1;
}

void mouseMove(KeyDecoder& d, int column, int row, std::vector<int>& out) {
    if (d.mouseColumn != 0) {
        int dx = column - d.mouseColumn, dy = row - d.mouseRow;
        for (; dy < 0; ++dy) out.push_back(key::MouseUp);
        for (; dy > 0; --dy) out.push_back(key::MouseDown);
        for (; dx < 0; ++dx) out.push_back(key::MouseLeft);
        for (; dx > 0; --dx) out.push_back(key::MouseRight);
    }
    d.mouseColumn = column;
    d.mouseRow = row;
}

// One mouse report: button code b (xterm encoding), cell, press or release.
void mouseReport(KeyDecoder& d, int b, int column, int row, bool press, std::vector<int>& out) {
    if (b & 64) {  // wheel
        if (press) out.push_back((b & 1) ? key::MouseDown : key::MouseUp);
        return;
    }
    if (b & 32) {  // motion
        mouseMove(d, column, row, out);
        return;
    }
    d.mouseColumn = column;
    d.mouseRow = row;
    if (!press) return;
    switch (b & 3) {
        case 0: out.push_back(key::MouseLeftButton); break;
        case 2: out.push_back(key::MouseRightButton); break;
        default: break;
    }
}

// CSI: buffer[i] is ESC, buffer[i+1] is '['. Sets used to the bytes taken.
Step decodeCsi(KeyDecoder& d, std::size_t i, std::size_t& used, std::vector<int>& out) {
    const std::string& s = d.buffer;
    std::size_t j = i + 2;
    if (j >= s.size()) return Step::NeedMore;
    if (s[j] == '[') {  // Linux console F1-F5: ESC [ [ A..E
        if (j + 1 >= s.size()) return Step::NeedMore;
        char c = s[j + 1];
        if (c >= 'A' && c <= 'E') out.push_back(key::f(c - 'A' + 1));
        used = j + 2 - i;
        return Step::Done;
    }
    if (s[j] == 'M') {  // X10 mouse: ESC [ M b x y, each + 32
        if (j + 3 >= s.size()) return Step::NeedMore;
        int b = static_cast<std::uint8_t>(s[j + 1]) - 32;
        int column = static_cast<std::uint8_t>(s[j + 2]) - 32;
        int row = static_cast<std::uint8_t>(s[j + 3]) - 32;
        if ((b & 3) == 3 && !(b & 96)) {  // release: only the position
            d.mouseColumn = column;
            d.mouseRow = row;
        } else {
            mouseReport(d, b, column, row, true, out);
        }
        used = j + 4 - i;
        return Step::Done;
    }
    bool sgrMouse = s[j] == '<';
    if (sgrMouse) ++j;
    int params[4] = {-1, -1, -1, -1};
    int count = 0;
    for (;; ++j) {
        if (j >= s.size()) {
            if (j - i > kMaxSequence) {
                used = j - i;  // garbage: drop it
                return Step::Done;
            }
            return Step::NeedMore;
        }
        char c = s[j];
        if (c >= '0' && c <= '9') {
            if (count == 0) count = 1;
            int& p = params[count - 1];
            if (p < 0) p = 0;
            if (p < 100000) p = p * 10 + (c - '0');
        } else if (c == ';') {
            if (count == 0) count = 1;
            if (count < 4) ++count;
        } else if (static_cast<std::uint8_t>(c) >= 0x20 && static_cast<std::uint8_t>(c) < 0x40) {
            // other parameter or intermediate bytes: keep reading
        } else {
            break;
        }
        if (j - i > kMaxSequence) {
            used = j + 1 - i;
            return Step::Done;
        }
    }
    char final = s[j];
    used = j + 1 - i;
    if (sgrMouse) {
        if ((final == 'M' || final == 'm') && params[0] >= 0 && params[1] > 0 && params[2] > 0)
            mouseReport(d, params[0], params[1], params[2], final == 'M', out);
        return Step::Done;
    }
    int mods = params[1] > 1 ? params[1] - 1 : 0;
    int k = -1;
    switch (final) {
        case '~': k = tildeKey(params[0]); break;
        case '^': k = tildeKey(params[0]), mods |= kCtrl; break;   // rxvt
        case '$': k = tildeKey(params[0]), mods |= kShift; break;  // rxvt
        case 'Z': k = key::ShiftTab, mods = 0; break;
        default:
            if (params[0] <= 1) k = letterKey(final);
            break;
    }
    if (k >= 0) out.push_back(withModifiers(k, mods));
    return Step::Done;
}

// Decodes one key or sequence at buffer[i]; used is set to the bytes taken.
Step decodeOne(KeyDecoder& d, std::size_t i, std::size_t& used, std::vector<int>& out) {
    const std::string& s = d.buffer;
    auto b = static_cast<std::uint8_t>(s[i]);
    used = 1;
    if (b == 27) {
        if (i + 1 >= s.size()) return Step::NeedMore;
        char next = s[i + 1];
        if (next == '[') return decodeCsi(d, i, used, out);
        if (next == 'O') {
            if (i + 2 >= s.size()) return Step::NeedMore;
            int k = letterKey(s[i + 2]);
            if (k < 0) k = keypadKey(s[i + 2]);
            if (k >= 0) out.push_back(k);
            used = 3;
            return Step::Done;
        }
        if (next == 27) {
            if (i + 2 >= s.size()) return Step::NeedMore;
            if (s[i + 2] == '[' || s[i + 2] == 'O') {  // rxvt: ALT as ESC before the key's sequence
                std::vector<int> inner;
                std::size_t innerUsed = 0;
                if (decodeOne(d, i + 1, innerUsed, inner) == Step::NeedMore) return Step::NeedMore;
                for (int k : inner) out.push_back(withModifiers(k, kAlt));
                used = 1 + innerUsed;
                return Step::Done;
            }
            out.push_back(key::Esc);  // ESC ESC: the first is a key of its own
            return Step::Done;
        }
        int k = key::alt(next);
        if (k != 0) {
            out.push_back(k);
            used = 2;
        } else {
            out.push_back(key::Esc);  // ESC then an ordinary key
        }
        return Step::Done;
    }
    if (b == 127) {
        out.push_back(key::Backspace);
        return Step::Done;
    }
    if (b < 0x80) {
        out.push_back(b);
        return Step::Done;
    }
    int extra = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    bool valid = extra > 0;
    if (valid) {
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= s.size()) return Step::NeedMore;
            if ((static_cast<std::uint8_t>(s[i + k]) & 0xC0) != 0x80) valid = false;
        }
    }
    if (!valid) {  // a meta-bit byte: ALT with the low seven bits
        int k = key::alt(static_cast<char>(b & 0x7F));
        if (k != 0) out.push_back(k);
        return Step::Done;
    }
    char32_t c = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
    // A picture of a control code (U+266A is 13) would act as that key (Enter): dropped.
    int code = unicodeToCp437(c);
    if (code >= 32) out.push_back(code);
    used = extra + 1;
    return Step::Done;
}

}  // namespace

void decodeKeys(KeyDecoder& d, std::string_view bytes, std::vector<int>& out) {
    d.buffer.append(bytes);
    std::size_t i = 0;
    while (i < d.buffer.size()) {
        std::size_t used = 0;
        if (decodeOne(d, i, used, out) == Step::NeedMore) break;
        i += used;
    }
    d.buffer.erase(0, i);
}

void decodeTimeout(KeyDecoder& d, std::vector<int>& out) {
    if (d.buffer.empty()) return;
    // ESC and one character left alone: ALT with it (ESC O is ALT-O, not a cut sequence).
    if (d.buffer.size() == 2 && d.buffer[0] == 27 && key::alt(d.buffer[1]) != 0) {
        out.push_back(key::alt(d.buffer[1]));
        d.buffer.clear();
        return;
    }
    // Take the first byte on its own (ESC as the ESC key), then decode the rest again.
    std::string rest = d.buffer.substr(1);
    auto first = static_cast<std::uint8_t>(d.buffer[0]);
    d.buffer.clear();
    if (first == 27) out.push_back(key::Esc);
    else if (first >= 0x80) {
        int k = key::alt(static_cast<char>(first & 0x7F));
        if (k != 0) out.push_back(k);
    } else {
        out.push_back(first);
    }
    decodeKeys(d, rest, out);
    if (!d.buffer.empty()) decodeTimeout(d, out);
}

}  // namespace ui
