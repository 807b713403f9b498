/*
 * Checks that a ProjectManager with the live owners installed carries project data to a real
 * RobotMaster and back to disk. One test reads a full project, compares the robot's state, writes
 * the project again and inspects the resulting XML. The other asks the manager for its owners and
 * calls their navigation update directly, with platform files that must fail and one that must
 * stay untouched. Both work in a ProjectFolder and install the owners before the manager is used.
 * The second also depends on process-wide singletons, whose state it checks or sets back.
 */
#include "app/ProjectOwnersLive.h"
#include "project/tests/ProjectFixtures.h"
#include "project/tests/ProjectTestSupport.h"
#include "motion/RobotMaster.h"
#include "navigation/NavigationMaster.h"

#include <gtest/gtest.h>

namespace Tarvik::Test {
namespace {

// The project read into and written from a robot master of the simulation.
TEST(ProjectLiveOwners, FullProjectReachesTheRobotMasterAndComesBack) {
    ProjectFolder folder;
    folder.WriteProject(kFullProject);
    // The project's tool must exist below Data/Tools to be mounted and written back.
    std::filesystem::create_directories(folder.Root() / "Data" / "Tools");
    // The file name has no extension: it is the same text that the Robot element's Tool attribute
    // must carry after the write. The file has to exist before the project is read.
    WriteText(folder.Root() / "Data" / "Tools" / "Gripper2F",
              "<Tool><OFFSET OffsetX=\"0\" OffsetY=\"0\" OffsetZ=\"95\" OffsetA=\"0\" OffsetB=\"0\" OffsetC=\"0\"/>"
              "<KINEMATIC Motion=\"Digital\" MotionVel=\"3\"/>"
              "<INTERFACE Protocol=\"Digital1Channel\" ChannelEnable=\"4\" ChannelOpenClose=\"3\"/></Tool>");
    auto robot = std::make_shared<RobotMaster>(0, true);
    ProjectManager manager("Data/Projects/Test.prj");
    InstallLiveProjectOwners(manager);
    manager.SetRewriteDelay(std::chrono::milliseconds(0));
    ASSERT_EQ(manager.ReadProjectFile(robot), 0);

    // The robot is checked before anything is written, so a fault in reading can be told from one
    // in writing.
    EXPECT_EQ(robot->GetExternalAxisCount(), 1);
    EXPECT_EQ(robot->GetExternalAxis(0).canId, 40);
    EXPECT_EQ(robot->GetPLCTriggers().size(), 2u);
    EXPECT_EQ(robot->referencingProgram, "Programs/home.xml");
    EXPECT_EQ(robot->dOutResetStates[0], DOutTargetState::False);
    // Fatal, because the next lines dereference the pointer.
    ASSERT_TRUE(robot->kinematic);
    EXPECT_TRUE(robot->kinematic->virtualBoxEnabled);
    EXPECT_FLOAT_EQ(robot->kinematic->virtualBoxMax.z, 1200.0f);
    EXPECT_TRUE(robot->ipo.stopOnError);

    ASSERT_EQ(manager.UpdateProjectFile(robot), ProjectManager::UpdateDone);
    tinyxml2::XMLDocument document;
    // The written file is parsed directly with tinyxml2 and not read back through the manager, so
    // an error made alike in reading and writing cannot cancel itself out.
    ASSERT_EQ(document.LoadFile(folder.Project().c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* root = document.FirstChildElement("ProjectFile");
    EXPECT_STREQ(root->FirstChildElement("Robot")->Attribute("Tool"), "Gripper2F");
    // Compared as text: the float 1200 must be written without decimals.
    EXPECT_STREQ(root->FirstChildElement("VirtualBox")->Attribute("zMax"), "1200");
    EXPECT_EQ(root->FirstChildElement("ExternalAxis")->IntAttribute("ID"), 40);
    EXPECT_EQ(root->FirstChildElement("Program")->IntAttribute("DefaultState"), 1);
}

// The navigation's part of the platform file: a file it cannot read, or one
// without a platform, is an error of the write; a platform without SLAM is
// left as it is.
TEST(ProjectLiveOwners, TheNavigationPartOfAPlatformFileThatCannotBeWrittenIsAnError) {
    ProjectFolder folder;
    auto robot = std::make_shared<RobotMaster>(0, true);
    ProjectManager manager("Data/Projects/Test.prj");
    InstallLiveProjectOwners(manager);
    std::unique_ptr<ProjectOwners> owners = manager.MakeOwners(robot);
    ASSERT_NE(owners, nullptr);
    // The flag belongs to a singleton shared by the whole test process. The last part of this test
    // needs it off, since it expects a platform without SLAM to be left alone.
    ASSERT_FALSE(Navigation::NavigationMaster::m_Instance.slamActive);
    std::filesystem::path const platforms = folder.Root() / "Data" / "MobilePlatforms";
    std::filesystem::create_directories(platforms);

    struct Case {
        char const* name;
        char const* text; // nullptr: no such file
        char const* code;
    };
    // The two codes keep the causes apart: 1 for a file that cannot be read, 2 for well-formed XML
    // whose root is Platform where the good file below has MobilePlatform.
    Case const cases[] = {
        {"Missing.xml", nullptr, "(code 1)"},
        {"NoPlatform.xml", "<Platform/>", "(code 2)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text != nullptr) {
            WriteText(platforms / c.name, c.text);
        }
        try {
            owners->UpdateNavigationConfiguration(platforms / c.name);
            // Reached only when the update did not throw.
            ADD_FAILURE() << "no error";
        } catch (std::runtime_error const& e) {
            EXPECT_NE(std::string(e.what()).find(c.code), std::string::npos) << e.what();
        }
        // The operating mode is global too. It is set to NORMAL after each case, so that neither
        // the next case nor a later test begins in another mode.
        StateSingleton::m_Instance.opMode.store(NORMAL);
    }
    std::string const plain = "<MobilePlatform><Drive WheelRadius=\"75\"/></MobilePlatform>";
    WriteText(platforms / "Plain.xml", plain);
    EXPECT_NO_THROW(owners->UpdateNavigationConfiguration(platforms / "Plain.xml"));
    // Compared character by character, so even a rewrite that changed nothing but whitespace would
    // be noticed.
    EXPECT_EQ(ReadText(platforms / "Plain.xml"), plain);
}

} // namespace
} // namespace Tarvik::Test
