#pragma once
// What a line backend has read from its descriptor and the UART has not taken
// yet. Filled in blocks when the wait finds the descriptor ready, emptied a
// byte at a time by the UART without a system call; handed to a child with
// the line (as ",pending=HEX").
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct ReadAhead {
    static constexpr std::size_t kCapacity = 16384;
    std::vector<std::uint8_t> bytes;
    std::size_t head = 0;

    std::size_t size() const { return bytes.size() - head; }
    bool empty() const { return head == bytes.size(); }
    bool full() const { return size() >= kCapacity; }
    // Read again only once half is taken: reads stay large on a paced line.
    bool wantsMore() const { return size() <= kCapacity / 2; }
    std::uint8_t at(std::size_t i) const { return bytes[head + i]; }
    void drop(std::size_t count) {
        head += count;
        if (head >= bytes.size()) {
            bytes.clear();
            head = 0;
        }
    }
    void append(std::string_view more);
    // One read (recv on a socket) of what fits; the call's result: bytes
    // read, 0 at end of stream, -1 with errno set (EAGAIN when nothing).
    ssize_t fill(int fd, bool isSocket);
    // Everything held, emptying it.
    std::string takeAll();
};

std::string toHex(std::string_view bytes);
bool fromHex(std::string_view text, std::string& bytes);

}  // namespace pc
