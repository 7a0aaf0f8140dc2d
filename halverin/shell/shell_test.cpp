/*
 * Checks the shell module at two levels: the environment and prompt helpers on their own, then
 * child programs run as real processes. The child tests write small scripts into a temporary
 * program directory, run them through runChild or shellToOs, and judge the result by exit code, by
 * the files left in that directory and by the headless screen. Environment and current directory
 * belong to the whole process, so the fixture saves both before a test and puts them back after
 * it.
 */
#include "halverin/shell/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "halverin/config/config.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/dos/dos.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {
namespace {

namespace fs = std::filesystem;

TEST(Environment, NamesAreUpperCasedAndEmptyValuesRemove) {
    pc::dos::EnvironmentBlock block = pc::dos::makeEnvironmentBlock({"PATH=/bin", "PROMPT=$p$g"}, 40);
    EXPECT_EQ(getEnvironmentValue(block, "prompt"), "$p$g");
    EXPECT_EQ(getEnvironmentValue(block, "Prompt="), "$p$g");
    EXPECT_EQ(getEnvironmentValue(block, ""), "");
    EXPECT_TRUE(setEnvironmentValue(block, "haldcmd", "TRUE"));
    EXPECT_EQ(pc::dos::getValue(block, "HALDCMD"), "TRUE");
    EXPECT_FALSE(setEnvironmentValue(block, "", "x"));
    // The limit of 40 leaves room for HALDCMD=TRUE (12 characters) but not for LONG= with its 30
    // x's (35 characters).
    EXPECT_FALSE(setEnvironmentValue(block, "LONG", std::string(30, 'x')));  // no room: unchanged
    EXPECT_EQ(getEnvironmentValue(block, "HALDCMD"), "TRUE");
    EXPECT_TRUE(setEnvironmentValue(block, "HALDCMD", ""));
    EXPECT_EQ(pc::dos::strings(block), (std::vector<std::string>{"PATH=/bin", "PROMPT=$p$g"}));
}

TEST(Environment, DosPromptAsAPosixShellPrompt) {
    EXPECT_EQ(posixPrompt("[HV ON-LINE!] $p$g"), "[HV ON-LINE!] ${PWD}>");
    // $x is no known code and vanishes, while the lone $ at the end stays. Capital $P$G work like
    // $p$g.
    EXPECT_EQ(posixPrompt("$P$G $$ $l$b$q$x$"), "${PWD}> $ <|=$");
}

// A program directory with a recording command processor.
class ChildPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        ui::terminal::startHeadless();
        ui::resetVideo();
        ui::resetKeyboard();
        pc::resetMachine();
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{12, 0, 0, 0});
        char pattern[] = "/tmp/halverin-shell-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(pc::dos::ok(pc::dos::currentDirectory(previous)));
        configuration = defaultConfiguration(dir.string() + "/");
        configuration.soundEnabled = false;
        env = pc::dos::programEnvironment();
    }
    void TearDown() override {
        pc::dos::programEnvironment() = env;
        // The directory is left before it is removed, or the process would stand in one that no
        // longer exists.
        pc::dos::changeDirectory(previous);
        fs::remove_all(dir);
        ui::resetKeyboard();
        pc::clock::useReal();
    }
    std::string script(const std::string& name, const std::string& body) {
        const fs::path path = dir / name;
        // The unnamed stream closes at the end of this statement, so the script is complete before
        // it runs; Linux refuses to execute a file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir;
    std::string previous;
    pc::dos::EnvironmentBlock env;
};

TEST_F(ChildPrograms, ExitCodesComeBackAndArgumentWordsStayWhole) {
    const std::string echo = script("echoargs", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > " +
                                                    (dir / "args").string() + "\nexit 7");
    EXPECT_EQ(runChild(echo, {"a b", "it's", "$HOME;x"}), 7);
    EXPECT_EQ(read("args"), "[a b][it's][$HOME;x]");
    // Death by a signal comes back as 128 plus the signal number, here 137.
    EXPECT_EQ(runChild(script("killed", "kill -9 $$"), {}), 128 + 9);
}

TEST_F(ChildPrograms, MissingProgramReportsError31AndGives512) {
    EXPECT_EQ(runChild("XYZ", {}), kChildNotFound);
    EXPECT_EQ(runChild(dir.string() + "/nothere.exe", {}), kChildNotFound);
    // Both failures go to one error file. The directory part is dropped, the name is in capitals,
    // and a name without an extension ends in a dot.
    const std::string erf = read("HALVERIN.ERF");
    EXPECT_NE(erf.find(" ERROR #31 - XYZ. NOT FOUND! "), std::string::npos) << erf;
    EXPECT_NE(erf.find(" ERROR #31 - NOTHERE.EXE NOT FOUND! "), std::string::npos) << erf;
}

TEST_F(ChildPrograms, NoCommandProcessorSaysSoAndWaitsForAKey) {
    ASSERT_TRUE(pc::dos::setValue(pc::dos::programEnvironment(), "COMSPEC", "/no/such/shell"));
    // Queued before the call because runChild itself waits for the key.
    ui::scriptKeys({'x'});
    EXPECT_EQ(runChild("", {}), kChildNotFound);
    EXPECT_EQ(ui::rowText(1).substr(0, 57), "Cannot shell to DOS as command processor cannot be found.");
    EXPECT_EQ(ui::rowText(2).substr(0, 26), "Press any key to return...");
    EXPECT_FALSE(ui::keyPressed());  // the key was taken
}

TEST_F(ChildPrograms, ShellMarksItsEnvironmentAndPutsEverythingBack) {
    const std::string out = (dir / "env").string();
    const std::string shell = script("myshell", "{ echo \"$HALDCMD\"; echo \"$PROMPT\"; echo \"$PS1\"; pwd; } > " +
                                                    out + "; cd /");
    pc::dos::EnvironmentBlock& block = pc::dos::programEnvironment();
    ASSERT_TRUE(pc::dos::setValue(block, "COMSPEC", shell));
    ASSERT_TRUE(pc::dos::setValue(block, "PROMPT", "$p$g"));
    ASSERT_TRUE(pc::dos::setValue(block, "PS1", ""));
    ui::writeText(1, 5, 7, "before the shell");
    ui::setCursor(4, 9);
    const ui::Screen before = ui::screen();
    shellToOs();
    // The last line shows that the child ran in the directory current before the call. Its own cd
    // / moves only the child process.
    EXPECT_EQ(read("env"), "TRUE\n[HV] $p$g\n[HV] ${PWD}>\n" + previous + "\n");
    EXPECT_EQ(pc::dos::getValue(block, "HALDCMD"), "");
    EXPECT_EQ(pc::dos::getValue(block, "PROMPT"), "$p$g");
    // Starts true so that getValue has to clear it; the value alone would not tell an absent PS1
    // from an empty one.
    bool found = true;
    pc::dos::getValue(block, "PS1", &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(ui::screen(), before);
    std::string now;
    ASSERT_TRUE(pc::dos::ok(pc::dos::currentDirectory(now)));
    EXPECT_EQ(fs::path(now), fs::canonical(dir));  // back in the program directory
}

}  // namespace
}  // namespace halverin
