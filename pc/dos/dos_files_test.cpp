/*
 * Exercises text files and fixed-size record files on a real file system, comparing raw bytes,
 * error codes and permission bits. Both fixtures build on ScratchDir, which makes a fresh
 * directory current before a test, so relative names land there, and removes the fault hook
 * afterwards. A test opens or creates a file, reads or writes it, closes it, and reuses the same
 * file object only after that close. Disk failures come either from /dev/full or from a hook that
 * returns an errno or cuts the bytes a write may take.
 */
#include "pc/dos/dos_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/dos/dos_testing.h"

namespace pc::dos {
namespace {

class TextFiles : public testing::ScratchDir {
protected:
    // Stores content as "in.txt" but opens "IN.TXT", so each call also depends on case-blind
    // lookup. Lines are collected until atEnd; one more read must then fail and leave its string
    // empty, which shows that atEnd and readLine agree on where the file ends.
    std::vector<std::string> lines(const std::string& content, std::size_t capacity) {
        writeBytes("in.txt", content);
        TextFile f;
        EXPECT_EQ(openText(f, "IN.TXT"), Error::None);
        std::vector<std::string> out;
        while (!atEnd(f)) {
            std::string line;
            EXPECT_EQ(readLine(f, line, capacity), Error::None);
            out.push_back(line);
        }
        std::string after;
        EXPECT_EQ(readLine(f, after, capacity), Error::DiskReadError);
        EXPECT_EQ(after, "");
        EXPECT_EQ(close(f), Error::None);
        return out;
    }
};

TEST_F(TextFiles, WrittenWithCrLf) {
    TextFile f;
    ASSERT_EQ(createText(f, "Out.Txt"), Error::None);
    ASSERT_EQ(writeLine(f, "first"), Error::None);
    ASSERT_EQ(writeText(f, "no end"), Error::None);
    // writeText adds no line end, so this empty writeLine supplies the CR LF that finishes "no
    // end".
    ASSERT_EQ(writeLine(f, ""), Error::None);
    ASSERT_EQ(close(f), Error::None);
    EXPECT_EQ(readBytes("Out.Txt"), "first\r\nno end\r\n");
    // The other spelling must reach the existing Out.Txt; a second file named OUT.TXT would leave
    // the bytes checked below unchanged.
    ASSERT_EQ(appendText(f, "OUT.TXT"), Error::None);
    ASSERT_EQ(writeLine(f, "more"), Error::None);
    ASSERT_EQ(close(f), Error::None);
    EXPECT_EQ(readBytes("Out.Txt"), "first\r\nno end\r\nmore\r\n");
    EXPECT_EQ(appendText(f, "absent.txt"), Error::FileNotFound);
}

TEST_F(TextFiles, LinesEndInCrLfOrLfAndLongLinesAreCut) {
    struct Case {
        std::string content;
        std::size_t capacity;
        std::vector<std::string> expected;
    };
    // With capacity 3, "abcdefgh" yields "abc" and the other five characters are dropped, so the
    // next read starts at "ij". Empty content yields no lines, because atEnd holds before the
    // first read. In the 5000-character row, 255 are kept and 4745 must be skipped before "end" is
    // found.
    const std::vector<Case> cases = {
        {"a\r\nb\r\n", 255, {"a", "b"}},
        {"a\nb\n", 255, {"a", "b"}},
        {"a\r\nb", 255, {"a", "b"}},      // last line without an end
        {"\r\n\r\nx\n", 255, {"", "", "x"}},
        {"a\rb\r\n", 255, {"a\rb"}},       // a lone CR is a character
        {"abcdefgh\r\nij\r\n", 3, {"abc", "ij"}},  // the rest of a longer line is skipped
        {"abcdefgh", 3, {"abc"}},
        {"one\r\ntwo\x1Aignored\r\n", 255, {"one", "two"}},  // Ctrl-Z ends the file
        {"", 255, {}},
        {std::string(5000, 'x') + "\nend\n", 255, {std::string(255, 'x'), "end"}},  // across read-ahead
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lines(c.content, c.capacity), c.expected) << ::testing::PrintToString(c.content);
    }
}

TEST_F(TextFiles, ReadCharAndWrongDirection) {
    writeBytes("c.txt", "ab");
    TextFile f;
    ASSERT_EQ(openText(f, "c.txt"), Error::None);
    char c = 0;
    ASSERT_EQ(readChar(f, c), Error::None);
    EXPECT_EQ(c, 'a');
    ASSERT_EQ(readChar(f, c), Error::None);
    EXPECT_EQ(c, 'b');
    EXPECT_EQ(readChar(f, c), Error::DiskReadError);
    EXPECT_EQ(writeText(f, "x"), Error::AccessDenied);
    ASSERT_EQ(close(f), Error::None);
    // After the first close the object has no open file, so the write below gets InvalidHandle
    // instead of the AccessDenied it got while the file was open for reading.
    EXPECT_EQ(close(f), Error::InvalidHandle);
    EXPECT_EQ(writeLine(f, "x"), Error::InvalidHandle);
}

TEST_F(TextFiles, FullDiskIsReportedByTheWriteThatHitIt) {
    TextFile f;
    ASSERT_EQ(createText(f, "/dev/full"), Error::None);
    // Opening /dev/full works but writing to it fails with ENOSPC. The error has to come from this
    // call and not wait in a buffer until close, which is expected to succeed.
    EXPECT_EQ(writeLine(f, "lost"), Error::DiskWriteError);
    EXPECT_EQ(lastErrno(), ENOSPC);
    EXPECT_EQ(close(f), Error::None);
}

TEST_F(TextFiles, PrivateFilesAreOwnerOnly) {
    writeBytes("secret.phn", "old");
    ::chmod("secret.phn", 0644);
    TextFile f;
    // The file already exists with mode 0644, and a mode given at creation applies only to new
    // files, so the permissions of the old file must be tightened as well.
    ASSERT_EQ(createText(f, "SECRET.PHN", Privacy::OwnerOnly), Error::None);
    ASSERT_EQ(close(f), Error::None);
    EXPECT_EQ(modeOf("secret.phn"), 0600u);
    RecordFile r;
    ASSERT_EQ(createRecords(r, "NEW.AUT", 8, Privacy::OwnerOnly), Error::None);
    ASSERT_EQ(close(r), Error::None);
    EXPECT_EQ(modeOf("NEW.AUT"), 0600u);
}

class RecordFiles : public testing::ScratchDir {
protected:
    static std::vector<std::uint8_t> record(char fill, std::size_t size = 4) {
        return std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(fill));
    }
};

TEST_F(RecordFiles, WriteReadSeekAppendAndCount) {
    RecordFile f;
    ASSERT_EQ(createRecords(f, "recs.dat", 4), Error::None);
    for (char c : {'a', 'b', 'c'}) ASSERT_EQ(writeRecord(f, record(c)), Error::None);
    ASSERT_EQ(close(f), Error::None);
    EXPECT_EQ(readBytes("recs.dat"), "aaaabbbbcccc");

    ASSERT_EQ(openRecords(f, "RECS.DAT", 4, Access::Read), Error::None);
    std::int64_t n = 0;
    ASSERT_EQ(recordCount(f, n), Error::None);
    EXPECT_EQ(n, 3);
    // Records count from 0: record 1 starts at byte 4, and reading it moves the position to 2.
    ASSERT_EQ(seekRecord(f, 1), Error::None);
    std::vector<std::uint8_t> r(4);
    ASSERT_EQ(readRecord(f, r), Error::None);
    EXPECT_EQ(r, record('b'));
    ASSERT_EQ(recordPosition(f, n), Error::None);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(writeRecord(f, record('x')), Error::AccessDenied);  // opened for reading
    ASSERT_EQ(close(f), Error::None);

    // A trailing piece of a record is not a record: append goes after the last whole one.
    writeBytes("recs.dat", "aaaabbbbcc");
    // Ten bytes hold two whole 4-byte records, so writing starts at byte 8 and "dddd" replaces the
    // stray "cc".
    ASSERT_EQ(appendRecords(f, "recs.dat", 4), Error::None);
    ASSERT_EQ(writeRecord(f, record('d')), Error::None);
    ASSERT_EQ(close(f), Error::None);
    EXPECT_EQ(readBytes("recs.dat"), "aaaabbbbdddd");
}

TEST_F(RecordFiles, ShortReadIsAnErrorWithTheBytesThatWereThere) {
    writeBytes("short.dat", "aaaabb");
    RecordFile f;
    ASSERT_EQ(openRecords(f, "short.dat", 4, Access::Read), Error::None);
    std::vector<std::uint8_t> r(4, 0);
    // Starts at a value no read here can give, so a call that fails to set it is noticed.
    std::size_t got = 99;
    ASSERT_EQ(readRecord(f, r, &got), Error::None);
    EXPECT_EQ(got, 4u);
    // Six bytes are one whole record and two bytes of the next: the count tells a cut record (2)
    // from a clean end of file (0), though both give DiskReadError.
    EXPECT_EQ(readRecord(f, r, &got), Error::DiskReadError);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(r[0], 'b');
    EXPECT_EQ(r[1], 'b');
    EXPECT_EQ(readRecord(f, r, &got), Error::DiskReadError);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(atEnd(f));
    std::vector<std::uint8_t> wrongSize(3);
    // The file is already at its end, so InvalidFunction instead of DiskReadError shows that the
    // buffer size is checked before reading.
    EXPECT_EQ(readRecord(f, wrongSize), Error::InvalidFunction);
    ASSERT_EQ(close(f), Error::None);
}

TEST_F(RecordFiles, FullDiskFailsTheWriteThatFills) {
    // A real device that is always full.
    RecordFile f;
    ASSERT_EQ(openRecords(f, "/dev/full", 4, Access::ReadWrite), Error::None);
    EXPECT_EQ(writeRecord(f, record('a')), Error::DiskWriteError);
    ASSERT_EQ(close(f), Error::None);

    // A file system that fills after 6 bytes: the first record fits, the
    // second is cut and reported, the third fails outright.
    std::size_t room = 6;
    // Returning 0 injects no errno; only the allowed byte count is cut. room is captured by
    // reference and so runs down across calls: the first record takes 4 of 6, the second gets the
    // last 2, the third gets none.
    setFaultHook([&room](Op op, const std::string&, std::size_t* allowed) {
        if (op != Op::Write || allowed == nullptr) return 0;
        std::size_t take = std::min(room, *allowed);
        room -= take;
        *allowed = take;
        return 0;
    });
    ASSERT_EQ(createRecords(f, "fill.dat", 4), Error::None);
    EXPECT_EQ(writeRecord(f, record('a')), Error::None);
    EXPECT_EQ(writeRecord(f, record('b')), Error::DiskWriteError);
    EXPECT_EQ(writeRecord(f, record('c')), Error::DiskWriteError);
    EXPECT_EQ(close(f), Error::None);
    // The two bytes of the cut record stay in the file; a failed write is not rolled back.
    EXPECT_EQ(readBytes("fill.dat"), "aaaabb");
}

TEST_F(RecordFiles, EveryStepReportsItsInjectedFailure) {
    writeBytes("x.dat", "aaaa");
    struct Case {
        Op op;
        int err;
        Error expected;
    };
    const Case cases[] = {
        {Op::Open, EACCES, Error::AccessDenied},
        {Op::Open, EMFILE, Error::TooManyOpenFiles},
        {Op::Create, EROFS, Error::WriteProtected},
        {Op::Read, EIO, Error::GeneralFailure},
        {Op::Write, ENOSPC, Error::DiskWriteError},
        {Op::Close, EIO, Error::GeneralFailure},
    };
    for (const Case& c : cases) {
        // Fails only the step under test, so the steps before it must succeed. The case is
        // captured by value, which keeps the hook independent of the loop variable.
        setFaultHook([c](Op op, const std::string&, std::size_t*) { return op == c.op ? c.err : 0; });
        RecordFile f;
        Error first = c.op == Op::Create ? createRecords(f, "y.dat", 4) : openRecords(f, "x.dat", 4);
        if (c.op == Op::Open || c.op == Op::Create) {
            EXPECT_EQ(first, c.expected) << static_cast<int>(c.op);
            EXPECT_EQ(lastErrno(), c.err);
            // Nothing was opened, so there is no file to use or close.
            continue;
        }
        ASSERT_EQ(first, Error::None);
        std::vector<std::uint8_t> r(4);
        Error got = c.op == Op::Read ? readRecord(f, r) : c.op == Op::Write ? writeRecord(f, r) : close(f);
        EXPECT_EQ(got, c.expected) << static_cast<int>(c.op);
        if (f.fd >= 0) {
            // A step that failed may leave the file open; the hook goes first so that it cannot
            // fail this clean-up close too.
            setFaultHook({});
            close(f);
        }
    }
}

}  // namespace
}  // namespace pc::dos
