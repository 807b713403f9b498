/*
 * Exercises the path and file helpers: cleaning and comparing paths, resolving a name below a
 * folder, reading whole files, replacing files atomically and creating temporary folders. Tests
 * that touch the disk do so inside a TempDir, from which the fixtures derive their paths. An
 * atomic write fills a temporary file, whose name AtomicTemporaryOf gives, and then renames it
 * over the target. Until that rename succeeds the target must keep its old content, and after
 * success or failure the temporary file must be gone.
 */
#include "foundation/Filesystem.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace Tarvik::Filesystem {
namespace {

namespace fs = std::filesystem;
using Tarvik::Test::TempDir;

// The stream is closed when the function returns, so the text can be read back at once. Binary
// mode keeps line ends as they are.
void WriteText(fs::path const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(Filesystem, CleanupPath) {
    struct Case {
        char const* path;
        char const* expected;
    };
    // A ".." removes the segment before it, so "a/./b/../c" becomes "a/c". At the root there is
    // nothing to remove and the ".." is dropped: "/a/../../b" gives "/b". A path that cancels out
    // completely becomes ".", but an empty one stays empty.
    Case const cases[] = {
        {"a/./b/../c", "a/c"}, {"", ""},        {"a//b", "a/b"},      {"./a", "a"},
        {"a/..", "."},         {"/../a", "/a"}, {"/a/../../b", "/b"}, {"/a/./b/", "/a/b/"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CleanupPath(c.path), fs::path(c.expected));
    }
    // Relative paths that climb above their start are refused. In "a/../../b" the first ".." uses
    // up "a" and the second is left in front.
    for (char const* bad : {"a/../../b", "..", "../x", "./../x"}) {
        SCOPED_TRACE(bad);
        try {
            CleanupPath(bad);
            ADD_FAILURE() << "accepted";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), "first path segment is '..'");
        }
    }
}

// Cuts after the first separator, slash or backslash. A leading slash counts as that separator, so
// "/a" loses just the slash, and a text without a separator is returned unchanged.
TEST(Filesystem, TrimTopFolder) {
    EXPECT_EQ(TrimTopFolder("a/b/c"), "b/c");
    EXPECT_EQ(TrimTopFolder("a\\b/c"), "b/c");
    EXPECT_EQ(TrimTopFolder("/a"), "a");
    EXPECT_EQ(TrimTopFolder("abc"), "abc");
    EXPECT_EQ(TrimTopFolder("a/"), "");
}

TEST(Filesystem, IsParentPath) {
    struct Case {
        char const* parent;
        char const* child;
        bool expected;
    };
    // Whole segments are compared, not characters, so "/data" is no parent of "/data2/x". A path
    // counts as its own parent, with or without a trailing separator. Dots are resolved first:
    // "/a/b/c/../../x" is "/a/x" and lies outside "/a/b". An empty path on either side gives
    // false.
    Case const cases[] = {
        {"/data", "/data2/x", false}, {"/data/", "/data", true},  {"", "/x", false},
        {"/a/b", "/a/b", true},       {"/a/b", "/a/b/c", true},   {"/a/b", "/a/bc", false},
        {"/a/b", "/a", false},        {"/a/b/", "/a/b/c/", true}, {"/a/b", "/a/b/c/../../x", false},
        {"/a/b", "/a/b/./c", true},   {"/", "/anything", true},   {"/a/b\\", "/a/b/c", true},
        {"/a/./b", "/a/b/c", true},   {"/a/b", "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.parent) + " | " + c.child);
        EXPECT_EQ(IsParentPath(c.parent, c.child), c.expected);
    }
}

TEST(Filesystem, IsParentPathResolvesRelativePathsAgainstTheWorkingFolder) {
    TempDir dir;
    // Declared after dir and therefore destroyed before it, so the working folder is handled while
    // the temporary folder still exists.
    Tarvik::Test::ScopedCwd cwd(dir.Path());
    EXPECT_TRUE(IsParentPath("Data", dir.Path() / "Data" / "x.xml"));
    EXPECT_TRUE(IsParentPath(dir.Path(), "Data/x.xml"));
    // Resolves to StartUp.xml beside Data, although the text begins with "Data/".
    EXPECT_FALSE(IsParentPath("Data", "Data/../StartUp.xml"));
}

TEST(Filesystem, ReadFile) {
    TempDir dir;
    std::string content;
    // 12305 bytes are three blocks of 4096 and a rest of 17, so a reader working in such blocks
    // must handle a partial last one. The pattern repeats after 251 bytes, which does not divide
    // 4096, so swapped or repeated blocks would be noticed. It also contains zero bytes.
    for (int i = 0; i < 3 * 4096 + 17; ++i) {
        content += static_cast<char>(i % 251);
    }
    WriteText(dir / "blob", content);
    WriteText(dir / "empty", "");
    EXPECT_EQ(ReadFile(dir / "blob"), content);
    EXPECT_EQ(ReadFile((dir / "empty").string()), "");

    try {
        ReadFile(dir / "missing");
        FAIL() << "missing file read";
    } catch (std::ios_base::failure const& e) {
        EXPECT_EQ(e.code(), std::io_errc::stream);
        // Searching backwards from position 0 tests just the start of the text, because the
        // standard exception may append the description of its error code.
        EXPECT_EQ(std::string(e.what()).rfind("file does not exist", 0), 0u) << e.what();
    }
    // A folder opens but cannot be read: that is an error, not an empty file.
    EXPECT_THROW(ReadFile(dir.Path()), std::ios_base::failure);
}

// Provides the folder Data to resolve names in, with a subfolder, and beside it the folder
// "outside" as a target for links that lead away.
class ResolveBelowTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_Folder);
        fs::create_directories(m_Dir.Path() / "outside");
        fs::create_directories(m_Folder / "sub");
    }

    // Must stay in front of m_Folder, whose initialiser uses it: members are initialised in the
    // order of their declaration.
    TempDir m_Dir;
    fs::path const m_Folder = m_Dir.Path() / "Data";
};

TEST_F(ResolveBelowTest, NormalNamesResolveBelowTheFolder) {
    struct Case {
        char const* name;
        char const* expected;
    };
    // Names need not exist yet, as "new/deeper/x" shows. Dots are refused as a whole segment, not
    // as part of a name, so "..x" and "x.." are ordinary files.
    Case const cases[] = {
        {"x.xml", "x.xml"},   {"sub/x.xml", "sub/x.xml"},
        {"./x.xml", "x.xml"}, {"new/deeper/x", "new/deeper/x"},
        {"sub//x", "sub/x"},  {"..x", "..x"},
        {"x..", "x.."},       {"a\\..\\b", "a\\..\\b"}, // a backslash is no separator here
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResolveBelow(m_Folder, c.name), m_Folder / c.expected);
        EXPECT_TRUE(IsBelow(m_Folder, c.name));
    }
}

TEST_F(ResolveBelowTest, RefusesNamesThatLeaveTheFolder) {
    fs::create_symlink(m_Dir.Path() / "outside", m_Folder / "escape");
    // A relative link target is resolved from the folder that holds the link, so this one leads to
    // outside/new.xml.
    fs::create_symlink("../outside/new.xml", m_Folder / "dangling"); // target does not exist yet
    fs::create_symlink(m_Folder / "sub", m_Folder / "inner");
    // Reached as "inner/hop/x.xml": inner leads to sub, hop leads from there to Data/escape, and
    // that link leads to outside. Following one link is not enough to notice it.
    fs::create_symlink("../escape", m_Folder / "sub" / "hop"); // a link to a link that leaves
    // Leads back to Data itself. The result has to lie below the folder, so this is refused just
    // like "." and "./".
    fs::create_symlink(".", m_Folder / "self");

    // An absolute name needs its own refusal, because joining it to a folder with the path
    // operator / yields the absolute name alone.
    char const* const names[] = {
        "",
        "/etc/passwd",
        "..",
        "../StartUp.xml",
        "sub/../../StartUp.xml",
        "sub/../x.xml", // stays inside, but ".." is never accepted
        ".",
        "./",
        "escape/x.xml",
        "escape",
        "dangling",
        "inner/hop/x.xml",
        "self",
    };
    for (char const* name : names) {
        SCOPED_TRACE(name);
        EXPECT_THROW(ResolveBelow(m_Folder, name), PathOutsideFolderException);
        EXPECT_FALSE(IsBelow(m_Folder, name));
    }
    // The length 14 keeps what follows the zero byte. System calls would stop at that byte and see
    // "x.xml", a different name from the one checked.
    EXPECT_THROW(ResolveBelow(m_Folder, std::string("x.xml\0/../../y", 14)), PathOutsideFolderException);
    // A control character would forge lines wherever the name is quoted: no
    // file is named so, and the refusal quotes the name escaped.
    for (char const* name : {"nothere\n00:00:09.000\tINFO:\tforged.xml", "x\r.xml", "x\x1b[2J.xml", "x\x7f.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsBelow(m_Folder, name));
        try {
            ResolveBelow(m_Folder, name);
            ADD_FAILURE() << "accepted";
        } catch (PathOutsideFolderException const& e) {
            // Name() returns the name exactly as given, control characters included; the escaped
            // form is found in what().
            EXPECT_EQ(e.Name(), name);
            EXPECT_EQ(std::string(e.what()).find_first_of("\n\r\x1b\x7f"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("the name contains a control character"), std::string::npos);
        }
    }
    // The file a dangling link points to was not created on the way.
    EXPECT_FALSE(fs::exists(m_Dir.Path() / "outside" / "new.xml"));
}

TEST_F(ResolveBelowTest, LinksThatStayInsideAreFine) {
    fs::create_symlink(m_Folder / "sub", m_Folder / "inner");
    // The link target is Data/sub/later.xml. It is judged by where it leads, whether or not the
    // file exists.
    fs::create_symlink("sub/later.xml", m_Folder / "pending"); // dangling, but inside
    EXPECT_EQ(ResolveBelow(m_Folder, "inner/x.xml"), m_Folder / "inner/x.xml");
    // The result is the path of the link, not of its target.
    EXPECT_EQ(ResolveBelow(m_Folder, "pending"), m_Folder / "pending");
}

TEST_F(ResolveBelowTest, FolderGivenThroughALinkOrRelatively) {
    fs::create_symlink(m_Folder, m_Dir.Path() / "DataLink");
    // The result keeps the folder as the caller spelled it: a link is not replaced by its target,
    // and a relative folder stays relative. The folder need not exist either.
    EXPECT_EQ(ResolveBelow(m_Dir.Path() / "DataLink", "sub/x"), m_Dir.Path() / "DataLink" / "sub/x");

    Tarvik::Test::ScopedCwd cwd(m_Dir.Path());
    EXPECT_EQ(ResolveBelow("Data", "x.xml"), fs::path("Data/x.xml"));
    EXPECT_EQ(ResolveBelow("NotYetThere", "x.xml"), fs::path("NotYetThere/x.xml"));
    EXPECT_THROW(ResolveBelow("Data", "../outside/x"), PathOutsideFolderException);
}

TEST_F(ResolveBelowTest, MessageNamesFolderAndName) {
    try {
        ResolveBelow(m_Folder, "../StartUp.xml");
        FAIL() << "accepted";
    } catch (PathOutsideFolderException const& e) {
        EXPECT_EQ(e.Name(), "../StartUp.xml");
        EXPECT_EQ(e.Folder(), m_Folder);
        EXPECT_NE(std::string(e.what()).find("../StartUp.xml"), std::string::npos) << e.what();
    }
}

// Gives each test a target that does not exist yet and the name of the temporary file, so that
// leftovers can be looked for.
class WriteFileAtomicTest : public ::testing::Test {
protected:
    fs::path Temporary() const { return Filesystem::AtomicTemporaryOf(m_Target); }

    TempDir m_Dir;
    fs::path const m_Target = m_Dir.Path() / "project.prj";
};

TEST_F(WriteFileAtomicTest, WritesNewAndReplacesOldFile) {
    WriteFileAtomic(m_Target, std::string("first\n"));
    EXPECT_EQ(ReadFile(m_Target), "first\n");
    WriteFileAtomic(m_Target, std::string("second, longer\n"));
    EXPECT_EQ(ReadFile(m_Target), "second, longer\n");
    // Empty content produces an empty file; it does not remove the target.
    WriteFileAtomic(m_Target, std::string());
    EXPECT_EQ(ReadFile(m_Target), "");
    EXPECT_FALSE(fs::exists(Temporary()));
}

TEST_F(WriteFileAtomicTest, WriterCallbackGetsTheOpenFile) {
    // The callback's result decides: true lets the file replace the target, false is reported as
    // std::system_error.
    WriteFileAtomic(m_Target, [](std::FILE* file) { return std::fputs("<Root/>\n", file) >= 0; });
    EXPECT_EQ(ReadFile(m_Target), "<Root/>\n");
    EXPECT_FALSE(fs::exists(Temporary()));
}

TEST_F(WriteFileAtomicTest, FailedWriteKeepsTheOldFile) {
    WriteText(m_Target, "old content");

    EXPECT_THROW(WriteFileAtomic(m_Target,
                                 [](std::FILE* file) {
                                     std::fputs("half", file);
                                     return false;
                                 }),
                 std::system_error);
    EXPECT_EQ(ReadFile(m_Target), "old content");
    EXPECT_FALSE(fs::exists(Temporary()));

    // An exception from the callback must clean up as well as a false result does. The lambda
    // names its return type because it has no return statement to deduce bool from.
    EXPECT_THROW(WriteFileAtomic(m_Target,
                                 [](std::FILE* file) -> bool {
                                     std::fputs("half", file);
                                     throw std::runtime_error("serialiser failed");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(ReadFile(m_Target), "old content");
    EXPECT_FALSE(fs::exists(Temporary()));
}

TEST_F(WriteFileAtomicTest, FailedRenameKeepsWhatWasThereAndRemovesTheTemporaryFile) {
    // A folder where the file should be: the rename fails.
    fs::create_directories(m_Target / "keep");
    // The content is complete by now, so this failure comes at the last step, and the temporary
    // file still has to be removed.
    EXPECT_THROW(WriteFileAtomic(m_Target, std::string("new")), std::system_error);
    EXPECT_TRUE(fs::is_directory(m_Target / "keep"));
    EXPECT_FALSE(fs::exists(Temporary()));
}

TEST_F(WriteFileAtomicTest, MissingFolderIsAnError) {
    EXPECT_THROW(WriteFileAtomic(m_Dir.Path() / "no" / "such.xml", std::string("x")), std::system_error);
    // Parent folders are not created on the way, not even the first missing one.
    EXPECT_FALSE(fs::exists(m_Dir.Path() / "no"));
}

TEST_F(WriteFileAtomicTest, LeftoverTemporaryFileOrLinkIsReplaced) {
    WriteText(m_Dir.Path() / "victim", "untouched");
    // The temporary name is already taken by a link to another file. Opening it through the link
    // would overwrite victim, so the link itself has to be removed first.
    fs::create_symlink(m_Dir.Path() / "victim", Temporary());
    WriteFileAtomic(m_Target, std::string("new"));
    EXPECT_EQ(ReadFile(m_Target), "new");
    EXPECT_FALSE(fs::is_symlink(m_Target));
    EXPECT_EQ(ReadFile(m_Dir.Path() / "victim"), "untouched");
    // symlink_status looks at the link itself; plain exists would follow it and report a dangling
    // link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Temporary())));
}

TEST_F(WriteFileAtomicTest, KeepsPermissionsOfTheOldFile) {
    WriteText(m_Target, "secret");
    fs::permissions(m_Target, fs::perms::owner_read | fs::perms::owner_write);
    // The rename puts a new file in place of the old one, so its permissions have to be carried
    // over explicitly or the secret could become readable to others.
    WriteFileAtomic(m_Target, std::string("new secret"));
    EXPECT_EQ(fs::status(m_Target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The name test that listings and file transfer use knows exactly the names
// the writer gives its temporary files.
TEST_F(WriteFileAtomicTest, IsAtomicTemporaryKnowsTheWritersTemporaryNames) {
    {
        // The object is wanted for its names here. Leaving the block without Commit drops the
        // temporary file again.
        AtomicFile file(m_Target);
        EXPECT_TRUE(IsAtomicTemporary(file.Temporary()));
        EXPECT_FALSE(IsAtomicTemporary(file.Target()));
    }
    struct Case {
        char const* path;
        bool temporary;
    };
    // The last real segment decides, after a trailing "/" or "/." is ignored, so a file inside
    // "x.tarvik_tmp" does not count. The suffix is matched with its case and needs a name in front
    // of it: ".tarvik_tmp" alone is not a temporary file.
    Case const cases[] = {
        {"x.xml.tarvik_tmp", true},
        {"Programs/x.xml.tarvik_tmp", true},
        {"Programs/x.xml.tarvik_tmp/", true},
        {"Programs/./x.tarvik_tmp/.", true},
        {"a.tarvik_tmp.tarvik_tmp", true},
        {".tarvik_tmp", false},
        {"x.xml", false},
        {"x.xml.tarvik_tm", false},
        {"x.xml.TARVIK_TMP", false},
        {"x.tarvik_tmp.xml", false},
        {"x.tarvik_tmp/inner.xml", false},
        // A user's own names that merely end in "_tmp" are ordinary files.
        {"x.xml_tmp", false},
        {"Programs/notes_tmp", false},
        {"a_tmp_tmp", false},
        {"x_tarvik_tmp", false},
        {"", false},
        {"/", false},
        {"x.tmp", false},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(IsAtomicTemporary(c.path), c.temporary) << c.path;
    }
}

TEST_F(WriteFileAtomicTest, PiecewiseFileReplacesTheTargetOnlyOnCommit) {
    WriteText(m_Target, "old");
    // A read-only target can still be replaced, since a rename needs write permission for the
    // folder and not for the old file. The temporary file gets the same mode, yet stays writable
    // through the handle already open.
    fs::permissions(m_Target, fs::perms::owner_read);
    {
        AtomicFile file(m_Target);
        EXPECT_EQ(file.Temporary(), Temporary());
        // Nobody else may read the new content while it is being written.
        EXPECT_EQ(fs::status(Temporary()).permissions() & fs::perms::all, fs::perms::owner_read);
        EXPECT_TRUE(file.Write("new ", 4));
        EXPECT_TRUE(file.Write("", 0));
        EXPECT_TRUE(file.Write("content", 7));
        EXPECT_EQ(ReadFile(m_Target), "old");
        file.Commit();
        EXPECT_FALSE(file.IsOpen());
        // After Commit the file is closed, and a late write returns false without touching the
        // target.
        EXPECT_FALSE(file.Write("late", 4));
    }
    EXPECT_EQ(ReadFile(m_Target), "new content");
    EXPECT_EQ(fs::status(m_Target).permissions() & fs::perms::all, fs::perms::owner_read);
    EXPECT_FALSE(fs::exists(Temporary()));
}

TEST_F(WriteFileAtomicTest, PiecewiseFileThatIsDiscardedOrDroppedKeepsTheOldFile) {
    WriteText(m_Target, "old");
    {
        AtomicFile file(m_Target);
        file.Write("half", 4);
        file.Discard();
        EXPECT_FALSE(fs::exists(Temporary()));
        // Discard is final: a later Commit must throw, as there is nothing left to rename.
        EXPECT_THROW(file.Commit(), std::system_error);
    }
    {
        // Here the destructor alone has to remove the temporary file.
        AtomicFile file(m_Target);
        file.Write("half", 4);
        EXPECT_TRUE(fs::exists(Temporary()));
    }
    EXPECT_EQ(ReadFile(m_Target), "old");
    EXPECT_FALSE(fs::exists(Temporary()));
    // The constructor already opens the temporary file, so a missing folder shows up before the
    // first Write.
    EXPECT_THROW(AtomicFile(m_Dir.Path() / "no" / "such.xml"), std::system_error);
}

TEST_F(WriteFileAtomicTest, OfTwoWritersAtOnceTheOverlappedOneFailsInsteadOfTearingTheFile) {
    WriteText(m_Target, "old");
    AtomicFile first(m_Target);
    first.Write("first, complete", 15);
    AtomicFile second(m_Target); // removes and replaces the first one's temporary file
    second.Write("second, ha", 10);
    // Both writers use the same temporary name, which now belongs to the second one's file. A
    // plain rename by the first would put the unfinished "second, ha" in place of the target, so
    // Commit must notice the exchange and fail.
    EXPECT_THROW(first.Commit(), std::system_error);
    EXPECT_EQ(ReadFile(m_Target), "old");
    EXPECT_TRUE(fs::exists(Temporary())); // the second one's file is left alone
    second.Write("lf", 2);
    second.Commit();
    EXPECT_EQ(ReadFile(m_Target), "second, half");
    EXPECT_FALSE(fs::exists(Temporary()));
}

TEST(Filesystem, CreateTemporaryFolder) {
    TempDir dir;
    // The prefix is completed to a name not yet in use, so the same call twice gives two folders.
    fs::path const first = CreateTemporaryFolder(dir.Path(), "upload-");
    fs::path const second = CreateTemporaryFolder(dir.Path(), "upload-");
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_TRUE(fs::is_empty(first));
    EXPECT_EQ(first.parent_path(), dir.Path());
    EXPECT_EQ(first.filename().string().rfind("upload-", 0), 0u);
    EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms::owner_all);
    // The prefix must be a plain name part; with "../x" the folder would be created outside the
    // given parent. A missing parent is an error and is not created.
    EXPECT_THROW(CreateTemporaryFolder(dir.Path(), "../x"), std::invalid_argument);
    EXPECT_THROW(CreateTemporaryFolder(dir.Path() / "missing", "x"), std::system_error);
}

} // namespace
} // namespace Tarvik::Filesystem
