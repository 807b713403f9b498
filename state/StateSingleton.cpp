/*
 * Carries messages, the failure reason, the operating counters and the parts counts of the
 * process-wide state. Static entry points forward to m_Instance, where a text goes to the client
 * hook first and, for display messages, then into a ring that the display empties by polling.
 * Messages, counters and parts counts each have a mutex of their own, so a slow reader of one
 * group does not block the others. Counters grow either singly, waiting for the lock, or as a
 * batch that gives up when the lock is not free.
 */
#include "state/StateSingleton.h"

#include "foundation/Filesystem.h"
#include "foundation/Log.h"

#include <cstdio>
#include <utility>

namespace Tarvik {

namespace {

// A front message stays at least this long after the previous one went.
constexpr std::chrono::nanoseconds MessageHoldTime{500999999};

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool BeginsWith(std::string const& text, char const* prefix) { return text.rfind(prefix, 0) == 0; }

// "MyRobots/<folder>/<name>" gives "<name>"; other texts stay as they are.
std::string WithoutMyRobotsFolder(std::string const& text) {
    if (!BeginsWith(text, "MyRobots")) {
        return text;
    }
    return Filesystem::TrimTopFolder(Filesystem::TrimTopFolder(text));
}

} // namespace

StateSingleton StateSingleton::m_Instance;

// 1570 minutes are 26 full hours, hence 1 day, 2 hours and 10 minutes: "  1 days   02 h   10 min".
std::string GetHourString(int minutes) {
    int const days = (minutes / 60) / 24;
    int const hours = minutes / 60 - days * 24;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%3.1d days   %.2d h   %.2d min", days, hours, minutes % 60);
    return buffer;
}

// --- message hook ---

StateSingleton::MessageHook& StateSingleton::MessageHook::operator=(Function function) {
    // An empty function becomes a null pointer, so assigning one uninstalls the hook and operator
    // bool turns false.
    auto installed = function ? std::make_shared<Function const>(std::move(function)) : nullptr;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Function = std::move(installed);
    return *this;
}

StateSingleton::MessageHook::operator bool() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Function != nullptr;
}

void StateSingleton::MessageHook::operator()(std::string const& text) const {
    std::shared_ptr<Function const> function;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The copied pointer keeps the function alive while it runs, even if another thread
        // replaces the hook meanwhile. The old function can therefore still be running after an
        // assignment has returned.
        function = m_Function;
    }
    // Called without the lock: the hook may take locks of its own owner.
    if (function) {
        (*function)(text);
    }
}

// --- construction and time ---

StateSingleton::StateSingleton()
    : m_Clock([] { return std::chrono::steady_clock::now(); }),
      m_WallClock([] { return std::chrono::system_clock::now(); }) {
    for (auto& message : messageRing) {
        message.reserve(96);
    }
}

void StateSingleton::SetClock(Clock clock) { m_Clock = std::move(clock); }

void StateSingleton::SetWallClock(WallClock clock) { m_WallClock = std::move(clock); }

// The clock must be callable, since an empty std::function throws here. DisplayGetMessage calls
// this with m_MessageMutex held, so a replacement clock must not use the message functions.
std::chrono::steady_clock::time_point StateSingleton::Now() const { return m_Clock(); }

// --- messages and the failure reason ---

void StateSingleton::ServerSetMessage(std::string const& text) { m_Instance.SendToServer(text); }

void StateSingleton::DisplayAndServerSetMessage(std::string const& text) { m_Instance.AddMessage(text); }

void StateSingleton::SetSeriousFailReason(std::string const& reason) { m_Instance.StoreSeriousFailReason(reason); }

void StateSingleton::SetOpModeSeriousFail(std::string const& reason) { m_Instance.EnterSeriousFail(reason); }

// The reference follows later changes of robotGripper; a caller that needs a fixed value has to
// copy it.
std::string const& StateSingleton::GetRobotGripper() { return m_Instance.robotGripper; }

std::string StateSingleton::GetRobotGripperNonTemporary() { return WithoutMyRobotsFolder(m_Instance.robotGripper); }

std::string StateSingleton::GetRobotTypeNonTemporary() { return WithoutMyRobotsFolder(m_Instance.robotType); }

void StateSingleton::SendToServer(std::string const& text) const { serverMessageHook(text); }

void StateSingleton::AddMessage(std::string const& text) {
    // Sent before the lock is taken: the mutex is not recursive, and a hook that reads the failure
    // reason on this thread would otherwise lock it twice.
    SendToServer(text);
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    if (messageCount == MaxQueuedMessages) {
        // Full: the oldest message gives way.
        messageOldest = (messageOldest + 1) % MaxQueuedMessages;
        // The freed slot is the one written next: with the oldest at 3 and ten queued, the oldest
        // moves to 4, nine remain and (4 + 9) % 10 gives slot 3 again.
        --messageCount;
    }
    messageRing[(messageOldest + messageCount) % MaxQueuedMessages].assign(text);
    ++messageCount;
}

void StateSingleton::StoreSeriousFailReason(std::string const& reason) {
    {
        std::lock_guard<std::mutex> lock(m_MessageMutex);
        seriousFailReason = reason;
    }
    // An empty reason clears the stored one without telling the clients. The lock has been
    // released by now because the hook runs in SendToServer.
    if (!reason.empty()) {
        SendToServer("Serious Failure " + reason);
    }
}

void StateSingleton::EnterSeriousFail(std::string const& reason) {
    Log::instance()->addInternal(Logging::LogLevel::FATAL, "Serious failure occured: %s", reason);
    // Set ahead of the reason, so that threads polling opMode see the failure before the client
    // hook runs, however long that takes.
    opMode.store(SERIOUS_FAIL);
    StoreSeriousFailReason(reason);
}

std::string StateSingleton::GetSeriousFailReason() const {
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    return seriousFailReason;
}

// Meant to be polled: a message is returned again on each call until the hold time has passed. One
// that arrives after a longer quiet spell is returned once and removed by that same call.
bool StateSingleton::DisplayGetMessage(std::string* out) {
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    if (messageCount == 0) {
        return false;
    }
    out->assign(messageRing[messageOldest]);
    auto const now = Now();
    // No switch time exists before the first message, so this call starts the hold period instead
    // of measuring against it.
    if (firstMessage) {
        firstMessage = false;
        lastMessageSwitch = now;
        return true;
    }
    // A call exactly 500999999 ns after the last switch still keeps the message; one nanosecond
    // more removes it.
    if (now - lastMessageSwitch <= MessageHoldTime) {
        return true;
    }
    // Handed out once more on the call that removes it.
    messageOldest = (messageOldest + 1) % MaxQueuedMessages;
    --messageCount;
    lastMessageSwitch = now;
    return true;
}

void StateSingleton::DisplaySetFilename(std::string const& name) {
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    displayFilename = name;
    // A flag marks the pending name, so an empty or repeated name is delivered too. A second name
    // set before the display asks replaces the first.
    displayFilenamePending = true;
}

bool StateSingleton::DisplayGetFilename(std::string* out) {
    std::lock_guard<std::mutex> lock(m_MessageMutex);
    if (!displayFilenamePending) {
        return false;
    }
    *out = displayFilename;
    displayFilenamePending = false;
    return true;
}

// --- counters ---

int32_t StateSingleton::GetSystemVar(SystemVar var) const {
    std::lock_guard<std::mutex> lock(m_CounterMutex);
    switch (var) {
    case SystemVar::UpTimeComplete:
        return UpTimeComplete;
    case SystemVar::UpTimeLast:
        return UpTimeLast;
    case SystemVar::UpTimeEnabled:
        return UpTimeEnabled;
    case SystemVar::UpTimeMotion:
        return UpTimeMotion;
    case SystemVar::ProgramStarts:
        return ProgramStarts;
    case SystemVar::ProgramStartsLast:
        return ProgramStartsLast;
    case SystemVar::JointDirChangesJ1:
        return JointDirChangesJ1;
    case SystemVar::JointDirChangesJ2:
        return JointDirChangesJ2;
    case SystemVar::JointDirChangesJ3:
        return JointDirChangesJ3;
    case SystemVar::JointDirChangesJ4:
        return JointDirChangesJ4;
    case SystemVar::JointDirChangesJ5:
        return JointDirChangesJ5;
    case SystemVar::JointDirChangesJ6:
        return JointDirChangesJ6;
    case SystemVar::JointDirChangesJ7:
        return JointDirChangesJ7;
    case SystemVar::JointDirChangesJ8:
        return JointDirChangesJ8;
    case SystemVar::JointDirChangesJ9:
        return JointDirChangesJ9;
    case SystemVar::PlatformDist:
        return PlatformDist;
    }
    // Reached by numbers cast to SystemVar that match no enumerator, such as 6 or 20.
    return -1;
}

// Takes no lock itself, so callers hold m_CounterMutex. With 59990 ms accumulated, adding 20 gives
// 60010, which carries one minute and leaves 10 ms for the next call.
void StateSingleton::AddMinutes(int32_t& counter, int32_t& accumulatorMs, int32_t amountMs) {
    accumulatorMs += amountMs;
    if (accumulatorMs > 59999) {
        accumulatorMs -= 60000;
        ++counter;
    }
}

void StateSingleton::IncreaseSystemVariables(SystemVar var, int32_t amount) {
    std::lock_guard<std::mutex> lock(m_CounterMutex);
    switch (var) {
    case SystemVar::UpTimeComplete:
        // The time since this start-up grows with the complete time only.
        AddMinutes(UpTimeComplete, UpTimeCompleteMs, amount);
        AddMinutes(UpTimeLast, UpTimeLastMs, amount);
        break;
    case SystemVar::UpTimeEnabled:
        AddMinutes(UpTimeEnabled, UpTimeEnabledMs, amount);
        break;
    case SystemVar::UpTimeMotion:
        AddMinutes(UpTimeMotion, UpTimeMotionMs, amount);
        break;
    case SystemVar::ProgramStarts:
        ProgramStarts += amount;
        ProgramStartsLast += amount;
        break;
    case SystemVar::JointDirChangesJ1:
        ++JointDirChangesJ1;
        break;
    case SystemVar::JointDirChangesJ2:
        ++JointDirChangesJ2;
        break;
    case SystemVar::JointDirChangesJ3:
        ++JointDirChangesJ3;
        break;
    case SystemVar::JointDirChangesJ4:
        ++JointDirChangesJ4;
        break;
    case SystemVar::JointDirChangesJ5:
        ++JointDirChangesJ5;
        break;
    case SystemVar::JointDirChangesJ6:
        ++JointDirChangesJ6;
        break;
    case SystemVar::JointDirChangesJ7:
        ++JointDirChangesJ7;
        break;
    case SystemVar::JointDirChangesJ8:
        ++JointDirChangesJ8;
        break;
    case SystemVar::JointDirChangesJ9:
        ++JointDirChangesJ9;
        break;
    case SystemVar::PlatformDist:
        ++PlatformDist;
        break;
    // These two grow along with UpTimeComplete and ProgramStarts; counting them here as well would
    // add the same time or start twice.
    case SystemVar::UpTimeLast:
    case SystemVar::ProgramStartsLast:
        break;
    }
}

bool StateSingleton::TryAddCycleCounters(int32_t completeMs, int32_t enabledMs, int32_t motionMs,
                                         int32_t const (&directionChanges)[9]) {
    // try_to_lock may also fail without another holder, so false only tells the caller that
    // nothing was added and the amounts are still its own to keep.
    std::unique_lock<std::mutex> lock(m_CounterMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false;
    }
    AddMinutes(UpTimeComplete, UpTimeCompleteMs, completeMs);
    AddMinutes(UpTimeLast, UpTimeLastMs, completeMs);
    AddMinutes(UpTimeEnabled, UpTimeEnabledMs, enabledMs);
    AddMinutes(UpTimeMotion, UpTimeMotionMs, motionMs);
    // The order ties directionChanges[0] to J1 and directionChanges[8] to J9. Unlike
    // IncreaseSystemVariables, the loop adds the given amounts instead of one.
    int32_t* const joints[9] = {&JointDirChangesJ1, &JointDirChangesJ2, &JointDirChangesJ3,
                                &JointDirChangesJ4, &JointDirChangesJ5, &JointDirChangesJ6,
                                &JointDirChangesJ7, &JointDirChangesJ8, &JointDirChangesJ9};
    for (int i = 0; i < 9; ++i) {
        *joints[i] += directionChanges[i];
    }
    return true;
}

void StateSingleton::SetPartsGood(double value) {
    std::lock_guard<std::mutex> lock(m_StoreMutex);
    // Setting the value already held queues no write, so a program repeating it every cycle does
    // not cause the file to be rewritten. NaN compares unequal to itself and queues one each time.
    if (value != partsGood) {
        partsGood = value;
        writeQueued = true;
    }
}

void StateSingleton::SetPartsBad(double value) {
    std::lock_guard<std::mutex> lock(m_StoreMutex);
    if (value != partsBad) {
        partsBad = value;
        writeQueued = true;
    }
}

double StateSingleton::GetPartsGood() const {
    std::lock_guard<std::mutex> lock(m_StoreMutex);
    return partsGood;
}

// Each getter locks for itself, so a good and a bad count read one after the other may belong to
// different moments.
double StateSingleton::GetPartsBad() const {
    std::lock_guard<std::mutex> lock(m_StoreMutex);
    return partsBad;
}

} // namespace Tarvik
