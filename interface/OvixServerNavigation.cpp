// The mobile-platform side of one Ovix connection: the SENSOR, NAVIGATION
// and PLTF groups, and the lines that show the client the sensors, the map,
// the localisation and the platform. Any client may query; commands that
// change the sensors, the map, the localisation or the missions are refused
// for a passive client. Map names from the client stay below the data
// directory's Maps folder.

#include "interface/OvixServer.h"

#include "project/ProjectManager.h"
#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/StringUtils.h"
#include "interface/OvixGridEncoder.h"
#include "motion/RobotMaster.h"
#include "navigation/NavigationMaster.h"
#include "sensors/SensorMaster.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik {

namespace {

using Navigation::NavigationMaster;

// Headings are kept in radians inside and multiplied by this for the marker and coordinate change
// lines; DegToRad serves the other direction, for the search seed.
constexpr float RadToDeg = 57.29577951308232f;
constexpr double DegToRad = 0.017453292519943295;

// The search position 0 makes rfind compare at the start of the word alone, so SENSOR matches
// SENSORS but not MYSENSOR.
bool StartsWith(std::string const& word, char const* keyword) { return word.rfind(keyword, 0) == 0; }

// The SENSOR and NAVIGATION commands only the active client may give, each
// matched the way its handler matches it.
bool IsActingCommand(bool sensor, std::string const& command) {
    if (sensor) {
        return StartsWith(command, "RestartSensorMaster");
    }
    // A command that HandleNavigation matches by prefix must stand in the prefix list. In the
    // exact list, freezeMappingX would slip past the refusal and still enter its branch there. An
    // exact command such as ClearMapX matches neither here nor there.
    static char const* const Prefixed[] = {"RestartNavThread", "PoseSearchSeed", "freezeMapping"};
    static char const* const Exact[] = {"SwitchSimulationMap", "ClearMap",     "LoadMap",     "SaveMap",
                                        "SetAddToGrid",        "StartMission", "StopMission", "PauseMission",
                                        "UpdateSLAMParameters"};
    return std::any_of(std::begin(Prefixed), std::end(Prefixed),
                       [&](char const* keyword) { return StartsWith(command, keyword); }) ||
           std::any_of(std::begin(Exact), std::end(Exact), [&](char const* keyword) { return command == keyword; });
}

// The path is put together at each call, so it follows the current rootPath.
std::filesystem::path MapsDirectory() { return StateSingleton::m_Instance.rootPath / "Data" / "Maps"; }

// x y of each point, each followed by a blank, three significant digits.
void WritePoints2D(std::ostringstream& out, std::vector<DataTypes::Vector3> const& points) {
    // The precision stays set on the caller's stream after the return. In the default notation
    // 12.345 becomes 12.3 and 1234.5 becomes 1.23e+03.
    out.precision(3);
    for (DataTypes::Vector3 const& p : points) {
        out << static_cast<double>(p.x) << ' ' << static_cast<double>(p.y) << ' ';
    }
}

// x1 y1 x2 y2 of each segment, each followed by a blank; a segment with
// fewer than two points throws std::out_of_range.
void WriteSegments(std::ostringstream& out, std::vector<NavigationMaster::PointList> const& lines) {
    for (NavigationMaster::PointList const& segment : lines) {
        // Points after the second are ignored. The checked access of at() turns a segment that is
        // too short into an exception instead of a read past its end.
        DataTypes::Vector3 const& a = segment.at(0);
        DataTypes::Vector3 const& b = segment.at(1);
        out << static_cast<double>(a.x) << ' ' << static_cast<double>(a.y) << ' ' << static_cast<double>(b.x) << ' '
            << static_cast<double>(b.y) << ' ';
    }
}

} // namespace

// SENSOR and NAVIGATION are matched by prefix, PLTF exactly. True means the group belongs here,
// even if the command in it is unknown or refused; false leaves the cursor where it was.
bool OvixServer::HandleNavigationGroups(char const* group, char const* frame, int id, char*& cursor,
                                        std::string& currentToken) {
    std::string const word = group;
    bool const sensor = StartsWith(word, "SENSOR");
    bool const navigation = StartsWith(word, "NAVIGATION");
    if (!sensor && !navigation && word != "PLTF") {
        return false;
    }
    char const* command = strtok_r(nullptr, " ", &cursor);
    // A missing command becomes an empty token, which matches no branch below. The caller sees the
    // token through the reference.
    currentToken = command != nullptr ? command : "";
    // The refusal is the first link of the chain, so a refused command does not reach its handler.
    // PLTF needs no such test, since its one command is a query.
    if ((sensor || navigation) && IsActingCommand(sensor, currentToken) && m_Passive.load()) {
        SendCmdError(id, PassiveRefusal);
    } else if (sensor) {
        HandleSensor(frame, id, currentToken);
    } else if (navigation) {
        HandleNavigation(frame, id, currentToken);
    } else if (currentToken == "RequestInfo") {
        PublishPlatformInfo(id);
    }
    return true;
}

void OvixServer::HandleSensor(char const* frame, int id, std::string const& command) {
    SensorMaster& sensors = SensorMaster::m_Instance;
    NavigationMaster& navigation = NavigationMaster::m_Instance;
    if (command == "ListSensors") {
        SendSensorInfo(id);
    } else if (command == "RequestPointcloud") {
        SendPointcloud(id);
    } else if (StartsWith(command, "RestartSensorMaster")) {
        int scannedId = 0;
        int lidar = -1;
        int track = -1;
        // The restart needs the id and both switches, three values. With fewer it returns before
        // any sensor is changed.
        if (std::sscanf(frame, "OVIXSTART %d SENSOR RestartSensorMaster %d %d OVIXEND", &scannedId, &lidar, &track) !=
            3) {
            return;
        }
        // Just the value 1 switches a sensor on; any other number switches it off.
        if (lidar == 1) {
            sensors.ActivateLidar();
        } else {
            // Navigation is shut down and SLAM deactivated before the lidar is switched off, so
            // the consumer goes before its source.
            if (navigation.gridLocalisationActive || navigation.slamActive) {
                navigation.Shutdown();
                navigation.DeactivateSLAM();
            }
            sensors.DeactivateLidar();
        }
        if (track == 1) {
            sensors.ActivateMagTrack();
        } else {
            // This shutdown does not depend on the lidar switch: the arguments 1 0 activate the
            // lidar, then shut navigation down and deactivate the magnetic track, without calling
            // DeactivateSLAM.
            navigation.Shutdown();
            sensors.DeactivateMagTrack();
        }
        // The loop is started after both sensors have been set, and the project's configuration is
        // updated after that, so it sees the new selection.
        sensors.StartLoop();
        // The project is held weakly and may be gone; then the update is skipped and the client
        // still gets both status lines.
        if (auto project = m_Project.lock()) {
            project->UpdateConfiguration(m_RobotMaster, true);
        }
        SendSensorInfo(id);
        SendNavigationInfo(id);
    } else if (command == "RequestContour") {
        SendContour();
    } else if (command == "RequestVoltage") {
        SendBatteryVoltage(id);
    }
}

// The branches are separate ifs without else, but no command matches more than one of them. A new
// prefix match must not cover the start of another command, or both would run.
void OvixServer::HandleNavigation(char const* frame, int id, std::string const& command) {
    NavigationMaster& navigation = NavigationMaster::m_Instance;
    RobotMaster& robot = *m_RobotMaster;
    // Starting, stopping and pausing a mission depend on this flag; without platform kinematics
    // those commands have no effect.
    bool const platform = robot.GetPlatformKinematic() != nullptr;
    int scannedId = 0;
    // The size goes with the %31s in the map commands: 31 characters and the terminating zero.
    char name[32] = {};
    // A map name from the client stays in the Maps folder: the navigation
    // and the simulation refuse others themselves, and the client's log
    // tells why here.
    auto mapNameAllowed = [this](char const* text) {
        // The resolved path is thrown away. What counts is whether ResolveBelow throws, and the
        // map is afterwards loaded or saved by its name.
        try {
            (void)Filesystem::ResolveBelow(MapsDirectory(), text);
            return true;
        } catch (std::exception const&) {
            LogOvixWarn("Refusing map name \"%s\": it must name a file in Maps", StringUtils::Excerpt(text));
            return false;
        }
    };

    if (StartsWith(command, "RestartNavThread")) {
        int value = 0;
        if (std::sscanf(frame, "OVIXSTART %d NAVIGATION RestartNavThread %d", &scannedId, &value) != 2) {
            return;
        }
        auto project = m_Project.lock();
        // Starting needs the platform's configuration name from the project. With no project or an
        // empty name the activation is skipped, but the status lines below still go out and show
        // the client the actual state.
        if (value == 1) {
            std::string const platformName = project != nullptr ? project->GetMobilePltfConfigName() : "";
            if (!platformName.empty()) {
                // SLAM is activated before the navigation starts; the other branch goes the
                // opposite way and shuts down before it deactivates.
                navigation.ActivateSLAM(platformName, robot.GetPlatformKinematic());
                navigation.Start();
            }
        } else {
            navigation.Shutdown();
            navigation.DeactivateSLAM();
        }
        // The configuration is updated after the switch, so that it reflects the new navigation
        // state.
        if (project != nullptr) {
            project->UpdateConfiguration(m_RobotMaster, true);
        }
        SendNavigationInfo(id);
        SendSensorInfo(id);
    }
    if (command == "RequestGrid") {
        SendOccupancyGrid(id);
    }
    // Without active SLAM the request stays unanswered.
    if (command == "RequestSLAMParameters" && navigation.slamActive) {
        SendSLAMParameters(id);
    }
    if (command == "RequestParticles") {
        SendParticles();
    }
    if (command == "SwitchSimulationMap" &&
        std::sscanf(frame, "OVIXSTART %d NAVIGATION SwitchSimulationMap %31s OVIXEND", &scannedId, name) == 2 &&
        SensorMaster::m_Instance.SimulatedSensor()) {
        // The name is checked last, after the frame was parsed and a simulated sensor was found,
        // so a warning about the name is logged just when it would have been used.
        if (mapNameAllowed(name)) {
            SensorMaster::m_Instance.LoadSimMap(name);
        }
    }
    if (command == "ClearMap") {
        // The platform keeps its pose: the navigation builds the new map
        // around it. The odometry is not reset, since the filter's next step
        // would take the jump for a motion of the platform.
        robot.StopMission(ProgramsPltf::IPOPltf::PLAN);
        // The mission has been told to stop before the map it was planned on is cleared.
        navigation.ClearMap();
    }
    if (command == "LoadMap") {
        // The stop comes before the name is even parsed, so a LoadMap that fails still ends a
        // running mission.
        robot.StopMission(ProgramsPltf::IPOPltf::PLAN);
        // A map that could not be loaded (the reason is logged) leaves map
        // and pose as they were; the client is told either way.
        if (std::sscanf(frame, "OVIXSTART %d NAVIGATION LoadMap %31s OVIXEND", &scannedId, name) == 2 &&
            mapNameAllowed(name) && navigation.LoadMap(name)) {
            // The condition runs from left to right: name is filled by sscanf, then checked, then
            // loaded. Changing the order would check or load an empty name.
            SendCmdAck(id);
        } else {
            SendCmdError(id, "could not load map");
        }
    }
    if (command == "SaveMap" &&
        std::sscanf(frame, "OVIXSTART %d NAVIGATION SaveMap %31s OVIXEND", &scannedId, name) == 2 &&
        mapNameAllowed(name)) {
        navigation.SaveMapAndGrid(name);
    }
    if (command == "SetAddToGrid") {
        // The command carries no value and flips the flag, so sending it twice restores the former
        // state.
        navigation.integrateScansIntoGrid = !navigation.integrateScansIntoGrid;
    }
    if (command == "StartMission" && platform) {
        robot.StartMission();
        SendCmdAck(id);
    }
    if (command == "StopMission" && platform) {
        // A stop from the client is passed on as USER, while ClearMap and LoadMap stop the mission
        // with PLAN.
        robot.StopMission(ProgramsPltf::IPOPltf::USER);
    }
    if (command == "PauseMission" && platform) {
        robot.PauseMission(ProgramsPltf::IPOPltf::USER);
    }
    if (command == "RequestMarkerPoses") {
        // The empty list is deliberate input: it makes SendMarkerPositions fetch the markers from
        // the navigation.
        std::vector<DataTypes::Pose> markers;
        SendMarkerPositions(markers);
    }
    if (StartsWith(command, "PoseSearchSeed")) {
        float x = 0.0f;
        float y = 0.0f;
        float heading = 0.0f;
        if (std::sscanf(frame, "OVIXSTART %d NAVIGATION PoseSearchSeed %f %f %f OVIXEND", &scannedId, &x, &y,
                        &heading) == 4) {
            // The client gives the heading in degrees, the pose takes radians: 90 becomes about
            // 1.5708.
            navigation.SetSearchSeed(DataTypes::Pose(x, y, static_cast<float>(heading * DegToRad)));
        }
    }
    if (command == "UpdateSLAMParameters") {
        int i[4] = {};
        float f[15] = {};
        // A complete message yields 20 values: the id, four integers and fifteen floats. The
        // fourth integer stands after the first float, so format, arguments and the
        // SetSLAMParameters call must keep the same order.
        int const fields = std::sscanf(
            frame,
            "OVIXSTART %d NAVIGATION UpdateSLAMParameters %d %d %d %f %d %f %f %f %f %f %f %f %f %f %f %f %f %f %f "
            "OVIXEND",
            &scannedId, &i[0], &i[1], &i[2], &f[0], &i[3], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8],
            &f[9], &f[10], &f[11], &f[12], &f[13], &f[14]);
        if (fields == 20) {
            // The parameters are handed over in one call and just when complete; a partly parsed
            // set changes nothing.
            navigation.SetSLAMParameters(i[0], i[1], i[2], f[0], i[3], f[1], f[2], f[3], f[4], f[5], f[6], f[7],
                                         f[8], f[9], f[10], f[11], f[12], f[13], f[14]);
            Log::addInfo("Ovix-Server: Received new Set of SLAM parameter. Resetting...");
        } else {
            // The id is taken off the count, so 8 conversions are reported as 7 parameters of 19.
            // The maximum keeps the count at 0 when sscanf returns 0 or EOF.
            Log::instance()->addInternal(
                Logging::LogLevel::WARN,
                "Ovix-Server: Parsing SLAM-Parameter-Message failed. Only found %i parameters but expected %i",
                std::max(fields - 1, 0), 19);
        }
    }
    if (command == "qSLAMState") {
        SendNavigationInfo(id);
    }
    if (StartsWith(command, "freezeMapping")) {
        int value = 0;
        if (std::sscanf(frame, "OVIXSTART %d NAVIGATION freezeMapping %d", &scannedId, &value) == 2) {
            // The value 1 freezes the mapping and any other number releases it.
            navigation.FreezeMapping(value == 1);
        }
    }
}

// --- messages ---

void OvixServer::SendSensorInfo(int id) {
    SendToClient(id, "INFO SensorList " + SensorMaster::m_Instance.GetSensorList());
}

void OvixServer::SendPointcloud(int id) {
    SensorMaster& sensors = SensorMaster::m_Instance;
    // With the point cloud inactive no line is sent, so a client cannot count on a reply to each
    // request.
    if (!sensors.pointcloudActive) {
        return;
    }
    SensorMaster::PointList points;
    sensors.GetPointcloud(points);
    std::ostringstream out;
    // The count is in points, not numbers: a count of 2 is followed by six coordinates.
    out << "SENSOR POINTCLOUD " << points.size() << ' ';
    out.precision(3);
    for (DataTypes::Vector3 const& p : points) {
        out << static_cast<double>(p.x) << ' ' << static_cast<double>(p.y) << ' ' << static_cast<double>(p.z) << ' ';
    }
    SendToClient(id, out.str());
}

void OvixServer::SendContour() {
    SensorMaster const& sensors = SensorMaster::m_Instance;
    NavigationMaster& navigation = NavigationMaster::m_Instance;
    if (!sensors.HasContourSource()) {
        return;
    }
    SensorMaster::PointList points;
    // With SLAM active the client sees the navigation's latest scan instead of the sensor's own
    // contour.
    if (navigation.slamActive) {
        navigation.GetLatestScan(points);
    } else {
        sensors.GetContour(points);
    }
    if (points.empty()) {
        return;
    }
    std::ostringstream out;
    out << "SENSOR CONTOUR " << points.size() << " 0 ";
    WritePoints2D(out, points);
    SendToClient(out.str());
}

void OvixServer::SendBatteryVoltage(int id) {
    // The cast cuts off any fraction, so the client reads an integer.
    SendToClient(id, "SENSOR Voltage " + std::to_string(static_cast<int>(SensorMaster::m_Instance.GetVoltageMV())));
}

void OvixServer::SendNavigationInfo(int id) {
    SendToClient(id, NavigationMaster::m_Instance.slamActive ? "INFO SLAMState 1" : "INFO SLAMState 0");
}

void OvixServer::SendOccupancyGrid(int id) {
    NavigationMaster& navigation = NavigationMaster::m_Instance;
    // An unchanged grid is not sent again, so a repeated request may stay without an answer.
    if (!navigation.GridChanged()) {
        return;
    }
    // The shared pointer keeps the grid alive until the encoding is done, even if the navigation
    // lets go of it meanwhile.
    std::shared_ptr<Navigation::OccupancyGrid> const grid = navigation.GetOccupancyGrid();
    if (grid == nullptr) {
        return;
    }
    // The encoder has to be set before EncodeGrid is called on the grid.
    grid->SetImageEncoder(OvixGridEncoder::Shared());
    std::vector<char> text;
    grid->EncodeGrid(text);
    // The encoder closes the text with a zero byte.
    std::size_t const length = std::find(text.begin(), text.end(), '\0') - text.begin();
    // If the text had no zero byte, std::find would return its end and the whole text would be
    // sent. An empty text gives no line at all.
    if (length == 0) {
        return;
    }
    SendToClient(id, "NAV GRID " + std::string(text.data(), length));
}

void OvixServer::SendSLAMParameters(int) {
    NavigationMaster const& navigation = NavigationMaster::m_Instance;
    // HandleNavigation tests this too; the test here also covers other callers.
    if (!navigation.slamActive) {
        return;
    }
    // The navigation keeps no first value: the client sees the 0 set here.
    int32_t i[4] = {};
    float f[15] = {};
    navigation.GetSLAMParameters(i[0], i[1], i[2], f[0], i[3], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9],
                                 f[10], f[11], f[12], f[13], f[14]);
    std::ostringstream out;
    // The values follow the order of UpdateSLAMParameters, with the fourth integer after the first
    // float. The loop therefore starts at 1, and the 19 numbers can be sent back as they stand.
    out << "NAV SLAMParameters " << i[0] << ' ' << i[1] << ' ' << i[2] << ' ' << static_cast<double>(f[0]) << ' '
        << i[3];
    for (int k = 1; k < 15; ++k) {
        out << ' ' << static_cast<double>(f[k]);
    }
    SendToClient(out.str());
}

void OvixServer::SendParticles() {
    NavigationMaster const& navigation = NavigationMaster::m_Instance;
    if (!SensorMaster::m_Instance.HasContourSource()) {
        return;
    }
    std::vector<DataTypes::Pose> particles;
    navigation.GetParticles(particles);
    // This test must come before the pose is added below, since the list would not be empty after
    // that.
    if (particles.empty()) {
        return;
    }
    DataTypes::Pose pose;
    {
        // The lock covers just the copy of the pose, so other users of the state do not wait for
        // the formatting and the sending.
        std::lock_guard lock(m_StateMutex);
        pose = m_CurrentState.platformPoseOdometry;
    }
    std::ostringstream out;
    out << "NAV Particles ";
    // The platform's odometry pose is appended as the last entry without a mark: 100 particles
    // give 101 triples. The headings go out unconverted, unlike those of the markers.
    particles.push_back(pose);
    for (DataTypes::Pose const& p : particles) {
        out << static_cast<double>(p.x) << ' ' << static_cast<double>(p.y) << ' ' << static_cast<double>(p.heading)
            << ' ';
    }
    SendToClient(out.str());
}

void OvixServer::SendMap() {
    NavigationMaster const& navigation = NavigationMaster::m_Instance;
    std::vector<NavigationMaster::PointList> lines;
    // With false GetLineMap delivers the lines of the map and their importance; SendRawLines
    // passes true and ignores the return value.
    float const importance = navigation.GetLineMap(lines, false);
    std::ostringstream out;
    out << "NAV LineMap Imp " << static_cast<double>(importance) << " Frozen " << (navigation.IsMappingFrozen() ? 1 : 0)
        << ' ';
    // If a segment is too short, the exception leaves before SendToClient, so no partial line goes
    // out.
    WriteSegments(out, lines);
    SendToClient(out.str());
}

void OvixServer::SendRawLines() {
    std::vector<NavigationMaster::PointList> lines;
    NavigationMaster::m_Instance.GetLineMap(lines, true);
    std::ostringstream out;
    out << "NAV RawFeatures ";
    WriteSegments(out, lines);
    SendToClient(out.str());
}

void OvixServer::SendMarkerPositions(std::vector<DataTypes::Pose>& markers) {
    // An empty list is filled from the navigation, which also changes the caller's vector. If
    // there are still no markers, the bare keyword is sent, and the client learns that there are
    // none.
    if (markers.empty()) {
        NavigationMaster::m_Instance.GetMarkerPositions(markers);
    }
    std::ostringstream out;
    out << "NAV TARGETMARKER";
    for (DataTypes::Pose const& m : markers) {
        out << ' ' << static_cast<double>(m.x) << ' ' << static_cast<double>(m.y) << ' '
            << static_cast<double>(m.heading * RadToDeg);
    }
    SendToClient(out.str());
}

// PublishNavData calls this on each pass with SLAM active, so the client gets the state repeatedly
// and not just when it changes.
void OvixServer::NotifyFoundInitPose(bool found) {
    SendToClient(found ? "NAV FoundPoseInMap true" : "NAV FoundPoseInMap false");
}

void OvixServer::NotifyCoordinateChange(DataTypes::Pose const& pose) {
    std::ostringstream out;
    // The heading goes out in degrees: 1.5708 is sent as about 90.
    out << "NAV CoordinateChange " << static_cast<double>(pose.x) << ' ' << static_cast<double>(pose.y) << ' '
        << static_cast<double>(pose.heading * RadToDeg);
    SendToClient(out.str());
}

void OvixServer::SendIntermediateMoveToGoals(std::deque<DataTypes::Pose> const& goals, int activeSubGoal) {
    // Without goals no line is sent, so an empty list does not clear what the client received
    // earlier.
    if (goals.empty()) {
        return;
    }
    std::ostringstream out;
    // The command number is read from the platform interpreter at the moment of sending; the goals
    // themselves carry none. Their headings are left out.
    out << "NAV INTERMEDIATEGOALS CMDNR " << m_RobotMaster->ipoPltf.getCurrentCommand() << " ACTIVESUBGOAL "
        << activeSubGoal;
    for (DataTypes::Pose const& goal : goals) {
        out << ' ' << static_cast<double>(goal.x) << ' ' << static_cast<double>(goal.y);
    }
    SendToClient(out.str());
}

// Unlike the intermediate goals, an empty plan is sent too, as the bare keyword.
void OvixServer::SendPlan(std::vector<DataTypes::Vector3> const& points) {
    std::ostringstream out;
    out << "NAV IntermediatePoses";
    for (DataTypes::Vector3 const& p : points) {
        out << ' ' << static_cast<double>(p.x) << ' ' << static_cast<double>(p.y);
    }
    SendToClient(out.str());
}

void OvixServer::PublishPlatformInfo(int) {
    Log::addInfo("Ovix-Server: handling PLTF RequestInfo command...");
    SendToClient(m_RobotMaster->GetPlatformKinematic() == nullptr ? "PLTF Info #NONE" : "PLTF Info ");
}

void OvixServer::PublishNavData() {
    NavigationMaster const& navigation = NavigationMaster::m_Instance;
    // Map, raw lines, localisation state and particles need active SLAM. The contour depends just
    // on a contour source, so it is sent without SLAM as well.
    if (navigation.slamActive) {
        SendMap();
        SendRawLines();
        NotifyFoundInitPose(navigation.IsPoseInMapKnown());
        SendParticles();
    }
    if (SensorMaster::m_Instance.HasContourSource()) {
        SendContour();
    }
}

} // namespace Tarvik
