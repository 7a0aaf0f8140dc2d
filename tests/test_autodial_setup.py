"""The auto dialler's set-up screens, as a user goes through them.

From the main menu's Auto Dialling Facility: Set Up, pick FRIENDS.PHN (five
entries, one without a script name), tag entries with the space bar. A
selection holding the entry without a script is refused with error 7 and
the list comes back with no marks; the second selection (two tagged, the one
under the bar taken as well) goes to the record editor. Each record's times
are set with F10 (one minute value out of range refused, an ESC answered N,
maximum lengths of whole hours stored with 5 minutes), the entries are saved
with Y, and FRIENDS.AUT is compared byte for byte: 505 bytes, sorted by start
time, owner-only. The menu then offers " Auto Dial Using FRIENDS Directory "."""

import pathlib
import stat
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402
from test_autodial import control_record, entry, first_start  # noqa: E402

HELP_ROW, MESSAGE_ROW = 24, 25


def row(screen, number):
    """A screen row padded to 80 columns (the capture drops trailing blanks)."""
    lines = screen.split("\n")
    return (lines[number - 1] if number <= len(lines) else "").ljust(80)


def wait_row(s, number, text, what):
    return s.wait_until(lambda sc: text in row(sc, number), timeout=30, what=what)


def edit_times(s, name, fields, final="F10"):
    """Types the six two-digit fields of the record editor, then F10."""
    wait_row(s, 15, " EDIT ENTRY FOR %s " % name.upper(), "the editor for " + name)
    for value in fields:
        s.send_keys(value[0], value[1], "Enter")
    s.send_keys(final)


def test_set_up_a_control_file(build):
    d = e2elib.ProgramDirectory(build, prefix="halverin-autodial-setup-", copy=True)
    env = {"HALVERIN_COM1": "none", "HALVERIN_LPT1": "none"}
    try:
        first_start(d, env)
        star = entry("Starlight BBS", "5550101", "STAR")
        none = entry("No Script Board", "5550102", "")
        moon = entry("Moonbase", "5550103", "MOON", calls=3, seconds=420)
        delta = entry("Delta Exchange", "5550104", "DELTA")
        echo = entry("Echo Point", "5550105", "ECHO")
        d.write("FRIENDS.PHN", star + none + moon + delta + echo)

        status = d.file("exit-status")
        with tmuxlib.Session(e2elib.saving_shell("./halverin FAST", status), cwd=str(d.path), env=env) as s:
            e2elib.title_to_main_menu(s)
            s.send_keys("Down", "Down", "Down", "Enter")
            s.wait_for("AUTO DIALLER MENU", timeout=30)
            screen = e2elib.screen_when(s, lambda sc: "Select Choice or ESC to Quit" in sc and " EXIT " in sc and
                                        "Create an auto dialler control file from dialling directory" in sc)
            check("Select Choice or ESC to Quit" in screen and " Set Up Auto Dialler Control File " in screen and
                  " EXIT " in screen and "Auto Dial Using" not in screen,
                  "no control file yet: the menu has the set-up and EXIT", screen)
            check("Create an auto dialler control file from dialling directory" in screen,
                  "the set-up item's description", screen)

            s.send_keys("Enter")
            s.wait_for("FRIENDS.PHN", timeout=30)
            screen = e2elib.screen_when(s, lambda sc: "constructed." in sc and "../" in sc and
                                        " Select directory from which " in row(sc, 24))
            for text in ("In order to create an Auto Dialler control file, HALVERIN must",
                         "know from which dialling directory your entries are to be made.",
                         "Please select the directory from which the control file is to be", "constructed."):
                check(text in screen, "the advice: " + text, screen)
            check(" Select directory from which the auto dialler control file is constructed " in row(screen, 24),
                  "the picker's help line", screen)
            lines = screen.split("\n")
            first = next(i for i, line in enumerate(lines) if "../" in line)
            target = next(i for i, line in enumerate(lines) if "FRIENDS.PHN" in line)
            s.send_keys(*(["Down"] * (target - first)), "Enter")

            s.wait_for("AUTO DIALLER CONTROL FILE CONSTRUCTION", timeout=30)
            screen = e2elib.screen_when(s, lambda sc: " select up to five entries " in row(sc, 21) and
                                        "\u2502 5550101" in sc)
            check(" exists. Using the space bar, select up to five entries to be included " in row(screen, 21),
                  "the construction help", screen)
            check("Starlight BBS" in screen and "\u2502 5550101" in screen, "items are name, bar, number", screen)
            # Starlight and the entry without a script (under the bar): refused.
            s.send_keys("Space", "Down", "Space", "Enter")
            s.wait_for("ERROR #7 - NO SCRIPT FILE FOR NO SCRIPT BOARD!", timeout=30)
            screen = s.wait_until(lambda sc: "CONSTRUCTION" in sc and "ERROR #7" not in sc, timeout=30,
                                  what="the list again after error 7")
            check("\u25ba" not in screen, "the list comes back with no marks", screen)

            # Starlight and Moonbase tagged, Echo Point under the bar.
            s.send_keys("Space", "Down", "Down", "Space")
            s.wait_for("\u25ba Moonbase", timeout=30)
            s.send_keys("Down", "Down", "Enter")
            s.wait_for("FRIENDS AUTO DIALLER CONTROL FILE SET UP", timeout=30)
            screen = e2elib.screen_when(s, lambda sc: " ESC quits. " in row(sc, 18) and
                                        row(sc, 11)[11:24] == "<BLANK ENTRY>")
            check("Remote System                    Start   Stop    Max. " in row(screen, 5),
                  "the heading at column 12", screen)
            check(row(screen, 5).index("Remote") == 11, "the heading at column 12", screen)
            check(row(screen, 6)[7] == "\u250c" and row(screen, 6)[72] == "\u2510", "the frame spans columns 8-73",
                  screen)
            items = [row(screen, r)[11:65] for r in range(7, 12)]
            check(items == ["Starlight BBS".ljust(30) + "   00:00   00:00   00:00",
                            "Moonbase".ljust(30) + "   00:00   00:00   00:00",
                            "Echo Point".ljust(30) + "   00:00   00:00   00:00",
                            "<BLANK ENTRY>".ljust(54), "<BLANK ENTRY>".ljust(54)],
                  "the first five tagged in directory order, items from column 12: %r" % items, screen)
            check(" Select which entry you wish to edit. DEL deletes an entry, " in row(screen, 17) and
                  " RETURN selects an entry and ESC quits. " in row(screen, 18), "the list's help", screen)

            s.send_keys("Down", "Down", "Enter")  # Echo Point
            wait_row(s, 15, " EDIT ENTRY FOR ECHO POINT ", "the editor")
            screen = e2elib.screen_when(s, lambda sc: " CURRENT TIME IS " in row(sc, 22) and
                                        " ESC to abort " in row(sc, MESSAGE_ROW) and " (24 hour format) " in row(sc, HELP_ROW))
            check(" CURRENT TIME IS " in row(screen, 22) and "HR MIN" in row(screen, 17), "the editor's box", screen)
            check(" F10 to accept entries, ESC to abort " in row(screen, MESSAGE_ROW), "the editor's keys", screen)
            check("Echo Point" in row(screen, 9) and "<BLANK ENTRY>" in row(screen, 10),
                  "the records stay shown above the editor", screen)
            check(" Input start time hours (24 hour format) " in row(screen, HELP_ROW), "the first field's help",
                  screen)
            s.send_keys("0", "6", "Enter", "6", "1", "Enter")  # 61 minutes is refused: the cursor stays
            s.send_keys("4", "5", "Enter")
            wait_row(s, HELP_ROW, " Input finish time hours (24 hour format) ", "the finish hours' help")
            s.send_escape()
            wait_row(s, MESSAGE_ROW, " Abort editing this entry? (Y/N) ", "the abort question")
            s.send_keys("n")
            wait_row(s, MESSAGE_ROW, " F10 to accept entries, ESC to abort ", "back in the fields")
            for value in ("07", "30", "01", "00"):
                s.send_keys(value[0], value[1], "Enter")
            s.send_keys("F10")
            s.wait_until(lambda sc: "06:45   07:30   01:05" in row(sc, 9), timeout=30,
                         what="Echo Point's times, the whole hour stored with 5 minutes")

            # The bar is back on the first record for each edit.
            s.send_keys("Enter")
            edit_times(s, "Starlight BBS", ("22", "00", "23", "15", "00", "30"))
            s.wait_until(lambda sc: "22:00   23:15   00:30" in row(sc, 7), timeout=30, what="Starlight's times")
            s.send_keys("Down", "Enter")
            edit_times(s, "Moonbase", ("12", "00", "12", "30", "00", "00"))
            s.wait_until(lambda sc: "12:00   12:30   00:05" in row(sc, 8), timeout=30, what="Moonbase's times")

            s.send_escape()
            wait_row(s, MESSAGE_ROW, " Save these entries to control file? (Y/N)", "the save question")
            s.send_keys("y")
            screen = s.wait_for("Auto Dial Using FRIENDS Directory", timeout=30)
            check(" Auto Dial Using FRIENDS Directory " in screen, "the menu offers the new control file", screen)

            aut = d.path / "FRIENDS.AUT"
            want = (control_record(5, echo, (6, 45), (7, 30), (1, 5)) +
                    control_record(3, moon, (12, 0), (12, 30), (0, 5)) +
                    control_record(1, star, (22, 0), (23, 15), (0, 30)) + bytes(2 * 101))
            got = aut.read_bytes()
            check(len(got) == 505, "FRIENDS.AUT has five records (%d bytes)" % len(got))
            check(got == want, "FRIENDS.AUT sorted by start time, byte for byte:\n%r\n%r" % (got, want))
            check(stat.S_IMODE(aut.stat().st_mode) == 0o600, "the control file is the owner's only")

            s.send_escape()
            s.wait_for("HALVERIN MAIN MENU", timeout=30)
            s.send_escape()
            s.wait_for("(Y/N)", timeout=30)
            s.send_keys("y")
            check(e2elib.saved_exit_code(status) == 0, "the program quits with 0")
    finally:
        d.remove()


if __name__ == "__main__":
    sys.exit(e2elib.main([test_set_up_a_control_file]))
