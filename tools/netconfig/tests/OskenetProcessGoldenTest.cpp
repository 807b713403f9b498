// Golden-file cases of the built test program. Each folder below
// fixtures/golden is one run:
//   args          the arguments, one per line
//   before/       files laid over the common tree fixtures/base
//   remove        paths of the tree to delete before the run, one per line
//   canned/       the stubs' answers: a file named by the command line
//                 ("/" written as "_") holds the output, "<name>.status" the
//                 exit status
//   expected/     status, stdout, stderr and commands (the stubs' log), and
//                 files/ with every file the run changes or creates; every
//                 other file must stay byte-identical, except the paths
//                 listed in expected/absent, which must be gone
//   modes         "path octal-mode" pairs that must hold after the run
// "@ROOT@" stands for the temporary root. With OSKENET_BLESS=1 the run
// writes its results into expected/ instead of comparing them.
#include "NetconfigTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace Oskenet::Test {
namespace {

fs::path const kGolden = fs::path(OSKENET_FIXTURES_DIR) / "golden";

std::vector<std::string> LinesOf(fs::path const& path) {
    std::vector<std::string> lines;
    if (!fs::exists(path)) {
        return lines;
    }
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

void CopyTree(fs::path const& from, fs::path const& to) {
    if (fs::exists(from)) {
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
}

std::string Rooted(std::string text, fs::path const& root) {
    ReplaceAll(text, "@ROOT@", root.string());
    return text;
}

void RunCase(fs::path const& folder, bool bless) {
    StubbedRoot stubs;
    fs::path const& root = stubs.Root();
    CopyTree(kGolden.parent_path() / "base", root);
    CopyTree(folder / "before", root);
    for (std::string const& path : LinesOf(folder / "remove")) {
        fs::remove_all(root / path);
    }
    CopyTree(folder / "canned", stubs.CannedFolder());
    auto const before = Snapshot(root);

    ToolResult const result = stubs.Run(Tool::TestRoot, LinesOf(folder / "args"));
    ASSERT_TRUE(result.ran);
    auto const after = Snapshot(root);
    fs::path const expected = folder / "expected";

    if (bless) {
        fs::remove_all(expected);
        WriteFile(expected / "status", std::to_string(result.status) + "\n");
        WriteFile(expected / "stdout", result.out);
        WriteFile(expected / "stderr", result.err);
        WriteFile(expected / "commands", stubs.Log());
        std::string absent;
        for (auto const& [path, content] : before) {
            if (after.count(path) == 0) {
                absent += path + "\n";
            }
        }
        if (!absent.empty()) {
            WriteFile(expected / "absent", absent);
        }
        for (auto const& [path, content] : after) {
            auto const old = before.find(path);
            if (old == before.end() || old->second != content) {
                WriteFile(expected / "files" / path, stubs.Anonymous(content));
            }
        }
        return;
    }

    EXPECT_EQ(std::to_string(result.status) + "\n", ReadFile(expected / "status"));
    EXPECT_EQ(result.out, ReadFile(expected / "stdout"));
    EXPECT_EQ(result.err, ReadFile(expected / "stderr"));
    EXPECT_EQ(stubs.Log(), ReadFile(expected / "commands"));

    std::set<std::string> checked;
    if (fs::exists(expected / "files")) {
        for (auto const& [path, content] : Snapshot(expected / "files")) {
            SCOPED_TRACE(path);
            checked.insert(path);
            ASSERT_EQ(after.count(path), 1u) << "missing after the run";
            EXPECT_EQ(after.at(path), Rooted(content, root));
        }
    }
    for (std::string const& path : LinesOf(expected / "absent")) {
        checked.insert(path);
        EXPECT_EQ(after.count(path), 0u) << path << " still exists";
    }
    for (auto const& [path, content] : after) {
        if (checked.count(path) == 0) {
            auto const old = before.find(path);
            EXPECT_TRUE(old != before.end() && old->second == content) << path << " changed or appeared";
        }
    }
    for (auto const& [path, content] : before) {
        if (checked.count(path) == 0) {
            EXPECT_EQ(after.count(path), 1u) << path << " disappeared";
        }
    }
    for (std::string const& line : LinesOf(folder / "modes")) {
        std::istringstream fields(line);
        std::string path;
        std::string mode;
        fields >> path >> mode;
        EXPECT_EQ(ModeOf(root / path), static_cast<mode_t>(std::stoul(mode, nullptr, 8))) << path;
    }
}

std::vector<fs::path> Cases() {
    std::vector<fs::path> folders;
    for (auto const& entry : fs::directory_iterator(kGolden)) {
        if (entry.is_directory()) {
            folders.push_back(entry.path());
        }
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

TEST(OskenetProcessGolden, EveryCaseChangesExactlyItsFiles) {
    char const* bless = std::getenv("OSKENET_BLESS");
    std::vector<fs::path> const folders = Cases();
    ASSERT_FALSE(folders.empty());
    for (fs::path const& folder : folders) {
        SCOPED_TRACE(folder.filename().string());
        RunCase(folder, bless != nullptr && std::string(bless) == "1");
    }
}

// No run writes the passphrase anywhere but hostapd.conf, and no command
// line holds it.
TEST(OskenetProcessGolden, NoCommandLineOrOutputHoldsThePassphrase) {
    for (fs::path const& folder : Cases()) {
        std::vector<std::string> const args = LinesOf(folder / "args");
        if (args.size() < 4 || (args[1] != "setinfra" && args[1] != "setap")) {
            continue;
        }
        SCOPED_TRACE(folder.filename().string());
        std::string const passphrase = args[3];
        fs::path const expected = folder / "expected";
        for (char const* name : {"commands", "stdout", "stderr"}) {
            EXPECT_EQ(ReadFile(expected / name).find(passphrase), std::string::npos) << name;
        }
        if (fs::exists(expected / "files")) {
            for (auto const& [path, content] : Snapshot(expected / "files")) {
                if (path != "etc/hostapd/hostapd.conf") {
                    EXPECT_EQ(content.find(passphrase), std::string::npos) << path;
                }
            }
        }
    }
}

} // namespace
} // namespace Oskenet::Test
