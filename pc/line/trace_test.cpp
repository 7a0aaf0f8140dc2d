/*
 * Checks the masking of outbound secrets by sending text through a real temporary trace file and
 * searching what was written. The helper flushes after each send, then adds inbound bytes that
 * spell the same word, which must stay readable.
 */
#include "pc/line/trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace pc::trace {
namespace {

std::string traced(const std::string& secret, const std::vector<std::string>& sends) {
    char path[] = "/tmp/halverin-trace-XXXXXX";
    const int fd = ::mkstemp(path);
    ::close(fd);
    open(path);
    setSecret(secret);
    for (const std::string& s : sends) {
        bytes(1, true, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        flush();  // the wait flushes between keys
    }
    bytes(1, false, reinterpret_cast<const std::uint8_t*>("sesame"), 6);
    // Clearing the secret releases a prefix that is still held, as stars, while the file is open.
    setSecret({});
    close();
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path);
    return text;
}

TEST(TraceSecret, OutboundSecretIsMaskedEvenWhenSentByteByByte) {
    const std::string text = traced("sesame", {"PW: ", "s", "e", "s", "a", "m", "e", "\r", "ses", "x"});
    EXPECT_EQ(text.find("|s|"), std::string::npos) << text;
    EXPECT_EQ(text.find("out 73 65 73 61 6D 65"), std::string::npos) << text;
    EXPECT_NE(text.find("|PW: |"), std::string::npos) << text;
    // The single letters stay held across the flushes, so the six stars come out together on one
    // line.
    EXPECT_NE(text.find("|******|"), std::string::npos) << text;
    EXPECT_NE(text.find("|sesx|"), std::string::npos) << text;  // a prefix that was not the secret
    EXPECT_NE(text.find("in  73 65 73 61 6D 65"), std::string::npos) << text;  // received bytes unchanged
}

TEST(TraceSecret, ASecretPrefixLeftAtTheEndIsMasked) {
    const std::string text = traced("sesame", {"ab", "ses"});
    EXPECT_NE(text.find("|ab|"), std::string::npos) << text;
    // 2A is the hex code of '*', one for each letter of the held "ses".
    EXPECT_NE(text.find("2A 2A 2A"), std::string::npos) << text;
    EXPECT_EQ(text.find("|ses|"), std::string::npos) << text;
}

}  // namespace
}  // namespace pc::trace
