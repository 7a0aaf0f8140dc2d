#pragma once
// Test fixture for screens that need no line: a headless screen, the virtual
// clock at noon and the default configuration.
#include <gtest/gtest.h>

#include "halverin/config/config.h"
#include "halverin/testing/machine.h"
#include "pc/core/clock.h"
#include "ui/keyboard.h"

namespace halverin::testing {

class HeadlessScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        startHeadlessScreen();
        pc::clock::useVirtual(pc::clock::Date{1994, 3, 1, 2}, pc::clock::TimeOfDay{12, 0, 0, 0});
        configuration = defaultConfiguration("/tmp/");
    }
    void TearDown() override {
        ui::resetKeyboard();
        pc::clock::useReal();
    }
};

}  // namespace halverin::testing
