// The methods of the app service that read and command the robot. They run
// on the gRPC server's threads: they read published copies (the robot state,
// the kinematic model), hand what touches the cycle's working state to the
// control cycle, and use the interpreters, which lock themselves.

#include "apps/AppConversions.h"
#include "apps/AppManager.h"

#include "project/ProjectManager.h"
#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/ValueCheck.h"
#include "foundation/Version.h"
#include "hardware/SystemSupport.h"
#include "kinematics/KinematicException.h"
#include "kinematics/KinematicState.h"
#include "motion/RobotMaster.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace Tarvik::Apps {

namespace {

// Lower bound for MoveTo, compared with "less than": 0.001 itself passes, while 0.0005, zero and
// negative velocities are refused.
constexpr float SmallestMoveVelocity = 0.001f;
constexpr auto StartRetryPeriod = std::chrono::milliseconds(10);
// MoveTo tries Start() at once and then every StartRetryPeriod while this window lasts. Since each
// sleep takes at least 10 ms, that makes at most six retries after the first attempt, and the call
// is held up by little more than 60 ms.
constexpr auto StartRetryWindow = std::chrono::milliseconds(60);
// Frame for the absolute and the base-relative Cartesian moves when the request has no frame or an
// empty one.
constexpr char const* DefaultFrame = "#base";
constexpr auto AppStop = Programs::IPO::APP;

// A request of `app` to `method` that found no `owner` ("RobotMaster", "ProjectManager").
void LogMissing(char const* owner, char const* method, std::string const& app) {
    // Owner and method become part of the format string, so callers must pass plain literals
    // without a percent sign. The app name comes from the request and is therefore passed as an
    // argument.
    Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                 std::string("AppManager: No ") + owner + " in " + method + " request from app '%s'",
                                 app);
}

// The reply of handlers whose RunOnCycle returned false. What the lambda should have filled in
// must not be used then.
grpc::Status CycleUnavailable() { return CreateStatusCancelled("control cycle not available", ""); }

// A request that ended in an exception: logged, and cancelled with its text.
grpc::Status FailedRequest(char const* method, std::string const& app, std::string const& what) {
    Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                 std::string("AppManager: Failed to execute ") + method + " request from app '%s': %s",
                                 app, StringUtils::Excerpt(what));
    // The caller gets the text of the exception as it is, while the log line above takes only the
    // excerpt.
    return CreateStatusCancelled(std::string("exception in ") + method, what);
}

bool Finite(double value) { return ValueCheck::Finite(value) == ValueCheck::Refusal::None; }

// An empty list counts as finite. That fits TakeValues, which puts 0 in place of values that are
// not there.
bool Finite(google::protobuf::RepeatedField<double> const& values) {
    for (double value : values) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

bool Finite(tarvikapp::Vector3 const& v) { return Finite(v.x()) && Finite(v.y()) && Finite(v.z()); }

// Up to `count` values of the list, from `offset` on in `out`; missing ones 0.
template <std::size_t N>
void TakeValues(google::protobuf::RepeatedField<double> const& values, std::array<float, N>& out, std::size_t offset,
                std::size_t count) {
    // The caller must keep offset + count within N. With the external joints {10, 20}, offset 6
    // and count 3, out[6] becomes 10, out[7] becomes 20 and out[8] becomes 0. Values in the list
    // beyond count are ignored.
    for (std::size_t i = 0; i < count; ++i) {
        out[offset + i] =
            static_cast<int>(i) < values.size() ? static_cast<float>(values.Get(static_cast<int>(i))) : 0.0f;
    }
}

// What loading a program named by a request did to an interpreter.
struct ProgramLoad {
    bool cleared{false}; // the name was empty: the interpreter was emptied
    bool present{false}; // a program stands loaded afterwards
    int answer{0};       // the loader's answer
};

// Loads the named program into the interpreter, or empties it for an empty
// name. A name that left no program loaded is logged with the interpreter's
// `kind` ("motion", "logic"). Names that leave the program folder are refused
// by the loader.
ProgramLoad LoadOrClear(Programs::IPO& interpreter, std::string const& program, char const* kind) {
    ProgramLoad load;
    // Emptying reports cleared and leaves present false, so callers have to test cleared first.
    // Otherwise a wanted clear would look like a failed load.
    if (program.empty()) {
        interpreter.DeleteAll();
        load.cleared = true;
        return load;
    }
    // A load that fails leaves the program loaded before: not the one asked for.
    std::string failure;
    load.answer = interpreter.LoadProgramSynchronous(program, false, &failure);
    // IsProgramLoaded() alone is not enough: after a failed load it can still be true because of
    // the previous program. Only an empty failure text together with a loaded program means that
    // the requested one stands there.
    load.present = failure.empty() && interpreter.IsProgramLoaded();
    if (!load.present) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     std::string("AppManager: Could not load ") + kind + " program '%s'",
                                     StringUtils::Excerpt(program));
    }
    return load;
}

// The robot of a kinematic translation; none is logged with `what`.
std::shared_ptr<RobotMaster> TranslationRobot(std::weak_ptr<RobotMaster> const& master, char const* what) {
    // The returned pointer keeps the robot alive until the handler is done, even if its owner lets
    // go of it meanwhile.
    std::shared_ptr<RobotMaster> robot = master.lock();
    if (robot == nullptr) {
        Log::addError(std::string("AppManager: ") + what + " conversion requested but RobotMaster is invalid");
    }
    return robot;
}

// A private copy of the published model: the cycle's own model is never touched.
std::unique_ptr<Kinematic::RobotKinematic> PrivateModel(RobotMaster const& robot) {
    auto const published = robot.PublishedModel();
    if (published == nullptr) {
        // Both translations call this inside their try block. The error is no KinematicException,
        // so TranslationFailed logs it and answers with the general error.
        throw std::runtime_error("no kinematic model published");
    }
    return published->clone();
}

// The robot state as last published; left as it is where no copier is set.
void CopyState(AppManager::RobotStateCopier const& copy, DataTypes::RobotState& state) {
    if (copy) {
        copy(state);
    }
}

// The state as an app reads it; the axis layout comes from the robot's hardware.
void ConvertState(std::weak_ptr<RobotMaster> const& master, DataTypes::RobotState const& state,
                  tarvikapp::RobotState& message) {
    // Without a robot there is no axis layout to convert with, and the message stays as it was
    // passed in.
    if (auto const robot = master.lock()) {
        Utils::convert_to_grpc_type(state, message, robot->hardwareProtocol);
    }
}

} // namespace

// Common entry check of the commands. A null result means that refusal has been set and must be
// returned as the reply; with a robot, refusal is left alone. The app is checked before the robot,
// so an app that is not enabled gets that answer in either case. The shared pointer holds the
// robot for the whole request.
std::shared_ptr<RobotMaster> AppManager::RobotForRequest(char const* method, std::string const& app,
                                                      grpc::Status& refusal) const {
    if (IsAppRequestValid(app) == nullptr) {
        refusal = STATUS_CANCELLED_APP_NOT_ENABLED;
        return nullptr;
    }
    std::shared_ptr<RobotMaster> robot = m_robotMaster.lock();
    if (robot == nullptr) {
        LogMissing("RobotMaster", method, app);
        refusal = STATUS_CANCELLED_NO_ROBOT_MASTER;
    }
    return robot;
}

// Robot state and kinematics.

grpc::Status AppManager::GetTCP(grpc::ServerContext*, tarvikapp::GetTCPRequest const* request,
                                tarvikapp::Matrix44* response) {
    if (IsAppRequestValid(request->app_name()) == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    // The pose comes from the published state alone, so this request needs no lock on the robot.
    // Without a copier the reply carries the pose of a default-constructed state.
    DataTypes::RobotState state;
    CopyState(m_updateRobotState, state);
    Utils::convert_to_grpc_type(state.posCartRobot, *response);
    return grpc::Status::OK;
}

grpc::Status AppManager::GetRobotState(grpc::ServerContext*, tarvikapp::RobotStateRequest const* request,
                                       tarvikapp::RobotState* response) {
    if (IsAppRequestValid(request->app_name()) == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    DataTypes::RobotState state;
    CopyState(m_updateRobotState, state);
    ConvertState(m_robotMaster, state, *response);
    return grpc::Status::OK;
}

grpc::Status AppManager::GetRobotStateStream(grpc::ServerContext* context, tarvikapp::RobotStateRequest const* request,
                                             grpc::ServerWriter<tarvikapp::RobotState>* writer) {
    // Taken before anything else and, as the first local, released last. The slot therefore covers
    // the whole life of the stream, including the time in which the stall watch still knows it.
    StreamSlot const slot(*this, context, "GetRobotStateStream");
    if (!slot.Taken()) {
        return TooManyStreams("GetRobotStateStream");
    }
    if (IsAppRequestValid(request->app_name()) == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    // Registers the call with the stall watch until this method returns. The watch keeps a pointer
    // to the context, which gRPC keeps valid only as long as the handler runs.
    StreamStallWatch::Stream watched(m_stalledStreams, context, "GetRobotStateStream");
    DataTypes::RobotState state;
    // Starts as true so that the reader gets the current state at once instead of waiting for the
    // next one to be published.
    bool fresh = true;
    while (m_running && !context->IsCancelled()) {
        if (fresh) {
            CopyState(m_updateRobotState, state);
            tarvikapp::RobotState message;
            ConvertState(m_robotMaster, state, message);
            // Write() can block for as long as the reader takes nothing. Only the time between
            // these two marks counts as a stall, so a quiet robot that publishes no new state
            // never gets its stream cancelled by the watch.
            watched.BeginWrite();
            bool const written = writer->Write(message);
            watched.EndWrite();
            // A failed write means the call is over, be it that the client has gone or that the
            // stall watch has cancelled it.
            if (!written) {
                break;
            }
        }
        // At most one message per published state; the wait is cut short so
        // that a cancelled call or a manager going away ends the stream.
        NewState const next = m_waitForNewRobotState ? m_waitForNewRobotState(StateStreamPoll) : NewState::Ended;
        if (next == NewState::Ended) {
            break;
        }
        // When the wait merely ran out, nothing is sent, but the loop comes round to check
        // m_running and the cancellation again.
        fresh = next == NewState::Published;
    }
    return grpc::Status::OK;
}

// Streams whose reader takes nothing.

namespace {

// Taken from the steady clock, so setting the system time can neither fake a stall nor hide one.
// The plain integer lets a stream keep its start time in one value, with 0 free to mean that no
// write is going on.
int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

AppManager::StreamStallWatch::~StreamStallWatch() {
    {
        // The flag is set under the mutex so that Run() cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // Joined after the lock is released, because Run() needs the mutex to wake up and leave;
    // joining with it held would deadlock. The thread does not exist if no stream was ever opened.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

AppManager::StreamStallWatch::Stream::Stream(StreamStallWatch& watch, grpc::ServerContext* context,
                                             char const* method)
    : m_watch(watch), m_context(context), m_method(method) {
    std::lock_guard lock(m_watch.m_mutex);
    // The thread is started by the first stream and then serves all later ones. Testing and
    // starting under the mutex keeps two streams that open together from starting two threads, and
    // m_stop keeps a late stream from starting one during shutdown.
    if (!m_watch.m_thread.joinable() && !m_watch.m_stop) {
        m_watch.m_thread = std::thread([watch = &m_watch] { watch->Run(); });
    }
    m_watch.m_streams.insert(this);
}

AppManager::StreamStallWatch::Stream::~Stream() {
    // Run() holds the same mutex while it walks the set and calls TryCancel(). Once this lock has
    // been gained and the entry erased, the watch can no longer reach this stream or its context.
    std::lock_guard lock(m_watch.m_mutex);
    m_watch.m_streams.erase(this);
}

// Raised to at least 1 because 0 is the mark for "not writing". No lock is taken here, so a write
// never waits for the watch.
void AppManager::StreamStallWatch::Stream::BeginWrite() { m_writeSince = std::max<int64_t>(SteadyNanoseconds(), 1); }

void AppManager::StreamStallWatch::Stream::EndWrite() { m_writeSince = 0; }

void AppManager::StreamStallWatch::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        // Read anew in each round, so a changed stall time applies from the next round on.
        auto const stall = m_stallTime.load();
        // A stalled write is found within a quarter of the stall time.
        m_wake.wait_for(lock, std::max(stall / 4, std::chrono::milliseconds(1)), [this] { return m_stop; });
        int64_t const now = SteadyNanoseconds();
        int64_t const limit = std::chrono::duration_cast<std::chrono::nanoseconds>(stall).count();
        // Holds the method names and not the streams: once the mutex is released for logging, a
        // cancelled stream may be destroyed at any moment. The names must outlive their streams,
        // as string literals do.
        std::vector<char const*> ended;
        for (Stream* stream : m_streams) {
            int64_t const since = stream->m_writeSince.load();
            // Passes over streams that are not writing, those already cancelled, so that each is
            // cancelled and logged once, and those still within the limit. A write that began
            // after now was read gives a negative difference, which also counts as within the
            // limit.
            if (since == 0 || stream->m_cancelled || now - since < limit) {
                continue;
            }
            // The call's context lives while the stream is registered.
            stream->m_cancelled = true;
            stream->m_context->TryCancel();
            ended.push_back(stream->m_method);
        }
        if (ended.empty()) {
            continue;
        }
        lock.unlock(); // no stream waits for the log
        for (char const* method : ended) {
            Log::instance()->addInternal(Logging::LogLevel::WARN,
                                         "AppManager: %s ended, its reader has taken no message for %d ms",
                                         std::string(method), static_cast<int>(stall.count()));
        }
        // The loop condition, the wait and the walk over the set all need the mutex held again.
        lock.lock();
    }
}

namespace {

// Turns an exception into the kinematic state of a translation reply. A KinematicException is an
// expected result, such as a target the arm can't reach, and goes to the app with its own code and
// without a log entry. Everything else is logged and reported as the general error. It is a
// template because the two reply types share only the name of the setter.
template <typename Response>
void TranslationFailed(Response& response, std::exception const& e, char const* what) {
    if (auto const* kinematic = dynamic_cast<Kinematic::KinematicException const*>(&e)) {
        response.set_kinematicstate(Utils::convert_to_grpc_type(kinematic->GetErrorCode()));
        return;
    }
    Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                 std::string("AppManager: ") + what + " conversion failed with exception: %s",
                                 std::string(e.what()));
    response.set_kinematicstate(tarvikapp::KINEMATIC_ERROR_ErrGeneral);
}

// The first nine values, rounded to float; missing ones 0.
void JointValues(google::protobuf::RepeatedField<double> const& values, float (&joints)[9]) {
    // A request with six joints leaves entries 6 to 8, the external axes, at 0. Values after the
    // ninth are ignored.
    for (int i = 0; i < 9; ++i) {
        joints[i] = i < values.size() ? static_cast<float>(values.Get(i)) : 0.0f;
    }
}

} // namespace

// Forward translation. Apart from a refused app or an absent robot, the call itself returns OK and
// the outcome stands in the kinematic state of the reply, so clients have to read that field
// before they use the position.
grpc::Status AppManager::TranslateJointToCart(grpc::ServerContext*, tarvikapp::JointToCartRequest const* request,
                                              tarvikapp::JointToCartResponse* response) {
    if (IsAppRequestValid(request->app_name()) == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    auto const robot = TranslationRobot(m_robotMaster, "Joint-To-Cart");
    if (robot == nullptr) {
        return STATUS_CANCELLED_NO_ROBOT_MASTER;
    }
    float joints[9];
    JointValues(request->joints(), joints);
    // Checked after the rounding to float, so a double too large for a float, which becomes
    // infinite, is caught along with NaN.
    for (float joint : joints) {
        if (!std::isfinite(joint)) {
            response->set_kinematicstate(tarvikapp::KINEMATIC_ERROR_JOINT_NAN);
            return grpc::Status::OK;
        }
    }
    try {
        // Each call works on its own clone. SetJoints changes the model, and with a shared one two
        // requests on different server threads would overwrite each other's joints between setting
        // them and reading the position.
        std::unique_ptr<Kinematic::RobotKinematic> const model = PrivateModel(*robot);
        model->SetJoints(joints, false);
        DataTypes::RobotState state;
        model->GetPosition(state);
        Utils::convert_to_grpc_type(state.posCartRobot, *response->mutable_position());
        response->set_kinematicstate(tarvikapp::KINEMATIC_NORMAL);
    } catch (std::exception const& e) {
        // mutable_position() may already have created the field when the exception came. Clearing
        // it keeps a failed reply from carrying a position.
        response->clear_position();
        TranslationFailed(*response, e, "Joint-To-Cart");
    }
    return grpc::Status::OK;
}

grpc::Status AppManager::TranslateCartToJoint(grpc::ServerContext*, tarvikapp::CartToJointRequest const* request,
                                              tarvikapp::CartToJointResponse* response) {
    if (IsAppRequestValid(request->app_name()) == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    auto const robot = TranslationRobot(m_robotMaster, "Cart-to-Joint");
    if (robot == nullptr) {
        return STATUS_CANCELLED_NO_ROBOT_MASTER;
    }
    float start[9];
    JointValues(request->joints(), start);
    // All inputs share one result: a position or orientation that is not finite is also answered
    // with JOINT_NAN, not just a bad joint.
    bool finite = Finite(request->position()) && Finite(request->orientation());
    for (float joint : start) {
        finite = finite && std::isfinite(joint);
    }
    if (!finite) {
        response->set_kinematicstate(tarvikapp::KINEMATIC_ERROR_JOINT_NAN);
        return grpc::Status::OK;
    }
    try {
        std::unique_ptr<Kinematic::RobotKinematic> const model = PrivateModel(*robot);
        // The model is set to the joints of the request before it is asked for the solution, so
        // the result does not depend on where the robot happens to stand.
        model->SetJoints(start, false);
        DataTypes::Vector3 const position = Utils::convert_from_grpc_type(request->position());
        DataTypes::Vector3 const orientation = Utils::convert_from_grpc_type(request->orientation());
        // The first six entries go in as 0, and the last three go in with the external axes of the
        // request. All nine are sent back, in the same order as in the request.
        float result[9]{0, 0, 0, 0, 0, 0, start[6], start[7], start[8]};
        model->TranslateCartBaseToJoints(position, orientation, result);
        for (float value : result) {
            response->add_joints(value);
        }
        response->set_kinematicstate(tarvikapp::KINEMATIC_NORMAL);
    } catch (std::exception const& e) {
        // An app must not find a partly filled joint list next to an error state.
        response->clear_joints();
        TranslationFailed(*response, e, "Cart-to-Joint");
    }
    return grpc::Status::OK;
}

// System information and statistics.

grpc::Status AppManager::GetSystemInfo(grpc::ServerContext*, tarvikapp::SystemInfoRequest const* request,
                                       tarvikapp::SystemInfo* response) {
    if (IsAppRequestValid(request->app_name()) == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    response->set_version_major(ApiVersionMajor);
    response->set_version_minor(ApiVersionMinor);
    response->set_version_patch(ApiVersionPatch);
    response->set_version(Version::GetVersionMajorMinorPatch());
    switch (Hardware::SystemSupport::GetSystemType()) {
    case Hardware::SystemSupport::LinuxGeneric:
    case Hardware::SystemSupport::WSL:
        response->set_system_type(tarvikapp::SystemInfo::Linux_x86);
        break;
    case Hardware::SystemSupport::Raspberry:
        response->set_system_type(tarvikapp::SystemInfo::Raspberry);
        break;
    case Hardware::SystemSupport::Windows:
        response->set_system_type(tarvikapp::SystemInfo::Windows);
        break;
    // System types without a case of their own are reported as Other, so a new one needs a case
    // here to be told apart.
    default:
        response->set_system_type(tarvikapp::SystemInfo::Other);
        break;
    }
    response->set_device_id(m_deviceId);
    {
        // The enclosing braces let go of the project manager before the request goes on to wait
        // for the control cycle.
        auto const project = m_projectManager.lock();
        if (project == nullptr) {
            LogMissing("ProjectManager", "GetSystemInfo", request->app_name());
            return CreateStatusCancelled("project manager not available", "");
        }
        response->set_project_file(project->GetProjectFileName());
        response->set_project_title(project->GetRobotName());
        response->set_project_author(project->GetConfigAuthor());
    }
    auto const robot = m_robotMaster.lock();
    if (robot == nullptr) {
        LogMissing("RobotMaster", "GetSystemInfo", request->app_name());
        return STATUS_CANCELLED_NO_ROBOT_MASTER;
    }
    // Carries the values from the control cycle to this thread. The lambda only copies, and the
    // reply is built afterwards, which keeps the time spent inside the cycle short.
    struct RobotFacts {
        std::string type;
        int velocitySetting{0};
        bool simulation{false};
        int cycleTimeMs{0};
        // By index: robot, external, tool and platform axes, then the number of digital I/O
        // modules. They stay 0 when the robot has no hardware protocol.
        unsigned axes[5]{};
    } facts;
    bool const read = robot->RunOnCycle("GetSystemInfo", [&facts, &robot] {
        facts.type = robot->robotType;
        facts.velocitySetting = robot->velocitySetting;
        facts.simulation = robot->simulation;
        facts.cycleTimeMs = robot->cycleTimeMs;
        if (auto const& protocol = robot->hardwareProtocol) {
            facts.axes[0] = protocol->GetRobotAxisCount();
            facts.axes[1] = protocol->GetExternalAxisCount();
            facts.axes[2] = protocol->GetToolAxisCount();
            facts.axes[3] = protocol->GetPlatformAxisCount();
            facts.axes[4] = protocol->GetDigitalIOModuleCount();
        }
    });
    if (!read) {
        return CycleUnavailable();
    }
    // Makes the path separators the same on every platform: a type stored as maker\arm is sent as
    // maker/arm.
    std::replace(facts.type.begin(), facts.type.end(), '\\', '/');
    response->set_robot_type(facts.type);
    // Only the setting 2 is reported as 48 V; every other value comes out as 24 V.
    response->set_voltage(facts.velocitySetting == 2 ? tarvikapp::SystemInfo::Voltage48V
                                                     : tarvikapp::SystemInfo::Voltage24V);
    response->set_is_simulation(facts.simulation);
    response->set_cycle_time_target(static_cast<float>(facts.cycleTimeMs));
    // The local copy keeps the timer alive while it is read. Without a timer the three measured
    // cycle times stay unset, and the target time above is still sent.
    if (std::shared_ptr<Timer> const timer = robot->timer) {
        Timer::CycleStatistics const statistics = timer->GetCycleStatistics();
        // The integer division drops everything below a microsecond before the result becomes
        // milliseconds: 10234567 ns gives 10234 and then 10.234 ms.
        auto const milliseconds = [](int64_t ns) { return static_cast<float>((ns / 1000) / 1000.0); };
        response->set_cycle_time_avg(milliseconds(statistics.averageCycleTime));
        response->set_cycle_time_max(milliseconds(statistics.maxCycleTime));
        response->set_cycle_time_min(milliseconds(statistics.minCycleTime));
    }
    response->set_workload(robot->cycleWorkload);
    response->set_robot_axis_count(facts.axes[0]);
    response->set_external_axis_count(facts.axes[1]);
    response->set_tool_axis_count(facts.axes[2]);
    response->set_platform_axis_count(facts.axes[3]);
    response->set_digital_io_module_count(facts.axes[4]);
    return grpc::Status::OK;
}

grpc::Status AppManager::GetStatistics(grpc::ServerContext* context, tarvikapp::StatisticsRequest const* request,
                                       tarvikapp::StatisticsResponse* response) {
    if (IsAppRequestValid(request->app_name()) == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    // Stands before the reset and before the reading of the counters, because a write still queued
    // for either of them would otherwise come too late for this reply.
    WaitForQueuedWrites(context, {"#parts-good", "#parts-bad"});
    auto const robot = m_robotMaster.lock();
    if (robot == nullptr) {
        Log::addError("AppManager: Statistics info requested but RobotMaster is invalid");
        return STATUS_CANCELLED_NO_ROBOT_MASTER;
    }
    if (request->reset_parts_counter()) {
        Log::addInfo("AppManager: Resetting parts counters");
        robot->programMemory.SetVariableSingle("#parts-good", 0, true, true);
        robot->programMemory.SetVariableSingle("#parts-bad", 0, true, true);
    }
    StateSingleton const& system = StateSingleton::m_Instance;
    // The indices used below are the numeric values of SystemVar. Renumbering that enum changes
    // what these fields report without any error from the compiler.
    auto const var = [&system](int index) {
        return static_cast<uint32_t>(system.GetSystemVar(static_cast<SystemVar>(index)));
    };
    response->set_uptime_complete(var(0));
    response->set_uptime_last(var(1));
    response->set_uptime_enabled(var(2));
    response->set_uptime_motion(var(3));
    response->set_program_starts_total(var(4));
    response->set_program_starts_last(var(5));
    std::chrono::nanoseconds duration{0};
    // The duration belongs to the motion interpreter and is fetched in the cycle. It is written
    // through a reference to the local, so it may be read only after RunOnCycle has returned true.
    if (!robot->RunOnCycle("GetStatistics", [&duration, &robot] { duration = robot->ipo.GetLastProgramDuration(); })) {
        return CycleUnavailable();
    }
    // Whole milliseconds first, then seconds: 12345678901 ns gives 12345 and then 12.345 s.
    response->set_program_duration_last(static_cast<float>((duration.count() / 1000000) / 1000.0));
    response->set_parts_good(static_cast<float>(system.GetPartsGood()));
    response->set_parts_bad(static_cast<float>(system.GetPartsBad()));
    // Six values for the robot axes from 10 to 15, followed by three for the external axes from 16
    // to 18. Both lists are sent in axis order.
    for (int i = 10; i < 16; ++i) {
        response->add_robot_axis_direction_changes(var(i));
    }
    for (int i = 16; i < 19; ++i) {
        response->add_external_axis_direction_changes(var(i));
    }
    return grpc::Status::OK;
}

// Motion state and interpreters.

void AppManager::convert_to_grpc_type(Programs::IPO const& interpreter,
                                      tarvikapp::MotionState_InterpolatorState& message) {
    switch (interpreter.GetRunState()) {
    case Programs::IPO::RUNNING:
        message.set_runstate(tarvikapp::RUNNING);
        break;
    case Programs::IPO::PAUSED:
        message.set_runstate(tarvikapp::PAUSED);
        break;
    // Every state other than running or paused is reported as not running.
    default:
        message.set_runstate(tarvikapp::NOT_RUNNING);
        break;
    }
    // Read once, so that both comparisons below judge the same value even if the mode is changed
    // meanwhile. Anything but REPEAT and STEP is reported as SINGLE.
    Programs::IPO::ReplayMode const mode = interpreter.replayMode;
    message.set_replay_mode(mode == Programs::IPO::REPEAT
                                ? tarvikapp::REPEAT
                                : (mode == Programs::IPO::STEP ? tarvikapp::STEP : tarvikapp::SINGLE));
    std::string main;
    int mainCount = 0;
    // The main program is the one that was loaded, the active one the one being worked on, which
    // can differ inside a subprogram. The command count sent below is that of the active program,
    // to match the current command index; the main program's count is not sent.
    interpreter.GetMainProgramInfo(main, mainCount);
    std::string active;
    int activeCount = 0;
    interpreter.GetActiveProgramInfo(active, activeCount);
    message.set_main_program_name(main);
    message.set_current_program_name(active);
    message.set_current_program_idx(interpreter.activeProgramIdx);
    message.set_program_count(static_cast<uint32_t>(interpreter.GetProgramCount()));
    message.set_current_command_idx(interpreter.GetCurrentCommandIdx());
    message.set_command_count(static_cast<uint32_t>(activeCount));
}

// Builds the full motion state that GetMotionState and the setters return. The three interpreters
// are read directly on the request's thread, whereas the position interface belongs to the control
// cycle and is read there. The parts are therefore taken one after another and are not a snapshot
// of a single moment.
void AppManager::convert_to_grpc_type(std::shared_ptr<RobotMaster> const& robot, tarvikapp::MotionState& message) {
    convert_to_grpc_type(robot->ipo, *message.mutable_motion_ipo());
    convert_to_grpc_type(robot->ipoLogic, *message.mutable_logic_ipo());
    convert_to_grpc_type(robot->ipoMoveTo, *message.mutable_move_to_ipo());
    bool started = false;
    bool inUse = false;
    unsigned port = 0;
    robot->RunOnCycle("GetMotionState", [&] {
        started = robot->IsPositionInterfaceStarted();
        inUse = robot->IsPositionInterfaceInUse();
        port = robot->GetPositionInterfacePort();
    });
    tarvikapp::MotionState_PositionInterfaceState& position = *message.mutable_position_interface();
    position.set_is_enabled(started);
    position.set_is_in_use(inUse);
    position.set_port(port);
    // Only a default for callers with nothing to report. A handler whose command can fail has to
    // set its own result after this conversion, or it would be overwritten with true.
    message.set_request_successful(true);
}

grpc::Status AppManager::GetMotionState(grpc::ServerContext*, tarvikapp::GetMotionStateRequest const* request,
                                        tarvikapp::MotionState* response) {
    grpc::Status refusal;
    auto const robot = RobotForRequest("GetMotionState", request->app_name(), refusal);
    if (robot == nullptr) {
        return refusal;
    }
    convert_to_grpc_type(robot, *response);
    return grpc::Status::OK;
}

// Applies the optional parts of a request in a fixed order: program, start position, replay mode,
// run state. A failed step does not end the request but clears ok, which holds back the later
// steps that depend on it. If a program can't be loaded and RUNNING is asked for too, nothing is
// started, and the reply shows the actual state with request_successful false.
grpc::Status AppManager::SetMotionInterpolator(grpc::ServerContext*,
                                               tarvikapp::MotionInterpolatorRequest const* request,
                                               tarvikapp::MotionState* response) {
    grpc::Status refusal;
    auto const robot = RobotForRequest("SetMotionInterpolator", request->app_name(), refusal);
    if (robot == nullptr) {
        return refusal;
    }
    Programs::IPO& ipo = robot->ipo;
    bool ok = true;
    try {
        if (request->has_main_program()) {
            ProgramLoad const load = LoadOrClear(ipo, request->main_program(), "motion");
            // An emptied interpreter counts as success. Otherwise the program must be there and
            // the loader must have answered LoadAccepted.
            ok = load.cleared || (load.present && load.answer == Programs::IPO::LoadAccepted);
        }
        if (request->has_start_at() && ok) {
            tarvikapp::MotionInterpolatorRequest_StartAt const& startAt = request->start_at();
            // A start position without a program name, or with an empty one, refers to the main
            // program, which may have been loaded a few lines above.
            std::string const program =
                startAt.has_program() && !startAt.program().empty() ? startAt.program() : ipo.GetMainProgramFile();
            // A runtime_error from StartAt only marks the request as failed, so the replay mode
            // and a pause or stop in the same request still take effect. Exceptions of other types
            // reach the outer handler and cancel the call.
            try {
                ok = ipo.StartAt(program, static_cast<int>(startAt.command()), false) != 0;
            } catch (std::runtime_error const& e) {
                Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                             "AppManager: Could not start at in motion program '%s' at command %d: %s",
                                             StringUtils::Excerpt(request->main_program()),
                                             static_cast<int>(startAt.command()), StringUtils::Excerpt(e.what()));
                ok = false;
            }
        }
        // Set before the run state, so that a start in the same request already runs in the new
        // mode. It is applied even if loading failed.
        if (request->has_replay_mode()) {
            tarvikapp::ReplayMode const mode = request->replay_mode();
            // Chosen as every operator's choice is: while a referencing
            // program has the interpreter, it is also the mode handed back.
            robot->referencingWithProgram.ChooseReplayMode(
                mode == tarvikapp::REPEAT ? Programs::IPO::REPEAT
                                          : (mode == tarvikapp::STEP ? Programs::IPO::STEP : Programs::IPO::SINGLE));
        }
        if (request->has_runstate()) {
            if (request->runstate() == tarvikapp::RUNNING) {
                // After a failed load the interpreter may still hold the previous program, and
                // starting now would move the robot along a path the app did not ask for.
                if (ok) {
                    ok = ipo.Start();
                }
            } else if (request->runstate() == tarvikapp::PAUSED) {
                // Pausing, like stopping below, does not look at ok: an app can halt the motion
                // even if another part of its request went wrong.
                ipo.Pause(AppStop);
            } else {
                ipo.Stop(AppStop, "");
            }
        }
        convert_to_grpc_type(robot, *response);
    } catch (std::exception const& e) {
        return FailedRequest("SetMotionInterpolator", request->app_name(), e.what());
    }
    response->set_request_successful(ok);
    return grpc::Status::OK;
}

grpc::Status AppManager::SetLogicInterpolator(grpc::ServerContext*, tarvikapp::LogicInterpolatorRequest const* request,
                                              tarvikapp::MotionState* response) {
    grpc::Status refusal;
    auto const robot = RobotForRequest("SetLogicInterpolator", request->app_name(), refusal);
    if (robot == nullptr) {
        return refusal;
    }
    Programs::IPO& logic = robot->ipoLogic;
    // Starts as false, unlike in SetMotionInterpolator: loading or clearing a program is all this
    // request can do, so one without a program reports no success.
    bool ok = false;
    try {
        if (request->has_main_program()) {
            ProgramLoad const load = LoadOrClear(logic, request->main_program(), "logic");
            // A logic program is started as soon as it is loaded; there is no separate run
            // command. Start() is reached only if the requested program is present, never for a
            // cleared interpreter or one that still holds the old program.
            ok = load.cleared || (load.present && logic.Start());
        }
        convert_to_grpc_type(robot, *response);
    } catch (std::exception const& e) {
        return FailedRequest("SetLogicInterpolator", request->app_name(), e.what());
    }
    response->set_request_successful(ok);
    return grpc::Status::OK;
}

grpc::Status AppManager::SetPositionInterface(grpc::ServerContext*, tarvikapp::PositionInterfaceRequest const* request,
                                              tarvikapp::MotionState* response) {
    grpc::Status refusal;
    auto const robot = RobotForRequest("SetPositionInterface", request->app_name(), refusal);
    if (robot == nullptr) {
        return refusal;
    }
    try {
        bool const enable = request->is_enabled();
        bool const use = request->is_in_use();
        // The state is tested and changed in one step of the control cycle, so nothing can come
        // between the test and the change. Disabling ignores is_in_use. When enabling, the
        // interface is started before it is put to use, and each call is made only if the state
        // really has to change.
        if (!robot->RunOnCycle("SetPositionInterface", [&robot, enable, use] {
                if (!enable) {
                    robot->StopPositionInterface();
                    return;
                }
                if (!robot->IsPositionInterfaceStarted()) {
                    robot->StartPositionInterface();
                }
                if (robot->IsPositionInterfaceInUse() != use) {
                    robot->UsePositionInterface(use);
                }
            })) {
            return CycleUnavailable();
        }
        // Done outside the lambda above, because the conversion itself calls RunOnCycle to read
        // the state just set.
        convert_to_grpc_type(robot, *response);
    } catch (std::exception const& e) {
        return FailedRequest("SetPositionInterface", request->app_name(), e.what());
    }
    return grpc::Status::OK;
}

grpc::Status AppManager::MoveTo(grpc::ServerContext*, tarvikapp::MoveToRequest const* request,
                                tarvikapp::MotionState* response) {
    using R = tarvikapp::MoveToRequest;
    grpc::Status refusal;
    auto const robot = RobotForRequest("MoveTo", request->app_name(), refusal);
    if (robot == nullptr) {
        return refusal;
    }
    Programs::IPO& moveTo = robot->ipoMoveTo;
    R::TypeCase const kind = request->type_case();
    bool const joint = kind == R::kJoint || kind == R::kJointRelative;
    bool const cart = kind == R::kCart || kind == R::kCartRelativeBase || kind == R::kCartRelativeTool;
    try {
        bool outcome = true;
        // A request with no target set, or with a type that is neither a joint nor a Cartesian
        // move, stops the current move.
        if (!joint && !cart) {
            moveTo.Stop(AppStop, "");
        } else {
            float velocity = 0.0f;
            float acceleration = 0.0f;
            bool finite = true;
            // Entries 0 to 5 are the robot joints and 6 to 8 the external ones. Cartesian moves
            // leave this array alone and pass their external axes in the separate array of three.
            std::array<float, 9> joints{};
            DataTypes::Vector3 position;
            DataTypes::Vector3 orientation;
            std::array<float, 3> external{};
            std::string frame = DefaultFrame;
            if (joint) {
                R::MoveToJoint const& target = kind == R::kJoint ? request->joint() : request->joint_relative();
                velocity = target.velocity();
                acceleration = target.acceleration();
                finite = Finite(target.robot_joints()) && Finite(target.external_joints());
                TakeValues(target.robot_joints(), joints, 0, 6);
                TakeValues(target.external_joints(), joints, 6, 3);
            } else {
                R::MoveToCart const& target = kind == R::kCart
                                                  ? request->cart()
                                                  : (kind == R::kCartRelativeBase ? request->cart_relative_base()
                                                                                  : request->cart_relative_tool());
                velocity = target.velocity();
                acceleration = target.acceleration();
                finite = Finite(target.position()) && Finite(target.orientation()) && Finite(target.external_joints());
                position = Utils::convert_from_grpc_type(target.position());
                orientation = Utils::convert_from_grpc_type(target.orientation());
                TakeValues(target.external_joints(), external, 0, 3);
                if (target.has_frame() && !target.frame().empty()) {
                    frame = target.frame();
                }
            }
            // Has to come before the velocity limit: any comparison with NaN is false, so a NaN
            // velocity would pass the test below.
            if (!finite || !std::isfinite(velocity) || !std::isfinite(acceleration)) {
                return CreateStatusCancelled("values must be finite numbers", "");
            }
            if (velocity < SmallestMoveVelocity) {
                return CreateStatusCancelled("velocity must be larger than 0.001", "");
            }
            switch (kind) {
            case R::kJoint:
                moveTo.MoveJoint(joints, velocity, acceleration);
                break;
            case R::kJointRelative:
                moveTo.MoveRelativeJoint(joints, velocity, acceleration);
                break;
            case R::kCart:
                moveTo.MoveLinear(position, orientation, external, velocity, frame, acceleration);
                break;
            case R::kCartRelativeBase:
                moveTo.MoveRelativeBase(position, orientation, external, velocity, frame, acceleration);
                break;
            // Only the tool-relative move can get here, since the other kinds have a case or took
            // the stop branch. It takes no frame, so one given in the request has no effect.
            default:
                moveTo.MoveRelativeTool(position, orientation, external, velocity, acceleration);
                break;
            }
            if (!moveTo.IsProgramLoaded()) {
                return FailedRequest("MoveTo", request->app_name(), "no MoveTo program loaded");
            }
            // A move runs once (the interpreter's own default would repeat it).
            moveTo.replayMode = Programs::IPO::SINGLE;
            auto const first = std::chrono::steady_clock::now();
            // Start() may refuse at first, so a refusal is not final until the retry window has
            // passed. The waiting happens on the request's own thread and does not hold up the
            // control cycle.
            outcome = moveTo.Start();
            while (!outcome && std::chrono::steady_clock::now() - first < StartRetryWindow) {
                std::this_thread::sleep_for(StartRetryPeriod);
                outcome = moveTo.Start();
            }
        }
        convert_to_grpc_type(robot, *response);
        // Set after the conversion, which writes true into this field. If every start attempt was
        // refused, the call still returns OK, and the app learns of it only here.
        response->set_request_successful(outcome);
    } catch (std::exception const& e) {
        return FailedRequest("MoveTo", request->app_name(), e.what());
    }
    return grpc::Status::OK;
}

// Robot commands.

grpc::Status AppManager::SetTargetVelocity(grpc::ServerContext*, tarvikapp::TargetVelocityRequest const* request,
                                           tarvikapp::TargetVelocityResponse* response) {
    if (IsAppRequestValid(request->app_name()) == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    auto const robot = m_robotMaster.lock();
    if (robot == nullptr) {
        return grpc::Status::OK;
    }
    // All three are checked before any is set, so a bad value for E3 does not leave E1 and E2
    // already changed.
    if ((request->has_velocity_e1() && !std::isfinite(request->velocity_e1())) ||
        (request->has_velocity_e2() && !std::isfinite(request->velocity_e2())) ||
        (request->has_velocity_e3() && !std::isfinite(request->velocity_e3()))) {
        return CreateStatusCancelled("velocities must be finite numbers", "");
    }
    // Setting and reading back happen in the same cycle step, so the reply shows the velocities
    // this request led to and not those of another one in between.
    bool const done = robot->RunOnCycle("SetTargetVelocity", [&robot, request, response] {
        if (request->has_velocity_e1()) {
            robot->SetVelocityE1(request->velocity_e1());
        }
        if (request->has_velocity_e2()) {
            robot->SetVelocityE2(request->velocity_e2());
        }
        if (request->has_velocity_e3()) {
            robot->SetVelocityE3(request->velocity_e3());
        }
        // Every present slot (E2 also without E1), from one copy.
        RobotMaster::ExternalAxes const axes = robot->GetExternalAxes();
        for (int k = 0; k < 3; ++k) {
            auto const& axis = axes[static_cast<std::size_t>(k)];
            // Empty slots and axes that are not in velocity mode leave their field of the reply
            // unset, which lets the app tell them from an axis with velocity 0.
            if (!axis || axis->jointMode != Hardware::ExternalAxis::Velocity) {
                continue;
            }
            if (k == 0) {
                response->set_velocity_e1(robot->GetVelocityE1());
            } else if (k == 1) {
                response->set_velocity_e2(robot->GetVelocityE2());
            } else {
                response->set_velocity_e3(robot->GetVelocityE3());
            }
        }
    });
    return done ? grpc::Status::OK : CycleUnavailable();
}

grpc::Status AppManager::EnableMotors(grpc::ServerContext*, tarvikapp::EnableMotorsRequest const* request,
                                      tarvikapp::EnableMotorsResponse*) {
    grpc::Status refusal;
    auto const robot = RobotForRequest("EnableMotors", request->app_name(), refusal);
    if (robot == nullptr) {
        return refusal;
    }
    // An enable before the joints are measured (the bus still coming up)
    // waits for them here, or is refused with the reason.
    if (request->enable()) {
        if (std::string const reason = robot->WaitForMeasuredJoints(); !reason.empty()) {
            return CreateStatusCancelled("can not enable motors, " + reason, "");
        }
    }
    robot->EnableMotors(request->enable());
    return grpc::Status::OK;
}

grpc::Status AppManager::ResetErrors(grpc::ServerContext*, tarvikapp::ResetErrorsRequest const* request,
                                     tarvikapp::ResetErrorsResponse*) {
    grpc::Status refusal;
    auto const robot = RobotForRequest("ResetErrors", request->app_name(), refusal);
    if (robot == nullptr) {
        return refusal;
    }
    // Every reset waits for measured joints. An empty reason means they are there; any other text
    // goes to the app and the reset is not carried out.
    if (std::string const reason = robot->WaitForMeasuredJoints(); !reason.empty()) {
        return CreateStatusCancelled("can not reset, " + reason, "");
    }
    robot->Reset();
    return grpc::Status::OK;
}

grpc::Status AppManager::ReferenceJoints(grpc::ServerContext*, tarvikapp::ReferenceJointsRequest const* request,
                                         tarvikapp::ReferenceJointsResponse*) {
    grpc::Status refusal;
    auto const robot = RobotForRequest("ReferenceJoint", request->app_name(), refusal);
    if (robot == nullptr) {
        return refusal;
    }
    // Three cases, in order of precedence: reference_all takes all joints, with or without the
    // program as the flag says; the program flag alone also means all joints; only without both
    // flags are the two index lists used.
    if (request->reference_all()) {
        robot->ReferenceAllJoints(request->referencing_program());
    } else if (request->referencing_program()) {
        robot->ReferenceAllJoints(true);
    } else {
        // Each index has its own try block, so one bad entry does not end the loop: if 99 is out
        // of range in the list 0, 99, 2, then 0 and 2 are still referenced. Other exception types
        // are not caught here.
        auto const reference = [&robot](Kinematic::AxisType type, uint32_t index) {
            try {
                robot->ReferenceJoint(type, index);
            } catch (std::out_of_range const&) {
                // An index beyond the axes references nothing; the next one follows.
            }
        };
        for (uint32_t index : request->reference_robot_joints()) {
            reference(Kinematic::AxisRobot, index);
        }
        for (uint32_t index : request->reference_external_joints()) {
            reference(Kinematic::AxisExternal, index);
        }
    }
    return grpc::Status::OK;
}

grpc::Status AppManager::SetIOState(grpc::ServerContext*, tarvikapp::IOStateRequest const* request,
                                    tarvikapp::IOStateResponse*) {
    grpc::Status refusal;
    auto const robot = RobotForRequest("SetIOState", request->app_name(), refusal);
    if (robot == nullptr) {
        return refusal;
    }
    // All entries in one cycle, in the order inputs, outputs, signals.
    bool const done = robot->RunOnCycle("SetIOState", [&robot, request] {
        // IDs are unsigned in the message, but the robot takes an int. Anything above the largest
        // int is mapped to -1, so that 4294967295 and 2147483648 both arrive as the same invalid
        // index instead of as various negative numbers.
        auto const index = [](uint32_t id) { return id > 0x7fffffffu ? -1 : static_cast<int>(id); };
        for (tarvikapp::DIn const& input : request->dins()) {
            // For all three kinds only HIGH switches on; any other state in the message switches
            // off.
            robot->SetSimulatedDIn(index(input.id()), input.state() == tarvikapp::HIGH);
        }
        for (tarvikapp::DOut const& output : request->douts()) {
            robot->SetManualDOut(index(output.id()), output.target_state() == tarvikapp::HIGH);
        }
        for (tarvikapp::GSig const& signal : request->gsigs()) {
            robot->SetGlobalSignal(index(signal.id()), signal.target_state() == tarvikapp::HIGH);
        }
    });
    return done ? grpc::Status::OK : CycleUnavailable();
}

grpc::Status AppManager::SetVelocityOverride(grpc::ServerContext*, tarvikapp::SetVelocityOverrideRequest const* request,
                                             tarvikapp::SetVelocityOverrideResponse* response) {
    grpc::Status refusal;
    auto const robot = RobotForRequest("SetVelocityOverride", request->app_name(), refusal);
    if (robot == nullptr) {
        return refusal;
    }
    // Refused before it reaches the robot, since NaN fails every comparison and can slip through
    // range checks.
    if (!std::isfinite(request->velocity_override())) {
        return CreateStatusCancelled("velocity override must be a finite number", "");
    }
    robot->SetOverride(request->velocity_override());
    // Read back from the robot instead of echoing the request, so the app sees the override that
    // is really in force.
    response->set_velocity_override(robot->velocityOverride);
    return grpc::Status::OK;
}

} // namespace Tarvik::Apps
