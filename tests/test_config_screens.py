"""The configuration menu in tmux, as a new user meets it: a fresh program
directory starts in the configuration menu; settings changed on its screens
and saved come back at the next start and lie at their offsets in
HALVERIN.CFG; a program directory with a long path keeps everything inside
it and starts without a warning the second time; the colour editor's
monochrome set becomes the main menu's colours."""

import os
import pathlib
import struct
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import cfgfixture  # noqa: E402
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from cfgfixture import CFG_SIZE, field_text  # noqa: E402
from e2elib import check  # noqa: E402
from tmuxlib import cell_at, parse_cells, pc_colours  # noqa: E402

PRESS_KEY = " PRESS ANY KEY TO COMMENCE CONFIGURATION "
WARNING = "WARNING - CONFIGURATION FILE IS CORRUPTED OR MISSING!"
CONFIG_MENU = "CONFIGURATION MENU"
MAIN_MENU = "HALVERIN MAIN MENU"
TITLE = "COMMUNICATIONS SOFTWARE"
RESET = "ATZ^M#~X E1"
WAIT = 30  # seconds for a screen to come, generous for a busy machine


def item(s, n):
    """Item n of the menu on the screen: Home, then down, ENTER."""
    s.send_keys("Home", *(["Down"] * (n - 1)), "Enter")


def start(directory):
    s = tmuxlib.Session(cfgfixture.command(), env=cfgfixture.environment(), cwd=str(directory))
    s.start()
    return s


def to_main_menu(s):
    """From the title screen (a key ends it) to the main menu."""
    s.wait_for(TITLE, timeout=WAIT)
    s.send_keys("x")
    s.wait_for(MAIN_MENU, timeout=WAIT)


def quit_program(s, name):
    s.send_escape()
    s.wait_for("QUIT HALVERIN? (Y/N)", timeout=WAIT)
    s.send_keys("y")
    screen = s.wait_for("HALVERIN-EXIT", timeout=WAIT)
    check("HALVERIN-EXIT rc=0" in screen, "%s: ends with exit code 0" % name, screen)


def change_settings(s, d):
    """Port COM3, a reset string, an upload path, sound off, 4800 as the default speed; then Save."""
    item(s, 1)
    s.wait_for("Set Serial Port", timeout=WAIT)
    s.send_keys("Down", "Down", "Enter")
    s.wait_for(CONFIG_MENU, timeout=WAIT)

    item(s, 2)
    s.wait_for("ENTER MODEM CONTROL STRINGS", timeout=WAIT)
    s.send_keys("C-y")
    s.send_text(RESET)
    s.send_keys("F10")
    s.wait_for(CONFIG_MENU, timeout=WAIT)

    item(s, 5)
    s.wait_for("ENTER DIRECTORY PATHS", timeout=WAIT)
    s.send_keys("Down", "C-y")
    s.send_text(d.program_path() + "MyUploads")
    s.send_keys("F10")
    s.wait_for(CONFIG_MENU, timeout=WAIT)

    item(s, 6)
    s.wait_for("PROGRAM SETTINGS", timeout=WAIT)
    s.send_keys("Enter")
    s.wait_for("Sound is OFF", timeout=WAIT)
    s.send_keys("End", "Enter")
    s.wait_for("Accept these settings? (Y/N)", timeout=WAIT)
    s.send_keys("y")
    s.wait_for(CONFIG_MENU, timeout=WAIT)

    item(s, 7)
    s.wait_for("ENTER DEFAULT DIRECTORY SETTINGS", timeout=WAIT)
    s.send_keys("Right", "Enter")
    s.send_escape()
    s.wait_for("Accept these defaults? (Y/N)", timeout=WAIT)
    s.send_keys("y")
    s.wait_for(CONFIG_MENU, timeout=WAIT)

    item(s, 8)


def test_settings_are_saved_and_come_back(build):
    name = "settings round trip"
    with cfgfixture.halverin(build) as (d, s):
        s.start()
        s.wait_for(PRESS_KEY, timeout=WAIT)
        s.send_keys("x")
        screen = s.wait_for(CONFIG_MENU, timeout=WAIT)
        check("Select Choice or ESC to Quit" in screen and "Save Configuration" in screen,
              "%s: a fresh directory starts in the configuration menu" % name, screen)
        change_settings(s, d)
        s.wait_until(lambda _: d.exists("HALVERIN.CFG") and len(d.read("HALVERIN.CFG")) == CFG_SIZE,
                     timeout=WAIT, what="HALVERIN.CFG saved")
        check(d.file("MyUploads").is_dir(), "%s: the upload directory is made" % name)
        # ESC while the configuration has to be set up asks whether to save it.
        s.send_escape()
        s.wait_for("SAVE THIS CONFIGURATION? (Y/N)", timeout=WAIT)
        s.send_keys("y")
        to_main_menu(s)
        quit_program(s, name)

        data = d.read("HALVERIN.CFG")
        check(struct.unpack_from("<H", data, 0)[0] == 3, "%s: port 3 at offset 0" % name)
        check(field_text(data, 2) == RESET, "%s: reset string at offset 2: %r" % (name, field_text(data, 2)))
        check(field_text(data, 3244) == d.program_path() + "MyUploads",
              "%s: upload path at offset 3244: %r" % (name, field_text(data, 3244)))
        check(data[3526] == 0, "%s: sound off at offset 3526" % name)
        check(struct.unpack_from("<H", data, 3527)[0] == 4800, "%s: default speed 4800 at offset 3527" % name)
        check(field_text(data, 3174) == d.program_path(), "%s: program path at offset 3174" % name)

        s2 = start(d.path)
        try:
            screen = s2.wait_for(TITLE, timeout=WAIT)
            check(WARNING not in screen, "%s: no warning at the second start" % name, screen)
            s2.send_keys("x")
            s2.wait_for(MAIN_MENU, timeout=WAIT)
            item(s2, 2)
            s2.wait_for(CONFIG_MENU, timeout=WAIT)
            item(s2, 2)
            s2.wait_for("ENTER MODEM CONTROL STRINGS", timeout=WAIT)
            screen = e2elib.check_screen(s2, lambda sc: RESET in sc,
                                         "%s: the reset string is back" % name, timeout=WAIT)
            s2.send_keys("F10")
            s2.wait_for(CONFIG_MENU, timeout=WAIT)
            item(s2, 5)
            s2.wait_for("ENTER DIRECTORY PATHS", timeout=WAIT)
            screen = e2elib.screen_when(s2, lambda sc: "MyUploads" in sc, timeout=WAIT)
            check((d.program_path() + "MyUploads")[-40:] in screen, "%s: the upload path is back" % name, screen)
            s2.send_escape()
            s2.wait_for("Accept these directory paths?", timeout=WAIT)
            s2.send_keys("n")
            s2.wait_for(CONFIG_MENU, timeout=WAIT)
            item(s2, 6)
            s2.wait_for("PROGRAM SETTINGS", timeout=WAIT)
            screen = e2elib.check_screen(s2, lambda sc: "Sound is OFF" in sc, "%s: sound is off" % name, timeout=WAIT)
            s2.send_escape()
            s2.wait_for("Accept these settings?", timeout=WAIT)
            s2.send_keys("n")
            s2.wait_for(CONFIG_MENU, timeout=WAIT)
            item(s2, 7)
            s2.wait_for("ENTER DEFAULT DIRECTORY SETTINGS", timeout=WAIT)
            screen = e2elib.check_screen(s2, lambda sc: "4800" in sc.split("\n")[6],
                                         "%s: the default speed is back" % name, timeout=WAIT)
            s2.send_escape()
            s2.wait_for("Accept these defaults?", timeout=WAIT)
            s2.send_keys("n")
            s2.wait_for(CONFIG_MENU, timeout=WAIT)
            item(s2, 1)
            screen = s2.wait_until(lambda sc: "Set Serial Port" in sc and "COM3" in sc, timeout=WAIT,
                                   what="the port menu")
            cells = parse_cells(s2.capture(colours=True))
            row = next(i for i, line in enumerate(screen.split("\n")) if "COM3" in line) + 1
            column = screen.split("\n")[row - 1].find("COM3") + 1
            check(pc_colours(cell_at(cells, column, row)) == (15, 4), "%s: the port menu opens on COM3" % name,
                  screen)
        finally:
            s2.kill()


def listing(root, skip):
    """Every path under root with its change time (content or attributes), leaving out what lies in skip."""
    found = {}
    for here, dirs, files in os.walk(root):
        if pathlib.Path(here) == skip:
            dirs[:] = []
            continue
        for f in dirs + files:
            p = pathlib.Path(here) / f
            found[str(p)] = None if p == skip else p.lstat().st_ctime_ns  # skip changes inside
    return found


def test_long_program_directory(build):
    name = "long program directory"
    d = e2elib.ProgramDirectory(build)
    try:
        deep = d.path / ("l" * 60) / ("m" * 50)
        deep.mkdir(parents=True)
        (deep / "halverin").symlink_to(pathlib.Path(build).resolve() / "halverin")
        check(len(str(deep)) > 100, "%s: the path is %d characters" % (name, len(str(deep))))
        before = listing(d.path, deep)

        s = start(deep)
        try:
            s.wait_for(PRESS_KEY, timeout=WAIT)
            s.send_keys("x")
            s.wait_for(CONFIG_MENU, timeout=WAIT)
            item(s, 9)
            to_main_menu(s)
            quit_program(s, name)
        finally:
            s.kill()

        s = start(deep)
        try:
            screen = s.wait_for(TITLE, timeout=WAIT)
            check(WARNING not in screen, "%s: no warning at the second start" % name, screen)
            s.send_keys("x")
            s.wait_for(MAIN_MENU, timeout=WAIT)
            quit_program(s, name)
        finally:
            s.kill()

        after = listing(d.path, deep)
        changed = sorted(p for p in set(after) | set(before) if after.get(p, 1) != before.get(p, 1))
        check(not changed, "%s: nothing written outside it: %r" % (name, changed))
        data = (deep / "HALVERIN.CFG").read_bytes()
        check(len(data) == CFG_SIZE and field_text(data, 3174) == "./" and field_text(data, 3244) == "./UPLOAD",
              "%s: paths stored relative to it: %r" % (name, field_text(data, 3174)))
        check(not (deep / "HALVERIN.ERF").exists(), "%s: no error recorded" % name)
        for sub in ("UPLOAD", "DOWNLOAD"):
            check(not (deep / sub).exists() or (deep / sub).is_dir(), "%s: %s" % (name, sub))
    finally:
        d.remove()


def test_monochrome_set_is_live_on_the_main_menu(build):
    name = "monochrome set"
    with cfgfixture.halverin(build) as (d, s):
        d.write("HALVERIN.CFG", cfgfixture.record(d.program_path()))
        s.start()
        to_main_menu(s)
        item(s, 2)
        s.wait_for(CONFIG_MENU, timeout=WAIT)
        item(s, 3)
        s.wait_for("SELECT ITEM TO ALTER", timeout=WAIT)
        s.send_keys("F4")
        s.wait_until(lambda screen: pc_colours(cell_at(parse_cells(screen), 3, 1)) == (15, 0), colours=True,
                     timeout=WAIT, what="the mock-up in monochrome")
        s.send_keys("F10")
        s.wait_for(CONFIG_MENU, timeout=WAIT)
        s.send_escape()
        screen = s.wait_until(lambda sc: all(t in sc for t in (MAIN_MENU, " Configuration ", " Terminal Mode ")),
                              timeout=WAIT, what="the main menu")
        cells = parse_cells(s.capture(colours=True))
        lines = screen.split("\n")

        def at(text):
            row = next(i for i, line in enumerate(lines) if text in line) + 1
            return row, lines[row - 1].find(text) + 1

        row, column = at(" Configuration ")
        check(pc_colours(cell_at(cells, column + 1, row)) == (15, 7), "%s: the bar white on light grey" % name,
              screen)
        row, column = at(" Terminal Mode ")
        check(pc_colours(cell_at(cells, column + 1, row)) == (7, 0), "%s: items light grey on black" % name)
        row, column = at(MAIN_MENU)
        frame = lines[0:row].copy()
        top = max(i for i, line in enumerate(frame) if "┌" in line) + 1
        left = lines[top - 1].find("┌") + 1
        check(pc_colours(cell_at(cells, left, top)) == (15, 0), "%s: frame white on black, single line" % name,
              screen)
        check(pc_colours(cell_at(cells, column, row)) == (15, 0), "%s: title in the header colour" % name)
        quit_program(s, name)
        check(d.read("HALVERIN.CFG") == cfgfixture.record(d.program_path()), "%s: nothing saved" % name)


if __name__ == "__main__":
    sys.exit(e2elib.main([test_settings_are_saved_and_come_back, test_long_program_directory,
                          test_monochrome_set_is_live_on_the_main_menu]))
