#pragma once
// Test fixture: a temporary current directory holding the directory files,
// the default configuration with that program path (errors go to its
// HALVERIN.ERF), a headless screen, scripted keys and the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "halverin/config/config.h"
#include "halverin/directory/directory.h"
#include "halverin/testing/machine.h"
#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin::testing {

class DirectoryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir = makeTemporaryDirectory("haldir_");
        ASSERT_FALSE(dir.empty());
        oldDir = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        startHeadlessScreen();
        pc::clock::useVirtual(pc::clock::Date{1993, 6, 1, 2}, pc::clock::TimeOfDay{10, 0, 0, 0});
        pc::dos::setFaultHook({});
        configuration = defaultConfiguration(dir + "/");
        configuration.soundEnabled = false;
        directoryTable = DirectoryTable{};
    }
    void TearDown() override {
        pc::dos::setFaultHook({});
        ui::resetKeyboard();
        pc::clock::useReal();
        std::filesystem::current_path(oldDir);
        std::filesystem::remove_all(dir);
    }

    std::string dir;
    std::filesystem::path oldDir;
};

}  // namespace halverin::testing
