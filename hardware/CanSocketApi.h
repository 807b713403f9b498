#pragma once
// The operating-system calls of the SocketCAN back end behind a thin seam, so
// that its framing, write throttling and disconnect can run over a socket
// pair where the kernel has no CAN sockets. Every call answers and sets errno
// exactly as the system call does.

#include <memory>

#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace Tarvik::Hardware {

class ICanSocketApi {
public:
    virtual ~ICanSocketApi() = default;

    virtual int Socket(int domain, int type, int protocol) = 0;
    // The interface-index lookup (SIOCGIFINDEX) and other interface requests.
    virtual int Ioctl(int fd, unsigned long request, ifreq* request_data) = 0;
    virtual int Bind(int fd, sockaddr const* address, socklen_t length) = 0;
    virtual int Poll(pollfd* fds, nfds_t count, int timeout) = 0; // timeout in ms
    virtual ssize_t Read(int fd, void* buffer, size_t count) = 0;
    virtual ssize_t Write(int fd, void const* buffer, size_t count) = 0;
    virtual int Close(int fd) = 0;

protected:
    ICanSocketApi() = default;
    ICanSocketApi(ICanSocketApi const&) = default;
    ICanSocketApi& operator=(ICanSocketApi const&) = default;
};

// The real system calls.
class SystemCanSocketApi : public ICanSocketApi {
public:
    int Socket(int domain, int type, int protocol) override;
    int Ioctl(int fd, unsigned long request, ifreq* request_data) override;
    int Bind(int fd, sockaddr const* address, socklen_t length) override;
    int Poll(pollfd* fds, nfds_t count, int timeout) override;
    ssize_t Read(int fd, void* buffer, size_t count) override;
    ssize_t Write(int fd, void const* buffer, size_t count) override;
    int Close(int fd) override;
};

} // namespace Tarvik::Hardware
