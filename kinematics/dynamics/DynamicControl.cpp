/*
 * Compares the joint forces predicted by a dynamic model with those derived from the measured
 * currents, and turns the difference into jog motion or a stop signal. Initialize reads the model,
 * the per-joint limits and the log settings from the robot's ini file; Update then runs once per
 * control cycle. Both work on the shared state under m_Mutex, which is held only briefly so that
 * the cycle does not wait for file access. Update also feeds the text log and hands rows to a CSV
 * logger that FlushLogFile creates.
 */
#include "kinematics/dynamics/DynamicControl.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <tinyxml2.h>

namespace Tarvik::Dynamics {

namespace {

double Seconds(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e9; }

void FailSeriously(std::string const& reason) {
    // The reason is set before the release store, so a thread that reads the mode with acquire
    // order and sees SERIOUS_FAIL also sees the reason.
    StateSingleton::SetSeriousFailReason(reason);
    StateSingleton::m_Instance.opMode.store(SERIOUS_FAIL, std::memory_order_release);
}

// The folder below which the CSV file must lie: the system's root, else the
// working directory.
std::filesystem::path WorkingDirectory() {
    std::filesystem::path const& root = StateSingleton::m_Instance.rootPath;
    if (!root.empty()) {
        return root;
    }
    // The error_code overload does not throw for a failed lookup; "." then still gives a usable
    // base folder.
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::filesystem::path(".") : current;
}

// Numbers in the stream's default form (up to six significant digits).
std::string Number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The rows that wait for the writer thread: seconds of cycles, even at a
// cycle of 1 ms.
constexpr std::size_t KeptRows = 1024;
// The most values of one row: the time, five per joint, the two energies.
constexpr std::size_t MostRowValues = 1 + 5 * DynamicState::JointCount + 2;

// The row's columns for `joints` joints: the time as "%4.4f", every other
// value as "%lf", each followed by " ;" (the separator ';' between them
// and after the last).
std::vector<std::string> RowFormats(unsigned joints) {
    // Gives 5 * joints + 3 columns, which must match the values HandOverRow puts into a row: for
    // three joints 18, being the time, 15 joint values and two energies.
    std::vector<std::string> formats{"%4.4f "};
    for (unsigned i = 0; i < 5 * joints + 1; ++i) {
        formats.emplace_back("%lf ");
    }
    formats.emplace_back("%lf ;");
    return formats;
}

} // namespace

DynamicControl::DynamicControl() : m_Clock([] { return Clock::now(); }) { m_Start = m_LastLog = m_LastRow = m_Clock(); }

DynamicControl::~DynamicControl() = default;

void DynamicControl::SetClock(std::function<Clock::time_point()> clock) {
    // Update reads the clock under the same lock. The stored time stamps are not restarted here;
    // Initialize does that when it finds a "Dynamic" element.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Clock = std::move(clock);
}

void DynamicControl::Initialize(std::string const& iniFile, DataTypes::RobotState const&) {
    // Cleared before anything can fail, so every early return leaves force control off. The two
    // file errors below also keep the previous model and settings.
    forceControlAllowed = false;
    forceControlActive = false;

    std::error_code error;
    if (!std::filesystem::is_regular_file(iniFile, error)) {
        Log::addError("DynamicControl: could not find robot ini file: " + iniFile);
        FailSeriously("31 Robot Ini file not found");
        return;
    }
    tinyxml2::XMLDocument document;
    if (document.LoadFile(iniFile.c_str()) != tinyxml2::XML_SUCCESS) {
        Log::addError("DynamicControl: could not read robot ini file XML code correctly: " + iniFile);
        FailSeriously("32 Robot Ini file not valid");
        return;
    }

    // The new settings are gathered first and taken over under the lock at
    // the end, so a running cycle never waits for the file.
    std::shared_ptr<Lagrangian const> model;
    std::chrono::nanoseconds cycleTime = std::chrono::milliseconds(10);
    double logInterval = 0.0;
    double logIntervalFile = 0.0;
    bool fileOutput = false;
    bool logOutput = false;
    std::string logFileName;
    std::string logFilePath;
    int numSamplesInput = 5;
    int numSamplesOutput = 5;
    double startDelay = 3.0;
    struct Axis {
        double scale{1.0};
        double minJogForce{2.0};
        double jogScale{5.0};
        double maxJog{50.0};
        double stopForce{10.0};
        bool jog{false};
        bool stop{false};
        bool configured{false};
    };
    Axis axes[JointCount];
    bool allowed = false;
    bool complete = false;

    tinyxml2::XMLElement const* const robot = document.FirstChildElement("Robot");
    tinyxml2::XMLElement const* dynamic = nullptr;
    if (robot == nullptr) {
        Log::addInfo("DynamicControl: XML-tag \"Robot\" not found in robot ini file - defaulting to empty lagrangian");
        model = std::make_shared<NoLagrangian>();
    } else {
        if (tinyxml2::XMLElement const* const bus = robot->FirstChildElement("BusConfiguration")) {
            int ms = 0;
            // Zero and negative cycle times are ignored and the 10 ms default stays, so the model
            // is never given a cycle time that is not positive.
            if (bus->QueryIntAttribute("CycleTimeMS", &ms) == tinyxml2::XML_SUCCESS && ms > 0) {
                cycleTime = std::chrono::milliseconds(ms);
            }
        }
        Log::addSeparatorInfo("DynamicControl Config");
        dynamic = robot->FirstChildElement("Dynamic");
        if (dynamic == nullptr) {
            Log::addInfo("DynamicControl: XML-tag \"Dynamic\" not found in XML-tag \"Robot\" - defaulting to empty "
                         "lagrangian");
            model = std::make_shared<NoLagrangian>();
        } else {
            complete = true;
        }
    }

    if (complete) {
        char const* const type = dynamic->Attribute("DynamicType");
        if (type == nullptr) {
            Log::addInfo("DynamicControl: \"DynamicType\" attribute to XML-tag  \"Dynamic\" is missing - defaulting to "
                         "empty lagrangian");
            model = std::make_shared<NoLagrangian>();
        } else if (std::strcmp(type, "1Axis") == 0) {
            model = std::make_shared<Lagrangian1Axis>(dynamic);
        } else if (std::strcmp(type, "3Axis") == 0) {
            model = std::make_shared<Lagrangian3Axes>(dynamic);
        } else {
            Log::addInfo("DynamicControl: \"DynamicType\" attribute to XML-tag  \"Dynamic\" not recognized - "
                         "defaulting to empty lagrangian");
            model = std::make_shared<NoLagrangian>();
        }

        dynamic->QueryDoubleAttribute("LogInterval", &logInterval);
        dynamic->QueryDoubleAttribute("LogIntervalFile", &logIntervalFile);
        // A negative interval switches the output off, 0 logs at every opportunity. A missing
        // attribute leaves 0 and therefore counts as on.
        fileOutput = logIntervalFile >= 0.0;
        logOutput = logInterval >= 0.0;
        char const* const file = dynamic->Attribute("LogFile");
        logFileName = file != nullptr ? file : "dynamics.csv";
        if (fileOutput) {
            try {
                // A path that leads out of the folder makes ResolveBelow throw. Only the CSV
                // output is given up then; the model and force control are still configured.
                logFilePath = Filesystem::ResolveBelow(WorkingDirectory(), logFileName).string();
            } catch (std::exception const&) {
                Log::addError("DynamicControl: LogFile \"" + logFileName +
                              "\" does not lie below the working directory - writing to .csv file is DISABLED");
                fileOutput = false;
            }
        }
        dynamic->QueryIntAttribute("NumSamplesInput", &numSamplesInput);
        dynamic->QueryIntAttribute("NumSamplesOutput", &numSamplesOutput);
        dynamic->QueryDoubleAttribute("StartDelay", &startDelay);

        for (tinyxml2::XMLElement const* element = dynamic->FirstChildElement("DynamicAxis"); element != nullptr;
             element = element->NextSiblingElement("DynamicAxis")) {
            int index = 0;
            // A missing AxisIndex leaves 0, so the element then configures joint 0. A later
            // element with the same index replaces all settings of the earlier one.
            element->QueryIntAttribute("AxisIndex", &index);
            if (index < 0 || index >= JointCount) {
                Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                             "DynamicControl: AxisIndex %d outside 0..8 - DynamicAxis ignored", index);
                continue;
            }
            Axis axis;
            axis.configured = true;
            element->QueryBoolAttribute("JogEnabled", &axis.jog);
            element->QueryBoolAttribute("StopEnabled", &axis.stop);
            element->QueryDoubleAttribute("MinJogForce", &axis.minJogForce);
            element->QueryDoubleAttribute("JogScale", &axis.jogScale);
            element->QueryDoubleAttribute("MaxJog", &axis.maxJog);
            element->QueryDoubleAttribute("StopForce", &axis.stopForce);
            element->QueryDoubleAttribute("ScaleCurrToForce", &axis.scale);
            // One joint with jogging enabled is enough to allow force control as a whole.
            allowed = allowed || axis.jog;
            axes[index] = axis;
        }
    }

    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Model = model;
        m_CycleTime = cycleTime;
        m_FileOutput = fileOutput;
        m_LogOutput = logOutput;
        // Makes the next Update that passes its checks initialise the dynamic state afresh, so the
        // new model does not continue from positions and times recorded for the old one.
        m_Monitoring = false;
        if (complete) {
            m_LogInterval = logInterval;
            m_LogIntervalFile = logIntervalFile;
            m_LogFile = logFilePath;
            m_NumSamplesInput = numSamplesInput;
            m_NumSamplesOutput = numSamplesOutput;
            m_StartDelay = startDelay;
            // Joints without a DynamicAxis element are neither jogged nor stopped.
            for (int i = 0; i < JointCount; ++i) {
                if (!axes[i].configured) {
                    // The defaults in Axis are meant for attributes missing from an existing
                    // element. A joint without an element gets zeros instead, and its scale of 0
                    // makes its measured force 0 as well.
                    axes[i] = Axis{0.0, 0.0, 0.0, 0.0, 0.0, false, false, false};
                }
                m_State.JogEnabled[i] = axes[i].jog;
                m_State.StopEnabled[i] = axes[i].stop;
                m_State.MinJogForce[i] = axes[i].minJogForce;
                m_State.JogScale[i] = axes[i].jogScale;
                m_State.MaxJog[i] = axes[i].maxJog;
                m_State.StopForce[i] = axes[i].stopForce;
                m_State.ScaleCurrToForce[i] = axes[i].scale;
            }
            // Restarts both log intervals and the time column of the CSV file, which counts from
            // m_Start.
            m_Start = m_LastLog = m_LastRow = m_Clock();
            for (int i = 0; i < JointCount; ++i) {
                m_State.modelForceFilters[i].SetFilterSize(m_NumSamplesInput);
                m_State.measuredForceFilters[i].SetFilterSize(m_NumSamplesInput);
                m_State.currentFilters[i].SetFilterSize(m_NumSamplesInput);
                m_State.jogFilters[i].SetFilterSize(m_NumSamplesOutput);
            }
        }
    }
    // Set only now, after the model and the limits are in place, so force control is not reported
    // as allowed while old settings still apply.
    forceControlAllowed = allowed;
    if (!complete) {
        return;
    }

    Log* const log = Log::instance();
    log->addInternal(Logging::LogLevel::INFO,
                     "DynamicControl: LogInterval %1.2f s  FileInterval %1.2f s  Delay %1.2f s", logInterval,
                     logIntervalFile, startDelay);
    if (logOutput) {
        log->addInternal(Logging::LogLevel::INFO, "DynamicControl: writing to Log every %1.2f s", logInterval);
    } else {
        Log::addInfo("DynamicControl: writing to Log is DISABLED");
    }
    if (fileOutput) {
        log->addInternal(Logging::LogLevel::INFO, "DynamicControl: writing to Logfile = \"%s\" every %1.2f s",
                         logFileName, logIntervalFile);
    } else {
        Log::addInfo("DynamicControl: writing to .csv file is DISABLED");
    }
    unsigned const first = model->FirstRelevantAxis();
    // The second condition keeps a model that names joints beyond the last one from reading past
    // the end of `axes`.
    for (unsigned i = first; i < first + model->CountRelevantAxes() && i < JointCount; ++i) {
        Axis const& a = axes[i];
        double const scale = a.configured ? a.scale : 0.0;
        std::string line = "DynamicControl: axis " + std::to_string(i) + " ScaleCurrToForce = " + Number(scale) + " ";
        if (a.configured && a.jog) {
            line += "Jogging=ON with MinForce = " + Number(a.minJogForce) + " MaxForce = " + Number(a.jogScale) + "   ";
        } else {
            line += "Jogging=OFF   ";
        }
        if (a.configured && a.stop) {
            line += "Stopping=ON with StopForce = " + Number(a.stopForce) + " ";
        } else {
            line += "Stopping=OFF";
        }
        Log::addInfo(line);
    }
    Log::addInfo("");
    Log::addInfo("");
    // Has to come after the locked block above, because FlushLogFile takes the path and the joint
    // count from the members stored there. It also locks m_Mutex itself, so it must not be called
    // with the lock held.
    if (fileOutput) {
        FlushLogFile();
    }
}

void DynamicControl::FlushLogFile() {
    // The file is created and its header written outside the lock, so a
    // running cycle never waits for the disk; the old file is closed first
    // (with the rows it still had to write), then the new one takes the rows.
    std::string path;
    unsigned joints = 0;
    std::shared_ptr<Logging::CSVLogger> old;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        path = m_LogFile;
        if (m_Model != nullptr) {
            unsigned const first = m_Model->FirstRelevantAxis();
            // Both ends are limited before subtracting, so the unsigned result cannot wrap. With
            // nine joints, first 7 and count 3 give 9 - 7 = 2; first 10 gives 9 - 9 = 0.
            joints = std::min<unsigned>(first + m_Model->CountRelevantAxes(), JointCount) -
                     std::min<unsigned>(first, JointCount);
        }
        // While m_Csv is empty, LogDynamicsValues skips the file output, so cycles that run during
        // the switch write no rows.
        old = std::move(m_Csv);
        m_Csv.reset();
    }
    old.reset();
    auto csv = std::make_shared<Logging::CSVLogger>(
        RowFormats(joints),
        std::vector<std::string>{"time", " SetPos1", " RealPos1", " Current1", " MeasF1", " PredF1", " SetPos2",
                                 " RealPos2", " Current2", " MeasF2", " PredF2", " SetPos3", " RealPos3", " Current3",
                                 " MeasF3", " PredF3", " KinEn", " PotEn", ""},
        ';', false);
    // Writes are deferred only once the file is open. If opening fails, the logger is dropped and
    // m_FileOutput is cleared below, so later cycles do not try to log to it.
    bool const opened = csv->Open(path, true);
    if (opened) {
        csv->DeferWrites(KeptRows);
    } else {
        Log::addError("DynamicControl: could not open Logfile \"" + path + "\" - writing to .csv file is DISABLED");
        csv.reset();
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Csv = std::move(csv);
    if (!opened) {
        m_FileOutput = false;
    }
}

void DynamicControl::FlushRows() {
    std::shared_ptr<Logging::CSVLogger> csv;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The copied pointer keeps the logger alive even if FlushLogFile replaces it meanwhile,
        // and lets the flush run without the lock, so a cycle need not wait for the disk.
        csv = m_Csv;
    }
    if (csv != nullptr) {
        csv->Flush();
    }
}

unsigned long long DynamicControl::GetLostRows() const {
    std::shared_ptr<Logging::CSVLogger> csv;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        csv = m_Csv;
    }
    // The count is that of the current logger, so rows lost with an earlier file are not included;
    // without a logger it is 0.
    return csv != nullptr ? csv->GetLostRecords() : 0;
}

// Returns false only when a joint exceeds its stop force; every skipped cycle returns true. The
// correction is added to the values already in `jog`, so the caller has to fill them in first.
bool DynamicControl::Update(DataTypes::RobotState const& robot, float (&jog)[JointCount],
                            std::chrono::nanoseconds sinceEnable) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Model == nullptr) {
        return true;
    }
    std::string const& text = robot.hardwareStateText;
    // In any other hardware state monitoring ends, and the first cycle after the return to one of
    // these states starts over with a fresh dynamic state.
    if (text != "NoError" && text != "operation_enabled" && text != "_DEAD") {
        m_Monitoring = false;
        return true;
    }
    // With a delay of 3 s, a cycle 2.9 s after enabling is skipped and one at exactly 3.0 s goes
    // on.
    if (m_StartDelay > Seconds(sinceEnable)) {
        m_Monitoring = false;
        return true;
    }
    Clock::time_point const now = m_Clock();
    Lagrangian const& model = *m_Model;
    if (!m_Monitoring) {
        // Monitoring begins: the positions held from before are stale.
        m_Monitoring = true;
        // This first cycle only records the starting point; forces are compared from the next one
        // on.
        model.InitializeDynamicState(m_State, robot, now);
        LogDynamicsValues(robot);
        return true;
    }
    model.UpdateDynamicState(m_State, robot, now, m_CycleTime);

    if (m_State.get_IsDataValid()) {
        unsigned const first = model.FirstRelevantAxis();
        unsigned const last = std::min<unsigned>(first + model.CountRelevantAxes(), JointCount);
        for (unsigned axis = first; axis < last; ++axis) {
            int const i = static_cast<int>(axis);
            double const current = robot.currentJoints[i];
            double const measured = current * m_State.ScaleCurrToForce[i];
            m_State.currents[i] = current;
            m_State.measuredForces[i] = measured;
            m_State.currentFilters[i].GetNewAverage(static_cast<float>(current));
            m_State.modelForceFilters[i].GetNewAverage(static_cast<float>(m_State.modelForces[i]));
            m_State.measuredForceFilters[i].GetNewAverage(static_cast<float>(measured));
            // Positive when the model predicts more force than was measured. Both sides are
            // averaged first, so a single noisy sample has less effect on the stop check and the
            // jog.
            double const d = static_cast<double>(m_State.modelForceFilters[i].GetAverage()) -
                             static_cast<double>(m_State.measuredForceFilters[i].GetAverage());
            if (m_State.StopEnabled[i] && std::fabs(d) > m_State.StopForce[i]) {
                Log::instance()->addInternal(
                    Logging::LogLevel::INFO,
                    "DynamicControl: Joint %d exceeded allowed torque deviation from model: %.1lf Nm > %.1lf Nm", i,
                    std::fabs(d), m_State.StopForce[i]);
                // Leaves at once: the remaining joints are not evaluated and this cycle is not
                // logged, while joints handled earlier in the loop may already have changed `jog`.
                // The caller has to act on the result.
                return false;
            }
            // Differences inside the band give no motion, and outside it only the excess counts,
            // so the jog grows from zero without a jump. With band 2, scale 5 and limit 50, d =
            // 1.5 gives 0, d = 6 gives 4 * 5 = 20, and d = -14 gives -12 * 5 = -60, limited to
            // -50.
            double const band = m_State.MinJogForce[i];
            double e = 0.0;
            if (d > band) {
                e = d - band;
            } else if (d < -band) {
                e = d + band;
            }
            if (m_State.JogEnabled[i]) {
                double const limit = m_State.MaxJog[i];
                e *= m_State.JogScale[i];
                if (e > limit) {
                    e = limit;
                }
                if (e < -limit) {
                    e = -limit;
                }
                DataTypes::FilterAverage& filter = m_State.jogFilters[i];
                float a;
                if (forceControlActive.load(std::memory_order_relaxed)) {
                    a = filter.GetNewAverage(static_cast<float>(e));
                    jog[i] += a;
                } else {
                    // While force control is inactive the filter is fed zeros, so old corrections
                    // fade out and do not act when it is switched on again.
                    a = filter.GetNewAverage(0.0f);
                }
                filter.GetNewAverage(a);
                // Limits the sum of the caller's jog value and the correction, since either may be
                // within range while the two together are not.
                jog[i] = std::clamp(jog[i], -100.0f, 100.0f);
            }
        }
    }
    LogDynamicsValues(robot);
    return true;
}

// Runs inside Update with m_Mutex held and must not lock it again, as the mutex is not recursive.
// The file and the text log keep separate time stamps, so their intervals are independent. The
// comparison is strict: at exact 10 ms cycles and an interval of 0.5 s, the next entry comes after
// 0.51 s.
void DynamicControl::LogDynamicsValues(DataTypes::RobotState const& robot) {
    Clock::time_point const now = m_Clock();
    if (m_FileOutput && m_Csv != nullptr &&
        (m_LogIntervalFile <= 0.0 || Seconds(now - m_LastRow) > m_LogIntervalFile)) {
        m_LastRow = now;
        HandOverRow(now);
    }
    if (m_LogOutput && (m_LogInterval <= 0.0 || Seconds(now - m_LastLog) > m_LogInterval)) {
        m_LastLog = now;
        // Built once and then reused. The line shows the first three joints whatever joints the
        // model covers.
        static std::string const format =
            "Dynamics J1: %5.fmA FMeas %5.1fN FPred %5.1fN Jog: %5.1f - J2: %4.0fmA FMeas %5.1fN FPred %5.1fN Jog: "
            "%5.1f - J3: %4.0fmA FMeas %5.1fN FPred %5.1fN Jog: %5.1f";
        DynamicState const& s = m_State;
        Log::instance()->addInternal(Logging::LogLevel::DEBUG, format, static_cast<double>(robot.currentJoints[0]),
                                     s.measuredForceFilters[0].GetAverage(), s.modelForceFilters[0].GetAverage(),
                                     s.jogFilters[0].GetAverage(), static_cast<double>(robot.currentJoints[1]),
                                     s.measuredForceFilters[1].GetAverage(), s.modelForceFilters[1].GetAverage(),
                                     s.jogFilters[1].GetAverage(), static_cast<double>(robot.currentJoints[2]),
                                     s.measuredForceFilters[2].GetAverage(), s.modelForceFilters[2].GetAverage(),
                                     s.jogFilters[2].GetAverage());
    }
}

// Called with m_Mutex held and m_Model and m_Csv set. The order of the values must stay the same
// as in RowFormats and in the header written by FlushLogFile. Limiting `last` to JointCount keeps
// the row within its fixed array, which avoids an allocation in the control cycle.
void DynamicControl::HandOverRow(Clock::time_point now) {
    double row[MostRowValues];
    std::size_t used = 0;
    row[used++] = Seconds(now - m_Start);
    unsigned const first = m_Model->FirstRelevantAxis();
    unsigned const last = std::min<unsigned>(first + m_Model->CountRelevantAxes(), JointCount);
    for (unsigned i = first; i < last; ++i) {
        row[used++] = m_State.positions[i];
        row[used++] = m_State.measuredPositions[i];
        row[used++] = static_cast<double>(m_State.currentFilters[i].GetAverage());
        row[used++] = static_cast<double>(m_State.measuredForceFilters[i].GetAverage());
        row[used++] = static_cast<double>(m_State.modelForceFilters[i].GetAverage());
    }
    row[used++] = m_State.kineticEnergy;
    row[used++] = m_State.potentialEnergy;
    // A row the ring has no room for is counted there; one of a model the
    // file was not made for (while a new file is made) is left out.
    m_Csv->AddRecord(row, used);
}

DynamicState DynamicControl::GetState() const {
    // The whole state is copied under the lock, so the caller gets the values of one complete
    // cycle and can read them without further locking.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_State;
}

std::shared_ptr<Lagrangian const> DynamicControl::GetModel() const {
    // The returned pointer keeps this model alive for the caller even after Initialize has
    // installed another one.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Model;
}

std::string DynamicControl::GetLogFile() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Empty when the CSV output was switched off or its path refused by the last complete
    // configuration.
    return m_LogFile;
}

bool DynamicControl::IsFileOutputOn() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Can turn false after Initialize has stored true, because FlushLogFile clears the flag when
    // the file cannot be opened.
    return m_FileOutput;
}

} // namespace Tarvik::Dynamics
