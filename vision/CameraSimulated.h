#pragma once
// A camera without hardware for tests and demonstrations: it always reports
// the one target pose of its configuration, always counts as connected and,
// with images enabled, produces one blank 640 x 480 frame per second.

#include "vision/CameraInterface.h"

#include <chrono>
#include <condition_variable>
#include <functional>

namespace Tarvik::Camera {

class CameraSimulated : public CameraInterface {
public:
    static char const* const TYPE_ID;
    // Waits between two frames; the default waits the time unless the camera is stopped.
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    explicit CameraSimulated(std::string name, Sleep sleep = nullptr);
    ~CameraSimulated() override;

    void Start() override;
    void Stop() override;
    bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const override;
    int Read(tinyxml2::XMLElement const* element) override;
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument* document) const override;
    std::string GetOvixConfigString(int cameraCount) const override;
    int GetStatus() const override { return CameraConnected; }

    DataTypes::Vector3 position{0, 0, 0};
    DataTypes::Vector3 orientation{0, 0, 0};
    int model{1};
    // This kind's own image setting; the interface's flag stays false.
    bool imageEnabled{false};

private:
    void GenerateFrames();
    void Pause(std::chrono::milliseconds time);

    Sleep m_Sleep;
    std::atomic<bool> m_Running{false};
    std::thread m_Thread;
    std::mutex m_WakeMutex;
    std::condition_variable m_Wake;
};

} // namespace Tarvik::Camera
