#pragma once
// A USB camera driven through Video4Linux2. It has no recognition of its own:
// its capture thread opens the device, retries while it is missing, and turns
// at most one frame per second into the camera's latest image.

#include "vision/CameraClock.h"
#include "vision/CameraInterface.h"
#include "vision/VideoDevice.h"

#include <linux/videodev2.h>

#include <vector>

namespace Tarvik::Camera {

// An ioctl repeated while it is interrupted.
int xioctl(IVideoDevice& device, int fd, unsigned long request, void* argument);
std::string FourCCToString(uint32_t code);
std::string VideoFormatToString(v4l2_format const& format);

class CameraUSB : public CameraInterface {
public:
    static char const* const TYPE_ID;
    enum IoMethod : int { IoRead = 0, IoMmap = 1, IoUserPtr = 2 };

    CameraUSB(std::string name, int deviceNumber,
              std::shared_ptr<IVideoDevice> device = SystemVideoDevice::Instance(),
              CameraClock clock = CameraClock::Real());
    ~CameraUSB() override;

    void Start() override;
    void Stop() override;
    bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const override;
    int Read(tinyxml2::XMLElement const* element) override;
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument* document) const override;
    std::string GetOvixConfigString(int cameraCount) const override;
    int GetStatus() const override;

    void SetDeviceNumber(int number);
    void PrintConfig() const;
    static int TranslatePixelFormat(uint32_t code);

    // Device set-up and capture; the capture thread calls these.
    void Connect(bool quiet);
    void Disconnect();
    void OpenDevice();
    void InitDevice(bool quiet);
    bool NegotiateVideoFormats(v4l2_format& format, bool quiet);
    bool NegotiateVideoFormat(v4l2_format const& requested, v4l2_format& actual, bool quiet);
    bool QueryVideoFormat(v4l2_format& format, bool quiet);
    bool RequestVideoFormat(v4l2_format& format, bool quiet);
    void InitRead(std::size_t size);
    void InitMmap();
    void InitUserPtr(std::size_t size);
    void StartCapturing();
    void CaptureFrame();
    void ProcessImage(void const* data, std::size_t length);
    void StopCapturing();
    void UninitDevice();
    void CloseDevice();

    int DeviceNumber() const { return deviceNumber; }
    std::string const& DevicePath() const { return devicePath; }
    bool IsOpen() const { return fd >= 0; }
    bool IsRunning() const { return running; }
    int PixelKind() const { return pixelKind; }
    int Method() const { return ioMethod; }
    std::size_t ReadBufferSize() const { return readBuffer.size(); }
    // Frames turned into images since construction.
    int ImagesMade() const { return m_ImagesMade; }

private:
    struct Buffer {
        void* start;
        std::size_t length;
    };

    void ThreadMainLoop();
    int64_t NowSeconds() const;

    std::shared_ptr<IVideoDevice> m_Device;
    CameraClock m_Clock;
    std::atomic<bool> running{false};
    int deviceNumber{0};
    std::string devicePath;
    int ioMethod{IoRead};
    int pixelKind{2};
    uint32_t width{800};
    uint32_t height{600};
    uint32_t frameIntervalNumerator{1};
    uint32_t frameIntervalDenominator{1};
    std::chrono::steady_clock::time_point lastFrameTime{};
    std::atomic<int> fd{-1};
    std::vector<unsigned char> readBuffer;
    std::vector<Buffer> buffers;
    uint32_t bufferCount{0};
    int streamType{0};
    std::atomic<int> m_ImagesMade{0};
    std::thread thread;
};

} // namespace Tarvik::Camera
