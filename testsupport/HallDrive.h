#pragma once
// A simulated platform driving through a world of walls: a true pose that
// follows waypoints with a bounded turn per step, the odometry that the
// platform reports (wheel slip as a scale error on distance and turn plus
// seeded noise on each increment), and the range scan taken at the true
// pose. Odometry and truth use one convention: each step first turns, then
// moves forward along the new heading.

#include "testsupport/WallScan.h"

#include "foundation/Pose.h"
#include "foundation/Vector3.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace Tarvik::Test {

struct WheelSlip {
    double distanceScale{1.03};   // reported distance / true distance
    double turnScale{1.02};       // reported turn / true turn
    double distanceNoise{0.002};  // m, standard deviation per step
    double turnNoise{0.002};      // rad, standard deviation per step
};

struct DriveStep {
    DataTypes::Pose truth;                 // true pose, world frame
    DataTypes::Pose odometry;              // reported pose, odometry frame (starts at the origin)
    std::vector<DataTypes::Vector3> scan;  // platform frame, taken at the true pose
};

class HallDrive {
public:
    HallDrive(std::vector<Wall> walls, DataTypes::Pose start, unsigned seed)
        : m_Walls(std::move(walls)), m_Truth(start), m_Slip(seed) {
        scanner.engine.seed(seed);
    }

    WheelSlip slip;
    WallScanner scanner;      // the lidar, seeded with the drive's seed
    double stepLength{0.05};  // m per step
    double maxTurn{0.08};     // rad per step
    double reachRadius{0.25}; // m: a waypoint this close counts as reached

    // Drives along `waypoints` (world frame, visited in order and then again
    // from the first) until `distance` metres are covered; one step per scan.
    std::vector<DriveStep> Drive(std::vector<DataTypes::Vector3> const& waypoints, double distance) {
        std::vector<DriveStep> steps;
        std::normal_distribution<double> unit(0.0, 1.0);
        double driven = 0.0;
        std::size_t next = 0;
        while (driven + 1e-9 < distance && !waypoints.empty()) {
            DataTypes::Vector3 const& goal = waypoints[next];
            double const dx = static_cast<double>(goal.x) - m_Truth.x;
            double const dy = static_cast<double>(goal.y) - m_Truth.y;
            if (std::hypot(dx, dy) < reachRadius) {
                next = (next + 1) % waypoints.size();
                continue;
            }
            double const wanted = std::remainder(std::atan2(dy, dx) - m_Truth.heading, 2.0 * 3.14159265358979323846);
            double const turn = std::clamp(wanted, -maxTurn, maxTurn);
            double const forward = std::min(stepLength, distance - driven);
            double const heading = static_cast<double>(m_Truth.heading) + turn;
            m_Truth.heading = static_cast<float>(heading);
            m_Truth.x = static_cast<float>(m_Truth.x + forward * std::cos(heading));
            m_Truth.y = static_cast<float>(m_Truth.y + forward * std::sin(heading));
            driven += forward;

            double const reportedTurn = turn * slip.turnScale + slip.turnNoise * unit(m_Slip);
            double const reportedForward = forward * slip.distanceScale + slip.distanceNoise * unit(m_Slip);
            double const odometryHeading = static_cast<double>(m_Odometry.heading) + reportedTurn;
            m_Odometry.heading = static_cast<float>(odometryHeading);
            m_Odometry.x = static_cast<float>(m_Odometry.x + reportedForward * std::cos(odometryHeading));
            m_Odometry.y = static_cast<float>(m_Odometry.y + reportedForward * std::sin(odometryHeading));

            DriveStep step;
            step.truth = m_Truth;
            step.odometry = m_Odometry;
            step.scan = scanner.Scan(m_Walls, m_Truth);
            steps.push_back(std::move(step));
        }
        return steps;
    }

private:
    std::vector<Wall> m_Walls;
    DataTypes::Pose m_Truth;
    DataTypes::Pose m_Odometry;
    std::mt19937 m_Slip;
};

// A drive of `count` steps of 5 cm, each turning first by `turn` (rad) and
// then moving along the new heading, from (startX, startY) facing along x.
// The odometry overestimates distance by 3 % and turn by 2 % and adds seeded
// noise (0.002 per increment, the turn's first); truth and odometry are
// poses relative to the start, the scans are taken at the true pose in the
// world frame by a lidar seeded with `seed`.
inline std::vector<DriveStep> TurningDrive(int count, unsigned seed, float startX, float startY, double turn) {
    WallScanner scanner;
    scanner.engine.seed(seed);
    std::mt19937 slip(seed);
    std::normal_distribution<double> noise(0.0, 0.002);
    std::vector<DriveStep> steps;
    DataTypes::Pose truth;
    DataTypes::Pose odometry;
    for (int i = 0; i < count; ++i) {
        truth.heading = static_cast<float>(truth.heading + turn);
        truth.x += static_cast<float>(0.05 * std::cos(truth.heading));
        truth.y += static_cast<float>(0.05 * std::sin(truth.heading));
        odometry.heading += static_cast<float>(turn * 1.02 + noise(slip));
        double const forward = 0.05 * 1.03 + noise(slip);
        odometry.x += static_cast<float>(forward * std::cos(odometry.heading));
        odometry.y += static_cast<float>(forward * std::sin(odometry.heading));
        DataTypes::Pose const world(startX + truth.x, startY + truth.y, truth.heading);
        DriveStep step;
        step.truth = truth;
        step.odometry = odometry;
        step.scan = scanner.Scan(SimHallWalls(), world);
        steps.push_back(std::move(step));
    }
    return steps;
}

// The drive round the hall's pillar: a circle of 1.6 m round (-2.5, 0), a
// full turn every 10 m.
inline std::vector<DriveStep> PillarCircleDrive(int count, unsigned seed) {
    return TurningDrive(count, seed, -2.5f, -1.6f, 0.05 / 1.6);
}

// `pose` (world frame) seen from `origin` (world frame): the frame in which a
// map built from scratch at `origin` holds it.
inline DataTypes::Pose RelativePose(DataTypes::Pose const& origin, DataTypes::Pose const& pose) {
    double const c = std::cos(static_cast<double>(origin.heading));
    double const s = std::sin(static_cast<double>(origin.heading));
    double const dx = static_cast<double>(pose.x) - origin.x;
    double const dy = static_cast<double>(pose.y) - origin.y;
    DataTypes::Pose r;
    r.heading = static_cast<float>(static_cast<double>(pose.heading) - origin.heading);
    r.x = static_cast<float>(c * dx + s * dy);
    r.y = static_cast<float>(-s * dx + c * dy);
    return r;
}

} // namespace Tarvik::Test
