/*
 * Checks power-on, tracing and the hand-over to a child through what a program would see: port
 * reads, BIOS words, environment entries and the trace file. A pseudo-terminal stands in for the
 * serial device, with the test writing to its master end as the remote side. Each test sets its
 * variables before powerOn, because they are read there, and received bytes arrive only as the
 * waits run the UARTs.
 */
#include "pc/core/machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "pc/core/bios.h"
#include "pc/core/cpu.h"
#include "pc/line/trace.h"
#include "pc/core/wait.h"

namespace {

using namespace pc;

struct PowerOnTest : ::testing::Test {
    int master = -1, slave = -1;
    std::string ptyPath;
    std::string tracePath;
    void SetUp() override {
        char name[128];
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        ptyPath = name;
        char dir[] = "/tmp/pc_machine_XXXXXX";
        ASSERT_TRUE(::mkdtemp(dir));
        tracePath = std::string(dir) + "/trace.txt";
    }
    // The first test has already called powerOff, so it runs twice there. The trace file is
    // unlinked before rmdir, which needs an empty directory, and the last reset leaves no lines
    // for the next test.
    void TearDown() override {
        powerOff();
        for (const char* name :
             {"HALVERIN_COM1", "HALVERIN_COM2", "HALVERIN_COM3", "HALVERIN_COM4", "HALVERIN_TRACE"})
            ::unsetenv(name);
        ::close(master);
        ::close(slave);
        ::unlink(tracePath.c_str());
        ::rmdir(tracePath.substr(0, tracePath.rfind('/')).c_str());
        resetMachine();
    }
    // A trace file that does not exist reads as an empty string.
    std::string traceText() {
        std::ifstream in(tracePath);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
};

TEST_F(PowerOnTest, EnvironmentChoosesLinesBadValuesReadAsNone) {
    ::setenv("HALVERIN_COM1", "none", 1);
    ::setenv("HALVERIN_COM2", "/nonexistent/ttyX", 1);
    ::setenv("HALVERIN_COM3", ptyPath.c_str(), 1);
    ::setenv("HALVERIN_COM4", "serial", 1);
    ::setenv("HALVERIN_TRACE", tracePath.c_str(), 1);
    testing::internal::CaptureStderr();
    powerOn();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        errors.find(
            "HALVERIN_COM2=/nonexistent/ttyX: cannot open /nonexistent/ttyX: No such file or directory"),
        std::string::npos)
        << errors;
    EXPECT_NE(errors.find("HALVERIN_COM4=serial: unknown line"), std::string::npos) << errors;
    // COM1 is set to none, which is a valid choice and must not be reported.
    EXPECT_EQ(errors.find("COM1"), std::string::npos) << errors;
    // The same lines are kept for the program to show on its screen.
    EXPECT_EQ(lineProblems(),
              (std::vector<std::string>{"HALVERIN_COM2=/nonexistent/ttyX: cannot open /nonexistent/ttyX: No such "
                                        "file or directory; COM2 is not available",
                                        "HALVERIN_COM4=serial: unknown line (use modem, none, a device path, "
                                        "tcp:HOST:PORT or fd:N); COM4 is not available"}));

    // The COM table holds the present ports only; absent ones answer all ones.
    const std::uint16_t table[4] = {bios::peekWord(0x40, 0), bios::peekWord(0x40, 2), bios::peekWord(0x40, 4),
                                    bios::peekWord(0x40, 6)};
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[1], 0);
    EXPECT_EQ(table[2], 0x3E8);
    EXPECT_EQ(table[3], 0);
    EXPECT_EQ((bios::peekWord(0x40, 0x10) >> 9) & 7, 1);  // equipment word: one serial port
    // COM2's interrupt enable register: a port with no UART behind it reads as FFh.
    EXPECT_EQ(inb(0x2F9), 0xFF);
    // COM3's modem status: carrier 80h, DSR 20h and CTS 10h add up to B0h. The low four change
    // bits are zero because attaching clears them.
    EXPECT_EQ(inb(0x3EE), 0xB0);  // the pty: a live cable
    EXPECT_NE(lineOf(3), nullptr);
    EXPECT_EQ(lineOf(2), nullptr);

    // Bytes both ways and line changes reach the trace.
    bios::serialInit(2, 0xE3);
    // 0Bh is DTR (1), RTS (2) and OUT2 (8), which yields the control entry expected in the trace
    // below.
    outb(0x3EC, 0x0B);
    outb(0x3E8, 'H');
    outb(0x3E8, 'i');
    ASSERT_EQ(::write(master, "ok", 2), 2);
    std::string got;
    // Allows about a second for both bytes. The data-ready bit is tested before each read because
    // an empty receiver would return its last byte again.
    for (int i = 0; i < 100 && got.size() < 2; ++i) {
        while (inb(0x3ED) & 1) got.push_back(static_cast<char>(inb(0x3E8)));
        waitMs(10);
    }
    EXPECT_EQ(got, "ok");
    // Closes the trace, so that the file is complete before it is read.
    powerOff();
    const std::string trace = traceText();
    for (const char* expected :
         {"COM3 attached", "COM3 status DCD=1 DSR=1 CTS=1", "COM3 line 9600 8N1", "COM3 control DTR=1 RTS=1",
          "COM3 out 48", "COM3 in  6F", "COM2 HALVERIN_COM2=/nonexistent/ttyX: cannot open",
          "error: open /nonexistent/ttyX: No such file or directory"})
        EXPECT_NE(trace.find(expected), std::string::npos) << expected << "\n" << trace;
}

TEST_F(PowerOnTest, TraceKeepsTheLastBytesWhenTheProgramExits) {
    // The exit under test would end the test runner, so it happens in a forked child; waiting for
    // that child ensures the file is finished before it is read.
    const pid_t child = ::fork();
    if (child == 0) {
        trace::open(tracePath.c_str());
        const std::uint8_t bytes[] = {'A', 'T', 'H', '\r'};
        trace::bytes(1, true, bytes, sizeof bytes);
        std::exit(0);  // an ordinary exit, with no wait in between
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_NE(traceText().find("COM1 out 41 54 48 0D"), std::string::npos) << traceText();
}

TEST_F(PowerOnTest, DeviceLineIsHandedToTheChildByPathAndTakenBack) {
    ::setenv("HALVERIN_COM1", "none", 1);
    ::setenv("HALVERIN_COM2", (ptyPath + ",carrier=on").c_str(), 1);
    powerOn();
    std::vector<std::string> env{"PATH=/bin"};
    std::vector<int> fds;
    handLinesToChild(env, fds);
    // The device can be reopened by its path, so no descriptor has to be inherited.
    EXPECT_TRUE(fds.empty());
    EXPECT_NE(std::find(env.begin(), env.end(), "HALVERIN_COM2=" + ptyPath + ",carrier=on"), env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), "HALVERIN_COM1=none"), env.end());

    // While handed over the parent reads nothing: the bytes stay for the child.
    ASSERT_EQ(::write(master, "z", 1), 1);
    // Gives the parent's wait passes a chance to pick up the byte; without them the clear
    // data-ready bit would prove nothing.
    waitMs(30);
    EXPECT_EQ(inb(0x2FD) & 1, 0);
    takeLinesBack();
    std::string got;
    for (int i = 0; i < 100 && got.empty(); ++i) {
        while (inb(0x2FD) & 1) got.push_back(static_cast<char>(inb(0x2F8)));
        waitMs(10);
    }
    // The byte written during the hand-over was still in the pseudo-terminal, and the parent
    // receives it after taking the line back.
    EXPECT_EQ(got, "z");
}

}  // namespace
