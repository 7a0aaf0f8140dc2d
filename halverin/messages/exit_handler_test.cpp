/*
 * Each way out of the program is tried in a child process through EXPECT_EXIT, which compares the
 * child's exit status and searches its standard error for a pattern. The probes therefore print to
 * stderr when the serial port is released or DTR falls, and the order of the printed lines proves
 * the order of the steps. What the child leaves on disk is read by the parent afterwards from the
 * fixture's temporary directory. Both processes must therefore use the same directory.
 */
#include "halverin/messages/exit_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/serial/serial.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/wait.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

// Every test that installs the handler does so in a death-test child: the
// handler is installed once per process.

std::string readText(const std::string& name) {
    // A file that cannot be opened gives an empty string rather than an error, so a missing log
    // shows up as a failed text match in the caller.
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// gtest catches what escapes a death-test statement; a noexcept frame lets
// the exception reach std::terminate as an uncaught one does.
void throwRuntimeError() { throw std::runtime_error("boom"); }
void throwPastNoexcept() noexcept { throwRuntimeError(); }

// Has the plain function type of ExitAction, and writes to stderr because that is the stream
// EXPECT_EXIT searches.
void reportSerialRelease() { std::fputs("serial released\n", stderr); }

class ExitHandler : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/halexit_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        ui::terminal::startHeadless();
        ui::resetVideo();
        pc::clock::useVirtual(pc::clock::Date{1992, 12, 21, 1}, pc::clock::TimeOfDay{10, 0, 0, 0});
        // The configuration is rebuilt for each test from the new directory, with the slash
        // already attached; errorFile() looks for the log in that same place.
        configuration = defaultConfiguration(dir + "/");
        configuration.soundEnabled = false;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string errorFile() const { return readText(dir + "/HALVERIN.ERF"); }

    std::string dir;
};

// The blanks at both ends belong to the text: the trailing one is why the logged lines below end
// in "11 \r\n" and not "11\r\n".
TEST(SystemErrorText, LocationAndCode) {
    EXPECT_EQ(systemErrorText("0x1A2B", 11), " System error at 0x1A2B Error Code = 11 ");
}

TEST_F(ExitHandler, NormalEndReleasesTheSerialPortAndRestoresTheCursor) {
    // atexit functions run last registered first, so the lambda prints before the handler releases
    // the port. The pattern holds both lines in sequence and fails if they are swapped.
    EXPECT_EXIT(
        {
            ui::setCursorShape(ui::CursorShape::Half);
            installExitHandler();
            setSerialCloseAction(reportSerialRelease);
            ui::setCursorShape(ui::CursorShape::Block);
            ui::showCursor(false);
            std::atexit([] {
                // Registered after the handler: runs before it.
                std::fputs("before\n", stderr);
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "before\nserial released\n");
    // Half is the shape at installation and Block the one in use later, so the expected 1 shows
    // that the saved shape came back. The handler is called directly so that the cursor can still
    // be inspected; the second call, made by std::exit, finds handlerRan set and returns.
    EXPECT_EXIT(
        {
            ui::setCursorShape(ui::CursorShape::Half);
            installExitHandler();
            ui::setCursorShape(ui::CursorShape::Block);
            ui::showCursor(false);
            runExitHandler();
            const ui::Cursor c = ui::cursor();
            std::fprintf(stderr, "shape %d visible %d\n", static_cast<int>(c.shape), c.visible ? 1 : 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "shape 1 visible 1");
}

TEST_F(ExitHandler, RuntimeErrorsAreReportedAsErrorOne) {
    struct Case {
        const char* what;
        void (*fail)();
        const char* logged;
    };
    // Only the exception case can name its location, the demangled type in capitals. For a signal
    // the location is a code address that varies with the build, so just the ending with the
    // signal number is compared.
    const Case cases[] = {
        {"uncaught exception", throwPastNoexcept,
         "FATAL ERROR -  SYSTEM ERROR AT STD::RUNTIME_ERROR ERROR CODE = 217 \r\n"},
        {"segmentation fault", [] { ::raise(SIGSEGV); }, "ERROR CODE = 11 \r\n"},
        {"floating point exception", [] { ::raise(SIGFPE); }, "ERROR CODE = 8 \r\n"},
        {"abort", [] { std::abort(); }, "ERROR CODE = 6 \r\n"},
    };
    for (const Case& k : cases) {
        // Without this, the record of the previous case could satisfy the checks when the current
        // child logs nothing.
        std::filesystem::remove(dir + "/HALVERIN.ERF");
        EXPECT_EXIT(
            {
                installExitHandler();
                setSerialCloseAction(reportSerialRelease);
                k.fail();
            },
            ::testing::ExitedWithCode(1), "serial released")
            << k.what;
        const std::string erf = errorFile();
        EXPECT_THAT(erf, ::testing::HasSubstr(" SYSTEM ERROR AT ")) << k.what;
        EXPECT_THAT(erf, ::testing::EndsWith(k.logged)) << k.what;
    }
}

TEST_F(ExitHandler, TermAndHangUpEndThroughTheHandlerAtTheNextWait) {
    for (int sig : {SIGTERM, SIGHUP}) {
        // The signal handler only records the signal, so the line after raise still prints; the
        // wait then services the pending signal and ends the program. The pattern has no room for
        // "wait returned" between its two lines. SIGTERM is 15 and gives exit code 143, SIGHUP is
        // 1 and gives 129.
        EXPECT_EXIT(
            {
                installExitHandler();
                setSerialCloseAction(reportSerialRelease);
                ::raise(sig);
                std::fputs("still running\n", stderr);
                pc::waitMs(60000);
                std::fputs("wait returned\n", stderr);
            },
            ::testing::ExitedWithCode(128 + sig), "still running\nserial released\n");
    }
}

TEST_F(ExitHandler, InterruptAndQuitAreIgnored) {
    // Under their default actions either signal would kill the child, and ExitedWithCode rejects a
    // death by signal. Reaching exit code 7 shows that both were passed over.
    EXPECT_EXIT(
        {
            installExitHandler();
            ::raise(SIGINT);
            ::raise(SIGQUIT);
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

// Reports DTR going down after it has been up.
struct DtrProbe final : pc::LineBackend {
    // Keeps a DTR that is set low before it was ever raised from being reported as a drop.
    bool dtrWasUp = false;
    bool receiveByte(std::uint8_t&) override { return false; }
    void transmitByte(std::uint8_t) override {}
    void setControl(bool dtr, bool) override {
        if (dtr) dtrWasUp = true;
        else if (dtrWasUp) std::fputs("DTR dropped\n", stderr);
    }
    pc::ModemLines lines() override { return pc::ModemLines{false, true, true, false}; }
    void addPollFds(std::vector<pollfd>&, bool, bool) override {}
    std::string handOver(std::vector<int>&) override { return "none"; }
};

TEST_F(ExitHandler, SerialPortClosesWithDtrDroppedOnEveryWayOut) {
    struct Case {
        const char* what;
        void (*end)();
        int code;
    };
    const Case cases[] = {
        {"normal end", [] { endProgram(0); }, 0},
        {"error 1", [] { ErrorReporter(1, "test"); }, 1},
        {"run-time error", [] { ::raise(SIGBUS); }, 1},
    };
    for (const Case& k : cases) {
        // The port is opened on the probe before the ending is tried, and exit code 99 tells a
        // failed open from the codes expected here. The close action must be set before k.end(),
        // since none of the three endings returns.
        EXPECT_EXIT(
            {
                pc::resetMachine();
                pc::attachLine(1, std::make_unique<DtrProbe>());
                serialInitBuffers(4096, 4096, 0, 0, 0);
                if (!serialOpen(1, 2400, 'N', 8, 1)) std::exit(99);
                installExitHandler();
                setSerialCloseAction([] { serialClose(true); });
                k.end();
            },
            ::testing::ExitedWithCode(k.code), "DTR dropped")
            << k.what;
    }
}

}  // namespace
}  // namespace halverin
