/*
 * Checks how an external axis converts its enumerators to and from text, detects its controller
 * type, prints itself and is compared. The conversions are static and answer unknown input with a
 * fallback instead of an error. The other tests change public fields of default-constructed axes,
 * so they also rely on defaults such as position mode and the limits -1000 and 1000.
 */
#include "foundation/ExternalAxis.h"

#include <gtest/gtest.h>

#include <limits>

namespace Tarvik::Hardware {
namespace {

TEST(ExternalAxis, TextsAreReadInAnyCaseAndUnknownTextsFallBack) {
    EXPECT_EQ(ExternalAxis::KinematicFromString("INDEPENDENT"), ExternalAxis::Independent);
    // Case is ignored but blanks are not trimmed, so one trailing blank makes the text unknown.
    EXPECT_EQ(ExternalAxis::KinematicFromString("Independent "), ExternalAxis::Dependent);
    EXPECT_EQ(ExternalAxis::KinematicFromString(""), ExternalAxis::Dependent);

    EXPECT_EQ(ExternalAxis::MotionModeFromString("Torque"), ExternalAxis::Torque);
    EXPECT_EQ(ExternalAxis::MotionModeFromString("VELOCITY"), ExternalAxis::Velocity);
    EXPECT_EQ(ExternalAxis::MotionModeFromString("speed"), ExternalAxis::Position);

    EXPECT_EQ(ExternalAxis::ControllerTypeFromString("BLDC"), ExternalAxis::BLDC);
    EXPECT_EQ(ExternalAxis::ControllerTypeFromString("stepper"), ExternalAxis::Stepper);
    EXPECT_EQ(ExternalAxis::ControllerTypeFromString("servo"), ExternalAxis::Other);
}

TEST(ExternalAxis, NumbersWithoutEnumeratorAreWrittenAsTheFallback) {
    EXPECT_EQ(ExternalAxis::MotionModeToString(static_cast<ExternalAxis::JointMode>(3)), "Position");
    EXPECT_EQ(ExternalAxis::MotionModeToString(ExternalAxis::Velocity), "Velocity");
    EXPECT_EQ(ExternalAxis::MotionModeToString(ExternalAxis::Torque), "Torque");
    EXPECT_EQ(ExternalAxis::ControllerTypeToString(static_cast<ExternalAxis::ControllerType>(7)), "Other");
    EXPECT_EQ(ExternalAxis::ControllerTypeToString(ExternalAxis::BLDC), "BLDC");
    // The fallback depends on the direction here: an unknown number is written as "Independent",
    // while an unknown text is read as Dependent.
    EXPECT_EQ(ExternalAxis::KinematicToString(static_cast<ExternalAxis::ExternalAxisKinematic>(5)), "Independent");
    EXPECT_EQ(ExternalAxis::KinematicToString(ExternalAxis::Dependent), "Dependent");
}

TEST(ExternalAxis, ControllerTypeIsDetectedFromTheTemperatureScale) {
    struct Case {
        float scale;
        ExternalAxis::ControllerType expected;
    };
    // 0.3125 and 0.32 both mean Stepper, so the match is not tied to one exact value; 0.012 is no
    // longer BLDC as 0.0105 is.
    for (Case const c :
         {Case{0.0105f, ExternalAxis::BLDC}, Case{0.012f, ExternalAxis::Other}, Case{0.32f, ExternalAxis::Stepper},
          Case{0.3125f, ExternalAxis::Stepper}, Case{1.0f, ExternalAxis::Other}}) {
        ExternalAxis axis;
        axis.temperatureScale = c.scale;
        // Setting the scale is a plain assignment, so detection has to be run before
        // controllerType is read.
        axis.DetectControllerType();
        EXPECT_EQ(axis.controllerType, c.expected) << "scale " << c.scale;
    }
}

TEST(ExternalAxis, ToStringShowsTheLimitsOfPositionAxesOnly) {
    ExternalAxis axis;
    axis.canId = 40;
    axis.kinematic = ExternalAxis::Independent;
    EXPECT_EQ(axis.ToString(), "ID=0, CAN-ID=40, Mode=Position, Type=Independent, Min=-1000, Max=1000");
    axis.jointMode = ExternalAxis::Velocity;
    // Velocity drops the type and the limits, and torque drops the mode as well.
    EXPECT_EQ(axis.ToString(), "ID=0, CAN-ID=40, Mode=Velocity");
    axis.jointMode = ExternalAxis::Torque;
    EXPECT_EQ(axis.ToString(), "ID=0, CAN-ID=40");
}

TEST(ExternalAxis, EqualityComparesEveryField) {
    ExternalAxis a;
    ExternalAxis b;
    EXPECT_EQ(a, b);
    b.name = "lift";
    EXPECT_NE(a, b);
    b = a;
    // -0.0 and 0.0 differ in their bits but are equal as numbers, so the fields must be compared
    // by value.
    b.offset = -0.0;
    EXPECT_EQ(a, b);
    b.lz0 = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal even to itself, so two axes holding the same NaN differ.
    a.lz0 = b.lz0;
    EXPECT_NE(a, b);
}

} // namespace
} // namespace Tarvik::Hardware
