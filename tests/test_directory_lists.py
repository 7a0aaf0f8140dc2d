"""The directory screen's list commands, its printout and its refusals.

1. Twelve entries built with the commands (append, insert with I and Ins,
   duplicate, names and numbers typed in the entry editor), sorted by name,
   two removed (R and Del, the window and the tags following), another
   directory loaded, sorted by calls, zeroed and printed to a file, and
   HALVERIN.PHN loaded back. After every step the directory file is compared
   byte for byte with records built here from the 94-byte layout; the
   printout with one built here from the table of columns, control codes
   included.
2. A directory of 100 entries refuses N, I and O with the full-directory
   message; Create makes AB.PHN from A:B and NONAME.PHN from "....", refuses
   an existing name; with no printer the off-line box is shown and ESC
   returns without printing."""

import pathlib
import struct
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import test_directory_dialling as dialling  # noqa: E402
import test_terminal_modem as common  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402

BAR = "\u2502"
TAG = "\u25ba"
FULL = " Maximum number of permitted entries in directory reached! Press any key. "
SPEEDS = (300, 1200, 2400, 4800, 7200, 9600, 12000, 14400, 19200, 38400, 57600)


def field(text, width):
    data = text.encode("latin-1")[:width]
    return data + bytes(width - len(data))


def entry(name="", number="", password="", script="", baud=2400, parity="N", stop=1, data=8, handshaking=0,
          prefix=1, terminal=0, protocol="A", echo=0, line_feeds=0, backspace=1, dial_time=60, seconds=0, calls=0):
    """One 94-byte directory record, field by field; the defaults are those of a new entry."""
    return (field(name, 30) + field(number, 20) + field(password, 15) + field(script, 8) +
            struct.pack("<H", baud) + parity.encode() + struct.pack("<HH", stop, data) +
            bytes([handshaking, prefix, terminal, ord(protocol), echo, line_feeds, backspace, dial_time]) +
            struct.pack("<iH", seconds, calls))


BLANK = entry()


def wait_file(path, expected, what, timeout=30.0):
    """Polls the file until it holds exactly the expected bytes."""
    deadline = time.monotonic() + timeout
    found = None
    while time.monotonic() < deadline:
        found = path.read_bytes() if path.exists() else None
        if found == expected:
            return
        time.sleep(0.05)
    found = found or b""
    at = next((i for i, (a, b) in enumerate(zip(found, expected)) if a != b), min(len(found), len(expected)))
    check(False, "%s: %d bytes, %d expected, first difference at %d: %r, expected %r" %
          (what, len(found), len(expected), at, found[max(at - 10, 0):at + 20], expected[max(at - 10, 0):at + 20]))


def list_rows(screen):
    """The ten list rows of the screen (rows 6 to 15), columns 2 to 79."""
    return [line[1:79] for line in screen.split("\n")[5:15]]


def to_directory(s, title):
    s.send_keys("Enter")  # the bar starts on Dialling Directory
    return s.wait_for("Dialling Directory " + title, timeout=30)


def bar_on(s, row):
    """Waits (quietly: the check that follows fails) until the bar is drawn on the screen row."""
    e2elib.screen_when(s, lambda sc: highlighted_row_of(sc) == row, colours=True)


def edit_entry(s, name=None, number=None, clear=0):
    """E, then the name and the number typed (each after `clear` backspaces), saved with ESC and Y."""
    s.send_keys("e")
    s.wait_for("EDIT CURRENT DIRECTORY ENTRY", timeout=30)
    for text in (name, number):
        if text is not None:
            if clear:
                s.send_keys(*["BSpace"] * clear)
            s.send_text(text)
        s.send_keys("Enter")
    s.send_keys("Escape")
    s.wait_for("Save this directory entry? (Y/N)", timeout=30)
    s.send_keys("y")
    s.wait_gone("EDIT CURRENT DIRECTORY ENTRY", timeout=30)


def answer(s, question, key):
    s.wait_for(question.strip(), timeout=30)
    s.send_keys(key)
    s.wait_gone(question.strip(), timeout=30)


def details_name(screen):
    """The name in the detail area: the highlighted entry's."""
    return screen.split("\n")[16][15:45].rstrip()


def highlighted_row(s):
    """The screen row (6 to 15) of the list drawn in other colours than the first and last list rows agree on."""
    return highlighted_row_of(s.capture(colours=True))


def highlighted_row_of(coloured):
    cells = tmuxlib.parse_cells(coloured)
    colours = [tmuxlib.pc_colours(tmuxlib.cell_at(cells, 3, row)) for row in range(6, 16)]
    odd = [6 + i for i, c in enumerate(colours) if colours.count(c) == 1]
    return odd[0] if len(odd) == 1 else None


# ---- the printout, from the table of columns ----

def hms(seconds):
    return "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def text_of(raw):
    return raw.decode("latin-1").replace("\0", " ")


WIDTHS = (3, 30, 20, 15, 8, 5, 5, 8, 2, 3, 3, 3, 8, 4)
HEADINGS = ("   ", "Name of Remote Service", "Telephone Number", "Password", "Script", "Baud ", "Port ",
            "Terminal", "DP", "LE ", "LF ", "DT ", "Time    ", "NOC ")


def printout_line(position, raw, hot_keys):
    name, number, password, script = raw[0:30], raw[30:50], raw[50:65], raw[65:73]
    baud, parity, stop, data = struct.unpack("<HcHH", raw[73:80])
    terminal, protocol, echo, line_feeds, dial_time = raw[82], chr(raw[83]), raw[84], raw[85], raw[87]
    seconds, calls = struct.unpack("<iH", raw[88:94])
    port = "%d-%s-%d" % (data, parity.decode(), stop)
    columns = ["%-3d" % position, text_of(name), text_of(number), ("*" * len(password.split(b"\0")[0])).ljust(15),
               text_of(script), str(baud).ljust(5) if baud in SPEEDS else " " * 5, port,
               {0: "TELETYPE", 1: "ANSI    "}.get(terminal, " " * 8), hot_keys.get(protocol, " ").rjust(2),
               "YES" if echo else "NO ", "YES" if line_feeds else "NO ", "%3d" % dial_time, hms(seconds),
               "%4d" % calls]
    return "\xba" + "".join(c + "\xba" for c in columns)


def rule(left, joint, right):
    return left + joint.join("\xcd" * w for w in WIDTHS) + right


def expected_printout(records, hot_keys):
    banner = "HALVERIN version 1.50 for Linux"
    left = (130 - len(banner)) // 2
    lines = ["\x0f", "\xc9" + "\xcd" * 130 + "\xbb",
             "\xba" + " " * left + banner + " " * (130 - left - len(banner)) + "\xba",
             rule("\xcc", "\xcb", "\xb9"),
             "\xba" + "".join(h.ljust(w) + "\xba" for h, w in zip(HEADINGS, WIDTHS)),
             rule("\xcc", "\xce", "\xb9")]
    lines += [printout_line(p, raw, hot_keys) for p, raw in enumerate(records, 1)]
    lines += [rule("\xc8", "\xca", "\xbc"), "", "KEY", "", "DP  = Default Protocol (Hot Key)",
              "LE  = Local Echo on/off", "LF  = Additional Line Feeds on/off", "DT  = Dialling time (seconds)",
              "NOC = Number of calls", "",
              "You have made a total number of %d calls from this directory." %
              sum(struct.unpack("<H", r[92:94])[0] for r in records),
              "The total length of time you have spent on line is " +
              hms(sum(struct.unpack("<i", r[88:92])[0] for r in records))]
    return ("".join(line + "\r\n" for line in lines) + "\x1b@\x0c").encode("latin-1")


def hot_keys_of(ptl):
    """Protocol letter to hot key, from the protocol file's 530-byte records (record n is slot n)."""
    keys = {}
    for slot in range(1, ptl[1] + 1):
        key = ptl[slot * 530 + 1]
        if key:
            keys[chr(64 + slot)] = chr(key)
    return keys


def start(d, printer):
    return tmuxlib.Session(e2elib.saving_shell("./halverin FAST", "exit-status"), cwd=str(d.path),
                           env={"HALVERIN_COM1": "modem", "HALVERIN_LPT1": printer})


def sort_by(s, rights):
    """S, then Right from QUIT round to the choice wanted (1 NAME, 2 TIME, 3 CALLS), Enter."""
    s.send_keys("s")
    s.wait_for("Sort Directory by which field?   NAME  TIME  CALLS  QUIT", timeout=30)
    s.send_keys(*["Right"] * rights, "Enter")
    s.wait_gone("Sort Directory by which field?", timeout=30)


def load(s, downs, title):
    """L, the picker's bar moved down, Enter."""
    s.send_keys("l")
    s.wait_for("Select directory to load", timeout=30)
    s.send_keys(*["Down"] * downs, "Enter")
    s.wait_until(lambda sc: "Dialling Directory " + title + " " in sc and "Select directory" not in sc,
                 timeout=30, what="the directory " + title)
    # The list and the details are drawn after the title.
    return e2elib.screen_when(s, lambda sc: "Dialling Directory " + title + " " in sc and list_rows(sc)[0][:4] == "   1")


def by_name(records):
    return sorted(records, key=lambda r: r[:30])  # stable, byte order


def test_build_sort_remove_load_print(build):
    d = e2elib.ProgramDirectory(build, prefix="halverin-lists-", copy=True)
    other = [entry("STARLIGHT BBS", "01632 960001", password="secret", script="STAR", baud=57600, parity="E",
                   stop=2, data=7, handshaking=2, prefix=3, terminal=1, protocol="D", echo=1, line_feeds=1,
                   backspace=0, dial_time=120, seconds=363600, calls=65535),
             entry("Quiet board", "M0800 123", protocol="F", seconds=59, calls=7),
             entry("BUSY LINE", "555-0300", baud=300, protocol="B", seconds=3600, calls=65535, dial_time=5),
             entry(seconds=100, calls=7)]
    d.write("OTHER.PHN", b"".join(other))
    lpt = d.file("PRINTER.OUT")
    phn = d.file("HALVERIN.PHN")
    try:
        with start(d, str(lpt)) as s:
            common.through_first_start(s)
            to_directory(s, "HALVERIN")
            model = [BLANK]
            wait_file(phn, BLANK, "a new directory holds one blank entry")

            def step(what):
                wait_file(phn, b"".join(model), what)

            named = {}
            for name, number in (("alpha", "555-0101"), ("bravo", "555-0102"), ("charlie", "555-0103"),
                                 ("delta", "555-0104"), ("foxtrot", "555-0106"), ("golf", "555-0107"),
                                 ("hotel", "555-0108"), ("india", "555-0109"), ("juliet", "555-0110")):
                named[name] = entry(name.upper(), number)

            def name_at(position, name):
                edit_entry(s, name, named[name][30:50].rstrip(b"\0").decode())
                model[position - 1] = named[name]
                step("entry %d named %s" % (position, name))

            def insert_at_bar(key, position):
                s.send_keys(key)
                answer(s, " Insert entry at the current position? (Y/N) ", "y")
                model.insert(position - 1, BLANK)
                step("%s inserts a blank entry at the bar" % key)

            name_at(1, "delta")
            s.send_keys("n")
            model.append(BLANK)
            step("N appends a blank entry")
            s.send_keys("Down")
            name_at(2, "bravo")
            s.send_keys("n", "End")
            model.append(BLANK)
            name_at(3, "foxtrot")

            s.send_keys("Home", "o")
            answer(s, " Duplicate entry at the current position? (Y/N) ", "y")
            model.insert(1, named["delta"])
            step("O copies the entry after itself")
            s.send_keys("Down")
            edit_entry(s, None, "555-0199", clear=8)  # the copy keeps its name, gets a number of its own
            model[1] = entry("DELTA", "555-0199")
            step("the copy's number changed")

            insert_at_bar("IC", 2)  # Ins on the copy: a blank entry takes its place
            name_at(2, "charlie")
            s.send_keys("i")
            answer(s, " Insert entry at the current position? (Y/N) ", "n")
            insert_at_bar("i", 2)  # after N changed nothing
            name_at(2, "alpha")

            s.send_keys("End")
            for _ in range(6):
                s.send_keys("n")
                model.append(BLANK)
                step("N appends up to twelve")
            s.send_keys("End")
            for position, name in ((12, "juliet"), (11, "india"), (10, "hotel"), (9, "golf")):
                name_at(position, name)
                s.send_keys("Up")
            check(len(model) == 12, "twelve entries")
            screen = e2elib.check_screen(s, lambda sc: list_rows(sc)[0].startswith("   3" + BAR),
                                         "End scrolled: entry 3 on the first row")

            sort_by(s, 1)
            model = by_name(model)
            step("sorted by name: blanks first, the two DELTAs in their old order")
            # The file is written before the list is drawn again.
            screen = e2elib.screen_when(s, lambda sc: [r[5:9] for r in list_rows(sc)[:3]] == ["ALPH", "BRAV", "CHAR"])
            bar_on(s, 6 + 8 - 3)
            check([r[5:9] for r in list_rows(screen)[:3]] == ["ALPH", "BRAV", "CHAR"], "the list is redrawn sorted",
                  screen)
            check(highlighted_row(s) == 6 + 8 - 3, "the bar stays on position 8", s.capture())

            # Tags on 6 and 8, then remove entry 5 with topEntry 3.
            s.send_keys("t")
            s.wait_until(lambda sc: list_rows(sc)[5].startswith(TAG), timeout=30, what="entry 8 tagged")
            s.send_keys("Up", "Up")
            s.send_keys("Space")
            s.wait_until(lambda sc: list_rows(sc)[3].startswith(TAG), timeout=30, what="entry 6 tagged")
            s.send_keys("Up")
            s.wait_until(lambda sc: details_name(sc) == "CHARLIE", timeout=30, what="the bar on entry 5")
            check(list_rows(s.capture())[0].startswith("   3" + BAR), "topEntry 3", s.capture())
            s.send_keys("r")
            answer(s, " Remove the highlighted entry? (Y/N) ", "y")
            del model[4]
            step("R removed entry 5")
            s.wait_until(lambda sc: details_name(sc) == "BRAVO", timeout=30, what="the bar on entry 4")
            screen = e2elib.screen_when(s, lambda sc: list_rows(sc)[0].startswith("   2" + BAR))
            bar_on(s, 8)
            rows = list_rows(screen)
            check(rows[0].startswith("   2" + BAR) and highlighted_row(s) == 8,
                  "topEntry 2, the bar on entry 4 on the same screen row", screen)
            check([r[0] for r in rows] == [" ", " ", " ", TAG, " ", TAG, " ", " ", " ", " "],
                  "the tags moved with their entries to 5 and 7", screen)

            s.send_keys("End")
            s.wait_until(lambda sc: details_name(sc) == "JULIET", timeout=30, what="the bar on the last entry")
            s.send_keys("DC")
            answer(s, " Remove the highlighted entry? (Y/N) ", "y")
            model.pop()
            step("Del removed the last entry")
            s.wait_until(lambda sc: details_name(sc) == "INDIA", timeout=30, what="the bar on entry 10")
            screen = e2elib.screen_when(s, lambda sc: list_rows(sc)[0].startswith("   1" + BAR))
            bar_on(s, 15)
            check(list_rows(screen)[0].startswith("   1" + BAR) and highlighted_row(s) == 15,
                  "topEntry 1, the bar on entry 10", screen)
            mine = b"".join(model)

            # Another directory: listed, printed, sorted, zeroed, then back.
            screen = load(s, 2, "OTHER")
            bar_on(s, 6)
            wait_file(phn, mine, "HALVERIN.PHN written before the load")
            check(TAG not in screen and "STARLIGHT BBS" in screen, "the other directory, no tags", screen)
            check(highlighted_row(s) == 6, "the bar on entry 1", screen)
            s.send_keys("p")
            wait_file(lpt, expected_printout(other, hot_keys_of(d.read("HALVERIN.PTL"))), "the printout")
            sort_by(s, 2)
            other = sorted(other, key=lambda r: -struct.unpack("<i", r[88:92])[0])
            wait_file(d.file("OTHER.PHN"), b"".join(other), "sorted by time")
            sort_by(s, 3)
            other = sorted(other, key=lambda r: -struct.unpack("<H", r[92:94])[0])
            wait_file(d.file("OTHER.PHN"), b"".join(other), "sorted by calls, equal counts in their old order")
            check([r[:4] for r in other] == [b"STAR", b"BUSY", b"\0\0\0\0", b"Quie"], "the expected order")
            s.send_keys("z")
            answer(s, "  Zero the highlighted entry, all entries or none?  (H/A/N)  ", "h")
            other[0] = other[0][:88] + bytes(6)
            wait_file(d.file("OTHER.PHN"), b"".join(other), "Z H zeroes the highlighted entry")
            s.send_keys("z")
            answer(s, "  Zero the highlighted entry, all entries or none?  (H/A/N)  ", "x")
            s.send_keys("s")
            s.wait_for("Sort Directory by which field?", timeout=30)
            s.send_escape()
            s.wait_gone("Sort Directory by which field?", timeout=30)
            wait_file(d.file("OTHER.PHN"), b"".join(other), "Z with another key and a sort left with ESC keep it")
            s.send_keys("z")
            answer(s, "  Zero the highlighted entry, all entries or none?  (H/A/N)  ", "A")
            other = [r[:88] + bytes(6) for r in other]
            wait_file(d.file("OTHER.PHN"), b"".join(other), "Z A zeroes every entry")

            load(s, 1, "HALVERIN")
            screen = e2elib.check_screen(s, lambda sc: "INDIA" in sc and details_name(sc) == "",
                                         "back on the first directory at entry 1")
            wait_file(phn, mine, "HALVERIN.PHN as it was left")
            dialling.leave_and_quit(s)
        check(d.read("HALVERIN.PHN") == mine and d.read("OTHER.PHN") == b"".join(other), "both files as left")
    finally:
        d.remove()


def create(s, typed, message):
    s.send_keys("c")
    s.wait_for("What directory to create?", timeout=30)
    s.send_text(typed)
    s.send_keys("Enter")
    answer(s, message, "Enter")


def test_full_directory_create_and_no_printer(build):
    d = e2elib.ProgramDirectory(build, prefix="halverin-lists-", copy=True)
    hundred = b"".join(entry("BOARD %03d" % n, "555-%04d" % n, calls=n) for n in range(1, 101))
    d.write("HALVERIN.PHN", hundred)
    try:
        with start(d, "none") as s:
            common.through_first_start(s)
            to_directory(s, "HALVERIN")
            for key in ("n", "i", "IC", "o"):  # no question is asked first
                s.send_keys(key)
                answer(s, FULL, "Enter")
            s.send_keys("End")
            s.wait_until(lambda sc: details_name(sc) == "BOARD 100", timeout=30, what="entry 100")
            screen = e2elib.check_screen(s, lambda sc: list_rows(sc)[9].startswith(" 100" + BAR), "still 100 entries")
            check(d.read("HALVERIN.PHN") == hundred, "the full directory is unchanged")

            create(s, "a:b", " AB.PHN has been created. Press any key. ")
            check(d.read("AB.PHN") == BLANK, "AB.PHN holds one new entry")
            create(s, "A:B", " Sorry, AB.PHN already exists! Press any key ")
            check(d.read("AB.PHN") == BLANK, "an existing directory is left alone")
            create(s, "....", " NONAME.PHN has been created. Press any key. ")
            check(d.read("NONAME.PHN") == BLANK, "a name of full stops makes NONAME.PHN")
            s.send_keys("c")
            s.wait_for("What directory to create?", timeout=30)
            s.send_text("X")
            s.send_escape()
            s.wait_gone("What directory to create?", timeout=30)
            check(not d.exists("X.PHN"), "ESC creates nothing")
            check(" Dialling Directory HALVERIN " in s.capture(), "the current directory stays", s.capture())

            # The directory as it stands once drawn in full (the prompt's row restored).
            before = e2elib.settled_screen(s, lambda sc: " Dialling Directory HALVERIN " in sc, 30, "the directory")
            s.send_keys("p")
            s.wait_for("THE PRINTER IS OFF LINE", timeout=30)
            box = e2elib.screen_when(s, lambda sc: "or press ESC to quit." in sc)
            for text in ("Turn printer on, ensure it is loaded with paper and",
                         "properly connected, then press any key to continue", "or press ESC to quit."):
                check(text in box, "the box says: " + text, box)
            s.send_keys("Enter")  # still off line: the box again
            s.wait_for("THE PRINTER IS OFF LINE", timeout=30)
            s.send_escape()
            s.wait_gone("THE PRINTER IS OFF LINE", timeout=30)
            screen = s.wait_until(lambda sc: sc == before, timeout=30, what="the directory as it was")
            check("printing directory" not in screen, "nothing is printed", screen)
            dialling.leave_and_quit(s)
        check(d.read("HALVERIN.PHN") == hundred, "the directory is saved unchanged on leaving")
    finally:
        d.remove()


if __name__ == "__main__":
    sys.exit(e2elib.main([test_build_sort_remove_load_print, test_full_directory_create_and_no_printer]))
