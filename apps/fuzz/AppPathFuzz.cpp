// Arbitrary path texts through the confinement of the app service's file
// methods, against a temporary data tree with symbolic links that lead out
// of Data and into another app's folder: no accepted path may lead to a
// place outside Data or into another app's folder, and listing and removing
// with the text must leave everything outside the allowed places as it was.

#include "apps/AppManager.h"

#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "testsupport/FuzzFolder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Tree {
    fs::path root;
    fs::path data;
    fs::path outside;
};

void Write(fs::path const& path, std::string const& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Data with a file, programs, the own app "own", the other app "other",
// links out of Data and into the other app; a sentinel outside Data.
void Build(Tree const& tree) {
    std::error_code ignored;
    fs::remove_all(tree.data, ignored);
    Write(tree.data / "file.txt", "data");
    Write(tree.data / "Programs" / "a.xml", "a");
    Write(tree.data / "Apps" / "own" / "mine.txt", "own");
    Write(tree.data / "Apps" / "other" / "secret.txt", "other");
    Write(tree.outside / "secret.txt", "outside");
    fs::create_directory_symlink(tree.outside, tree.data / "out", ignored);
    fs::create_directory_symlink(tree.data / "Apps" / "other", tree.data / "Programs" / "into", ignored);
    fs::create_symlink(tree.outside / "secret.txt", tree.data / "Programs" / "file-out.xml", ignored);
}

Tree const& Setup() {
    static Tree const tree = [] {
        Tree t;
        t.root = Tarvik::Test::FuzzFolder();
        t.data = t.root / "Data";
        t.outside = t.root / "outside";
        Build(t);
        return t;
    }();
    return tree;
}

bool Intact(Tree const& tree) {
    auto read = [](fs::path const& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    return read(tree.outside / "secret.txt") == "outside" && read(tree.data / "Apps" / "other" / "secret.txt") == "other";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    Tree const& tree = Setup();
    static Tarvik::Apps::AppManager* const manager = [&tree] {
        auto* m = new Tarvik::Apps::AppManager();
        m->m_dataDir = tree.data;
        m->m_appsDir = tree.data / "Apps";
        m->m_tempDir = tree.data / "Apps" / "Temp";
        auto app = std::make_shared<Tarvik::Apps::App>("own", "1", tree.data / "Apps" / "own");
        app->Start();
        std::unique_lock lock(m->m_appsMutex);
        m->m_apps["own"] = app;
        return m;
    }();
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::shared_ptr<Tarvik::Apps::App> const app = manager->GetApp("own");

    using Check = Tarvik::Apps::AppManager::PathCheck;
    auto const confined = manager->Confine(text, *app);
    if (confined.check == Check::Ok && confined.p != ".") {
        // An accepted path stays in Data, outside the other app, also where its links lead.
        std::error_code error;
        fs::path const resolved = fs::weakly_canonical(confined.f, error);
        fs::path const dataDir = fs::weakly_canonical(tree.data, error);
        if (!Tarvik::Filesystem::IsParentPath(dataDir, resolved) ||
            Tarvik::Filesystem::IsParentPath(dataDir / "Apps" / "other", resolved) ||
            Tarvik::Filesystem::IsParentPath(tree.data / "Apps" / "other", confined.f)) {
            std::abort();
        }
    }

    tarvikapp::ListFilesRequest list;
    list.set_app_name("own");
    list.set_path(text);
    tarvikapp::ListFilesResponse listed;
    manager->ListFiles(nullptr, &list, &listed);

    tarvikapp::RemoveFilesRequest remove;
    remove.set_app_name("own");
    remove.add_files(text);
    tarvikapp::RemoveFilesResponse removed;
    manager->RemoveFiles(nullptr, &remove, &removed);
    if (!Intact(tree)) {
        std::abort();
    }
    if (removed.results_size() == 1 && removed.results(0).success()) {
        Build(tree); // what was allowed to go comes back for the next input
    }
    return 0;
}
