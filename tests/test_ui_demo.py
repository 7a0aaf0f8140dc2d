"""The toolkit demo in tmux at 80 x 25: menus, keys and the mouse from tmux,
colours on the screen, a form, console output, a child program, a too-small
terminal, and the terminal given back on exit and on SIGTERM."""

import os
import pathlib
import signal
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check, modes_restored  # noqa: E402
from tmuxlib import cell_at, parse_cells, pc_colours  # noqa: E402


def wrapper(demo):
    # Runs the demo, then shows its exit status and the terminal modes it left.
    return e2elib.reporting_shell(demo, "AFTER", before="echo BEFORE-DEMO; ")


# Runs the demo as a job of its own in the foreground, as a job-control shell
# does, so that SIGTSTP stops it; reports stops and the end.
JOB_RUNNER = r"""
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGUSR1])
    os.execv(sys.argv[1], sys.argv[1:])
os.setpgid(pid, pid)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        break
    os.tcsetpgrp(0, os.getpgrp())
    print("JOB STOPPED", flush=True)
    signal.sigwait([signal.SIGUSR1])  # "fg": the terminal first, then SIGCONT
    os.tcsetpgrp(0, pid)
    os.kill(pid, signal.SIGCONT)
print("JOB ENDED", flush=True)
signal.pause()
"""


def demo_pid(session):
    """The ui_demo process under the pane."""
    todo = [session.pane_pid()]
    while todo:
        pid = todo.pop()
        if pathlib.Path("/proc/%d/comm" % pid).read_text().strip() == "ui_demo":
            return pid
        todo += [int(c) for c in pathlib.Path("/proc/%d/task/%d/children" % (pid, pid)).read_text().split()]
    raise tmuxlib.TmuxError("no ui_demo process")


def parent_pid(pid):
    return int(pathlib.Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()[1])


KEYS = [
    ("F1", 187), ("F10", 196), ("C-F1", 222), ("C-F10", 231), ("M-F1", 232), ("M-F10", 241),
    ("M-x", 173), ("M-=", 137), ("C-PageUp", 138), ("C-PageDown", 246), ("Home", 199), ("End", 207),
    ("PageUp", 201), ("PageDown", 209), ("IC", 210), ("DC", 211), ("Up", 200), ("Down", 208),
    ("Left", 203), ("Right", 205), ("BSpace", 8), ("Enter", 13), ("Escape", 27), ("Tab", 9), ("BTab", 143),
]


def test_keys(s):
    s.send_keys("k")
    s.wait_for("Press keys; q leaves")
    for name, code in KEYS:
        s.send_keys(name)
        try:
            s.wait_for("Key %d " % code, timeout=20)
        except tmuxlib.TmuxError as e:
            check(False, "key %s should give %d" % (name, code), str(e))
    s.send_text("\u2588")  # a typed UTF-8 character becomes its code page 437 code
    s.wait_for("Key 219 ", timeout=20)
    # Mouse: the buttons as keys, movement as cursor keys.
    s.mouse_click(30, 12)
    s.wait_for("Key 133 ", timeout=20)
    s.mouse_click(30, 12, button=2)
    s.wait_for("Key 132 ", timeout=20)
    s.mouse_move(31, 12)
    s.wait_for("Key 131 ", timeout=20)
    s.mouse_move(31, 11)
    s.wait_for("Key 128 ", timeout=20)
    s.send_keys("q")
    s.wait_for("TOOLKIT DEMO MENU")


def test_menu_colours_and_mouse(s):
    screen = s.wait_for("Show the code of every key")
    check(s.pane_format("#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag}") == "1 1 1",
          "alternate screen, mouse reports on")
    cells = parse_cells(s.capture(colours=True))
    check(cell_at(cells, 1, 2).char == "\u2593" and pc_colours(cell_at(cells, 1, 2)) == (7, 1),
          "background of 178 in light grey on blue", screen)
    row = next(i for i, line in enumerate(screen.split("\n"), 1) if "Key Codes" in line)
    column = screen.split("\n")[row - 1].index("Key Codes") + 1
    check(pc_colours(cell_at(cells, column, row)) == (15, 4), "bar in white on red")
    check(pc_colours(cell_at(cells, column, row + 1)) == (14, 1), "hot key of the next item in yellow")
    # The mouse moves the bar; the description follows it.
    s.mouse_move(column, row)
    s.mouse_move(column, row + 1)
    s.wait_for("Console output in a text window")
    s.mouse_move(column, row)
    s.wait_for("Show the code of every key")


def test_form(s):
    s.send_keys("f")
    s.wait_for("Letters are made capitals")
    s.send_text("abc")
    s.send_keys("Enter")
    s.wait_for("300 to 57600")
    s.send_keys("BSpace", "BSpace", "BSpace", "BSpace")
    s.send_text("99")
    s.send_keys("Down")  # out of range: stays in the field
    time.sleep(0.2)
    check("300 to 57600" in s.capture(), "out-of-range number keeps the field")
    s.send_keys("BSpace", "BSpace")
    s.send_text("1200")
    s.send_keys("Tab")
    s.wait_for("Two digits")
    s.send_text("4x2")
    s.send_keys("F10")
    screen = s.wait_for("Name=ABC Speed=1200 Code=42")
    cells = parse_cells(s.capture(colours=True))
    check(pc_colours(cell_at(cells, 40, 25)) == (15, 4), "message line colours", screen)


def test_console(s):
    s.send_keys("c")
    screen = s.wait_for("Press a key")
    lines = screen.split("\n")
    check(lines[1].startswith("Console line 9"), "console scrolled inside rows 2-24", screen)
    check(lines[22].startswith("Console line 30"), "last line on row 23", screen)
    check(lines[23].startswith("Blinking yellow on red Box \u2554\u2550\u2557 \u2591\u2592\u2593 \u263a"),
          "code page 437 glyphs", screen)
    cells = parse_cells(s.capture(colours=True))
    blink = cell_at(cells, 1, 24)
    check(pc_colours(blink) == (14, 4) and blink.blink, "blinking yellow on red: %r" % blink)
    check(pc_colours(cell_at(cells, 1, 2)) == (10, 0), "colour of line 9: %r" % cell_at(cells, 1, 2))
    s.send_keys("x")
    s.wait_for("TOOLKIT DEMO MENU")
    screen = e2elib.screen_when(s, lambda sc: "Console line" not in sc)  # the title may show beside the window
    check("Console line" not in screen, "window restored what lay under it", screen)


def test_child(s):
    s.send_keys("s")
    screen = s.wait_for("CHILD PROGRAM RUNNING")
    check("TOOLKIT DEMO MENU" not in screen, "the child gets the normal screen", screen)
    check(s.cursor()[2], "cursor shown for the child")
    check(s.pane_format("#{mouse_any_flag}") == "0", "no mouse reports while the child runs")
    s.send_keys("Enter")
    s.wait_for("Child ended with 0")
    screen = e2elib.check_screen(s, lambda sc: "TOOLKIT DEMO MENU" in sc, "screen redrawn after the child")


def test_too_small(s):
    s.resize(60, 20)
    screen = s.wait_for("80 x 25. Please enlarge it.")
    check(screen.startswith("The terminal is 60 x 20; this program needs at least\n"),
          "message broken between words", screen)
    s.resize(80, 25)
    s.wait_for("TOOLKIT DEMO MENU")
    s.wait_gone("needs at least")


def test_quit(s):
    s.send_keys("Escape")
    s.wait_for("Quit the demo? (Y/N)")
    s.send_keys("n")
    s.wait_gone("Quit the demo?")
    s.send_keys("Escape")
    s.wait_for("Quit the demo? (Y/N)")
    s.send_keys("y")
    screen = s.wait_for("MODES-END")
    check("AFTER rc=0" in screen, "exit code 0", screen)
    check("BEFORE-DEMO" in screen, "normal screen back", screen)
    check(modes_restored(screen), "terminal modes restored", screen)
    check(s.cursor()[2], "cursor shown after exit")
    check(s.pane_format("#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag}") == "0 0 0",
          "normal screen, mouse reports off")


def test_stop_and_continue(build):
    command = [sys.executable, "-c", JOB_RUNNER, str(build / "ui_demo")]
    with tmuxlib.Session(command) as s:
        s.wait_for("TOOLKIT DEMO MENU")
        pid = demo_pid(s)
        # Stopped from outside: the terminal is given back while stopped (the
        # runner prints on it) and taken again when the job goes on.
        os.kill(pid, signal.SIGTSTP)
        screen = s.wait_for("JOB STOPPED")
        check("TOOLKIT DEMO MENU" not in screen, "normal screen while stopped", screen)
        check(s.pane_format("#{alternate_on} #{mouse_any_flag}") == "0 0", "terminal given back while stopped")
        os.kill(parent_pid(pid), signal.SIGUSR1)
        s.wait_for("TOOLKIT DEMO MENU")
        # The mouse reports may be switched on after the menu is drawn.
        try:
            s.wait_until(lambda _: s.pane_format("#{alternate_on} #{mouse_any_flag}") == "1 1", what="the terminal taken")
        except tmuxlib.TmuxError:
            pass
        check(s.pane_format("#{alternate_on} #{mouse_any_flag}") == "1 1", "terminal taken again after SIGCONT")
        s.send_keys("Down")
        s.wait_for("Console output in a text window")
        s.send_keys("Escape")
        s.wait_for("Quit the demo?")
        s.send_keys("y")
        screen = s.wait_for("JOB ENDED")
        check("JOB STOPPED" in screen, "the stop was shown on the normal screen", screen)


def test_signals(build):
    # Here the demo is in an orphaned process group: SIGTSTP cannot stop it and must change nothing.
    with tmuxlib.Session(wrapper(str(build / "ui_demo"))) as s:
        s.wait_for("TOOLKIT DEMO MENU")
        pid = demo_pid(s)
        os.kill(pid, signal.SIGTSTP)
        # A key answered after the signal: the demo has seen it and goes on.
        s.send_keys("Down")
        s.wait_for("Console output in a text window")
        check("TOOLKIT DEMO MENU" in s.capture(), "SIGTSTP without job control: the menu stays", s.capture())
        check(s.pane_format("#{alternate_on} #{mouse_any_flag}") == "1 1", "SIGTSTP without job control")
        os.kill(pid, signal.SIGTERM)
        screen = s.wait_for("MODES-END")
        check("AFTER rc=143" in screen, "ended by SIGTERM", screen)
        check("BEFORE-DEMO" in screen and modes_restored(screen), "terminal restored after SIGTERM", screen)
        check(s.pane_format("#{alternate_on} #{mouse_any_flag}") == "0 0", "mouse off after SIGTERM")


def main():
    build = e2elib.arguments().build
    if e2elib.missing(build, programs=("ui_demo",), tools=("tmux",)):
        return 1
    demo = build / "ui_demo"
    workdir = pathlib.Path("/tmp/ui_demo_%d" % os.getpid())
    workdir.mkdir(exist_ok=True)
    try:
        with tmuxlib.Session(wrapper(str(demo)), cwd=str(workdir)) as s:
            for test in (test_menu_colours_and_mouse, test_keys, test_form, test_console, test_child,
                         test_too_small, test_quit):
                try:
                    test(s)
                except tmuxlib.TmuxError as e:
                    check(False, "%s: %s" % (test.__name__, e))
                    break
        e2elib.run_tests(build, [test_signals, test_stop_and_continue])
    finally:
        for p in workdir.iterdir():
            p.unlink()
        workdir.rmdir()
    return e2elib.result()


if __name__ == "__main__":
    sys.exit(main())
