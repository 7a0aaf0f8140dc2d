#pragma once
// HALVERIN_TRACE=FILE: a time-stamped trace of line bytes, modem line changes
// and platform errors. Every call is cheap when tracing is off.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc::trace {

void open(const char* path);  // nullptr or empty: off
void close();
// Inline: the UART asks for every byte it moves.
extern bool opened;
inline bool enabled() {
    return opened;
}
void bytes(int port, bool outbound, const std::uint8_t* data, std::size_t size);
void event(int port, std::string_view text);  // port 0: not port related
void error(std::string_view what, int errnoValue);
// Writes out gathered bytes (the wait calls it before blocking).
void flush();
// Outbound bytes spelling secret are traced as '*' (a prefix of it is held
// back until it is known not to be the secret). Empty: nothing is masked.
void setSecret(std::string_view secret);

}  // namespace pc::trace
