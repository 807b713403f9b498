#include "sensors/SerialPort.h"

#include "foundation/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace Tarvik::Sensors {

using namespace std::chrono_literals;
using Logging::LogLevel;

int OpenSerialPort(std::string const& path, std::string const& prefix, SleepFunction const& sleep) {
    Log* const log = Log::instance();
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) {
        log->addInternal(LogLevel::WARN, prefix + "Trying serial port %s - does not exist", path);
        return -1;
    }
    log->addInternal(LogLevel::INFO, prefix + "Trying serial port " + path);
    int const fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    sleep(100ms);
    if (fd < 0) {
        log->addInternal(LogLevel::WARN, prefix + "Port not available");
        return -1;
    }
    log->addInternal(LogLevel::INFO, prefix + "Opened successfully. Configuring...");
    auto fail = [&](std::string const& message) {
        log->addInternal(LogLevel::ERROR, message);
        ::close(fd);
        return -1;
    };
    if (!::isatty(fd)) {
        return fail("Error: device is not a tty...");
    }
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return fail(prefix + "Could not get current tty configuration...");
    }
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | ICRNL | IXON);
    settings.c_oflag = 0;
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    settings.c_cflag |= CS8;
    settings.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, B115200) != 0 || ::cfsetospeed(&settings, B115200) != 0) {
        return fail(prefix + "Could not set baud rate...");
    }
    if (::tcsetattr(fd, TCSAFLUSH, &settings) != 0) {
        return fail(prefix + "Could not set new configuration...");
    }
    sleep(100ms);
    log->addInternal(LogLevel::INFO, prefix + "Connection successful");
    return fd;
}

} // namespace Tarvik::Sensors
