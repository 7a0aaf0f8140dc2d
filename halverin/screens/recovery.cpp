/*
 * Draws the notices of the configuration recovery and keeps a backup of the old configuration file
 * before a new one is written. The backup routine reads the file block by block into a temporary
 * copy, and a rename makes that copy the backup once it is complete. Its two failure paths end in
 * red one-line windows that share one helper for size and position: one waits for a key, the other
 * asks a question whose answer can end the program.
 */
#include "halverin/screens/recovery.h"

#include <algorithm>
#include <array>
#include <string>

#include "halverin/common/screen.h"
#include "halverin/config/config.h"
#include "halverin/messages/exit_handler.h"
#include "halverin/messages/prompts.h"
#include "pc/dos/dos_files.h"
#include "pc/devices/speaker.h"
#include "ui/frame.h"
#include "ui/keyboard.h"
#include "ui/video.h"

namespace halverin {

namespace {

constexpr ui::Attr kWhiteOnBlack = ui::attr(15, 0);
constexpr ui::Attr kWhiteOnRed = ui::attr(15, 4);
constexpr ui::Attr kGreyOnBlue = ui::attr(7, 1);
constexpr std::uint8_t kShadeChar = 178;

// Paired by index with kWarningRows, so a line added here needs a row there. The gaps in the rows
// (9 to 11, 13 to 15) are the blank lines between paragraphs, and all rows must stay inside the
// box from 4 to 20.
constexpr std::array<std::string_view, 11> kWarningLines = {
    "HALVERIN has detected that your configuration file HALVERIN.CFG has",
    "become either corrupted or does not exist. This may be due either to",
    "mistakenly deleting the file from the main program directory, or by",
    "altering the directory structure of the disk on which HALVERIN resides.",
    "In order to fix this problem, the configuration process will now",
    "commence to allow you to rewrite a new configuration file. In doing",
    "so HALVERIN will copy any existing configuration file to OLDCFG.HAL.",
    "The configuration entries will be filled out with default values.",
    "Please feel free to alter these if you wish. Once you quit from the",
    "configuration menu, the HALVERIN.CFG file will be written to disk and",
    "HALVERIN will proceed as normal."};
constexpr std::array<int, 11> kWarningRows = {6, 7, 8, 9, 11, 12, 13, 15, 16, 17, 18};

void errorBeep() {
    pc::speaker::tone(800, 150);
    pc::speaker::tone(600, 100);
}

// A framed one-line window on row `top` starting at `column`, moved left as
// far as the text needs to fit on the screen.
ui::Window openNoticeWindow(int column, int top, std::string_view text) {
    // The 2 is the frame's left and right columns; longer text is cut. On an 80-column screen the
    // 61-character failed-copy text gives width 63, so a wanted column of 30 becomes 18 and the
    // window ends at column 80.
    const int width = static_cast<int>(std::min<std::size_t>(text.size(), ui::kColumns - 2)) + 2;
    const int left = std::max(1, std::min(column, ui::kColumns - width + 1));
    ui::Window window = ui::openWindow(left, top, left + width - 1, top + 2, kWhiteOnRed, 1);
    ui::writeText(left + 1, top + 1, kWhiteOnRed, text.substr(0, static_cast<std::size_t>(width - 2)));
    return window;
}

}  // namespace

void showConfigurationWarning() {
    clearScreen();
    // The shading covers the whole screen, so it has to come before the boxes drawn on top of it.
    ui::fillArea(1, 1, ui::kColumns, ui::kRows, kShadeChar, kGreyOnBlue);
    ui::drawBox(3, 4, 78, 20, kWhiteOnBlack, 1);
    drawTitledBox(3, 4, 78, 20, 15, 0, 1, " WARNING - CONFIGURATION FILE IS CORRUPTED OR MISSING! ");
    for (std::size_t i = 0; i < kWarningLines.size(); ++i)
        ui::writeCentred(kWarningRows[i], kWhiteOnBlack, kWarningLines[i]);
    ui::drawBox(18, 22, 62, 24, kWhiteOnRed, 1);
    ui::writeCentred(23, kWhiteOnRed, " PRESS ANY KEY TO COMMENCE CONFIGURATION ");
    errorBeep();
    errorBeep();
    ui::readKey();
}

void showBackupCreateFailed() {
    ui::Window window = openNoticeWindow(30, 13, kBackupCreateFailedText);
    ui::readKey();
    ui::closeWindow(window);
}

bool askAbortAfterBackupDataError() {
    ui::Window window = openNoticeWindow(32, 13, kBackupDataErrorText);
    int answer = 0;
    // Keys other than the listed ones leave answer at 0, so the window stays open until there is a
    // clear yes or no.
    while (answer == 0) {
        const int key = ui::readKey();
        if (key == 'Y' || key == 'y' || key == ui::key::Enter || key == ui::key::MouseLeftButton) answer = 'Y';
        if (key == 'N' || key == 'n' || key == ui::key::Esc || key == ui::key::MouseRightButton) answer = 'N';
    }
    ui::closeWindow(window);
    return answer == 'Y';
}

void showUpgradeMessage() {
    showMessageWindow(configuration.colours.advisoryForeground, configuration.colours.advisoryBackground,
                      kUpgradeText, 3);
}

void copyConfigurationToBackup() {
    pc::dos::RecordFile source;
    // With no source there is nothing to save, and an earlier backup stays as it is.
    if (!pc::dos::ok(pc::dos::openRecords(source, supportFiles.configuration, 1, pc::dos::Access::Read))) return;
    // The copy is made under a new name and put in place once whole: a kill
    // leaves the last backup or the new one, never a cut one.
    const std::string target = supportFiles.oldConfiguration.str();
    const std::string newTarget = target + ".NEW";
    // Clears a copy left by an interrupted run; the result is ignored because normally there is
    // none.
    pc::dos::deleteFile(newTarget);
    pc::dos::RecordFile copy;
    if (!pc::dos::ok(pc::dos::createRecords(copy, newTarget, 1))) {
        pc::dos::close(source);
        showBackupCreateFailed();
        return;
    }
    // The backup may become the only copy of the old settings: a block that
    // cannot be read, or a target that cannot be closed, is a data error too.
    std::array<std::uint8_t, kBackupBlockBytes> block{};
    bool dataError = false;
    for (;;) {
        std::size_t got = 0;
        if (!pc::dos::ok(pc::dos::readBytes(source, block, got))) {
            dataError = true;
            break;
        }
        if (got == 0) break;
        // Only the bytes just read are written, as the last block is usually short: 5000 bytes go
        // out as 2048, 2048 and 904, and the next read of 0 ends the loop.
        if (!pc::dos::ok(pc::dos::writeBytes(copy, std::span(block).first(got)))) {
            dataError = true;
            break;
        }
    }
    pc::dos::close(source);
    if (!pc::dos::ok(pc::dos::close(copy))) dataError = true;
    if (dataError) {
        // The incomplete copy goes before the question is asked, so neither answer leaves it
        // behind, and the previous backup has not been touched.
        pc::dos::deleteFile(newTarget);
        if (askAbortAfterBackupDataError()) endProgram(kExitBackupAborted);
        return;
    }
    if (!pc::dos::ok(pc::dos::replaceFile(newTarget, target))) showBackupCreateFailed();
}

}  // namespace halverin
