"""The ANSI display against a real Unix host (tests/realhost.py: inetutils
telnetd, /bin/login, bash) through the built-in modem, from terminal mode,
with TERM=ansi on the host:

- tput's capabilities as the `ansi` terminal type sends them (dch, ich, hpa,
  el1): the line shown is the line they make;
- bash line editing: the line shown is the line bash runs;
- less paging forward and back three pages: every page shows consecutive
  lines of the file, the first page again at the end.
"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402
import realhost  # noqa: E402
from test_real_host import log_in  # noqa: E402
from test_transfer import Halverin  # noqa: E402

BAR = "\u2502"
LINES = 200


def rows(screen):
    return [r.rstrip() for r in screen.split("\n")[:24]]


def at_prompt(host):
    def predicate(screen):
        text = [r for r in rows(screen) if r.strip()]
        return bool(text) and text[-1] == host.prompt.rstrip()
    return predicate


def log_in_with_ansi(h, host):
    log_in(h, host)
    h.s.send_keys("M-m")
    h.s.wait_for("MODIFY DISPLAY TYPE TO ANSI (Y/N)?")
    h.s.send_keys("y")
    h.s.wait_until(lambda sc: BAR + "ANSI " + BAR in sc.split("\n")[24], timeout=30,
                            what="ANSI on the status bar")
    run(h, host, "export TERM=ansi")
    clear(h, host)


def run(h, host, line):
    """Types a command line, waits for the prompt after it; the screen."""
    h.s.send_text(line)
    h.s.send_keys("Enter")
    return e2elib.screen_when(h.s, lambda sc: at_prompt(host)(sc) and line in sc, timeout=60)


def clear(h, host):
    """The host clears the screen: its prompt alone on the top row."""
    h.s.send_text("clear")
    h.s.send_keys("Enter")
    e2elib.screen_when(h.s, lambda sc: rows(sc)[0] == host.prompt.rstrip() and not any(rows(sc)[1:23]),
                       timeout=60)


def output_of(h, host, line):
    """The row shown below the command line."""
    clear(h, host)
    screen = run(h, host, line)
    shown = rows(screen)
    at = [i for i, r in enumerate(shown) if r.endswith(line)]
    check(bool(at), "the command line %r is on the screen" % line, screen)
    return shown[at[-1] + 1] if at and at[-1] + 1 < len(shown) else "", screen


def test_tput_capabilities(build):
    cases = [
        ("printf abcdef; tput cub 3; tput dch 1; echo", "abcef"),
        ("printf 12345; tput cub 4; tput ich 2; printf XY; echo", "1XY2345"),
        ("printf start; tput hpa 20; printf colZ; echo", "start" + " " * 15 + "colZ"),
        ("printf abcdef; tput cub 3; tput el1; echo", "    ef"),
    ]
    with realhost.RealHost() as host, Halverin(build) as h:
        log_in_with_ansi(h, host)
        for line, expected in cases:
            shown, screen = output_of(h, host, line)
            check(shown == expected, "%s: shows %r, expected %r" % (line, shown, expected), screen)


def test_bash_line_editing(build):
    with realhost.RealHost() as host, Halverin(build) as h:
        log_in_with_ansi(h, host)
        h.s.send_text("echo abcdefgh")
        h.s.wait_for("echo abcdefgh")
        h.s.send_keys("Left", "Left", "Left", "BSpace", "BSpace")
        screen = e2elib.screen_when(h.s, lambda sc: any(r.endswith("echo abcfgh") for r in rows(sc)), timeout=30)
        shown = [r for r in rows(screen) if r.startswith(host.prompt.rstrip())][-1]
        check(shown == host.prompt + "echo abcfgh", "the edited line shows %r" % shown, screen)
        h.s.send_keys("Enter")
        screen = h.s.wait_until(at_prompt(host), timeout=60, what="the prompt after the edited command")
        shown = rows(screen)
        check("abcfgh" in shown, "bash ran the line shown: output %r" % shown, screen)


def page_lines(screen, height):
    """The numbers of the file's lines on rows 1 to height - 1 (less's prompt on the last)."""
    numbers = []
    for r in rows(screen)[:height - 1]:
        word = r.split(" ")[0]
        numbers.append(int(word[4:]) if word.startswith("line") and word[4:].isdigit() else None)
    return numbers


def test_less_paging(build):
    with realhost.RealHost() as host, Halverin(build) as h:
        host.write("lines.txt", "".join("line%d of the file\n" % i for i in range(1, LINES + 1)).encode())
        log_in_with_ansi(h, host)
        h.s.send_text("less lines.txt")
        h.s.send_keys("Enter")
        height = 24  # the window with the status bar, as the host was told
        page = height - 1  # less keeps the last row for its prompt
        # A page back is drawn line by line from the top (reverse index), so each key's
        # page is waited for whole: the line it starts with, and the lines after it.
        start = 1
        for key, step in [("", 0), ("Space", 1), ("Space", 1), ("Space", 1), ("b", -1), ("b", -1), ("b", -1)]:
            if key:
                h.s.send_keys(key)
            start += step * page
            want = list(range(start, start + page))
            screen = e2elib.screen_when(h.s, lambda sc: page_lines(sc, height) == want, timeout=30)
            check(page_lines(screen, height) == want,
                  "after %r: rows 1-%d show lines %d-%d" % (key or "start", page, want[0], want[-1]), screen)
        h.s.send_text("q")
        h.s.wait_until(at_prompt(host), timeout=30, what="the prompt after less")


if __name__ == "__main__":
    sys.exit(e2elib.main([test_tput_capabilities, test_bash_line_editing, test_less_paging],
                         errors=(tmuxlib.TmuxError, realhost.FixtureError)))
