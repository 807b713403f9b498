// The CANopen protocol object: construction, the robot ini section, the node
// map and the editing of external axes and IO nodes.

#include "foundation/Log.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "hardware/ProtocolIni.h"

#include <tinyxml2.h>

#include <thread>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;

using ProtocolIni::Fail;

// Upper limit for NrOfJoints; a larger number makes ReadConfigFile stop before it touches the axis
// list.
constexpr int MaxRobotJoints = 6;

} // namespace

// The PDO part gets a pointer to the SDO member, so both work on the same interface and belong to
// this one object. The node map starts as an empty table instead of a null pointer, so it can be
// read before the first UpdateIdMap.
HardwareProtocolCANopen::HardwareProtocolCANopen(std::shared_ptr<CANInterface> canInterface,
                                                 AxisModuleCanOpen::CANopenProfile profile)
    : ModuleListProtocol(AxisGroups::RobotAndExternal, RangeText::WithLibraryText), m_Interface(canInterface),
      m_Profile(profile), m_SDO(canInterface, false), m_PDO(canInterface, &m_SDO, false),
      m_IdMap(std::make_shared<NodeMap const>()) {
    referenced = true;
    axesReady = true;
    // Holds until the ini file says otherwise; a file without a usable Mandatory value leaves
    // referencing mandatory.
    referencingMandatory = true;
    reportsPositionAvailability = true;
    if (m_Interface != nullptr) {
        ReceiveTarget<HardwareProtocolCANopen>::Route(m_ReceiveTarget, this, *m_Interface);
    }
}

// The constructor handed the receive target a pointer to this object. Clearing it in the
// destructor body comes before the members are destroyed.
HardwareProtocolCANopen::~HardwareProtocolCANopen() { m_ReceiveTarget->Clear(); }

// Uses the replaceable sleep function if one is set, otherwise it blocks the calling thread. Zero
// and negative times return at once.
void HardwareProtocolCANopen::Sleep(int milliseconds) const {
    if (milliseconds <= 0) {
        return;
    }
    if (sleep) {
        sleep(std::chrono::milliseconds(milliseconds));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

// Gives the caller no result: problems in the ini file are reported through Fail inside
// ReadConfigFile.
void HardwareProtocolCANopen::Init(std::string const& name, std::string const& type, std::string const& iniPath) {
    robotName = name;
    robotType = type;
    ReadConfigFile(iniPath);
}

// Reads the settings from top to bottom and stops at the first missing or invalid mandatory entry.
// There is no rollback: values read up to that point stay in effect, and later ones keep what they
// had before.
void HardwareProtocolCANopen::ReadConfigFile(std::string const& path) {
    Log* const log = Log::instance();
    log->addInternal(LogLevel::INFO, "Protocol CANopen: reading config file...");
    tinyxml2::XMLDocument document;
    if (!ProtocolIni::Load(document, path, "ProtocolCANopen", "61 Protocol Ini file not found",
                           "62 Protocol Ini file not valid")) {
        return;
    }
    tinyxml2::XMLElement* const robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        Fail("33 Robot ini file not complete", "ProtocolCANopen: line Robot not found in robot ini file!");
        return;
    }
    tinyxml2::XMLElement* const bus = robot->FirstChildElement("BusConfiguration");
    if (bus == nullptr) {
        Fail("34 Robot ini file not complete", "ProtocolCANopen: line BusConfiguration not found in robot ini file!");
        return;
    }
    int cycle = 0;
    if (bus->QueryIntAttribute("CycleTimeMS", &cycle) != tinyxml2::XML_SUCCESS || cycle < 1) {
        Fail("36 Robot ini file not complete",
             "ProtocolCANopen: attribute CycleTimeMS not found in line BusConfiguration of robot ini file!");
        return;
    }
    cycleTimeMS = cycle;
    log->addInternal(LogLevel::INFO, "ProtocolCANopen: cycletime: %d ms", cycleTimeMS);
    float gap = -1.0f;
    // Written as !(gap >= 0) because NaN fails each comparison: it is rejected here, while a test
    // for gap < 0 would let it through.
    if (bus->QueryFloatAttribute("GapMS", &gap) != tinyxml2::XML_SUCCESS || !(gap >= 0.0f)) {
        Fail("65 Protocol Ini file not complete",
             "ProtocolCANopen: attribute GapMS not found in line BusConfiguration of robot ini file!");
        return;
    }
    gapMS = gap;
    float syncGap = -1.0f;
    // Unlike GapMS this value is optional: if it is missing or negative, syncGapMS keeps its value
    // and reading goes on.
    if (bus->QueryFloatAttribute("SyncGapMS", &syncGap) != tinyxml2::XML_SUCCESS || !(syncGap >= 0.0f)) {
        log->addInternal(LogLevel::WARN,
                         "ProtocolCANopen: attribute SyncGapMS not found in line BusConfiguration of robot ini file! "
                         "Using default value %d ms.",
                         static_cast<int>(syncGapMS));
    } else {
        syncGapMS = syncGap;
    }
    log->addInternal(LogLevel::INFO, "ProtocolCANopen: GapMS: %.1f SyncGapMS: %.1f", static_cast<double>(gapMS),
                     static_cast<double>(syncGapMS));
    // A missing attribute leaves usePDOs as it was. An attribute that cannot be read as a boolean
    // gives false, because the query then leaves the local variable untouched.
    if (bus->Attribute("UsePDOs") == nullptr) {
        log->addInternal(LogLevel::WARN,
                         "ProtocolCANopen: attribute UsePDOs not found in line BusConfiguration of robot ini file!");
    } else {
        bool pdos = false;
        bus->QueryBoolAttribute("UsePDOs", &pdos);
        usePDOs = pdos;
    }
    if (bus->Attribute("AllowAlienMessages") != nullptr) {
        bool allow = false;
        bus->QueryBoolAttribute("AllowAlienMessages", &allow);
        allowAlienMessages = allow;
        if (allow) {
            log->addInternal(LogLevel::WARN, "ProtocolCANopen: WARNING: Alien CAN message check is disabled!");
            log->addInternal(LogLevel::WARN,
                             "Use parameter 'AllowAlienMessages' in line 'BusConfiguration' only for debugging!");
        }
    }
    // Position set-points travel only by SDO: with PDOs the robot would never move.
    if (m_Profile == AxisModuleCanOpen::Position && usePDOs) {
        // The check uses the member and not the attribute, so it also applies when UsePDOs is
        // missing from the file and usePDOs was already true.
        Fail("73 Protocol Ini file invalid",
             "ProtocolCANopen: profile Position sends its set-points by SDO only: set UsePDOs=\"false\" in line "
             "BusConfiguration of robot ini file!");
        return;
    }

    tinyxml2::XMLElement* const joints = bus->FirstChildElement("Joints");
    if (joints == nullptr) {
        Fail("66 Protocol Ini file not complete", "ProtocolCANopen: line Joints not found in robot ini file!");
        return;
    }
    int count = -1;
    // Zero joints is a valid entry and gives an empty robot axis list; the start value -1 does not
    // pass.
    if (joints->QueryIntAttribute("NrOfJoints", &count) != tinyxml2::XML_SUCCESS || count < 0 ||
        count > MaxRobotJoints) {
        Fail("67 Protocol Ini file not complete",
             "ProtocolCANopen: attribute NrOfJoints not found in line Joints of project file!");
        return;
    }
    std::vector<std::shared_ptr<AxisModuleCanOpen>> axes;
    for (int i = 0; i < count; ++i) {
        // Provisional values until the joint's own line is read: the first axis gets ID 1, the
        // second ID 2 and so on, with a gear scale of 100.
        auto axis = std::make_shared<AxisModuleCanOpen>(CanId(static_cast<unsigned>(i + 1)));
        axis->actualPosition = 0.0;
        axis->gearScale = 100.0;
        axis->homingState = 0;
        axes.push_back(axis);
    }
    {
        std::lock_guard lock(mutex);
        // The new list replaces the old one as a whole, so axes from an earlier ini file do not
        // remain in it.
        ChangeLists([&] { robotAxes = axes; });
    }
    log->addInternal(LogLevel::INFO, "Protocol CANopen: %d joints:", count);
    for (int i = 0; i < count; ++i) {
        // The local vector shares its axis objects with robotAxes, so the values set below go
        // straight into the published axes. If a joint is incomplete, the joints before it keep
        // their new values and the rest their provisional ones.
        AxisModuleCanOpen& axis = *axes[static_cast<std::size_t>(i)];
        std::string const name = "Joint" + std::to_string(i);
        tinyxml2::XMLElement* const joint = bus->FirstChildElement(name.c_str());
        if (joint == nullptr) {
            Fail("68 Protocol Ini file not complete", "ProtocolCANopen: joint definition not found!");
            return;
        }
        int id = -1;
        if (joint->QueryIntAttribute("ID", &id) != tinyxml2::XML_SUCCESS || id < 0) {
            Fail("69 Protocol Ini file not complete", "ProtocolCANopen: joint ID not found!");
            return;
        }
        // CANopen node IDs run from 1 to 127. A missing or negative ID was reported above as
        // incomplete; 0 or 128 is present but invalid and gets its own message.
        if (id == 0 || id > 127) {
            Fail("69 Protocol Ini file invalid",
                 "ProtocolCANopen: joint ID " + std::to_string(id) + " out of range (1..127)!");
            return;
        }
        axis.canId = CanId(static_cast<unsigned>(id));
        float scale = 0.0f;
        if (joint->QueryFloatAttribute("GearScale", &scale) != tinyxml2::XML_SUCCESS) {
            Fail("70 Protocol Ini file not complete", "ProtocolCANopen: joint GearScale not found!");
            return;
        }
        // The value is read as a float and then widened, so an entry without an exact float form
        // keeps float precision: 0.1 becomes about 0.1000000015.
        axis.gearScale = static_cast<double>(scale);
        float zero = 0.0f;
        if (joint->QueryFloatAttribute("GearZero", &zero) != tinyxml2::XML_SUCCESS) {
            Fail("71 Protocol Ini file not complete", "ProtocolCANopen: joint GearZero not found!");
            return;
        }
        axis.gearZero = static_cast<double>(zero);
        // GearPlay and GearPlayInc are not read from the ini file here; the log line shows a fixed
        // 0.0 for both.
        log->addInternal(
            LogLevel::INFO,
            "   Joint %d: CAN ID %s - GearScale %.3lf - GearZero %.3lf - GearPlay %.3lf - GearPlayInc %.3lf", i,
            axis.canId.ToString(), axis.gearScale.load(), axis.gearZero.load(), 0.0, 0.0);
    }
    // Must come after the loop, when the IDs are final; built earlier, the map would hold the
    // provisional IDs. After an error in a joint this line is not reached and the previous map
    // stays in use.
    UpdateIdMap();
    tinyxml2::XMLElement* const referencing = robot->FirstChildElement("Referencing");
    if (referencing == nullptr) {
        // At this point the joints and the node map are already in effect; only
        // referencingMandatory keeps its earlier value.
        Fail("72 Protocol Ini file not complete", "ProtocolCANopen: line Referencing not found in project file!",
             LogLevel::ERROR);
        return;
    }
    bool mandatory = true;
    referencing->QueryBoolAttribute("Mandatory", &mandatory);
    referencingMandatory = mandatory;
    log->addInternal(LogLevel::INFO, mandatory ? "Protocol ProtocolCANopen: Referencing mandatory: true"
                                               : "Protocol ProtocolCANopen: Referencing mandatory: false");
}

// Returns a copy made under the shared list lock, robot axes first, then external ones. The caller
// can go through it without a lock, and the shared pointers keep an axis alive even if it is
// removed from the lists meanwhile.
std::vector<std::shared_ptr<AxisModuleCanOpen>> HardwareProtocolCANopen::AllAxes() const {
    std::shared_lock lock(listMutex);
    std::vector<std::shared_ptr<AxisModuleCanOpen>> axes(robotAxes);
    axes.insert(axes.end(), externalAxes.begin(), externalAxes.end());
    return axes;
}

// The order is robot axes, external axes, IO modules, and UpdateIdMap depends on it: with 6 robot
// axes and 1 external axis, the first IO module has index 7 in its error message.
std::vector<std::shared_ptr<CanOpenModule>> HardwareProtocolCANopen::AllModules() const {
    std::shared_lock lock(listMutex);
    std::vector<std::shared_ptr<CanOpenModule>> modules;
    modules.insert(modules.end(), robotAxes.begin(), robotAxes.end());
    modules.insert(modules.end(), externalAxes.begin(), externalAxes.end());
    modules.insert(modules.end(), digitalIOModules.begin(), digitalIOModules.end());
    return modules;
}

// Builds a complete new table and then swaps the pointer, so a reader that loads it atomically
// sees either the old or the new map and not a half-filled one. The methods that edit the lists
// call this while they hold mutex, which is locked again here, so mutex has to be of a recursive
// type.
void HardwareProtocolCANopen::UpdateIdMap() {
    auto table = std::make_shared<NodeMap>();
    std::vector<std::shared_ptr<CanOpenModule>> const modules = AllModules();
    for (std::size_t i = 0; i < modules.size(); ++i) {
        int const id = modules[i]->canId.GetValue();
        // If two modules have the same ID, the later one in the order of AllModules takes the
        // entry. IDs without a module keep an empty entry.
        if (id >= 0 && id < static_cast<int>(NodeCount)) {
            (*table)[static_cast<std::size_t>(id)] = modules[i];
        } else {
            Log::instance()->addInternal(
                LogLevel::ERROR,
                "CANopen: Failed to insert module with index %d and ID %s into ID mapping, ID out of range",
                static_cast<int>(i), modules[i]->canId.ToString());
        }
    }
    // From here on the table is const: a change of the lists is published as a new table and not
    // written into this one, which readers may still hold.
    std::shared_ptr<NodeMap const> published = std::move(table);
    std::lock_guard lock(mutex);
    std::atomic_store(&m_IdMap, published);
}

// Has three outcomes: a free slot gets a new axis, a slot with the same CAN ID is updated in
// place, and a slot with another ID gets a new module object.
void HardwareProtocolCANopen::AddExternalJoint(ExternalAxis const& axis, int index) {
    int const id = axis.canId;
    if (id < 1 || id > 127) {
        Log::instance()->addInternal(LogLevel::ERROR, "CANopen: CAN ID %s for External Joint is out of range (1..127)",
                                     CanId(static_cast<unsigned>(id)).ToString());
        return;
    }
    // Comes after the ID check, so a rejected ID leaves the motors as they are.
    DisableIfEnabled("Disabling motors due to configuration change");
    auto module = std::make_shared<AxisModuleCanOpen>(CanId(static_cast<unsigned>(id)));
    int32_t const mode = AxisModule::MotionModeOf(axis.jointMode);
    char const* const typeText = mode == AxisModule::MotionModeVelocity ? "velocity"
                                 : mode == AxisModule::MotionModeTorque ? "torque"
                                                                        : "position";
    module->motionMode = mode;
    module->gearZero = 0.0;
    module->actualPosition = 0.0;
    module->gearScale = axis.gearScale;
    module->maxVelocity = axis.maxVelocity;
    module->temperatureScale = 0.3125f;
    module->temperatureZero = -25.6f;
    std::lock_guard lock(mutex);
    Log* const log = Log::instance();
    // Each axis stays at its own slot (E1 to E3 from 0), whichever slots
    // below it are configured; a negative index takes the slot after the
    // highest one.
    int const slot = index < 0 ? static_cast<int>(ExternalSlotCount()) : index;
    std::optional<std::size_t> const present = ExternalPosition(slot);
    if (!present) {
        ChangeLists([&] { InsertExternalAxis(slot, module); });
        log->addInternal(LogLevel::INFO, "   External Joint %d: CAN ID %s - GearScale %.3lf - Type %s", slot,
                         module->canId.ToString(), module->gearScale.load(), typeText);
    } else {
        // A reference into the vector, so that the assignment below replaces the entry itself. It
        // holds as long as no element is inserted or erased, and this branch does neither.
        auto& existing = externalAxes[*present];
        if (existing->canId.GetValue() == id) {
            log->addInternal(LogLevel::INFO, "   Updating External Joint %d: CAN ID %s - GearScale %.3lf - Type %s",
                             index, module->canId.ToString(), module->gearScale.load(), typeText);
            // The module object stays the same, so its position and gearZero are kept and pointers
            // held elsewhere still refer to the configured axis.
            existing->motionMode = mode;
            existing->gearScale = module->gearScale.load();
        } else {
            log->addInternal(LogLevel::INFO, "   Replacing External Joint %d: CAN ID %s - GearScale %.3lf - Type %s",
                             index, module->canId.ToString(), module->gearScale.load(), typeText);
            // The slot must be known before the module enters the list, since the axis is found by
            // its slot and not by its place in the vector. In the branch for a free slot,
            // InsertExternalAxis receives the slot instead.
            module->externalSlot = slot;
            ChangeLists([&] { existing = module; });
        }
    }
    // Also needed after a replacement: the rebuilt table contains the new ID and no longer leads
    // to the replaced module.
    UpdateIdMap();
}

void HardwareProtocolCANopen::RemoveExternalJoint(int index) {
    // With no external axis there is nothing to remove, and the motors are not disabled for it.
    if (GetExternalAxisCount() == 0) {
        return;
    }
    DisableIfEnabled("Disabling motors due to configuration change");
    std::lock_guard lock(mutex);
    // The axis at slot `index` (the highest one for a negative index); a
    // free slot removes nothing.
    auto const position = ExternalRemovalPosition(index);
    if (!position) {
        return;
    }
    // Logged before the erase, because afterwards the position refers to the next axis or to the
    // end of the list.
    Log::instance()->addInternal(LogLevel::INFO, "Removing external axis with ID %s",
                                 externalAxes[*position]->canId.ToString());
    ChangeLists([&] { externalAxes.erase(externalAxes.begin() + static_cast<std::ptrdiff_t>(*position)); });
    UpdateIdMap();
}

// Appends a module or replaces the one at the index. If that place already holds the same node,
// the call changes nothing and does not disable the motors.
void HardwareProtocolCANopen::AddDIOModule(DeviceID const& id, int inputs, int outputs, int index) {
    int const node = id.GetValue();
    if (node < 1 || node > 127) {
        Log::instance()->addInternal(LogLevel::ERROR, "CANopen: CAN ID %s for DIO module is out of range (1..127)",
                                     CanId(static_cast<unsigned>(node)).ToString());
        return;
    }
    CanId const canId(static_cast<unsigned>(node));
    std::lock_guard lock(mutex);
    // Negative counts become 0 before the casts to uint32_t below, where -1 would turn into
    // 4294967295 channels and spoil the offsets of the modules after it.
    inputs = inputs < 0 ? 0 : inputs;
    outputs = outputs < 0 ? 0 : outputs;
    Log* const log = Log::instance();
    if (Appends(digitalIOModules, index)) {
        DisableIfEnabled("Disabling motors due to configuration change");
        log->addInternal(LogLevel::INFO, "Adding DIO module with CAN ID %s, %d inputs, %d outputs", canId.ToString(),
                         inputs, outputs);
        // The two zeros are placeholders for the offsets; ReconfigureDIONumbers sets the real ones
        // once the module is in the list.
        auto module = std::make_shared<DigitalIOModuleCanOpen>(canId, static_cast<uint32_t>(inputs),
                                                               static_cast<uint32_t>(outputs), 0, 0);
        ChangeLists([&] { digitalIOModules.push_back(module); });
    } else {
        auto& existing = digitalIOModules[static_cast<std::size_t>(index)];
        if (existing->canId.GetValue() == node) {
            return;
        }
        DisableIfEnabled("Disabling motors due to configuration change");
        log->addInternal(LogLevel::INFO, "Replacing DIO module %d, CAN ID old: %s new: %s, %d inputs, %d outputs",
                         index + 1, existing->canId.ToString(), canId.ToString(), inputs, outputs);
        auto module = std::make_shared<DigitalIOModuleCanOpen>(canId, static_cast<uint32_t>(inputs),
                                                               static_cast<uint32_t>(outputs), 0, 0);
        ChangeLists([&] { existing = module; });
    }
    // A replacement may have other channel counts than the old module, which moves the offsets of
    // the modules behind it, so the whole list is renumbered.
    ReconfigureDIONumbers();
    UpdateIdMap();
}

void HardwareProtocolCANopen::RemoveDIOModule(int index) {
    if (GetDigitalIOModuleCount() == 0) {
        return;
    }
    DisableIfEnabled("Disabling motors due to configuration change");
    std::lock_guard lock(mutex);
    // An empty result means that the index names no module; the list and the node map then stay
    // unchanged.
    auto const position = RemovalPosition(digitalIOModules, index);
    if (!position) {
        return;
    }
    Log::instance()->addInternal(LogLevel::INFO, "Removing DIO module with ID %s",
                                 digitalIOModules[*position]->canId.ToString());
    ChangeLists([&] { digitalIOModules.erase(digitalIOModules.begin() + static_cast<std::ptrdiff_t>(*position)); });
    // The modules behind the removed one move up: with input counts 8, 16 and 4, removing the
    // first changes the input offsets of the others from 8 and 24 to 0 and 16.
    ReconfigureDIONumbers();
    UpdateIdMap();
}

// Gives each module the sum of the channel counts before it, separately for inputs and outputs, so
// the numbering has no gaps. Input counts of 8, 16 and 4 give the offsets 0, 8 and 24. It must run
// again after each change of the module list.
void HardwareProtocolCANopen::ReconfigureDIONumbers() {
    // A shared lock is enough for the list, which is only walked through; the offsets are written
    // in the modules themselves.
    std::shared_lock lock(listMutex);
    uint32_t inputOffset = 0;
    uint32_t outputOffset = 0;
    for (auto const& module : digitalIOModules) {
        module->inputOffset = inputOffset;
        module->outputOffset = outputOffset;
        inputOffset += module->inputCount;
        outputOffset += module->outputCount;
    }
}

} // namespace Tarvik::Hardware
