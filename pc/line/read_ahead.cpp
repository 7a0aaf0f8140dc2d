/*
 * Keeps unread bytes in one vector behind a moving head, so taking a byte only advances an index.
 * fill compacts the vector and tops it up from the descriptor; takeAll and toHex turn what is left
 * into text that fromHex and append can load again.
 */
#include "pc/line/read_ahead.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace pc {

void ReadAhead::append(std::string_view more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

ssize_t ReadAhead::fill(int fd, bool isSocket) {
    // With no room, a zero-length recv would return 0 and look like end of stream, so a full
    // buffer reports EAGAIN.
    if (full()) {
        errno = EAGAIN;
        return -1;
    }
    // The unread tail moves to the front (once per read, not per byte).
    if (head > 0) {
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    const std::size_t used = bytes.size();
    const std::size_t room = kCapacity - size();
    bytes.resize(used + room);
    ssize_t n = 0;
    do {
        n = isSocket ? ::recv(fd, bytes.data() + used, room, MSG_DONTWAIT) : ::read(fd, bytes.data() + used, room);
    } while (n < 0 && errno == EINTR);
    const int saved = errno;
    bytes.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
    errno = saved;
    return n;
}

std::string ReadAhead::takeAll() {
    std::string out(bytes.begin() + static_cast<std::ptrdiff_t>(head), bytes.end());
    bytes.clear();
    head = 0;
    return out;
}

namespace {
constexpr char kHex[] = "0123456789abcdef";
}

std::string toHex(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Unsigned first, as a negative char would index outside kHex; 0xA5 gives "a5".
        const auto b = static_cast<std::uint8_t>(c);
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

bool fromHex(std::string_view text, std::string& bytes) {
    if (text.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // Both characters must be used: "4g" parses as 4 but stops one short. Pairs decoded before
        // a failure stay in bytes.
        if (ec != std::errc() || end != text.data() + i + 2) return false;
        bytes += static_cast<char>(value);
    }
    return true;
}

}  // namespace pc
