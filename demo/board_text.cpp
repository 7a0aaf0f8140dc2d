/*
 * Builds what the board shows and hands out, from constants alone, so the bytes are the same on
 * each run. Screen text is put together as UTF-8 with ANSI colour sequences between the
 * characters, and welcomeScreen turns the finished string into code page 437 as its last step.
 * offeredFiles reuses that screen as one of its files, beside a text and a binary file of fixed
 * size. Strings and file lists are returned by value, while the messages stay in one static table.
 */
#include "demo/board_text.h"

#include <cstdint>
#include <cstdio>

namespace board {
namespace {

// SGR for a PC colour pair (foreground 0-15, background 0-7).
std::string colour(int foreground, int background) {
    static const int ansi[8] = {0, 4, 2, 6,
                                1, 5, 3, 7};  // PC order: black blue green cyan red magenta brown grey
    char text[32];
    // The leading 0 clears what was set before, so bold does not leak from one colour into the
    // next. Colours 8-15 are the first eight with bold added: 14 on 1 gives ansi[6] = 3 and
    // ansi[1] = 4, that is ESC[0;1;33;44m.
    std::snprintf(text, sizeof text, "\x1b[0;%s3%d;4%dm", foreground >= 8 ? "1;" : "", ansi[foreground & 7],
                  ansi[background & 7]);
    return text;
}

constexpr const char* kReset = "\x1b[0m";

// A row of shades running through the colours, one SGR per cell.
std::string shadeRow(int phase) {
    // Each shade is several bytes in UTF-8, so these are strings and not chars; cp437 later makes
    // one byte of each.
    static const char* const shades[] = {"░", "▒", "▓", "█", "▓", "▒"};
    static const int hues[] = {1, 9, 3, 11, 2, 10, 5, 13};
    std::string row;
    for (int column = 0; column < 79; ++column) {
        // The hue changes every six columns and the shade on each one. The phase shifts both,
        // which makes the rows differ: at phase 3 column 0 has hue 11 and the full block.
        row += colour(hues[(column / 6 + phase) % 8], 0);
        row += shades[(column + phase) % 6];
    }
    return row + kReset + "\r\n";
}

// A line inside the double frame, text padded to the frame's width.
std::string framed(const std::string& text, std::size_t shown, int foreground) {
    // The blank before the text and these 71 cells make 72, the number of bars in the frame's top
    // and bottom; change them together.
    constexpr std::size_t kInside = 71;
    std::string row = "    " + colour(11, 1) + "║" + colour(foreground, 1) + " " + text;
    // The caller passes the visible width because text.size() would count the colour sequences
    // too. The test also keeps the unsigned subtraction from wrapping when the text is too wide.
    row += std::string(shown < kInside ? kInside - shown : 0, ' ');
    return row + colour(11, 1) + "║" + kReset + "\r\n";
}

}  // namespace

std::string cp437(const std::string& utf8) {
    struct Glyph {
        const char* utf8;
        char byte;
    };
    static const Glyph glyphs[] = {
        {"░", '\xB0'}, {"▒", '\xB1'}, {"▓", '\xB2'}, {"│", '\xB3'}, {"║", '\xBA'}, {"╗", '\xBB'},
        {"╝", '\xBC'}, {"└", '\xC0'}, {"─", '\xC4'}, {"╚", '\xC8'}, {"╔", '\xC9'}, {"═", '\xCD'},
        {"█", '\xDB'}, {"▄", '\xDC'}, {"▀", '\xDF'}, {"·", '\xFA'}, {"►", '\x10'}, {"☺", '\x01'},
    };
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        bool matched = false;
        for (const Glyph& g : glyphs) {
            const std::string_view u(g.utf8);
            // compare stops at the end of the string, so a character cut off there does not match
            // and nothing is read past the end.
            if (utf8.compare(i, u.size(), u) == 0) {
                out += g.byte;
                i += u.size();
                matched = true;
                break;
            }
        }
        // A byte that starts no glyph is copied as it is. That carries ASCII and the escape
        // sequences through, but a character missing from the table stays as its UTF-8 bytes.
        if (!matched) out += utf8[i++];
    }
    return out;
}

std::string welcomeScreen() {
    static const char* const banner[] = {
        "████▄  █████  █▄   ▄█  ▄███▄      █████▄  ▄███▄  ▄███▄  █████▄ █████▄",
        "█   █  █▄▄▄   █ ▀▄▀ █  █   █      █▄▄▄█▀  █   █  █▄▄▄█  █▄▄▄█▀ █    █",
        "█   █  █▀▀▀   █  ▀  █  █   █      █▀▀▀█▄  █   █  █▀▀▀█  █▀▀█▄  █    █",
        "████▀  █████  █     █  ▀███▀      █████▀  ▀███▀  █   █  █   ▀█ █████▀",
    };
    static const int bannerColours[] = {14, 14, 12, 12};
    // The colours are reset before the screen is cleared, since many terminals erase with the
    // current background.
    std::string s = std::string(kReset) + "\x1b[2J\x1b[H";
    s += shadeRow(0);
    s += shadeRow(3);
    s += "\r\n";
    for (int i = 0; i < 4; ++i) s += "     " + colour(bannerColours[i], 0) + banner[i] + kReset + "\r\n";
    s += "\r\n";
    s += "    " + colour(11, 1) + "╔" +
         [] {
             std::string bar;
             for (int i = 0; i < 72; ++i) bar += "═";
             return bar;
         }() +
         "╗" + kReset + "\r\n";
    s += framed(colour(15, 1) + "Welcome to the HALVERIN demo board, running on your own machine.", 64, 15);
    s += framed("", 0, 7);
    // The width is 38 cells up to the password, 4 for the password and 12 after it: 54. A password
    // of another length needs a new number here.
    s += framed(colour(7, 1) + "Log on with any name. The password is " + colour(14, 1) + kPassword +
                    colour(7, 1) + " (any case).",
                54, 7);
    s += framed(colour(7, 1) + "Then read the messages, list the files, download one by Xmodem,", 63, 7);
    s += framed(colour(7, 1) + "Xmodem-1K or Zmodem, upload one, and say goodbye to hang up.", 60, 7);
    s += "    " + colour(11, 1) + "╚" +
         [] {
             std::string bar;
             for (int i = 0; i < 72; ++i) bar += "═";
             return bar;
         }() +
         "╝" + kReset + "\r\n";
    s += "\r\n";
    s += "     " + colour(10, 0) + "► " + colour(7, 0) +
         "Learn a logon script, play it back, try the macros, capture and\r\n";
    s += "       " + colour(7, 0) + "scrollback: every call here costs nothing. " + colour(13, 0) + "☺" +
         kReset + "\r\n";
    s += shadeRow(5);
    s += "\r\n";
    return cp437(s);
}

const std::vector<Message>& messages() {
    static const std::vector<Message> all = {
        {"The SysOp", "Welcome aboard",
         "Thanks for calling! This board lives inside HALVERIN's program\n"
         "directory and answers the number DEMO on the built-in modem, so\n"
         "there is always something to call, with or without a network.\n"
         "\n"
         "Everything a real board does, it does in miniature: a welcome\n"
         "screen in colour, a logon, messages, a file area and transfers."},
        {"The SysOp", "Scripts and smart answers",
         "The first time you dial an entry whose script file does not\n"
         "exist yet, HALVERIN learns one from what you type. Call again and\n"
         "the script logs on for you: your name, the password, and on to\n"
         "the menu.\n"
         "\n"
         "Now and then this board asks \"Continue? (y/n)\" where nobody\n"
         "expects it. A smart answer deals with prompts like that one."},
        {"The SysOp", "Files",
         "The file area holds a text file, a binary file of every byte\n"
         "value and this board's welcome screen. Download them by Xmodem,\n"
         "Xmodem-1K or Zmodem (PgDn, then the protocol), and upload your\n"
         "own (PgUp): they show in the file list until you hang up.\n"
         "\n"
         "Xmodem sends whole blocks: a file that is not a multiple of the\n"
         "block size arrives padded with ^Z characters."},
    };
    return all;
}

std::vector<OfferedFile> offeredFiles() {
    std::vector<OfferedFile> files;
    std::string text =
        "HALVERIN, a full-screen modem communications program\r\n"
        "=====================================================\r\n\r\n"
        "This file came from the demo board. If you can read it, the\r\n"
        "download worked.\r\n\r\n";
    while (text.size() < 2048 - 64) text += "The quick brown fox jumps over the lazy dog. 0123456789\r\n";
    // The loop stops at 1984 to 2040 bytes, as a line adds 57, so this only pads with dots and
    // cuts nothing. With the last CR LF the file is exactly 2048 bytes, a whole number of Xmodem
    // blocks.
    text.resize(2048 - 2, '.');
    text += "\r\n";
    files.push_back({"HALVERIN.TXT", "About HALVERIN, in plain text", text});

    // Every byte value, in an order that changes from block to block
    // (XON, XOFF, CAN and IAC included), 24 blocks of 1 KB.
    std::string binary;
    std::uint32_t seed = 0x1234567u;
    for (int i = 0; i < 24 * 1024; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The first 256 bytes count from 0 to 255, so each value is there for certain. After that
        // come bits 16 to 23 of the generator, whose lowest bits repeat after short periods; the
        // fixed seed keeps the file the same each time.
        binary += static_cast<char>(i < 256 ? i : static_cast<int>(seed >> 16));
    }
    files.push_back({"DEMO.BIN", "24 KB of binary test data", binary});

    files.push_back({"WELCOME.ANS", "This board's welcome screen (ANSI)", welcomeScreen()});
    return files;
}

}  // namespace board
