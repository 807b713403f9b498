/*
 * Polls a vision PC from a loop thread and turns its replies into a target result and a picture.
 * MainLoop prepares the transfer matrix, connects, and repeats RequestPass until that returns
 * false. Each pass sends one request and hands the received chunk to HandleChunk, which collects
 * frames in a buffer and gives complete ones to ParseMessage. The result is shared with other
 * threads through m_ResultMutex and atomic flags, while the receive buffer has no lock and must be
 * fed from one thread at a time.
 */
#include "vision/CameraBinPicking.h"

#include "foundation/Log.h"
#include "vision/CameraAttributes.h"
#include "vision/CameraLoop.h"
#include "vision/Image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace Tarvik::Camera {

char const* const CameraBinPicking::TYPE_ID = "SolutionBinPicking";

namespace {

// The verdict and the "#BMP#" mark are searched in this many leading bytes of a frame, so picture
// bytes further back cannot imitate them.
constexpr int headerSize = 128;
// Equals chunkSize plus headerSize. A frame that has grown to this size without a picture mark is
// handled as text.
constexpr int textFrameSearchLimit = 8320;
constexpr int chunkSize = 8192;
// Nine characters long, which is where the comparisons with 9 in HandleChunk come from.
char const* const frameStart = "0000start";

} // namespace

CameraBinPicking::CameraBinPicking(std::string cameraName, CameraClock clock)
    : CameraInterface(TYPE_ID, std::move(cameraName)), m_Clock(std::move(clock)) {}

// The loop thread works on this object, so it is stopped before the members are destroyed.
CameraBinPicking::~CameraBinPicking() { Stop(); }

void CameraBinPicking::Start() {
    if (!active) {
        return;
    }
    StartCameraLoop(m_Thread, m_Running, [this] { MainLoop(); });
}

void CameraBinPicking::Stop() { StopCameraLoop(m_Thread, m_Running); }

// Whole seconds of a clock with an arbitrary start, so just differences between two calls mean
// anything.
int64_t CameraBinPicking::NowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(m_Clock.now().time_since_epoch()).count();
}

bool CameraBinPicking::GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const {
    // A result that is still valid is not reported while the connection is down.
    if (m_ResultValid && m_Connected) {
        std::lock_guard lock(m_ResultMutex);
        return ReportTarget(m_TargetPosition, m_TargetAngle, m_TargetModel, position, orientation, model);
    }
    return ReportNoTarget(position, orientation, model);
}

int CameraBinPicking::GetStatus() const {
    if (!active) {
        return CameraInactive;
    }
    return m_Connected ? CameraConnected : CameraNotConnected;
}

int CameraBinPicking::Read(tinyxml2::XMLElement const* element) {
    Log::addInfo("Camera BinPicking: Loading configuration");
    std::lock_guard lock(m_ResultMutex);
    ReadCommonAttributes(element, *this);
    ReadNetworkAttributes(element, ipAddress, port);
    ReadPlacementAttributes(element, origin, look, up, zDistance);
    Log::addInfo("Camera BinPicking '" + name + "': Configuration loaded");
    return 0;
}

tinyxml2::XMLElement* CameraBinPicking::Write(tinyxml2::XMLDocument* document) const {
    std::lock_guard lock(m_ResultMutex);
    tinyxml2::XMLElement* element = NewCameraElement(document, TYPE_ID, *this);
    WriteNetworkAttributes(element, ipAddress, port);
    WritePlacementAttributes(element, origin, look, up, zDistance);
    return element;
}

std::string CameraBinPicking::GetOvixConfigString(int cameraCount) const {
    std::lock_guard lock(m_ResultMutex);
    char line[512];
    // snprintf cuts the line at 511 characters, so a long name shortens the output and cannot
    // overrun the buffer.
    std::snprintf(line, sizeof(line),
                  "CONFIG Camera %d %s %s %s %s %d %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %s", cameraCount,
                  TYPE_ID, name.c_str(), active ? "True" : "False", ipAddress.c_str(), port, origin.x, origin.y,
                  origin.z, look.x, look.y, look.z, up.x, up.y, up.z, zDistance, imageEnabled ? "True" : "False");
    return line;
}

void CameraBinPicking::PrintConfig() const {
    std::ostringstream first;
    first << "Camera BinPicking '" << name << "': Active=" << (active ? "true" : "false") << ", IP=" << ipAddress
          << ", Port=" << port << ", Image enabled=" << (imageEnabled ? "true" : "false");
    Log::addInfo(first.str());
    std::ostringstream second;
    second << "Camera BinPicking '" << name << ", Origin=" << origin.ToString() << ", Look=" << look.ToString()
           << ", Up=" << up.ToString() << ", ZDistance=" << zDistance;
    Log::addInfo(second.str());
}

// Works on a byte count because frames may contain zero bytes. The index is relative to data, so a
// caller that searches from an offset has to add it back.
int CameraBinPicking::Find(char const* data, int length, std::string const& pattern) {
    int const size = static_cast<int>(pattern.size());
    if (data == nullptr || size == 0 || length < size) {
        return -1;
    }
    char const* end = data + length;
    char const* found = std::search(data, end, pattern.begin(), pattern.end());
    return found == end ? -1 : static_cast<int>(found - data);
}

void CameraBinPicking::CreateTransferMatrix() {
    std::lock_guard lock(m_ResultMutex);
    m_TransferMatrix = PlacementTransferMatrix(origin, look, up);
    // Set after the matrix was built, so a throw leaves it false and the next loop start tries
    // again.
    m_TransferMatrixValid = true;
}

// The pixel position is ignored, as this camera keeps just an angle. A held result is left alone
// and gives -1.
int CameraBinPicking::SetImageCoordinate(int, int, double angle) {
    if (resultHold) {
        return -1;
    }
    std::lock_guard lock(m_ResultMutex);
    m_TargetAngle = angle;
    m_ResultValid = true;
    return 0;
}

int CameraBinPicking::ParseMessage(char const* frame, int length) {
    // A negative length becomes an empty header, which ends in the -2 branch.
    int const headerLength = std::min(length, headerSize);
    std::string const header(frame, static_cast<std::size_t>(std::max(headerLength, 0)));
    int result = -2;
    if (header.find("0000startFAIL") != std::string::npos) {
        m_ResultValid = false;
        result = -1;
    } else if (std::size_t const pass = header.find("0000startPASS"); pass != std::string::npos) {
        float f1 = 0, f2 = 0, f3 = 0;
        int d1 = 0, d2 = 0, d3 = 0, d4 = 0;
        // Of the seven fields the third is the model and the sixth the angle:
        // "0000startPASS#0.95#1#7#0#0#32.5#0.8" gives model 7 and angle 32.5. Fields that cannot
        // be read stay 0.
        std::sscanf(header.c_str() + pass, "0000startPASS#%f#%d#%d#%d#%d#%f#%f", &f1, &d1, &d2, &d3, &d4, &f2, &f3);
        std::lock_guard lock(m_ResultMutex);
        m_TargetModel = d2;
        // A hold freezes angle and validity, while the model above is still updated.
        if (!resultHold) {
            m_TargetAngle = f2;
            m_ResultValid = true;
        }
        result = 0;
    } else {
        m_ResultValid = false;
    }
    resultChanged = true;

    std::shared_ptr<Imaging::Image const> picture;
    std::size_t const bmp = header.find("#BMP#");
    if (imageEnabled && bmp != std::string::npos) {
        // The 5 skips "#BMP#". With the mark at index 40, "#BMP#308278#" has its digits from 45,
        // the closing '#' at 51 and the picture from 52.
        std::size_t const close = header.find('#', bmp + 5);
        int const q = close == std::string::npos ? -1 : static_cast<int>(close);
        std::string const digits =
            header.substr(bmp + 5, close == std::string::npos ? std::string::npos : close - (bmp + 5));
        long long announced = std::strtoll(digits.c_str(), nullptr, 10);
        int const from = q + 1;
        long long const available = length - from;
        // The announced length comes from the peer, so it is limited to the bytes really present
        // in the frame, and a negative one becomes 0.
        announced = std::max(0LL, std::min(announced, available));
        try {
            picture = std::make_shared<Imaging::ImageBitmap8BppIndexed>(
                reinterpret_cast<unsigned char const*>(frame + from), static_cast<unsigned>(announced));
        } catch (std::exception const& error) {
            Log::addInfo("Camera BinPicking '" + name + "': parsing image failed: " + error.what());
        }
    }
    // Called for each frame, with an empty pointer if there is no usable picture, so an older
    // picture does not stay beside a newer result.
    SetImage(picture);
    return result;
}

void CameraBinPicking::HandleChunk(char const* bytes, int count) {
    // Sizes the buffer for callers that feed chunks before MainLoop has run.
    if (m_Buffer.size() != static_cast<std::size_t>(BufferSize)) {
        m_Buffer.assign(BufferSize, 0);
        m_Fill = 0;
    }
    if (count <= 0) {
        return;
    }
    // An empty buffer means no frame has begun: bytes before the start marker are thrown away.
    // Otherwise the chunk continues the current frame.
    if (m_Fill == 0) {
        if (count < 9) {
            return;
        }
        int const start = Find(bytes, count, frameStart);
        if (start < 0) {
            return;
        }
        // The count must not exceed BufferSize here; RequestPass passes at most 8192 bytes.
        std::memcpy(m_Buffer.data(), bytes + start, static_cast<std::size_t>(count - start));
        m_Fill = count - start;
    } else {
        // A frame that outgrows the buffer is dropped whole, and collection resumes at a later
        // start marker.
        if (m_Fill + count > BufferSize) {
            m_Fill = 0;
            m_PictureFrame = false;
            return;
        }
        std::memcpy(m_Buffer.data() + m_Fill, bytes, static_cast<std::size_t>(count));
        m_Fill += count;
    }

    char* const buffer = m_Buffer.data();
    while (m_Fill > 0) {
        int end = -1;
        if (!m_PictureFrame && m_Fill < textFrameSearchLimit) {
            if (Find(buffer, std::min(m_Fill, headerSize), "#BMP#") >= 0) {
                m_PictureFrame = true;
                // Waiting is right here: a picture frame ends behind byte 308278, and fewer than
                // 8320 bytes have arrived.
                return;
            }
        }
        if (m_PictureFrame) {
            if (m_Fill <= PictureFrameStop + 3) {
                return;
            }
            // Pixel bytes may spell "stop" by chance, so the search begins behind the picture. A
            // fill of 308282 is the first that leaves the four bytes needed.
            int const found = Find(buffer + PictureFrameStop, m_Fill - PictureFrameStop, "stop");
            if (found < 0) {
                return;
            }
            end = PictureFrameStop + found;
        } else {
            if (m_Fill < 4) {
                return;
            }
            end = Find(buffer, m_Fill, "stop");
            if (end < 0) {
                return;
            }
        }
        // The length passed on excludes "stop", which also keeps it out of the picture bytes.
        ParseMessage(buffer, end);
        m_PictureFrame = false;
        int const rest = m_Fill - end;
        if (rest < 9) {
            m_Fill = 0;
            return;
        }
        int const next = Find(buffer + end, rest, frameStart);
        if (next < 0) {
            m_Fill = 0;
            return;
        }
        // Moves the next frame to the front, and the loop then checks it at once. With m_Fill 100,
        // end 40 and next 4, the last 56 bytes are kept.
        std::memmove(buffer, buffer + end + next, static_cast<std::size_t>(rest - next));
        m_Fill = rest - next;
    }
}

bool CameraBinPicking::RequestPass(TcpClient& client, int64_t& lastData) {
    if (!active) {
        return false;
    }
    int64_t const passTime = NowSeconds();
    // With whole seconds, a last reply at 100 times out at 105, not at 104.
    if (passTime - lastData > 4) {
        Log::addInfo("Camera BinPicking '" + name + "' timeout");
        return false;
    }
    client.Send("REQUEST");
    for (int attempt = 0;; ++attempt) {
        // Ten rounds of up to 100 ms waiting and 100 ms sleeping take about two seconds. Returning
        // true keeps the connection and asks again, until the check above gives up.
        if (attempt == 10) {
            Log::addInfo("Camera BinPicking failed to receive data!");
            return true;
        }
        if (client.DataAvailable(std::chrono::milliseconds(100))) {
            break;
        }
        if (!client.IsConnected()) {
            // The vision PC closed the connection: connect again at once.
            return false;
        }
        m_Clock.sleep(std::chrono::milliseconds(100));
    }
    char chunk[chunkSize];
    int const received = client.ReadBytes(chunk, chunkSize);
    if (received <= 0) {
        // The client has closed the connection; a new one is made at once.
        return false;
    }
    // This is the time the pass began, so the wait for the reply already counts towards the next
    // timeout.
    lastData = passTime;
    HandleChunk(chunk, received);
    return true;
}

void CameraBinPicking::MainLoop() {
    m_Connected = false;
    if (!m_TransferMatrixValid) {
        try {
            CreateTransferMatrix();
        } catch (std::invalid_argument const& error) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "Camera BinPicking '%s' failed to initialize: %s",
                                         name, std::string(error.what()));
            // A zero look or up would fail again on each retry, so the loop ends itself. Both
            // vectors are zero until configured.
            m_Running = false;
            m_Connected = false;
            return;
        }
    }
    PrintConfig();
    std::ostringstream connecting;
    connecting << "Camera BinPicking '" << name << " connecting to " << ipAddress << " port " << port;
    Log::addInfo(connecting.str());
    TcpClient client;
    m_Buffer.assign(BufferSize, 0);
    while (m_Running) {
        if (!active) {
            break;
        }
        Log::addInfo("Camera BinPicking '" + name + "' connecting");
        if (!client.Connect(ipAddress, port)) {
            // Five seconds between attempts, slept in short slices so that Stop takes effect
            // quickly.
            for (int i = 0; i < 50 && m_Running; ++i) {
                m_Clock.sleep(std::chrono::milliseconds(100));
            }
        } else {
            Log::addInfo("Camera BinPicking '" + name + "' connected");
            m_Connected = true;
            int64_t lastData = NowSeconds();
            // Half a frame from the previous connection must not be joined to bytes of the new
            // one.
            m_Fill = 0;
            m_PictureFrame = false;
            while (m_Running && RequestPass(client, lastData)) {
            }
        }
        client.Disconnect();
        SetImage(nullptr);
        m_Connected = false;
    }
    Log::addInfo("Camera BinPicking '" + name + "' stopped");
    // Needed when the loop ends because the camera became inactive and nobody called Stop.
    m_Running = false;
    client.Disconnect();
}

} // namespace Tarvik::Camera
