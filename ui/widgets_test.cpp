/*
 * Runs the input widgets on scripted keys and checks what they return and what they leave on the
 * screen. A test queues its keys first and then calls the widget, which reads them as if typed. A
 * key hook sees a key before the widget acts on it, which lets a test look at the screen in the
 * middle of a call. Keys, hook, clock and screen are shared state outside the fixture, so the
 * fixture sets them up anew, and a widget that ends too early leaves keys behind for the next
 * call.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "ui/form.h"
#include "ui/frame.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/menu.h"
#include "ui/picker.h"
#include "ui/prompt.h"
#include "ui/terminal.h"

namespace ui {
namespace {

class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A virtual clock at a fixed time keeps the tests independent of the real date and of real
        // waiting.
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{10, 0, 0, 0});
        resetKeyboard();
        resetVideo();
    }
    void TearDown() override { resetKeyboard(); }
};

// Puts typed characters before special keys, whose codes are plain integers and have no place in a
// string: keys("cd", {Enter}) gives c, d, Enter.
std::vector<int> keys(std::string_view typed, std::vector<int> then = {}) {
    std::vector<int> out(typed.begin(), typed.end());
    out.insert(out.end(), then.begin(), then.end());
    return out;
}

// Runs fn with a key hook that copies row `row` of the screen when `atKey` is read.
std::string rowWhenKeyRead(int row, int atKey, const std::function<void()>& fn) {
    // Only the first reading of atKey is kept. The row shows the effect of the keys before it and
    // not yet of atKey itself, which the hook passes on unchanged.
    std::string seen;
    setKeyHook([&](int& k) {
        if (k == atKey && seen.empty()) seen = rowText(row);
        return HookResult::Deliver;
    });
    fn();
    // The hook refers to locals of this function, so it has to be gone before they are.
    setKeyHook({});
    return seen;
}

// One run of inputLine. An empty setup leaves the field as the loop made it; text and endKey are
// the expected outcome.
struct LineCase {
    const char* name;
    std::function<void(LineInput&)> setup;
    std::string initial;
    std::vector<int> keys;
    std::string text;
    int endKey;
};

TEST_F(WidgetTest, LineInputKeys) {
    using namespace key;
    // The editing keys case starts in insert mode. Home, Del and J turn hello into Jello; Ins
    // switches to overwriting, so after Right the X replaces an l, giving JeXlo. End and Backspace
    // cut the o, two Lefts go back before the X, and Ins makes the dash an insertion again: Je-Xl.
    // The F10 case assigns endKeys instead of adding to them, which is why Enter and Esc do not
    // end it.
    const LineCase cases[] = {
        {"typing appends", {}, "AB", keys("cd", {Enter}), "ABcd", Enter},
        {"upper-casing", [](LineInput& f) { f.upperCase = true; }, "x", keys("ab1", {Enter}), "XAB1", Enter},
        {"capacity cuts typing", [](LineInput& f) { f.capacity = 3; }, "", keys("abcdef", {Enter}), "abc", Enter},
        {"initial cut to capacity", [](LineInput& f) { f.capacity = 2; }, "abc", {Enter}, "ab", Enter},
        {"ESC gives back the start", {}, "old", keys("new", {Esc}), "old", Esc},
        {"Up ends when asked, text kept", [](LineInput& f) { f.endKeys |= kEndUp; }, "a", keys("b", {Up}), "ab", Up},
        {"Up kept original when asked",
         [](LineInput& f) {
             // endKeys lets a key finish the input; keepsOriginal makes that same key give back
             // the initial text, so the typed b is lost here but kept in the case before.
             f.endKeys |= kEndUp | kEndDown;
             f.keepsOriginal |= kEndUp | kEndDown;
         },
         "a", keys("b", {Down}), "a", Down},
        {"Up ignored otherwise", {}, "a", {Up, 'b', Enter}, "ab", Enter},
        {"F10 ends", [](LineInput& f) { f.endKeys = kEndF10; }, "", keys("q", {Enter, Esc, F10}), "q", F10},
        {"editing keys", {}, "hello", {Home, Del, 'J', Ins, Right, 'X', End, Backspace, Left, Left, Ins, '-', Enter},
         "Je-Xl", Enter},
        {"backspace at start", {}, "ab", {Home, Backspace, Enter}, "ab", Enter},
        {"allowed characters", [](LineInput& f) { f.allowed = "0123456789"; }, "", keys("a1b2", {Enter}), "12", Enter},
        {"filter", [](LineInput& f) { f.filter = [](int c) { return c != ' '; }; }, "", keys("a b", {Enter}), "ab",
         Enter},
        {"first key replaces", [](LineInput& f) { f.firstKeyReplaces = true; }, "old", keys("n", {Enter}), "n", Enter},
        {"a refused first key keeps the text", [](LineInput& f) {
             // Replacement waits for the first accepted character. The x is refused, so 42 stays.
             f.firstKeyReplaces = true;
             f.allowed = "0123456789";
         }, "42", keys("x", {Enter}), "42", Enter},
        {"a stray key before the first digit still lets it replace", [](LineInput& f) {
             // Here too x is refused, but the field is still waiting to be replaced: 2 clears the
             // 10 and 3 is appended.
             f.firstKeyReplaces = true;
             f.picture = "##";
         }, "10", keys("x23", {Enter}), "23", Enter},
        {"first key is a cursor key", [](LineInput& f) { f.firstKeyReplaces = true; }, "old", {Left, 'n', Enter},
         "olnd", Enter},
        {"picture", [](LineInput& f) { f.picture = "##"; }, "", keys("a12", {Enter}), "12", Enter},
        {"picture upper-cases", [](LineInput& f) { f.picture = "!A9"; }, "", keys("x1y-", {Enter}), "Xy-", Enter},
        {"mouse buttons", [](LineInput& f) { f.endKeys |= kEndMouse; }, "", keys("m", {MouseLeftButton}), "m", Enter},
        {"extra end key", [](LineInput& f) { f.alsoEndOn = {F1}; }, "", keys("h", {F1}), "h", F1},
        {"extended keys are not typed", {}, "", {key::alt('x'), MouseUp, 'k', Enter}, "k", Enter},
        {"CTRL-Y clears", {}, "gone", {25, 'n', Enter}, "n", Enter},
        {"F1 hook runs and the input goes on", [](LineInput& f) { f.f1Hook = [] { appendPendingKeys("h"); }; }, "",
         {F1, 'a', Enter}, "ha", Enter},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops keys a failed case may have left, so one failure does not spread to the cases
        // after it.
        resetKeyboard();
        LineInput f;
        f.width = 20;
        f.capacity = 20;
        // Runs after the default sizes are set, so a case can narrow the capacity.
        if (c.setup) c.setup(f);
        scriptKeys(c.keys);
        InputResult r = inputLine(f, c.initial);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.endKey, c.endKey);
        // A key still waiting means the input ended before its expected end key.
        EXPECT_FALSE(keyPressed()) << "keys left over";
    }
}

TEST_F(WidgetTest, LineInputScrollsInItsWidthAndHidesPasswords) {
    LineInput f;
    f.column = 10;
    f.row = 3;
    f.width = 5;
    f.capacity = 20;
    scriptKeys(keys("abcdefgh", {key::Enter}));
    std::string row = rowWhenKeyRead(3, key::Enter, [&] { EXPECT_EQ(inputLine(f, "").text, "abcdefgh"); });
    // Index 9 is column 10. Eight characters do not fit in five columns, so the view has moved on
    // by four and the last column is free for the cursor.
    EXPECT_EQ(row.substr(9, 6), "efgh  ");  // the end of the text, room for the cursor
    // The sixth column lies outside the field and must stay blank.
    EXPECT_EQ(textAt(10, 3, 6), "abcde ");  // afterwards shown from its start
    EXPECT_EQ(attrAt(10, 3), f.attr);

    // Full, a field as wide as its capacity shows all of it, the cursor on the last.
    LineInput full = f;
    // Once the text is full no further character can come, so no column is kept free behind it.
    // The cursor rests on the last one, column 10 + 4 - 1 = 13.
    full.width = 4;
    full.capacity = 4;
    scriptKeys(keys("wxyz", {key::Enter}));
    Cursor at{};
    std::string shown;
    setKeyHook([&](int& k) {
        if (k == key::Enter) at = cursor(), shown = textAt(10, 3, 4);
        return HookResult::Deliver;
    });
    inputLine(full, "");
    setKeyHook({});
    EXPECT_EQ(shown, "wxyz");
    EXPECT_EQ(at.column, 13);

    // Only the display is masked, during the input and after it; the returned text is the plain
    // one.
    f.password = true;
    scriptKeys(keys("pw", {key::Enter}));
    row = rowWhenKeyRead(3, key::Enter, [&] { EXPECT_EQ(inputLine(f, "").text, "pw"); });
    EXPECT_EQ(row.substr(9, 5), "**   ");
    EXPECT_EQ(textAt(10, 3, 5), "**   ");
}

TEST_F(WidgetTest, NumberInputChecksItsRange) {
    using namespace key;
    NumberInput f;
    f.min = 1;
    f.max = 10;
    // Bells are counted as a difference, so those rung earlier do not matter.
    const int bells = terminal::bellCount();
    // The first digit replaces the initial 3, giving 15, which is above 10 and refused. The
    // Backspaces empty the field, Enter on nothing is refused too, and 7 is accepted.
    scriptKeys(keys("15", {Enter, Backspace, Backspace, Enter, '7', Enter}));
    NumberResult r = inputNumber(f, 3);
    EXPECT_EQ(r.value, 7);
    EXPECT_EQ(r.endKey, Enter);
    EXPECT_EQ(terminal::bellCount() - bells, 2);  // 15, then empty

    scriptKeys(keys("9", {Esc}));
    // ESC gives back the starting value, whatever has been typed.
    EXPECT_EQ(inputNumber(f, 3).value, 3);

    // A negative minimum is what makes the minus sign an accepted character.
    f.min = -5;
    f.endKeys |= kEndDown;
    scriptKeys(keys("-4", {Down}));
    r = inputNumber(f, 0);
    EXPECT_EQ(r.value, -4);
    EXPECT_EQ(r.endKey, Down);
    f.min = 0;
    scriptKeys(keys("-4", {Enter}));
    EXPECT_EQ(inputNumber(f, 0).value, 4);  // no minus without negative range
}

TEST_F(WidgetTest, RefusedNumberShowsTheRangeAndTakesNewDigits) {
    using namespace key;
    NumberInput f;
    f.width = 2;
    f.max = 23;
    // The range hint appears in the row above the field, so the field goes to row 25 and the text
    // to be covered to row 24.
    f.row = 25;
    writeText(1, 24, attr(7, 0), "under the hint");
    // 25 is refused; the next digits replace it without a Backspace.
    scriptKeys(keys("25", {Enter, '1', '9', Enter}));
    // The 1 is the first key read after the refusal, so the hint is on the screen at that moment.
    const std::string hint = rowWhenKeyRead(24, '1', [&] { EXPECT_EQ(inputNumber(f, 10).value, 19); });
    EXPECT_NE(hint.find(" Enter a value from 0 to 23 "), std::string::npos) << hint;
    EXPECT_EQ(textAt(1, 24, 14), "under the hint") << "the row is put back";

    // A stray letter first, then digits: taken.
    scriptKeys(keys("x7", {Enter}));
    // The x does not use up the replacement: 7 takes the place of 10 instead of making 107.
    EXPECT_EQ(inputNumber(f, 10).value, 7);
}

TEST_F(WidgetTest, ChoiceMovesRoundTheListAndKeepsTheHighlight) {
    using namespace key;
    // Underscores stand for blanks that belong to a choice, while real blanks separate the
    // choices, however many there are.
    EXPECT_EQ(splitChoices("_Space_ _Odd_  _Even_"), (std::vector<std::string>{" Space ", " Odd ", " Even "}));
    ChoiceInput f;
    f.column = 5;
    f.row = 10;
    f.prompt = "Parity: ";
    f.choices = "_None_ _Odd_ _Even_";
    // The runs start on choice 1 and wrap at both ends: Right, Left, Left goes 2, 1, 3. Letters
    // jump to a choice in either case, and keys without a meaning, such as z, are passed over. ESC
    // returns the choice reached, not the starting one, so a caller has to look at endKey.
    const struct {
        std::vector<int> keys;
        int choice, endKey;
    } cases[] = {
        {{Tab, Enter}, 2, Enter},
        {{Space, Right, Right, Enter}, 1, Enter},
        {{Left, Enter}, 3, Enter},
        {{Right, Left, Left, Esc}, 3, Esc},
        {{'o', Up}, 2, Up},
        {{'E', Down}, 3, Down},
        {{'z', F10, Enter}, 1, Enter},
    };
    for (const auto& c : cases) {
        scriptKeys(c.keys);
        ChoiceResult r = inputChoice(f, 1);
        EXPECT_EQ(r.choice, c.choice);
        EXPECT_EQ(r.endKey, c.endKey);
    }
    scriptKeys({Enter});
    inputChoice(f, 2);
    // The prompt takes columns 5 to 12 and the choices 6 + 5 + 6 = 17 more, so " Odd " starts in
    // column 19.
    EXPECT_EQ(textAt(5, 10, 8 + 17), "Parity:  None  Odd  Even ");
    EXPECT_EQ(attrAt(19, 10), f.barAttr);  // " Odd " highlighted
    EXPECT_EQ(attrAt(14, 10), f.choiceAttr);
}

Menu threeItems() {
    Menu m;
    m.title = "MAIN MENU";
    m.prompt = "Select Choice or ESC to Quit";
    // The third field of an item is its hot key; 0 means it has none.
    m.items = {{" Alpha ", "First item", 'a'}, {" Beta ", "Second item", 'b'}, {" Gamma ", "Third item", 0}};
    return m;
}

TEST_F(WidgetTest, MenuKeys) {
    using namespace key;
    // Moving past either end wraps round. A hot key chooses at once without Enter, the left mouse
    // button acts as Enter, and the right one as ESC, which gives 0.
    const struct {
        std::vector<int> keys;
        int result;
    } cases[] = {
        {{Enter}, 1},
        {{Down, Down, Enter}, 3},
        {{Down, Down, Down, Enter}, 1},
        {{Up, Enter}, 3},
        {{End, Up, Enter}, 2},
        {{PgDn, Home, Enter}, 1},
        {{'B'}, 2},
        {{'b'}, 2},
        {{'g', Enter}, 1},  // no hot key
        {{Esc}, 0},
        {{MouseDown, MouseLeftButton}, 2},
        {{MouseRightButton}, 0},
    };
    for (const auto& c : cases) {
        // A new menu for each case, because runMenu stores the bar's position in it and the next
        // case would start there.
        Menu m = threeItems();
        scriptKeys(c.keys);
        EXPECT_EQ(runMenu(m), c.result);
        EXPECT_FALSE(keyPressed());
    }
}

TEST_F(WidgetTest, MenuRemembersTheBarShowsDescriptionsAndRestoresTheScreen) {
    // A filled background makes any cell that the menu fails to put back show up in the
    // comparison.
    fillArea(1, 1, 80, 25, 178, attr(7, 1));
    const Screen before = saveScreen();
    Menu m = threeItems();
    scriptKeys({key::Down, key::Down, key::Esc});
    std::string descriptionSeen;
    setKeyHook([&](int& k) {
        if (k == key::Esc) {
            // Searches the whole screen, so the test does not depend on the row where the menu
            // puts its description.
            for (int row = 1; row <= kRows; ++row)
                if (rowText(row).find("Third item") != std::string::npos) descriptionSeen = rowText(row);
        }
        return HookResult::Deliver;
    });
    EXPECT_EQ(runMenu(m), 0);
    EXPECT_FALSE(descriptionSeen.empty());
    // The bar's position is stored even when the menu is left with ESC, so Enter alone picks item
    // 3 in the next run.
    EXPECT_EQ(m.selected, 3);
    EXPECT_EQ(screen(), before);
    scriptKeys({key::Enter});
    EXPECT_EQ(runMenu(m), 3);

    m.allowEsc = false;
    // With allowEsc off ESC is passed over, and the Enter after it makes the choice.
    scriptKeys({key::Esc, key::Enter});
    EXPECT_EQ(runMenu(m), 3);

    Menu empty;
    empty.title = "NO ITEMS";
    scriptKeys({key::Down, key::Enter});
    // With no items, Enter has nothing to choose and the result is 0, the same as for ESC.
    EXPECT_EQ(runMenu(empty), 0);
}

TEST_F(WidgetTest, NestedMenuLeavesTheOuterOneDrawn) {
    Menu outer = threeItems();
    // The outer menu has returned by the time the inner one runs; it is only left drawn, so the
    // inner one must put back the cells it covers.
    outer.removeOnExit = false;
    outer.left = 2;
    outer.top = 2;
    scriptKeys({'b'});
    ASSERT_EQ(runMenu(outer), 2);
    const Screen withOuter = saveScreen();
    Menu inner;
    inner.items = {{" One ", "", '1'}, {" Two ", "", '2'}};
    inner.left = 10;
    inner.top = 6;
    scriptKeys({'2'});
    EXPECT_EQ(runMenu(inner), 2);
    EXPECT_EQ(screen(), withOuter);
    EXPECT_EQ(cellAt(2, 2).ch, frameChars(1).topLeft);
}

// Three fields of different kinds: upper-cased text, a number with a range, and a two-digit
// picture. Both form tests and their expected columns depend on these positions.
Form sampleForm() {
    Form form;
    FormField name;
    name.label = "NAME";
    name.labelColumn = 2;
    name.column = 10;
    name.row = 3;
    name.width = 10;
    name.capacity = 10;
    name.upperCase = true;
    name.help = "Enter the name";
    FormField speed;
    speed.kind = FieldKind::Number;
    speed.column = 10;
    speed.row = 4;
    speed.width = 5;
    speed.capacity = 5;
    speed.min = 300;
    speed.max = 57600;
    speed.value = "2400";
    speed.help = "Enter the speed";
    FormField code;
    code.picture = "##";
    code.column = 10;
    code.row = 5;
    code.help = "Two digits";
    // Fields are numbered from 1 in this order for current, down and the F1 hook, so field 3 is
    // fields[2].
    form.fields = {name, speed, code};
    form.helpRow = 22;
    return form;
}

TEST_F(WidgetTest, FormWalksItsFieldsAndChecksRanges) {
    using namespace key;
    Form form = sampleForm();
    const int bells = terminal::bellCount();
    // Enter takes AB and goes on to the speed. Its four digits are erased and 99 typed; that is
    // below 300, so Down does not leave the field. After 1200, Tab moves to the code, where x is
    // refused between 7 and 3.
    scriptKeys({'a', 'b', Enter, Backspace, Backspace, Backspace, Backspace, '9', '9', Down,  // out of range: stays
                Backspace, Backspace, '1', '2', '0', '0', Tab, '7', 'x', '3', F10});
    std::string help;
    setKeyHook([&](int& k) {
        // The first 9 is read just after the speed field was entered, when its help text is
        // already in the help row.
        if (k == '9' && help.empty()) help = rowText(22);
        return HookResult::Deliver;
    });
    EXPECT_EQ(runForm(form), F10);
    EXPECT_EQ(form.fields[0].value, "AB");
    EXPECT_EQ(form.fields[1].value, "1200");
    EXPECT_EQ(form.fields[2].value, "73");
    EXPECT_EQ(form.current, 3);
    EXPECT_GE(terminal::bellCount() - bells, 2);  // the range and the 'x'
    EXPECT_NE(help.find("Enter the speed"), std::string::npos);
    EXPECT_EQ(textAt(2, 3, 12), "NAME    AB  ");
}

TEST_F(WidgetTest, FormShowsTheRangeOfARefusedValue) {
    using namespace key;
    Form form = sampleForm();
    // Starts on the speed field. The first 9 replaces 2400; had it been appended, 24009 would have
    // been within the range and accepted.
    form.current = 2;
    // 99 is refused; the range is on the help row; a stray letter and new digits are taken.
    scriptKeys({'9', '9', Enter, 'x', '1', '2', '0', '0', F10});
    const std::string help = rowWhenKeyRead(22, 'x', [&] { EXPECT_EQ(runForm(form), F10); });
    EXPECT_NE(help.find(" Enter a value from 300 to 57600 "), std::string::npos) << help;
    EXPECT_EQ(form.fields[1].value, "1200");
}

TEST_F(WidgetTest, FormRingNeighboursEscAndF1) {
    using namespace key;
    Form form = sampleForm();
    form.fields[0].down = 3;  // name's neighbour below is code
    std::vector<int> helpAsked;
    form.f1Hook = [&](int field) { helpAsked.push_back(field); };
    // From field 1, Up wraps to 3, where F1 is pressed; two more Ups lead through 2 back to 1.
    // There z becomes Z, and Down skips the speed because of the neighbour set above.
    scriptKeys({Up, F1, Up, Up, 'z', Down, 'q', Esc});
    EXPECT_EQ(runForm(form), Esc);
    EXPECT_EQ(helpAsked, std::vector<int>{3});  // Up from the first field wraps to the last
    EXPECT_EQ(form.fields[0].value, "Z");
    EXPECT_EQ(form.current, 3);   // Down from name goes to its named neighbour
    EXPECT_EQ(form.fields[2].value, "");  // ESC gave back the start
}

// Adds a small directory tree on disk to the widget fixture. It holds names in both cases, a name
// the mask rejects, a hidden file and a subdirectory.
class PickerTest : public WidgetTest {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        WidgetTest::SetUp();
        // The process number in the name keeps test runs at the same time out of each other's
        // files.
        dir = std::filesystem::temp_directory_path() / ("ui_picker_" + std::to_string(::getpid()));
        // SUB has to exist before the loop, since opening a stream creates a file but not its
        // directory.
        std::filesystem::create_directories(dir / "SUB");
        for (const char* name : {"A.PHN", "b.phn", "c.txt", ".hidden.phn", "SUB/x.phn"}) std::ofstream(dir / name) << "x";
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        WidgetTest::TearDown();
    }
};

TEST_F(PickerTest, PicksFilesAndWalksDirectories) {
    using namespace key;
    FilePicker p;
    p.title = " Select directory to load ";
    p.directory = dir.string();
    p.mask = "*.PHN";
    const Screen before = saveScreen();
    // Entries: .., SUB/, A.PHN, b.phn
    scriptKeys({End, Enter});
    EXPECT_EQ(pickFile(p), (dir / "b.phn").string());
    EXPECT_EQ(screen(), before);
    // Down goes from ".." to SUB/ and Enter opens it; there Down passes ".." again and reaches
    // x.phn.
    scriptKeys({Down, Enter, Down, Enter});
    EXPECT_EQ(pickFile(p), (dir / "SUB" / "x.phn").string());
    scriptKeys({Down, Enter, Enter, 'a', Enter});  // into SUB, back up with "..", jump to A.PHN
    // The call starts in dir although the one before ended in SUB, so pickFile leaves p.directory
    // as it was.
    EXPECT_EQ(pickFile(p), (dir / "A.PHN").string());
    scriptKeys({Down, Esc});
    EXPECT_EQ(pickFile(p), std::nullopt);
    std::string listed;
    setKeyHook([&](int& k) {
        // The list is copied when ESC is read, while the picker is still on the screen.
        if (k == Esc)
            for (int row = 1; row <= kRows; ++row) listed += rowText(row);
        return HookResult::Deliver;
    });
    scriptKeys({Esc});
    pickFile(p);
    EXPECT_EQ(listed.find("c.txt"), std::string::npos);
    // This name fits the mask, so it is missing only because it starts with a dot.
    EXPECT_EQ(listed.find(".hidden"), std::string::npos);
    EXPECT_NE(listed.find("SUB/"), std::string::npos);
    EXPECT_NE(listed.find("Select directory to load"), std::string::npos);
    p.directory = (dir / "missing").string();
    EXPECT_EQ(pickFile(p), std::nullopt);  // fails without reading a key
}

TEST(MaskTest, DosMaskRules) {
    const struct {
        const char* mask;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.*", "README", true},     {"*.*", "a.b", true},         {"*.PHN", "list.phn", true},
        {"*.PHN", "list.phnx", false}, {"*.PHN", "list", false},   {"MAIL*.*", "mailbox.txt", true},
        {"MAIL*.*", "amail.txt", false}, {"A?C.T", "abc.t", true}, {"A?C.T", "ac.t", false},
        {"AB??.*", "ab.x", true},    {"*", "file", true},          {"*", "file.txt", false},
        {"X.TXT", "x.txt", true},    {"X.TXT", "xx.txt", false},   {"*.TAR", "a.b.tar", true},
    };
    for (const auto& c : cases) EXPECT_EQ(maskMatches(c.mask, c.name), c.matches) << c.mask << " " << c.name;
}

TEST_F(WidgetTest, MessageLinePromptsRestoreTheRow) {
    using namespace key;
    writeText(1, 25, 0x70, "status");
    // Keys that are no answer, such as x, are passed over. Enter and the left button mean yes, ESC
    // and the right button no.
    const struct {
        std::vector<int> keys;
        bool yes;
    } cases[] = {{{'x', 'y'}, true}, {{'N'}, false}, {{Enter}, true}, {{Esc}, false},
                 {{MouseLeftButton}, true}, {{MouseRightButton}, false}};
    for (const auto& c : cases) {
        scriptKeys(c.keys);
        EXPECT_EQ(askYesNoMessageLine("Quit? (Y/N)", attr(15, 4)), c.yes);
        EXPECT_EQ(textAt(1, 25, 6), "status");
    }
    scriptKeys(keys("file", {Enter}));
    LineInput f;
    f.width = 70;
    f.capacity = 67;
    f.upperCase = true;
    std::string row = rowWhenKeyRead(25, Enter, [&] {
        EXPECT_EQ(inputMessageLine("Name: ", attr(15, 4), f, "").text, "FILE");
    });
    // The test sets no column or row on the field: inputMessageLine puts it right behind the six
    // characters of the prompt.
    EXPECT_EQ(row.substr(0, 10), "Name: FILE");
    EXPECT_EQ(textAt(1, 25, 6), "status");
    scriptKeys({'q'});
    EXPECT_EQ(askMessageLine("Press a key", 7), 'q');
}

}  // namespace
}  // namespace ui
