/*
 * Checks the environment block byte by byte, then word splitting and shell choice, and last runs
 * real child processes. The block tests use small fixed sizes so that every NUL and spare byte can
 * be counted. The execution tests write small shell scripts into a scratch directory, put its bin
 * and bin2 on PATH in their own block and judge runProgram by exit codes and by files the scripts
 * leave behind. Terminal hooks and the end request descriptor are process-wide, so they are reset
 * after use.
 */
#include "pc/dos/dos_exec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pc/dos/dos_env.h"
#include "pc/dos/dos_testing.h"

namespace pc::dos {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Shows all bytes, the NULs included, where a plain C string would stop at the first one.
std::string blockText(const EnvironmentBlock& b) { return std::string(b.bytes.begin(), b.bytes.end()); }

TEST(EnvironmentBlock, StringsThenAnEmptyStringInAFixedSize) {
    EnvironmentBlock b = makeEnvironmentBlock({"PATH=/bin", "NOEQUALS", "PROMPT=$p$g"}, 32);
    ASSERT_EQ(b.bytes.size(), 32u);
    // The strings take 10 and 12 bytes with their NULs, and 10 more NULs fill the block to 32. The
    // explicit length is needed because the literal holds NULs.
    EXPECT_EQ(blockText(b), std::string("PATH=/bin\0PROMPT=$p$g\0", 22) + std::string(10, '\0'));
    EXPECT_EQ(usedBytes(b), 22u);
    EXPECT_EQ(getValue(b, "PROMPT"), "$p$g");
    bool found = true;
    EXPECT_EQ(getValue(b, "PROMPT="), "");  // the name never holds "="
    EXPECT_EQ(getValue(b, "prompt", &found), "");  // byte for byte: callers upper-case
    EXPECT_FALSE(found);
    EXPECT_THAT(strings(b), ElementsAre("PATH=/bin", "PROMPT=$p$g"));
}

// A replaced variable does not keep its place: the old string is taken out and the new one goes
// behind the others.
TEST(EnvironmentBlock, SetReplacesAtTheEndAndEmptyRemoves) {
    EnvironmentBlock b = makeEnvironmentBlock({"A=1", "PROMPT=$p$g", "B=2"}, 40);
    ASSERT_TRUE(setValue(b, "PROMPT", "[HV] $p$g"));
    EXPECT_THAT(strings(b), ElementsAre("A=1", "B=2", "PROMPT=[HV] $p$g"));
    ASSERT_TRUE(setValue(b, "HALDCMD", "TRUE"));
    EXPECT_EQ(getValue(b, "HALDCMD"), "TRUE");
    ASSERT_TRUE(setValue(b, "HALDCMD", ""));
    EXPECT_THAT(strings(b), ElementsAre("A=1", "B=2", "PROMPT=[HV] $p$g"));
    ASSERT_TRUE(removeValue(b, "A"));
    EXPECT_EQ(blockText(b), std::string("B=2\0PROMPT=[HV] $p$g\0", 21) + std::string(19, '\0'));
    // Removing an absent variable counts as success; only a bad name or lack of room gives false.
    EXPECT_TRUE(setValue(b, "ABSENT", ""));  // removing what is not there
    EXPECT_FALSE(setValue(b, "", "x"));
    EXPECT_FALSE(setValue(b, "A=B", "x"));
}

TEST(EnvironmentBlock, AShorterValueEndsAtItsOwnNul) {
    // The string moved to the end is shorter than what lay there before.
    EnvironmentBlock b = makeEnvironmentBlock({"PROMPT=$p$g", "PS1=[HV] $p$gL"}, 40);
    ASSERT_TRUE(setValue(b, "PS1", "$"));
    ASSERT_TRUE(setValue(b, "PROMPT", "$p"));
    // Bytes left over from a longer old string would show up here as an extra entry.
    EXPECT_THAT(strings(b), ElementsAre("PS1=$", "PROMPT=$p"));
}

TEST(EnvironmentBlock, NoRoomLeavesTheBlockUnchanged) {
    // 12 bytes: "A=1\0" (4) + "BB=22\0" (6) + final NUL leaves 1 spare byte.
    EnvironmentBlock b = makeEnvironmentBlock({"A=1", "BB=22"}, 12);
    const std::string before = blockText(b);
    EXPECT_FALSE(setValue(b, "C", "3"));        // needs 4
    EXPECT_FALSE(setValue(b, "A", "123"));      // grows by 2
    EXPECT_EQ(blockText(b), before);
    // "BB=22" and "A=12" take 6 + 5 = 11 bytes with their NULs, and the final empty string takes
    // the twelfth.
    EXPECT_TRUE(setValue(b, "A", "12"));        // grows by 1: exactly full
    EXPECT_EQ(blockText(b), std::string("BB=22\0A=12\0\0", 12));
    // Removal works in a full block too, and the 6 bytes it frees make room for the 4 of "C=3".
    EXPECT_TRUE(setValue(b, "BB", ""));
    EXPECT_TRUE(setValue(b, "C", "3"));
}

TEST(EnvironmentBlock, FromTheProcessWithRoomToSpare) {
    ::setenv("HALVERIN_ENV_TEST", "yes", 1);
    EnvironmentBlock b = makeEnvironmentBlock();
    EXPECT_EQ(getValue(b, "HALVERIN_ENV_TEST"), "yes");
    // The extra byte is the final empty string's NUL, which usedBytes does not count.
    EXPECT_EQ(b.bytes.size() - usedBytes(b), kEnvironmentSpareBytes + 1);
    ::unsetenv("HALVERIN_ENV_TEST");
}

TEST(CommandProcessor, ComspecThenShellThenBinSh) {
    EXPECT_EQ(commandProcessor(makeEnvironmentBlock({"COMSPEC=/bin/dash", "SHELL=/bin/bash"}, 100)).program,
              "/bin/dash");
    EXPECT_EQ(commandProcessor(makeEnvironmentBlock({"SHELL=/bin/bash"}, 100)).program, "/bin/bash");
    CommandProcessor none = commandProcessor(makeEnvironmentBlock({}, 100));
    EXPECT_EQ(none.program, "/bin/sh");
    EXPECT_EQ(none.commandSwitch, "-c");
}

TEST(CommandLineWords, BlanksSplitQuotesGroup) {
    EXPECT_THAT(splitWords("  -s  \"my file.txt\"\t1200 "), ElementsAre("-s", "my file.txt", "1200"));
    // Quotes inside a word do not split it, and a quoted nothing is still a word.
    EXPECT_THAT(splitWords("a\"\"b \"\""), ElementsAre("ab", ""));
    EXPECT_THAT(splitWords(""), ElementsAre());
}

// Each test gets a fresh scratch directory; scripts are named relative to it, so it also serves as
// the current directory of the children.
class ProgramExecution : public testing::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        makeDir("bin");
        makeDir("bin2");
        // The child's whole environment: PATH with bin before bin2, and one marker variable to
        // look for.
        env_ = makeEnvironmentBlock({"PATH=" + dir_ + "/bin:" + dir_ + "/bin2", "FOO=bar"}, 4096);
    }
    void TearDown() override {
        // The hooks installed by the tests reach local variables through static pointers, so they
        // must be gone before another test runs a program.
        setTerminalHandoff(nullptr, nullptr);
        ScratchDir::TearDown();
    }
    // The "#!" line lets execve start the file directly. chmod sets the mode exactly, whatever the
    // umask.
    void script(const std::string& path, const std::string& body, mode_t mode = 0755) {
        writeBytes(path, "#!/bin/sh\n" + body + "\n");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    // Cuts the scratch directory off the front so the expected values can be short; paths found
    // without PATH are relative already.
    std::string found(const std::string& name) {
        std::string p = resolveProgram(name, env_);
        return p.rfind(dir_ + "/", 0) == 0 ? p.substr(dir_.size() + 1) : p;
    }
    EnvironmentBlock env_;
};

// Each file sets up one rule: data exists twice but is executable only in bin2, Send.BAT has mixed
// case on disk, and dirprog is a directory, which must not count although it can be entered.
TEST_F(ProgramExecution, ResolvedAsDosDid) {
    script("bin/xhal", "exit 0");
    script("bin/tool.com", "exit 0");
    script("bin2/tool", "exit 0");
    script("bin/data", "exit 0", 0644);  // not executable: does not count
    script("bin2/data", "exit 0");
    script("bin/Send.BAT", "exit 0");
    script("local", "exit 0");
    makeDir("bin/dirprog");
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"XHAL.EXE", "bin/xhal"},      // NAME.EXE names the executable NAME
        {"xhal", "bin/xhal"},          // without extension: .COM, .EXE, then the bare name
        {"TOOL", "bin/tool.com"},      // .COM before the bare name, whatever the PATH order
        {"DATA", "bin2/data"},
        {"send.bat", "bin/Send.BAT"},  // an extension must exist as given
        {"send", ""},
        {"XHAL.COM", "bin/xhal"},
        {"xhal.sh", ""},
        {"LOCAL", "local"},            // the current directory first
        {"./local", "./local"},
        {"nodir/xhal", ""},            // a name with a directory is not looked up on PATH
        {"dirprog", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(found(c.name), c.expected) << c.name;
}

TEST_F(ProgramExecution, ExitCodesArgumentsAndEnvironment) {
    script("bin/rc", "exit $1");
    // Ends each argument with "|" so word boundaries show in the file. env is called by its full
    // path.
    script("bin/args", "printf '%s|' \"$@\" > args.out; /usr/bin/env > env.out; exit 0");
    EXPECT_EQ(runProgram("RC", {"0"}, env_), 0);
    EXPECT_EQ(runProgram("RC", {"7"}, env_), 7);
    // 255 is the highest exit code; the two failure results start at 256, so they can't collide
    // with it.
    EXPECT_EQ(runProgram("rc.exe", {"255"}, env_), 255);
    EXPECT_EQ(runProgram("ARGS", {"-s", "two words", "*"}, env_), 0);
    EXPECT_EQ(readBytes("args.out"), "-s|two words|*|");  // no shell between: "*" stays
    std::string envOut = readBytes("env.out");
    EXPECT_NE(envOut.find("FOO=bar\n"), std::string::npos);
    EXPECT_EQ(envOut.find("HOME="), std::string::npos) << "the block is the whole environment";
}

TEST_F(ProgramExecution, NotFoundAndNotStartable) {
    int suspended = 0;
    // A hook is a plain function pointer, so its lambda can't capture anything and reaches the
    // local counter through this static.
    static int* counter = nullptr;
    counter = &suspended;
    setTerminalHandoff([] { ++*counter; }, [] { ++*counter; });
    EXPECT_EQ(runProgram("XYZ", {}, env_), kRunNotFound);
    EXPECT_EQ(suspended, 0) << "nothing is handed over for a missing program";
    // Executable by its mode, but with no format execve knows: the child starts, execve fails and
    // the errno comes back through the pipe.
    writeBytes("bin/junk", "no interpreter line\n");
    ::chmod("bin/junk", 0755);
    EXPECT_EQ(runProgram("junk", {}, env_), kRunStartFailed);
    script("bin/badinterp", "exit 0");
    writeBytes("bin/badinterp", "#!/nonexistent/interpreter\n");
    // execve reports a missing interpreter with the same ENOENT as a missing file, hence the same
    // result.
    EXPECT_EQ(runProgram("badinterp", {}, env_), kRunNotFound);
}

TEST_F(ProgramExecution, TerminalIsHandedOverAroundTheChild) {
    static std::vector<std::string>* events = nullptr;
    std::vector<std::string> log;
    events = &log;
    setTerminalHandoff([] { events->push_back("suspend"); }, [] { events->push_back("resume"); });
    script("bin/marker", "echo ran >> marker.out");
    EXPECT_EQ(runProgram("marker", {}, env_), 0);
    // One call each, in this order, around a child that ran to its end.
    EXPECT_THAT(log, ElementsAre("suspend", "resume"));
    EXPECT_EQ(readBytes("marker.out"), "ran\n");
}

// The script looks for the given descriptor number in its own /proc entry. A descriptor opened
// without close-on-exec would pass through execve unless runProgram closes it in the child.
TEST_F(ProgramExecution, ChildGetsNoOtherDescriptors) {
    // Exit 2: the check itself is broken (fd 1 must be there); 1: a leak.
    script("bin/fdcheck", "[ -e /proc/self/fd/1 ] || exit 2; [ -e /proc/self/fd/$1 ] && exit 1; exit 0");
    const int leaky = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    // Descriptors 0-2 are inherited by design, so a lower number would prove nothing.
    ASSERT_GE(leaky, 3);
    EXPECT_EQ(runProgram("fdcheck", {std::to_string(leaky)}, env_), 0);
    ::close(leaky);
}

TEST_F(ProgramExecution, CtrlCInTheChildDoesNotEndTheParent) {
    // The child sends SIGINT to the parent and to itself: it dies of it
    // (default action), the parent ignores it while the child runs.
    script("bin/interrupt", "kill -INT $PPID; kill -INT $$; exit 0");
    // SIGINT is 2, so 130. Getting here at all shows that the parent ignored its own copy of the
    // signal.
    EXPECT_EQ(runProgram("interrupt", {}, env_), 128 + SIGINT);
}

TEST_F(ProgramExecution, AnEndRequestEndsTheChild) {
    // The child asks for the end itself (through a FIFO the parent watches)
    // once it is ready for it: SIGTERM ends it; one that ignores SIGTERM is
    // killed after the grace time. Either way runProgram returns.
    ASSERT_EQ(::mkfifo("request", 0600), 0);
    // Opened for both directions, the FIFO does not wait for a partner and does not hang up when a
    // child closes its end. O_NONBLOCK lets the drain loop below stop once it is empty.
    const int request = ::open("request", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(request, 0);
    setEndRequestDescriptor(request);
    // exec keeps the process id, so SIGTERM reaches sleep itself and no second process is left
    // behind.
    script("bin/polite", "echo x > request; exec /bin/sleep 600");
    // An ignored signal stays ignored across exec, so sleep ignores SIGTERM as well and only
    // SIGKILL, after 2000 ms, ends it.
    script("bin/stubborn", "trap '' TERM; echo x > request; exec /bin/sleep 600");
    struct Case {
        const char* program;
        int result;
    };
    for (const Case& c : {Case{"polite", 128 + SIGTERM}, Case{"stubborn", 128 + SIGKILL}}) {
        EXPECT_EQ(runProgram(c.program, {}, env_), c.result) << c.program;
        char drained[8];
        // The request stays readable until it is read; left there, it would end the next child
        // before that child had set its trap.
        while (::read(request, drained, sizeof drained) > 0) {
        }
        EXPECT_FALSE(endRequested());
    }
    // Taken out before the close, so that no later wait polls a closed descriptor.
    setEndRequestDescriptor(-1);
    ::close(request);
}

TEST_F(ProgramExecution, CommandProcessorTakesSlashC) {
    // Stands in for a shell: it exits with 99 unless it gets "-c", and hands its second argument
    // alone to the real sh.
    script("bin/myshell", "[ \"$1\" = -c ] || exit 99; exec /bin/sh -c \"$2\"");
    ASSERT_TRUE(setValue(env_, "COMSPEC", "myshell"));
    // Gives 3 only if the words arrive joined as "exit 3"; passed separately, the shell would see
    // a bare "exit".
    EXPECT_EQ(runProgram("", {"/C", "exit", "3"}, env_), 3);
    // The quoted word keeps its apostrophe and unexpanded $HOME, while the unquoted ">" still
    // works as a redirection.
    EXPECT_EQ(runProgram("", {"/c", "printf", shellQuote("it's $HOME"), ">", "q.out"}, env_), 0);
    EXPECT_EQ(readBytes("q.out"), "it's $HOME");
    // Another program gets "/C" as it is.
    script("bin/first", "[ \"$1\" = /C ]");
    EXPECT_EQ(runProgram("first", {"/C"}, env_), 0);
    // An empty name does not fall back to /bin/sh when COMSPEC names something that can't be
    // found.
    ASSERT_TRUE(setValue(env_, "COMSPEC", "nosuchshell"));
    EXPECT_EQ(runProgram("", {}, env_), kRunNotFound);
}

}  // namespace
}  // namespace pc::dos
