#pragma once
// A video capture device in memory. It answers the requests a capture
// client makes: capabilities, cropping, formats (it can change the size a
// format is offered in, or report 0 bytes per line), streaming parameters,
// buffers (it can grant fewer than asked), queueing, dequeueing (EAGAIN
// without a frame, ENODEV once unplugged) and stream on and off.

#include "vision/VideoDevice.h"

#include <linux/videodev2.h>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace Tarvik::Camera::Test {

class FakeVideoDevice : public IVideoDevice {
public:
    struct Size {
        uint32_t width;
        uint32_t height;
    };

    // What the device is; set before use.
    std::string path{"/dev/video0"};
    uint32_t capabilities{V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING};
    // The size each pixel format is granted in; formats not listed fall back
    // to the first listed one.
    std::map<uint32_t, Size> offered{{V4L2_PIX_FMT_YUYV, {800, 600}}};
    uint32_t bytesPerLine{1600};
    bool acceptsFrameInterval{true};
    v4l2_fract timePerFrame{1, 30};
    uint32_t buffersGranted{4};
    // Frames ready to be taken; -1 without limit.
    int framesReady{0};

    void Unplug();
    void Plug();
    void SetFramesReady(int frames);
    int Opened() const;
    int Closed() const;
    int Dequeued() const;
    bool Streaming() const;
    // Calls to Stat, each stamped by the clock given.
    std::vector<int64_t> StatTimes() const;
    std::function<int64_t()> stamp;

    int Stat(std::string const& path, struct stat& status) override;
    int Open(std::string const& path, int flags) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    void* Mmap(std::size_t length, int protection, int flags, int fd, off_t offset) override;
    int Munmap(void* start, std::size_t length) override;
    ssize_t Read(int fd, void* buffer, std::size_t size) override;
    int Close(int fd) override;

private:
    int Fail(int error);
    std::size_t FrameBytes() const;

    mutable std::mutex m_Mutex;
    bool m_Plugged{true};
    int m_Fd{-1};
    int m_Opened{0};
    int m_Closed{0};
    int m_Dequeued{0};
    bool m_Streaming{false};
    v4l2_pix_format m_Format{};
    std::vector<std::vector<unsigned char>> m_Buffers;
    std::vector<bool> m_Queued;
    std::vector<int64_t> m_StatTimes;
};

} // namespace Tarvik::Camera::Test
