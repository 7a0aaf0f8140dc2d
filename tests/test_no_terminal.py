"""halverin started where it cannot show its screen: standard input not a
terminal (run from a script, ssh without -t), TERM=dumb, TERM unset or
unknown. It says on standard error that it needs a terminal of 80 x 25 or
larger and ends with exit code 1, leaving the program directory as it was
(no HALVERIN.CFG, no HALVERIN.ERF) and writing nothing to the terminal."""

import os
import pathlib
import select
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
from e2elib import check  # noqa: E402

NEEDS = "HALVERIN needs a terminal of 80 x 25 or larger: "


def pty_output(master):
    """What the program wrote to its terminal (the master side of the pty)."""
    data = b""
    while select.select([master], [], [], 0)[0]:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    return data


def run_without_screen(build, name, term, on_pty, reason):
    d = e2elib.ProgramDirectory(build, prefix="halverin-noterm-")
    env = {k: v for k, v in os.environ.items() if k not in ("HALVERIN_HEADLESS", "TERM")}
    env["HALVERIN_COM1"] = "none"
    if term is not None:
        env["TERM"] = term
    master = slave = None
    try:
        if on_pty:
            master, slave = os.openpty()
            streams = dict(stdin=slave, stdout=slave)
        else:
            streams = dict(stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        proc = subprocess.run([str(d.path / "halverin"), "FAST"], cwd=str(d.path), env=env, stderr=subprocess.PIPE,
                              timeout=20, **streams)
        error = proc.stderr.decode("latin-1")
        check(proc.returncode == 1, "%s: exit code 1, found %d" % (name, proc.returncode))
        check(error == NEEDS + reason + ".\n", "%s: standard error %r" % (name, error))
        written = pty_output(master) if on_pty else proc.stdout
        check(written == b"", "%s: nothing written to the terminal, found %r" % (name, written[:80]))
        left = sorted(p.name for p in d.path.iterdir())
        check(left == ["halverin"], "%s: the program directory is untouched, found %s" % (name, left))
    finally:
        for fd in (master, slave):
            if fd is not None:
                os.close(fd)
        d.remove()


def test_refuses_to_start_without_a_screen(build):
    cases = [
        ("standard input not a terminal", "xterm", False, "standard input is not a terminal"),
        ("TERM=dumb", "dumb", True, 'the terminal type "dumb" cannot place the cursor'),
        ("TERM unset", None, True, "TERM is not set"),
        ("unknown TERM", "no-such-terminal", True, 'the terminal type "no-such-terminal" is unknown'),
    ]
    for name, term, on_pty, reason in cases:
        run_without_screen(build, name, term, on_pty, reason)


if __name__ == "__main__":
    sys.exit(e2elib.main([test_refuses_to_start_without_a_screen], tools=()))
