/*
 * Checks the DOS naming rules and the directory, attribute and file operations built on them.
 * Masks and path splitting are tested as plain tables; the rest works on real files in the scratch
 * directory that ScratchDir makes current. Names are often given in a different case from the one
 * on disk, so most operations are tested together with the lookup. Tests that depend on directory
 * permissions go through asOrdinaryUser, which under root runs the operation in a child process
 * and brings its Error back as the exit status.
 */
#include "pc/dos/dos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pc/dos/dos_files.h"
#include "pc/dos/dos_testing.h"

namespace pc::dos {
namespace {

using ::testing::ElementsAre;

TEST(MaskMatches, DosRulesOnNameAndExtensionCaseBlind) {
    struct Case {
        const char* mask;
        const char* name;
        bool matches;
    };
    // Name and extension are matched separately, divided at the last dot, so "*.GZ" accepts
    // "archive.tar.gz". "PHN" has no dot and is all name, so "*.PHN" rejects it. "MAIL*.*" accepts
    // "mail" because "*" may match nothing and ".*" also accepts a missing extension.
    const Case cases[] = {
        {"*.PHN", "HALVERIN.PHN", true},
        {"*.PHN", "halverin.phn", true},
        {"*.PHN", "HALVERIN.PH", false},
        {"*.PHN", "HALVERIN.PHNX", false},
        {"*.PHN", "PHN", false},
        {"MAIL*.*", "MAILBOX.TXT", true},
        {"MAIL*.*", "mail", true},
        {"MAIL*.*", "MAI.TXT", false},
        {"MAIL*.*", "XMAIL.TXT", false},
        {"*.*", "README", true},
        {"*.*", "A.B", true},
        {"*.*", ".profile", true},
        {"*", "README", true},
        {"*", "A.B", false},  // no "." in the mask: names without extension only
        {"*.", "README", true},
        {"*.", "A.B", false},
        {"A?.TXT", "AB.TXT", true},
        {"A?.TXT", "A.TXT", true},  // "?" also matches the end of its part
        {"A?.TXT", "ABC.TXT", false},
        {"???.*", "AB.C", true},
        {"???.*", "ABCD.C", false},
        {"*X.TXT", "ANY.TXT", true},  // what follows "*" in a part is ignored
        {"HALVERIN.CFG", "Halverin.Cfg", true},
        {"HALVERIN.CFG", "HALVERIN.CFX", false},
        {"ARCHIVE.TAR.GZ", "archive.tar.gz", true},
        {"*.GZ", "archive.tar.gz", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(maskMatches(c.mask, c.name), c.matches) << c.mask << " vs " << c.name;
    }
}

TEST(SplitPath, DirectoryNameAndExtension) {
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
        const char* extension;
    };
    // The directory keeps its trailing separator and the extension its dot, so joining the three
    // parts gives the path back. Only the last dot after the last separator starts an extension,
    // and a dot that begins the name does not: "a.b/c" and "dir/.profile" both have none.
    const Case cases[] = {
        {"HALVERIN.CFG", "", "HALVERIN", ".CFG"},
        {"/home/u/dl/FILE.ZIP", "/home/u/dl/", "FILE", ".ZIP"},
        {"C\\DL\\X.TXT", "C\\DL\\", "X", ".TXT"},
        {"dir/README", "dir/", "README", ""},
        {"dir/.profile", "dir/", ".profile", ""},
        {"a.b/c", "a.b/", "c", ""},
        {"x.tar.gz", "", "x.tar", ".gz"},
        {"dir/", "dir/", "", ""},
    };
    for (const Case& c : cases) {
        PathParts p = splitPath(c.path);
        EXPECT_EQ(p.directory, c.directory) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.extension, c.extension) << c.path;
    }
}

class DosNames : public testing::ScratchDir {};

TEST_F(DosNames, ExistingNamesFoundWhateverTheCaseNewOnesAsSpelled) {
    makeDir("Downloads");
    writeBytes("Downloads/Mixed.Phn", "x");
    std::string p;
    // Each existing part takes its spelling from the disk, and backslashes come back as slashes.
    ASSERT_EQ(resolvePath("DOWNLOADS\\MIXED.PHN", p), Error::None);
    EXPECT_EQ(p, "Downloads/Mixed.Phn");
    // A missing last part is no error, since the caller may be about to create it: the directory
    // gets its stored spelling and the new name stays as typed.
    ASSERT_EQ(resolvePath("downloads/NEW.TXT", p), Error::None);
    EXPECT_EQ(p, "Downloads/NEW.TXT");

    TextFile f;
    ASSERT_EQ(createText(f, "DOWNLOADS/New.Log"), Error::None);
    ASSERT_EQ(close(f), Error::None);
    EXPECT_EQ(readBytes("Downloads/New.Log"), "");
    ASSERT_EQ(openText(f, "downloads\\mixed.phn"), Error::None);
    EXPECT_EQ(close(f), Error::None);
}

TEST_F(DosNames, ExactSpellingWinsOverCaseBlindMatches) {
    writeBytes("a.txt", "lower");
    writeBytes("A.TXT", "upper");
    std::string p;
    ASSERT_EQ(resolvePath("a.txt", p), Error::None);
    EXPECT_EQ(p, "a.txt");
    ASSERT_EQ(resolvePath("A.TXT", p), Error::None);
    EXPECT_EQ(p, "A.TXT");
    // Neither file is spelled this way, so both match only case-blind; "A" sorts before "a" in
    // byte order, which picks A.TXT.
    ASSERT_EQ(resolvePath("A.txt", p), Error::None);
    EXPECT_EQ(p, "A.TXT");  // first of the case-blind matches in byte order
}

TEST_F(DosNames, FullPathAndCurrentDirectory) {
    makeDir("Sub");
    std::string full;
    // "SUB/.." cancels out, "." is dropped and "sub" takes its stored spelling; FILE.TXT need not
    // exist.
    ASSERT_EQ(fullPath("SUB/../sub/./FILE.TXT", full), Error::None);
    EXPECT_EQ(full, dir_ + "/Sub/FILE.TXT");
    ASSERT_EQ(changeDirectory("SUB"), Error::None);
    std::string cwd;
    ASSERT_EQ(currentDirectory(cwd), Error::None);
    EXPECT_EQ(cwd, dir_ + "/Sub");
    // The current directory is now Sub, so ".." leads back to the scratch directory.
    ASSERT_EQ(fullPath("..\\x", full), Error::None);
    EXPECT_EQ(full, dir_ + "/x");
    EXPECT_EQ(changeDirectory("NOWHERE"), Error::PathNotFound);
}

TEST_F(DosNames, BadNamesGiveTheOperationsError) {
    writeBytes("plain", "x");
    TextFile t;
    RecordFile r;
    // The explicit length keeps the NUL and the "b"; without it the string would stop at "a" and
    // be a valid name.
    std::string withNul("a\0b", 3);
    EXPECT_EQ(createText(t, withNul), Error::InvalidName);
    EXPECT_EQ(createText(t, ""), Error::InvalidName);
    EXPECT_EQ(createText(t, std::string(300, 'n')), Error::InvalidName);
    // A path that runs through a file, and one through a missing directory.
    EXPECT_EQ(createText(t, "plain/x.txt"), Error::PathNotFound);
    EXPECT_EQ(openRecords(r, "plain/x.dat", 4), Error::PathNotFound);
    EXPECT_EQ(createRecords(r, "missing/x.dat", 4), Error::PathNotFound);
    // Only the last part is missing here, hence FileNotFound; a missing or unusable directory on
    // the way gives PathNotFound.
    EXPECT_EQ(openText(t, "absent.txt"), Error::FileNotFound);
    Search s;
    FoundEntry found;
    EXPECT_EQ(findFirst("plain/*.*", kAnyFile, s, found), Error::PathNotFound);
    EXPECT_EQ(findFirst("missing/*.*", kAnyFile, s, found), Error::PathNotFound);
}

// Runs op as an ordinary user when the tests run as root (root ignores
// directory permissions); returns the Error the operation gave.
template <typename Op>
Error asOrdinaryUser(Op op) {
    if (::geteuid() != 0) return op();
    // Only files and the exit status outlive the child; whatever op changes in memory is lost with
    // it. An exit status keeps 8 bits, so an Error must stay below 255, the value reserved for a
    // failed change of user.
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group has to change first, because after setuid the process may no longer call
        // setgid. Leaving through _exit keeps the child from going on with the test or running
        // exit handlers copied from the parent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
        ::_exit(static_cast<int>(op()));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 255) << "could not drop to an ordinary user";
    return static_cast<Error>(WEXITSTATUS(status));
}

TEST_F(DosNames, ReadOnlyDirectoryRefusesNewFiles) {
    // Both directories belong to the user that runs the operations; only the
    // write permission differs.
    makeDir("ro");
    makeDir("rw");
    if (::geteuid() == 0) {
        // The same id that asOrdinaryUser switches to; with another owner the refusal would not
        // depend on the owner write bit.
        ASSERT_EQ(::chown("ro", 65534, 65534), 0);
        ASSERT_EQ(::chown("rw", 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod("ro", 0555), 0);
    auto create = [](const char* path) {
        // The returned lambda keeps just the pointer, which is fine for the string literals passed
        // below.
        return [path] {
            TextFile f;
            Error e = createText(f, path);
            // Closes only a file that was created, so a failed create reports its own error and
            // not one from close.
            if (ok(e)) e = close(f);
            return e;
        };
    };
    // Also leaves rw/new.txt behind as the source for the rename below, so this call has to come
    // first.
    EXPECT_EQ(asOrdinaryUser(create("rw/new.txt")), Error::None);
    EXPECT_EQ(asOrdinaryUser(create("ro/new.txt")), Error::AccessDenied);
    EXPECT_EQ(asOrdinaryUser([] { return makeDirectory("ro/sub"); }), Error::AccessDenied);
    // Moving a file changes both directories; rw allows it, so the refusal is due to the target.
    EXPECT_EQ(asOrdinaryUser([] { return renameFile("rw/new.txt", "ro/new.txt"); }), Error::AccessDenied);
}

TEST_F(DosNames, WritableProbeLeavesNothingBehind) {
    makeDir("rw");
    makeDir("ro");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown("rw", 65534, 65534), 0);
        ASSERT_EQ(::chown("ro", 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod("ro", 0555), 0);
    EXPECT_EQ(asOrdinaryUser([] { return probeWritable("rw/"); }), Error::None);
    EXPECT_EQ(asOrdinaryUser([] { return probeWritable("ro"); }), Error::AccessDenied);
    EXPECT_NE(probeWritable("missing"), Error::None);
    EXPECT_NE(probeWritable("/proc"), Error::None) << "not writable even for root";
    Search search;
    FoundEntry found;
    // Without kDirectory the "." and ".." entries are left out, while hidden names are still
    // included, so NoMoreFiles means that not even a dot file remains.
    EXPECT_EQ(findFirst("rw/*.*", kAnyFile & ~kDirectory, search, found), Error::NoMoreFiles);
}

class DosSearch : public testing::ScratchDir {
protected:
    void SetUp() override {
        // Must run first: it makes the scratch directory current, and the relative names below
        // depend on that.
        ScratchDir::SetUp();
        writeBytes("ONE.PHN", "1");
        writeBytes("two.phn", "22");
        writeBytes("MAILBOX.TXT", "333");
        writeBytes("mail", "");
        writeBytes(".hidden.phn", "");
        makeDir("SUB.PHN");
    }
    std::vector<std::string> names(const char* pattern, std::uint8_t attributes) {
        std::vector<std::string> out;
        Search s;
        FoundEntry e;
        // findFirst fills s and findNext continues from it; the loop stops at the first error,
        // which is NoMoreFiles when the search is exhausted.
        for (Error err = findFirst(pattern, attributes, s, e); ok(err); err = findNext(s, e)) out.push_back(e.name);
        return out;
    }
};

TEST_F(DosSearch, MasksAndAttributeSelection) {
    // The attributes add hidden entries or directories to the ordinary files; they do not select
    // those alone. Results come in byte order, so a dot sorts before capitals and capitals before
    // small letters.
    EXPECT_THAT(names("*.PHN", 0), ElementsAre("ONE.PHN", "two.phn"));
    EXPECT_THAT(names("*.phn", kHidden), ElementsAre(".hidden.phn", "ONE.PHN", "two.phn"));
    EXPECT_THAT(names("*.PHN", kDirectory), ElementsAre("ONE.PHN", "SUB.PHN", "two.phn"));
    EXPECT_THAT(names("MAIL*.*", kAnyFile), ElementsAre("MAILBOX.TXT", "mail"));
    EXPECT_THAT(names("TWO.PHN", 0), ElementsAre("two.phn"));
    EXPECT_THAT(names("*.*", kAnyFile),
                ElementsAre(".", "..", ".hidden.phn", "MAILBOX.TXT", "ONE.PHN", "SUB.PHN", "mail", "two.phn"));
    // The empty directory holds just "." and "..", which attribute 0 leaves out.
    EXPECT_THAT(names("SUB.PHN/*.*", 0), ElementsAre());
}

TEST_F(DosSearch, FoundEntriesCarrySizeAndAttributes) {
    Search s;
    FoundEntry e;
    // Only the last part is a mask; the directory before it is looked up case-blind and may
    // contain "..".
    ASSERT_EQ(findFirst("sub.phn\\..\\MAILBOX.*", kAnyFile, s, e), Error::None);
    EXPECT_EQ(e.name, "MAILBOX.TXT");
    EXPECT_EQ(e.sizeBytes, 3);
    EXPECT_EQ(e.attributes, kArchive);
    EXPECT_EQ(findNext(s, e), Error::NoMoreFiles);
    // A search with no match at all gives the same error as one that has run out, not
    // FileNotFound.
    EXPECT_EQ(findFirst("*.XYZ", kAnyFile, s, e), Error::NoMoreFiles);
}

TEST_F(DosSearch, FileAndDirectoryExistTests) {
    EXPECT_TRUE(fileExists("one.phn"));
    EXPECT_TRUE(fileExists(".HIDDEN.PHN"));
    // A directory counts as existing here too; directoryExists is the call that tells them apart.
    EXPECT_TRUE(fileExists("sub.phn"));
    EXPECT_FALSE(fileExists("three.phn"));
    EXPECT_TRUE(directoryExists("SUB.PHN"));
    EXPECT_TRUE(directoryExists("sub.phn\\"));
    EXPECT_TRUE(directoryExists("/"));
    EXPECT_FALSE(directoryExists("ONE.PHN"));
    EXPECT_FALSE(directoryExists("NOPE"));
    ASSERT_EQ(::chmod("SUB.PHN", 0555), 0);
    EXPECT_TRUE(directoryExists("SUB.PHN"));  // read-only is still a directory
}

class DosAttributes : public testing::ScratchDir {};

TEST_F(DosAttributes, MappedToPermissionsAndDotNames) {
    writeBytes("file", "x");
    writeBytes(".dot", "x");
    makeDir("dir");
    std::uint8_t a = 0;
    ASSERT_EQ(getAttributes("FILE", a), Error::None);
    EXPECT_EQ(a, kArchive);
    ASSERT_EQ(getAttributes(".DOT", a), Error::None);
    EXPECT_EQ(a, kArchive | kHidden);
    ASSERT_EQ(getAttributes("dir", a), Error::None);
    EXPECT_EQ(a, kDirectory);

    ASSERT_EQ(::chmod("file", 0640), 0);
    // Read-only clears the owner write bit, so 0640 becomes 0440; clearing the attribute below
    // sets that bit again and the group's read permission survives both changes.
    ASSERT_EQ(setAttributes("File", kReadOnly | kArchive), Error::None);
    EXPECT_EQ(modeOf("file"), 0440u);
    ASSERT_EQ(getAttributes("file", a), Error::None);
    EXPECT_EQ(a, kReadOnly | kArchive);
    ASSERT_EQ(setAttributes("file", kArchive), Error::None);
    EXPECT_EQ(modeOf("file"), 0640u);  // only the owner write bit moves
    EXPECT_EQ(getAttributes("none", a), Error::FileNotFound);
    EXPECT_EQ(setAttributes("none/x", kArchive), Error::PathNotFound);
}

TEST_F(DosAttributes, ReadOnlyFileCannotBeWrittenOrDeletedEvenByRoot) {
    writeBytes("ro.dat", "keep");
    ASSERT_EQ(setAttributes("RO.DAT", kReadOnly), Error::None);
    RecordFile r;
    TextFile t;
    // Root passes the permission bits of a file, so the refusal has to come from an explicit check
    // of the owner write bit, made before the contents are truncated.
    EXPECT_EQ(createRecords(r, "ro.dat", 1), Error::AccessDenied);
    EXPECT_EQ(openRecords(r, "ro.dat", 1, Access::ReadWrite), Error::AccessDenied);
    EXPECT_EQ(appendText(t, "ro.dat"), Error::AccessDenied);
    // POSIX lets a file be unlinked according to its directory's permissions, whatever its own
    // are, so deleteFile has to look at the file itself.
    EXPECT_EQ(deleteFile("ro.dat"), Error::AccessDenied);
    EXPECT_EQ(copyFile("ro.dat", "copy.dat").error, Error::None);
    EXPECT_EQ(copyFile("copy.dat", "RO.DAT").error, Error::AccessDenied);
    EXPECT_EQ(readBytes("ro.dat"), "keep");
    ASSERT_EQ(openRecords(r, "ro.dat", 1, Access::Read), Error::None);
    EXPECT_EQ(close(r), Error::None);
    ASSERT_EQ(setAttributes("ro.dat", kArchive), Error::None);
    EXPECT_EQ(deleteFile("ro.dat"), Error::None);
}

class DosManagement : public testing::ScratchDir {};

TEST_F(DosManagement, DeleteRenameCopy) {
    writeBytes("a.txt", "alpha");
    writeBytes("b.txt", "beta");
    makeDir("Dir");
    // A plain POSIX rename would silently replace b.txt, so an existing target has to be detected
    // beforehand.
    EXPECT_EQ(renameFile("A.TXT", "b.txt"), Error::AccessDenied);  // the new name exists
    EXPECT_EQ(readBytes("b.txt"), "beta");
    // A case-blind lookup of the new name finds the source itself, which must not count as a
    // target that exists.
    EXPECT_EQ(renameFile("a.txt", "A.TXT"), Error::None);  // a change of case only
    EXPECT_EQ(readBytes("A.TXT"), "alpha");
    EXPECT_EQ(renameFile("a.txt", "dir/Moved.txt"), Error::None);
    EXPECT_EQ(readBytes("Dir/Moved.txt"), "alpha");
    EXPECT_EQ(renameFile("gone.txt", "x.txt"), Error::FileNotFound);
    EXPECT_EQ(renameFile("b.txt", "nodir/x.txt"), Error::PathNotFound);

    ::chmod("b.txt", 0600);
    CopyResult c = copyFile("B.TXT", "dir/copy.txt");
    EXPECT_EQ(c.error, Error::None);
    EXPECT_EQ(readBytes("Dir/copy.txt"), "beta");
    EXPECT_EQ(modeOf("Dir/copy.txt"), 0600u);  // a private file stays private
    c = copyFile("missing", "x");
    EXPECT_EQ(c.error, Error::FileNotFound);
    // The step tells which side failed: here the source, below the target, whose directory is
    // missing.
    EXPECT_EQ(c.step, CopyStep::OpenSource);
    c = copyFile("b.txt", "nodir/x");
    EXPECT_EQ(c.error, Error::PathNotFound);
    EXPECT_EQ(c.step, CopyStep::CreateTarget);
    // Both names lead to the same file; opening it as the target would empty the source before it
    // was read.
    EXPECT_EQ(copyFile("b.txt", "B.txt").error, Error::AccessDenied);  // onto itself

    EXPECT_EQ(deleteFile("DIR/COPY.TXT"), Error::None);
    EXPECT_FALSE(fileExists("Dir/copy.txt"));
    EXPECT_EQ(deleteFile("Dir"), Error::AccessDenied);
    EXPECT_EQ(deleteFile("Dir/copy.txt"), Error::FileNotFound);
}

TEST_F(DosManagement, FailedCopyLeavesNoPartialTarget) {
    writeBytes("big", std::string(200000, 'z'));
    setFaultHook([](Op op, const std::string&, std::size_t* allowed) {
        if (op == Op::Write && allowed != nullptr) *allowed = 1000;  // the disk fills
        return 0;
    });
    CopyResult c = copyFile("big", "copy");
    EXPECT_EQ(c.error, Error::DiskWriteError);
    EXPECT_EQ(c.step, CopyStep::Write);
    // The failure came in the write step, after the target was created, so the copy has to remove
    // what it had begun.
    EXPECT_FALSE(fileExists("copy"));
}

// Expects a Linux host, since the name is the one uname reports.
TEST(OperatingSystem, NameFromUname) { EXPECT_EQ(operatingSystemName(), "Linux"); }

}  // namespace
}  // namespace pc::dos
