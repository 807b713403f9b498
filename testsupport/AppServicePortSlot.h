#pragma once
// The program's app service listens on one of ten ports from 5000 on the
// host's loopback. A test process that starts the program (or listens there
// itself) first holds one of a few host-wide slots, kept until the process
// ends, so that tests run side by side never take every port: a test that
// finds every slot held waits for one. A test binary that a test starts as
// its helper, with AppServiceSlotHeldVariable set, uses the slot its starter
// holds for it.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace Tarvik::Test {

// Each test starts at most two programs at once: five slots keep within the ten ports.
inline constexpr int AppServicePortSlots = 5;
inline constexpr char AppServiceSlotHeldVariable[] = "TARVIK_TEST_APP_SERVICE_SLOT_HELD";

// Holds one slot for the rest of the process; a second call holds nothing more.
// After ten minutes without a free slot the test goes on without one.
inline void HoldAppServicePortSlot() {
    static bool const held = [] {
        char const* const starter = std::getenv(AppServiceSlotHeldVariable);
        if (starter != nullptr && *starter != '\0') {
            return true;
        }
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (true) {
            for (int slot = 0; slot < AppServicePortSlots; ++slot) {
                std::string const path =
                    (std::filesystem::temp_directory_path() / ("tarvik-app-service-slot-" + std::to_string(slot)))
                        .string();
                // Close-on-exec: a started program never inherits the slot.
                int const fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
                if (fd < 0) {
                    continue;
                }
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    return true; // the descriptor stays open: the lock ends with the process
                }
                ::close(fd);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }();
    static_cast<void>(held);
}

} // namespace Tarvik::Test
