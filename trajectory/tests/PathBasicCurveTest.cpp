#include "trajectory/PathBasicCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Programs {
namespace {

// The limits of one channel.
struct Limits {
    char const* name;
    float vel;    // units/s
    float acc;    // units/s²
    float accInc; // units/s³
};

enum class Case { Single, Start, End, Cruise };

char const* CaseName(Case c) {
    switch (c) {
    case Case::Single:
        return "single";
    case Case::Start:
        return "start";
    case Case::End:
        return "end";
    case Case::Cruise:
        return "cruise";
    }
    return "?";
}

bool StartsAtRest(Case c) { return c == Case::Single || c == Case::Start; }
bool EndsAtRest(Case c) { return c == Case::Single || c == Case::End; }

PathBasicCurve MakeProfile(Limits const& limits, Case c, float length) {
    PathBasicCurve curve;
    curve.vel = limits.vel;
    curve.velStart = StartsAtRest(c) ? 0.0f : limits.vel;
    curve.velEnd = EndsAtRest(c) ? 0.0f : limits.vel;
    curve.acc = limits.acc;
    curve.accInc = limits.accInc;
    curve.length = length;
    return curve;
}

double At(PathBasicCurve const& curve, double tMs) { return curve.GetValue(static_cast<float>(tMs)); }

// Checks a prepared profile by sampling it densely. Finite differences over
// a window are weighted means of the derivative inside the window, so they
// stay within a bound of that derivative whatever the window; the windows are
// wide enough for float rounding of the samples (noise) to stay small against
// the limits. Windows reach past the ends of the profile only where the
// channel is at rest there (a cruising end joins a neighbour at speed).
void ExpectWithinLimits(PathBasicCurve const& curve, Limits const& limits, Case c, std::string const& what) {
    SCOPED_TRACE(what);
    double const length = curve.length;
    // GetDurationInMs leaves out the stretch of AdaptToDuration.
    float const end = curve.GetDurationInMs() / curve.scale;
    double const duration = end;
    ASSERT_TRUE(std::isfinite(duration));
    ASSERT_GE(duration, 0.0);

    // Exactly the whole distance at the duration and after it, nothing before the start.
    EXPECT_EQ(curve.GetValue(end), curve.length);
    EXPECT_EQ(At(curve, duration + 1.0), length);
    EXPECT_EQ(At(curve, duration + 1.0e6), length);
    EXPECT_EQ(At(curve, -1.0), 0.0);
    EXPECT_LE(curve.velReached * curve.scale, limits.vel * (1.0f + 1.0e-6f));
    if (std::fabs(curve.length) < 0.01f) {
        // Too short to be planned: done from the start.
        EXPECT_EQ(duration, 0.0);
        EXPECT_EQ(At(curve, 0.0), length);
        return;
    }

    // Float rounding of one sample, units: a few steps of the distance and of the time.
    double const noise = 1.0e-6 * (std::fabs(length) + duration * limits.vel / 1000.0) + 1.0e-9;

    // Position: from 0 to length, never back, never past the end.
    double const step = std::max(0.05, duration / 8000.0); // ms
    double previous = At(curve, 0.0);
    EXPECT_NEAR(previous, 0.0, noise) << "the profile does not start at 0";
    for (double t = step; t <= duration + step; t += step) {
        double const x = At(curve, t);
        ASSERT_LE(x, length) << "overshoot at t=" << t << " ms";
        ASSERT_GE(x, previous - noise) << "moving backwards at t=" << t << " ms";
        ASSERT_GE(x, 0.0) << "below 0 at t=" << t << " ms";
        previous = x;
    }

    double const tFrom = StartsAtRest(c) ? -40.0 : 0.0;
    double const tTo = EndsAtRest(c) ? duration + 40.0 : duration;

    // Speed over 1 ms windows.
    double const hv = 1.0;
    double const velTol = limits.vel * 1.0e-4 + 2.0 * noise / (hv / 1000.0);
    for (double t = tFrom; t + hv <= tTo; t += step) {
        double const v = (At(curve, t + hv) - At(curve, t)) / (hv / 1000.0);
        ASSERT_LE(v, limits.vel + velTol) << "speed at t=" << t << " ms";
    }

    // Acceleration over 2 x 2 ms windows (a jump in speed shows here) and over
    // 2 x 10 ms windows (less noise: a closer bound).
    for (double ha : {2.0, 10.0}) {
        double const accTol = limits.acc * 1.0e-3 + 4.0 * noise / std::pow(ha / 1000.0, 2);
        for (double t = tFrom + ha; t + ha <= tTo; t += step) {
            double const a = (At(curve, t + ha) - 2.0 * At(curve, t) + At(curve, t - ha)) / std::pow(ha / 1000.0, 2);
            ASSERT_LE(std::fabs(a), limits.acc + accTol) << "acceleration at t=" << t << " ms, window " << ha;
        }
    }

    // Jerk over 3 x 40 ms windows.
    double const hj = 40.0;
    double const jerkTol = limits.accInc * 1.0e-3 + 8.0 * noise / std::pow(hj / 1000.0, 3);
    for (double t = tFrom + hj; t + 2.0 * hj <= tTo; t += step) {
        double const j = (At(curve, t + 2.0 * hj) - 3.0 * At(curve, t + hj) + 3.0 * At(curve, t) - At(curve, t - hj)) /
                         std::pow(hj / 1000.0, 3);
        ASSERT_LE(std::fabs(j), limits.accInc + jerkTol) << "jerk at t=" << t << " ms";
    }

    // The speed at both ends: 0 at rest, the reached cruise speed otherwise.
    if (duration > 2.0) {
        double const h = 0.5;
        // Next to rest (or to the cruise) the speed changes only with the jerk: by j·h²/6 over the window.
        double const tol =
            1.0e-3 * limits.vel + limits.accInc * std::pow(h / 1000.0, 2) / 6.0 + 2.0 * noise / (h / 1000.0);
        double const vStart = (At(curve, h) - At(curve, 0.0)) / (h / 1000.0);
        double const vEnd = (At(curve, duration) - At(curve, duration - h)) / (h / 1000.0);
        EXPECT_NEAR(vStart, StartsAtRest(c) ? 0.0 : curve.velReached * curve.scale, tol) << "speed at the start";
        EXPECT_NEAR(vEnd, EndsAtRest(c) ? 0.0 : curve.velReached * curve.scale, tol) << "speed at the end";
    }
}

Limits const Cartesian{"cartesian", 250.0f, 1000.0f, 5000.0f};    // mm: full ramp 56.25 mm
Limits const Peaked{"acc not reached", 100.0f, 1000.0f, 3000.0f}; // acceleration peaks at 547.7
Limits const Joint{"joint", 90.0f, 300.0f, 1500.0f};              // degrees

TEST(PathBasicCurve, EveryCaseAndLengthStaysWithinItsLimitsAndEndsExactly) {
    // For the Cartesian limits a full ramp takes 56.25 mm and its jerk phases
    // alone 40 mm: 100 and 50 mm are too short for the constant acceleration
    // (single motion and start or end), 5 mm even for the jerk phases.
    std::vector<float> const lengths{1000.0f, 100.0f, 50.0f, 5.0f, 0.5f, 0.02f, 0.01f, 0.005f, 0.0f};
    for (Limits const& limits : {Cartesian, Peaked, Joint}) {
        for (Case c : {Case::Single, Case::Start, Case::End, Case::Cruise}) {
            for (float length : lengths) {
                std::string const what =
                    std::string(limits.name) + ", " + CaseName(c) + ", length " + std::to_string(length);
                PathBasicCurve curve = MakeProfile(limits, c, length);
                ASSERT_NO_THROW(curve.PrepareAcceleration()) << what;
                ExpectWithinLimits(curve, limits, c, what);
            }
        }
    }
}

TEST(PathBasicCurve, LongMovesReachTheCruiseSpeedAndShortOnesALowerOne) {
    struct Row {
        Case c;
        float length;
        bool full; // the cruise speed is reached
    };
    for (Row const& row : std::vector<Row>{{Case::Single, 1000.0f, true},
                                           {Case::Single, 112.6f, true},
                                           {Case::Single, 112.4f, false},
                                           {Case::Single, 5.0f, false},
                                           {Case::Start, 56.3f, true},
                                           {Case::Start, 50.0f, false},
                                           {Case::End, 56.3f, true},
                                           {Case::End, 5.0f, false},
                                           {Case::Cruise, 0.02f, true}}) {
        SCOPED_TRACE(std::string(CaseName(row.c)) + " " + std::to_string(row.length));
        PathBasicCurve curve = MakeProfile(Cartesian, row.c, row.length);
        curve.PrepareAcceleration();
        if (row.full) {
            EXPECT_NEAR(curve.velReached, Cartesian.vel, 1.0e-3f);
        } else {
            EXPECT_LT(curve.velReached, Cartesian.vel * 0.999f);
            EXPECT_GT(curve.velReached, 0.0f);
        }
        // The sections join without a gap: their lengths add up to the distance.
        float const front = row.c == Case::Single || row.c == Case::Start ? curve.curveFront.lengthReached : 0.0f;
        float const back = row.c == Case::Single || row.c == Case::End ? curve.curveBack.lengthReached : 0.0f;
        EXPECT_NEAR(front + curve.curveMiddle.length + back, row.length, 1.0e-4f);
        EXPECT_GE(curve.curveMiddle.length, -1.0e-4f);
    }
}

TEST(PathBasicCurve, ShortSingleMotionBrakesFromTheSpeedItReached) {
    // Lengths within a few float steps of twice a full ramp: the braking ramp
    // must start at exactly the speed the accelerating ramp reached, or the
    // speed jumps where the cruise ends.
    Limits const limits{"rounding", 779.83f, 6862.6f, 91227.7f};
    PathBasicCurveAcc ramp;
    ramp.velSetPoint = limits.vel;
    ramp.acc = limits.acc;
    ramp.accInc = limits.accInc;
    ramp.maxLength = 1.0e6f;
    ramp.PrepareAcceleration();
    float length = 2.0f * ramp.lengthReached;
    for (int i = 0; i < 12; ++i) {
        length = std::nextafter(length, 0.0f);
    }
    for (int i = 0; i < 24; ++i, length = std::nextafter(length, 1.0e9f)) {
        PathBasicCurve curve = MakeProfile(limits, Case::Single, length);
        curve.PrepareAcceleration();
        ASSERT_TRUE(curve.curveBack.mirrored);
        ExpectWithinLimits(curve, limits, Case::Single, "length " + std::to_string(length));
        if (HasFailure()) {
            return;
        }
    }
}

TEST(PathBasicCurve, RandomProfilesStayWithinTheirLimits) {
    // Raise the count with TARVIK_PROFILE_CASES; the seed is printed.
    int count = 80;
    if (char const* env = std::getenv("TARVIK_PROFILE_CASES")) {
        count = std::max(1, std::atoi(env));
    }
    std::uint32_t const seed = 20240611;
    std::printf("random profiles: seed %u, %d cases\n", seed, count);
    std::mt19937 rng(seed);
    auto logUniform = [&rng](double lo, double hi) {
        return static_cast<float>(std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng)));
    };
    for (int i = 0; i < count; ++i) {
        Limits const limits{"random", logUniform(1.0, 1000.0), logUniform(10.0, 20000.0), logUniform(50.0, 200000.0)};
        Case const c = static_cast<Case>(i % 4);
        float const length = logUniform(0.01, 2000.0);
        char what[200];
        std::snprintf(what, sizeof(what), "case %d: %s, vel %.9g, acc %.9g, accInc %.9g, length %.9g", i, CaseName(c),
                      limits.vel, limits.acc, limits.accInc, length);
        PathBasicCurve curve = MakeProfile(limits, c, length);
        ASSERT_NO_THROW(curve.PrepareAcceleration()) << what;
        ExpectWithinLimits(curve, limits, c, what);
        if (HasFailure()) {
            return;
        }
    }
}

TEST(PathBasicCurve, TinyDistanceIsDoneFromTheStart) {
    PathBasicCurve curve = MakeProfile(Cartesian, Case::Single, 0.005f);
    curve.vel = 0.0f; // a channel that does not move needs no speed
    EXPECT_EQ(curve.PrepareAcceleration(), 0.0f);
    EXPECT_EQ(curve.GetDurationInMs(), 0.0f);
    EXPECT_EQ(curve.GetValue(0.0f), 0.005f);
    EXPECT_EQ(curve.GetValue(100.0f), 0.005f);
    EXPECT_EQ(curve.GetValue(-0.1f), 0.0f);
}

TEST(PathBasicCurve, RefusesWhatItCannotPlan) {
    struct Row {
        char const* name;
        float vel, velStart, velEnd, acc, accInc, length;
        bool invalidArgument; // else runtime_error
        char const* message;
    };
    std::vector<Row> const rows{
        {"start above the cruise speed", 100, 150, 0, 1000, 3000, 10, false,
         "PathBasicCurve: not planned motion type!"},
        {"end at a negative speed", 100, 0, -10, 1000, 3000, 10, false, "PathBasicCurve: not planned motion type!"},
        {"moving channel without speed", 0, 0, 0, 1000, 3000, 10, true, "PathBasicCurve: speed must be greater than 0"},
        {"moving channel, negative speed", -5, -5, -5, 1000, 3000, 10, true,
         "PathBasicCurve: speed must be greater than 0"},
        {"speed NaN", NAN, 0, 0, 1000, 3000, 10, true, "PathBasicCurve: speed must be greater than 0"},
        {"negative length", 100, 0, 0, 1000, 3000, -10, true, "PathBasicCurve: length must not be negative"},
        {"single motion, no acceleration", 100, 0, 0, 0, 3000, 10, true,
         "PathBasicCurveAcc: acceleration must be greater than 0"},
        {"motion start, no jerk", 100, 0, 100, 1000, 0, 10, true, "PathBasicCurveAcc: accInc must not be 0!"},
        {"motion end, negative acceleration", 100, 100, 0, -1, 3000, 10, true,
         "PathBasicCurveAcc: acceleration must be greater than 0"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        PathBasicCurve curve;
        curve.vel = row.vel;
        curve.velStart = row.velStart;
        curve.velEnd = row.velEnd;
        curve.acc = row.acc;
        curve.accInc = row.accInc;
        curve.length = row.length;
        try {
            curve.PrepareAcceleration();
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_TRUE(row.invalidArgument);
            EXPECT_STREQ(e.what(), row.message);
        } catch (std::runtime_error const& e) {
            EXPECT_FALSE(row.invalidArgument);
            EXPECT_STREQ(e.what(), row.message);
        }
        // Nothing that the control cycle could sample as a motion.
        EXPECT_TRUE(std::isfinite(curve.GetDurationInMs()));
    }
}

// A move entered or left through a blend slower than itself: the profile
// starts at velStart, ends at velEnd, never runs faster than the cruise
// speed and keeps its acceleration throughout; where the distance is too
// short for the cruise speed it cruises lower, never below the higher end
// speed, and it always ends on its length. Too short to speed up from its
// start speed to its end speed, it rises as far as it can within its
// acceleration and ends at the speed reached.
TEST(PathBasicCurve, RampsBetweenAnyEndSpeedsWithinItsAcceleration) {
    struct Row {
        char const* name;
        float velStart, velEnd, length;
        float cruise; // the speed reached
    };
    std::vector<Row> const rows{
        {"entered slower, left slower", 50, 70, 200, 100},     {"entered at cruise, left slower", 100, 30, 200, 100},
        {"entered slower, left at cruise", 20, 100, 200, 100}, {"entered slower, left at rest", 40, 0, 200, 100},
        {"too short for the cruise speed", 50, 40, 8, -1},     {"too short to change the speed", 80, 10, 2, 80},
        {"too short to speed up from rest", 0, 80, 2, -2},     {"too short to speed up", 20, 80, 2, -2},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        PathBasicCurve curve;
        curve.vel = 100;
        curve.velStart = row.velStart;
        curve.velEnd = row.velEnd;
        curve.acc = 1000;
        curve.accInc = 3000;
        curve.length = row.length;
        curve.PrepareAcceleration();
        float const duration = curve.GetDurationInMs();
        ASSERT_GT(duration, 0.0f);
        // The speed reached when too short to speed up: what the ramp of
        // the distance gives.
        bool const risesShort = row.cruise == -2;
        if (row.cruise > 0.0f) {
            EXPECT_NEAR(curve.velReached, row.cruise, 0.1);
        } else if (risesShort) {
            EXPECT_GT(curve.velReached, row.velStart + 1.0f);
            EXPECT_LT(curve.velReached, row.velEnd - 1.0f);
        } else {
            EXPECT_LT(curve.velReached, 100.0f);
            EXPECT_GE(curve.velReached, std::max(row.velStart, row.velEnd));
        }
        double const step = 2.0; // ms
        auto at = [&](double t) { return static_cast<double>(curve.GetValue(static_cast<float>(t))); };
        EXPECT_NEAR(at(step) / step * 1000.0, row.velStart, 0.02 * 100 + 1.0) << "the start speed";
        // Too short to slow from one end speed to the other, it runs at the
        // higher one throughout, never faster.
        bool const tooShort = std::string(row.name) == "too short to change the speed";
        double const endSpeed = tooShort ? row.velStart : (risesShort ? curve.velReached : row.velEnd);
        EXPECT_NEAR((at(duration) - at(duration - step)) / step * 1000.0, endSpeed, 0.02 * 100 + 1.0)
            << "the end speed";
        EXPECT_FLOAT_EQ(curve.GetValue(duration), row.length);
        double previousSpeed = row.velStart;
        double fastest = 0.0;
        double hardest = 0.0;
        for (double t = step; t <= duration; t += step) {
            double const speed = (at(t) - at(t - step)) / step * 1000.0;
            EXPECT_GE(speed, -1e-3);
            fastest = std::max(fastest, speed);
            hardest = std::max(hardest, std::fabs(speed - previousSpeed) / step * 1000.0);
            previousSpeed = speed;
        }
        EXPECT_LE(fastest, 100.0 * 1.01);
        if (!tooShort) {
            EXPECT_LE(hardest, 1000.0 * 1.05);
        }
    }
}

TEST(PathBasicCurve, CruisingNeedsNoAcceleration) {
    PathBasicCurve curve = MakeProfile(Cartesian, Case::Cruise, 100.0f);
    curve.acc = 0.0f;
    curve.accInc = 0.0f;
    curve.PrepareAcceleration();
    EXPECT_FLOAT_EQ(curve.GetDurationInMs(), 400.0f);
    EXPECT_FLOAT_EQ(curve.GetValue(200.0f), 50.0f);
    EXPECT_EQ(curve.velReached, Cartesian.vel);
    EXPECT_EQ(curve.curveFront.GetDurationInMs(), 0.0f);
    EXPECT_EQ(curve.curveBack.GetDurationInMs(), 0.0f);
}

TEST(PathBasicCurve, AdaptToDurationStretchesOrRefuses) {
    PathBasicCurve curve = MakeProfile(Joint, Case::Single, 90.0f);
    curve.PrepareAcceleration();
    float const d = curve.GetDurationInMs();
    ASSERT_GT(d, 0.0f);

    EXPECT_THROW(
        {
            try {
                curve.AdaptToDuration(d * 0.9f);
            } catch (std::invalid_argument const& e) {
                EXPECT_STREQ(e.what(), "JointElementSingle: Illegal acceleration requested!");
                throw;
            }
        },
        std::invalid_argument);
    EXPECT_EQ(curve.scale, 1.0f);

    PathBasicCurve const original = curve;
    curve.AdaptToDuration(2.0f * d);
    EXPECT_EQ(curve.scale, 0.5f);
    EXPECT_EQ(curve.GetValue(2.0f * d), 90.0f);
    EXPECT_EQ(curve.GetDurationInMs(), d);
    for (float t = 0.0f; t <= d; t += 10.0f) {
        EXPECT_FLOAT_EQ(curve.GetValue(2.0f * t), original.GetValue(t));
    }
    // Stretched twofold: half the speed, a quarter of the acceleration, an eighth of the jerk.
    Limits const halved{"halved", Joint.vel / 2.0f, Joint.acc / 4.0f, Joint.accInc / 8.0f};
    ExpectWithinLimits(curve, halved, Case::Single, "stretched");

    PathBasicCurve still; // duration 0 keeps the scale at 1
    still.AdaptToDuration(100.0f);
    EXPECT_EQ(still.scale, 1.0f);
}

TEST(PathBasicCurve, TextForms) {
    PathBasicCurve curve = MakeProfile(Cartesian, Case::Single, 1000.0f);
    curve.PrepareAcceleration();
    char expected[200];
    std::snprintf(expected, sizeof(expected), "PathBasicCurve from 0 to 1000.00 with 250.00 units/s in %.2f ms",
                  static_cast<double>(curve.GetDurationInMs()));
    EXPECT_EQ(curve.ToString(), expected);
    EXPECT_EQ(curve.curveFront.ToString(), "From 0 to 56.25 with 250.00 units/s in 450.00 ms");
    EXPECT_EQ(curve.curveMiddle.ToString(), "From 0 to 887.50 with 250.00 units/s in 3550.00 ms");
    curve.AdaptToDuration(2.0f * curve.GetDurationInMs());
    EXPECT_EQ(curve.ToString().substr(0, 47), "PathBasicCurve from 0 to 1000.00 with 125.00 un");
}

TEST(PathBasicCurve, DebugFlagReachesEverySection) {
    PathBasicCurve curve;
    curve.SetDebugFlag(true);
    EXPECT_TRUE(curve.curveFront.debugFlag && curve.curveMiddle.debugFlag && curve.curveBack.debugFlag);
    curve.SetDebugFlag(false);
    curve.debugFlag = true; // planning copies the composite's flag into its sections
    curve.length = 10.0f;
    curve.vel = 100.0f;
    curve.PrepareAcceleration();
    EXPECT_TRUE(curve.curveFront.debugFlag && curve.curveMiddle.debugFlag && curve.curveBack.debugFlag);
    EXPECT_EQ(curve.GetValue(curve.GetDurationInMs()), 10.0f);
}

// ---------------------------------------------------------------------------
// One ramp

PathBasicCurveAcc MakeRamp(float v, float a, float j, float maxLength) {
    PathBasicCurveAcc ramp;
    ramp.velSetPoint = v;
    ramp.acc = a;
    ramp.accInc = j;
    ramp.maxLength = maxLength;
    return ramp;
}

TEST(PathBasicCurveAcc, WorkedRamps) {
    {
        SCOPED_TRACE("speed reached before the acceleration: the peak acceleration drops");
        PathBasicCurveAcc ramp = MakeRamp(100.0f, 1000.0f, 3000.0f, 1000.0f);
        EXPECT_NEAR(ramp.PrepareAcceleration(), 365.15f, 0.01f);
        EXPECT_NEAR(ramp.duration0, 0.18257f, 1.0e-5f);
        EXPECT_NEAR(ramp.accReached, 547.72f, 0.01f);
        EXPECT_EQ(ramp.durationPhase1, 0.0f);
        EXPECT_NEAR(ramp.lengthReached, 18.257f, 1.0e-3f);
        EXPECT_NEAR(ramp.velocityReached, 100.0f, 1.0e-3f);
        EXPECT_NEAR(ramp.t1Ms, 182.57f, 0.01f);
        EXPECT_EQ(ramp.t2Ms, ramp.t1Ms);
    }
    {
        SCOPED_TRACE("room to spare: a constant-acceleration phase");
        PathBasicCurveAcc ramp = MakeRamp(250.0f, 1000.0f, 5000.0f, 1000.0f);
        EXPECT_NEAR(ramp.PrepareAcceleration(), 450.0f, 0.01f);
        EXPECT_NEAR(ramp.durationPhase1, (250.0f - 1000.0f * 1000.0f / 5000.0f) / 1000.0f, 1.0e-6f);
        EXPECT_EQ(ramp.accReached, 1000.0f);
        EXPECT_NEAR(ramp.velocityReached, 250.0f, 1.0e-4f);
        EXPECT_NEAR(ramp.lengthReached, 56.25f, 1.0e-4f);
        EXPECT_NEAR(ramp.t2Ms, 250.0f, 0.01f);
    }
    {
        SCOPED_TRACE("too short for the jerk phases");
        PathBasicCurveAcc ramp = MakeRamp(250.0f, 1000.0f, 5000.0f, 5.0f);
        ramp.PrepareAcceleration();
        float const t1 = std::cbrt(5.0f / 5000.0f);
        EXPECT_NEAR(ramp.duration0, t1, 1.0e-6f);
        EXPECT_EQ(ramp.durationPhase1, 0.0f);
        EXPECT_NEAR(ramp.lengthReached, 5.0f, 1.0e-5f);
        EXPECT_NEAR(ramp.velocityReached, 5000.0f * t1 * t1, 1.0e-3f);
        EXPECT_LT(ramp.accReached, 1000.0f);
    }
}

TEST(PathBasicCurveAcc, ConstantPhaseCorrectionStopsAtTheFirstFit) {
    // Between the jerk-phase length (40) and the full ramp (56.25).
    for (float maxLength : {40.5f, 45.0f, 50.0f, 56.0f}) {
        SCOPED_TRACE(maxLength);
        PathBasicCurveAcc ramp = MakeRamp(250.0f, 1000.0f, 5000.0f, maxLength);
        ramp.PrepareAcceleration();
        EXPECT_LE(ramp.lengthReached, maxLength);
        EXPECT_LT(ramp.velocityReached, 250.0f);
        EXPECT_EQ(ramp.accReached, 1000.0f);
        // The estimate, less a whole number of 10 ms steps (or 0).
        double const vel1 = 100.0, p = 40.0;
        double const estimate = (std::sqrt(vel1 * vel1 + 2.0 * 1000.0 * (maxLength - p)) - vel1) / 1000.0;
        double const steps = (estimate - ramp.durationPhase1) / 0.01;
        if (ramp.durationPhase1 > 0.0f) {
            EXPECT_NEAR(steps, std::round(steps), 1.0e-3);
            // One step fewer would not have fitted.
            PathBasicCurveAcc longer = ramp;
            longer.durationPhase1 += 0.01f;
            longer.ComputeAccValues();
            EXPECT_GT(longer.pos3, maxLength);
        }
        EXPECT_NEAR(ramp.durationInMs, (2.0f * ramp.duration0 + ramp.durationPhase1) * 1000.0f, 1.0e-3f);
    }
}

TEST(PathBasicCurveAcc, MirroredRampBrakesFromItsSpeedToRest) {
    PathBasicCurveAcc ramp = MakeRamp(250.0f, 1000.0f, 5000.0f, 1000.0f);
    ramp.mirrored = true;
    ramp.PrepareAcceleration();
    float const d = ramp.GetDurationInMs();
    EXPECT_EQ(ramp.GetValue(0.0f), 0.0f);
    EXPECT_EQ(ramp.GetValue(d), ramp.lengthReached);
    EXPECT_NEAR((ramp.GetValue(0.5f) - ramp.GetValue(0.0f)) / 0.0005f, ramp.velocityReached, 0.1f);
    EXPECT_NEAR((ramp.GetValue(d) - ramp.GetValue(d - 0.5f)) / 0.0005f, 0.0f, 0.1f);
    // Point-symmetric to the accelerating ramp.
    PathBasicCurveAcc forward = ramp;
    forward.mirrored = false;
    for (float t = 0.0f; t <= d; t += 7.0f) {
        EXPECT_NEAR(ramp.GetValue(t), ramp.lengthReached - forward.GetValue(d - t), 1.0e-4f);
    }
}

TEST(PathBasicCurveAcc, RefusesBeforeChangingAnything) {
    struct Row {
        float v, a, j;
        char const* message;
    };
    for (Row const& row : std::vector<Row>{{100, 0, 3000, "PathBasicCurveAcc: acceleration must be greater than 0"},
                                           {100, -5, 3000, "PathBasicCurveAcc: acceleration must be greater than 0"},
                                           {100, 1000, 0, "PathBasicCurveAcc: accInc must not be 0!"},
                                           {0, 1000, 3000, "PathBasicCurveAcc: speed must be greater than 0"}}) {
        SCOPED_TRACE(row.message);
        PathBasicCurveAcc ramp = MakeRamp(row.v, row.a, row.j, 10.0f);
        ramp.durationInMs = 123.0f;
        ramp.lengthReached = 4.0f;
        try {
            ramp.PrepareAcceleration();
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
        EXPECT_EQ(ramp.durationInMs, 123.0f);
        EXPECT_EQ(ramp.lengthReached, 4.0f);
    }
}

TEST(PathBasicCurveConst, ConstantSpeed) {
    PathBasicCurveConst section;
    section.velocity = 50.0f;
    section.length = 20.0f;
    EXPECT_FLOAT_EQ(section.PrepareAcceleration(), 400.0f);
    EXPECT_EQ(section.GetValue(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(section.GetValue(100.0f), 5.0f);
    EXPECT_EQ(section.GetValue(400.0f), 20.0f);
    EXPECT_EQ(section.ToString(), "From 0 to 20.00 with 50.00 units/s in 400.00 ms");

    section.velocity = 0.0f;
    EXPECT_THROW(section.PrepareAcceleration(), std::invalid_argument);
    EXPECT_FLOAT_EQ(section.GetDurationInMs(), 400.0f);
}

} // namespace
} // namespace Tarvik::Programs
