/*
 * Docks against a target seen by the range sensor, as one command of a mission. Each target fit
 * taken from the host feeds the three differences between expected and measured pose into
 * averaging filters; the averages then give either a fixed-size velocity step or, with all three
 * inside their tolerance, the end and the loop closure. Collision avoidance is suspended for as
 * long as fits are being requested. m_IgnoringCollision records that, so a finish, a rejected fit
 * and a pause or stop through Leave all pass through AvoidCollisions.
 */
#include "platform/CommandPltfTargetAlignment.h"

#include "foundation/Log.h"
#include "platform/IPOPltf.h"
#include "platform/MissionHost.h"

#include <cmath>
#include <cstdio>

namespace Tarvik::ProgramsPltf {

namespace {

using Logging::LogLevel;
using tinyxml2::XMLElement;

constexpr double DegreesPerRadian = 57.29577951308232;
constexpr double RadiansPerDegree = 0.017453292519943295;
constexpr float PositionTolerance = 0.02f;               // m
constexpr float HeadingTolerance = 0.03490658503988659f; // rad, 2 degrees

// A number that is present and parses: true.
bool Number(XMLElement const* element, char const* name, float& value) {
    // Parsed into a local first, so that a missing, malformed or infinite value leaves the
    // caller's variable, and with it any default, untouched.
    float read = 0.0f;
    if (element->QueryFloatAttribute(name, &read) != tinyxml2::XML_SUCCESS || !std::isfinite(read)) {
        return false;
    }
    value = read;
    return true;
}

// One axis's step: against the sign of the averaged difference, none in
// the dead band.
float Step(float average, float tolerance, float velocity) {
    // The step has one size whatever the distance. With an expected x of 1.00 m and a measured
    // 1.10 m the average is -0.10, so at a velocity of 0.1 percent the result is +0.001 and the
    // platform closes in; at an average of -0.015 the axis rests.
    if (std::fabs(average) <= tolerance) {
        return 0.0f;
    }
    return average > 0.0f ? -velocity / 100.0f : velocity / 100.0f;
}

} // namespace

CommandPltfTargetAlignment::CommandPltfTargetAlignment() : CommandPltf(0) { name = "CommandPltfTargetAlignment"; }

CommandPltfTargetAlignment::CommandPltfTargetAlignment(DataTypes::Pose const& expected) : CommandPltfTargetAlignment() {
    expectedTarget = expected;
}

void CommandPltfTargetAlignment::ReadXMLSpecific(XMLElement const* element, bool quiet) {
    try {
        struct Required {
            char const* name;
            char const* missing;
        };
        static constexpr Required required[] = {
            {"Nr", "Could not read TargetAlignment Cmd! Nr Attribute missing!"},
            {"dx", "Could not read TargetAlignment Cmd! \"dx\"-Attribute missing!"},
            {"dy", "Could not read TargetAlignmet Cmd! \"dy\"-Attribute missing!"},
            {"dr", "Could not read TargetAlignment Cmd! \"dr\"-Attribute missing!"},
        };
        for (Required const& attribute : required) {
            if (element->Attribute(attribute.name) == nullptr) {
                Log::addError(attribute.missing);
                valid = false;
                return;
            }
        }
        int const nr = QueryInt(element, "Nr", 0);
        // A target that is not a number would dock at a pose nobody gave.
        float dx = 0.0f;
        float dy = 0.0f;
        float dr = 0.0f;
        if (!Number(element, "dx", dx) || !Number(element, "dy", dy) || !Number(element, "dr", dr)) {
            Log::addError("ERROR - IPOpltf: Could not read TargetAlignment command");
            valid = false;
            return;
        }
        // The mission gives degrees, the pose holds radians: a dr of 90 becomes 1.5708.
        expectedTarget = DataTypes::Pose(dx, dy, static_cast<float>(dr * RadiansPerDegree));

        float knownX = 0.0f;
        float knownY = 0.0f;
        float knownHeading = 0.0f;
        // Counts only with all three values; with one absent or unreadable knownDefined is left as
        // it was.
        if (Number(element, "knownX", knownX) && Number(element, "knownY", knownY) &&
            Number(element, "knownHeading", knownHeading)) {
            knownTarget = DataTypes::Pose(knownX, knownY, static_cast<float>(knownHeading * RadiansPerDegree));
            knownDefined = true;
            Log::instance()->addInternal(LogLevel::INFO,
                                         "CommandPltfTargetAlignment: Found definition for groundtruth-markerpose. "
                                         "Pose (%0.1f,%0.1f)@%0.1f° will be used for Loop closure!",
                                         knownX, knownY, knownHeading);
        }

        if (element->Attribute("FilterSize") == nullptr) {
            Log::addInfo("\"FilterSize\"-Attribute in TargetAlingment command missing. Using default value.");
        }
        filterSize = QueryInt(element, "FilterSize", 25);
        filterX.SetFilterSize(filterSize);
        filterY.SetFilterSize(filterSize);
        filterHeading.SetFilterSize(filterSize);

        struct Optional {
            char const* name;
            float* value;
        };
        Optional const velocities[] = {
            {"vel_forward", &velForward}, {"vel_lateral", &velLateral}, {"vel_rotational", &velRotational}};
        for (Optional const& velocity : velocities) {
            if (element->Attribute(velocity.name) == nullptr) {
                Log::instance()->addInternal(
                    LogLevel::INFO, "\"%s\"-Attribute in TargetAlingment command missing. Using default value.",
                    velocity.name);
            }
            *velocity.value = 0.1f;
            // Overwrites the default set above only when the attribute parses, so an unreadable
            // speed runs at 0.1 percent.
            Number(element, velocity.name, *velocity.value);
        }
        valid = true;
        if (!quiet) {
            Log::instance()->addInternal(LogLevel::INFO,
                                         "   Nr. %d: TargetAlignment: Target distance: (%0.1f m, %0.1f m)@%0.1f°", nr,
                                         dx, dy, expectedTarget.heading * DegreesPerRadian);
        }
    } catch (std::exception const&) {
        valid = false;
        Log::addError("ERROR - IPOpltf: Could not read TargetAlignment command");
    }
}

// May be called repeatedly: the flag lets only the call that ends a docking phase reach the host.
// It leaves firstCycle alone, which is how Interpolate tells a resumed docking from a new one.
void CommandPltfTargetAlignment::AvoidCollisions() {
    if (m_IgnoringCollision && host != nullptr) {
        host->EndTargetFits();
        host->SetIgnoreCollisionFlag(false);
    }
    m_IgnoringCollision = false;
}

void CommandPltfTargetAlignment::Leave() { AvoidCollisions(); }

// The first cycle clears the filters and asks for fits without writing a velocity; later cycles
// wait for a fit, and each fit yields a step or the end. Cycle time and override have no influence
// on the step size.
int CommandPltfTargetAlignment::Interpolate(int, float, DataTypes::RobotState* state) {
    if (host == nullptr) {
        return Continue;
    }
    if (firstCycle) {
        filterX.ResetFilter();
        filterY.ResetFilter();
        filterHeading.ResetFilter();
        firstCycle = false;
        host->BeginTargetFits(expectedTarget);
        host->SetIgnoreCollisionFlag(true);
        m_IgnoringCollision = true;
        return Continue;
    }
    // Leave cleared the flag while firstCycle stayed false. The filters are not reset here, so the
    // differences from before the pause still count.
    if (!m_IgnoringCollision) {
        // Resumed after a pause: docking goes on close to the target.
        host->BeginTargetFits(expectedTarget);
        host->SetIgnoreCollisionFlag(true);
        m_IgnoringCollision = true;
    }
    double result = 0.0;
    DataTypes::Pose measured;
    // Without a new fit in this cycle the velocities are not written.
    if (!host->TakeTargetFit(result, measured)) {
        return Continue;
    }
    // A perfect fit (0) is a fit; the detector marks rejected ones negative.
    if (!(result >= 0.0)) {
        // Being a negated comparison, the test also sends a NaN result here.
        Log::addError("Initial Position invalid for Scan Matching.");
        firstCycle = true;
        AvoidCollisions();
        if (interpreter != nullptr) {
            // Stop is called from inside this step and marks the run as stopped, so the
            // interpreter ends it whatever is returned.
            interpreter->Stop(IPOPltf::ALIGNMENT, "");
        }
        return EndOfMission;
    }
    measuredTarget = measured;
    float const ah = filterHeading.GetNewAverage(expectedTarget.heading - measured.heading);
    float const ax = filterX.GetNewAverage(expectedTarget.x - measured.x);
    float const ay = filterY.GetNewAverage(expectedTarget.y - measured.y);
    float* const velocity = state->platformVelocity;
    if (std::fabs(ax) <= PositionTolerance && std::fabs(ay) <= PositionTolerance && std::fabs(ah) <= HeadingTolerance) {
        velocity[0] = 0.0f;
        velocity[1] = 0.0f;
        velocity[2] = 0.0f;
        // A repeating mission restarts its commands without Init, and moving on to the successor
        // does not call Leave. The command therefore rearms its first cycle and gives collision
        // avoidance back itself.
        firstCycle = true;
        AvoidCollisions();
        // Hands over the latest single sighting, not the averages.
        host->CloseLoopWithKnownPosition(measuredTarget, knownTarget, knownDefined);
        return successors[0];
    }
    velocity[0] = Step(ax, PositionTolerance, velForward);
    velocity[1] = Step(ay, PositionTolerance, velLateral);
    // Turns against the averaged heading difference, so that a target
    // expected at an angle is approached too.
    velocity[2] = Step(ah, HeadingTolerance, velRotational);
    return Continue;
}

std::string CommandPltfTargetAlignment::ToString() { return "CommandPltf TargetAlignment" + LinksText(); }

} // namespace Tarvik::ProgramsPltf
