#include "vision/CameraUSB.h"

#include "foundation/Log.h"
#include "vision/CameraAttributes.h"
#include "vision/CameraLoop.h"
#include "vision/Image.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>

namespace Tarvik::Camera {

char const* const CameraUSB::TYPE_ID = "USB";

namespace {

using Logging::LogLevel;

std::string ErrorText(int error) { return std::strerror(error); }

constexpr uint32_t requestedBuffers = 4;

} // namespace

int xioctl(IVideoDevice& device, int fd, unsigned long request, void* argument) {
    int result = 0;
    do {
        result = device.Ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

std::string FourCCToString(uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * i)) & 0xFF);
    }
    return text;
}

std::string VideoFormatToString(v4l2_format const& format) {
    std::ostringstream text;
    text << "size= " << format.fmt.pix.width << "x" << format.fmt.pix.height
         << ", pixel format= " << FourCCToString(format.fmt.pix.pixelformat) << ", field order= " << format.fmt.pix.field
         << ", bytes per line= " << format.fmt.pix.bytesperline;
    return text.str();
}

CameraUSB::CameraUSB(std::string cameraName, int number, std::shared_ptr<IVideoDevice> device, CameraClock clock)
    : CameraInterface(TYPE_ID, std::move(cameraName)), m_Device(std::move(device)), m_Clock(std::move(clock)) {
    SetDeviceNumber(number);
}

CameraUSB::~CameraUSB() { Stop(); }

void CameraUSB::SetDeviceNumber(int number) {
    deviceNumber = number;
    devicePath = number < 0 ? std::string() : "/dev/video" + std::to_string(number);
}

int CameraUSB::TranslatePixelFormat(uint32_t code) {
    if (code == V4L2_PIX_FMT_RGB24) {
        return 0;
    }
    if (code == V4L2_PIX_FMT_YUYV) {
        return 1;
    }
    return 2;
}

void CameraUSB::Start() {
    if (!active) {
        return;
    }
    // A thread that ended on its own (the camera was made inactive) is
    // joined before a new one starts.
    StartCameraLoop(thread, running, [this] { ThreadMainLoop(); });
}

void CameraUSB::Stop() { StopCameraLoop(thread, running); }

bool CameraUSB::GetTargetPos(DataTypes::Vector3&, DataTypes::Vector3&, int&) const { return false; }

int CameraUSB::GetStatus() const {
    if (!active) {
        return CameraInactive;
    }
    return fd == -1 ? CameraNotConnected : CameraConnected;
}

int CameraUSB::Read(tinyxml2::XMLElement const* element) {
    Log::addInfo("Camera USB: Loading configuration");
    ReadCommonAttributes(element, *this);
    if (char const* value = element->Attribute("DeviceNum")) {
        SetDeviceNumber(static_cast<int>(std::strtol(value, nullptr, 10)));
    }
    Log::addInfo("Camera USB '" + name + "': Configuration loaded");
    return 0;
}

tinyxml2::XMLElement* CameraUSB::Write(tinyxml2::XMLDocument* document) const {
    tinyxml2::XMLElement* element = NewCameraElement(document, TYPE_ID, *this);
    element->SetAttribute("DeviceNum", deviceNumber);
    return element;
}

std::string CameraUSB::GetOvixConfigString(int cameraCount) const {
    char line[512];
    std::snprintf(line, sizeof(line), "CONFIG Camera %d %s %s %s %d %s", cameraCount, TYPE_ID, name.c_str(),
                  active ? "True" : "False", deviceNumber, imageEnabled ? "True" : "False");
    return line;
}

void CameraUSB::PrintConfig() const {
    Log::addInfo("Camera USB '" + name + "': Active=" + (active ? "true" : "false") +
                 ", DeviceNum=" + std::to_string(deviceNumber) + ", Device=" + devicePath +
                 ", Image enabled=" + (imageEnabled ? "true" : "false"));
}

int64_t CameraUSB::NowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(m_Clock.now().time_since_epoch()).count();
}

// ---- opening and set-up ----

void CameraUSB::OpenDevice() {
    CloseDevice();
    if (devicePath.empty()) {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Invalid device file name", name);
        return;
    }
    struct stat status {};
    if (m_Device->Stat(devicePath, status) == -1) {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Could not identify device file: %s", name,
                                     ErrorText(errno));
        return;
    }
    if (!S_ISCHR(status.st_mode)) {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': File is no device", name);
        return;
    }
    int const opened = m_Device->Open(devicePath, O_RDWR | O_NONBLOCK);
    if (opened == -1) {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Could not open device file: %s", name,
                                     ErrorText(errno));
        return;
    }
    fd = opened;
}

void CameraUSB::InitDevice(bool quiet) {
    if (fd < 0) {
        return;
    }
    v4l2_capability capability{};
    if (xioctl(*m_Device, fd, VIDIOC_QUERYCAP, &capability) == -1) {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Could not query capabilities: %s", name,
                                     ErrorText(errno));
        CloseDevice();
        return;
    }
    if (!quiet) {
        char versionCaps[64];
        std::snprintf(versionCaps, sizeof(versionCaps), "%u.%u.%u\" Capabilities: \"%08x",
                      (capability.version >> 16) & 255, (capability.version >> 8) & 255, capability.version & 255,
                      capability.capabilities);
        Log::addInfo("Camera USB '" + name + "': Driver: \"" + reinterpret_cast<char const*>(capability.driver) +
                     "\" Card: \"" + reinterpret_cast<char const*>(capability.card) + "\" Bus: \"" +
                     reinterpret_cast<char const*>(capability.bus_info) + "\" Version: \"" + versionCaps + "\"");
    }
    if ((capability.capabilities & V4L2_CAP_VIDEO_CAPTURE) == 0) {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Is no video capture device", name);
        CloseDevice();
        return;
    }
    if ((capability.capabilities & V4L2_CAP_STREAMING) != 0) {
        ioMethod = IoMmap;
        if (!quiet) {
            Log::instance()->addInternal(LogLevel::INFO, "Camera USB '%s': Supports streaming, using method Memory Map",
                                         name);
        }
    } else if ((capability.capabilities & V4L2_CAP_READWRITE) != 0) {
        ioMethod = IoRead;
        if (!quiet) {
            Log::instance()->addInternal(LogLevel::INFO, "Camera USB '%s': Supports readwrite, using method read",
                                         name);
        }
    } else {
        if (!quiet) {
            Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Could not find supported access method",
                                         name);
        }
        CloseDevice();
        return;
    }

    v4l2_cropcap cropcap{};
    cropcap.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(*m_Device, fd, VIDIOC_CROPCAP, &cropcap) == 0) {
        v4l2_crop crop{};
        crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        crop.c = cropcap.defrect;
        xioctl(*m_Device, fd, VIDIOC_S_CROP, &crop);
    }

    v4l2_format format{};
    if (!NegotiateVideoFormats(format, quiet)) {
        CloseDevice();
        return;
    }

    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(*m_Device, fd, VIDIOC_G_PARM, &parameters) == -1) {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Could not get streaming parameters: %s", name,
                                     ErrorText(errno));
        CloseDevice();
        return;
    }
    if ((parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) != 0) {
        parameters.parm.capture.timeperframe.numerator = frameIntervalNumerator;
        parameters.parm.capture.timeperframe.denominator = frameIntervalDenominator;
        if (xioctl(*m_Device, fd, VIDIOC_S_PARM, &parameters) == -1) {
            Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Could not set streaming parameters: %s",
                                         name, ErrorText(errno));
            CloseDevice();
            return;
        }
        if (xioctl(*m_Device, fd, VIDIOC_G_PARM, &parameters) == -1) {
            Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Could not get streaming parameters: %s",
                                         name, ErrorText(errno));
            CloseDevice();
            return;
        }
    }
    if (!quiet) {
        v4l2_fract const& perFrame = parameters.parm.capture.timeperframe;
        double const device =
            perFrame.denominator != 0 ? static_cast<double>(perFrame.numerator) / perFrame.denominator : 0.0;
        double const limit =
            static_cast<double>(frameIntervalNumerator * 1000 / frameIntervalDenominator) / 1000.0;
        Log::instance()->addInternal(LogLevel::INFO,
                                     "Camera USB '%s': Camera m_frame interval: %.2fs, limited by Tarvik to %.2fs",
                                     name, device, limit);
    }

    format.fmt.pix.bytesperline = std::max(format.fmt.pix.bytesperline, format.fmt.pix.width * 2);
    format.fmt.pix.sizeimage = std::max(format.fmt.pix.sizeimage, format.fmt.pix.bytesperline * format.fmt.pix.height);

    try {
        if (ioMethod == IoMmap) {
            InitMmap();
        } else if (ioMethod == IoUserPtr) {
            InitUserPtr(format.fmt.pix.sizeimage);
        } else {
            InitRead(format.fmt.pix.sizeimage);
        }
    } catch (std::exception const& error) {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': %s", name, std::string(error.what()));
        UninitDevice();
        CloseDevice();
        return;
    }
    Log::instance()->addInternal(LogLevel::INFO, "Camera USB '%s': Successfully initialized", name);
}

bool CameraUSB::NegotiateVideoFormats(v4l2_format& format, bool quiet) {
    if (!QueryVideoFormat(format, true)) {
        return false;
    }
    if (!quiet) {
        Log::instance()->addInternal(LogLevel::INFO, "Camera USB '%s' Default format: %s", name,
                                     VideoFormatToString(format));
    }
    v4l2_format request{};
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.fmt.pix.width = width;
    request.fmt.pix.height = height;
    request.fmt.pix.field = V4L2_FIELD_NONE;
    request.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    if (!NegotiateVideoFormat(request, format, quiet)) {
        request.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
        if (!NegotiateVideoFormat(request, format, quiet)) {
            Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Could not get supported video format",
                                         name);
            return false;
        }
    }
    pixelKind = TranslatePixelFormat(format.fmt.pix.pixelformat);
    if (pixelKind == 2) {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Unknown pixel format: %s", name,
                                     FourCCToString(format.fmt.pix.pixelformat));
        return false;
    }
    return true;
}

bool CameraUSB::NegotiateVideoFormat(v4l2_format const& requested, v4l2_format& actual, bool quiet) {
    v4l2_format request = requested;
    if (!RequestVideoFormat(request, quiet) || !QueryVideoFormat(actual, quiet)) {
        throw std::runtime_error("");
    }
    return actual.fmt.pix.pixelformat == requested.fmt.pix.pixelformat &&
           actual.fmt.pix.width == requested.fmt.pix.width && actual.fmt.pix.height == requested.fmt.pix.height &&
           (actual.fmt.pix.field == V4L2_FIELD_NONE || actual.fmt.pix.field == V4L2_FIELD_INTERLACED);
}

bool CameraUSB::RequestVideoFormat(v4l2_format& format, bool quiet) {
    if (!quiet) {
        Log::instance()->addInternal(LogLevel::INFO, "Camera USB '%s' Requesting format: %s", name,
                                     VideoFormatToString(format));
    }
    if (xioctl(*m_Device, fd, VIDIOC_S_FMT, &format) == -1) {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Could not set video format: %s", name,
                                     ErrorText(errno));
        return false;
    }
    return true;
}

bool CameraUSB::QueryVideoFormat(v4l2_format& format, bool quiet) {
    format = v4l2_format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(*m_Device, fd, VIDIOC_G_FMT, &format) == -1) {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Could not get video format: %s", name,
                                     ErrorText(errno));
        return false;
    }
    if (!quiet) {
        Log::instance()->addInternal(LogLevel::INFO, "Camera USB '%s' Negotiated format: %s", name,
                                     VideoFormatToString(format));
    }
    return true;
}

void CameraUSB::InitRead(std::size_t size) {
    try {
        readBuffer.assign(size, 0);
    } catch (std::exception const& error) {
        throw std::runtime_error(std::string("Could not allocate read buffer: ") + error.what());
    }
}

void CameraUSB::InitMmap() {
    v4l2_requestbuffers request{};
    request.count = requestedBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(*m_Device, fd, VIDIOC_REQBUFS, &request) == -1) {
        throw std::runtime_error(errno == EINVAL ? "Does not support memory mapping I/O"
                                                 : "Could not request memory mapping buffers");
    }
    if (request.count < 2) {
        throw std::runtime_error("Insufficient buffer memory");
    }
    try {
        buffers.assign(request.count, Buffer{nullptr, 0});
    } catch (std::bad_alloc const&) {
        // The set-up is given up and the device closed; the controller goes on.
        throw std::runtime_error("Out of memory");
    }
    bufferCount = 0;
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (xioctl(*m_Device, fd, VIDIOC_QUERYBUF, &buffer) == -1) {
            throw std::runtime_error("Could not query buffer");
        }
        void* start = m_Device->Mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
        if (start == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        buffers[index] = Buffer{start, buffer.length};
        bufferCount = index + 1;
    }
}

void CameraUSB::InitUserPtr(std::size_t size) {
    v4l2_requestbuffers request{};
    request.count = requestedBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_USERPTR;
    if (xioctl(*m_Device, fd, VIDIOC_REQBUFS, &request) == -1) {
        throw std::runtime_error(errno == EINVAL ? "Does not support user pointer I/O"
                                                 : "Could not request user pointer buffers");
    }
    try {
        buffers.assign(requestedBuffers, Buffer{nullptr, 0});
    } catch (std::bad_alloc const&) {
        throw std::runtime_error("Out of memory");
    }
    bufferCount = 0;
    for (uint32_t index = 0; index < requestedBuffers; ++index) {
        void* block = std::malloc(size);
        if (block == nullptr) {
            throw std::runtime_error("out of memory");
        }
        buffers[index] = Buffer{block, size};
        bufferCount = index + 1;
    }
}

// ---- capture ----

void CameraUSB::Connect(bool quiet) {
    Log::instance()->addInternal(LogLevel::INFO, "Camera USB '%s' connecting to '%s'", name, devicePath);
    lastFrameTime = m_Clock.now();
    OpenDevice();
    InitDevice(quiet);
}

void CameraUSB::Disconnect() {
    SetImage(nullptr);
    StopCapturing();
    UninitDevice();
    CloseDevice();
}

void CameraUSB::StartCapturing() {
    if (fd < 0) {
        return;
    }
    Log::instance()->addInternal(LogLevel::INFO, "Camera USB '%s': Starting Capture", name);
    if (ioMethod == IoMmap || ioMethod == IoUserPtr) {
        for (uint32_t index = 0; index < bufferCount; ++index) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.index = index;
            if (ioMethod == IoMmap) {
                buffer.memory = V4L2_MEMORY_MMAP;
                if (xioctl(*m_Device, fd, VIDIOC_QBUF, &buffer) == -1) {
                    throw std::runtime_error("Could not set VIDIOC_QBUF: " + ErrorText(errno));
                }
            } else {
                buffer.memory = V4L2_MEMORY_USERPTR;
                buffer.m.userptr = reinterpret_cast<unsigned long>(buffers[index].start);
                buffer.length = static_cast<uint32_t>(buffers[index].length);
                if (xioctl(*m_Device, fd, VIDIOC_QBUF, &buffer) == -1) {
                    Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Could not set VIDIOC_QBUF: %s",
                                                 name, ErrorText(errno));
                }
            }
        }
        streamType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(*m_Device, fd, VIDIOC_STREAMON, &streamType) == -1) {
            throw std::runtime_error("Could not set VIDIOC_STREAMON: " + ErrorText(errno));
        }
    }
}

void CameraUSB::CaptureFrame() {
    if (ioMethod == IoRead) {
        ssize_t const count = m_Device->Read(fd, readBuffer.data(), readBuffer.size());
        if (count == -1) {
            if (errno == EAGAIN) {
                return;
            }
            throw std::runtime_error("Could not read m_frame: " + ErrorText(errno));
        }
        ProcessImage(readBuffer.data(), static_cast<std::size_t>(count));
        return;
    }
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = ioMethod == IoMmap ? V4L2_MEMORY_MMAP : V4L2_MEMORY_USERPTR;
    if (xioctl(*m_Device, fd, VIDIOC_DQBUF, &buffer) == -1) {
        if (errno == EAGAIN) {
            return;
        }
        throw std::runtime_error("Could not set VIDIOC_DQBUF: " + ErrorText(errno));
    }
    if (buffer.index >= bufferCount) {
        throw std::runtime_error("buffer index is larger than number of buffers");
    }
    if (ioMethod == IoMmap) {
        ProcessImage(buffers[buffer.index].start, std::min<std::size_t>(buffer.bytesused, buffers[buffer.index].length));
    } else {
        ProcessImage(reinterpret_cast<void const*>(buffer.m.userptr), buffer.bytesused);
    }
    if (xioctl(*m_Device, fd, VIDIOC_QBUF, &buffer) == -1) {
        throw std::runtime_error("Could not set VIDIOC_QBUF: " + ErrorText(errno));
    }
}

void CameraUSB::ProcessImage(void const* data, std::size_t length) {
    auto const now = m_Clock.now();
    auto const split = [](std::chrono::steady_clock::time_point t) {
        int64_t const total = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
        return std::pair<int64_t, int64_t>(total / 1000000000, total % 1000000000);
    };
    auto const [nowSeconds, nowNanoseconds] = split(now);
    auto const [lastSeconds, lastNanoseconds] = split(lastFrameTime);
    int64_t const elapsed = (nowSeconds - lastSeconds) * 1000 + (nowNanoseconds - lastNanoseconds) / 1000000;
    int64_t const limit = frameIntervalDenominator == 0
                              ? 0
                              : static_cast<int64_t>(frameIntervalNumerator) * 1000 / frameIntervalDenominator;
    if (elapsed <= limit) {
        return;
    }
    lastFrameTime = now;
    auto const* bytes = static_cast<unsigned char const*>(data);
    std::shared_ptr<Imaging::Image const> image;
    if (pixelKind == 1) {
        image = std::make_shared<Imaging::ImageYUV>(bytes, static_cast<unsigned>(length), width, height);
    } else if (pixelKind == 0) {
        image = std::make_shared<Imaging::ImageRGB24>(bytes, static_cast<unsigned>(length), width, height);
    } else {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Could not process image, unknown pixel format",
                                     name);
        return;
    }
    SetImage(image);
    ++m_ImagesMade;
}

void CameraUSB::StopCapturing() {
    Log::instance()->addInternal(LogLevel::INFO, "Camera USB '%s': Stopping Capture", name);
    if (fd >= 0 && (ioMethod == IoMmap || ioMethod == IoUserPtr)) {
        streamType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(*m_Device, fd, VIDIOC_STREAMOFF, &streamType) == -1) {
            Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Could not set VIDIOC_STREAMOFF: %s", name,
                                         ErrorText(errno));
        }
    }
}

void CameraUSB::UninitDevice() {
    if (fd < 0) {
        return;
    }
    Log::instance()->addInternal(LogLevel::INFO, "Camera USB '%s': Uninitializing", name);
    if (ioMethod == IoMmap) {
        for (uint32_t index = 0; index < bufferCount; ++index) {
            if (m_Device->Munmap(buffers[index].start, buffers[index].length) == -1) {
                Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': munmap failed: %s", name,
                                             ErrorText(errno));
            }
        }
    } else if (ioMethod == IoUserPtr) {
        for (uint32_t index = 0; index < bufferCount; ++index) {
            std::free(buffers[index].start);
        }
    } else {
        readBuffer.clear();
    }
    buffers.clear();
    bufferCount = 0;
}

void CameraUSB::CloseDevice() {
    if (fd < 0) {
        return;
    }
    Log::instance()->addInternal(LogLevel::INFO, "Camera USB '%s': Closing device", name);
    if (m_Device->Close(fd) == -1) {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Could not close device file: %s", name,
                                     ErrorText(errno));
    }
    fd = -1;
}

void CameraUSB::ThreadMainLoop() {
    int64_t lastAttempt = NowSeconds() - 20;
    bool first = true;
    while (active) {
        try {
            if (fd == -1) {
                if (NowSeconds() - lastAttempt <= 10) {
                    m_Clock.sleep(std::chrono::milliseconds(500));
                } else {
                    lastAttempt = NowSeconds();
                    Connect(!first);
                    first = false;
                    StartCapturing();
                }
            } else {
                CaptureFrame();
                if (imageEnabled) {
                    CheckEncodeOvixImage();
                }
                m_Clock.sleep(std::chrono::milliseconds(50));
            }
        } catch (std::exception const& error) {
            Log::instance()->addInternal(LogLevel::ERROR, "Camera USB '%s': Caught exception, stopping: %s", name,
                                         std::string(error.what()));
            Disconnect();
        }
        if (!running) {
            break;
        }
    }
    Disconnect();
}

} // namespace Tarvik::Camera
