/*
 * Checks the title screen, the READ.ME viewer, the main menu and the start rules against a
 * headless screen. Keys come from scripts, from an idle hook that types while the program waits,
 * or from a device that types at a set time; results are read from screen cells, from the clock
 * and from the shared globals. The exact time comparisons need a clock that moves only through the
 * program's own waits. Switches and menu position are globals, so tests set them first or put them
 * back.
 */
#include "halverin/startup/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "halverin/common/flags.h"
#include "halverin/common/screen.h"
#include "halverin/config/config.h"
#include "halverin/testing/screen_fixture.h"
#include "pc/core/clock.h"
#include "pc/core/wait.h"
#include "pc/dos/dos.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {
namespace {

namespace fs = std::filesystem;

class StartupScreen : public testing::HeadlessScreenTest {
protected:
    void SetUp() override {
        HeadlessScreenTest::SetUp();
        // Reset for each test, because a test may leave a switch on; the FAST banner test does.
        autoDiallerSession = false;
        switchFast = false;
    }
};

// A program directory of its own, made current for the test.
class ProgramDirectory : public StartupScreen {
protected:
    void SetUp() override {
        StartupScreen::SetUp();
        char pattern[] = "/tmp/halverin-startup-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        // Remembered before the change of directory, since TearDown has to go back there.
        ASSERT_TRUE(pc::dos::ok(pc::dos::currentDirectory(previous)));
        ASSERT_TRUE(pc::dos::ok(pc::dos::changeDirectory(dir.string())));
        // The slash is needed: file names are appended straight to the program path.
        configuration = defaultConfiguration(dir.string() + "/");
    }
    void TearDown() override {
        pc::dos::changeDirectory(previous);
        fs::remove_all(dir);
        StartupScreen::TearDown();
    }
    // Binary mode keeps the "\r\n" line ends as given, and the stream is closed on return, so the
    // code under test sees the whole text.
    void write(const std::string& name, const std::string& text) {
        std::ofstream out(dir / name, std::ios::binary);
        out << text;
    }
    fs::path dir;
    std::string previous;
};

TEST_F(StartupScreen, FastBannerStillWaitsForAKeyOrTheTimeout) {
    switchFast = true;
    const pc::clock::Ms start = pc::clock::nowMs();
    showBanner();
    // No drawing pause is left with FAST, so the whole time is the final wait of 69 * 100 ms.
    EXPECT_EQ(pc::clock::nowMs() - start, 6900);
    EXPECT_EQ(ui::textAt(17, 18, 47), " HALVERIN COMMUNICATIONS SOFTWARE version 1.50 ");
    EXPECT_EQ(ui::cellAt(1, 1).ch, 178);
    EXPECT_EQ(ui::attrAt(1, 1), ui::attr(7, 1));
    EXPECT_EQ(ui::cellAt(5, 6).ch, 201);  // double-line box corner
    EXPECT_EQ(ui::cellAt(17, 9).ch, 178);  // first cell of the big H
    EXPECT_EQ(ui::attrAt(17, 9), ui::attr(14, 0));

    // Keys typed ahead are discarded; a key pressed during the wait ends it.
    ui::scriptKeys({'a'});
    bool pressed = false;
    // Types 'x' once, when the program first idles. The 'a' queued above is gone by then, as
    // showBanner discards what was typed ahead.
    ui::setIdleHook([&] {
        if (!pressed) ui::scriptKeys({'x'});
        pressed = true;
    });
    const pc::clock::Ms keyed = pc::clock::nowMs();
    showBanner();
    // The hook holds a reference to the local pressed, so it must go before the test ends.
    ui::setIdleHook({});
    EXPECT_TRUE(pressed);
    EXPECT_LT(pc::clock::nowMs() - keyed, 6900);
    EXPECT_FALSE(ui::keyPressed());
}

TEST_F(StartupScreen, BannerWithoutFastPausesPerCell) {
    ui::scriptKeys({'x'});
    const pc::clock::Ms start = pc::clock::nowMs();
    showBanner();
    // 10 ms for every block of the big letters, 25 ms for every step of the title.
    EXPECT_GT(pc::clock::nowMs() - start, 48 * 25);
}

// Types a key when the clock reaches atMs, whatever the program is doing then.
struct KeyAt final : pc::Device {
    pc::clock::Ms atMs = 0;
    int key = 0;
    bool typed = false;
    void addPollFds(std::vector<pollfd>&) override {}
    // Gives the waiting program the time to wake up for this key, and kNever once it is typed, so
    // that it causes no more wake-ups.
    pc::clock::Ms nextDeadlineMs() override { return typed ? pc::clock::kNever : atMs; }
    void service(std::span<const pollfd>) override {
        // service may be called before the deadline, or again after it; the key is typed once and
        // not early.
        if (typed || pc::clock::readMs() < atMs) return;
        ui::scriptKeys({key});
        typed = true;
    }
};

TEST_F(StartupScreen, KeyTypedWhileTheTitleIsDrawnEndsItsWait) {
    // Typed ahead of the title: discarded, the wait runs out. Typed during the
    // animation (early, or in its last step): the title ends when it is drawn.
    struct Case {
        const char* name;
        pc::clock::Ms typedAfterMs;  // from the start; -1 before it
        bool waitsItOut;
    };
    // Measures the drawing alone: the 'x' queued first is discarded, so the wait runs its full
    // 6900 ms, which is then taken off.
    const pc::clock::Ms animationMs = [] {
        const pc::clock::Ms start = pc::clock::nowMs();
        ui::scriptKeys({'x'});
        showBanner();
        return pc::clock::nowMs() - start - 6900;
    }();
    ASSERT_GT(animationMs, 48 * 25);
    for (const Case& c : {Case{"before", -1, true}, Case{"early", 100, false},
                          Case{"last step", animationMs - 10, false}}) {
        const pc::clock::Ms start = pc::clock::nowMs();
        KeyAt key;
        key.key = 'k';
        if (c.typedAfterMs < 0) {
            ui::scriptKeys({'k'});
        } else {
            key.atMs = start + c.typedAfterMs;
            pc::addDevice(&key);
        }
        showBanner();
        // The device is a local of this pass, so it is taken out before it goes out of scope.
        pc::removeDevice(&key);
        const pc::clock::Ms took = pc::clock::nowMs() - start;
        // A key typed while drawing does not shorten the drawing; it only removes the wait, so the
        // time is exactly animationMs.
        EXPECT_EQ(took, animationMs + (c.waitsItOut ? 6900 : 0)) << c.name;
        EXPECT_FALSE(ui::keyPressed()) << c.name;
    }
}

// Keys typed one at a time whenever a key read waits (so the quit question's
// type-ahead flush does not take them).
void typeWhileWaiting(std::vector<int> keys) {
    // The hook outlives this function, so it shares ownership of the queue. Each idle call types
    // one key, and an empty queue types nothing.
    auto queue = std::make_shared<std::vector<int>>(std::move(keys));
    ui::setIdleHook([queue] {
        if (queue->empty()) return;
        ui::scriptKeys({queue->front()});
        queue->erase(queue->begin());
    });
}

TEST_F(StartupScreen, QuitQuestionAnsweredNoReturnsToTheHighlightedItem) {
    struct Case {
        const char* name;
        std::vector<int> keys;
        bool quits;
        int item;  // highlighted when the menu is shown again
    };
    const Case cases[] = {
        {"ESC then N", {ui::key::Down, ui::key::Down, ui::key::Down, ui::key::Esc, 'n'}, false, 4},
        {"ESC then right button", {ui::key::Up, ui::key::Esc, ui::key::MouseRightButton}, false, 7},
        {"QUIT item then ESC", {ui::key::Up, ui::key::Enter, ui::key::Esc}, false, 7},
        {"ESC then ENTER", {ui::key::Esc, ui::key::Enter}, true, 1},
    };
    // The bar starts on item 1 each time: three Downs reach 4, and Up wraps round to 7. ENTER
    // chooses an item in the menu but means yes at the quit question, hence the last case quits.
    for (const Case& c : cases) {
        mainMenuItem = 1;
        typeWhileWaiting(c.keys);
        EXPECT_EQ(mainMenuPass(), c.quits) << c.name;
        // Removes keys left over from this case before the next one.
        ui::setIdleHook({});
        EXPECT_EQ(mainMenuItem, c.item) << c.name;
        EXPECT_EQ(mainMenu().selected, c.item) << c.name;
    }
    mainMenuItem = 1;
}

TEST_F(StartupScreen, AutoDiallerSessionShowsNoTitle) {
    autoDiallerSession = true;
    const pc::clock::Ms start = pc::clock::nowMs();
    showBanner();
    EXPECT_EQ(pc::clock::nowMs() - start, 0);
    // Row 18 is where the title text would stand.
    EXPECT_EQ(ui::rowText(18), std::string(80, ' '));
    autoDiallerSession = false;
}

TEST(StartupRules, ReadMeLineColours) {
    const std::string bar(1, static_cast<char>(205));
    EXPECT_EQ(readMeColour("plain text"), 11);
    EXPECT_EQ(readMeColour("they appear here"), 10);
    // Both words match, and the later rule for "version" wins over "appear"; the frame characters
    // below win over both.
    EXPECT_EQ(readMeColour("appears in version 1.50"), 15);
    EXPECT_EQ(readMeColour(std::string(kCreditText)), 15);
    EXPECT_EQ(readMeColour("version " + bar), 14);
    EXPECT_EQ(readMeColour(std::string(1, static_cast<char>(186))), 14);
}

TEST(StartupRules, SwitchesAndShellItem) {
    configuration.showReadMeFlag = false;
    switchFast = switchNoChecking = switchAuto = autoDiallerSession = false;
    parseStartSwitches({"fast", "NoChecking", "FIRST"});
    EXPECT_TRUE(switchFast);
    EXPECT_TRUE(switchNoChecking);
    EXPECT_TRUE(configuration.showReadMeFlag);
    EXPECT_FALSE(switchAuto);
    // The first call must not have set AUTO, and this one shows that the form with a file name
    // counts too.
    parseStartSwitches({"AUTO=NIGHT.AUT"});
    EXPECT_TRUE(switchAuto);
    EXPECT_TRUE(autoDiallerSession);
    switchFast = switchNoChecking = switchAuto = autoDiallerSession = false;

    shellTargetName = "Linux";
    EXPECT_EQ(shellMenuItemText(), " Shell To Linux ");
    mainMenuItem = 3;
    const ui::Menu menu = mainMenu();
    ASSERT_EQ(menu.items.size(), 7u);
    // Items count from 0 here but from 1 in the menu, so the shell item 6 is items[5].
    EXPECT_EQ(menu.items[5].text, " Shell To Linux ");
    EXPECT_EQ(menu.items[2].text, " Terminal Mode ");
    EXPECT_EQ(menu.items[6].description, "Exit from HALVERIN");
    EXPECT_EQ(menu.selected, 3);
    mainMenuItem = 1;
}

TEST_F(ProgramDirectory, ReadMeIsShownByPagesAndOnlyOnce) {
    std::string text;
    for (int i = 1; i <= 25; ++i) text += "line " + std::to_string(i) + "\r\n";
    text += std::string(100, 'w') + "\r\n";
    write("READ.ME", text);
    configuration.showReadMeFlag = true;
    std::vector<std::string> pages;
    // Runs as each page's key is delivered, before showReadMe clears the page, and notes the first
    // row, the last text row and the prompt.
    ui::setKeyHook([&](int&) {
        pages.push_back(ui::trimRight(ui::rowText(1)) + "|" + ui::trimRight(ui::rowText(23)) + "|" +
                        ui::trim(ui::rowText(25)));
        return ui::HookResult::Deliver;
    });
    ui::scriptKeys({' ', ' '});
    showReadMe();
    ui::setKeyHook({});
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], "line 1|line 23|Press any key to continue");
    EXPECT_EQ(pages[1], "line 24|" "|Press any key to continue");
    EXPECT_FALSE(configuration.showReadMeFlag);
    // Clearing the flag also saves the configuration, which creates this file.
    EXPECT_TRUE(fs::exists(dir / "HALVERIN.CFG"));
}

TEST_F(ProgramDirectory, LongReadMeLinesAreCutAtEighty) {
    // The lower-case file name is found as well. The 20 characters beyond column 80 are dropped,
    // not wrapped, so "next" stands on row 2.
    write("read.me", std::string(100, 'w') + "\r\nnext\r\n");
    std::string first, second;
    ui::setKeyHook([&](int&) {
        first = ui::rowText(1);
        second = ui::trimRight(ui::rowText(2));
        return ui::HookResult::Deliver;
    });
    ui::scriptKeys({' '});
    showReadMe();
    ui::setKeyHook({});
    EXPECT_EQ(first, std::string(80, 'w'));
    EXPECT_EQ(second, "next");
}

TEST_F(ProgramDirectory, MissingReadMeKeepsTheFlag) {
    configuration.showReadMeFlag = true;
    showReadMe();
    EXPECT_TRUE(configuration.showReadMeFlag);
    // Nothing was shown, so nothing is saved and the next start can still show the text.
    EXPECT_FALSE(fs::exists(dir / "HALVERIN.CFG"));
}

TEST_F(ProgramDirectory, SupportFileAttributesAreReset) {
    write("CLUBS.PHN", "x");
    write("HALVERIN.LOG", "x");
    write("OTHER.TXT", "x");
    for (const char* name : {"CLUBS.PHN", "HALVERIN.LOG", "OTHER.TXT"})
        fs::permissions(dir / name, fs::perms::owner_write, fs::perm_options::remove);
    resetSupportFileAttributes();
    auto writable = [&](const char* name) {
        return (fs::status(dir / name).permissions() & fs::perms::owner_write) != fs::perms::none;
    };
    EXPECT_TRUE(writable("CLUBS.PHN"));
    EXPECT_TRUE(writable("HALVERIN.LOG"));
    // OTHER.TXT fits none of the masks and is no support file, so it stays read-only.
    EXPECT_FALSE(writable("OTHER.TXT"));
}

TEST_F(ProgramDirectory, FileAndDirectoryTests) {
    write("ONE.TXT", "x");
    fs::create_directory(dir / "SUB");
    EXPECT_TRUE(fileExists((dir / "one.txt").string()));
    // fileExists accepts a directory too, while directoryExists below rejects a plain file.
    EXPECT_TRUE(fileExists((dir / "SUB").string()));
    EXPECT_FALSE(fileExists((dir / "two.txt").string()));
    EXPECT_TRUE(directoryExists((dir / "SUB").string() + "/"));
    fs::create_directory(dir / ".locked");
    // The directory is empty, so remove_all can still delete it: that takes write permission on
    // its parent only.
    fs::permissions(dir / ".locked", fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_TRUE(directoryExists((dir / ".locked").string()));
    // A bare drive name counts as an existing directory.
    EXPECT_TRUE(directoryExists("C:"));
    EXPECT_FALSE(directoryExists((dir / "ONE.TXT").string()));
    EXPECT_FALSE(directoryExists((dir / "NONE").string()));
}

}  // namespace
}  // namespace halverin
