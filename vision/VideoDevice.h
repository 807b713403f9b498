#pragma once
// The few system calls a video capture device is driven through (file
// status, open, ioctl, memory map, read, close). The system version makes the
// real calls; tests put a device of their own in its place. Every call returns
// what the system call returns and leaves the error in errno.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace Tarvik::Camera {

class IVideoDevice {
public:
    virtual ~IVideoDevice() = default;
    virtual int Stat(std::string const& path, struct stat& status) = 0;
    virtual int Open(std::string const& path, int flags) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void* Mmap(std::size_t length, int protection, int flags, int fd, off_t offset) = 0;
    virtual int Munmap(void* start, std::size_t length) = 0;
    virtual ssize_t Read(int fd, void* buffer, std::size_t size) = 0;
    virtual int Close(int fd) = 0;
};

class SystemVideoDevice : public IVideoDevice {
public:
    static std::shared_ptr<IVideoDevice> Instance();

    int Stat(std::string const& path, struct stat& status) override;
    int Open(std::string const& path, int flags) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    void* Mmap(std::size_t length, int protection, int flags, int fd, off_t offset) override;
    int Munmap(void* start, std::size_t length) override;
    ssize_t Read(int fd, void* buffer, std::size_t size) override;
    int Close(int fd) override;
};

} // namespace Tarvik::Camera
