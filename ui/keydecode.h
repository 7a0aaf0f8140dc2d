#pragma once
// Terminal input bytes to key codes: xterm, the Linux console and tmux
// sequences, SGR and X10 mouse reports, ALT by ESC prefix or meta bit,
// UTF-8 to code page 437. A resumable decoder: an incomplete sequence stays
// in the buffer until more bytes come or the caller times it out.
#include <string>
#include <string_view>
#include <vector>

#include "pc/core/clock.h"

namespace ui {

inline constexpr pc::clock::Ms kEscTimeoutMs = 25;
inline constexpr std::size_t kMaxSequence = 32;  // longer "sequences" are dropped

struct KeyDecoder {
    std::string buffer{};
    int mouseColumn = 0;  // last mouse cell (0: none yet)
    int mouseRow = 0;
};

// Decodes bytes appended to what the decoder holds; keys are appended to out.
void decodeKeys(KeyDecoder& decoder, std::string_view bytes, std::vector<int>& out);
// The held bytes taken as they stand (a lone ESC becomes the ESC key).
void decodeTimeout(KeyDecoder& decoder, std::vector<int>& out);
inline bool decoderHolding(const KeyDecoder& decoder) { return !decoder.buffer.empty(); }

namespace detail {
// The keyboard layer's own decoder and queue, fed by the terminal and by scripts.
void feedInput(std::string_view bytes);
pc::clock::Ms inputDeadlineMs();  // when a held sequence times out, or kNever
void serviceInputDeadline();      // times it out if its deadline has passed
}  // namespace detail

}  // namespace ui
