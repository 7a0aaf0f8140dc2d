#include "pc/dos/child_relay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "pc/core/machine.h"
#include "pc/core/cpu.h"
#include "pc/core/wait.h"
#include "pc/dos/dos_exec.h"
#include "pc/modem/telnet.h"
#include "pc/dos/dos_testing.h"
#include "pc/line/line.h"

namespace pc::dos {
namespace {

// A port wired to one end of a socket pair as a line inherited from a parent;
// the test holds the remote end.
class ChildOnLine : public testing::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        resetMachine();
        newLine();
    }
    // A fresh pair (attaching another line closes the one attached before).
    void newLine() {
        if (remote >= 0) ::close(remote);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        remote = pair[0];
        line = pair[1];
    }
    void TearDown() override {
        resetMachine();
        if (remote >= 0) ::close(remote);
        ScratchDir::TearDown();
    }
    void attach(const std::string& options) {
        std::string error;
        auto backend = openInheritedBackend("fd:" + std::to_string(line) + options, 1, error);
        ASSERT_TRUE(backend) << error;
        attachLine(1, std::move(backend));
    }
    int run(const std::string& script) {
        return runProgramOnLine("/bin/sh", {"-c", script}, makeEnvironmentBlock(), 1);
    }
    void sendRemote(const std::string& bytes) {
        ASSERT_EQ(::send(remote, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    // Everything the remote has been sent so far.
    std::string readRemote() {
        std::string got;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(remote, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    static std::string fileText(const char* name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A byte the program reads from the UART after the child, within 5 s.
    std::string uartReads(std::size_t count) {
        std::string got;
        for (int i = 0; i < 500 && got.size() < count; ++i) {
            while (inb(0x3F8 + 5) & 1) got.push_back(static_cast<char>(inb(0x3F8)));
            if (got.size() < count) waitMs(10);  // the line is read at the wait's passes
        }
        return got;
    }
    int remote = -1;
    int line = -1;
};

TEST_F(ChildOnLine, RawLinePassesEveryByteUnchangedBothWays) {
    attach(",raw");
    // The 256 values include 255, which a telnet line would double.
    const std::string all = [] {
        std::string s;
        for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
        return s;
    }();
    sendRemote(all);
    EXPECT_EQ(run("head -c 256 > got && cat got"), 0);
    EXPECT_EQ(fileText("got"), all);
    EXPECT_EQ(readRemote(), all);
}

TEST_F(ChildOnLine, TelnetLineUndoublesAndDoublesIac) {
    // Binary both ways already agreed: only IAC doubling applies.
    telnet::State state = telnet::makeState(telnet::Mode::on, false);
    for (auto* o : {&state.options[telnet::kBinary], &state.options[telnet::kSuppressGoAhead]}) {
        o->us = telnet::Q::yes;
        o->him = telnet::Q::yes;
    }
    attach(",telnet=" + telnet::encode(state));
    sendRemote(std::string("A\xFF\xFF" "B\r\n", 5));
    EXPECT_EQ(run("head -c 4 > got; printf 'x\\377y\\r'"), 0);
    EXPECT_EQ(fileText("got"), std::string("A\xFF" "B\r", 4));
    // The child's 4 bytes go out as 5, its one 0xFF doubled.
    EXPECT_EQ(readRemote(), std::string("x\xFF\xFFy\r", 5));
    // The line itself is back.
    sendRemote("after");
    EXPECT_EQ(uartReads(5), "after");
}

// What the remote sent that the child never read (a host's prompt after a
// transfer) is the program's again, in order, on a paced line too.
TEST_F(ChildOnLine, BytesTheChildLeavesComeBackInOrder) {
    // The program takes a FIFO load per wait pass, and a paced line runs at
    // 2400 bit/s: a few KB, and a short prompt there.
    for (const auto& [options, size] : {std::pair{",raw", 4000}, std::pair{",raw,pace=on", 300}}) {
        SCOPED_TRACE(options);
        newLine();
        attach(options);
        std::string prompt(static_cast<std::size_t>(size), 'p');
        for (std::size_t i = 0; i < prompt.size(); i += 7) prompt[i] = static_cast<char>('a' + i % 26);
        const std::size_t first = prompt.size() / 5;
        sendRemote("take" + prompt.substr(0, first));
        EXPECT_EQ(run("head -c 4 > got"), 0);
        EXPECT_EQ(fileText("got"), "take");
        sendRemote(prompt.substr(first));
        const std::string got = uartReads(prompt.size());
        EXPECT_TRUE(got == prompt) << got.size() << " bytes, first difference at "
                                   << std::mismatch(got.begin(), got.end(), prompt.begin()).first - got.begin();
    }
}

TEST_F(ChildOnLine, RemoteHangingUpEndsTheChildsInputAfterItsLastBytes) {
    attach(",raw");
    sendRemote("last words");
    ::shutdown(remote, SHUT_WR);
    // cat stops at end of input, so the run would hang if the relay did not pass the hang-up on.
    EXPECT_EQ(run("cat > got"), 0);
    EXPECT_EQ(fileText("got"), "last words");
}

TEST_F(ChildOnLine, ChildKilledBySignalGivesTheLineBack) {
    attach(",raw");
    // 9 is SIGKILL, so the result is 137; the bytes printed before it still reach the remote.
    EXPECT_EQ(run("printf bye; kill -9 $$"), 128 + 9);
    EXPECT_EQ(readRemote(), "bye");
    sendRemote("menu");
    EXPECT_EQ(uartReads(4), "menu");
}

TEST_F(ChildOnLine, ThePortIsNoneForTheChildAndWithoutALineInputIsEmpty) {
    attach(",raw");
    EXPECT_EQ(run("test \"$HALVERIN_COM1\" = none"), 0);
    resetMachine();
    // With the port reset the child's input is /dev/null, so cat ends at once and leaves got
    // empty.
    EXPECT_EQ(run("cat > got; test ! -s got"), 0);
}

TEST_F(ChildOnLine, MissingProgramIsNotFound) {
    attach(",raw");
    EXPECT_EQ(runProgramOnLine("NOSUCHPROGRAM", {}, makeEnvironmentBlock(), 1), kRunNotFound);
    sendRemote("x");
    // No child ran to read the line, so the remote's byte is still there for the UART.
    EXPECT_EQ(uartReads(1), "x");
}

}  // namespace
}  // namespace pc::dos
