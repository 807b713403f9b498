// The common sections of the robot ini file: reading them into the robot
// master and writing the changeable ones back.

#include "motion/RobotMaster.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/ValueCheck.h"
#include "peripherals/Display4DS.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace Tarvik {

namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using ValueCheck::Refusal;

// Reads an integer attribute within [minimum, maximum] into `value`. A
// missing attribute keeps the value silently (the caller warns where it
// should) and answers XML_NO_ATTRIBUTE; one that is no integer or out of
// range keeps it too, with a WARN line that names the value used instead.
tinyxml2::XMLError ReadCheckedInt(XMLElement const* element, char const* name, char const* line, long long minimum,
                                  long long maximum, int& value) {
    char const* const text = element->Attribute(name);
    if (text == nullptr) {
        return tinyxml2::XML_NO_ATTRIBUTE;
    }
    long long parsed = 0;
    // The number is parsed into a long long and checked against the bounds before it is narrowed,
    // so the cast below loses nothing as long as the caller's bounds fit an int. Spaces around the
    // text are trimmed first.
    Refusal const refusal = ValueCheck::ParseInteger(StringUtils::Trim(text, ' ').c_str(), minimum, maximum, parsed);
    if (refusal != Refusal::None) {
        Log::instance()->addInternal(Logging::LogLevel::WARN,
                                     "RobotMaster: attribute \"%s\" in line \"%s\" of robot ini file not usable, %s "
                                     "(\"%s\", allowed %lld to %lld), using %d",
                                     name, line, std::string(ValueCheck::ReasonText(refusal)), std::string(text),
                                     minimum, maximum, value);
        // A result different from the one for a missing attribute lets callers add their own "not
        // found" line without reporting a refused value twice.
        return tinyxml2::XML_WRONG_ATTRIBUTE_TYPE;
    }
    value = static_cast<int>(parsed);
    return tinyxml2::XML_SUCCESS;
}

// The same into a setting that other threads read.
template <typename T>
tinyxml2::XMLError ReadCheckedInt(XMLElement const* element, char const* name, char const* line, long long minimum,
                                  long long maximum, std::atomic<T>& target) {
    // The local int makes the call below pick the plain overload above. If the attribute is
    // missing or refused, the copy still holds the old value, which is then stored back. Readers
    // in other threads see either the old or the new number, nothing in between.
    int value = target.load();
    tinyxml2::XMLError const result = ReadCheckedInt(element, name, line, minimum, maximum, value);
    target = value;
    return result;
}

// Reads a number attribute within [minimum, maximum]; as ReadCheckedInt.
template <typename T>
tinyxml2::XMLError ReadCheckedNumber(XMLElement const* element, char const* name, char const* line, double minimum,
                                     double maximum, T& value) {
    char const* const text = element->Attribute(name);
    if (text == nullptr) {
        return tinyxml2::XML_NO_ATTRIBUTE;
    }
    double parsed = 0.0;
    // Text that is no number or lies outside the bounds leaves `value` untouched, since the result
    // goes to `parsed` first. The bounds are compared as double, before the cast to T.
    Refusal const refusal = ValueCheck::ParseNumber(StringUtils::Trim(text, ' ').c_str(), minimum, maximum, parsed);
    if (refusal != Refusal::None) {
        Log::instance()->addInternal(Logging::LogLevel::WARN,
                                     "RobotMaster: attribute \"%s\" in line \"%s\" of robot ini file not usable, %s "
                                     "(\"%s\", allowed %g to %g), using %g",
                                     name, line, std::string(ValueCheck::ReasonText(refusal)), std::string(text),
                                     minimum, maximum, static_cast<double>(value));
        return tinyxml2::XML_WRONG_ATTRIBUTE_TYPE;
    }
    value = static_cast<T>(parsed);
    return tinyxml2::XML_SUCCESS;
}

// The same into a setting that other threads read.
template <typename T>
tinyxml2::XMLError ReadCheckedNumber(XMLElement const* element, char const* name, char const* line, double minimum,
                                     double maximum, std::atomic<T>& target) {
    T value = target.load();
    tinyxml2::XMLError const result = ReadCheckedNumber(element, name, line, minimum, maximum, value);
    target = value;
    return result;
}

// A missing attribute arrives as a null pointer and becomes an empty string, so a comparison with
// "true" fails without a separate null check.
std::string Lower(char const* text) { return StringUtils::ToLower(text == nullptr ? std::string() : text); }

// Reads a float attribute; a missing one logs the warning and keeps the value.
void ReadFloatOrWarn(XMLElement const* element, char const* name, char const* line, float& value) {
    // Warns just for a missing attribute, because ReadCheckedNumber has already logged a value it
    // refused.
    if (ReadCheckedNumber(element, name, line, -ValueCheck::FloatBound, ValueCheck::FloatBound, value) ==
        tinyxml2::XML_NO_ATTRIBUTE) {
        Log::instance()->addInternal(Logging::LogLevel::WARN,
                                     "RobotMaster: attribute \"%s\" not found in line \"%s\" of robot ini file!", name,
                                     line);
    }
}

// Reads an optional float attribute silently.
void ReadFloatSilent(XMLElement const* element, std::string const& name, char const* line, float& value) {
    // Silent about a missing attribute only; a present but unusable one still gets the WARN line
    // of ReadCheckedNumber.
    ReadCheckedNumber(element, name.c_str(), line, -ValueCheck::FloatBound, ValueCheck::FloatBound, value);
}

} // namespace

// Returns 0 on success or 2 to 9 for the first fatal problem, which also ends the reading. What
// was read up to then stays applied, and the later sections keep their former values. The optional
// sections after Kinematic log warnings or errors but do not fail. The path is kept because
// UpdateConfigurationFile writes back to the same file.
int RobotMaster::ReadConfigFile(std::string const& path) {
    robotIniPath = path;
    Log* const log = Log::instance();
    // Passes the code through so that each check can log, set the state and return in one
    // statement. The reason is stored before opMode changes, so it is already there when the mode
    // shows the failure.
    auto fail = [](int result, std::string const& line, std::string const& reason) {
        Log::addFatal(line);
        StateSingleton::SetSeriousFailReason(reason);
        StateSingleton::m_Instance.opMode = SERIOUS_FAIL;
        return result;
    };

    std::error_code error;
    // The overload with an error code does not throw: a missing path, a directory or a failed
    // lookup all give false and end in result 2.
    if (!std::filesystem::is_regular_file(path, error)) {
        return fail(2, "RobotMaster: could not find robot ini file: " + path, "31 Robot Ini file not found");
    }
    XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        return fail(3, "RobotMaster: could not read robot ini file XML code correctly: " + path,
                    "32 Robot Ini file not valid");
    }
    XMLElement const* const robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        return fail(4, "RobotMaster: line Robot not found in robot ini file!", "33 Robot Ini file not complete");
    }

    // --- BusConfiguration ---
    XMLElement const* const bus = robot->FirstChildElement("BusConfiguration");
    if (bus == nullptr) {
        return fail(5, "RobotMaster: line BusConfiguration not found in robot ini file!",
                    "34 Robot Ini file not complete");
    }
    char const* const protocol = bus->Attribute("Protocol");
    if (protocol == nullptr) {
        // The protocol gets a value even on this fatal path, so protocolType is not left at an
        // earlier one.
        protocolType = "BvkCANV2";
        return fail(6, "RobotMaster: attribute Protocol not found in line BusConfiguration of robot ini file!",
                    "35 Robot Ini file not complete");
    }
    protocolType = protocol;
    int cycleTime = 0;
    // Any result but success is fatal here, so a value such as 0 or 1500 stops the reading just
    // like a missing one. The WARN line of ReadCheckedInt then comes before the fatal one and
    // tells the two cases apart.
    if (ReadCheckedInt(bus, "CycleTimeMS", "BusConfiguration", 1, 1000, cycleTime) != tinyxml2::XML_SUCCESS) {
        return fail(7, "RobotMaster: attribute CycleTimeMS not found in line BusConfiguration of robot ini file!",
                    "36 Robot Ini file not complete");
    }
    cycleTimeMs = cycleTime;
    // Milliseconds times 1,000,000 gives nanoseconds: a cycle of 10 ms becomes 10,000,000. The
    // cast makes the multiplication run in 64 bits.
    timer->m_Period = static_cast<int64_t>(cycleTimeMs) * 1'000'000;
    int mode = 0;
    // The query leaves `mode` at 0 if the attribute is missing or no integer, and the next line
    // turns numbers other than 1 and 2 into 0 as well. A bad TimingMode therefore never stops the
    // start.
    bus->QueryIntAttribute("TimingMode", &mode);
    timingMode = (mode == 1 || mode == 2) ? mode : 0;
    UpdateTimingMode();
    // Without the attribute preciseTiming keeps its value. If it is present, "true" in any case or
    // "1" switches it on, and other text switches it off.
    if (char const* const precise = bus->Attribute("PreciseTiming")) {
        std::string const value = Lower(precise);
        preciseTiming = value == "true" || value == "1";
        if (preciseTiming) {
            Log::addInfo("RobotMaster: Using precise timing. Warning, this can cause heavy CPU load.");
        }
    }

    // --- Kinematic ---
    XMLElement const* const kinematicElement = robot->FirstChildElement("Kinematic");
    if (kinematicElement == nullptr) {
        return fail(8, "RobotMaster: line Kinematic not found in robot ini file!", "37 Robot Ini file not complete");
    }
    char const* const type = kinematicElement->Attribute("Type");
    if (type == nullptr) {
        return fail(9, "RobotMaster: attribute \"Type\" not found in line \"Kinematic\" of robot ini file!",
                    "38 Robot Ini file not complete");
    }
    // Used again in the VariableJoints section, which selects its attributes by this text, so
    // Kinematic has to be read first.
    kinematicType = type;

    // --- Brake ---
    brakeDOutChannel = -1;
    // The channel was set to -1, which stands for no brake output, and gets a real number only if
    // the section is active and names a usable channel. UpdateConfigurationFile derives Active
    // from it.
    if (XMLElement const* const brake = robot->FirstChildElement("Brake")) {
        bool active = false;
        if (brake->QueryBoolAttribute("Active", &active) == tinyxml2::XML_NO_ATTRIBUTE) {
            Log::addError("RobotMaster: attribute \"Active\" not found in line \"Brake\" of robot ini file!");
            active = false;
        }
        if (active) {
            // A missing or refused delay keeps the present brakeDelayMs and does not prevent the
            // brake from being activated.
            ReadCheckedInt(brake, "DelayMS", "Brake", 0, ValueCheck::DelayMsMaximum, brakeDelayMs);
            int channel = -1;
            // Missing, refused and an explicit -1 all leave `channel` at -1 and end in the error
            // below. Channels count from 0 in the file but from 1 in the log: 0 is shown as DOut
            // 1.
            ReadCheckedInt(brake, "DOutChannel", "Brake", -1, 63, channel);
            if (channel >= 0) {
                brakeDOutChannel = channel;
                log->addInternal(Logging::LogLevel::INFO, "RobotMaster: Brake activated on DOut %d with delay %d ms",
                                 channel + 1, brakeDelayMs);
            } else {
                Log::addError("RobotMaster: Brake NOT activated! Attribute \"DOutChannel\" not found in line "
                              "\"Brake\" of robot ini file!");
            }
        } else {
            Log::addInfo("RobotMaster: Brake NOT activated.");
        }
    } else {
        Log::addWarn("RobotMaster: line \"Brake\" not found in robot ini file!");
    }

    // --- EStopMonitoring ---
    if (XMLElement const* const eStop = robot->FirstChildElement("EStopMonitoring")) {
        int delay = 0;
        // The local variable takes the result, so a missing or refused Delay leaves eStopDelayMs
        // as it was.
        if (ReadCheckedInt(eStop, "Delay", "EStopMonitoring", 0, ValueCheck::DelayMsMaximum, delay) ==
            tinyxml2::XML_SUCCESS) {
            eStopDelayMs = delay;
        }
        ReadCheckedInt(eStop, "DInChannel", "EStopMonitoring", -1, 63, eStopDInChannel);
        // A missing or refused DInChannel leaves the former channel in place, so the range is
        // tested again on what is now stored. Anything outside 0 to 63 ends as -1, the mark for no
        // monitoring.
        if (eStopDInChannel >= 0 && eStopDInChannel < 64) {
            log->addInternal(Logging::LogLevel::INFO,
                             "RobotMaster: EStop monitoring enabled, using DIn %d, delay %d ms", eStopDInChannel + 1,
                             eStopDelayMs);
        } else {
            eStopDInChannel = -1;
        }
    } else {
        eStopDInChannel = -1;
    }

    // --- Tarvik (formerly Wisplet) ---
    debugMode = false;
    // The former element name is accepted so that older ini files still load. It is looked up only
    // if "Tarvik" is missing; the warnings name "Tarvik" in both cases.
    XMLElement const* tarvik = robot->FirstChildElement("Tarvik");
    if (tarvik == nullptr) {
        tarvik = robot->FirstChildElement("Wisplet");
    }
    if (tarvik == nullptr) {
        Log::addWarn("RobotMaster: line \"Tarvik\" not found in robot ini file!");
    } else {
        if (tarvik->QueryBoolAttribute("DebugMode", &debugMode) == tinyxml2::XML_NO_ATTRIBUTE) {
            Log::addWarn("RobotMaster: attribute \"DebugMode\" not found in line \"Tarvik\" of robot ini file!");
        }
        if (char const* const port = tarvik->Attribute("DisplayPort")) {
            displayPort = port;
        } else {
            Log::addWarn("RobotMaster: attribute \"DisplayPort\" not found in line \"Tarvik\" of robot ini file!");
        }
        // The presence test comes first because a missing JogBias is normal and stays silent,
        // while one that is no integer gets a warning and leaves jogBias alone.
        if (tarvik->Attribute("JogBias") != nullptr) {
            int bias = 0;
            if (tarvik->QueryIntAttribute("JogBias", &bias) == tinyxml2::XML_SUCCESS) {
                Display4DS::jogBias = bias;
            } else {
                Log::addWarn("RobotMaster: Could not parse JogBias value");
            }
        }
        if (char const* const button = tarvik->Attribute("FunctionButtonRefAll")) {
            // The text is stored as it stands, without a comparison with the three words named in
            // the warning below.
            FunctionButtonRefAll = button;
            log->addInternal(Logging::LogLevel::INFO, "RobotMaster: FunctionButtonRefAll set to: %s",
                             FunctionButtonRefAll);
        } else {
            Log::addWarn("RobotMaster: attribute \"FunctionButtonRefAll\" (refall, settozero, alignmotors)  not found "
                         "in line \"Tarvik\" of robot ini file. Preset: refall.");
        }
        // Set to false first, since a value that cannot be read as a bool leaves the variable
        // untouched and does not count as missing.
        ignoreConsistencyCheck = false;
        if (tarvik->QueryBoolAttribute("IgnoreConsistencyCheck", &ignoreConsistencyCheck) ==
            tinyxml2::XML_NO_ATTRIBUTE) {
            Log::addWarn("RobotMaster: attribute \"IgnoreConsistencyCheck\" (true, false) not found in line "
                         "\"Tarvik\" of robot ini file! Preset: false");
        } else {
            Log::addInfo(ignoreConsistencyCheck ? "RobotMaster: flagIgnoreConsistencyCheck set to true"
                                                : "RobotMaster: flagIgnoreConsistencyCheck set to false");
        }
        // ipo keeps a flag of its own, so it needs the new value handed over. Without this section
        // both flags stay as they were.
        ipo.ignoreConsistencyCheck = ignoreConsistencyCheck;
    }

    // --- PathGeneration ---
    bool optimize = true;
    // Optimize and SlicingMS start from fixed defaults at each reading, true and 50 ms. LookAhead
    // and the smoothing distances instead keep the member's present value when their attribute is
    // missing or refused.
    int slicing = 50;
    if (XMLElement const* const pathGen = robot->FirstChildElement("PathGeneration")) {
        auto warn = [](char const* name) {
            Log::instance()->addInternal(
                Logging::LogLevel::WARN,
                "RobotMaster: attribute \"%s\" not found in line \"PathGeneration\" of robot ini file!", name);
        };
        if (pathGen->QueryBoolAttribute("Optimize", &optimize) == tinyxml2::XML_NO_ATTRIBUTE) {
            warn("Optimize");
        }
        if (ReadCheckedInt(pathGen, "SlicingMS", "PathGeneration", 1, 1000, slicing) == tinyxml2::XML_NO_ATTRIBUTE) {
            warn("SlicingMS");
        }
        // The path generator sizes its tables by the look-ahead.
        if (ReadCheckedInt(pathGen, "LookAhead", "PathGeneration", 1, ValueCheck::LookAheadMaximum, lookAhead) ==
            tinyxml2::XML_NO_ATTRIBUTE) {
            warn("LookAhead");
        }
        if (char const* const generator = pathGen->Attribute("GeneratorType")) {
            // An exact comparison that respects case: any other generator name selects false
            // without a warning.
            pathGenType02Linear = std::string(generator) == "02Linear";
        } else {
            warn("GeneratorType");
        }
        // A distance of 0 is allowed, a negative one is refused with a WARN line and the former
        // distance stays.
        if (ReadCheckedNumber(pathGen, "SmoothDistCart", "PathGeneration", 0.0, ValueCheck::GeometryBound,
                              smoothDistCart) == tinyxml2::XML_NO_ATTRIBUTE) {
            warn("SmoothDistCart");
        }
        if (ReadCheckedNumber(pathGen, "SmoothDistJoint", "PathGeneration", 0.0, ValueCheck::GeometryBound,
                              smoothDistJoint) == tinyxml2::XML_NO_ATTRIBUTE) {
            warn("SmoothDistJoint");
        }
    } else {
        Log::addWarn("RobotMaster: line \"PathGeneration\" not found in robot ini file!");
    }
    // Written outside the branch, so the defaults reach the shared state even if the section is
    // missing.
    StateSingleton::m_Instance.pathGenOptimize = optimize;
    StateSingleton::m_Instance.pathGenSlicingMS = slicing;

    // --- Velocities ---
    float jogCart = 200.0f;
    float jogOri = 45.0f;
    float jogJoint = 1.0f;
    // The three locals already hold the defaults, so a missing section or a single missing
    // attribute falls back to 200, 45 and 1.
    if (XMLElement const* const velocities = robot->FirstChildElement("Velocities")) {
        ReadFloatOrWarn(velocities, "JogCart", "Velocities", jogCart);
        ReadFloatOrWarn(velocities, "JogOri", "Velocities", jogOri);
        ReadFloatOrWarn(velocities, "JogJoint", "Velocities", jogJoint);
    } else {
        Log::addWarn("RobotMaster: line \"Velocities\" not found in robot file! Using default jog velocities.");
    }
    // One number from the file serves all three axes, for translation and for rotation.
    for (int i = 0; i < 3; ++i) {
        jogVelocityCart[i] = jogCart;
        jogVelocityOri[i] = jogOri;
    }
    // The joint jog's factor of each joint's velocity limit: a jog never runs
    // a joint faster than its limit.
    if (!(jogJoint > 0.0f && jogJoint <= 1.0f)) {
        // The condition is written as a negation so that a NaN, for which each comparison is
        // false, would land here too. A value such as 45 is replaced by 1.0, not scaled; 0 is
        // refused as well, since the range starts above it.
        log->addInternal(Logging::LogLevel::WARN,
                         "RobotMaster: JogJoint=%.2f of \"Velocities\" is outside 0 to 1 (a factor of the joints' "
                         "velocity limits), using %.2f",
                         jogJoint, 1.0f);
        jogJoint = 1.0f;
    }
    jogVelocityJoint = jogJoint;
    log->addInternal(Logging::LogLevel::INFO, "RobotMaster: JogVelocities: JogCart=%.2f, JogOri=%.2f, JogJoint=%.2f",
                     jogCart, jogOri, jogJoint);

    // --- AccelerationJog ---
    if (XMLElement const* const accel = robot->FirstChildElement("AccelerationJog")) {
        char const* const line = "AccelerationJog";
        // The six general values keep their present contents if an attribute is missing, so the
        // loop below has something to spread in any case.
        ReadFloatOrWarn(accel, "AccelJogJointDegPerSec2", line, jogAccelJoint);
        ReadFloatOrWarn(accel, "FastDecelJogJointDegPerSec2", line, jogFastDecelJoint);
        ReadFloatOrWarn(accel, "AccelJogCartMMPerSec2", line, jogAccelCart);
        ReadFloatOrWarn(accel, "FastDecelJogCartMMPerSec2", line, jogFastDecelCart);
        ReadFloatOrWarn(accel, "AccelJogCartDegPerSec2", line, jogAccelOri);
        ReadFloatOrWarn(accel, "FastDecelJogCartDegPerSec2", line, jogFastDecelOri);
        // The general values fill all nine joints first; the next loop then replaces just those
        // with an attribute of their own. In the opposite order the general values would wipe out
        // the single ones.
        for (int i = 0; i < 9; ++i) {
            jogAccelJoints[i] = jogAccelJoint;
            jogFastDecelJoints[i] = jogFastDecelJoint;
        }
        for (int i = 0; i < 9; ++i) {
            // The names count from 0: joint 2 reads AJJA2 and DJJA2, and joint 7 is the second
            // external axis with AJJE1 and DJJE1. This differs from the SoftwareMinMax attributes,
            // which start at A1.
            std::string const suffix = i < 6 ? "A" + std::to_string(i) : "E" + std::to_string(i - 6);
            ReadFloatSilent(accel, "AJJ" + suffix, line, jogAccelJoints[i]);
            ReadFloatSilent(accel, "DJJ" + suffix, line, jogFastDecelJoints[i]);
        }
        // The accelerations above are stored whether or not this flag is set. If the attribute is
        // missing, the flag keeps its value after the warning.
        if (accel->QueryBoolAttribute("Active", &jogAccelActive) == tinyxml2::XML_NO_ATTRIBUTE) {
            Log::addWarn("RobotMaster: attribute \"Active\" not found in line \"AccelerationJog\" of robot ini file!");
        }
        if (jogAccelActive) {
            log->addInternal(Logging::LogLevel::INFO,
                             "RobotMaster: JogAccelerations/FastDecay: Active=%d Joint=%.2f/%.2f [deg/s2], "
                             "Cart=%.2f/%.2f [mm/s2], CartOri=%.2f/%.2f [deg/s2]",
                             1, jogAccelJoint, jogFastDecelJoint, jogAccelCart, jogFastDecelCart, jogAccelOri,
                             jogFastDecelOri);
        }
    } else {
        Log::addWarn("RobotMaster: line \"AccelerationJog\" not found in robot file! Using default mechanism.");
    }

    // --- ZeroTorque ---
    if (XMLElement const* const zeroTorque = robot->FirstChildElement("ZeroTorque")) {
        for (int n = 1; n <= 16; ++n) {
            // Attributes A1 to A16 go to the bits 0 to 15. Each bit is written, so an axis without
            // an attribute is switched off rather than kept.
            zeroTorqueAxes[n - 1] = Lower(zeroTorque->Attribute(("A" + std::to_string(n)).c_str())) == "true";
        }
        // This branch just reports the setting; the bits above are stored in either case.
        if (!dynamicControl.forceControlAllowed) {
            if (zeroTorqueAxes.none()) {
                Log::addInfo("RobotMaster: Zero Torque not enabled for any joint");
            } else {
                std::string text = "RobotMaster: Zero Torque mode enabled for joints:";
                for (int i = 0; i < 9; ++i) {
                    text += zeroTorqueAxes[i] ? " 1" : " 0";
                }
                Log::addInfo(text);
            }
        }
    } else {
        Log::addWarn("RobotMaster: line \"ZeroTorque\" not found in robot file! Disabling Zero Torque mode.");
    }

    // --- VariableJoints ---
    if (XMLElement const* const variable = robot->FirstChildElement("VariableJoints")) {
        // Lengths run from 0 to the geometry bound. A missing one is skipped silently, and one
        // refused keeps the former length and gets a WARN line.
        auto length = [variable](char const* name, std::atomic<double>& target) {
            ReadCheckedNumber(variable, name, "VariableJoints", 0.0, ValueCheck::GeometryBound, target);
        };
        // Only the lengths this type of kinematic uses are read. LengthZ2 and LengthZ3 both end in
        // variableJointZ, so the attribute for the same member depends on the type.
        // UpdateConfigurationFile has to use the same pairs.
        if (kinematicType == "Cartesian2AxisLine") {
            length("LengthX0", variableJointX0);
            length("LengthZ2", variableJointZ);
        } else if (kinematicType == "Cartesian2AxisPlane") {
            length("LengthX0", variableJointX0);
            length("LengthY0", variableJointY0);
        } else if (kinematicType == "Cartesian3Axis" || kinematicType == "Cartesian") {
            length("LengthX0", variableJointX0);
            length("LengthY0", variableJointY0);
            length("LengthZ3", variableJointZ);
        }
    }

    // --- Defaults of the digital IO modules ---
    if (XMLElement const* const defaults = robot->FirstChildElement("Defaults")) {
        for (XMLElement const* dio = defaults->FirstChildElement("DIO"); dio != nullptr;
             dio = dio->NextSiblingElement("DIO")) {
            int id = 0;
            // An entry without a usable ID cannot be assigned to a module and is skipped without a
            // log line; the loop goes on with the next one.
            if (dio->QueryIntAttribute("ID", &id) != tinyxml2::XML_SUCCESS || id < 0) {
                continue;
            }
            // The protocol's counts are the starting values, and the queries below replace them
            // only where an integer is given. hardwareProtocol must therefore exist before a file
            // with DIO entries is read.
            int inputs = static_cast<int>(hardwareProtocol->GetDigitalInputCntDefault());
            int outputs = static_cast<int>(hardwareProtocol->GetDigitalOutputCntDefault());
            dio->QueryIntAttribute("Inputs", &inputs);
            dio->QueryIntAttribute("Outputs", &outputs);
            Hardware::CanId const canId(id);
            // Negative counts become 0. If an ID occurs twice, the later entry replaces the
            // earlier one.
            dioDefaults[canId] = DIOModuleConfiguration{canId, inputs < 0 ? 0 : inputs, outputs < 0 ? 0 : outputs};
        }
    }
    return 0;
}

// Loads the file anew, changes the elements this class and the kinematic look after and saves the
// whole document, so other content is carried over. Answers true if the file was written or if
// there is no kinematic yet, and false if the write is left pending.
bool RobotMaster::UpdateConfigurationFile() {
    if (kinematic == nullptr) {
        return true;
    }
    // Held from loading to saving: with two updates interleaved, the later save would undo what
    // the earlier one had written.
    std::lock_guard<std::mutex> lock(robotFileMutex);
    // Every failure below keeps the write pending: the settings are only in
    // memory until the file holds them.
    auto failed = [this](std::string const& reason) {
        robotFilePending = true;
        int unlogged = 0;
        // robotFileFailure decides whether this failure gets a log line and reports how many went
        // unlogged, so repeated tries need not fill the log. The pending flag is set before that,
        // independent of the logging.
        if (robotFileFailure.Failed(clock(), unlogged)) {
            std::string line = "RobotMaster: Updating robot configuration: could not write " + robotIniPath + ": " +
                               reason + "; the settings are kept and written when it succeeds";
            if (unlogged > 0) {
                line += " (" + std::to_string(unlogged) + " more failed tries since the last report)";
            }
            Log::addError(line);
        }
        return false;
    };
    XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (tinyxml2::XMLError const error = document.LoadFile(robotIniPath.c_str()); error != tinyxml2::XML_SUCCESS) {
        return failed(std::string("the file does not read (") + XMLDocument::ErrorIDToName(error) + ")");
    }
    XMLElement* const robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        return failed("the file has no Robot element");
    }
    kinematic->UpdateConfigurationFile(document, robot);

    XMLElement* brake = robot->FirstChildElement("Brake");
    // An element that is missing is created by the document, which owns its memory, and becomes
    // part of the file only once it is inserted.
    if (brake == nullptr) {
        brake = document.NewElement("Brake");
        robot->InsertEndChild(brake);
    }
    // Active follows from the channel: -1 writes "False", 0 and above write "True". The -1 itself
    // lies within the range ReadConfigFile accepts.
    brake->SetAttribute("Active", brakeDOutChannel >= 0 ? "True" : "False");
    brake->SetAttribute("DOutChannel", brakeDOutChannel);
    brake->SetAttribute("DelayMS", static_cast<unsigned>(brakeDelayMs));

    XMLElement* eStop = robot->FirstChildElement("EStopMonitoring");
    if (eStop == nullptr) {
        eStop = document.NewElement("EStopMonitoring");
        // The new element goes right behind Brake. InsertAfterChild needs `brake` to be a child of
        // `robot`, which holds because it was found or inserted just above.
        robot->InsertAfterChild(brake, eStop);
    }
    eStop->SetAttribute("DInChannel", eStopDInChannel);
    eStop->SetAttribute("Delay", static_cast<unsigned>(eStopDelayMs));

    XMLElement* minMax = robot->FirstChildElement("SoftwareMinMax");
    if (minMax == nullptr) {
        minMax = document.NewElement("SoftwareMinMax");
        robot->InsertEndChild(minMax);
    }
    // The array has room for nine entries, but at most the first six are written, fewer if the
    // robot has fewer joints. With four joints the attributes run from A1Min to A4Max, and any for
    // A5 and A6 stay as they are in the file.
    Kinematic::RobotKinematic::Limit limits[9];
    kinematic->GetMinMaxValues(limits);
    for (int i = 0; i < 6 && i < kinematic->robotJointCount; ++i) {
        std::string const axis = "A" + std::to_string(i + 1);
        minMax->SetAttribute((axis + "Min").c_str(), limits[i].first);
        minMax->SetAttribute((axis + "Max").c_str(), limits[i].second);
    }

    // Unlike Brake and EStopMonitoring, this section and VariableJoints are not created when they
    // are missing.
    if (XMLElement* const pathGen = robot->FirstChildElement("PathGeneration")) {
        pathGen->SetAttribute("LookAhead", lookAhead);
    }
    if (XMLElement* const variable = robot->FirstChildElement("VariableJoints")) {
        // The kinematic object names its type with the prefix "RobotKinematic", while the ini
        // file's Type goes without it, hence other strings than in ReadConfigFile for the same
        // choice.
        std::string const& kind = kinematic->kinematicType;
        if (kind == "RobotKinematicCartesian2AxisLine") {
            variable->SetAttribute("LengthX0", variableJointX0);
            variable->SetAttribute("LengthZ2", variableJointZ);
        } else if (kind == "RobotKinematicCartesian2AxisPlane") {
            variable->SetAttribute("LengthX0", variableJointX0);
            variable->SetAttribute("LengthY0", variableJointY0);
        } else if (kind == "RobotKinematicCartesian3Axis") {
            variable->SetAttribute("LengthX0", variableJointX0);
            variable->SetAttribute("LengthY0", variableJointY0);
            variable->SetAttribute("LengthZ3", variableJointZ);
        }
    }

    // Written beside the file and renamed over it, so a crash or a full disk
    // never leaves a robot ini file that the next start cannot read.
    try {
        // The callback tells WriteFileAtomic whether the XML was written without error. Exceptions
        // from the write end in the catch below, which keeps the update pending.
        Filesystem::WriteFileAtomic(robotIniPath, [&document](std::FILE* file) {
            return document.SaveFile(file, false) == tinyxml2::XML_SUCCESS;
        });
    } catch (std::exception const& e) {
        return failed(e.what());
    }
    // Cleared only now that the new file is in place; each earlier exit through `failed` leaves it
    // set.
    robotFilePending = false;
    int failures = 0;
    if (robotFileFailure.Succeeded(failures)) {
        Log::instance()->addInternal(Logging::LogLevel::INFO,
                                     "RobotMaster: robot configuration file %s written again after %d failed tries",
                                     robotIniPath, failures);
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "RobotMaster: robot configuration file %s updated",
                                 robotIniPath);
    return true;
}

// Nothing is put in a queue: the file is written before the call returns, and the answer is that
// of the write.
bool RobotMaster::QueueUpdateRobotFile() { return UpdateConfigurationFile(); }

// With nothing pending the answer is true without touching the file; otherwise it tells whether
// the new try succeeded.
bool RobotMaster::WritePendingRobotFile() { return !robotFilePending.load() || UpdateConfigurationFile(); }

void RobotMaster::UpdateConfiguration() {
    // A write that failed is tried again at every call (every few seconds).
    WritePendingRobotFile();
    // 0 stands for no change waiting, so whoever records a change has to set a first time other
    // than 0.
    if (configChangeFirst == 0) {
        return;
    }
    // Whole seconds of clock(); both change times must come from the same clock in the same unit,
    // or the differences below mean nothing.
    int64_t const now = std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count();
    // Collects a burst of changes into one write: it waits for more than 3 s of quiet, but not
    // beyond 15 s after the first change. With a first change at 100 and the last at 104, the
    // write comes at 108. If changes keep arriving every 2 s, it comes at 116.
    if (now - configChangeFirst > 15 || now - configChangeLast > 3) {
        UpdateConfigurationFile();
        // Both times are reset even if the write failed, because robotFilePending then makes the
        // next call try again.
        configChangeFirst = 0;
        configChangeLast = 0;
    }
}

} // namespace Tarvik
