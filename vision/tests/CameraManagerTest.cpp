/*
 * Exercises the one manager returned by CameraManager::Instance(): camera XML must come back as
 * the same text, and a camera put straight into its map must be found whatever the case of the
 * requested name. Both tests share that instance, so the first begins with an empty read and the
 * second empties the map when it is done.
 */
#include "vision/CameraManager.h"
#include "vision/CameraSimulation.h"

#include <gtest/gtest.h>

namespace Tarvik::Camera {
namespace {

std::string Print(tinyxml2::XMLElement const* element) {
    // Compact mode prints no line breaks or indentation, so a whole element can be compared with
    // one string.
    tinyxml2::XMLPrinter printer(nullptr, true);
    element->Accept(&printer);
    return printer.CStr();
}

TEST(CameraManager, TheProjectsCameraSectionIsWrittenBackUnchanged) {
    CameraManager* manager = CameraManager::Instance();
    EXPECT_EQ(manager, CameraManager::Instance());

    tinyxml2::XMLDocument document;
    // A null section counts as an empty one, and the next write gives a bare Cameras element.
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

TEST(CameraManager, CamerasAreFoundByTheirLowerCaseName) {
    CameraManager* manager = CameraManager::Instance();
    auto const camera = std::make_shared<CameraSimulation>("TopCam");
    camera->SetTargetPos({1.0f, 2.0f, 3.0f}, {10.0f, -20.0f, 170.0f}, 4);
    {
        std::lock_guard lock(manager->camerasMutex);
        // This insertion goes around the manager's methods, so the key must be lower-cased here
        // for "TOPCAM" to match "topcam".
        manager->cameras[toLower(camera->GetName())] = camera;
    }
    EXPECT_EQ(manager->Get("TOPCAM"), camera);
    EXPECT_EQ(manager->Get("SideCam"), nullptr);

    // The simulated camera reports its configured target every time.
    DataTypes::Vector3 position;
    DataTypes::Vector3 orientation;
    int modelClass = 0;
    camera->TriggerImageRecognition();
    EXPECT_TRUE(manager->Get("topcam")->GetTargetPos(position, orientation, modelClass));
    EXPECT_FLOAT_EQ(position.y, 2.0f);
    EXPECT_FLOAT_EQ(orientation.z, 170.0f);
    EXPECT_EQ(modelClass, 4);
    EXPECT_EQ(camera->GetTriggerCount(), 1);

    // The singleton outlives this test, so a camera left behind would show up in later ones.
    std::lock_guard lock(manager->camerasMutex);
    manager->cameras.clear();
}

} // namespace
} // namespace Tarvik::Camera
