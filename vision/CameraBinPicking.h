#pragma once
// A bin-picking vision system on a separate PC. The camera connects to it
// over TCP, asks it again and again for its current result with "REQUEST"
// and cuts the replies into frames from "0000start" to "stop". A frame
// reports a recognised part (PASS, with its rotation and model number) or
// none (FAIL) and may carry the camera picture as an 8-bit BMP file.

#include "foundation/Matrix44.h"
#include "foundation/TcpClient.h"
#include "vision/CameraClock.h"
#include "vision/CameraInterface.h"

#include <vector>

namespace Tarvik::Camera {

class CameraBinPicking : public CameraInterface {
public:
    static char const* const TYPE_ID;
    // Size of the receive buffer, and the size of a 640 x 480 8-bit BMP file
    // with a 256-colour palette, behind which a picture frame's "stop" lies.
    static constexpr int BufferSize = 309000;
    static constexpr int PictureFrameStop = 308278;

    explicit CameraBinPicking(std::string name, CameraClock clock = CameraClock::Real());
    ~CameraBinPicking() override;

    void Start() override;
    void Stop() override;
    bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const override;
    // A PASS tells the model and the angle of the part, not where it lies.
    bool ReportsTargetPosition() const override { return false; }
    int Read(tinyxml2::XMLElement const* element) override;
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument* document) const override;
    std::string GetOvixConfigString(int cameraCount) const override;
    int GetStatus() const override;

    void PrintConfig() const;
    // Evaluates one frame: 0 PASS, -1 FAIL, -2 neither.
    int ParseMessage(char const* frame, int length);
    // Adds one received chunk to the receive buffer and evaluates every frame
    // that is complete.
    void HandleChunk(char const* bytes, int count);
    void CreateTransferMatrix();
    int SetImageCoordinate(int x, int y, double angle);
    // Index of the first occurrence of the pattern, or -1.
    static int Find(char const* data, int length, std::string const& pattern);

    bool IsRunning() const { return m_Running; }
    bool IsConnected() const { return m_Connected; }

    // Configuration; written directly by the Ovix server before Add.
    std::string ipAddress;
    int port{0};
    DataTypes::Vector3 origin{0, 0, 0};
    DataTypes::Vector3 look{0, 0, 0};
    DataTypes::Vector3 up{0, 0, 0};
    double zDistance{0.0};

private:
    void MainLoop();
    // One request pass; false ends the connection.
    bool RequestPass(TcpClient& client, int64_t& lastData);
    int64_t NowSeconds() const;

    CameraClock m_Clock;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_Connected{false};
    bool m_TransferMatrixValid{false};
    DataTypes::Matrix44 m_TransferMatrix;

    mutable std::mutex m_ResultMutex;
    DataTypes::Vector3 m_TargetPosition{0, 0, 0};
    double m_TargetAngle{0.0};
    int m_TargetModel{-1};
    std::atomic<bool> m_ResultValid{false};

    std::vector<char> m_Buffer;
    int m_Fill{0};
    bool m_PictureFrame{false};
    std::thread m_Thread;
};

} // namespace Tarvik::Camera
