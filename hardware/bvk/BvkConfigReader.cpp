// The protocol's sections of the robot ini file: bus timing, the robot
// joints, the base module, IO behaviour, referencing and sequenced enabling.

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/ProtocolIni.h"

#include <tinyxml2.h>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;

using ProtocolIni::Fail;

// Ties the ini text of a DOutBehavior to its numeric value and to the line logged when that value
// is in force.
struct DOutText {
    char const* text;
    int32_t value;
    char const* line;
};

// The texts must stay lower case, because ReadConfig lowers the attribute before it compares. An
// entry with an upper-case letter would never match.
constexpr DOutText DOutTexts[] = {
    {"always", HardwareProtocolBvkCANV2::DOutAlways,
     "BvkCANv2: DOut behavior \"always\": DIO modules are disabled on motor disable, keep disabled on error (legacy "
     "behavior)"},
    {"nodisable", HardwareProtocolBvkCANV2::DOutNoDisable,
     "BvkCANv2: DOut behavior \"nodisable\": Keep DIO modules on disable, keep disabled on error"},
    {"reenable_com", HardwareProtocolBvkCANV2::DOutReenableCom,
     "BvkCANv2: DOut behavior \"reenable_com\": Keep DIO modules enabled on disable, re-enable on COM error"},
    {"reenable", HardwareProtocolBvkCANV2::DOutReenable,
     "BvkCANv2: DOut behavior \"reenable\": Keep DIO modules enabled on disable, re-enable on error"},
};

} // namespace

// The configuration is read before messages are routed here, so the joint list is in place when
// the first reply comes in. Routing takes place even if reading failed, since ReadConfigFile
// returns no result; without a CAN interface it is left out.
void HardwareProtocolBvkCANV2::Init(std::string const& name, std::string const& type, std::string const& iniFile) {
    robotName = name;
    robotType = type;
    ReadConfigFile(iniFile);
    if (m_CanInterface != nullptr) {
        ReceiveTarget<HardwareProtocolBvkCANV2>::Route(m_ReceiveTarget, this, *m_CanInterface);
    }
}

// The document lives only for this call, so ReadConfig has to copy whatever it needs out of it. If
// loading fails, the present settings stay as they are.
void HardwareProtocolBvkCANV2::ReadConfigFile(std::string const& path) {
    Log::addInfo("Reading robot config file for HardwareProtocol BvkCAN...");
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!ProtocolIni::Load(document, path, "BvkCANv2", "61 Robot ini file not found", "62 Robot ini file not valid",
                           LogLevel::ERROR)) {
        return;
    }
    ReadConfig(document);
}

// Works from top to bottom and applies each value as soon as it is read. A missing mandatory entry
// calls Fail and ends the reading, but what was applied before it stays: if Referencing is
// missing, for example, the joints have already been created. Optional entries fall back to a
// default or keep the present value.
void HardwareProtocolBvkCANV2::ReadConfig(tinyxml2::XMLDocument& document) {
    tinyxml2::XMLElement* const robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        Fail("63 Robot ini file not complete", "BvkCANv2: line Robot not found in robot ini file!");
        return;
    }
    tinyxml2::XMLElement* const bus = robot->FirstChildElement("BusConfiguration");
    if (bus == nullptr) {
        Fail("64 Robot ini file not complete", "BvkCANv2: line BusConfiguration not found in robot ini file!");
        return;
    }

    // The negated comparison also refuses a NaN, which a plain test for less than zero would let
    // through. Zero is valid and turns the wait in WaitCycleGap off.
    float gap = -1.0f;
    if (bus->QueryFloatAttribute("GapMS", &gap) != tinyxml2::XML_SUCCESS || !(gap >= 0.0f)) {
        Fail("65 Robot ini file not complete",
             "BvkCANv2: attribute GapMS not found in line BusConfiguration of robot ini file!");
        return;
    }
    gapMS = gap;
    Log::instance()->addInternal(LogLevel::INFO, "BvkCANv2: GapMS: %.1f", static_cast<double>(gapMS));

    // The attribute does not hold the enum value itself: 0 selects CANV2 and 2 selects CANV3. Any
    // other number, or no attribute, leaves defaultVersion unchanged. This must be settled before
    // the joint loop, which gives the value to each joint without a valid ProtocolVersion.
    int parameterInterface = -1;
    if (bus->QueryIntAttribute("ParameterInterfaceVersion", &parameterInterface) == tinyxml2::XML_SUCCESS) {
        if (parameterInterface == 0) {
            defaultVersion = CANV2;
        } else if (parameterInterface == 2) {
            defaultVersion = CANV3;
        }
    }
    Log::instance()->addInternal(LogLevel::INFO, "BvkCANv2: Fallback ParameterInterfaceVersion: %s",
                                 BvkCANVersionToString(defaultVersion));

    // A failed query leaves the variable untouched, so a missing attribute sets the dump size to
    // 0. A negative number is skipped, because the cast to unsigned would turn it into a huge
    // size.
    int dumpSize = 0;
    bus->QueryIntAttribute("CanDumpSize", &dumpSize);
    if (m_CanInterface != nullptr && dumpSize >= 0) {
        m_CanInterface->SetMessageDumpSize(static_cast<unsigned int>(dumpSize));
    }
    bool logAbs = false;
    bus->QueryBoolAttribute("LogAbsEnc", &logAbs);
    logAbsEnc = logAbs;
    int ignore = 5;
    if (bus->QueryIntAttribute("IgnoreErrors", &ignore) == tinyxml2::XML_SUCCESS && ignore >= 0) {
        ignoreErrors = ignore;
    }
    // The comparison ignores case, so "ReEnable" selects the reenable entry. An unknown text
    // matches no entry and leaves dOutBehavior as it was.
    if (char const* behaviour = bus->Attribute("DOutBehavior")) {
        std::string const lower = StringUtils::ToLower(behaviour);
        for (DOutText const& entry : DOutTexts) {
            if (lower == entry.text) {
                dOutBehavior = entry.value;
            }
        }
    }
    // Looks the entry up again by value, so that the behaviour in force is logged even when the
    // attribute is missing or unknown.
    for (DOutText const& entry : DOutTexts) {
        if (entry.value == dOutBehavior) {
            Log::addInfo(entry.line);
        }
    }

    tinyxml2::XMLElement* const joints = bus->FirstChildElement("Joints");
    if (joints == nullptr) {
        Fail("66 Robot ini file not complete", "BvkCANv2: line Joints not found in robot ini file!");
        return;
    }
    // Zero joints are accepted and give an empty list. The upper bound is checked before the count
    // is used to reserve memory and create axes.
    int jointCount = -1;
    if (joints->QueryIntAttribute("NrOfJoints", &jointCount) != tinyxml2::XML_SUCCESS || jointCount < 0 ||
        jointCount > ProtocolIni::MaxJoints) {
        Fail("67 Robot ini file not complete",
             "BvkCANv2: attribute NrOfJoints not found in line Joints of robot ini file!");
        return;
    }

    {
        // The list is filled separately and moved in as a whole inside ChangeLists, so that
        // robotAxes is never seen half filled. The identifiers are provisional, 16 apart: joint 2
        // starts with 32 until its ID attribute is read below.
        std::vector<std::shared_ptr<AxisModuleCanV2>> axes;
        axes.reserve(static_cast<std::size_t>(jointCount));
        for (int n = 0; n < jointCount; ++n) {
            axes.push_back(std::make_shared<AxisModuleCanV2>(CanId(16 * n)));
        }
        ChangeLists([&] { robotAxes = std::move(axes); });
    }
    Log::instance()->addInternal(LogLevel::INFO, "Protocol BvkCANV2: %d joints:", jointCount);

    // The JointN elements are looked up directly under BusConfiguration, not inside Joints, and
    // count from zero: NrOfJoints 6 needs Joint0 to Joint5. If one is missing or incomplete,
    // reading stops there and the joints after it keep their provisional identifiers.
    for (int n = 0; n < jointCount; ++n) {
        std::shared_ptr<AxisModuleCanV2> const axis = robotAxes[static_cast<std::size_t>(n)];
        std::string const elementName = "Joint" + std::to_string(n);
        tinyxml2::XMLElement* const joint = bus->FirstChildElement(elementName.c_str());
        if (joint == nullptr) {
            Fail("68 Robot ini file not complete", "BvkCANv2: joint definition not found!");
            return;
        }
        // The sign is checked before the CanId is built, because that type throws on a negative
        // number.
        int id = -1;
        if (joint->QueryIntAttribute("ID", &id) != tinyxml2::XML_SUCCESS || id < 0) {
            Fail("69 Robot ini file not complete", "BvkCANv2: joint ID not found!");
            return;
        }
        axis->canId = CanId(id);
        // The query writes to a plain float, while the gear and current values are kept in members
        // read through load(), so these go through this local variable first.
        float value = 0.0f;
        if (joint->QueryFloatAttribute("GearScale", &value) != tinyxml2::XML_SUCCESS) {
            Fail("70 Robot ini file not complete", "BvkCANv2: joint GearScale not found!");
            return;
        }
        axis->gearScale = value;
        if (joint->QueryFloatAttribute("GearZero", &value) != tinyxml2::XML_SUCCESS) {
            Fail("71 Robot ini file not complete", "BvkCANv2: joint GearZero not found!");
            return;
        }
        axis->gearZero = value;
        // Gear play is optional. With 0 the joint stays below the threshold in CompensateGearPlay,
        // which then leaves the offset unchanged.
        if (joint->QueryFloatAttribute("GearPlay", &axis->gearPlay) != tinyxml2::XML_SUCCESS) {
            axis->gearPlay = 0.0f;
            Log::addWarn("BvkCANv2: joint GearPlay not found!");
        }
        // An increment of 0 keeps the offset from growing, so a configured GearPlay has no effect
        // without it. That is why this is logged as an error while a missing GearPlay is only a
        // warning.
        if (joint->QueryFloatAttribute("GearPlayInc", &axis->gearPlayIncrement) != tinyxml2::XML_SUCCESS) {
            axis->gearPlayIncrement = 0.0f;
            Log::addError("BvkCANv2: joint GearPlayInc not found!");
        }
        // The temperature defaults are applied without a log entry; the summary line at the end of
        // the loop shows the values in use.
        if (joint->QueryFloatAttribute("TempScale", &axis->temperatureScale) != tinyxml2::XML_SUCCESS) {
            axis->temperatureScale = 0.3125f;
        }
        if (joint->QueryFloatAttribute("TempZero", &axis->temperatureZero) != tinyxml2::XML_SUCCESS) {
            axis->temperatureZero = -25.6f;
        }
        // Unlike GearScale, a missing current scale does not stop the reading; it is set to zero
        // with a warning.
        if (joint->QueryFloatAttribute("CurrentScale", &value) == tinyxml2::XML_SUCCESS) {
            axis->currentScale = value;
        } else {
            axis->currentScale = 0.0;
            Log::addWarn("BvkCANv2: joint CurrentScale not found!");
        }
        if (joint->QueryFloatAttribute("CurrentZero", &value) == tinyxml2::XML_SUCCESS) {
            axis->currentZero = value;
        } else {
            axis->currentZero = 0.0;
            Log::addWarn("BvkCANv2: joint CurrentZero not found!");
        }
        bool checkReady = false;
        if (joint->QueryBoolAttribute("CheckReady", &checkReady) == tinyxml2::XML_SUCCESS) {
            axis->checkReady = checkReady;
        }
        int version = 0;
        // The fallback is set first and replaced only by a number that equals one of the two known
        // versions, so the cast below cannot produce an unknown enum value.
        axis->protocolVersion = defaultVersion;
        if (joint->QueryIntAttribute("ProtocolVersion", &version) == tinyxml2::XML_SUCCESS &&
            (version == CANV2 || version == CANV3)) {
            axis->protocolVersion = static_cast<BvkCANVersion>(version);
        }
        Log::instance()->addInternal(LogLevel::INFO,
                                     "   Joint %d: CAN ID %s - GearScale %.3lf - GearZero %.3lf - GearPlay %.3lf - "
                                     "GearPlayInc %.3lf - TempScale "
                                     "%.3lf - TempZero %.3lf - CurrentScale %.3lf - CurrentZero %.3lf - Protocol %s",
                                     n, axis->canId.ToString(), axis->gearScale.load(), axis->gearZero.load(),
                                     static_cast<double>(axis->gearPlay), static_cast<double>(axis->gearPlayIncrement),
                                     static_cast<double>(axis->temperatureScale),
                                     static_cast<double>(axis->temperatureZero), axis->currentScale.load(),
                                     axis->currentZero.load(), BvkCANVersionToString(axis->protocolVersion));
    }

    if (tinyxml2::XMLElement* const base = bus->FirstChildElement("Base")) {
        // The base module is optional. A missing ID quietly gives identifier 1, whereas an
        // unreadable or negative one also gives 1 but logs an error: ID="48" gives 48, ID="abc"
        // gives 1 with the error. Both branches call InitBase before GetBaseModule is dereferenced
        // for the log line.
        int id = 1;
        tinyxml2::XMLError const result = base->QueryIntAttribute("ID", &id);
        // A negative number is no CAN identifier either (the identifier
        // type refuses it with an exception, which would end the start-up).
        if ((result != tinyxml2::XML_SUCCESS && result != tinyxml2::XML_NO_ATTRIBUTE) ||
            (result == tinyxml2::XML_SUCCESS && id < 0)) {
            InitBase(CanId(1));
            Log::addError("Base module defined but could not parse CAN ID, using default ID");
        } else {
            InitBase(CanId(result == tinyxml2::XML_SUCCESS ? id : 1));
        }
        Log::instance()->addInternal(LogLevel::INFO, "   Base: CAN ID %s", GetBaseModule()->canId.ToString());
    }

    // This element is a child of Robot, unlike the entries above, which are children of
    // BusConfiguration.
    tinyxml2::XMLElement* const referencing = robot->FirstChildElement("Referencing");
    if (referencing == nullptr) {
        Fail("72 Robot ini file not complete", "BvkCANv2: line Referencing not found in robot ini file!");
        return;
    }
    // Referencing stays mandatory unless the attribute can be read as false, so a missing or
    // misspelt value leads to the stricter setting.
    bool mandatory = true;
    referencing->QueryBoolAttribute("Mandatory", &mandatory);
    referencingMandatory = mandatory;
    Log::addInfo(mandatory ? "BvkCANv2: Referencing mandatory: true" : "BvkCANv2: Referencing mandatory: false");

    // Without the element sequencedEnable keeps its value; an element without a readable
    // ByReadyFlag switches it off.
    if (tinyxml2::XMLElement* const sequenced = bus->FirstChildElement("SequencedEnable")) {
        bool byReady = false;
        sequenced->QueryBoolAttribute("ByReadyFlag", &byReady);
        sequencedEnable = byReady;
        if (byReady) {
            Log::addInfo("BvkCANv2: Sequenced motor enable by ready flag is enabled");
        }
    }
}

} // namespace Tarvik::Hardware
