#pragma once
// One camera of the camera manager. Every kind derives from this interface:
// it starts and stops its work, reports the latest recognised target, reads
// and writes its project element and describes itself to the PC clients. The
// interface keeps what all kinds share: type, name, the active and image
// flags, the latest image and an optional encoder thread that turns that
// image into the text Ovix clients receive, published through a double buffer.

#include "foundation/Vector3.h"
#include "vision/Image.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include <tinyxml2.h>

namespace Tarvik::Camera {

enum CameraStatus : int {
    CameraInactive = 0,
    CameraNotConnected = 1,
    CameraConnected = 2,
};

// "INACTIVE", "NOTCONNECTED", "CONNECTED" or "ERROR" for any other value.
char const* StatusWord(int status);

// A target angle in degrees as a camera reports it, brought once into
// [-180, 180] (one turn added or taken away).
inline float TargetAngleWithin180(double degrees) {
    float angle = static_cast<float>(degrees);
    if (angle > 180.0f) {
        angle -= 360.0f;
    }
    if (angle < -180.0f) {
        angle += 360.0f;
    }
    return angle;
}

// GetTargetPos's outputs for a recognised target: its position, its angle
// (within [-180, 180]) as A, and its model; true.
inline bool ReportTarget(DataTypes::Vector3 const& target, double angle, int targetModel,
                         DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) {
    position = target;
    orientation = DataTypes::Vector3(TargetAngleWithin180(angle), 0, 0);
    model = targetModel;
    return true;
}

// GetTargetPos's outputs without a target: zeros and model -1; false.
inline bool ReportNoTarget(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) {
    position = DataTypes::Vector3(0, 0, 0);
    orientation = DataTypes::Vector3(0, 0, 0);
    model = -1;
    return false;
}

class CameraInterface {
public:
    CameraInterface(std::string type, std::string name);
    // Ends the encoder thread when it runs.
    virtual ~CameraInterface();
    CameraInterface(CameraInterface const&) = delete;
    CameraInterface& operator=(CameraInterface const&) = delete;

    // Starts the kind's work (threads, connections) when the camera is active.
    virtual void Start() = 0;
    // Ends that work and waits for it.
    virtual void Stop() = 0;
    // The last recognised target: position in mm, orientation A, B, C in
    // degrees and the model number; true when a target is present. A kind
    // without a target may leave the outputs as they were.
    virtual bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const = 0;
    // False for a kind whose results tell no position (only a model and an
    // angle): a target taken from it would lie at the origin.
    virtual bool ReportsTargetPosition() const { return true; }
    // Reads the kind's attributes from its project element; 0 on success.
    virtual int Read(tinyxml2::XMLElement const* element) = 0;
    // A new project element with the kind's attributes; the caller inserts it.
    virtual tinyxml2::XMLElement* Write(tinyxml2::XMLDocument* document) const = 0;
    // Asks the device for a new recognition; kinds without a trigger do nothing.
    virtual void TriggerImageRecognition() {}
    // The kind's CONFIG line, given the number of cameras in the manager.
    virtual std::string GetOvixConfigString(int cameraCount) const = 0;
    virtual int GetStatus() const = 0;

    std::string const& GetName() const { return name; }

    // Hands over a new latest image; an empty pointer clears it.
    void SetImage(std::shared_ptr<Imaging::Image const> newImage);
    std::shared_ptr<Imaging::Image const> GetImage() const;
    // Appends the published encoded text to the stream; its length in bytes.
    int GetEncodedImage(std::ostream& out) const;
    void StartEncoding();
    void StopEncoding();
    // Encodes the latest image into the buffer readers are not using and
    // publishes it; an empty result keeps the published text.
    void EncodeOvixImage();
    // One encoder pass: encodes a pending image and marks it ready to send.
    void CheckEncodeOvixImage();

    std::string type;
    std::string name;
    std::string description;
    std::atomic<bool> active{false};
    std::atomic<bool> resultHold{false};
    std::atomic<bool> imageEnabled{false};
    std::atomic<bool> resultChanged{false};
    std::atomic<bool> imageReady{false};
    // When the result and the image were last reported (manager's clock).
    std::chrono::steady_clock::time_point lastResultSent{};
    std::chrono::steady_clock::time_point lastImageSent{};

protected:
    void EncodingThread();

    std::shared_ptr<Imaging::Image const> image;
    mutable std::mutex imageMutex;
    std::thread encoderThread;
    std::atomic<bool> encoderRunning{false};
    std::atomic<bool> imagePending{false};
    std::array<std::string, 2> encodedImages;
    // Readers use the second buffer while false, the first while true.
    std::atomic<bool> encodedIndex{false};
    // Guards a reader's copy against the encoder rewriting the buffer it reads.
    mutable std::mutex encodedMutex;
};

} // namespace Tarvik::Camera
