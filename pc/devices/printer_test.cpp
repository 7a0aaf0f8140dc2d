/*
 * Exercises the printer functions through real destinations in a scratch directory: plain files, a
 * FIFO, /dev/full and a shell script acting as the print spooler. The fixture limits PATH to an
 * initially empty spool directory, so an installed lp or lpr is not picked up; fakeSpooler puts a
 * script there when a test wants one. Tests open a destination, write, turn the status byte into a
 * word with state, and read back what arrived. The printer keeps its state between calls and
 * tests, so TearDown has to close it and reset it.
 */
#include "pc/devices/printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pc/dos/dos_testing.h"

namespace pc::printer {
namespace {

// The checks a caller makes of the status byte, in its order.
std::string state(std::uint8_t s) {
    // 0xB8 picks bits 7, 5, 4 and 3, and 0x90 wants 7 and 4 set with 5 and 3 clear; the other bits
    // do not matter, so 0xD7 is ready as well as 0x90.
    if ((s & 0xB8) == 0x90) return "ready";
    if (s & kOutOfPaper) return "out of paper";
    if (!(s & kSelected)) return "off line";
    if (!(s & kNotBusy)) return "busy";
    if (s & kIoError) return "error";
    return "?";
}

class Printer : public dos::testing::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        const char* path = std::getenv("PATH");
        oldPath_ = path != nullptr ? path : "";
        makeDir("spool");
        ::setenv("PATH", (dir_ + "/spool").c_str(), 1);
        setSpoolerProgram("");
        setBusyTimeoutMs(0);
    }
    void TearDown() override {
        // Closed first because close can still hand a job to the spooler, which needs the test's
        // PATH and directory.
        close();
        openWith("none");
        setSpoolerProgram("");
        ::setenv("PATH", oldPath_.c_str(), 1);
        ScratchDir::TearDown();
    }
    // A spooler that keeps each job (and its arguments) in numbered files.
    void fakeSpooler(const std::string& name, int exitCode = 0) {
        std::string path = "spool/" + name;
        const std::string jobs = dir_ + "/jobs/";
        // The script sets its own PATH because the inherited one has no cat. It counts n up to the
        // first free job number, so three jobs land in job0, job1 and job2, and it stores the
        // input before it exits, even with a failing exitCode.
        writeBytes(path, "#!/bin/sh\nPATH=/usr/bin:/bin\nn=0\nwhile [ -e " + jobs + "job$n ]; do n=$((n+1)); done\n" +
                             "echo \"$@\" > " + jobs + "args$n\ncat > " + jobs + "job$n\n" +
                             "echo 'request id is lp-1'\nexit " + std::to_string(exitCode) + "\n");
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
        if (::access("jobs", F_OK) != 0) makeDir("jobs");
    }
    std::string oldPath_;
};

TEST_F(Printer, NoneIsOffLine) {
    EXPECT_FALSE(openWith("none"));
    EXPECT_EQ(sink(), Sink::None);
    EXPECT_EQ(state(status()), "off line");
    EXPECT_FALSE(writeByte('x'));
}

TEST_F(Printer, FileGetsRawBytesAppended) {
    writeBytes("lpt.out", "old");
    ASSERT_TRUE(openWith(dir_ + "/lpt.out"));
    EXPECT_EQ(sink(), Sink::Path);
    EXPECT_EQ(state(status()), "ready");
    // The length is given because the text holds a NUL; the literal is split after \x0F since the
    // a would be read as another hex digit.
    const std::string raw("\x0F" "a\r\n\x1A\0\xFF\x1B@\x0C", 10);
    EXPECT_TRUE(write(raw));
    EXPECT_TRUE(writeByte(0));
    EXPECT_TRUE(close());
    EXPECT_EQ(readBytes("lpt.out"), "old" + raw + std::string(1, '\0'));
    ASSERT_TRUE(openWith(dir_ + "/new.out"));  // a missing file is made
    EXPECT_TRUE(write("x"));
    EXPECT_EQ(readBytes("new.out"), "x");
}

TEST_F(Printer, DevicePathStatusFollowsItsRealState) {
    EXPECT_FALSE(openWith(dir_ + "/nodir/lpt.out"));
    EXPECT_EQ(state(status()), "off line");
    EXPECT_FALSE(openWith(dir_));  // a directory cannot be printed on
    EXPECT_EQ(state(status()), "error");
    EXPECT_FALSE(openWith("/dev/nonexistent-lp"));
    EXPECT_EQ(state(status()), "off line");
    EXPECT_EQ(::access("/dev/nonexistent-lp", F_OK), -1) << "never created under /dev";

    // /dev/full opens normally but refuses writes with ENOSPC, so the status changes at the write
    // and not at the open.
    ASSERT_TRUE(openWith("/dev/full"));
    EXPECT_EQ(state(status()), "ready");
    EXPECT_FALSE(write("page"));
    EXPECT_EQ(state(status()), "out of paper");
}

TEST_F(Printer, FifoWithoutReaderIsOffLineAndAFullOneIsBusy) {
    ASSERT_EQ(::mkfifo("lpt.fifo", 0600), 0);
    const std::string fifo = dir_ + "/lpt.fifo";
    EXPECT_FALSE(openWith(fifo));
    EXPECT_EQ(state(status()), "off line");

    // A non-blocking open for reading succeeds without a writer, and makes the drain loop further
    // down end with an error once the pipe is empty instead of hanging.
    int reader = ::open("lpt.fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(state(status()), "ready");  // there now: the open is retried
    EXPECT_TRUE(write("hello"));
    // The reader takes nothing more: the pipe fills and the printer is busy.
    EXPECT_FALSE(write(std::string(1 << 20, 'x')));
    // The write was 1,048,576 bytes, well over the 65,536 a Linux pipe holds by default, and with
    // the zero timeout from SetUp it does not wait for room.
    EXPECT_EQ(state(status()), "busy");
    setBusyTimeoutMs(50);  // waits for room, then gives up the same way
    EXPECT_FALSE(write("y"));
    EXPECT_EQ(state(status()), "busy");
    char buf[5];
    ASSERT_EQ(::read(reader, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    while (::read(reader, buf, sizeof buf) > 0) {
    }
    EXPECT_TRUE(write("x"));
    EXPECT_EQ(state(status()), "ready");

    ::close(reader);  // the reader goes away: off line, and no SIGPIPE
    EXPECT_FALSE(write("lost"));
    EXPECT_EQ(state(status()), "off line");
}

TEST_F(Printer, SpoolerGetsAJobAtEachFormFeedAndAtClose) {
    fakeSpooler("lp");
    ASSERT_TRUE(openWith("lp"));
    EXPECT_EQ(sink(), Sink::Spooler);
    EXPECT_EQ(state(status()), "ready");
    // The form feed belongs to the job it ends, so this write finishes one job and leaves page 2
    // pending.
    EXPECT_TRUE(write("page 1\r\n\x0Cpage 2"));
    EXPECT_TRUE(writeByte(0x0C));
    EXPECT_TRUE(write(std::string("tail\0\xFF", 6)));
    EXPECT_EQ(readBytes("jobs/job0"), "page 1\r\n\x0C");
    EXPECT_EQ(readBytes("jobs/job1"), "page 2\x0C");
    EXPECT_NE(::access("jobs/job2", F_OK), 0) << "the rest waits for a form feed or close";
    EXPECT_TRUE(close());
    EXPECT_EQ(readBytes("jobs/job2"), std::string("tail\0\xFF", 6));
    EXPECT_EQ(readBytes("jobs/args0"), "-o raw\n");
    EXPECT_TRUE(close());
    EXPECT_NE(::access("jobs/job3", F_OK), 0) << "no empty job";
}

TEST_F(Printer, SpoolerFallsBackToLprAndIsOffLineWithoutEither) {
    EXPECT_FALSE(openWith(""));
    EXPECT_EQ(sink(), Sink::Spooler);
    EXPECT_EQ(state(status()), "off line");
    EXPECT_FALSE(write("x\x0C"));

    fakeSpooler("lpr");
    EXPECT_EQ(state(status()), "ready");  // installed meanwhile
    EXPECT_TRUE(write("job\x0C"));
    EXPECT_EQ(readBytes("jobs/args0"), "-l\n");
    EXPECT_EQ(readBytes("jobs/job0"), "job\x0C");
}

TEST_F(Printer, RefusedJobIsAnErrorUntilOneIsTaken) {
    fakeSpooler("lp", 1);
    ASSERT_TRUE(openWith("lp"));
    EXPECT_FALSE(write("job\x0C"));
    EXPECT_EQ(state(status()), "error");
    fakeSpooler("lp", 0);
    EXPECT_TRUE(write("again\x0C"));
    EXPECT_EQ(state(status()), "ready");
}

TEST_F(Printer, OpenReadsTheEnvironment) {
    ::setenv("HALVERIN_LPT1", (dir_ + "/env.out").c_str(), 1);
    EXPECT_TRUE(open());
    EXPECT_TRUE(write("e"));
    EXPECT_EQ(readBytes("env.out"), "e");
    ::setenv("HALVERIN_LPT1", "none", 1);
    // open reads the variable afresh, so the second value replaces the file.
    EXPECT_FALSE(open());
    EXPECT_EQ(sink(), Sink::None);
    ::unsetenv("HALVERIN_LPT1");
}

}  // namespace
}  // namespace pc::printer
