"""Shared tmux helpers for the end-to-end tests.

Each Session runs one program in its own tmux server (its own -L socket), at
80 x 25 by default, with a UTF-8 locale. Keys go in with send-keys (tmux key
names, literal text, or raw bytes); the screen comes back with capture-pane,
plain or with colours (-e). Use it as a context manager so the server is
always killed:

    with tmuxlib.Session([str(build / "ui_demo")]) as s:
        s.wait_for("MENU")
        s.send_keys("Down", "Enter")
        screen = s.capture()
"""

import itertools
import os
import shlex
import shutil
import subprocess
import time

_counter = itertools.count()

# Seconds a wait gives the program by default: an upper bound (a wait ends as soon as its condition
# holds), generous for a machine whose cores are all busy.
WAIT = 20.0


class TmuxError(RuntimeError):
    pass


def available():
    return shutil.which("tmux") is not None


def _default_terminal():
    """A TERM with 16 colours that this machine's terminfo knows."""
    for name in ("tmux-256color", "screen-256color", "xterm-256color"):
        if subprocess.run(["infocmp", name], capture_output=True).returncode == 0:
            return name
    return "screen"


class Session:
    def __init__(self, command, width=80, height=25, env=None, cwd=None, term=None, name=None):
        """command: a list of words (or a shell command line as one string)."""
        # A random part keeps a server left over by an earlier run (same pid) from being reused.
        self.socket = name or "halverin-%d-%d-%s" % (os.getpid(), next(_counter), os.urandom(3).hex())
        self.width = width
        self.height = height
        self.command = command if isinstance(command, str) else " ".join(shlex.quote(w) for w in command)
        self.env = dict(os.environ)
        self.env.setdefault("LANG", "C.UTF-8")
        self.env.pop("TMUX", None)
        if env:
            self.env.update(env)
        self.cwd = cwd
        self.term = term or _default_terminal()
        self.started = False

    # ---- running ----
    def tmux(self, *args, check=True):
        r = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                           capture_output=True, env=self.env, cwd=self.cwd)
        if check and r.returncode != 0:
            raise TmuxError("tmux %s: %s" % (" ".join(args), r.stderr.decode(errors="replace").strip()))
        return r.stdout.decode("utf-8", errors="replace")

    def start(self):
        # The server is started with the options set before the program runs.
        self.tmux("-u", "new-session", "-d", "-s", "main", "-x", str(self.width), "-y", str(self.height),
                  "sleep 600")
        self.tmux("set-option", "-g", "default-terminal", self.term)
        self.tmux("set-option", "-g", "remain-on-exit", "on")
        self.tmux("set-option", "-g", "escape-time", "0")
        self.tmux("set-option", "-g", "status", "off")
        self.tmux("respawn-pane", "-k", "-t", "main", self.command)
        self.tmux("resize-window", "-t", "main", "-x", str(self.width), "-y", str(self.height))
        self.started = True
        return self

    def kill(self):
        if self.started:
            self.tmux("kill-server", check=False)
            self.started = False

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.kill()
        return False

    # ---- input ----
    def send_keys(self, *keys):
        """tmux key names: "Enter", "Escape", "F1", "C-PageUp", "M-x", "Up", ..."""
        self.tmux("send-keys", "-t", "main", *keys)

    def send_escape(self, pause=0.05):
        """ESC as a key of its own: ESC and a character that follow within 25 ms
        are read as ALT with that character, so it is sent alone, then a pause."""
        self.send_keys("Escape")
        time.sleep(pause)

    def send_text(self, text):
        """Literal text (UTF-8), no key names."""
        self.tmux("send-keys", "-t", "main", "-l", text)

    def send_bytes(self, data):
        """Raw bytes, e.g. a mouse report b"\\x1b[<0;10;5M"."""
        self.tmux("send-keys", "-t", "main", "-H", *("%02x" % b for b in data))

    def mouse_click(self, column, row, button=0):
        """An SGR mouse press and release at a 1-based cell (button 0 left, 2 right)."""
        self.send_bytes(b"\x1b[<%d;%d;%dM\x1b[<%d;%d;%dm" % (button, column, row, button, column, row))

    def mouse_move(self, column, row):
        self.send_bytes(b"\x1b[<35;%d;%dM" % (column, row))

    def resize(self, width, height):
        self.tmux("resize-window", "-t", "main", "-x", str(width), "-y", str(height))

    # ---- output ----
    def capture(self, colours=False):
        """The visible screen as text, one line per row (with SGR sequences when colours)."""
        args = ["capture-pane", "-p", "-t", "main"]
        if colours:
            args.append("-e")
        return self.tmux(*args)

    def lines(self):
        return self.capture().split("\n")

    def wait_for(self, text, timeout=WAIT, colours=False):
        """Waits until text is on the screen; returns the screen. Raises TmuxError on timeout."""
        return self.wait_until(lambda screen: text in screen, timeout, colours,
                               "text %r" % text)

    def wait_gone(self, text, timeout=WAIT):
        return self.wait_until(lambda screen: text not in screen, timeout, False, "text %r gone" % text)

    def wait_until(self, predicate, timeout=WAIT, colours=False, what="condition"):
        deadline = time.monotonic() + timeout
        screen = ""
        while True:
            screen = self.capture(colours)
            if predicate(screen):
                return screen
            if time.monotonic() >= deadline:
                raise TmuxError("timed out waiting for %s; screen:\n%s" % (what, screen))
            time.sleep(0.05)

    def cursor(self):
        """(column, row), 1-based, and whether the cursor is shown."""
        x, y, flag = self.tmux("display-message", "-p", "-t", "main",
                               "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(x) + 1, int(y) + 1, flag == "1"

    def pane_format(self, fmt):
        """A tmux format for the pane, e.g. "#{alternate_on}" or "#{mouse_any_flag}"."""
        return self.tmux("display-message", "-p", "-t", "main", fmt).strip()

    def pane_dead(self):
        return self.tmux("display-message", "-p", "-t", "main", "#{pane_dead}").strip() == "1"

    def exit_status(self, timeout=WAIT):
        """The program's exit status once it has ended (waits up to timeout)."""
        deadline = time.monotonic() + timeout
        while not self.pane_dead():
            if time.monotonic() >= deadline:
                raise TmuxError("program still running; screen:\n" + self.capture())
            time.sleep(0.05)
        return int(self.tmux("display-message", "-p", "-t", "main", "#{pane_dead_status}").strip() or -1)

    def pane_pid(self):
        return int(self.tmux("display-message", "-p", "-t", "main", "#{pane_pid}").strip())


# ---- colours ----
# capture-pane -e output parsed into cells. Colours are ANSI numbers 0-15
# (8-15 bright), 256-colour indexes as they are, None for the default.

class Cell:
    __slots__ = ("char", "fg", "bg", "bold", "blink", "reverse")

    def __init__(self, char=" ", fg=None, bg=None, bold=False, blink=False, reverse=False):
        self.char, self.fg, self.bg = char, fg, bg
        self.bold, self.blink, self.reverse = bold, blink, reverse

    def __repr__(self):
        return "Cell(%r fg=%s bg=%s%s%s%s)" % (self.char, self.fg, self.bg, " bold" if self.bold else "",
                                                " blink" if self.blink else "", " reverse" if self.reverse else "")


# PC colour number (0-15) -> ANSI colour number, and back.
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15]
ANSI_TO_PC = {a: p for p, a in enumerate(PC_TO_ANSI)}


def _apply_sgr(params, state):
    i = 0
    while i < len(params):
        p = params[i]
        if p == 0:
            state.update(fg=None, bg=None, bold=False, blink=False, reverse=False)
        elif p == 1:
            state["bold"] = True
        elif p == 22:
            state["bold"] = False
        elif p == 5:
            state["blink"] = True
        elif p == 25:
            state["blink"] = False
        elif p == 7:
            state["reverse"] = True
        elif p == 27:
            state["reverse"] = False
        elif 30 <= p <= 37:
            state["fg"] = p - 30
        elif 90 <= p <= 97:
            state["fg"] = p - 90 + 8
        elif p == 39:
            state["fg"] = None
        elif 40 <= p <= 47:
            state["bg"] = p - 40
        elif 100 <= p <= 107:
            state["bg"] = p - 100 + 8
        elif p == 49:
            state["bg"] = None
        elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:
            state["fg" if p == 38 else "bg"] = params[i + 2]
            i += 2
        i += 1


def parse_cells(captured):
    """Rows of Cells from capture-pane -e output."""
    rows = []
    state = dict(fg=None, bg=None, bold=False, blink=False, reverse=False)
    for line in captured.split("\n"):
        row = []
        i = 0
        while i < len(line):
            ch = line[i]
            if ch == "\x1b" and i + 1 < len(line) and line[i + 1] == "[":
                j = i + 2
                while j < len(line) and not line[j].isalpha():
                    j += 1
                if j < len(line) and line[j] == "m":
                    body = line[i + 2:j]
                    params = [int(x) if x else 0 for x in body.split(";")] if body else [0]
                    _apply_sgr(params, state)
                i = j + 1
                continue
            row.append(Cell(ch, **state))
            i += 1
        rows.append(row)
    return rows


def cell_at(cells, column, row):
    """The cell at a 1-based column and row (a default blank past the line's end)."""
    r = cells[row - 1] if row - 1 < len(cells) else []
    return r[column - 1] if column - 1 < len(r) else Cell()


def pc_colours(cell):
    """A cell's (foreground, background) as PC colours, None where tmux reports none or no PC colour."""
    return ANSI_TO_PC.get(cell.fg), ANSI_TO_PC.get(cell.bg)
