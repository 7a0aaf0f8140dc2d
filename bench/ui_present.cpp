// CPU time of the presenter (an xterm on a pseudo-terminal at 80 x 25) for a
// full-screen change, a one-cell change and three lines of text scrolled in,
// and of console output: 1 MB of text into a 24-row text window, alone and
// presented every 4 KB.
#include <pty.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pc/core/wait.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace {

// Counts only the calling thread, so what the drain thread spends reading the pty stays out of the
// figures. Differences between two calls are used, never the absolute value.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Bytes read from the pty master so far. The drain thread adds to it while main takes snapshots,
// hence the atomic; a phase's output is the difference between two snapshots.
std::atomic<long long> drained{0};

// Every cell changes; colourful: every cell in another colour too.
void fillScreen(int round, bool colourful = true) {
    for (int row = 1; row <= ui::kRows; ++row)
        for (int column = 1; column <= ui::kColumns; ++column) {
            // Row 1, column 1, round 0 gives n = 8 and attribute 9. The low part runs from 1 to 15
            // and the high part follows the round from 0 to 7, so neighbours in a row always
            // differ in colour.
            const int n = row * 7 + column + round;
            const ui::Attr a = colourful ? static_cast<ui::Attr>((n % 15 + 1) + 16 * (round % 8)) : ui::attr(7, 1);
            // A hash of the cell and the round: no line is a shifted copy of the last one.
            const unsigned h = static_cast<unsigned>(row * 2654435761u) ^ static_cast<unsigned>(column * 40503u) ^
                               static_cast<unsigned>(round * 2246822519u);
            // The result lies between 33 and 232, so no cell gets a control character or a blank.
            ui::writeChar(column, row, a, static_cast<std::uint8_t>(33 + (h >> 7) % 200));
        }
}

// Each line is filled to 78 characters and closed with CR LF, which makes it exactly 80 bytes; the
// scrolling phase relies on that length.
std::string megabyteOfText() {
    std::string text;
    int line = 0;
    while (text.size() < (1 << 20)) {
        std::string s = "Line " + std::to_string(++line) + ": ";
        while (s.size() < 78) s += static_cast<char>('A' + (s.size() + line) % 26);
        text += s + "\r\n";
    }
    // 13108 lines make 1048640 bytes; the last 64 are cut off to leave exactly 1 MiB.
    text.resize(1 << 20);
    return text;
}

}  // namespace

int main() {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = ui::kRows;
    ws.ws_col = ui::kColumns;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        std::perror("openpty");
        return 1;
    }
    // Something must keep reading the master: once the pty's buffer is full, a blocking write to
    // the slave would stall. The loop ends when read reports end or an error.
    std::thread drain([master] {
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) return;
            drained += n;
        }
    });
    // Keeps the real standard output, since descriptors 0 and 1 now become the pty; the results
    // are printed after it is put back.
    const int out = ::dup(STDOUT_FILENO);
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::unsetenv("HALVERIN_HEADLESS");
    ::setenv("TERM", "xterm-256color", 1);
    ui::terminal::start();

    constexpr int kRounds = 400;
    // Round 0 is drawn untimed, so that the first timed round already has a presented screen to
    // differ from.
    fillScreen(0);
    ui::terminal::present();
    long long bytesBefore = drained;
    double t0 = threadCpuSeconds();
    for (int i = 1; i <= kRounds; ++i) {
        fillScreen(i);
        ui::terminal::present();
    }
    // Taken before the sleep, which only gives the drain thread time to count the bytes still in
    // the pty. The cost of fillScreen is included.
    const double fullUs = (threadCpuSeconds() - t0) / kRounds * 1e6;
    ::usleep(200000);
    const double fullBytes = static_cast<double>(drained - bytesBefore) / kRounds;

    bytesBefore = drained;
    t0 = threadCpuSeconds();
    for (int i = 1; i <= kRounds; ++i) {
        fillScreen(i, false);
        ui::terminal::present();
    }
    const double plainUs = (threadCpuSeconds() - t0) / kRounds * 1e6;
    ::usleep(200000);
    const double plainBytes = static_cast<double>(drained - bytesBefore) / kRounds;

    constexpr int kSmallRounds = 5000;
    bytesBefore = drained;
    t0 = threadCpuSeconds();
    for (int i = 0; i < kSmallRounds; ++i) {
        // The digit cycles through 0 to 9, so consecutive rounds always change this cell and no
        // other.
        ui::writeChar(40, 12, 0x1F, static_cast<std::uint8_t>('0' + i % 10));
        ui::terminal::present();
    }
    const double cellUs = (threadCpuSeconds() - t0) / kSmallRounds * 1e6;
    ::usleep(200000);
    const double cellBytes = static_cast<double>(drained - bytesBefore) / kSmallRounds;

    const std::string text = megabyteOfText();
    ui::setTextWindowRows(1, 24);
    ui::setTextAttr(ui::attr(7, 0));
    ui::clearWindow();
    t0 = threadCpuSeconds();
    ui::consoleWrite(text);
    const double consoleMs = (threadCpuSeconds() - t0) * 1e3;

    ui::clearWindow();
    ui::terminal::present();
    t0 = threadCpuSeconds();
    // 256 steps of 4096 bytes, each followed by a present.
    for (std::size_t i = 0; i < text.size(); i += 4096) {
        ui::consoleWrite(std::string_view(text).substr(i, 4096));
        ui::terminal::present();
    }
    const double consolePresentedMs = (threadCpuSeconds() - t0) * 1e3;

    // Text streaming in: three lines scrolled in before each present, as a
    // paced line shows them between two updates.
    constexpr int kScrollRounds = 2000;
    ui::clearWindow();
    ui::terminal::present();
    bytesBefore = drained;
    t0 = threadCpuSeconds();
    for (int i = 0; i < kScrollRounds; ++i) {
        ui::setTextAttr(static_cast<ui::Attr>(1 + i % 15));
        // 240 bytes are three whole lines, and each offset is a multiple of 240, so every piece
        // starts at a line's beginning. The largest offset, 479760, stays below the modulus.
        ui::consoleWrite(std::string_view(text).substr(static_cast<std::size_t>(i) * 240 % (text.size() - 240), 240));
        ui::terminal::present();
    }
    const double scrollUs = (threadCpuSeconds() - t0) / kScrollRounds * 1e6;
    ::usleep(200000);
    const double scrollBytes = static_cast<double>(drained - bytesBefore) / kScrollRounds;

    // A polling loop: one byte shown, then the devices serviced, as a terminal
    // session does between received bytes.
    constexpr std::size_t kPolledBytes = 100000;
    ui::clearWindow();
    ui::terminal::present();
    // The loop below never calls present itself, so the difference shows how many presents
    // happened inside the calls it makes.
    const long presentsBefore = ui::terminal::presentCount();
    t0 = threadCpuSeconds();
    for (std::size_t i = 0; i < kPolledBytes; ++i) {
        ui::consolePut(static_cast<std::uint8_t>(text[i]));
        pc::serviceNow();
    }
    const double polledMs = (threadCpuSeconds() - t0) * 1e3;
    const long polledPresents = ui::terminal::presentCount() - presentsBefore;

    // Comes before standard output is restored, so anything written while stopping still goes to
    // the pty.
    ui::terminal::stop();
    ::dup2(out, STDOUT_FILENO);
    ::close(slave);
    ::close(STDIN_FILENO);
    ::close(master);
    // Nothing waits for the reader to finish, and destroying a std::thread that is still joinable
    // would terminate the program.
    drain.detach();

    std::printf("present, full-screen change, every cell coloured: %8.1f us CPU, %7.0f bytes to the terminal\n", fullUs, fullBytes);
    std::printf("present, full-screen change, one colour: %5.1f us CPU, %7.0f bytes\n", plainUs, plainBytes);
    std::printf("present, one changed cell:          %8.2f us CPU, %7.0f bytes to the terminal\n", cellUs, cellBytes);
    // One megabyte in consoleMs milliseconds: 4 ms would print as 250 MB/s.
    std::printf("console output, 1 MB, 24-row window: %7.1f ms CPU (%.0f MB/s)\n", consoleMs, 1e3 / consoleMs);
    std::printf("the same, presented every 4 KB:      %7.1f ms CPU\n", consolePresentedMs);
    std::printf("present, three lines scrolled in:   %8.1f us CPU, %7.0f bytes to the terminal\n", scrollUs, scrollBytes);
    std::printf("100 KB one byte per poll (serviceNow):  %7.1f ms CPU, %ld presents\n", polledMs, polledPresents);
    return 0;
}
