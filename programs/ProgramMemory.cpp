/*
 * Stores the variables and matrix definitions of robot programs under lower-case names and mirrors
 * persistent variables and the part counters into the system state. When a store gives just joints
 * or just a Cartesian pose, the data it needs is read under memoryMutex, the other form is
 * computed under kinematicMutex with memoryMutex given up, and memoryMutex is taken again to
 * write. A kinematic error does not reject the value: the given form is kept and the other is
 * marked stale, which CheckFormForMotion later turns into an exception. A worker thread runs the
 * conversions queued by SetVariableCartesianOnWorker in order.
 */
#include "programs/ProgramMemory.h"

#include "foundation/Log.h"
#include "state/StateSingleton.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace Tarvik::Programs {

namespace {

// The tolerances decide what counts as a change worth reporting, not what is stored: a value that
// differs by less is still written.
constexpr float kAngleTolerance = 0.01f;  // degrees
constexpr float kMatrixTolerance = 1e-4f; // mm, and per element of the rotation
constexpr double kNumberTolerance = 0.01;
constexpr int kJointCount = DataTypes::RobotState::JointCount;

// std::tolower needs a value in the range of unsigned char. A plain char may be negative for bytes
// above 127, so the cast must stay.
char LowerByte(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The stored name (lower case) against a query in any case, without a copy.
bool SameName(std::string const& stored, std::string_view query) {
    // Lower-casing works byte by byte and keeps the length, so names of different length cannot
    // match.
    if (stored.size() != query.size()) {
        return false;
    }
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != LowerByte(query[i])) {
            return false;
        }
    }
    return true;
}

// Angles are compared as plain numbers without wrapping, so 180 and -180 degrees count as
// different even where the rotation matrices agree. Joints have no tolerance: the smallest
// difference in one of them makes the poses differ.
bool SamePose(PoseValues const& left, PoseValues const& right) {
    if (std::fabs(left.a - right.a) > kAngleTolerance || std::fabs(left.b - right.b) > kAngleTolerance ||
        std::fabs(left.c - right.c) > kAngleTolerance) {
        return false;
    }
    if (!left.tcp.Equals(right.tcp, kMatrixTolerance)) {
        return false;
    }
    for (int i = 0; i < kJointCount; ++i) {
        if (left.joints[i] != right.joints[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

// Takes just the parts a conversion reads or writes, so that it can work on a small copy without
// memoryMutex. The stale mark is not part of a RobotState and has to be carried over separately.
PoseValues PoseValues::Of(DataTypes::RobotState const& state) {
    PoseValues pose;
    pose.tcp = state.posCartRobot;
    pose.a = state.a;
    pose.b = state.b;
    pose.c = state.c;
    std::copy(std::begin(state.posJointSetPoint), std::end(state.posJointSetPoint), pose.joints);
    return pose;
}

// Other fields of the state keep their values. The stale mark is not written either: a caller that
// stores the pose in a record must also set the record's staleForm and staleReason.
void PoseValues::WriteTo(DataTypes::RobotState& state) const {
    state.posCartRobot = tcp;
    state.a = a;
    state.b = b;
    state.c = c;
    std::copy(std::begin(joints), std::end(joints), state.posJointSetPoint);
}

std::string ToLowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = LowerByte(c);
    }
    return lower;
}

// Both constructors store the name in lower case. SameName lower-cases just the query, so a record
// with a capital letter in its name would not be found.
MemoryPosition::MemoryPosition(std::string_view name_, DataTypes::RobotState const& state, bool isStatic_)
    : name(ToLowerCase(name_)), type(Position), position(state), isStatic(isStatic_) {}

MemoryPosition::MemoryPosition(std::string_view name_, double value_, bool isStatic_)
    : name(ToLowerCase(name_)), type(Number), value(value_), isStatic(isStatic_) {}

// Throws only if the form the move needs is the one that could not be computed. With staleForm
// Joints, a request for Joints throws the stored reason, while a request for Pose passes.
void MemoryPosition::CheckFormForMotion(StaleForm needed) const {
    if (needed != StaleForm::None && staleForm == needed) {
        throw std::runtime_error(staleReason);
    }
}

// Ignores the static and persistent flags and the stale mark. Numbers count as equal within the
// tolerance, so 1.0 and 1.005 are equal; StoreVariable uses this to decide whether a replaced
// record is reported.
bool MemoryPosition::operator==(MemoryPosition const& other) const {
    if (type != other.type || name != other.name) {
        return false;
    }
    if (type == Number) {
        return std::fabs(value - other.value) <= kNumberTolerance;
    }
    return SamePose(PoseValues::Of(position), PoseValues::Of(other.position));
}

// m_Name keeps the name apart from the message, in the spelling it was asked for, so that a
// handler need not parse the text.
ProgramMemory::VariableNotDefined::VariableNotDefined(std::string const& name_)
    : std::runtime_error("Variable name \"" + name_ + "\" not defined!"), m_Name(name_) {}

ProgramMemory::MatrixNotDefined::MatrixNotDefined(std::string const& name_)
    : std::runtime_error("Matrix name \"" + name_ + "\" not defined!"), m_Name(name_) {}

ProgramMemory::ProgramMemory() {
    CreateSystemVariables();
    CreateModbusVariables();
}

// Ends the worker before the lists go, since queued conversions still store into them.
ProgramMemory::~ProgramMemory() {
    {
        // The worker stores what is queued, then ends.
        std::lock_guard lock(m_ConversionMutex);
        // Set under the mutex the worker's wait uses. Otherwise the worker could test the flag,
        // miss the notification and then sleep for good, and the join would not return.
        m_EndConversions = true;
    }
    m_ConversionQueued.notify_all();
    if (m_ConversionThread.joinable()) {
        m_ConversionThread.join();
    }
    // Taken after the join: the worker needs memoryMutex for its last stores, so holding it while
    // joining would block both threads.
    std::lock_guard lock(memoryMutex);
    variables.clear();
    matrices.clear();
}

// Linear search that takes no lock itself: the caller must hold memoryMutex. The result points to
// the live record, not a copy, so its fields must also be read and changed under that mutex.
// Returns null for an unknown name.
std::shared_ptr<MemoryPosition> ProgramMemory::Get(std::string_view name) const {
    for (auto const& variable : variables) {
        if (SameName(variable->name, name)) {
            return variable;
        }
    }
    return nullptr;
}

bool ProgramMemory::HasVariable(std::string_view name) const {
    std::lock_guard lock(memoryMutex);
    return Get(name) != nullptr;
}

int ProgramMemory::GetVariableType(std::string_view name) const {
    std::lock_guard lock(memoryMutex);
    auto const variable = Get(name);
    return variable != nullptr ? variable->type : Undefined;
}

// Returns a copy made under the lock, so the caller can read it at leisure while other threads go
// on storing. An unknown name throws, where GetVariableType answers Undefined.
MemoryPosition ProgramMemory::GetVariable(std::string_view name) const {
    std::lock_guard lock(memoryMutex);
    auto const variable = Get(name);
    if (variable == nullptr) {
        throw VariableNotDefined(std::string(name));
    }
    return *variable;
}

std::vector<std::string> ProgramMemory::GetVariableNames() const {
    std::lock_guard lock(memoryMutex);
    std::vector<std::string> names;
    names.reserve(variables.size());
    for (auto const& variable : variables) {
        names.push_back(variable->name);
    }
    return names;
}

// The copies are all made under one lock and so show the same moment.
std::vector<MemoryPosition> ProgramMemory::GetVariables() const {
    std::lock_guard lock(memoryMutex);
    std::vector<MemoryPosition> copies;
    copies.reserve(variables.size());
    for (auto const& variable : variables) {
        copies.push_back(*variable);
    }
    return copies;
}

// --- conversions ---

std::optional<ProgramMemory::Joints> ProgramMemory::ConversionSeed() const {
    // The robot's set-points of the latest cycle, which the cycle copies into
    // "#position".
    std::shared_ptr<MemoryPosition const> const current = Get("#position");
    // Without a seed the conversion starts from whatever joints the kinematic holds from its last
    // use. The caller must hold memoryMutex, as Get needs it.
    if (current == nullptr) {
        return std::nullopt;
    }
    Joints joints;
    std::copy(std::begin(current->position.posJointSetPoint), std::end(current->position.posJointSetPoint),
              joints.begin());
    return joints;
}

// The content type names the form that was given, and the other one is computed: Joints leads to a
// Cartesian pose and Cartesian to joints. Other content types leave the pose as it is.
void ProgramMemory::Convert(std::string const& name, PoseValues& pose, StoreContentType content,
                            std::optional<Joints> const& seed) {
    if (content == StoreContentType::Joints) {
        ConvertToCartesian(name, pose);
    } else if (content == StoreContentType::Cartesian) {
        ConvertToJoint(name, pose, seed);
    }
}

// Computes joints for pose.tcp. Without a kinematic it returns quietly and the given joints stay,
// unlike ConvertToCartesian, which throws. A kinematic error does not leave this method; it ends
// as a stale mark on the pose.
void ProgramMemory::ConvertToJoint(std::string const& name, PoseValues& pose, std::optional<Joints> const& seed) {
    std::lock_guard lock(kinematicMutex);
    if (kinematic == nullptr) {
        return;
    }
    try {
        // A pose can often be reached with several sets of joints. Setting the robot's joints
        // first makes the calculation start from where the robot stands and not from the variable
        // converted before.
        if (robotState != nullptr && seed.has_value()) {
            float start[kJointCount];
            std::copy(seed->begin(), seed->end(), std::begin(start));
            kinematic->SetJoints(start, false);
        }
        kinematic->SetPosition(pose.tcp, pose.joints);
        // Read into a local array first, so that an exception from GetJoints does not leave
        // pose.joints half written.
        float joints[kJointCount];
        kinematic->GetJoints(joints);
        std::copy(std::begin(joints), std::end(joints), pose.joints);
    } catch (...) {
        ReportConversionFailure(name, pose, StaleForm::Joints);
        return;
    }
    // A successful conversion must also remove an older mark, or moves would go on failing with
    // the reason of an earlier attempt.
    pose.stale = StaleForm::None;
    pose.staleReason.clear();
}

// Computes the Cartesian pose from pose.joints. No seed is needed, because the joints determine
// the pose. The missing kinematic is tested outside the try block, so that this exception reaches
// the caller and is not turned into a stale mark.
void ProgramMemory::ConvertToCartesian(std::string const& name, PoseValues& pose) {
    std::lock_guard lock(kinematicMutex);
    if (kinematic == nullptr) {
        throw std::logic_error("kinematic not set in ProgramMemory");
    }
    try {
        kinematic->SetJoints(pose.joints, false);
        // m_ConversionState is a member shared by all conversions; kinematicMutex, held here,
        // keeps two threads from using it at once.
        kinematic->GetPosition(m_ConversionState);
        pose.tcp = m_ConversionState.posCartRobot;
        // The angles are taken from the new matrix, so that a, b and c describe the same rotation
        // as tcp.
        pose.tcp.GetABCDeg(&pose.a, &pose.b, &pose.c);
    } catch (...) {
        ReportConversionFailure(name, pose, StaleForm::Pose);
        return;
    }
    pose.stale = StaleForm::None;
    pose.staleReason.clear();
}

// Must be called from inside a catch handler: the bare throw raises the exception being handled
// again to find out its type, and without one it would end the process. Pointers to text and
// strings are caught as well as std::exception; another type leaves the reason at "unknown error".
void ProgramMemory::ReportConversionFailure(std::string const& name, PoseValues& pose, StaleForm stale) {
    std::string reason = "unknown error";
    try {
        throw;
    } catch (std::exception const& e) {
        reason = e.what();
    } catch (char const* text) {
        reason = text != nullptr ? text : "";
    } catch (std::string const& text) {
        reason = text;
    } catch (...) {
    }
    // The given form is stored all the same: a program may use the value
    // with its own orientation or offsets, and a move to it as it stands
    // fails with the kinematic's text.
    if (stale == StaleForm::Joints) {
        Log::instance()->addInternal(Logging::LogLevel::WARN,
                                     "ProgramMemory: Could not convert variable %s to joints, its pose is stored "
                                     "and its joints are left as they were: %s",
                                     name, reason);
    } else {
        Log::instance()->addInternal(Logging::LogLevel::WARN,
                                     "ProgramMemory: Could not convert variable %s to a Cartesian pose, its joints "
                                     "are stored and its pose is left as it was: %s",
                                     name, reason);
    }
    // The mark names the form that is out of date, not the one that was given: Joints after a
    // failed conversion to joints, Pose after a failed conversion to a Cartesian pose.
    pose.stale = stale;
    pose.staleReason = std::move(reason);
}

// Recomputes the joints of a stored record in place. The values are copied out under memoryMutex,
// converted without it and written back under it, so a slow conversion does not hold up other
// users of the store. The caller must not hold memoryMutex, or that is lost.
void ProgramMemory::ToJoint(std::shared_ptr<MemoryPosition> const& variable) {
    PoseValues pose;
    std::optional<Joints> seed;
    std::string name;
    {
        std::lock_guard lock(memoryMutex);
        pose = PoseValues::Of(variable->position);
        seed = ConversionSeed();
        name = variable->name;
    }
    ConvertToJoint(name, pose, seed);
    std::lock_guard lock(memoryMutex);
    pose.WriteTo(variable->position);
    variable->staleForm = pose.stale;
    variable->staleReason = pose.staleReason;
}

// Works like ToJoint in the other direction. Without a kinematic the exception leaves before the
// second lock, so the record stays unchanged.
void ProgramMemory::ToCartesian(std::shared_ptr<MemoryPosition> const& variable) {
    PoseValues pose;
    std::string name;
    {
        std::lock_guard lock(memoryMutex);
        pose = PoseValues::Of(variable->position);
        name = variable->name;
    }
    ConvertToCartesian(name, pose);
    std::lock_guard lock(memoryMutex);
    pose.WriteTo(variable->position);
    variable->staleForm = pose.stale;
    variable->staleReason = pose.staleReason;
}

// The system state is updated before the callback runs, so a client that reacts to the change
// already finds the new value there.
void ProgramMemory::Report(std::shared_ptr<MemoryPosition> const& variable) {
    UpdateStateSingleton(variable);
    OnVariableChanged(variable);
}

// --- the worker of the control cycle's conversions ---

void ProgramMemory::PendingConversion::RethrowFailure() const {
    // Does nothing if the conversion succeeded. The failure is written before m_Done is set, so it
    // is to be asked for once the conversion is done.
    if (m_Failure) {
        std::rethrow_exception(m_Failure);
    }
}

std::shared_ptr<ProgramMemory::PendingConversion const>
ProgramMemory::SetVariableCartesianOnWorker(MemoryPosition const& variable, bool overwritePersistent) {
    // Returns without waiting for the kinematic; the caller follows the result through the
    // returned object. That object is shared with the worker, so the caller may drop it early
    // without ending the conversion.
    auto pending = std::make_shared<PendingConversion>();
    // The separate flag spares taking kinematicMutex here, which a running conversion may hold for
    // long.
    if (!m_HasKinematic) {
        // Without a kinematic the given joints stay, as SetVariable keeps them.
        try {
            SetVariable(variable, StoreContentType::JointsAndCartesian, overwritePersistent);
        } catch (...) {
            pending->m_Failure = std::current_exception();
        }
        pending->m_Done = true;
        return pending;
    }
    pending->m_Variable = variable;
    {
        std::lock_guard lock(memoryMutex);
        // The seed is taken now and not when the worker gets to the request, so the result depends
        // on where the robot stood at the call and not on the length of the queue.
        pending->m_Seed = ConversionSeed();
    }
    pending->m_OverwritePersistent = overwritePersistent;
    {
        std::lock_guard lock(m_ConversionMutex);
        // The worker is started with the first request. It cannot miss that request:
        // RunConversions first locks m_ConversionMutex, which is held here until the request is in
        // the queue.
        if (!m_ConversionThread.joinable()) {
            m_ConversionThread = std::thread([this] { RunConversions(); });
        }
        m_Conversions.push_back(pending);
    }
    m_ConversionQueued.notify_one();
    return pending;
}

void ProgramMemory::RunConversions() {
    std::unique_lock lock(m_ConversionMutex);
    while (true) {
        // The predicate also covers spurious wake-ups and a notification sent before the wait
        // began.
        m_ConversionQueued.wait(lock, [this] { return !m_Conversions.empty() || m_EndConversions; });
        // An empty queue after the wait means the end was asked for. As the queue is tested and
        // not the flag, requests still waiting at the end are stored first.
        if (m_Conversions.empty()) {
            return;
        }
        std::shared_ptr<PendingConversion> const pending = std::move(m_Conversions.front());
        m_Conversions.pop_front();
        // The queue is unlocked during the conversion, so new requests can be added meanwhile.
        // With a single worker taking from the front, two stores to the same name take effect in
        // the order they were queued.
        lock.unlock();
        try {
            StoreVariable(pending->m_Variable, StoreContentType::Cartesian, pending->m_OverwritePersistent,
                          &pending->m_Seed);
        } catch (...) {
            // An exception that left the thread function would end the process. It is kept for
            // RethrowFailure instead.
            pending->m_Failure = std::current_exception();
        }
        // Set last, after the store and a possible failure, so that whoever sees it finds the
        // result complete.
        pending->m_Done = true;
        lock.lock();
    }
}

// --- setters ---

bool ProgramMemory::SetVariable(MemoryPosition const& given, StoreContentType content, bool overwritePersistent) {
    // The null seed makes StoreVariable take the robot's current joints itself.
    return StoreVariable(given, content, overwritePersistent, nullptr);
}

// Replaces the whole record instead of editing it: a shared pointer handed out earlier keeps the
// old values. Returns true if the name existed, even if a persistent record was left untouched,
// and false if it was created.
bool ProgramMemory::StoreVariable(MemoryPosition const& given, StoreContentType content, bool overwritePersistent,
                                  std::optional<Joints> const* seed) {
    auto const sameName = [&given](auto const& variable) { return variable->name == given.name; };
    auto candidate = std::make_shared<MemoryPosition>(given);
    if (content == StoreContentType::Joints || content == StoreContentType::Cartesian) {
        std::optional<Joints> start;
        {
            std::lock_guard lock(memoryMutex);
            auto const stored = std::find_if(variables.begin(), variables.end(), sameName);
            // Spares a conversion whose result would be dropped. The test is repeated below under
            // the second lock, because the record may appear or change while the conversion runs.
            if (stored != variables.end() && !overwritePersistent && (*stored)->isPersistent) {
                return true;
            }
            // A non-null pointer is used as it is, even if the optional in it is empty: then the
            // conversion runs without a seed, and the current joints are not taken in its place.
            start = seed != nullptr ? *seed : ConversionSeed();
        }
        // Without memoryMutex. Only a missing kinematic throws here, leaving
        // the store as it was; a kinematic error marks the candidate.
        ConvertRecord(*candidate, content, start);
    }
    // Released after the unlock: a record replaced and a list given up.
    std::shared_ptr<MemoryPosition> old;
    VariableList released;
    MemoryLock lock(memoryMutex);
    auto stored = std::find_if(variables.begin(), variables.end(), sameName);
    if (stored == variables.end()) {
        // The new record is reported before it is inserted: no other thread
        // changes it meanwhile, and the lock is not held across the report.
        lock.unlock();
        UpdateStateSingleton(candidate);
        // A new persistent record goes to the system state but does not trigger the change
        // callback here.
        if (!candidate->isPersistent) {
            OnVariableChanged(candidate);
        }
        lock.lock();
        MakeRoom(lock, released);
        // The search has to be repeated: the lock was given up for the report, and MakeRoom may
        // have moved the list, which makes the old iterator invalid.
        stored = std::find_if(variables.begin(), variables.end(), sameName);
        if (stored == variables.end()) {
            variables.push_back(candidate);
            return false;
        }
        // Another thread created it meanwhile: this store replaces it.
    }
    old = *stored;
    if (!overwritePersistent && old->isPersistent) {
        return true;
    }
    // The flags belong to the name and not to the value. If a program stores a non-static value
    // into a static variable, the variable stays static, so Clear still keeps it.
    candidate->isStatic = old->isStatic;
    candidate->isPersistent = old->isPersistent;
    *stored = candidate;
    if (old->isPersistent) {
        // A persistent variable changed by a client or a program's Store
        // command must reach the system state, or its old value would
        // return at the next start.
        PersistReplaced(*old, candidate);
    } else if (!given.isPersistent && *old != *candidate) {
        Report(candidate);
    }
    return true;
}

// Changes the given record without taking memoryMutex, so the record must not be in the list yet.
// The stale mark is copied in both cases, as a success has to clear an older one.
void ProgramMemory::ConvertRecord(MemoryPosition& record, StoreContentType content, std::optional<Joints> const& seed) {
    if (content != StoreContentType::Joints && content != StoreContentType::Cartesian) {
        return;
    }
    PoseValues pose = PoseValues::Of(record.position);
    Convert(record.name, pose, content, seed);
    pose.WriteTo(record.position);
    record.staleForm = pose.stale;
    record.staleReason = std::move(pose.staleReason);
}

// Compares the types of the old and new records, so the old record must still be at hand after the
// replacement. The record passed in is expected to be persistent; otherwise UpdateStateSingleton
// would not store it.
void ProgramMemory::PersistReplaced(MemoryPosition const& old, std::shared_ptr<MemoryPosition const> const& record) {
    if (old.type != record->type) {
        // The system state keeps numbers and positions apart: drop the entry
        // of the old kind before the new one is stored.
        StateDeletePersistent(record->name);
    }
    UpdateStateSingleton(record);
}

// Makes sure that the next push_back needs no allocation, as the control cycle takes the same
// mutex. Called with the lock held and returns with it held, but gives it up in between: iterators
// and lookups from before the call are no longer valid. The old list goes to released, which the
// caller frees after unlocking.
void ProgramMemory::MakeRoom(MemoryLock& lock, VariableList& released) {
    while (variables.size() == variables.capacity()) {
        std::size_t const size = variables.size();
        lock.unlock();
        VariableList grown;
        // A full list of 16 gets room for 16 * 2 + 16 = 48. The constant also gives an empty list,
        // with size and capacity 0, room for its first 16 entries.
        grown.reserve(size * 2 + 16);
        lock.lock();
        if (variables.size() < variables.capacity() || grown.capacity() <= variables.size()) {
            continue; // grown meanwhile, or too small for what was added meanwhile
        }
        // Assigning within the reserved room allocates nothing, so the locked part stays short.
        grown.assign(variables.begin(), variables.end()); // in its room: copies of the pointers only
        variables.swap(grown);
        released.swap(grown);
    }
}

// Sets a number by name and changes an existing record in place, leaving its type and static flag
// alone. Returns true if the name existed; false means either that it was created or that it is
// missing and createIfMissing was not set.
bool ProgramMemory::SetVariableSingle(std::string_view name, double value, bool createIfMissing, bool persistent) {
    std::shared_ptr<MemoryPosition> created; // made without the lock
    VariableList released;                   // freed after the unlock
    MemoryLock lock(memoryMutex);
    while (true) {
        auto const variable = Get(name);
        if (variable != nullptr) {
            double const old = variable->value;
            variable->value = value;
            variable->isPersistent = persistent;
            // From 5.0 to 5.005 the new value is stored but not reported; from 5.0 to 5.02 it is
            // reported. The comparison is with the value just replaced, not with the last one
            // reported.
            if (std::fabs(old - value) > kNumberTolerance) {
                Report(variable);
            }
            return true;
        }
        if (!createIfMissing) {
            return false;
        }
        // Reached in the second round, after the record was made and the name was found to be
        // missing still. MakeRoom has provided the room for this push_back.
        if (created != nullptr) {
            variables.push_back(created);
            return false;
        }
        // The new record is made and reported before it is inserted: no
        // other thread changes it meanwhile. Another thread may create the
        // name meanwhile; this value then changes it.
        lock.unlock();
        created = std::make_shared<MemoryPosition>(name, value, false);
        created->isPersistent = persistent;
        Report(created);
        lock.lock();
        MakeRoom(lock, released);
    }
}

// Writes a pose that needs no further conversion. The caller passes the lock held and must not
// rely on it afterwards, because it is released on most ways out. A null persistent leaves the
// flag of an existing record alone and makes a new record non-persistent. Returns true if the name
// existed.
bool ProgramMemory::StorePose(MemoryLock& lock, std::string_view name, DataTypes::RobotState const* givenState,
                              PoseValues const& pose, bool createIfMissing, bool const* persistent) {
    auto variable = Get(name);
    std::shared_ptr<MemoryPosition> created; // made without the lock
    VariableList released;                   // freed after the unlock
    while (variable == nullptr) {
        if (!createIfMissing) {
            return false;
        }
        if (created != nullptr) {
            variables.push_back(created);
            lock.unlock(); // the list given up is freed without it
            return false;
        }
        // The new record is made and reported before it is inserted: no
        // other thread changes it meanwhile. Another thread may create the
        // name meanwhile; this pose then changes it.
        lock.unlock();
        // The given state matters just for a new record, where it also supplies the fields that
        // PoseValues does not cover. An existing record gets the pose alone.
        created = givenState != nullptr ? std::make_shared<MemoryPosition>(name, *givenState, false)
                                        : std::make_shared<MemoryPosition>(name, DataTypes::RobotState(), false);
        created->isPersistent = persistent != nullptr && *persistent;
        pose.WriteTo(created->position);
        created->staleForm = pose.stale;
        created->staleReason = pose.staleReason;
        Report(created);
        lock.lock();
        MakeRoom(lock, released);
        variable = Get(name);
    }
    // Kept for the comparison below, since the record is changed in place.
    PoseValues const old = PoseValues::Of(variable->position);
    pose.WriteTo(variable->position);
    variable->staleForm = pose.stale;
    if (pose.stale == StaleForm::None) {
        variable->staleReason.clear(); // the cycle's "#position": no allocation
    } else {
        variable->staleReason = pose.staleReason;
    }
    if (persistent != nullptr) {
        variable->isPersistent = *persistent;
    }
    // A number variable compares by its value, which a pose does not change.
    // The cycle's "#position" changes every cycle the robot moves and is no
    // news for anyone (the servers send it with the robot's state).
    if (variable->type == Position && !SamePose(old, pose) && !SameName(variable->name, "#position")) {
        Report(variable);
    }
    // The lock belongs to the caller and would outlive this function's locals. Unlocking here lets
    // the created record and the old list be freed without it.
    lock.unlock();
    return true;
}

// Runs the shared sequence of the pose setters: read fills the pose under memoryMutex, the
// conversion runs without it, and StorePose writes under it again. If read returns false, nothing
// is converted or stored.
bool ProgramMemory::ConvertAndStorePose(std::string_view name, DataTypes::RobotState const* givenState,
                                        std::function<bool(PoseValues&)> const& read, bool createIfMissing,
                                        StoreContentType content, bool const* persistent) {
    PoseValues pose;
    std::optional<Joints> seed;
    {
        std::lock_guard lock(memoryMutex);
        if (!read(pose)) {
            return false;
        }
        // Taken under the same lock as the pose, so both come from the same moment.
        seed = ConversionSeed();
    }
    // Without memoryMutex. Only a missing kinematic throws here, leaving the
    // record as it was; a kinematic error marks the pose.
    Convert(ToLowerCase(name), pose, content, seed);
    MemoryLock lock(memoryMutex);
    return StorePose(lock, name, givenState, pose, createIfMissing, persistent);
}

bool ProgramMemory::SetVariablePos(std::string_view name, DataTypes::RobotState const& state, bool createIfMissing,
                                   StoreContentType content, bool persistent) {
    if (content != StoreContentType::Joints && content != StoreContentType::Cartesian) {
        // Nothing to compute: one lookup and a copy (the control cycle's
        // "#position" every cycle).
        MemoryLock lock(memoryMutex);
        return StorePose(lock, name, &state, PoseValues::Of(state), createIfMissing, &persistent);
    }
    return ConvertAndStorePose(
        name, &state,
        [&](PoseValues& pose) {
            // Ends before the conversion if the name is missing and must not be created. StorePose
            // tests again, since the name may vanish meanwhile.
            if (!createIfMissing && Get(name) == nullptr) {
                return false;
            }
            pose = PoseValues::Of(state);
            return true;
        },
        createIfMissing, content, &persistent);
}

// Sets the Cartesian pose and the external axes and has the joints computed from them. The
// persistent flag is passed as null, so an existing variable keeps its own.
bool ProgramMemory::SetVariablePosCart(std::string_view name, double x, double y, double z, double a, double b,
                                       double c, double e1, double e2, double e3, bool createIfMissing) {
    return ConvertAndStorePose(
        name, nullptr,
        [&](PoseValues& pose) {
            auto const variable = Get(name);
            if (variable == nullptr && !createIfMissing) {
                return false;
            }
            // Starts from the stored values, so that if the conversion fails the first six joints
            // keep their earlier values, and the stale mark tells they do not belong to the pose.
            pose = variable != nullptr ? PoseValues::Of(variable->position) : PoseValues::Of({});
            pose.tcp(0, 3) = static_cast<float>(x);
            pose.tcp(1, 3) = static_cast<float>(y);
            pose.tcp(2, 3) = static_cast<float>(z);
            pose.a = static_cast<float>(a);
            pose.b = static_cast<float>(b);
            pose.c = static_cast<float>(c);
            // The angles are kept twice, as numbers and in the matrix. The kinematic works from
            // the matrix, so both have to be set together.
            pose.tcp.SetRotationABCDeg(pose.a, pose.b, pose.c);
            // The external axes follow the six robot joints in the array, at indexes 6 to 8. They
            // cannot be derived from the pose and must be set before the conversion, which is
            // handed these joints.
            pose.joints[6] = static_cast<float>(e1);
            pose.joints[7] = static_cast<float>(e2);
            pose.joints[8] = static_cast<float>(e3);
            return true;
        },
        createIfMissing, StoreContentType::Cartesian, nullptr);
}

// The counterpart of SetVariablePosCart: the joints are given and the pose is computed. Without a
// kinematic this throws and nothing is stored.
bool ProgramMemory::SetVariablePosJoint(std::string_view name, double a1, double a2, double a3, double a4, double a5,
                                        double a6, double e1, double e2, double e3, bool createIfMissing) {
    return ConvertAndStorePose(
        name, nullptr,
        [&](PoseValues& pose) {
            auto const variable = Get(name);
            if (variable == nullptr && !createIfMissing) {
                return false;
            }
            pose = variable != nullptr ? PoseValues::Of(variable->position) : PoseValues::Of({});
            // The loop below runs to kJointCount, which must not exceed the nine values listed
            // here.
            double const joints[] = {a1, a2, a3, a4, a5, a6, e1, e2, e3};
            for (int i = 0; i < kJointCount; ++i) {
                pose.joints[i] = static_cast<float>(joints[i]);
            }
            return true;
        },
        createIfMissing, StoreContentType::Joints, nullptr);
}

void ProgramMemory::SetKinematics(std::unique_ptr<Kinematic::RobotKinematic> newKinematic) {
    {
        std::lock_guard lock(kinematicMutex);
        kinematic.swap(newKinematic);
        // Updated under the same lock as the pointer, so that the flag and the kinematic change
        // together.
        m_HasKinematic = kinematic != nullptr;
    }
    // The previous clone is released here, outside the lock.
}

void ProgramMemory::Initialize(std::unique_ptr<Kinematic::RobotKinematic> newKinematic,
                               DataTypes::RobotState const* state) {
    {
        std::lock_guard lock(kinematicMutex);
        kinematic.swap(newKinematic);
        m_HasKinematic = kinematic != nullptr;
        robotState = state;
    }
    CreateSystemVariables();
    CreateModbusVariables();
    // The constructor has already created the counters, and CreateSystemVariables skips names that
    // exist. Their current values must therefore be set here.
    SetVariableSingle("#parts-good", StatePartsGood(), false, false);
    SetVariableSingle("#parts-bad", StatePartsBad(), false, false);
    StateLoadPersistent();
}

// Removes what programs have created. Static and persistent variables keep their values, while
// matrices stay only if they are static.
void ProgramMemory::Clear() {
    Log::addInfo("Clearing variables...");
    std::size_t kept = 0;
    {
        std::lock_guard lock(memoryMutex);
        variables.erase(
            std::remove_if(variables.begin(), variables.end(),
                           [](auto const& variable) { return !variable->isStatic && !variable->isPersistent; }),
            variables.end());
        kept = variables.size();
        for (auto entry = matrices.begin(); entry != matrices.end();) {
            // erase returns the next entry. Advancing an iterator to an erased entry would be
            // invalid.
            entry = entry->second.isStatic ? std::next(entry) : matrices.erase(entry);
        }
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "ProgramMemory: %d static variables remained",
                                 static_cast<int>(kept));
    CreateSystemVariables();
    CreateModbusVariables();
}

void ProgramMemory::OnVariableChanged(std::shared_ptr<MemoryPosition> const& variable) {
    if (variableChangedCallback) {
        variableChangedCallback(variable);
    }
}

// Called at construction, on Initialize and on Clear. Names that exist are skipped, so repeated
// calls add what is missing without resetting values.
void ProgramMemory::CreateSystemVariables() {
    DataTypes::RobotState const empty;
    struct Entry {
        char const* name;
        bool position;
        double value;
        StoreContentType content;
    };
    Entry const entries[] = {
        {"#position", true, 0.0, StoreContentType::JointsAndCartesian},
        {"#programrunning", false, 0.0, StoreContentType::Number},
        {"#logicprogramrunning", false, 0.0, StoreContentType::Number},
        {"#parts-good", false, StatePartsGood(), StoreContentType::Number},
        {"#parts-bad", false, StatePartsBad(), StoreContentType::Number},
        {"#userframe-a", true, 0.0, StoreContentType::Cartesian},
        {"#userframe-b", true, 0.0, StoreContentType::Cartesian},
        {"#userframe-c", true, 0.0, StoreContentType::Cartesian},
        {"#position-userframe", true, 0.0, StoreContentType::Cartesian},
        {"#path_index", false, -1.0, StoreContentType::Number},
    };
    for (Entry const& entry : entries) {
        if (HasVariable(entry.name)) {
            continue;
        }
        MemoryPosition const variable =
            entry.position ? MemoryPosition(entry.name, empty, true) : MemoryPosition(entry.name, entry.value, true);
        try {
            SetVariable(variable, entry.content, true);
        } catch (std::exception const&) {
            // A system variable must exist: one whose default pose the robot
            // cannot reach keeps its default joints.
            SetVariable(variable, StoreContentType::JointsAndCartesian, true);
        }
    }
}

// Gives four names for each set, counted from 1. Set 1 yields mb_num_w1, mb_pos_w1, mb_num_r1 and
// mb_pos_r1.
std::vector<std::string> ProgramMemory::ModbusVariableNames() const {
    std::vector<std::string> names;
    char buffer[16];
    for (int i = 1; i <= ModbusVariableSets; ++i) {
        for (char const* pattern : {"mb_num_w%d", "mb_pos_w%d", "mb_num_r%d", "mb_pos_r%d"}) {
            std::snprintf(buffer, sizeof buffer, pattern, i);
            names.emplace_back(buffer);
        }
    }
    return names;
}

void ProgramMemory::CreateModbusVariables() {
    if (!modbusVariablesEnabled) {
        return;
    }
    DataTypes::RobotState const empty;
    for (std::string const& name : ModbusVariableNames()) {
        if (HasVariable(name)) {
            continue;
        }
        // Relies on the patterns of ModbusVariableNames: the first seven characters tell positions
        // from numbers. Names with a new prefix would be created as numbers here.
        bool const isPosition = name.compare(0, 7, "mb_pos_") == 0;
        if (isPosition) {
            SetVariable(MemoryPosition(name, empty, true), StoreContentType::JointsAndCartesian, true);
        } else {
            SetVariable(MemoryPosition(name, 0.0, true), StoreContentType::Number, true);
        }
    }
}

void ProgramMemory::SetModbusVariablesEnabled(bool enabled) {
    if (enabled == modbusVariablesEnabled) {
        return;
    }
    // Must be set before CreateModbusVariables, which does nothing while the flag is off.
    modbusVariablesEnabled = enabled;
    if (enabled) {
        CreateModbusVariables();
        return;
    }
    std::lock_guard lock(memoryMutex);
    for (std::string const& name : ModbusVariableNames()) {
        if (auto const variable = Get(name)) {
            // The variables are not removed at once, so a running program can still read them.
            // Without the static flag, the next Clear drops those that are not persistent.
            variable->isStatic = false;
        }
    }
}

void ProgramMemory::SetRunStateVariable(char const* name, bool running) {
    try {
        double const wanted = running ? 1.0 : 0.0;
        // An unchanged state is not stored again. The exact comparison is fine here, as the values
        // set are exactly 0 and 1.
        if (GetVariable(name).value == wanted) {
            return;
        }
        SetVariable(MemoryPosition(name, wanted, true), StoreContentType::Number, true);
    } catch (...) {
        // A missing run-state variable is not an error of the interpreter.
    }
}

void ProgramMemory::OnProgramRunStateChanged(bool running) { SetRunStateVariable("#programrunning", running); }

void ProgramMemory::OnLogicProgramRunStateChanged(bool running) {
    SetRunStateVariable("#logicprogramrunning", running);
}

// The part counters are recognised by name and passed on whether persistent or not. Other
// variables reach the system state only if they are persistent.
void ProgramMemory::UpdateStateSingleton(std::shared_ptr<MemoryPosition const> const& variable) {
    if (variable->name == "#parts-good") {
        StateSetPartsGood(variable->value);
    } else if (variable->name == "#parts-bad") {
        StateSetPartsBad(variable->value);
    }
    if (!variable->isPersistent) {
        return;
    }
    StateSetPersistent(*variable);
}

// Creates a persistent variable under the first free name and returns that name. A type word other
// than "Position" or "Number", compared with case, creates nothing, yet the free name is still
// returned.
std::string ProgramMemory::AddNewPersistentVariable(std::string const& typeWord) {
    std::string name = "unnamedVariable";
    // If unnamedVariable and unnamedVariable1 are taken, the loop ends with unnamedVariable2.
    for (int i = 1; HasVariable(name); ++i) {
        name = "unnamedVariable" + std::to_string(i);
    }
    if (typeWord == "Position" || typeWord == "Number") {
        MemoryPosition variable = typeWord == "Position" ? MemoryPosition(name, DataTypes::RobotState(), false)
                                                         : MemoryPosition(name, 0.0, false);
        variable.isPersistent = true;
        SetVariable(variable, typeWord == "Position" ? StoreContentType::JointsAndCartesian : StoreContentType::Number,
                    false);
    }
    return name;
}

// The name is compared as it stands with the lower-case stored names, so it has to be given in
// lower case. The list is unlocked before the system state is changed.
void ProgramMemory::DeletePersistentVariable(std::string const& name) {
    {
        std::lock_guard lock(memoryMutex);
        variables.erase(std::remove_if(variables.begin(), variables.end(),
                                       [&](auto const& variable) { return variable->name == name; }),
                        variables.end());
    }
    if (StateDeletePersistent(name)) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "ProgramMemory: Deleted persistent variable \"%s\"",
                                     name);
    }
}

void ProgramMemory::DeleteAllPersistentVariables() {
    Log::addInfo("Clearing peristent variables...");
    // The names come from the system state and not from the records' persistent flags. A variable
    // without an entry there stays in the list.
    std::vector<std::string> const names = StatePersistentNames();
    if (names.empty()) {
        Log::addInfo("No Variables defined..");
        return;
    }
    {
        std::lock_guard lock(memoryMutex);
        variables.erase(std::remove_if(variables.begin(), variables.end(),
                                       [&](auto const& variable) {
                                           return std::find(names.begin(), names.end(), variable->name) != names.end();
                                       }),
                        variables.end());
    }
    StateDeleteAllPersistent();
    Log::addInfo("ProgramMemory: Reset persistent variables!");
}

// Returns an empty text on success, otherwise the reason. The lock is held from the lookup to the
// end, so no other thread can create the new name in between.
std::string ProgramMemory::ChangeVariableName(std::string const& oldName, std::string const& newName) {
    std::string const oldLower = ToLowerCase(oldName);
    std::string const newLower = ToLowerCase(newName);
    std::lock_guard lock(memoryMutex);
    auto const variable = Get(oldLower);
    if (variable == nullptr) {
        return "no variable " + oldLower;
    }
    // This also refuses a change of case alone: "Foo" to "foo" gives the same lower-case name,
    // which exists already.
    if (Get(newLower) != nullptr) {
        return "a variable " + newLower + " exists already";
    }
    variable->name = newLower;
    // A failure here is just logged. The record keeps its new name and the caller gets the empty
    // text of a success.
    if (!StateChangeName(oldLower, newLower)) {
        Log::instance()->addInternal(
            Logging::LogLevel::ERROR,
            "Could not change name of variable %s: Variable does not exist in variable storage.", oldLower);
    }
    return "";
}

// Returns false for an unknown name instead of creating it. The stored record is replaced by a
// number even if it was a position.
bool ProgramMemory::ChangeNumVariable(std::string const& name, double value) {
    MemoryPosition variable(name, value, false);
    try {
        // The flag is copied because SetVariable creates the record anew, with the flags given
        // here, if the name is deleted in between.
        variable.isPersistent = GetVariable(name).isPersistent;
    } catch (VariableNotDefined const&) {
        return false;
    }
    SetVariable(variable, StoreContentType::Number, true);
    return true;
}

// Stores the pose and the joints just as given, without a conversion. The values are x, y, z at 0
// to 2, the angles a, b, c at 3 to 5 and nine joints at 6 to 14. The change callback is not
// called.
bool ProgramMemory::ChangePositionVariable(std::string const& name, std::array<float, 15> const& values) {
    std::lock_guard lock(memoryMutex);
    auto const stored = std::find_if(variables.begin(), variables.end(),
                                     [&](auto const& variable) { return SameName(variable->name, name); });
    if (stored == variables.end()) {
        return false;
    }
    // Keeps the old record alive after its place in the list is taken, as its type is compared
    // below.
    std::shared_ptr<MemoryPosition> const old = *stored;
    // Copying the old record carries over its name and its static and persistent flags.
    auto const changed = std::make_shared<MemoryPosition>(*old);
    DataTypes::RobotState& state = changed->position;
    state.posCartRobot(0, 3) = values[0];
    state.posCartRobot(1, 3) = values[1];
    state.posCartRobot(2, 3) = values[2];
    state.SetABC(values[3], values[4], values[5]);
    std::copy(values.begin() + 6, values.end(), state.posJointSetPoint);
    changed->type = Position;
    changed->value = 0.0;
    *stored = changed;
    if (old->isPersistent) {
        PersistReplaced(*old, changed);
    }
    return true;
}

// Replaces the whole state of "#position" in place and reports nothing. ConversionSeed takes its
// joints from here, so later conversions start from this state.
void ProgramMemory::OnPoseChanged(DataTypes::RobotState const& state) {
    std::lock_guard lock(memoryMutex);
    if (auto const variable = Get("#position")) {
        variable->position = state;
    }
}

bool ProgramMemory::HasMatrixDefinition(std::string_view name) const {
    std::string const lower = ToLowerCase(name); // allocated without the lock
    std::lock_guard lock(memoryMutex);
    return matrices.count(lower) != 0;
}

// Returns a copy, so a later SetMatrixDefinition does not affect what the caller holds. An unknown
// name throws with the spelling that was asked for.
MatrixDefinition ProgramMemory::GetMatrixDefinition(std::string_view name) const {
    std::string const lower = ToLowerCase(name); // allocated without the lock
    std::lock_guard lock(memoryMutex);
    auto const found = matrices.find(lower);
    if (found == matrices.end()) {
        throw MatrixNotDefined(std::string(name));
    }
    return found->second.definition;
}

void ProgramMemory::SetMatrixDefinition(std::string_view name, MatrixDefinition const& definition, bool isStatic) {
    // The map's node is made without the lock and spliced in under it; the
    // definition it replaces is freed after the unlock.
    std::map<std::string, MemoryMatrix> made;
    made.emplace(ToLowerCase(name), MemoryMatrix{isStatic, definition});
    // A node can be moved between maps without allocating. It is declared before the lock and so
    // destroyed after it, which frees a replaced definition outside the lock.
    auto node = made.extract(made.begin());
    std::lock_guard lock(memoryMutex);
    auto const found = matrices.find(node.key());
    if (found != matrices.end()) {
        // The swap also exchanges the static flag: unlike a variable, a matrix takes over the flag
        // of the latest store.
        std::swap(found->second, node.mapped());
    } else {
        matrices.insert(std::move(node));
    }
}

// The system-state side of the persistent variables.

double ProgramMemory::StatePartsGood() const { return StateSingleton::m_Instance.GetPartsGood(); }

double ProgramMemory::StatePartsBad() const { return StateSingleton::m_Instance.GetPartsBad(); }

void ProgramMemory::StateSetPartsGood(double value) { StateSingleton::m_Instance.SetPartsGood(value); }

void ProgramMemory::StateSetPartsBad(double value) { StateSingleton::m_Instance.SetPartsBad(value); }

// StateSetPersistent and StateLoadPersistent cast between the two enums. A value added or moved in
// one of them alone would turn a mark into another after a restart.
static_assert(static_cast<int>(StaleForm::None) == static_cast<int>(PersistentStale::None) &&
                  static_cast<int>(StaleForm::Joints) == static_cast<int>(PersistentStale::Joints) &&
                  static_cast<int>(StaleForm::Pose) == static_cast<int>(PersistentStale::Pose),
              "the system state keeps the stale form by its value");

void ProgramMemory::StateSetPersistent(MemoryPosition const& variable) {
    if (variable.type == Number) {
        StateSingleton::m_Instance.SetPersistentUserNumVar(variable.name, variable.value);
    } else {
        StateSingleton::m_Instance.SetPersistentUserPosVar(
            variable.name, variable.position, static_cast<PersistentStale>(variable.staleForm), variable.staleReason);
    }
}

bool ProgramMemory::StateChangeName(std::string const& oldName, std::string const& newName) {
    return StateSingleton::m_Instance.ChangePersistentUserVarName(oldName, newName);
}

bool ProgramMemory::StateDeletePersistent(std::string const& name) {
    return StateSingleton::m_Instance.DeletePersistentVariable(name);
}

std::vector<std::string> ProgramMemory::StatePersistentNames() const {
    std::vector<std::string> names;
    StateSingleton::m_Instance.GetPersistentVarNames(names);
    return names;
}

void ProgramMemory::StateDeleteAllPersistent() { StateSingleton::m_Instance.DeletePersistentUserVars(); }

// Brings the persistent variables back into the list as they were stored, without running the
// kinematic.
void ProgramMemory::StateLoadPersistent() {
    // Read at start-up, before the control cycle runs: nothing else changes
    // the system state's maps meanwhile. The loop works on copies, since
    // storing a variable writes back into those maps.
    StateSingleton const& state = StateSingleton::m_Instance;
    if (state.persistentNumVars.empty() && state.persistentPosVars.empty()) {
        return;
    }
    auto const numbers = state.persistentNumVars;
    auto const positions = state.persistentPosVars;
    auto const marks = state.persistentPosStale;
    // The second argument from the end makes SetVariableSingle create a missing name; one that
    // exists takes the stored value and becomes persistent.
    for (auto const& [name, value] : numbers) {
        SetVariableSingle(name, value, !HasVariable(name), true);
    }
    for (auto const& [name, position] : positions) {
        // A position stored with stale joints (or pose) stays so: a move
        // must not go to the joints of an earlier pose after a restart.
        PoseValues pose = PoseValues::Of(position);
        auto const mark = marks.find(name);
        // Other values of the stored form are not cast and leave the pose unmarked.
        if (mark != marks.end() &&
            (mark->second.form == PersistentStale::Joints || mark->second.form == PersistentStale::Pose)) {
            pose.stale = static_cast<StaleForm>(mark->second.form);
            pose.staleReason = mark->second.reason;
            if (pose.staleReason.empty()) {
                // A move to it fails with this text.
                pose.staleReason = pose.stale == StaleForm::Joints ? "the stored joints do not belong to the pose"
                                                                   : "the stored pose does not belong to the joints";
            }
        }
        bool const persistent = true;
        // Locked anew for each variable, because StorePose gives the lock up.
        MemoryLock lock(memoryMutex);
        StorePose(lock, name, &position, pose, true, &persistent);
    }
}

} // namespace Tarvik::Programs
