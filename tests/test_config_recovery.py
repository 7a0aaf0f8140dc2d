"""HALVERIN.CFG at start-up, in tmux: a valid file is taken as it is, the
previous 3565-byte version is upgraded, and a missing, empty, wrongly sized
file or one whose program path lacks the program runs the recovery (warning
screen, OLDCFG.HAL copy, defaults where needed, the configuration menu, the
configuration saved on its EXIT), including its two backup failures."""

import contextlib
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import cfgfixture  # noqa: E402
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from cfgfixture import CFG_SIZE, field_text, record  # noqa: E402
from e2elib import check  # noqa: E402
from tmuxlib import cell_at, parse_cells, pc_colours  # noqa: E402

TITLE = "COMMUNICATIONS SOFTWARE"
WARNING_CAPTION = " WARNING - CONFIGURATION FILE IS CORRUPTED OR MISSING! "
WARNING_LINES = [
    "HALVERIN has detected that your configuration file HALVERIN.CFG has",
    "become either corrupted or does not exist. This may be due either to",
    "mistakenly deleting the file from the main program directory, or by",
    "altering the directory structure of the disk on which HALVERIN resides.",
    "In order to fix this problem, the configuration process will now",
    "commence to allow you to rewrite a new configuration file. In doing",
    "so HALVERIN will copy any existing configuration file to OLDCFG.HAL.",
    "The configuration entries will be filled out with default values.",
    "Please feel free to alter these if you wish. Once you quit from the",
    "configuration menu, the HALVERIN.CFG file will be written to disk and",
    "HALVERIN will proceed as normal.",
]
WARNING_ROWS = [6, 7, 8, 9, 11, 12, 13, 15, 16, 17, 18]
PRESS_KEY = " PRESS ANY KEY TO COMMENCE CONFIGURATION "
UPGRADE = " OLD VERSION OF CONFIGURATION FILE BEING UPDATED - CHECK YOUR SETTINGS! "
CREATE_FAILED = " COPYING HALVERIN.CFG TO OLDCFG.HAL HAS FAILED! PRESS A KEY! "
DATA_ERROR = " DATA ERROR IN COPYING HALVERIN.CFG! ABORT HALVERIN NOW? (Y/N) "

@contextlib.contextmanager
def run(build, content, limit_blocks=None, setup=None):
    """halverin started on a directory whose HALVERIN.CFG holds content (None: no file)."""
    with cfgfixture.halverin(build, limit_blocks=limit_blocks) as (d, s):
        if content is not None:
            d.write("HALVERIN.CFG", content)
        if setup:
            setup(d)
        s.start()
        yield d, s


def check_warning_screen(s, name):
    screen = s.wait_for(PRESS_KEY)
    lines = screen.split("\n")
    check(WARNING_CAPTION in lines[3], "%s: caption in the box's top edge" % name, screen)
    for text, row in zip(WARNING_LINES, WARNING_ROWS):
        check(lines[row - 1].strip("▓│ ") == text and lines[row - 1].find(text) == (80 - len(text)) // 2,
              "%s: row %d centred %r" % (name, row, text), screen)
    check(lines[22].find(PRESS_KEY) > 0, "%s: key prompt on row 23" % name, screen)
    cells = parse_cells(s.capture(colours=True))
    check(cell_at(cells, 1, 1).char == "▓" and pc_colours(cell_at(cells, 1, 1)) == (7, 1),
          "%s: screen filled with 178 in light grey on blue" % name)
    check(cell_at(cells, 3, 4).char == "┌" and cell_at(cells, 78, 20).char == "┘",
          "%s: box from 3,4 to 78,20" % name)
    check(pc_colours(cell_at(cells, 10, 10)) == (15, 0), "%s: box white on black" % name)
    check(cell_at(cells, 18, 22).char == "┌" and cell_at(cells, 62, 24).char == "┘",
          "%s: key box from 18,22 to 62,24" % name)
    check(pc_colours(cell_at(cells, 30, 23)) == (15, 4), "%s: key box white on red" % name)


CONFIG_MENU = "CONFIGURATION MENU"


def exit_configuration_menu(s, name, fix_paths=False):
    """The configuration menu the recovery runs: (the paths emptied and accepted, so they name this
    directory,) then EXIT, which saves."""
    try:
        s.wait_for(CONFIG_MENU)
        if fix_paths:
            s.send_keys("Home", "Down", "Down", "Down", "Down", "Enter")
            s.wait_for("ENTER DIRECTORY PATHS")
            for _ in range(5):
                s.send_keys("C-y", "Down")
            s.send_keys("F10")
            s.wait_for(CONFIG_MENU)
        e2elib.exit_configuration_menu(s)
    except tmuxlib.TmuxError as e:
        check(False, "%s: the configuration menu: %s" % (name, e))


def wait_for_title(s, name):
    try:
        s.wait_for(TITLE, timeout=30)
    except tmuxlib.TmuxError as e:
        check(False, "%s: the program goes on to the title screen: %s" % (name, e))


def check_defaults(d, name):
    data = d.read("HALVERIN.CFG")
    check(len(data) == CFG_SIZE, "%s: HALVERIN.CFG is %d bytes" % (name, len(data)))
    if len(data) != CFG_SIZE:
        return
    check(field_text(data, 3072) == "YOUR NAME", "%s: default user name" % name)
    check(field_text(data, 3174) == d.program_path(), "%s: program path is the current directory" % name)
    check(field_text(data, 3244) == d.program_path() + "UPLOAD", "%s: default upload path" % name)
    check(data[3564] == 0, "%s: saved with READ.ME flag 0" % name)


def test_recovery_cases(build):
    program_less = None
    cases = [
        ("missing file", None),
        ("empty file", b""),
        ("3720-byte file", record("/x/") + b"\x42"),
        ("program path without the program", "wrong-path"),
    ]
    for name, content in cases:
        if content == "wrong-path":
            program_less = record("/no/such/place/")
            content = program_less
        with run(build, content) as (d, s):
            check_warning_screen(s, name)
            s.send_keys("x")
            exit_configuration_menu(s, name, fix_paths=content is program_less)
            wait_for_title(s, name)
            if content is None:
                check(not d.exists("OLDCFG.HAL"), "%s: no backup without a file" % name)
            else:
                check(d.exists("OLDCFG.HAL") and d.read("OLDCFG.HAL") == content,
                      "%s: OLDCFG.HAL holds the old file" % name)
            if program_less is not None and content is program_less:
                saved = d.read("HALVERIN.CFG")
                check(saved[:3174] == program_less[:3174] and saved[3524:] == program_less[3524:],
                      "%s: the loaded settings are kept and saved" % name)
                check(field_text(saved, 3174) == d.program_path(), "%s: the paths set right" % name)
            else:
                check_defaults(d, name)


def test_upgrade(build):
    name = "3565-byte file"
    with cfgfixture.halverin(build) as (d, s):
        old = record(d.program_path(), size=cfgfixture.OLD_SIZE)
        d.write("HALVERIN.CFG", old)
        s.start()
        screen = s.wait_for(UPGRADE)
        check(WARNING_CAPTION not in screen, "%s: no warning" % name, screen)
        s.wait_gone(UPGRADE, timeout=20)
        wait_for_title(s, name)
        data = d.read("HALVERIN.CFG")
        check(len(data) == CFG_SIZE, "%s: file becomes 3719 bytes" % name)
        check(data[:3564] == old[:3564], "%s: the first bytes keep their values" % name)
        check(data[3564] == 0, "%s: READ.ME flag saved as 0" % name)
        check(field_text(data, 3565) == "CONNECT 57600" and field_text(data, 3616) == "OK" and
              field_text(data, 3637) == "ERROR", "%s: new fields get their defaults" % name)
        check(data[3658:3686] == bytes([1, 1, 0, 0, 0xF8, 3, 4, 0, 0x0C, 0, 0xF8, 2, 3, 0, 0x0B, 0,
                                        0xE8, 3, 4, 0, 0x0C, 0, 0xE8, 2, 3, 0, 0x0B, 0]),
              "%s: reserved bytes and port table" % name)
        check(not d.exists("OLDCFG.HAL"), "%s: no backup" % name)


def test_valid_file(build):
    name = "valid file"
    with cfgfixture.halverin(build) as (d, s):
        good = record(d.program_path())
        d.write("HALVERIN.CFG", good)
        s.start()
        screen = s.wait_for(TITLE, timeout=30)
        check(WARNING_CAPTION not in screen, "%s: no warning" % name, screen)
        check(d.read("HALVERIN.CFG") == good and not d.exists("OLDCFG.HAL"), "%s: nothing rewritten" % name)


def test_backup_cannot_be_created(build):
    name = "OLDCFG.HAL cannot be created"
    with run(build, b"\x01" * 10, setup=lambda d: d.file("OLDCFG.HAL").mkdir()) as (d, s):
        s.wait_for(PRESS_KEY)
        s.send_keys("x")
        screen = s.wait_for(CREATE_FAILED)
        row = screen.split("\n")[13]
        check(row.find(CREATE_FAILED) >= 1, "%s: notice on row 14" % name, screen)
        cells = parse_cells(s.capture(colours=True))
        column = row.find(CREATE_FAILED) + 2
        check(pc_colours(cell_at(cells, column, 14)) == (15, 4), "%s: white on red" % name)
        check(TITLE not in s.capture(), "%s: waits for a key" % name)
        s.send_keys("x")
        exit_configuration_menu(s, name)
        wait_for_title(s, name)
        check_defaults(d, name)


def test_backup_data_error(build):
    # A file-size limit of one 1024-byte block makes the 2048-byte block fail.
    for answer, code in (("y", 99), ("Enter", 99), ("n", None)):
        name = "backup data error answered %s" % answer
        content = record("/x/") + b"\x42"
        with run(build, content, limit_blocks=1) as (d, s):
            s.wait_for(PRESS_KEY)
            s.send_keys("x")
            screen = s.wait_for(DATA_ERROR)
            check(screen.split("\n")[13].find(DATA_ERROR) >= 1, "%s: question on row 14" % name, screen)
            s.send_keys(answer)
            if code is not None:
                screen = s.wait_for("HALVERIN-EXIT", timeout=30)
                check("HALVERIN-EXIT rc=%d" % code in screen, "%s: exit code %d" % (name, code), screen)
            else:
                # Going on, the save on EXIT hits the same limit: error 26, the old file kept, the program
                # still running (the settings stay in memory for another try).
                exit_configuration_menu(s, name)
                screen = s.wait_for("ERROR #26 - CANNOT WRITE TO CONFIGURATION FILE!", timeout=30)
                check("HALVERIN-EXIT" not in screen, "%s: a failed save does not end the program" % name, screen)
            check(d.read("HALVERIN.CFG") == content, "%s: HALVERIN.CFG is not lost" % name)


if __name__ == "__main__":
    sys.exit(e2elib.main([test_recovery_cases, test_upgrade, test_valid_file, test_backup_cannot_be_created,
                          test_backup_data_error]))
