#include "hardware/CanSocketApi.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace Tarvik::Hardware {

int SystemCanSocketApi::Socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }

int SystemCanSocketApi::Ioctl(int fd, unsigned long request, ifreq* request_data) {
    return ::ioctl(fd, request, request_data);
}

int SystemCanSocketApi::Bind(int fd, sockaddr const* address, socklen_t length) { return ::bind(fd, address, length); }

int SystemCanSocketApi::Poll(pollfd* fds, nfds_t count, int timeout) { return ::poll(fds, count, timeout); }

ssize_t SystemCanSocketApi::Read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }

ssize_t SystemCanSocketApi::Write(int fd, void const* buffer, size_t count) { return ::write(fd, buffer, count); }

int SystemCanSocketApi::Close(int fd) { return ::close(fd); }

} // namespace Tarvik::Hardware
