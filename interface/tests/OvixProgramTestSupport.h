#pragma once
// Shared pieces of the tests of the program, variable, move and PROG
// commands: a system with an active and a passive client, and the next
// reply of a given kind.

#include "interface/tests/OvixTestSupport.h"
#include "programs/IPO.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>

namespace Tarvik::Test {

// The next frame that begins with one of the prefixes, "<none>" when none
// arrives before the deadline.
inline std::string NextOf(OvixTestClient& client, std::initializer_list<char const*> prefixes,
                          std::chrono::milliseconds deadline = Deadline) {
    std::vector<std::string> const wanted(prefixes.begin(), prefixes.end());
    auto const frame = client.WaitFor(
        [&](std::string const& text) {
            for (std::string const& prefix : wanted) {
                if (text.rfind(prefix, 0) == 0) {
                    return true;
                }
            }
            return false;
        },
        deadline);
    return frame ? frame->text : std::string("<none>");
}

// The next acknowledge or error reply.
inline std::string NextCmdReply(OvixTestClient& client) { return NextOf(client, {"CMDACK ", "CMDERROR "}); }

// Passes over everything the client was sent before this call.
inline void Sync(OvixTestClient& client) {
    client.Send(999999, "CMD GetVersion");
    NextOf(client, {"INFO Version "});
}

inline std::string Ack(int id) { return "CMDACK " + std::to_string(id); }
inline std::string Error(int id, std::string const& reason) { return "CMDERROR " + std::to_string(id) + " " + reason; }

// The robot's interpreters set up as at the end of the initialisation, at
// full override.
inline void PrepareInterpreters(RobotMaster& r) {
    r.SyncJointVelData();
    r.UpdateKinematics();
    r.programMemory.Initialize(r.kinematic->clone(), &r.workingState);
    for (Programs::IPO* interpreter : {&r.ipo, &r.ipoLogic, &r.ipoMoveTo}) {
        interpreter->sleepFor = [](std::chrono::milliseconds) {};
    }
    r.SetOverride(100.0f);
}

// The simulated arm with its interpreters set up as at the end of the
// initialisation, an active client `active` (connected first) and a passive
// client `passive`.
struct ActiveAndPassive {
    ActiveAndPassive() {
        PrepareInterpreters(*system.robot);
        active = system.Connect();
        passive = system.Connect();
    }
    // The persistent variables live in the system state, beyond this test.
    ~ActiveAndPassive() { system.robot->programMemory.DeleteAllPersistentVariables(); }

    RobotMaster& robot() { return *system.robot; }
    std::filesystem::path ProgramsFolder() {
        std::filesystem::path const folder = system.dir / "Data" / "Programs";
        std::filesystem::create_directories(folder);
        return folder;
    }
    void WriteProgram(std::string const& name, std::string const& body) {
        std::ofstream(ProgramsFolder() / name) << "<?xml version=\"1.0\"?>\n<Program>\n" << body << "</Program>\n";
    }

    void WriteMission(std::string const& name, std::string const& body) {
        std::filesystem::path const folder = system.dir / "Data" / "Missions";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / name) << "<?xml version=\"1.0\"?>\n<Program>\n" << body << "</Program>\n";
    }

    OvixSystem system;
    std::unique_ptr<OvixTestClient> active;
    std::unique_ptr<OvixTestClient> passive;
};

} // namespace Tarvik::Test
