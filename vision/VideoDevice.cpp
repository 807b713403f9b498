/*
 * Passes each call straight to the kernel without retries or state of its own, so an interrupted
 * call reaches the caller as -1 with EINTR in errno.
 */
#include "vision/VideoDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Tarvik::Camera {

// The local static is built once, on the first call, even when threads race for it, and callers
// share that one object.
std::shared_ptr<IVideoDevice> SystemVideoDevice::Instance() {
    static std::shared_ptr<IVideoDevice> const system = std::make_shared<SystemVideoDevice>();
    return system;
}

int SystemVideoDevice::Stat(std::string const& path, struct stat& status) { return ::stat(path.c_str(), &status); }

int SystemVideoDevice::Open(std::string const& path, int flags) { return ::open(path.c_str(), flags); }

int SystemVideoDevice::Ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

// The null start address lets the kernel choose the place; a failure comes back as MAP_FAILED, not
// null.
void* SystemVideoDevice::Mmap(std::size_t length, int protection, int flags, int fd, off_t offset) {
    return ::mmap(nullptr, length, protection, flags, fd, offset);
}

int SystemVideoDevice::Munmap(void* start, std::size_t length) { return ::munmap(start, length); }

ssize_t SystemVideoDevice::Read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }

int SystemVideoDevice::Close(int fd) { return ::close(fd); }

} // namespace Tarvik::Camera
