#include "vision/CameraInterface.h"

#include <utility>
#include <vector>

namespace Tarvik::Camera {

char const* StatusWord(int status) {
    switch (status) {
    case CameraInactive:
        return "INACTIVE";
    case CameraNotConnected:
        return "NOTCONNECTED";
    case CameraConnected:
        return "CONNECTED";
    default:
        return "ERROR";
    }
}

CameraInterface::CameraInterface(std::string typeId, std::string cameraName)
    : type(std::move(typeId)), name(std::move(cameraName)) {}

CameraInterface::~CameraInterface() { StopEncoding(); }

void CameraInterface::SetImage(std::shared_ptr<Imaging::Image const> newImage) {
    std::lock_guard lock(imageMutex);
    if (newImage != image) {
        image = std::move(newImage);
        imagePending = true;
    }
}

std::shared_ptr<Imaging::Image const> CameraInterface::GetImage() const {
    std::lock_guard lock(imageMutex);
    return image;
}

int CameraInterface::GetEncodedImage(std::ostream& out) const {
    std::lock_guard lock(encodedMutex);
    std::string const& published = encodedImages[encodedIndex ? 0 : 1];
    out << published;
    return static_cast<int>(published.size());
}

void CameraInterface::EncodeOvixImage() {
    std::lock_guard lock(imageMutex);
    imagePending = false;
    if (!image) {
        return;
    }
    std::vector<char> text;
    image->EncodeOvix(text, true);
    if (text.empty()) {
        return;
    }
    bool const index = encodedIndex;
    // The buffer readers are not using: the first while the index is false.
    std::string& target = encodedImages[index ? 1 : 0];
    {
        std::lock_guard copyLock(encodedMutex);
        target.assign(text.data(), text.size() - 1);
        encodedIndex = !index;
    }
}

void CameraInterface::CheckEncodeOvixImage() {
    if (imagePending) {
        EncodeOvixImage();
        imageReady = true;
    }
}

void CameraInterface::EncodingThread() {
    while (encoderRunning) {
        CheckEncodeOvixImage();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void CameraInterface::StartEncoding() {
    if (encoderThread.joinable()) {
        if (encoderRunning) {
            return;
        }
        encoderThread.join();
    }
    encoderRunning = true;
    encoderThread = std::thread([this] { EncodingThread(); });
}

void CameraInterface::StopEncoding() {
    encoderRunning = false;
    if (encoderThread.joinable() && encoderThread.get_id() != std::this_thread::get_id()) {
        encoderThread.join();
    }
}

} // namespace Tarvik::Camera
