"""SIGTERM while a transfer program runs, through the built-in modem.

HALVERIN runs in tmux, started by a shell with job control (a process group
of its own), in an installed program directory. A raw call to a loopback BBS that
paces a download to a few KB a second; the transfer is started by hand (PgDn;
Zmodem by sz's start) and SIGTERM comes once part of the file has arrived:

- to HALVERIN alone, or to the whole process group (HALVERIN and its child);
- during XHAL (Xmodem 1K, from sx -k), during a relayed rz (Zmodem, from sz),
  and during a relayed program that hid the cursor, turned the mouse on and
  ignores SIGTERM (killed two seconds later).

Each time HALVERIN ends with 128 + 15 well before the transfer would have, no
child is left, the call is hung up (the BBS sees the connection close), and the
terminal is given back: modes, cursor shown, normal screen, mouse reporting off.

A signal that neither program handles but whose default action ends it
(SIGUSR1), to HALVERIN at its main menu and to XHAL waiting for a sender: each
dies of it with the terminal given back.
"""

import os
import pathlib
import signal
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import ptlfixture  # noqa: E402
import test_transfer  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402

PACE = 8 * 1024  # bytes a second: 400 KB take about 50 s
SIZE = 400 * 1024


def children(pid):
    """Pids of pid's live children."""
    found = []
    for task in pathlib.Path("/proc/%d/task" % pid).glob("*/children"):
        try:
            found += [int(p) for p in task.read_text().split()]
        except OSError:
            pass
    return found


def alive(pid):
    """Whether pid runs (a zombie left unreaped counts)."""
    try:
        return pathlib.Path("/proc/%d/stat" % pid).exists()
    except OSError:
        return False


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() >= deadline:
            raise tmuxlib.TmuxError("timed out waiting for " + what)
        time.sleep(0.05)


# Hides the cursor and turns mouse reporting on (on the screen: its standard error), then ignores SIGTERM.
# Its standard error is HALVERIN's window: it reaches the terminal through /dev/tty.
STUBBORN = b"""#!/bin/sh
printf '\\033[?25l\\033[?1000h' > /dev/tty
trap '' TERM
exec sleep 600
"""


def signalled_transfer(build, hot_key, command, name, group):
    what = "SIGTERM to %s during %s" % ("the process group" if group else "HALVERIN", name)
    stubborn = hot_key == "h"
    with tempfile.TemporaryDirectory() as bbs_dir:
        test_transfer.random_file(pathlib.Path(bbs_dir) / "big.bin", SIZE, seed=5)
        bbs = test_transfer.Bbs(command, bbs_dir, pace=PACE)
        definitions = ptlfixture.SHIPPED + [("H", "Hides", "HIDE", "HIDE")]
        try:
            # Job control: HALVERIN gets a process group of its own, and the shell reports after it.
            shell = e2elib.reporting_shell("./halverin FAST", "ENDED", before="set -m; ")
            with test_transfer.Halverin(build, definitions, command=shell) as h:
                h.dir.write("HIDE", STUBBORN)
                os.chmod(h.dir.file("HIDE"), 0o755)
                h.dial(bbs, "raw:")
                if hot_key == "z":  # the download's window may hide "Starting"
                    h.s.send_text("go")
                else:
                    h.go()
                if hot_key != "z":  # sz's start begins a Zmodem download by itself
                    h.pick("PgDn", hot_key, "Download Menu")
                if hot_key == "k":
                    h.answer_prompt("Enter the filename to be downloaded.", "got.bin")
                h.transfer_runs()
                if stubborn:
                    wait_for(lambda: h.s.pane_format("#{cursor_flag}") == "0", 30, "%s: the cursor hidden" % what)
                else:
                    download = h.dir.path / "DOWNLOAD"
                    wait_for(lambda: any(f.stat().st_size >= 16 * 1024 for f in download.iterdir()), 60,
                             "%s: part of the file" % what)
                pid, = children(h.s.pane_pid())
                kids = children(pid)
                check(kids, "%s: the transfer program runs as HALVERIN's child" % what)
                os.kill(-pid if group else pid, signal.SIGTERM)
                screen = h.s.wait_for("MODES-END", timeout=30)
                check("ENDED rc=%d" % (128 + signal.SIGTERM) in screen, "%s: exit status 143" % what, screen)
                check(e2elib.modes_restored(screen), "%s: the terminal modes are restored" % what, screen)
                left = [k for k in kids if alive(k)]
                check(not left, "%s: no child left (%s)" % (what, left))
                wait_for(bbs.hung_up.is_set, 30, "%s: the call hung up" % what)
                check(h.s.pane_format("#{cursor_flag}") == "1", "%s: the cursor is shown again" % what,
                      h.s.capture())
                check(h.s.pane_format("#{alternate_on}") == "0", "%s: the normal screen is back" % what,
                      h.s.capture())
                check(h.s.pane_format("#{mouse_any_flag}") == "0", "%s: mouse reporting is off" % what)
        finally:
            bbs.close()


def test_sigterm_during_xhal(build):
    for group in (False, True):
        signalled_transfer(build, "k", ["sx", "-k", "big.bin"], "an XHAL download", group)


def test_sigterm_during_relayed_program(build):
    for group in (False, True):
        signalled_transfer(build, "z", ["sz", "-b", "big.bin"], "a relayed rz", group)


def test_sigterm_to_stubborn_program(build):
    """A relayed program that ignores SIGTERM is killed; what it did to the terminal is undone."""
    for group in (False, True):
        signalled_transfer(build, "h", ["cat"], "a program ignoring SIGTERM", group)


def test_other_signals_give_the_terminal_back(build):
    """A signal nobody handles whose default action ends the program (SIGUSR1 here): both programs
    die of it with the terminal given back."""
    what = "SIGUSR1 to HALVERIN at the main menu"
    with test_transfer.Halverin(build, command=e2elib.reporting_shell("./halverin FAST", "ENDED",
                                                                      before="set -m; ")) as h:
        pid, = children(h.s.pane_pid())
        os.kill(pid, signal.SIGUSR1)
        screen = h.s.wait_for("MODES-END", timeout=30)
        check("ENDED rc=%d" % (128 + signal.SIGUSR1) in screen, "%s: died of it" % what, screen)
        check(e2elib.modes_restored(screen), "%s: the terminal modes are restored" % what, screen)
        check(h.s.pane_format("#{cursor_flag} #{alternate_on}") == "1 0", "%s: cursor, normal screen" % what)

    what = "SIGUSR1 to XHAL waiting for a sender"
    with tempfile.TemporaryDirectory() as directory:
        link = pathlib.Path(directory) / "tty"
        peer = e2elib.socat_pty(link, "sleep 120", directory)
        try:
            shell = e2elib.reporting_shell("%s/xhal COMPORT 1 RX got.bin" % pathlib.Path(build).resolve(), "ENDED",
                                           before="set -m; ")
            with tmuxlib.Session(shell, cwd=directory, env={"HALVERIN_COM1": str(link)}) as s:
                s.wait_for("XHAL Xmodem", timeout=30)
                pid, = children(s.pane_pid())
                os.kill(pid, signal.SIGUSR1)
                screen = s.wait_for("MODES-END", timeout=30)
                check("ENDED rc=%d" % (128 + signal.SIGUSR1) in screen, "%s: died of it" % what, screen)
                check(e2elib.modes_restored(screen), "%s: the terminal modes are restored" % what, screen)
                check(s.pane_format("#{cursor_flag} #{alternate_on}") == "1 0", "%s: cursor, normal screen" % what)
        finally:
            e2elib.stop_process(peer)


if __name__ == "__main__":
    sys.exit(e2elib.main([test_sigterm_during_xhal, test_sigterm_during_relayed_program,
                          test_sigterm_to_stubborn_program, test_other_signals_give_the_terminal_back],
                         programs=("halverin", "xhal"), tools=("tmux", "sz", "rz", "sx")))
