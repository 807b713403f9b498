// Reading the project file: one pass in a fixed order, each section handed to
// its owner. A missing mandatory part ends the reading with a numbered
// serious-failure reason; what was applied before stays applied.

#include "project/ProjectManager.h"

#include "project/ProjectXml.h"
#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/ValueCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>

namespace Tarvik {

using Logging::LogLevel;
using tinyxml2::XMLElement;

namespace {

Log* Logger() { return Log::instance(); }

// Writes the log line and nothing more: it neither throws nor ends the reading. ReadSections pairs
// each call with a return through Failed, which sets the reason and hands back the result code.
void Fatal(std::string const& text) { Log::addFatal(text); }

// Stores the reason, enters system mode 1 and answers the result.
int Failed(char const* reason, int result) {
    ProjectXml::EnterSeriousFail(reason);
    return result;
}

// Keeps a missing attribute apart from an empty one: missing gives nullopt, Name="" gives an empty
// string. Callers build on this, as value_or falls back to the old value for a missing attribute
// but accepts an empty text.
std::optional<std::string> Text(XMLElement const& element, char const* name) {
    char const* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

// A file name attribute with its backslashes turned into slashes.
std::optional<std::string> FileName(XMLElement const& element, char const* name) {
    auto text = Text(element, name);
    // A missing attribute stays nullopt, so callers can still test for it. "Lab\Arm1" comes back
    // as "Lab/Arm1", which the robot step needs because it searches the type for '/' alone.
    if (text) {
        *text = ProjectXml::ForwardSlashes(*text);
    }
    return text;
}

// "true" in any letter case; anything else, or nothing, is false.
bool TextFlag(XMLElement const& element, char const* name) {
    auto const text = Text(element, name);
    // Stricter than Bool below: "TRUE" and "True" count, but "1" does not, whereas tinyxml2 reads
    // "1" as true. Swapping the two helpers changes which project files switch a feature on.
    return text && StringUtils::ToLower(*text) == "true";
}

bool Bool(XMLElement const& element, char const* name, bool defaultValue) {
    // QueryBoolAttribute writes its target only when it can read the attribute. A missing or
    // unreadable value therefore leaves the default in place, and the returned error code need not
    // be checked.
    bool value = defaultValue;
    element.QueryBoolAttribute(name, &value);
    return value;
}

// A number attribute; a missing one gives the default, and so does one that
// is not a finite number within the type, with a WARN line.
double Number(XMLElement const& element, char const* name, double defaultValue, double bound) {
    // The missing case is settled first and without a log line, because many attributes are
    // optional and leaving them out is normal.
    char const* const text = element.Attribute(name);
    if (text == nullptr) {
        return defaultValue;
    }
    double value = defaultValue;
    // Surrounding spaces are trimmed before parsing, so " 12.5 " is read as 12.5. The accepted
    // range is symmetric, from -bound to bound; Float and Double differ in the bound they pass.
    ValueCheck::Refusal const refusal = ValueCheck::ParseNumber(StringUtils::Trim(text, ' ').c_str(), -bound, bound, value);
    if (refusal == ValueCheck::Refusal::NotANumber) {
        return defaultValue; // as a malformed attribute always was
    }
    if (refusal != ValueCheck::Refusal::None) {
        // Names the attribute, its element, the reason, the text as written and the default used
        // instead, so that the entry can be found in the project file from the log alone.
        Log::instance()->addInternal(LogLevel::WARN,
                                     "Project: attribute \"%s\" of line \"%s\" in project file not usable, %s "
                                     "(\"%s\"), using %g",
                                     std::string(name), std::string(element.Name()),
                                     std::string(ValueCheck::ReasonText(refusal)), std::string(text), defaultValue);
        return defaultValue;
    }
    return value;
}

float Float(XMLElement const& element, char const* name, float defaultValue) {
    // The bound is checked while the number is still a double. Narrowing first would be undefined
    // for a value too large for a float, and the range check would come too late.
    return static_cast<float>(Number(element, name, static_cast<double>(defaultValue), ValueCheck::FloatBound));
}

double Double(XMLElement const& element, char const* name, double defaultValue) {
    // Uses the largest finite double as the bound, so a value is not refused for its size as long
    // as a double can hold it. Limits that belong to a field are up to the caller.
    return Number(element, name, defaultValue, std::numeric_limits<double>::max());
}

int Int(XMLElement const& element, char const* name, int defaultValue) {
    return QueryIntAttribOrDefault(&element, name, defaultValue);
}

// The channel number of a "DOut", "DIn" or "GlobalSignals" entry: the
// leading decimal integer of "Number" (text without digits counts as 0);
// none when the attribute is missing or the number is not below `count`.
std::optional<std::size_t> ChannelNumber(XMLElement const& element, long count) {
    char const* text = element.Attribute("Number");
    if (text == nullptr) {
        return std::nullopt;
    }
    // strtol stops at the first character that is no digit: "12abc" gives 12 and "abc" gives 0.
    // With a count of 64, "63" is accepted while "64" and "-1" give nullopt. The check must
    // precede the cast to size_t, which would turn -1 into a huge index; callers use the result
    // directly as an array index and bit position.
    long const number = std::strtol(text, nullptr, 10);
    if (number < 0 || number >= count) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(number);
}

// The bit must be below 64, since a wider shift is undefined; callers ensure it through
// ChannelNumber or by subtracting 64. Shifting a uint64_t instead of an int is what makes bits 32
// to 63 reachable. From mask 0101, setting bit 1 gives 0111 and clearing bit 0 gives 0100.
void SetBit(uint64_t& mask, std::size_t bit, bool value) {
    uint64_t const flag = uint64_t{1} << bit;
    mask = value ? (mask | flag) : (mask & ~flag);
}

// Each next element of the same name after `element`.
template <typename F>
void ForEach(XMLElement const* parent, char const* name, F&& visit) {
    // The parent must not be null. A return inside the visitor ends the visit of that one element
    // and the loop goes on, so a visitor can skip a bad entry but cannot abort the reading.
    for (XMLElement const* e = parent->FirstChildElement(name); e != nullptr; e = e->NextSiblingElement(name)) {
        visit(*e);
    }
}

// Fills the PLC settings of the shared StateSingleton directly, without going through an owner.
// The sibling lines are looked up below the root, not inside "PLCInterface", and they are read
// only when "PLCInterface" itself exists.
void ReadPLCInterface(XMLElement const& root) {
    StateSingleton& state = StateSingleton::m_Instance;
    XMLElement const* plc = root.FirstChildElement("PLCInterface");
    if (plc == nullptr) {
        Log::addWarn("Project: Line \"PLCInterface\" not found in project file! PLCInterface is not active!");
        return;
    }
    // Must be set before the input and output lines are looked at: each of those clears it again
    // when its line is missing. Active="true" therefore holds only if "PLCInterfaceIn" and
    // "PLCInterfaceOut" are both present.
    state.PLCActive = Bool(*plc, "Active", false);
    state.PLCAutoConnect = Bool(*plc, "AutoConnect", false);

    if (XMLElement const* in = root.FirstChildElement("PLCInterfaceIn")) {
        // With the line present, each missing number is overwritten with -1, so a channel from a
        // project read earlier does not linger. Without the line the numbers stay as they were and
        // PLCActive is cleared instead.
        state.RequestReferenceNumber = Int(*in, "RequestReferenceNumber", -1);
        state.EnableNumber = Int(*in, "EnableNumber", -1);
        state.PlayNumber = Int(*in, "PlayNumber", -1);
        state.PauseNumber = Int(*in, "PauseNumber", -1);
        state.StartMissionNumber = Int(*in, "StartMissionNumber", -1);
        state.ShutdownNumber = Int(*in, "ShutdownNumber", -1);
        state.AltStartNumber = Int(*in, "AltStartNumber", -1);
        state.AltStopNumber = Int(*in, "AltStopNumber", -1);
        state.AddJointNumber = Int(*in, "AddJointNumber", -1);
        state.AddLinearNumber = Int(*in, "AddLinearNumber", -1);
        state.ConveyorEndSwitchFront = Int(*in, "ConveyorEndSwitchFront", -1);
        state.ConveyorEndSwitchBack = Int(*in, "ConveyorEndSwitchBack", -1);
    } else {
        Log::addWarn("Project: Line \"PLCInterfaceIn\" not found in project file! PLCInterface is not active!");
        // Overrides the Active attribute read above. The output line gets the same treatment,
        // while the three referencing lines after it are optional and leave PLCActive alone.
        state.PLCActive = false;
    }

    if (XMLElement const* out = root.FirstChildElement("PLCInterfaceOut")) {
        state.NoFaultNumber = Int(*out, "NoFaultNumber", -1);
        state.RobotIsReferenced = Int(*out, "RobotIsReferenced", -1);
        state.MissionRunningNumber = Int(*out, "MissionRunningNumber", -1);
        state.FaultNumber = Int(*out, "FaultNumber", -1);
        state.ProgramNotRunningNumber = Int(*out, "ProgramNotRunningNumber", -1);
        state.ProgramRunningNumber = Int(*out, "ProgramRunningNumber", -1);
    } else {
        Log::addWarn("Project: Line \"PLCInterfaceOut\" not found in project file! PLCInterface is not active!");
        state.PLCActive = false;
    }

    if (XMLElement const* sequence = root.FirstChildElement("PLCInterfaceRefSequence")) {
        // The attribute names are built from the index, JointToRef0 and RefDelay0 up to
        // JointToRef8 and RefDelay8. Both arrays need nine entries, as do the event and position
        // arrays below. A missing joint becomes -1 and a missing delay becomes 5.
        for (int i = 0; i < 9; ++i) {
            state.JointToRef[i] = Int(*sequence, ("JointToRef" + std::to_string(i)).c_str(), -1);
            state.RefDelay[i] = Int(*sequence, ("RefDelay" + std::to_string(i)).c_str(), 5);
        }
    } else {
        Log::addWarn("Project: Line \"PLCInterfaceRefSequence\" not found in project file!");
    }

    if (XMLElement const* events = root.FirstChildElement("PLCInterfaceRefEvents")) {
        // The flag falls back to its present value, but the nine conditions fall back to -1. A
        // line without "UseEvents" thus keeps the switch and still resets each condition it does
        // not name.
        state.UseEvents = Bool(*events, "UseEvents", state.UseEvents);
        for (int i = 0; i < 9; ++i) {
            state.JointCondition[i] = Int(*events, ("Joint" + std::to_string(i) + "Condition").c_str(), -1);
        }
    } else {
        Log::addInfo("Project: Line \"PLCInterfaceRefEvents\" not found in project file! No Referencing with Events");
    }

    if (XMLElement const* positions = root.FirstChildElement("PLCInterfaceRefPositions")) {
        // Unlike the event conditions, the flag and the positions both fall back to what the state
        // already holds, so a line that names three joints changes just those three.
        state.UsePositions = Bool(*positions, "UsePositions", state.UsePositions);
        for (int i = 0; i < 9; ++i) {
            state.JointRefPosition[i] =
                Float(*positions, ("Joint" + std::to_string(i)).c_str(), state.JointRefPosition[i]);
        }
    } else {
        Log::addInfo("Project: Line \"PLCInterfaceRefPositions\" not found in project file! No Referencing Positions");
    }
}

// Each attribute is tested for presence before it is read, so a missing one gets a warning and
// keeps the value in the state. The defaults passed below apply to attributes that are present but
// unreadable: ManualMaxVelMMPerSec="abc" gives 0, while leaving it out keeps the former speed.
void ReadOperationModes(XMLElement const& root) {
    StateSingleton& state = StateSingleton::m_Instance;
    XMLElement const* modes = root.FirstChildElement("OperationModes");
    if (modes == nullptr) {
        Log::addWarn("Project: Line \"OperationModes\" not found in project file! OperationModes is not active!");
        return;
    }
    auto missing = [](char const* name) {
        Logger()->addInternal(LogLevel::WARN,
                              "Project: Attribute \"%s\" not found in line \"OperationModes\" of project file!",
                              std::string(name));
    };
    if (modes->Attribute("ManualMaxVelMMPerSec") != nullptr) {
        state.ManualMaxVelMMPerSec = Float(*modes, "ManualMaxVelMMPerSec", 0.0f);
    } else {
        missing("ManualMaxVelMMPerSec");
    }
    if (modes->Attribute("DInOpModeAuto") != nullptr) {
        state.DInOpModeAuto = Int(*modes, "DInOpModeAuto", -1);
    } else {
        missing("DInOpModeAuto");
    }
    if (modes->Attribute("DInEnableMotionInManualMode") != nullptr) {
        state.DInEnableMotionInManualMode = Int(*modes, "DInEnableMotionInManualMode", -1);
    } else {
        missing("DInEnableMotionInManualMode");
    }
    if (modes->Attribute("Active") != nullptr) {
        state.OperationModesActive = Bool(*modes, "Active", false);
    } else {
        missing("Active");
    }
}

// Prints the state as it stands after reading, not the text of the file, so PLCActive shows 0 when
// the input or output line was missing. ReadSections calls it after ReadPLCInterface for that
// reason. load() hands the logger plain numbers.
void LogPLCInterface() {
    StateSingleton const& s = StateSingleton::m_Instance;
    Log* log = Logger();
    log->addInternal(LogLevel::INFO, "PLC-Interface: Active = %d", s.PLCActive);
    log->addInternal(LogLevel::INFO, "PLC-Interface: Inputs:  Enable=%d, Reference=%d, Play=%d, Pause=%d",
                     s.EnableNumber.load(), s.RequestReferenceNumber.load(), s.PlayNumber.load(), s.PauseNumber.load());
    log->addInternal(LogLevel::INFO, "PLC-Interface: Inputs: AltStart=%d, AltStop=%d", s.AltStartNumber.load(),
                     s.AltStopNumber.load());
    log->addInternal(LogLevel::INFO, "PLC-Interface: Inputs: AddJointCmd=%d, AddLinearCmd=%d, StartPltfMission=%d",
                     s.AddJointNumber.load(), s.AddLinearNumber.load(), s.StartMissionNumber.load());
    log->addInternal(LogLevel::INFO,
                     "PLC-Interface: Outputs: Fault=%d, NoFault=%d, Running=%d, NotRunning=%d, Referenced=%d",
                     s.FaultNumber.load(), s.NoFaultNumber.load(), s.ProgramRunningNumber.load(),
                     s.ProgramNotRunningNumber.load(), s.RobotIsReferenced.load());
    log->addInternal(LogLevel::INFO, "PLC-Interface: Outputs: PltfMissionRunning=%d", s.MissionRunningNumber.load());
    int32_t const* r = s.JointToRef;
    log->addInternal(LogLevel::INFO, "PLC-Interface: RefSequence: %d %d %d %d %d %d %d %d %d", r[0], r[1], r[2], r[3],
                     r[4], r[5], r[6], r[7], r[8]);
    int32_t const* d = s.RefDelay;
    log->addInternal(LogLevel::INFO, "PLC-Interface: RefDelay: %d %d %d %d %d %d %d %d %d", d[0], d[1], d[2], d[3],
                     d[4], d[5], d[6], d[7], d[8]);
}

Hardware::ExternalAxis ReadExternalAxis(XMLElement const& e, std::string const& type) {
    using Hardware::ExternalAxis;
    ExternalAxis axis;
    // The number and CAN identifier fall back to 0 without a message; the one attribute an axis
    // must have is its type, which the caller has checked and passes in.
    axis.number = Int(e, "Number", 0);
    axis.type = type;
    // The writer stores "Torque" for a torque axis: it must come back as one.
    axis.jointMode = ExternalAxis::MotionModeFromString(Text(e, "MotionMode").value_or(""));
    // A missing kinematic is read as "dependent", whereas a missing motion mode goes to its
    // converter as an empty string. What either text becomes is decided by the ExternalAxis
    // converters.
    axis.kinematic = ExternalAxis::KinematicFromString(Text(e, "Kinematic").value_or("dependent"));
    axis.canId = Int(e, "ID", 0);
    axis.gearScale = Double(e, "GearScale", 0.0);
    axis.minimum = Double(e, "Min", -1000.0);
    axis.maximum = Double(e, "Max", 1000.0);
    axis.maxVelocity = Double(e, "VelMax", 0.0);
    axis.acceleration = Double(e, "Acc", 0.0);
    axis.accelerationIncrement = Double(e, "AccInc", 0.0);
    axis.directionAngleToY = Int(e, "DirectionAngleToY", 0);
    axis.lz0 = Double(e, "lz0", 0.0);
    axis.direction = Double(e, "Dir", 1.0);
    axis.offset = Double(e, "Offset", 0.0);
    axis.temperatureScale = Float(e, "TempScale", 0.3125f);
    axis.temperatureZero = Float(e, "TempZero", -25.6f);
    axis.currentScale = Float(e, "CurrentScale", 1.0f);
    axis.currentZero = Float(e, "CurrentZero", 0.0f);
    // An explicit controller type wins. Detection is the fallback and comes last, when the other
    // fields of the axis have already been filled in.
    if (auto const controller = Text(e, "ControllerType")) {
        axis.controllerType = ExternalAxis::ControllerTypeFromString(*controller);
    } else {
        axis.DetectControllerType();
    }
    return axis;
}

PLCTrigger::PLCInterfaceTrigger ReadTrigger(XMLElement const& e) {
    using PLCTrigger::PLCInterfaceTrigger;
    // Mistakes in the entry do not drop the trigger; they clear this flag, and the trigger is
    // still built and returned. Each "PLCTrigger" line therefore reaches the owner, and one bad
    // line does not stop the rest.
    bool active = Bool(e, "Active", true);
    auto signal = PLCInterfaceTrigger::SignalType::DIn;
    // Stays -1 when the entry names neither "DIn" nor "GSig", and also when it names both. In
    // those cases the signal type remains DIn, and the channel check after construction judges the
    // -1.
    int channel = -1;
    auto target = PLCInterfaceTrigger::TargetType::Program;
    bool const hasDIn = e.Attribute("DIn") != nullptr;
    bool const hasGSig = e.Attribute("GSig") != nullptr;
    // With both attributes there is no telling which input is meant, so neither is read. This test
    // has to come before the single cases, or "DIn" would silently win.
    if (hasDIn && hasGSig) {
        Log::addError("Error in Project: PLCTrigger defines both DIn and GSig! Disabling trigger.");
        active = false;
    } else if (hasDIn) {
        channel = Int(e, "DIn", -1);
    } else if (hasGSig) {
        signal = PLCInterfaceTrigger::SignalType::GSig;
        channel = Int(e, "GSig", -1);
    }
    if (auto const type = Text(e, "Type")) {
        // The comparison ignores letter case, so "Mission" and "MISSION" both select a mission. An
        // unknown type such as "script" leaves the target at Program but disables the trigger.
        std::string const lower = StringUtils::ToLower(*type);
        if (lower == "mission") {
            target = PLCInterfaceTrigger::TargetType::Mission;
        } else if (lower != "program") {
            Log::addError("Error in Project: PLCTrigger type is invalid! Disabling trigger.");
            active = false;
        }
    } else {
        Log::addWarn("Error in Project: PLCTrigger type not defined! Disabling trigger.");
        active = false;
    }
    auto const file = Text(e, "Name");
    if (!file) {
        Log::addWarn("Error in Project: PLCTrigger program not defined! Disabling trigger.");
        active = false;
    }
    PLCInterfaceTrigger trigger(active, signal, channel, target, file.value_or(""));
    // Asked of the finished trigger and not of the local channel, so the rule for valid channels
    // stays in the trigger class. This adds a log line and changes nothing in the trigger.
    if (!trigger.HasValidChannel()) {
        // Kept, and inactive (the constructor's check): the control cycle
        // passes over it without a word.
        Log::instance()->addInternal(LogLevel::WARN,
                                     "Error in Project: PLCTrigger channel %d is invalid! Disabling trigger.",
                                     trigger.channel);
    }
    return trigger;
}

} // namespace

int ProjectManager::ReadProjectFile(std::shared_ptr<RobotMaster> robotMaster) {
    // The local variable keeps the owners alive for the whole reading, since the overload below
    // takes them by reference. If none can be made the result is 1 and that overload does not run.
    auto const owners = MakeOwners(std::move(robotMaster));
    return owners != nullptr ? ReadProjectFile(*owners) : 1;
}

int ProjectManager::ReadProjectFile(ProjectOwners& owners) {
    // The sections are applied before the lock is taken, so updateMutex is not held during the
    // owners' calls, which build the kinematic model among other things.
    int const result = ReadSections(owners);
    m_ReadFailed = result != 0;
    // Covers the kept references and apps as one step, so that code holding the same mutex does
    // not see the program of one project next to the apps of another. The snapshot is taken after
    // a failed reading too, from whatever the members then hold.
    std::lock_guard<std::mutex> lock(updateMutex);
    // An empty file name becomes "no reference" and not a reference to an empty name, so later
    // code can test the optional alone.
    auto keep = [](std::string const& file) {
        return file.empty() ? std::optional<KeptReference>() : std::optional<KeptReference>(KeptReference{file});
    };
    m_KeptProgram = keep(programFile);
    m_KeptLogic = keep(logicFile);
    m_KeptMission = keep(missionFile);
    // Emptied first because the loop below only adds: an app that the previous project enabled and
    // this one does not list would otherwise remain.
    m_KeptApps.clear();
    m_KeptAppsReported.clear();
    for (auto const& [name, settings] : apps) {
        // Disabled apps stay in `apps` but are not put among the kept ones.
        if (settings.enabled) {
            m_KeptApps[name] = settings;
        }
    }
    return result;
}

// Works from top to bottom and returns at the first missing mandatory part. Results: 1 for the
// file name or a missing file, 2 for invalid XML, 3 without "ProjectFile", 4 without "Robot", 5
// without its name, 6 for a bad robot type, platform or external axis, 0 otherwise. No owner is
// called before the robot's name and type are known.
int ProjectManager::ReadSections(ProjectOwners& owners) {
    StateSingleton& state = StateSingleton::m_Instance;
    Log* log = Logger();

    // --- the name and the document ---
    if (projectFilePath.empty()) {
        Fatal("Project: empty project file name");
        return Failed("4 project file not found", 1);
    }
    // The name must be relative to the root folder. The colon test catches drive letters, as in
    // "C:/Lab/a.prj", which do not begin with a slash.
    if (projectFilePath.front() == '/' || projectFilePath.find(':') != std::string::npos) {
        Log::addError("Project: no or absolute path to project file given!");
        return Failed("4 invalid project file name", 1);
    }
    try {
        // Catches relative names that climb out of the root folder, such as "../../a.prj". The
        // member is replaced by the resolved path, which the existence check, the parser and the
        // messages below then use.
        projectFilePath = Filesystem::ResolveBelow(state.rootPath, projectFilePath).string();
    } catch (Filesystem::PathOutsideFolderException const& e) {
        Log::addError(std::string("Project: project file name refused: ") + e.what());
        return Failed("4 invalid project file name", 1);
    }
    // The overload with an error code does not throw. A path that cannot be examined, or that
    // names a folder, is reported just like a missing file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(projectFilePath, ec)) {
        Fatal("Project: Could not find project file " + projectFilePath);
        return Failed("4 project file not found", 1);
    }
    // The document is a local variable and owns every element used below. Pointers and references
    // to elements become invalid when this method returns, on the early exits as well.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (ProjectXml::Load(document, projectFilePath) != tinyxml2::XML_SUCCESS) {
        Fatal("Project: Could not parse xml project file correctly: " + projectFilePath);
        return Failed("5 .prj not valid", 2);
    }
    XMLElement const* root = document.FirstChildElement("ProjectFile");
    if (root == nullptr) {
        Fatal("Project: Line \"ProjectFile\" not found in project file!");
        return Failed("6 .prj file not complete", 3);
    }

    // --- 1. Info ---
    if (XMLElement const* info = root->FirstChildElement("Info")) {
        // The current member is the fallback, so an "Info" line without "Name" keeps the name
        // already held. This robotName belongs to the project manager; state.robotName is set
        // separately from the "Robot" line.
        robotName = Text(*info, "Name").value_or(robotName);
        configAuthor = Text(*info, "Author").value_or(configAuthor);
    }

    // --- 2. Robot ---
    XMLElement const* robot = root->FirstChildElement("Robot");
    if (robot == nullptr) {
        Fatal("Project: Line \"Robot\" not found in project file!");
        return Failed("7 .prj file not complete", 4);
    }
    auto const name = Text(*robot, "Name");
    if (!name) {
        Fatal("Project: Attribute \"Name\" not found in line Robot of project file!");
        return Failed("8 .prj file not complete", 5);
    }
    auto const type = FileName(*robot, "Type");
    if (!type) {
        Fatal("Project: Attribute \"Type\" not found in line Robot of project file!");
        return Failed("9 .prj file not complete", 6);
    }
    {
        float home[9] = {};
        int count = 0;
        if (char const* text = robot->Attribute("Homepos")) {
            // sscanf answers a negative value for a blank text, which max turns into 0. The count
            // is used for the log line alone: "10 20 30" gives 3, and the other six axes are sent
            // as 0. Without "Homepos" the owner is not called and keeps its home position.
            count = std::max(0, std::sscanf(text, "%f %f %f %f %f %f %f %f %f", &home[0], &home[1], &home[2], &home[3],
                                            &home[4], &home[5], &home[6], &home[7], &home[8]));
            std::array<double, 9> position{};
            std::copy(std::begin(home), std::end(home), position.begin());
            owners.SetHomePos(position);
            log->addInternal(LogLevel::INFO,
                             "Project: Read %d home position values: %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f",
                             count, home[0], home[1], home[2], home[3], home[4], home[5], home[6], home[7], home[8]);
        }
    }
    // The angles run a = RZ, b = RY, c = RX, the reverse of what the letters suggest. All six are
    // doubles, so a mix-up would compile without complaint. Missing values keep the present
    // offset.
    robotOffset.x = Double(*robot, "OffsetX", robotOffset.x);
    robotOffset.y = Double(*robot, "OffsetY", robotOffset.y);
    robotOffset.z = Double(*robot, "OffsetZ", robotOffset.z);
    robotOffset.a = Double(*robot, "OffsetRZ", robotOffset.a);
    robotOffset.b = Double(*robot, "OffsetRY", robotOffset.b);
    robotOffset.c = Double(*robot, "OffsetRX", robotOffset.c);
    state.robotName = *name;
    state.robotType = *type;
    Log::addSeparatorInfo("ROBOT TYPE");
    log->addInternal(LogLevel::INFO, "Project: Robot name: %s, robot type: %s", *name, *type);

    // --- 3. Program ---
    if (XMLElement const* program = root->FirstChildElement("Program")) {
        if (auto const file = FileName(*program, "File")) {
            programFile = *file;
        } else {
            Log::addWarn("Project: Attribute \"File\" not found in line Program of project file!");
        }
        float value = -1.0f;
        // Values of -1 and below are treated like a missing attribute and keep the present
        // override. Anything above is clamped to percent: -0.5 becomes 0 and 150 becomes 100.
        if (program->QueryFloatAttribute("Override", &value) != tinyxml2::XML_SUCCESS || value <= -1.0f) {
            Log::addWarn("Project: Attribute \"Override\" not found in line Program of project file!");
        } else {
            override = std::clamp(value, 0.0f, 100.0f);
        }
        repeat = Bool(*program, "Repeat", false);
        // The owner knows two states, 0 for pause and 1 for stop, so any other number in the file
        // is folded to 1.
        owners.SetProgramDefaultState(Int(*program, "DefaultState", 0) != 0 ? 1 : 0);
        log->addInternal(LogLevel::INFO,
                         repeat ? "Project: Program: '%s', override %.1lf%%, mode: repeat"
                                : "Project: Program: '%s', override %.1lf%%, mode: run once",
                         programFile, override);
        if (auto const file = FileName(*program, "FileLogic")) {
            logicFile = *file;
            log->addInternal(LogLevel::INFO, "Project: Logic program: '%s'", logicFile);
        } else {
            Log::addWarn("Project: Attribute \"FileLogic\" not found in line Program of project file!");
        }
        Log::addInfo("");
    } else {
        Log::addWarn("Project: Line \"Program\" not found in project file!");
    }

    // --- 4. VirtualBox (applied once the kinematic model exists) ---
    VirtualBoxSettings box;
    // Without this line the box keeps its defaults, inactive with all limits 0, and is still
    // handed over further down. A project without a box thus switches off the one set by an
    // earlier project.
    if (XMLElement const* e = root->FirstChildElement("VirtualBox")) {
        box.xMin = Float(*e, "xMin", 0.0f);
        box.xMax = Float(*e, "xMax", 0.0f);
        box.yMin = Float(*e, "yMin", 0.0f);
        box.yMax = Float(*e, "yMax", 0.0f);
        box.zMin = Float(*e, "zMin", 0.0f);
        box.zMax = Float(*e, "zMax", 0.0f);
        box.active = TextFlag(*e, "active");
    }

    // --- 5. the robot: "Lab/Arm1" names the robot ini file "Lab/Arm1/Arm1.xml" ---
    {
        // The file is named after the last folder of the type. A type without a slash is used
        // whole: "Arm1" gives "Arm1/Arm1.xml".
        std::size_t const slash = type->rfind('/');
        std::string const iniFile =
            *type + "/" + (slash == std::string::npos ? *type : type->substr(slash + 1)) + ".xml";
        try {
            // Called for its exception only; the resolved path is dropped because InitRobot
            // expects a file name relative to the robots folder. A type such as "../../x" ends the
            // reading here, before a model is built from it.
            Filesystem::ResolveBelow(ProjectXml::DataFolder("Robots"), iniFile);
        } catch (Filesystem::PathOutsideFolderException const& e) {
            Fatal(std::string("Project: Robot type refused: ") + e.what());
            return Failed("9 invalid robot type", 6);
        }
        // Has to come before the tool and the virtual box, since both are installed in the
        // kinematic model that this call builds.
        owners.InitRobot(*name, *type, iniFile);
    }

    // --- 6. tool and virtual box ---
    if (auto const tool = Text(*robot, "Tool")) {
        owners.SetTool(*tool);
    } else {
        Log::addWarn("Project: No Tool found in project file");
    }
    owners.SetVirtualBox(box);

    // --- 7. MobilePlatform ---
    if (XMLElement const* platform = root->FirstChildElement("MobilePlatform")) {
        // The platform is optional, but once the line exists its type and file are mandatory. A
        // failure here leaves the robot, tool and virtual box already applied.
        auto const platformType = FileName(*platform, "Type");
        if (!platformType) {
            Fatal("Project: Attribute \"Type\" not found in line \"MobilePlatform\" of project file!");
            return Failed("10 .prj file not complete", 6);
        }
        auto const file = FileName(*platform, "File");
        if (!file) {
            Fatal("Project: Attribute \"File\" not found in line \"MobilePlatform\" of project file!");
            return Failed("10 .prj file not complete", 6);
        }
        try {
            // The file is stored without its extension, so ".xml" is added for this check while
            // the owner receives the bare name.
            Filesystem::ResolveBelow(ProjectXml::DataFolder("MobilePlatforms"), *file + ".xml");
        } catch (Filesystem::PathOutsideFolderException const& e) {
            Fatal(std::string("Project: Platform file refused: ") + e.what());
            return Failed("10 invalid platform file name", 6);
        }
        auto map = FileName(*platform, "Map");
        // A missing map is logged as an error but does not end the reading; the owner gets an
        // empty map name. A missing mission is tolerated in the same way.
        if (!map) {
            Log::addError("Project: Attribute \"Map\" not found in line \"MobilePlatform\" of project file. Starting "
                          "without map.");
        }
        if (auto const mission = FileName(*platform, "Mission")) {
            missionFile = *mission;
        } else {
            Log::addError("Project: Attribute \"Mission\" not found in line \"MobilePlatform\" of project file. "
                          "Starting without mission.");
        }
        if (platform->Attribute("Repeat") != nullptr) {
            missionRepeat = Bool(*platform, "Repeat", missionRepeat);
        }
        owners.SetMobilePlatform(*platformType, *file, map.value_or(""), missionFile, missionRepeat);
    }
    Log::addInfo("");

    // --- 8. ExternalAxis ---
    for (XMLElement const* e = root->FirstChildElement("ExternalAxis"); e != nullptr;
         e = e->NextSiblingElement("ExternalAxis")) {
        // Written as a plain loop and not with ForEach because a missing type must end the whole
        // reading, which a return inside a visitor cannot do. Axes that come earlier in the file
        // have been set by then.
        auto const axisType = FileName(*e, "Type");
        if (!axisType) {
            Fatal("Project: Attribute \"Type\" not found in line \"ExternalAxis\" of project file!");
            return Failed("10 .prj file not complete", 6);
        }
        owners.SetExternalAxis(ReadExternalAxis(*e, *axisType));
    }
    Log::addInfo("");
    Log::addInfo("");

    // --- 9. DIOModule ---
    {
        std::vector<DIOModuleSettings> modules;
        ForEach(root, "DIOModule", [&](XMLElement const& e) {
            int const id = Int(e, "ID", -1);
            // A module without a usable identifier is left out, and the modules after it are still
            // read.
            if (id < 0) {
                Log::addError("Project: CAN ID not found in DIOModule tag!");
                return;
            }
            // Every negative count means the default; the file holds the
            // counts unsigned, so only -1 comes back as it was written.
            auto const count = [&e](char const* name) { return std::max(Int(e, name, -1), -1); };
            modules.push_back({id, count("Inputs"), count("Outputs")});
        });
        // The complete list goes over in one call, also when it is empty, so that the owner learns
        // of a project without modules.
        owners.SetDIOModules(modules);
    }

    // --- 10. DOut, 11. DIn ---
    ForEach(root, "DOut", [&](XMLElement const& e) {
        // The limit of 64 matches the 64 bits of the visibility mask. An entry with a missing or
        // too large number is passed over without a message.
        auto const n = ChannelNumber(e, 64);
        if (!n) {
            return;
        }
        outputNames[*n] = Text(e, "Name").value_or(outputNames[*n]);
        // The states are set only when the file names them; otherwise the owner's present state
        // for this output stays. The error state below follows the same rule.
        if (auto const reset = Text(e, "ResetState")) {
            owners.SetDOutResetState(static_cast<int>(*n), DOutTargetStateFromString(*reset));
        }
        if (auto const error = Text(e, "ErrorState")) {
            owners.SetDOutErrorState(static_cast<int>(*n), DOutTargetStateFromString(*error));
        }
        // Outputs use `second` of the pair and inputs use `first`. An entry without "Visible" is
        // shown, and when a number occurs twice the later entry decides.
        SetBit(dioVisibility.second, *n, Bool(e, "Visible", true));
    });
    ForEach(root, "DIn", [&](XMLElement const& e) {
        auto const n = ChannelNumber(e, 64);
        if (!n) {
            return;
        }
        inputNames[*n] = Text(e, "Name").value_or(inputNames[*n]);
        SetBit(dioVisibility.first, *n, Bool(e, "Visible", true));
    });

    // --- 12. PLC interface ---
    ReadPLCInterface(*root);

    // --- 13. Referencing ---
    if (XMLElement const* referencing = root->FirstChildElement("Referencing")) {
        // Missing attributes reset the owner: true for the reset, no program, and not running it
        // after referencing. If the whole line is missing, the owner is not called and keeps its
        // settings.
        bool const reset = Bool(*referencing, "ResetBeforeRefAll", true);
        std::string const program = FileName(*referencing, "Program").value_or("");
        bool const after = Bool(*referencing, "ProgramAfterRefAll", false);
        owners.SetResetBeforeRefAll(reset);
        owners.SetReferencingProgram(program, after);
        log->addInternal(LogLevel::INFO,
                         "Project: Referencing: reset before ref all: %d, program after ref all: %d, program: \"%s\"",
                         reset, after, program);
    }

    // --- 14. PLCTrigger ---
    ForEach(root, "PLCTrigger", [&](XMLElement const& e) { owners.AddPLCTrigger(ReadTrigger(e)); });
    {
        // Fetched from the owner and not counted while reading, so the log shows the list the
        // owner really holds, disabled triggers included.
        auto const triggers = owners.GetPLCTriggers();
        log->addInternal(LogLevel::INFO, "Project: %d PLC triggers loaded:", static_cast<int>(triggers.size()));
        for (std::size_t i = 0; i < triggers.size(); ++i) {
            log->addInternal(LogLevel::INFO, "   Trigger %d: %s", static_cast<int>(i), triggers[i].ToString());
        }
    }

    // --- 15. OperationModes, 16. Cameras, 17. PLC summary ---
    ReadOperationModes(*root);
    if (XMLElement const* cameras = root->FirstChildElement("Cameras")) {
        // The element is lent for the duration of the call and disappears with the document, so
        // the owner has to take what it needs from it at once.
        owners.ReadCameras(*cameras);
    } else {
        Log::addWarn("Project: Line \"Cameras\" not found in project file! Cameras not active!");
    }
    LogPLCInterface();

    // --- 18. to 25. Environment ---
    XMLElement const* environment = root->FirstChildElement("Environment");
    // Without this element the signal names, view, Modbus, cloud and gamepad settings all stay as
    // they are, and their owners are not called.
    if (environment != nullptr) {
        ForEach(environment, "GlobalSignals", [&](XMLElement const& e) {
            auto const n = ChannelNumber(e, 100);
            if (!n) {
                return;
            }
            auto const signalName = Text(e, "Name");
            gsigNames[*n] = signalName.value_or(gsigNames[*n]);
            // The default depends on the name: a signal with a non-empty name is visible and an
            // unnamed one is hidden. An explicit "Visible" overrides this; if it is missing or
            // unreadable, the query leaves the default untouched.
            bool visible = signalName && !signalName->empty();
            e.QueryBoolAttribute("Visible", &visible);
            // A hundred signals need two masks. Signals 0 to 63 go to `second` and 64 to 99 to
            // `first`, so signal 70 is bit 6 of `first`.
            if (*n < 64) {
                SetBit(gsigVisibility.second, *n, visible);
            } else {
                SetBit(gsigVisibility.first, *n - 64, visible);
            }
        });

        if (XMLElement const* e = environment->FirstChildElement("InteractionElements")) {
            showGripperButtons = Bool(*e, "GripperButton", showGripperButtons);
        }
        if (XMLElement const* e = environment->FirstChildElement("Camera")) {
            ViewportCamera& c = viewportCamera;
            c.xPos = Float(*e, "xPos", c.xPos);
            c.yPos = Float(*e, "yPos", c.yPos);
            c.zPos = Float(*e, "zPos", c.zPos);
            c.yRot = Float(*e, "yRot", c.yRot);
            c.zRot = Float(*e, "zRot", c.zRot);
            c.pivotDistance = Float(*e, "PivotDistance", c.pivotDistance);
        }
        if (XMLElement const* e = environment->FirstChildElement("GroundPlate")) {
            GroundPlate& g = groundPlate;
            g.xMin = Double(*e, "xMin", g.xMin);
            g.xMax = Double(*e, "xMax", g.xMax);
            g.yMin = Double(*e, "yMin", g.yMin);
            g.yMax = Double(*e, "yMax", g.yMax);
            g.z = Double(*e, "z", g.z);
        } else {
            Log::addWarn(
                "Project: Line \"GroundPlate\" not found in project file! Wrong values may get set when saving!");
        }

        if (XMLElement const* e = environment->FirstChildElement("ModbusServer")) {
            modbusEnabled = Bool(*e, "Active", modbusEnabled);
            modbusLogging = Bool(*e, "Logging", modbusLogging);
            int port = Int(*e, "Port", 502);
            int maxConnections = Int(*e, "MaxConnections", 5);
            // Port 0 is accepted, while 70000 is replaced by 502. The value is widened to long
            // long to match the type of the bounds.
            if (ValueCheck::InRange(static_cast<long long>(port), 0LL, 65535LL) != ValueCheck::Refusal::None) {
                log->addInternal(LogLevel::WARN,
                                 "Project: attribute \"Port\" of line \"ModbusServer\" in project file not usable, "
                                 "value out of range (%d, allowed 0 to 65535), using 502",
                                 port);
                port = 502;
            }
            // Must precede the cast to unsigned below, which would turn -1 into a limit of several
            // billion connections. Zero is refused as well and becomes 5.
            if (ValueCheck::InRange(static_cast<long long>(maxConnections), 1LL,
                                    ValueCheck::ModbusConnectionsMaximum) != ValueCheck::Refusal::None) {
                log->addInternal(LogLevel::WARN,
                                 "Project: attribute \"MaxConnections\" of line \"ModbusServer\" in project file "
                                 "not usable, value out of range (%d, allowed 1 to %lld), using 5",
                                 maxConnections, ValueCheck::ModbusConnectionsMaximum);
                maxConnections = 5;
            }
            // Port, limit and addresses are handed over even when the server is not active;
            // modbusEnabled itself is merely stored in this method.
            owners.SetModbusPort(port);
            owners.SetModbusMaxConnections(static_cast<unsigned>(maxConnections));
            // Where the server listens and whom it serves; absent: all interfaces, any client.
            char const* const listenInterface = e->Attribute("Interface");
            std::vector<std::string> allowed;
            if (char const* const clients = e->Attribute("AllowedClients")) {
                std::string entry;
                // Splits the list at commas and treats the closing zero as one more separator, so
                // the last entry is stored without extra code after the loop. "hostA, ,hostB "
                // gives "hostA" and "hostB": the blank entry is dropped.
                for (char const* c = clients;; ++c) {
                    if (*c == ',' || *c == '\0') {
                        std::size_t const first = entry.find_first_not_of(" \t");
                        if (first != std::string::npos) {
                            // Cuts blanks and tabs from both ends. For " ab " the first kept
                            // position is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
                            allowed.push_back(entry.substr(first, entry.find_last_not_of(" \t") - first + 1));
                        }
                        entry.clear();
                        if (*c == '\0') {
                            break;
                        }
                    } else {
                        entry.push_back(*c);
                    }
                }
            }
            // The null test is needed because building a std::string from a null pointer is
            // undefined.
            owners.SetModbusNetwork(listenInterface != nullptr ? listenInterface : "", allowed);
            if (modbusEnabled) {
                log->addInternal(LogLevel::INFO,
                                 "Project: Modbus server enabled, port: %d, max connections: %d, logging %s", port,
                                 maxConnections, std::string(modbusLogging ? "enabled" : "disabled"));
            } else {
                Log::addInfo("Project: Modbus server not enabled");
            }
        } else {
            Log::addWarn("Project: Line \"ModbusServer\" not found in project file! ModbusServer not active!");
        }

        if (XMLElement const* e = environment->FirstChildElement("Cloud")) {
            CloudSettings settings;
            settings.enabled = TextFlag(*e, "Active");
            auto const credentials = Text(*e, "Credentials");
            auto const clientId = Text(*e, "ClientID");
            auto const cloudRobotName = Text(*e, "RobotName");
            auto const robotOwner = Text(*e, "RobotOwner");
            // All four must be present, though they may be empty. If one is missing, nothing is
            // passed on, not even the enabled flag; the two camera names are optional.
            if (!credentials || !clientId || !cloudRobotName || !robotOwner) {
                Log::addError("Project: Line \"Cloud\" is incomplete! Cloud connection is disabled!");
            } else {
                settings.credentials = *credentials;
                settings.clientId = *clientId;
                settings.robotName = *cloudRobotName;
                settings.robotOwner = *robotOwner;
                settings.cameraEnvironment = Text(*e, "CameraEnvironmentName").value_or("");
                settings.cameraWorkarea = Text(*e, "CameraWorkareaName").value_or("");
                // Lists the settings passed on except the credentials, which must stay out of the
                // log when this line is extended.
                log->addInternal(LogLevel::INFO,
                                 "Project: Cloud connection: enabled='%s', clientID='%s', robotName='%s', "
                                 "robotOwner='%s', cam environment='%s', cam workarea='%s'",
                                 std::string(settings.enabled ? "true" : "false"), settings.clientId,
                                 settings.robotName, settings.robotOwner, settings.cameraEnvironment,
                                 settings.cameraWorkarea);
                owners.SetCloud(settings);
            }
        } else {
            Log::addWarn("Project: Line \"Cloud\" not found in project file! Cloud connection is disabled!");
        }

        if (XMLElement const* e = environment->FirstChildElement("JoypadCore")) {
            owners.ReadGamepad(*e);
        }
    }

    // --- 26. Apps, 27. PositionInterface ---
    // These lie directly below the root, so they are read whether or not the
    // project has an "Environment": skipping them would lose the app list and
    // the position interface at the next rewrite.
    apps.clear();
    // The map was emptied just before, so a project without this line ends up with no apps rather
    // than those of the previous project.
    if (XMLElement const* e = root->FirstChildElement("Apps")) {
        ForEach(e, "App", [&](XMLElement const& app) {
            auto const appName = Text(app, "Name");
            // Entries without a name are skipped, since the name is the key of the map. If a name
            // occurs twice, the later entry replaces the earlier one.
            if (appName) {
                apps[*appName] = {Bool(app, "Enabled", false), Bool(app, "Splitscreen", false)};
            }
        });
    } else {
        Log::addWarn("Project: Line \"Apps\" not found in project file! Apps are disabled!");
    }
    if (XMLElement const* e = root->FirstChildElement("PositionInterface")) {
        // The switch keeps its value when the attribute is missing, but the two texts below are
        // then reset to empty. The client list is stored as one text and not split, unlike the
        // Modbus one.
        positionInterfaceEnabled = Bool(*e, "Enabled", positionInterfaceEnabled);
        positionInterfaceAddress = Text(*e, "Address").value_or("");
        positionInterfaceAllowedClients = Text(*e, "AllowedClients").value_or("");
    }

    // --- 28. conveyor outputs of the gamepad ---
    if (environment != nullptr && environment->FirstChildElement("JoypadCore") != nullptr) {
        // A direction stays -1 if no output bears its name, and the highest number wins if several
        // do. The names must already have been read from the "DOut" lines, so this step cannot
        // move ahead of them.
        int forward = -1;
        int backward = -1;
        for (int n = 0; n < 64; ++n) {
            if (outputNames[n] == "Conv_fwd") {
                forward = n;
            }
            if (outputNames[n] == "Conv_bkw") {
                backward = n;
            }
        }
        owners.SetConveyorOutputs(forward, backward);
    }

    // --- 29. Logging ---
    if (XMLElement const* e = root->FirstChildElement("Logging")) {
        int const lines = Int(*e, "CoreLineCnt", 0);
        // Anything below 100 leaves the present limit alone, including the 0 that stands for a
        // missing attribute: 99 is ignored and 100 is applied. The test also keeps negative
        // numbers away from the unsigned cast.
        if (lines >= 100) {
            owners.SetLogFileLength(static_cast<uint32_t>(lines));
        }
    }
    // Reached when no mandatory part was missing. Optional lines that were absent have been logged
    // at most and do not change the result.
    return 0;
}

} // namespace Tarvik
