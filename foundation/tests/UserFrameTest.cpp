/*
 * Checks the coordinate frame a UserFrame builds from three taught points: A becomes the origin, B
 * lies on the positive x axis and C fixes the side of the xy plane where y is positive. Fixed
 * examples come with hand-computed results, and seeded random triples test the same rules in
 * general. Degenerate triples have to be refused in the constructor, and whole poses are converted
 * to user coordinates and back.
 */
#include "foundation/UserFrame.h"

#include "foundation/tests/SeededRandom.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace DataTypes {
namespace {

void ExpectNear(Vector3 const& actual, Vector3 const& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(UserFrame, AxisAlignedFrameTransformsBothWays) {
    UserFrame const frame(Vector3(100, 0, 0), Vector3(200, 0, 0), Vector3(100, 50, 0));
    EXPECT_EQ(frame.PointA(), Vector3(100, 0, 0));
    EXPECT_EQ(frame.PointB(), Vector3(200, 0, 0));
    EXPECT_EQ(frame.PointC(), Vector3(100, 50, 0));
    // The axes have unit length whatever the distance between the points: C is 50 away from A, yet
    // 10 units along y stay 10.
    ExpectNear(frame.TransformPointBaseToUser(Vector3(100, 10, 0)), Vector3(0, 10, 0), 1e-5f);
    ExpectNear(frame.TransformPointUserToBase(Vector3(0, 10, 0)), Vector3(100, 10, 0), 1e-5f);
    ExpectNear(frame.TransformPointBaseToUser(Vector3(100, 0, 7)), Vector3(0, 0, 7), 1e-5f);
}

TEST(UserFrame, TaughtPointsDefineOriginAxisAndPlane) {
    Tarvik::Test::SeededRandom random(100);
    for (int i = 0; i < random.Count(); ++i) {
        auto point = [&random]() {
            return Vector3(static_cast<float>(random.Uniform(-800, 800)), static_cast<float>(random.Uniform(-800, 800)),
                           static_cast<float>(random.Uniform(-800, 800)));
        };
        Vector3 const a = point();
        Vector3 const b = point();
        Vector3 const c = point();
        // Keep clear of nearly collinear triples, whose frames are ill-defined.
        auto const ab = (b - a).Normalized();
        auto const ac = (c - a).Normalized();
        // The order matters: ab and ac are dereferenced only after both are known to hold a
        // direction. Short edges are skipped too, because rounding weighs more in their direction.
        if (!ab || !ac || Vector3::Cos(*ab, *ac) > 0.99f || (b - a).Length() < 10 || (c - a).Length() < 10) {
            continue;
        }
        SCOPED_TRACE("case " + std::to_string(i) + ": " + a.ToString() + " " + b.ToString() + " " + c.ToString());
        UserFrame const frame(a, b, c);
        ExpectNear(frame.TransformPointBaseToUser(a), Vector3(), 2e-3f);
        ExpectNear(frame.TransformPointBaseToUser(b), Vector3(static_cast<float>((b - a).Length()), 0, 0), 2e-3f);
        Vector3 const cUser = frame.TransformPointBaseToUser(c);
        // Holds without a tolerance on y, because C itself decides which side is positive; z may
        // differ from 0 by rounding.
        EXPECT_GE(cUser.y, 0.0f);
        EXPECT_NEAR(cUser.z, 0.0f, 2e-3f);
        // The two matrices undo each other, so their product must be the identity.
        EXPECT_TRUE((frame.GetMatrixBaseToUser() * frame.GetMatrixUserToBase()).Equals(Matrix44(), 1e-3f));
    }
}

TEST(UserFrame, CoincidentOrCollinearPointsAreRefused) {
    struct Case {
        char const* name;
        Vector3 a, b, c;
    };
    Case const cases[] = {
        {"C on AB", Vector3(100, 0, 0), Vector3(200, 0, 0), Vector3(300, 0, 0)},
        {"C between A and B", Vector3(0, 0, 0), Vector3(10, 10, 10), Vector3(5, 5, 5)},
        {"B equals A", Vector3(1, 2, 3), Vector3(1, 2, 3), Vector3(5, 5, 5)},
        {"C equals A", Vector3(1, 2, 3), Vector3(4, 2, 3), Vector3(1, 2, 3)},
        {"all equal", Vector3(), Vector3(), Vector3()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            UserFrame const frame(c.a, c.b, c.c);
            // Reached only when the constructor accepts the points; points on one line span no
            // plane, which leaves the matrix without an inverse.
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), "Matrix inversion: determinant is zero");
        }
    }
}

TEST(UserFrame, PosesBetweenBaseAndUserCoordinates) {
    // User frame turned by 90 degrees about z and moved to (100, 200, 0).
    UserFrame const frame(Vector3(100, 200, 0), Vector3(100, 300, 0), Vector3(0, 200, 0));
    Matrix44 basePose = Matrix44::CreateRotation(90, 0, 0);
    basePose.SetTranslation(100, 210, 5);

    Vector3 position;
    Vector3 abc;
    frame.GetPose(basePose, position, abc);
    // The user x axis is base y, and user y is base minus x. The position is offset from A by (0,
    // 10, 5), which becomes (10, 0, 5); the pose is turned by the same 90 degrees as the frame, so
    // no angle remains.
    ExpectNear(position, Vector3(10, 0, 5), 1e-4f);
    ExpectNear(abc, Vector3(0, 0, 0), 1e-4f);

    Matrix44 userPose = Matrix44::CreateRotation(abc);
    userPose.SetTranslation(position);
    // position and abc are overwritten here; userPose was built from them before, so the way back
    // starts from the first result.
    frame.GetInversePose(userPose, position, abc);
    ExpectNear(position, Vector3(100, 210, 5), 1e-4f);
    ExpectNear(abc, Vector3(90, 0, 0), 1e-4f);
}

} // namespace
} // namespace DataTypes
