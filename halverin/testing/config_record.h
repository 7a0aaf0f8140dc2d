#pragma once
// HALVERIN.CFG records for the configuration tests: texts as the file holds
// them, a record written field by field, whole files as bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace halverin::testing {

using Bytes = std::vector<std::uint8_t>;

// Length-prefixed text as the file holds it.
inline Bytes lp(std::string_view s) {
    Bytes b(s.size() + 1, 0);
    b[0] = static_cast<std::uint8_t>(s.size());
    std::memcpy(b.data() + 1, s.data(), s.size());
    return b;
}

inline void put(Bytes& f, std::size_t offset, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), f.begin() + offset); }

// A 3719-byte record written field by field from the file layout table, with
// values other than the defaults wherever the table allows.
inline Bytes handFixture(std::string_view programPath) {
    Bytes f(3719, 0);
    put(f, 0, {0x02, 0x00});  // COM2
    put(f, 2, lp("ATZ^M"));
    put(f, 258, lp("AT&F S0=0^M"));
    put(f, 514, lp("~~~+++~~~ATH0^M"));
    put(f, 770, lp("ATDT"));
    put(f, 1026, lp("ATDP"));
    put(f, 1282, lp("ATDT 9,"));
    put(f, 1538, lp(""));
    put(f, 1794, lp("ATX3DT"));
    put(f, 2050, lp("NO CARRIER, BUSY"));
    const char* connects[] = {"CONNECT^M",    "CONNECT 1200",  "CONNECT 2400",  "CONNECT 4800",  "CONNECT 7200",
                              "CONNECT 9600", "CONNECT 12000", "CONNECT 14400", "CONNECT 19200", "CONNECT 38400/V42"};
    for (int i = 0; i < 10; ++i) put(f, 2306 + 51 * i, lp(connects[i]));
    put(f, 2816, lp("*.REP *.QWK"));
    put(f, 3072, lp("JANE Q DOE"));
    put(f, 3123, lp("132,5550000000"));
    const std::string program(programPath);
    put(f, 3174, lp(program));
    put(f, 3244, lp(program + "UP"));
    put(f, 3314, lp(program + "DOWN"));
    put(f, 3384, lp(program + "PROT/"));
    put(f, 3454, lp(program + "SPT/"));
    put(f, 3524, {'C', 0, 1});              // protocol, log off, sound on
    put(f, 3527, {0x00, 0xE1});             // 57600
    put(f, 3529, {'E', 7, 0, 2, 0});        // parity, data bits, stop bits
    put(f, 3534, {1, 2, 3, 1, 1, 1, 0, 45});  // locked, RTS/CTS, prefix 3, ANSI, echo, LF, no BS, 45 s
    put(f, 3542, {0, 15, 14, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 7, 2, 4, 6});  // border style 2 at 3558
    put(f, 3561, {15, 0x5A, 0x00, 1});      // 15 minutes, 90 s, READ.ME still to show
    put(f, 3565, lp("CONNECT 57600/ARQ"));
    put(f, 3616, lp("OK"));
    put(f, 3637, lp("NO DIALTONE"));
    put(f, 3658, {1, 1, 0, 0});
    put(f, 3662, {0xF8, 0x03, 0x04, 0x00, 0x0C, 0x00, 0xF8, 0x02, 0x03, 0x00, 0x0B, 0x00,
                  0xE8, 0x03, 0x04, 0x00, 0x0C, 0x00, 0xE8, 0x02, 0x03, 0x00, 0x0B, 0x00});
    put(f, 3686, {1});  // Zmodem auto start off
    put(f, 3687, {0xA5, 0x5A});  // unused bytes are carried through
    return f;
}

// --- Loading, saving and the recovery, in a directory of their own ---

inline Bytes readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void writeFile(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace halverin::testing
