/*
 * Gives each test its own interpreter and data root, so it can write and load program files
 * without touching the configured root. The fixture's constructor redirects process-wide state in
 * StateSingleton, and its destructor puts the root back and removes the message hook. In between,
 * a test writes a file, calls Load and inspects the result through CommandAt, Shown or the event
 * list. That list is one static for the whole process, so the constructor empties it.
 */
#pragma once
// Shared by the loader and command tests: an interpreter whose data root is
// a temporary folder holding a copy of the fixture programs, with the shown
// messages and the interpreter events recorded.

#include "programs/IPO.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik::Programs::LoaderTest {

struct Event {
    ProgramEvent event;
    int commandIdx;
    int programIdx;
    std::string fileName;
    std::string text;
};

// The interpreter's event callback is a plain function pointer.
inline std::vector<Event>& Events() {
    static std::vector<Event> events;
    return events;
}
inline void RecordEvent(ProgramEvent event, int commandIdx, int programIdx, std::string const& fileName,
                        std::string const& text) {
    Events().push_back({event, commandIdx, programIdx, fileName, text});
}

inline std::filesystem::path FixtureFolder() {
    return std::filesystem::path(TARVIK_SOURCE_DIR) / "programs" / "tests" / "fixtures";
}

class ProgramFolder : public ::testing::Test {
protected:
    ProgramFolder() : m_OldRoot(StateSingleton::m_Instance.rootPath) {
        StateSingleton::m_Instance.rootPath = dir.Path();
        std::filesystem::create_directories(Programs());
        std::filesystem::copy(FixtureFolder(), Programs(), std::filesystem::copy_options::recursive);
        StateSingleton::m_Instance.serverMessageHook = [this](std::string const& text) {
            std::lock_guard lock(m_ShownMutex);
            m_Shown.push_back(text);
        };
        Events().clear();
        ipo.eventCallback = RecordEvent;
        ipo.SetMemory(&memory);
    }
    ~ProgramFolder() override {
        // The hook captures this, so it has to go before the members it writes to are destroyed.
        StateSingleton::m_Instance.serverMessageHook = nullptr;
        StateSingleton::m_Instance.rootPath = m_OldRoot;
    }

    std::filesystem::path Programs() const { return dir / "Data/Programs"; }
    void Write(std::string const& name, std::string const& content) const {
        std::filesystem::create_directories((Programs() / name).parent_path());
        // The temporary stream closes at the end of this statement, so the content is written out
        // before a following Load.
        std::ofstream(Programs() / name) << content;
    }
    // A program file holding `body` inside its "Program" element.
    void WriteProgram(std::string const& name, std::string const& body) const {
        Write(name, "<?xml version=\"1.0\"?>\n<Program>\n" + body + "\n</Program>\n");
    }
    int Load(std::string const& name, bool quiet = true) { return ipo.LoadXMLFile(0, name, quiet, -1); }
    bool Shown(std::string const& text) {
        std::lock_guard lock(m_ShownMutex);
        return std::find(m_Shown.begin(), m_Shown.end(), text) != m_Shown.end();
    }
    template <typename T>
    T& CommandAt(int program, int index) {
        // A bad index throws from at(), and another class gives nullptr, which throws below
        // instead of being dereferenced.
        auto* command = dynamic_cast<T*>(ipo.programs.at(program).commands.at(index).get());
        if (command == nullptr) {
            throw std::runtime_error("command of another class");
        }
        return *command;
    }

    Tarvik::Test::TempDir dir;
    Tarvik::Test::LogCapture logs;
    // Declared before ipo, which holds its address, and therefore destroyed after it.
    ProgramMemory memory;
    IPO ipo{IPO::Main};

private:
    std::filesystem::path m_OldRoot;
    std::mutex m_ShownMutex;
    std::vector<std::string> m_Shown;
};

} // namespace Tarvik::Programs::LoaderTest
