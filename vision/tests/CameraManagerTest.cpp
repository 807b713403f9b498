#include "vision/CameraManager.h"

#include <gtest/gtest.h>

namespace Tarvik::Camera {
namespace {

std::string Print(tinyxml2::XMLElement const* element) {
    tinyxml2::XMLPrinter printer(nullptr, true);
    element->Accept(&printer);
    return printer.CStr();
}

TEST(CameraManager, TheProjectsCameraSectionIsWrittenBackUnchanged) {
    CameraManager* manager = CameraManager::Instance();
    EXPECT_EQ(manager, CameraManager::Instance());

    tinyxml2::XMLDocument document;
    manager->Read(nullptr);
    EXPECT_EQ(Print(manager->Write(&document)), "<Cameras/>");

    tinyxml2::XMLDocument project;
    project.Parse("<ProjectFile><Cameras><HwCamera Type=\"USB\" Name=\"Top\" Active=\"True\"/>"
                  "<HwCamera Type=\"Simulation\" Name=\"Sim\"/></Cameras></ProjectFile>");
    manager->Read(project.FirstChildElement("ProjectFile")->FirstChildElement("Cameras"));
    project.Clear(); // the manager keeps its own copy

    tinyxml2::XMLElement* written = manager->Write(&document);
    EXPECT_EQ(Print(written), "<Cameras><HwCamera Type=\"USB\" Name=\"Top\" Active=\"True\"/>"
                              "<HwCamera Type=\"Simulation\" Name=\"Sim\"/></Cameras>");
    EXPECT_EQ(written->GetDocument(), &document);
    EXPECT_EQ(manager->GetCLIStateString(), "");
}

} // namespace
} // namespace Tarvik::Camera
