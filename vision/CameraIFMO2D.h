#pragma once
// An ifm O2D200 or O2D500 vision sensor on the network. The camera connects
// to the sensor over TCP, sends it numbered requests (trigger a recognition,
// keep the link alive, send the last picture, send the device information)
// and scans the byte stream that comes back for recognition results,
// pictures and the device information that tells the two series apart.

#include "foundation/Matrix44.h"
#include "foundation/TcpClient.h"
#include "vision/CameraClock.h"
#include "vision/CameraInterface.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace Tarvik::Camera {

class CameraIFMO2D : public CameraInterface {
public:
    static char const* const TYPE_ID;
    enum CameraModel : int { Unknown = 0, O2D200 = 1, O2D500 = 2 };
    enum CoordinateType : int { ImageCoordinates = 0, RobotCoordinates = 1 };
    static constexpr int MessageBufferSize = 256;
    // Largest picture taken from the sensor.
    static constexpr unsigned MaximumImageSize = 2097152;

    explicit CameraIFMO2D(std::string name, CameraClock clock = CameraClock::Real());
    ~CameraIFMO2D() override;

    void Start() override;
    void Stop() override;
    bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const override;
    int Read(tinyxml2::XMLElement const* element) override;
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument* document) const override;
    void TriggerImageRecognition() override;
    std::string GetOvixConfigString(int cameraCount) const override;
    int GetStatus() const override;

    // Frames and sends one request; nothing is sent unless the loop runs
    // connected. Only the loop's thread uses the connection: a request from
    // another thread is queued (at most OutboxLength) and sent by the loop
    // before its next wait for data, so no caller waits for the sensor.
    void SendMessage(int ticket, std::string const& payload);
    static constexpr std::size_t OutboxLength = 32;
    void RequestKeepalive();
    void RequestPictureData();
    void RequestDeviceInfo();

    // Reply parsing on the loop's thread.
    void ConsumePartialMessage(char const* bytes, int count);
    void ParsePartialMessage();
    static int Find(char const* data, int start, int count, std::string const& pattern);
    void SetProtocolVersion(CameraModel format);
    void SetModel(CameraModel model);
    int ResolutionX() const { return cameraModel == O2D500 ? 1280 : 640; }
    int ResolutionY() const { return cameraModel == O2D500 ? 960 : 480; }

    // Results as the parser stores them.
    void SetCameraResultPass(int x, int y, double angle, int model);
    void SetCameraResultPass(DataTypes::Vector3 const& position, double angle, int model);
    void SetCameraResultFail();
    void SetCameraResultError();
    int SetImageCoordinate(int x, int y, double angle);
    int SetRobotCoordinate(DataTypes::Vector3 const& position, double angle);

    void CreateTransferMatrix();
    void PrintConfig() const;

    // Picture transfer.
    void ReserveImageDataBuffer(unsigned size);
    void ConsumePartialImageData(char* bytes, int count);
    void AcceptImageData();
    void DiscardImageData();

    struct Result {
        bool valid;
        DataTypes::Vector3 position;
        double angle;
        int model;
    };
    // The stored result whether connected or not.
    Result CurrentResult() const;

    bool IsRunning() const { return m_Running; }
    bool IsConnected() const { return m_Connected; }
    std::string MessageBuffer() const { return std::string(messageBuffer, static_cast<std::size_t>(messageLength)); }
    unsigned ImageExpected() const { return imageExpected; }
    unsigned ImageReceived() const { return imageReceived; }
    // How many waits for data the loop has made (each at most one poll slice).
    unsigned Polls() const { return m_Polls.load(); }

    // Configuration; written directly by the Ovix server before Add.
    std::string ipAddress;
    int port{0};
    int coordinateType{ImageCoordinates};
    double scaleX{0.0};
    double scaleY{0.0};
    DataTypes::Vector3 origin{0, 0, 0};
    DataTypes::Vector3 look{0, 0, 0};
    DataTypes::Vector3 up{0, 0, 0};
    double zDistance{0.0};
    int64_t noDataTimeout{5};
    int64_t keepaliveIdle{3};
    int64_t pictureInterval{1000};
    int64_t deviceInfoInterval{2000};
    int64_t linkTimeout{5};

    // Protocol state of the loop's thread.
    std::atomic<CameraModel> cameraModel{Unknown};
    CameraModel messageFormat{O2D200};

private:
    using Clock = std::chrono::steady_clock;

    void MainLoop();
    // One loop pass; false ends the connection.
    bool LoopPass(Clock::time_point connectedAt);
    void EndConnection();
    // Sends the queued requests and a pending trigger (loop thread).
    void SendQueued();
    DataTypes::Vector3 ImageToRobot(int x, int y) const;
    // Handles a picture length taken from the stream; false when refused.
    bool BeginPicture(long long length);
    void RecogniseSeries(std::string const& article);

    CameraClock m_Clock;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_Connected{false};
    std::atomic<unsigned> m_Polls{0};
    TcpClient tcpClient;
    // Guards the result members and the configuration; held only to copy
    // them in or out, never across a wait on the connection.
    mutable std::mutex m_Mutex;
    // Requests of other threads for the loop to send, and a trigger asked for
    // (set without allocating, as the control cycle's program commands do).
    std::mutex m_OutboxMutex;
    std::deque<std::string> m_Outbox;
    std::atomic<bool> m_TriggerPending{false};
    std::atomic<std::thread::id> m_LoopThread{};

    bool transferMatrixValid{false};
    DataTypes::Matrix44 transferMatrix;
    DataTypes::Vector3 targetPosition{0, 0, 0};
    double targetAngle{0.0};
    int targetModel{-1};
    std::atomic<bool> resultValid{false};

    std::atomic<int64_t> lastReceiveTime;
    Clock::time_point lastKeepaliveTime;
    Clock::time_point lastPictureRequestTime;
    Clock::time_point lastDeviceInfoRequestTime;

    std::string pictureTicket;
    std::string deviceInfoTicket;
    char messageBuffer[MessageBufferSize]{};
    int messageLength{0};
    // Set while the parser may take a result whose end has not arrived,
    // because a wait brought nothing more.
    bool m_TakeIncomplete{false};
    std::vector<char> imageBuffer;
    unsigned imageCapacity{0};
    unsigned imageReceived{0};
    unsigned imageExpected{0};

    // The reply patterns never change: compiled once for every camera.
    static std::regex const& ResultExpression();
    static std::regex const& ModelExpression();
    static std::regex const& DeviceInfoExpression();
    std::thread m_Thread;
};

} // namespace Tarvik::Camera
