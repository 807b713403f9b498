/*
 * Serves a fixed pose from its configuration and, if its own image flag is set, runs a thread that
 * hands blank frames to the base class. The pose needs no thread, so it is available without
 * Start. Stop wakes the frame loop from its pause and joins it.
 */
#include "vision/CameraSimulated.h"

#include "foundation/Log.h"
#include "vision/CameraLoop.h"
#include "vision/Image.h"

#include <cstdio>
#include <vector>

namespace Tarvik::Camera {

char const* const CameraSimulated::TYPE_ID = "Sim";

namespace {

constexpr uint32_t frameWidth = 640;
constexpr uint32_t frameHeight = 480;

// Corrects by one turn at most: 270 becomes -90, -200 becomes 160, and 180 stays.
float InRange(float angle) {
    if (angle > 180.0f) {
        angle -= 360.0f;
    }
    if (angle < -180.0f) {
        angle += 360.0f;
    }
    return angle;
}

} // namespace

CameraSimulated::CameraSimulated(std::string cameraName, Sleep sleep)
    : CameraInterface(TYPE_ID, std::move(cameraName)), m_Sleep(std::move(sleep)) {}

// The thread uses this object's members, so it must end before they are destroyed.
CameraSimulated::~CameraSimulated() { Stop(); }

void CameraSimulated::Start() {
    if (!imageEnabled) {
        return;
    }
    StartCameraLoop(m_Thread, m_Running, [this] { GenerateFrames(); });
}

void CameraSimulated::Stop() {
    {
        // Changing the flag under the mutex keeps it from falling between the waiter's check and
        // its sleep; the wake-up would be missed and Stop would wait out the pause.
        std::lock_guard lock(m_WakeMutex);
        m_Running = false;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

// An injected sleep cannot be woken by Stop, which then waits until that function returns.
void CameraSimulated::Pause(std::chrono::milliseconds time) {
    if (m_Sleep) {
        m_Sleep(time);
        return;
    }
    std::unique_lock lock(m_WakeMutex);
    m_Wake.wait_for(lock, time, [this] { return !m_Running; });
}

void CameraSimulated::GenerateFrames() {
    while (m_Running) {
        // Two bytes per pixel: 640 * 480 * 2 = 614400 bytes.
        std::vector<unsigned char> const frame(static_cast<std::size_t>(frameWidth) * frameHeight * 2, 0);
        SetImage(std::make_shared<Imaging::ImageYUV>(frame.data(), static_cast<unsigned>(frame.size()), frameWidth,
                                                     frameHeight));
        Pause(std::chrono::seconds(1));
    }
}

bool CameraSimulated::GetTargetPos(DataTypes::Vector3& outPosition, DataTypes::Vector3& outOrientation,
                                   int& outModel) const {
    outPosition = position;
    // Angles are folded only in the report; an A of 270 is reported as -90 but saved as 270.
    outOrientation = DataTypes::Vector3(InRange(orientation.x), InRange(orientation.y), InRange(orientation.z));
    outModel = model;
    return true;
}

int CameraSimulated::Read(tinyxml2::XMLElement const* element) {
    Log::addInfo("Camera Sim: Loading configuration");
    if (char const* configured = element->Attribute("Name")) {
        name = configured;
    }
    // The queries leave their target untouched when an attribute is missing, so the current values
    // act as defaults.
    element->QueryFloatAttribute("X", &position.x);
    element->QueryFloatAttribute("Y", &position.y);
    element->QueryFloatAttribute("Z", &position.z);
    element->QueryFloatAttribute("A", &orientation.x);
    element->QueryFloatAttribute("B", &orientation.y);
    element->QueryFloatAttribute("C", &orientation.z);
    element->QueryBoolAttribute("ImageEnabled", &imageEnabled);
    Log::addInfo("Camera Simulated '" + name + "': Configuration loaded:" + " Pos=" + position.ToString() +
                 " Ori=" + orientation.ToString());
    return 0;
}

tinyxml2::XMLElement* CameraSimulated::Write(tinyxml2::XMLDocument* document) const {
    tinyxml2::XMLElement* element = document->NewElement("HwCamera");
    element->SetAttribute("Type", TYPE_ID);
    element->SetAttribute("Name", name.c_str());
    element->SetAttribute("X", position.x);
    element->SetAttribute("Y", position.y);
    element->SetAttribute("Z", position.z);
    element->SetAttribute("A", orientation.x);
    element->SetAttribute("B", orientation.y);
    element->SetAttribute("C", orientation.z);
    element->SetAttribute("ImageEnabled", imageEnabled ? "True" : "False");
    return element;
}

std::string CameraSimulated::GetOvixConfigString(int cameraCount) const {
    char line[512];
    // snprintf cuts a long name so that the line holds at most 511 characters plus the terminator.
    std::snprintf(line, sizeof(line), "CONFIG Camera %d %s %s", cameraCount, TYPE_ID, name.c_str());
    return line;
}

} // namespace Tarvik::Camera
