#pragma once
// Test helpers for the DOS services: a scratch directory that is the current
// directory for the duration of a test, and small file helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pc/dos/dos.h"

namespace pc::dos::testing {

class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/halverin-dos-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ::chmod(dir_.c_str(), 0755);  // lets a test drop to another user in it
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        setFaultHook({});
        ASSERT_EQ(::chdir(oldCwd_.c_str()), 0);
        std::error_code ec;
        // Read-only directories made by a test must not stop the clean-up.
        for (auto& e : std::filesystem::recursive_directory_iterator(dir_, ec)) {
            if (e.is_directory(ec)) ::chmod(e.path().c_str(), 0755);
        }
        std::filesystem::remove_all(dir_, ec);
    }

    static void writeBytes(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
    }
    static std::string readBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void makeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }
    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    std::string dir_;
    std::string oldCwd_;
};

}  // namespace pc::dos::testing
