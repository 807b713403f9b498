// Locking the process's memory, each case in a child process of its own so
// that the test binary's own memory stays as it is.

#include "foundation/MemoryLock.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace Tarvik {
namespace {

// Runs `child` in a forked process; its exit status (0 when all held).
int InChild(std::function<int()> const& child) {
    pid_t const pid = fork();
    if (pid == 0) {
        _exit(child());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Drops the privilege to lock memory without limit from the calling process.
bool DropLockPrivilege() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    data[0].effective &= ~(1u << CAP_IPC_LOCK);
    data[0].permitted &= ~(1u << CAP_IPC_LOCK);
    data[0].inheritable &= ~(1u << CAP_IPC_LOCK);
    return syscall(SYS_capset, &header, data) == 0;
}

// With the privilege (root, or no limit) the pages the process touches stay
// locked, those it touches after the lock too; the cycle's stack is faulted
// in by PrefaultStack.
TEST(MemoryLock, WithThePrivilegeTouchedPagesStayLocked) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime makes mlockall do nothing";
#endif
    bool privileged = geteuid() == 0;
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) {
        privileged = true;
    }
    if (!privileged) {
        GTEST_SKIP() << "this process may not lock its memory without limit";
    }
    EXPECT_EQ(InChild([] {
                  if (LockedMemoryBytes() != 0) {
                      return 1;
                  }
                  MemoryLockResult const result = LockProcessMemory();
                  if (!result.locked || !result.reason.empty()) {
                      return 2;
                  }
                  std::size_t const before = LockedMemoryBytes();
                  if (before == 0) {
                      return 3;
                  }
                  // 16 MB allocated and written after the lock are locked too.
                  std::vector<char> block(16u << 20);
                  std::memset(block.data(), 1, block.size());
                  std::size_t const after = LockedMemoryBytes();
                  if (after < before + (15u << 20)) {
                      return 4;
                  }
                  PrefaultStack(256 * 1024);
                  return LockedMemoryBytes() >= after ? 0 : 5;
              }),
              0);
}

// Without the privilege and with a finite limit the memory stays unlocked
// (locked up to the limit, later allocations would fail) and the reason
// names the limit; the process allocates as before.
TEST(MemoryLock, WithoutThePrivilegeTheMemoryStaysUnlockedAndAllocationsWork) {
    EXPECT_EQ(InChild([] {
                  rlimit const small{64 * 1024, 64 * 1024};
                  if (setrlimit(RLIMIT_MEMLOCK, &small) != 0) {
                      return 1;
                  }
                  if (geteuid() == 0 && !DropLockPrivilege()) {
                      return 2;
                  }
                  MemoryLockResult const result = LockProcessMemory();
                  if (result.locked || result.reason.find("64 kB") == std::string::npos) {
                      return 3;
                  }
                  if (LockedMemoryBytes() != 0) {
                      return 4;
                  }
                  std::vector<char> block(64u << 20);
                  std::memset(block.data(), 1, block.size());
                  return block[block.size() - 1] == 1 ? 0 : 5;
              }),
              0);
}

} // namespace
} // namespace Tarvik
