/*
 * Holds one process-wide shared pointer under a mutex; a copy handed out keeps its object alive
 * even after another one is installed.
 */
#include "programs/AppCalls.h"

#include <mutex>

namespace Tarvik::Programs {

namespace {

std::mutex installedMutex;
std::shared_ptr<AppCalls> installed; // guarded by installedMutex

} // namespace

void InstallAppCalls(std::shared_ptr<AppCalls> calls) {
    std::lock_guard lock(installedMutex);
    installed = std::move(calls);
}

std::shared_ptr<AppCalls> InstalledAppCalls() {
    std::lock_guard lock(installedMutex);
    return installed;
}

} // namespace Tarvik::Programs
