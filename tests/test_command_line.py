"""The command line: HELP alone shows the switch page and ends (exit code 0), the page still on the
terminal afterwards, before any set-up (a fresh install writes nothing); HELP with another word is ignored; --help, -h and --version print and end without
a terminal."""

import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402

TITLE = " HALVERIN COMMUNICATIONS SOFTWARE version 1.50 "
PAGE_LINE = "NOCHECKING       - Disables checking for presence of modem on port prior to"


def start(directory, words):
    return tmuxlib.Session(e2elib.reporting_shell("./halverin " + words, "HALVERIN-EXIT"), cwd=str(directory.path),
                           env={"HALVERIN_COM1": "none", "HALVERIN_LPT1": "none"})


def past_recovery(s):
    screen = s.wait_until(lambda sc: "PRESS ANY KEY" in sc or TITLE in sc or "HALVERIN-EXIT" in sc, timeout=30,
                          what="the configuration warning, the title screen or the end")
    if "PRESS ANY KEY" in screen:
        s.send_keys("Enter")
        e2elib.exit_configuration_menu(s)


def test_help_page(build):
    directory = e2elib.ProgramDirectory(build, prefix="halverin-cmdline-", copy=True)
    try:
        with start(directory, "help") as s:
            screen = s.wait_until(lambda sc: "MODES-END" in sc or "PRESS ANY KEY" in sc, timeout=30,
                                  what="the switch page or the configuration warning")
            check("PRESS ANY KEY" not in screen, "HELP on a fresh install needs no set-up", screen)
            check("HALVERIN-EXIT rc=0" in screen, "HELP alone ends with exit code 0", screen)
            check("VALID PROGRAM SWITCHES :" in screen and PAGE_LINE in screen,
                  "the switch page stays on the terminal", screen)
            check(e2elib.modes_restored(screen), "the terminal is given back", screen)
        check(not (directory.path / "HALVERIN.CFG").exists(), "nothing is set up for the page")
        with start(directory, "HELP FAST") as s:
            past_recovery(s)
            screen = s.wait_until(lambda sc: TITLE in sc or "MAIN MENU" in sc or "HALVERIN-EXIT" in sc, timeout=30,
                                  what="the program going on")
            check("HALVERIN-EXIT" not in screen, "HELP with another word is ignored", screen)
    finally:
        directory.remove()


def test_linux_options(build):
    for words, text in ((["--help"], "VALID PROGRAM SWITCHES :"), (["FAST", "-h"], "HELP or ?"),
                        (["--version"], "HALVERIN version 1.50")):
        r = subprocess.run([str(build / "halverin")] + words, capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
        out = r.stdout.decode(errors="replace")
        check(r.returncode == 0 and text in out, "%s: exit 0 and %r printed, found %d %r" %
              (" ".join(words), text, r.returncode, out))


if __name__ == "__main__":
    sys.exit(e2elib.main([test_help_page, test_linux_options]))
