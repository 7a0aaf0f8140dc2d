#include "halverin/terminal/upload.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/display/display.h"
#include "halverin/messages/errors.h"
#include "halverin/serial/serial.h"
#include "halverin/session_tools/capture.h"
#include "halverin/session_tools/log.h"
#include "halverin/session_tools/questions.h"
#include "halverin/session_tools/status_bar.h"
#include "halverin/terminal/command_keys.h"
#include "pc/core/clock.h"
#include "pc/core/wait.h"
#include "pc/devices/printer.h"
#include "pc/dos/dos_files.h"
#include "ui/frame.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/picker.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

namespace {

constexpr std::uint8_t kReturn = 13;
// A wait for the transmitter ends after this at the latest (the keys and the
// line are looked at again).
constexpr pc::clock::Ms kRoomWaitMs = 100;
constexpr int kCutNoticeSeconds = 3;

// Clears the running flag however the upload ends.
struct UploadRunning {
    UploadRunning() { session.preparedUploadRunning = true; }
    ~UploadRunning() { session.preparedUploadRunning = false; }
    UploadRunning(const UploadRunning&) = delete;
    UploadRunning& operator=(const UploadRunning&) = delete;
};

std::optional<std::string> askUploadName() {
    return askFileNameWindow(6, " UPLOAD PREPARED TEXT FILE ", {}, {});
}

// The typed name as a full path from the upload directory; an empty name
// opens the file picker there. nullopt when the user left.
std::optional<std::string> chooseFile(const std::string& typed) {
    const std::string uploadPath(configuration.uploadPath.view());
    if (typed.empty()) {
        ui::FilePicker picker;
        picker.directory = uploadPath;
        picker.mask = "*.*";
        return ui::pickFile(picker);
    }
    // The upload directory is made current around fullPath so that a bare name resolves there. If
    // that fails, the name stays as typed and the existence check in uploadPreparedText decides.
    std::string full;
    (void)pc::dos::changeDirectory(uploadPath);
    if (!pc::dos::ok(pc::dos::fullPath(typed, full))) full = typed;
    (void)pc::dos::changeDirectory(configuration.programPath.view());
    return full;
}

// One received byte while sending, as the receive step would show it.
void showOneReceivedByte() {
    std::uint8_t byte = 0;
    if (serialReceiveByte(byte)) receiveByte(byte);
}

// A sent character echoed locally: screen, capture file, printer.
void echoSent(std::uint8_t byte) {
    ui::consolePut(byte);
    captureByte(byte);
    if (session.printerCaptureOn) pc::printer::writeByte(byte);
}

// With line feeds on, the capture file gets its line end separately; otherwise a bare carriage
// return takes the same route as any echoed character.
void echoLineEnd() {
    if (!session.echoOn) return;
    if (session.lineFeedsOn) {
        ui::consoleWrite("\r\n");
        captureLineEnd();
    } else {
        echoSent(kReturn);
    }
}

// The file read as the upload sends it: every byte (1Ah too), lines ending
// in CR LF or LF, a CR alone kept as a character; the rest of a line longer
// than kUploadLineMax is skipped and the line counted.
struct UploadFile {
    pc::dos::RecordFile file;
    std::array<std::uint8_t, 4096> block{};
    std::size_t at = 0, size = 0;
    bool ended = false;
    bool failed = false;
    int cutLines = 0;
};

bool peekByte(UploadFile& f, std::uint8_t& byte) {
    if (f.at == f.size) {
        if (f.ended || f.failed) return false;
        f.at = 0;
        f.size = 0;
        if (!pc::dos::ok(pc::dos::readBytes(f.file, f.block, f.size))) f.failed = true;
        if (f.size == 0) {
            f.ended = true;
            return false;
        }
    }
    byte = f.block[f.at];
    return true;
}

// The next line; false at the end of the file or on a read error.
bool readUploadLine(UploadFile& f, std::string& line) {
    line.clear();
    std::uint8_t byte = 0;
    if (!peekByte(f, byte)) return false;
    bool cut = false;
    while (peekByte(f, byte)) {
        ++f.at;
        if (byte == '\n') break;
        if (byte == kReturn) {
            std::uint8_t next = 0;
            if (!peekByte(f, next)) break;  // CR at the very end ends the line
            if (next == '\n') {
                ++f.at;
                break;
            }
        }
        if (line.size() < kUploadLineMax) {
            line.push_back(static_cast<char>(byte));
        } else {
            cut = true;
        }
    }
    if (cut) ++f.cutLines;
    return !f.failed;
}

// While sending: the status bar each second, every key typed (ESC stops the
// upload, help and hang-up are answered, the others are kept for after it),
// one received byte shown.
struct Sending {
    bool escape = false;
    std::vector<int> keptKeys;
    std::uint32_t barSecond = 0xFFFFFFFFu;
};

void lookAround(Sending& s) {
    if (session.statusBarShown && !serialByteWaiting()) {
        const std::uint32_t now = secondsSinceMidnight();
        if (now != s.barSecond) {
            showStatusLine(buildStatusBar(session.sessionStart));
            s.barSecond = now;
        }
    }
    while (ui::keyPressed()) {
        const int key = ui::readKey();
        if (key == ui::key::Esc) {
            s.escape = true;
        } else if (!answerKeyDuringUpload(key)) {
            s.keptKeys.push_back(key);
        }
    }
    if (serialByteWaiting()) showOneReceivedByte();
}

std::size_t transmitRoom() {
    const SerialPort& p = serialPort;
    if (p.transmitRing.empty()) return std::numeric_limits<std::size_t>::max();
    const std::size_t size = p.transmitRing.size();
    const std::size_t used = (static_cast<std::size_t>(p.transmitHead) + size - static_cast<std::size_t>(p.transmitTail)) % size;
    return size - 1 - used;
}

std::size_t transmitCapacity() {
    return serialPort.transmitRing.empty() ? std::numeric_limits<std::size_t>::max() : serialPort.transmitRing.size() - 1;
}

// Waits, with the screen and the keys served, until the transmit ring has
// room for bytes; false when ESC was pressed or the line has gone meanwhile.
bool waitForRoom(Sending& s, std::size_t bytes) {
    bytes = std::min(bytes, transmitCapacity());
    while (transmitRoom() < bytes) {
        lookAround(s);
        if (s.escape || !lineOnline()) return false;
        if (transmitRoom() >= bytes) break;
        pc::waitUntil(pc::clock::nowMs() + kRoomWaitMs);
    }
    return true;
}

enum class UploadEnd { whole, escape, lineLost, readError };

UploadEnd sendLines(UploadFile& f, Sending& s) {
    std::string line;
    while (readUploadLine(f, line)) {
        // A line goes out once the one before has left, so that ESC stops
        // the upload where the remote system is, not a ring's length later.
        if (!waitForRoom(s, transmitCapacity())) return s.escape ? UploadEnd::escape : UploadEnd::lineLost;
        for (char ch : line) {
            lookAround(s);
            if (transmitRoom() == 0 && !waitForRoom(s, 1)) return s.escape ? UploadEnd::escape : UploadEnd::lineLost;
            const auto byte = static_cast<std::uint8_t>(ch);
            serialSendByte(byte);
            if (session.echoOn) echoSent(byte);
        }
        if (transmitRoom() == 0 && !waitForRoom(s, 1)) return s.escape ? UploadEnd::escape : UploadEnd::lineLost;
        serialSendByte(kReturn);
        echoLineEnd();
        if (s.escape) return UploadEnd::escape;  // after the line and its CR
    }
    return f.failed ? UploadEnd::readError : UploadEnd::whole;
}

}  // namespace

bool sendPreparedTextFile(const std::string& path, std::string_view nameForLog) {
    UploadFile f;
    if (!pc::dos::ok(pc::dos::openRecords(f.file, path, 1, pc::dos::Access::Read))) {
        ErrorReporter(18, nameForLog);
        return false;
    }
    Sending s;
    const UploadEnd end = sendLines(f, s);
    // The log names the file as name "." extension, also when it has none.
    const std::string name = std::string(nameForLog) + (nameForLog.find('.') == std::string_view::npos ? "." : "");
    switch (end) {
        case UploadEnd::whole: writeLogLine(false, " Uploaded prepared text file " + name); break;
        case UploadEnd::escape: writeLogLine(false, " Upload of prepared text file " + name + " stopped with ESC."); break;
        default: writeLogLine(false, " Upload of prepared text file " + name + " not completed."); break;
    }
    if (end == UploadEnd::readError) ErrorReporter(25, nameForLog);
    if (!pc::dos::ok(pc::dos::close(f.file))) ErrorReporter(21, nameForLog);
    if (f.cutLines > 0)
        showStatusNotice(std::to_string(f.cutLines) + (f.cutLines == 1 ? " LINE" : " LINES") + " LONGER THAN " +
                             std::to_string(kUploadLineMax) + " CHARACTERS CUT",
                         kCutNoticeSeconds);
    ui::unreadKeys(s.keptKeys);
    return end != UploadEnd::readError;
}

void uploadPreparedText() {
    UploadRunning running;
    const std::optional<std::string> typed = askUploadName();
    if (!typed) return;
    const std::optional<std::string> path = chooseFile(*typed);
    if (!path) return;
    const pc::dos::PathParts parts = pc::dos::splitPath(*path);
    const std::string name = parts.name + parts.extension;
    if (!pc::dos::fileExists(*path) || pc::dos::directoryExists(*path)) {
        ErrorReporter(15, ui::upperCase(typed->empty() ? name : *typed));
        return;
    }
    sendPreparedTextFile(*path, name);
}

}  // namespace halverin
