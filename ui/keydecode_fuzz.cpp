// Terminal input bytes, fed in pieces, must decode to key codes 0-255 without
// crashing, and the decoder never holds more than one sequence's worth.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ui/keydecode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ui::KeyDecoder decoder;
    std::vector<int> keys;
    // The first byte says where to cut the rest into reads.
    const std::size_t step = 1 + data[0] % 16;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    for (std::size_t i = 0; i < bytes.size(); i += step) {
        ui::decodeKeys(decoder, bytes.substr(i, step), keys);
        if (decoder.buffer.size() > ui::kMaxSequence + 16) std::abort();
    }
    ui::decodeTimeout(decoder, keys);
    if (!decoder.buffer.empty()) std::abort();
    for (int k : keys)
        if (k < 0 || k > 255) std::abort();
    return 0;
}
