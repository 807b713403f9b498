/*
 * Converts an axis record's enum settings to and from text, derives its controller type, and
 * compares and prints whole records. The parsers share one lower-casing helper and fall back to a
 * fixed value instead of reporting unknown text, so a caller can't tell a misspelling from that
 * value. Each name a ToString conversion returns is read back by its parser as the same
 * enumerator.
 */
#include "foundation/ExternalAxis.h"

#include <cctype>
#include <cmath>
#include <sstream>

namespace Tarvik::Hardware {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        // std::tolower is undefined for negative values other than EOF, and char may be signed, so
        // bytes above 127 go through unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

ExternalAxis::ExternalAxisKinematic ExternalAxis::KinematicFromString(std::string const& text) {
    return Lower(text) == "independent" ? Independent : Dependent;
}

std::string ExternalAxis::KinematicToString(ExternalAxisKinematic kinematic) {
    // A stray value such as 5 gives "Independent", which parses back as 1, so a record restored
    // from text can differ from its source under operator==.
    return kinematic != Dependent ? "Independent" : "Dependent";
}

ExternalAxis::JointMode ExternalAxis::MotionModeFromString(std::string const& text) {
    std::string const lower = Lower(text);
    if (lower == "velocity") {
        return Velocity;
    }
    if (lower == "torque") {
        return Torque;
    }
    return Position;
}

std::string ExternalAxis::MotionModeToString(JointMode mode) {
    switch (mode) {
    case Velocity:
        return "Velocity";
    case Torque:
        return "Torque";
    default:
        return "Position";
    }
}

ExternalAxis::ControllerType ExternalAxis::ControllerTypeFromString(std::string const& text) {
    std::string const lower = Lower(text);
    if (lower == "stepper") {
        return Stepper;
    }
    if (lower == "bldc") {
        return BLDC;
    }
    return Other;
}

std::string ExternalAxis::ControllerTypeToString(ControllerType type) {
    switch (type) {
    case Stepper:
        return "Stepper";
    case BLDC:
        return "BLDC";
    default:
        return "Other";
    }
}

void ExternalAxis::DetectControllerType() {
    double const scale = temperatureScale;
    // The float 0.01f widens to about 0.0099999998, not the double 0.01, so an exact comparison
    // would miss it. A NaN fails both tests and ends as Other.
    if (std::fabs(scale - 0.01) < 0.001) {
        controllerType = BLDC;
    } else if (std::fabs(scale - 0.3125) < 0.01) {
        controllerType = Stepper;
    } else {
        controllerType = Other;
    }
}

bool ExternalAxis::operator==(ExternalAxis const& other) const {
    // No tolerance is applied, so a value that was rounded on its way through text makes the
    // records unequal.
    return number == other.number && type == other.type && kinematic == other.kinematic &&
           jointMode == other.jointMode && canId == other.canId && gearScale == other.gearScale &&
           minimum == other.minimum && maximum == other.maximum && maxVelocity == other.maxVelocity &&
           acceleration == other.acceleration && accelerationIncrement == other.accelerationIncrement &&
           temperatureScale == other.temperatureScale && temperatureZero == other.temperatureZero &&
           currentScale == other.currentScale && currentZero == other.currentZero &&
           controllerType == other.controllerType && named == other.named && name == other.name &&
           directionAngleToY == other.directionAngleToY && lz0 == other.lz0 && direction == other.direction &&
           offset == other.offset;
}

std::string ExternalAxis::ToString() const {
    std::ostringstream out;
    out << "ID=" << number << ", CAN-ID=" << canId;
    if (jointMode == Velocity) {
        out << ", Mode=Velocity";
    } else if (jointMode == Position) {
        // The stream's default precision keeps six significant digits: a limit of 1234.5678 prints
        // as 1234.57.
        out << ", Mode=Position, Type=" << (kinematic != Dependent ? "Independent" : "Dependent") << ", Min=" << minimum
            << ", Max=" << maximum;
    }
    return out.str();
}

} // namespace Tarvik::Hardware
