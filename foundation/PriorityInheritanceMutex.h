#pragma once
// Mutexes for the state that the control cycle shares with threads of
// ordinary priority. While a thread of higher priority waits for one, the
// kernel runs its holder at the waiter's priority until it unlocks, so that
// ordinary load on the same cores cannot keep the holder, and with it the
// cycle, from going on (priority inheritance). They are Lockable: use them
// with std::lock_guard, std::unique_lock and std::condition_variable_any.
//
// Where the system gives no priority inheritance (an emulator, a libc
// without it) they are plain mutexes; Inherits() tells which.

#include <pthread.h>

namespace Tarvik {

class PriorityInheritanceMutex {
public:
    PriorityInheritanceMutex() : PriorityInheritanceMutex(PTHREAD_MUTEX_NORMAL) {}
    ~PriorityInheritanceMutex();
    PriorityInheritanceMutex(PriorityInheritanceMutex const&) = delete;
    PriorityInheritanceMutex& operator=(PriorityInheritanceMutex const&) = delete;

    void lock();
    void unlock();
    bool try_lock();

    // True when the holder inherits the priority of its waiters.
    bool Inherits() const { return m_Inherits; }
    pthread_mutex_t* native_handle() { return &m_Mutex; }

protected:
    explicit PriorityInheritanceMutex(int type);

private:
    pthread_mutex_t m_Mutex;
    bool m_Inherits{false};
};

// The same for a lock that its holder may take again.
class RecursivePriorityInheritanceMutex : public PriorityInheritanceMutex {
public:
    RecursivePriorityInheritanceMutex() : PriorityInheritanceMutex(PTHREAD_MUTEX_RECURSIVE) {}
};

} // namespace Tarvik
