/*
 * Plays a V4L2 capture device in memory, so camera code can run without hardware. Open sets a
 * starting format, VIDIOC_S_FMT settles the real one, VIDIOC_REQBUFS sizes the buffers from it,
 * and VIDIOC_QUERYBUF gives the offsets that Mmap turns into pointers. Once streaming is on,
 * queued buffers can be dequeued as frames; Read delivers frames without buffers or streaming. One
 * mutex guards the state these calls share.
 */
#include "vision/testpeers/FakeVideoDevice.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace Tarvik::Camera::Test {

void FakeVideoDevice::Unplug() {
    std::lock_guard lock(m_Mutex);
    m_Plugged = false;
}

void FakeVideoDevice::Plug() {
    std::lock_guard lock(m_Mutex);
    m_Plugged = true;
}

// A positive count runs down as frames are taken, 0 makes frame calls fail with EAGAIN, and a
// negative count never runs out.
void FakeVideoDevice::SetFramesReady(int frames) {
    std::lock_guard lock(m_Mutex);
    framesReady = frames;
}

int FakeVideoDevice::Opened() const {
    std::lock_guard lock(m_Mutex);
    return m_Opened;
}

int FakeVideoDevice::Closed() const {
    std::lock_guard lock(m_Mutex);
    return m_Closed;
}

int FakeVideoDevice::Dequeued() const {
    std::lock_guard lock(m_Mutex);
    return m_Dequeued;
}

bool FakeVideoDevice::Streaming() const {
    std::lock_guard lock(m_Mutex);
    return m_Streaming;
}

std::vector<int64_t> FakeVideoDevice::StatTimes() const {
    std::lock_guard lock(m_Mutex);
    return m_StatTimes;
}

int FakeVideoDevice::Fail(int error) {
    errno = error;
    return -1;
}

// Takes no lock itself, as its callers already hold the mutex. RGB24 counts 3 bytes per pixel and
// any other format 2, so 640 x 480 gives 921600 or 614400 bytes.
std::size_t FakeVideoDevice::FrameBytes() const {
    std::size_t const perPixel = m_Format.pixelformat == V4L2_PIX_FMT_RGB24 ? 3 : 2;
    return static_cast<std::size_t>(m_Format.width) * m_Format.height * perPixel;
}

int FakeVideoDevice::Stat(std::string const& file, struct stat& status) {
    std::lock_guard lock(m_Mutex);
    // Noted before the plug check, so failed probes are recorded too; without a clock the entry is
    // 0.
    m_StatTimes.push_back(stamp ? stamp() : 0);
    if (!m_Plugged || file != path) {
        return Fail(ENOENT);
    }
    status = {};
    status.st_mode = S_IFCHR | 0660;
    return 0;
}

int FakeVideoDevice::Open(std::string const& file, int) {
    std::lock_guard lock(m_Mutex);
    if (!m_Plugged || file != path) {
        return Fail(ENOENT);
    }
    ++m_Opened;
    // The first open gives 41, the next 42, so a descriptor kept from before a reopen is refused
    // with EBADF.
    m_Fd = 40 + m_Opened;
    m_Format = {};
    m_Format.pixelformat = V4L2_PIX_FMT_MJPEG;
    m_Format.width = 1280;
    m_Format.height = 720;
    m_Format.field = V4L2_FIELD_NONE;
    return m_Fd;
}

// Does not look at the plug, so a caller can still release its descriptor after the device is
// gone.
int FakeVideoDevice::Close(int fd) {
    std::lock_guard lock(m_Mutex);
    if (fd != m_Fd) {
        return Fail(EBADF);
    }
    ++m_Closed;
    m_Fd = -1;
    m_Streaming = false;
    return 0;
}

int FakeVideoDevice::Ioctl(int fd, unsigned long request, void* argument) {
    std::lock_guard lock(m_Mutex);
    if (fd != m_Fd) {
        return Fail(EBADF);
    }
    // An open descriptor outlives unplugging, but requests on it fail with ENODEV until the device
    // is plugged in again.
    if (!m_Plugged) {
        return Fail(ENODEV);
    }
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* capability = static_cast<v4l2_capability*>(argument);
        *capability = {};
        std::strcpy(reinterpret_cast<char*>(capability->driver), "fakecam");
        std::strcpy(reinterpret_cast<char*>(capability->card), "Fake Camera");
        std::strcpy(reinterpret_cast<char*>(capability->bus_info), "usb-1");
        // Packs 5.10.3 with one byte each for the minor and patch numbers.
        capability->version = (5u << 16) | (10u << 8) | 3u;
        capability->capabilities = capabilities;
        return 0;
    }
    case VIDIOC_CROPCAP:
        return Fail(EINVAL);
    case VIDIOC_S_CROP:
        return 0;
    case VIDIOC_G_FMT:
        static_cast<v4l2_format*>(argument)->fmt.pix = m_Format;
        return 0;
    case VIDIOC_S_FMT: {
        auto* format = static_cast<v4l2_format*>(argument);
        auto found = offered.find(format->fmt.pix.pixelformat);
        // An unknown pixel format is no error: the first offered one takes its place, so at least
        // one must be offered. The size comes from that entry too, whatever was asked, and the
        // caller has to read the result back.
        if (found == offered.end()) {
            found = offered.begin();
        }
        m_Format = format->fmt.pix;
        m_Format.pixelformat = found->first;
        m_Format.width = found->second.width;
        m_Format.height = found->second.height;
        m_Format.bytesperline = bytesPerLine;
        m_Format.sizeimage = 0;
        format->fmt.pix = m_Format;
        return 0;
    }
    case VIDIOC_G_PARM: {
        auto* parameters = static_cast<v4l2_streamparm*>(argument);
        parameters->parm.capture.capability = acceptsFrameInterval ? V4L2_CAP_TIMEPERFRAME : 0;
        parameters->parm.capture.timeperframe = timePerFrame;
        return 0;
    }
    case VIDIOC_S_PARM:
        if (!acceptsFrameInterval) {
            return Fail(EINVAL);
        }
        timePerFrame = static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe;
        return 0;
    case VIDIOC_REQBUFS: {
        auto* request = static_cast<v4l2_requestbuffers*>(argument);
        if (request->memory != V4L2_MEMORY_MMAP) {
            return Fail(EINVAL);
        }
        // The count granted may differ from the count asked for, so callers must use the one
        // returned.
        request->count = buffersGranted;
        // Uses the format of this moment, so the format has to be set first. Pointers mapped from
        // earlier buffers must not be used after this.
        m_Buffers.assign(buffersGranted, std::vector<unsigned char>(FrameBytes(), 0x80));
        m_Queued.assign(buffersGranted, false);
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->index >= m_Buffers.size()) {
            return Fail(EINVAL);
        }
        buffer->length = static_cast<uint32_t>(m_Buffers[buffer->index].size());
        // The offset is only a token for the index: buffer 2 gets 8192, which Mmap divides by 4096
        // to get 2 again, however large the buffers are.
        buffer->m.offset = buffer->index * 4096;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->index >= m_Buffers.size()) {
            return Fail(EINVAL);
        }
        m_Queued[buffer->index] = true;
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (!m_Streaming || framesReady == 0) {
            return Fail(EAGAIN);
        }
        // The lowest queued index wins, not the one queued first. Clearing its mark keeps the
        // buffer out until the caller queues it again.
        for (std::size_t i = 0; i < m_Queued.size(); ++i) {
            if (m_Queued[i]) {
                m_Queued[i] = false;
                buffer->index = static_cast<uint32_t>(i);
                buffer->bytesused = static_cast<uint32_t>(m_Buffers[i].size());
                if (framesReady > 0) {
                    --framesReady;
                }
                ++m_Dequeued;
                return 0;
            }
        }
        // With no buffer queued the ready frame is not used up and stays for a later call.
        return Fail(EAGAIN);
    }
    case VIDIOC_STREAMON:
        m_Streaming = true;
        return 0;
    case VIDIOC_STREAMOFF:
        m_Streaming = false;
        return 0;
    default:
        return Fail(ENOTTY);
    }
}

void* FakeVideoDevice::Mmap(std::size_t length, int, int, int fd, off_t offset) {
    std::lock_guard lock(m_Mutex);
    std::size_t const index = static_cast<std::size_t>(offset / 4096);
    // The length must match the one VIDIOC_QUERYBUF reported exactly; it is not rounded to pages.
    if (fd != m_Fd || index >= m_Buffers.size() || length != m_Buffers[index].size()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    return m_Buffers[index].data();
}

// Nothing to release, because mapped pointers lead into memory that m_Buffers owns.
int FakeVideoDevice::Munmap(void*, std::size_t) { return 0; }

ssize_t FakeVideoDevice::Read(int fd, void* buffer, std::size_t size) {
    std::lock_guard lock(m_Mutex);
    if (fd != m_Fd) {
        return Fail(EBADF);
    }
    if (!m_Plugged) {
        return Fail(ENODEV);
    }
    if (framesReady == 0) {
        return Fail(EAGAIN);
    }
    if (framesReady > 0) {
        --framesReady;
    }
    ++m_Dequeued;
    // A short buffer gets only the start of the frame, yet the whole frame counts as taken.
    std::size_t const count = std::min(size, FrameBytes());
    std::memset(buffer, 0x80, count);
    return static_cast<ssize_t>(count);
}

} // namespace Tarvik::Camera::Test
