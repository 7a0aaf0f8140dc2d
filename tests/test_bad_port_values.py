"""Bad HALVERIN_COMn values are shown where the user sees them: halverin in
tmux with COM2 on a device that does not exist and COM3 on an unknown word
shows a window listing both lines in full before the title screen, waits for
a key, then goes on; the trace holds them too."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402

TITLE = " HALVERIN COMMUNICATIONS SOFTWARE version 1.50 "
COM2 = "/nonexistent/ttyQ9"


def test_bad_values_are_shown_before_the_title(build):
    d = e2elib.ProgramDirectory(build, prefix="halverin-ports-", copy=True)
    trace = d.file("trace.txt")
    env = {"HALVERIN_COM1": "none", "HALVERIN_COM2": COM2, "HALVERIN_COM3": "serial", "HALVERIN_LPT1": "none",
           "HALVERIN_TRACE": str(trace)}
    try:
        with tmuxlib.Session(e2elib.saving_shell("./halverin FAST", "exit-status"), cwd=str(d.path), env=env) as s:
            screen = s.wait_until(lambda sc: "PRESS ANY KEY" in sc or "SERIAL PORTS" in sc, timeout=30,
                                  what="the configuration warning or the port notice")
            if "SERIAL PORTS" not in screen:
                s.send_keys("Enter")
                e2elib.exit_configuration_menu(s)
            # The notice is written line by line after its frame: the last line ends it.
            screen = s.wait_until(lambda sc: "SERIAL PORTS" in sc and "Press any key to continue" in sc, timeout=30,
                                  what="the whole port notice")
            text = " ".join(line.strip(" ║│▓") for line in screen.split("\n"))
            text = " ".join(text.split())
            for expected in ("HALVERIN_COM2=%s: cannot open %s: No such file or directory; COM2 is not available"
                             % (COM2, COM2),
                             "HALVERIN_COM3=serial: unknown line", "COM3 is not available",
                             "Press any key to continue"):
                check(expected in text, "notice shows %r" % expected, screen)
            check(TITLE not in screen, "the notice comes before the title screen", screen)
            s.send_keys("Enter")
            # Beyond the notice's own 15 s: a key that came before it began to wait is dropped.
            screen = s.wait_for(TITLE, timeout=40)
            check("SERIAL PORTS" not in screen, "a key closes the notice", screen)
            s.send_keys("Enter")
            s.wait_until(lambda sc: "MAIN MENU" in sc or "Press any key" in sc, timeout=30)
        log = trace.read_text(errors="replace") if trace.exists() else ""
        check("HALVERIN_COM2=%s: cannot open" % COM2 in log, "the trace names COM2's value", log[-500:])
        check("HALVERIN_COM3=serial: unknown line" in log, "the trace names COM3's value", log[-500:])
    finally:
        d.remove()


if __name__ == "__main__":
    sys.exit(e2elib.main([test_bad_values_are_shown_before_the_title]))
