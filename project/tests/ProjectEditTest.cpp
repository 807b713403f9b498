/*
 * Edits single elements of a project file through UpdateElement and RemoveElement, then judges the
 * outcome from the file, loaded afresh with tinyxml2, and from the captured log. The fixture
 * writes the full project text before a test body runs, so expectations about neighbours and order
 * rest on that text. Refused edits must return false and leave the file text unchanged. The last
 * test joins edits to a read and a rewrite by a second manager, to show whose data survives.
 */
#include "foundation/Filesystem.h"
#include "project/tests/ProjectFixtures.h"
#include "project/tests/ProjectTestSupport.h"

#include <gtest/gtest.h>

namespace Tarvik::Test {
namespace {

using Logging::LogLevel;
using tinyxml2::XMLElement;

class ProjectElementEdit : public ::testing::Test {
protected:
    ProjectElementEdit() : manager(folder.Project().string()) {
        folder.WriteProject(kFullProject);
        manager.SetRewriteDelay(std::chrono::milliseconds(0));
    }

    // Loads the file again on each call and frees the nodes of the call before, so a pointer from
    // an earlier Root() must not be used after a later one. EXPECT is used because the ASSERT
    // macros need a function that returns void.
    XMLElement const* Root() {
        document.Clear();
        EXPECT_EQ(document.LoadFile(folder.Project().c_str()), tinyxml2::XML_SUCCESS);
        return document.FirstChildElement("ProjectFile");
    }

    // Declared before the manager: members are constructed in this order, and the manager's
    // initializer asks the folder for its path.
    ProjectFolder folder;
    ProjectManager manager;
    tinyxml2::XMLDocument document;
};

TEST_F(ProjectElementEdit, UpdateReplacesTheElementAndPutsItFirst) {
    LogCapture log;
    // The path names the parent and the XML brings the element name, so this replaces "Cloud"
    // below "Environment". In the fixture text it stands behind the signals, the camera and the
    // Modbus line, so finding it first proves that it moved.
    ASSERT_TRUE(manager.UpdateElement(
        "ProjectFile/Environment",
        R"(<Cloud Active="True" ClientID="new-id" RobotName="G" RobotOwner="O" Credentials="c"/>)"));
    XMLElement const* environment = Root()->FirstChildElement("Environment");
    XMLElement const* first = environment->FirstChildElement();
    EXPECT_STREQ(first->Name(), "Cloud");
    EXPECT_STREQ(first->Attribute("ClientID"), "new-id");
    EXPECT_EQ(first->NextSiblingElement("Cloud"), nullptr);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "ProjectManager: XML element \"Cloud\" updated"));
    EXPECT_FALSE(std::filesystem::exists(Filesystem::AtomicTemporaryOf(folder.Project())));
}

TEST_F(ProjectElementEdit, UpdateAddsAnElementThatWasNotThere) {
    // "Notes2" starts like the existing "Notes". Both must be there afterwards, so a longer name
    // does not replace a shorter one.
    ASSERT_TRUE(manager.UpdateElement("ProjectFile", "<Notes2 Text=\"x\"/>"));
    EXPECT_STREQ(Root()->FirstChildElement()->Name(), "Notes2");
    EXPECT_NE(Root()->FirstChildElement("Notes"), nullptr);
}

TEST_F(ProjectElementEdit, UpdateFailuresLeaveTheFileAlone) {
    struct Case {
        char const* path;
        char const* xml;
        char const* log;
    };
    std::string const before = folder.ReadProject();
    // The cases are an empty path, XML that does not parse, XML holding just a comment, a path
    // whose last step is missing, and a path that leaves out the root.
    for (auto const& c :
         {Case{"", "<A/>", "ProjectManager: Can not update XML element: empty path"},
          Case{"ProjectFile", "<A>", "ProjectManager: Can not update XML element: could not parse new XML: \"<A>\""},
          Case{"ProjectFile", "<!-- nothing -->",
               "ProjectManager: Can not update XML element: the new XML holds no element"},
          Case{"ProjectFile/Environment/Nothing", "<A/>",
               "ProjectManager: Can not update XML, path 'ProjectFile/Environment/Nothing' does not exist"},
          Case{"Environment", "<A/>", "ProjectManager: Can not update XML, path 'Environment' does not exist"}}) {
        LogCapture log;
        EXPECT_FALSE(manager.UpdateElement(c.path, c.xml)) << c.path;
        EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.log)) << c.log;
    }
    EXPECT_EQ(folder.ReadProject(), before);

    std::filesystem::remove(folder.Project());
    LogCapture log;
    EXPECT_FALSE(manager.UpdateElement("ProjectFile", "<A/>"));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "ProjectManager: Can not update XML element, could not read file"));
}

TEST_F(ProjectElementEdit, RemoveTakesOutTheNamedElement) {
    LogCapture log;
    ASSERT_TRUE(manager.RemoveElement("ProjectFile/Environment/JoypadCore"));
    EXPECT_EQ(Root()->FirstChildElement("Environment")->FirstChildElement("JoypadCore"), nullptr);
    EXPECT_NE(Root()->FirstChildElement("Environment")->FirstChildElement("Cloud"), nullptr);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "ProjectManager: XML element \"JoypadCore\" removed"));
}

TEST_F(ProjectElementEdit, RemoveOfAMissingElementSaysNothing) {
    std::string const before = folder.ReadProject();
    LogCapture log;
    EXPECT_FALSE(manager.RemoveElement("ProjectFile/Environment/Nothing"));
    // Has to come before the calls below, which do log errors.
    EXPECT_TRUE(log.Fetch().empty());
    EXPECT_EQ(folder.ReadProject(), before);

    EXPECT_FALSE(manager.RemoveElement(""));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "ProjectManager: Can not remove XML element: empty path"));
    folder.WriteProject("<ProjectFile>");
    EXPECT_FALSE(manager.RemoveElement("ProjectFile/Info"));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR,
                             "ProjectManager: Can not remove XML element \"ProjectFile/Info\", could not read file"));
}

TEST_F(ProjectElementEdit, EditsFailWhenTheFileCannotBeReplaced) {
    std::string const before = folder.ReadProject();
    // A directory under the temporary file's name keeps that file from being written, so both
    // edits fail and the project file stays as it was.
    std::filesystem::create_directory(Filesystem::AtomicTemporaryOf(folder.Project()));
    LogCapture log;
    EXPECT_FALSE(manager.UpdateElement("ProjectFile", "<A/>"));
    EXPECT_FALSE(manager.RemoveElement("ProjectFile/Notes"));
    EXPECT_EQ(folder.ReadProject(), before);
    EXPECT_EQ(log.Count(LogLevel::ERROR), 2);
}

TEST_F(ProjectElementEdit, RewriteKeepsWhatItDoesNotOwn) {
    // An edit changes the file only; the next rewrite puts back what the
    // project manager owns and keeps the rest.
    FakeProjectOwners owners;
    ProjectManager reader("Data/Projects/Test.prj");
    reader.SetRewriteDelay(std::chrono::milliseconds(0));
    ASSERT_EQ(reader.ReadProjectFile(owners), 0);
    ASSERT_TRUE(reader.UpdateElement("ProjectFile/Environment",
                                     R"(<GlobalSignals Number="50" Name="from a client" Visible="true"/>)"));
    ASSERT_TRUE(reader.UpdateElement(
        "ProjectFile", R"(<OperationModes Active="true" ManualMaxVelMMPerSec="100" DInOpModeAuto="1" Extra="kept"/>)"));
    // The edit went to the file alone: the name table filled by the earlier read still has no
    // entry 50.
    EXPECT_TRUE(reader.gsigNames[50].empty());

    ASSERT_EQ(reader.UpdateProjectFile(owners), ProjectManager::UpdateDone);
    XMLElement const* root = Root();
    for (XMLElement const* e = root->FirstChildElement("Environment")->FirstChildElement("GlobalSignals"); e != nullptr;
         e = e->NextSiblingElement("GlobalSignals")) {
        // Signals are written from the manager's own table, where 50 is empty, so the edited line
        // is gone after the rewrite.
        EXPECT_STRNE(e->Attribute("Number"), "50");
    }
    EXPECT_STREQ(root->FirstChildElement("OperationModes")->Attribute("Extra"), "kept");
}

} // namespace
} // namespace Tarvik::Test
