/*
 * Wraps a pthread mutex that asks for priority inheritance when it is created and settles for a
 * plain one when the system refuses; locking then goes straight to the pthread calls, and a failed
 * lock throws.
 */
#include "foundation/PriorityInheritanceMutex.h"

#include <cerrno>
#include <system_error>

namespace Tarvik {

PriorityInheritanceMutex::PriorityInheritanceMutex(int type) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, type);
    // If this is refused, the attributes keep their default protocol, so the first init below
    // already makes a plain mutex.
    m_Inherits = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) == 0;
    int result = pthread_mutex_init(&m_Mutex, &attributes);
    if (result != 0 && m_Inherits) {
        // Refused with the protocol: a plain mutex then.
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
        m_Inherits = false;
        // The type set above is still in the attributes, so a recursive mutex stays recursive in
        // the fallback.
        result = pthread_mutex_init(&m_Mutex, &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
    if (result != 0) {
        throw std::system_error(result, std::generic_category(), "pthread_mutex_init");
    }
}

PriorityInheritanceMutex::~PriorityInheritanceMutex() { pthread_mutex_destroy(&m_Mutex); }

void PriorityInheritanceMutex::lock() {
    int const result = pthread_mutex_lock(&m_Mutex);
    if (result != 0) {
        // EDEADLK or EAGAIN (the recursion count): a fault of the caller,
        // as std::mutex reports it.
        throw std::system_error(result, std::generic_category(), "pthread_mutex_lock");
    }
}

void PriorityInheritanceMutex::unlock() { pthread_mutex_unlock(&m_Mutex); }

// A mutex that is held and an error both give false.
bool PriorityInheritanceMutex::try_lock() { return pthread_mutex_trylock(&m_Mutex) == 0; }

} // namespace Tarvik
