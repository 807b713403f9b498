/*
 * Checks the bin picking camera in two ways: over a real loopback connection to a simulated
 * device, and by direct calls that need no network. The fixture tests start the camera's own loop,
 * queue reply pieces at the peer and wait for conditions, since replies are handled on another
 * thread. The later tests cover project elements, the config line, framing and the search helper
 * on a camera that is never started.
 */
#include "vision/CameraBinPicking.h"

#include "testsupport/LogCapture.h"
#include "vision/testpeers/BinPickingPeer.h"
#include "vision/testpeers/PeerSupport.h"

#include <gtest/gtest.h>

namespace Tarvik::Camera {
namespace {

using Test::BinPickingPeer;
using Logging::LogLevel;

// Compact mode leaves out line breaks and indentation, so a written element can be compared as one
// string.
std::string Print(tinyxml2::XMLElement const* element) {
    tinyxml2::XMLPrinter printer(nullptr, true);
    element->Accept(&printer);
    return printer.CStr();
}

// By the expectations below, the third field is the model (7) and the sixth the angle (12.5).
std::string const passFields = "#0.5#1#7#3#4#12.5#0.9";

// The start values match no expected result, so a field that GetTargetPos leaves unwritten shows
// up in a comparison.
struct Target {
    bool found{false};
    DataTypes::Vector3 position{9, 9, 9};
    DataTypes::Vector3 orientation{9, 9, 9};
    int model{99};
};

Target TargetOf(CameraInterface const& camera) {
    Target t;
    t.found = camera.GetTargetPos(t.position, t.orientation, t.model);
    return t;
}

class CameraClientBinPicking : public ::testing::Test {
protected:
    void SetUp() override {
        camera = std::make_unique<CameraBinPicking>("Bin", clock.Clock());
        camera->ipAddress = "127.0.0.1";
        camera->port = peer.Port();
        camera->up = DataTypes::Vector3(1, 0, 0);
        camera->look = DataTypes::Vector3(0, 0, 1);
        camera->active = true;
    }
    // Stops the loop while the peer and the clock still exist. It runs even when an ASSERT has
    // ended the test body early.
    void TearDown() override { camera->Stop(); }

    void StartConnected() {
        camera->Start();
        // Waiting for a first request as well shows that the exchange is running, not just that
        // the connection is up. A failed ASSERT leaves only this helper; the test itself goes on.
        ASSERT_TRUE(peer.WaitUntil([&] { return camera->IsConnected() && peer.Requests() > 0; }));
    }
    // Queues the pieces and waits until each went out and one more request
    // arrived, so the last piece has been handled.
    void Deliver(std::vector<std::string> const& pieces) {
        // Read before queueing, or a request caused by the pieces could already be in the count.
        // With 5 requests before and one piece, the wait ends at 7: one request for the piece and
        // one more after it.
        int const before = peer.Requests();
        peer.Queue(pieces);
        ASSERT_TRUE(peer.WaitUntil([&] {
            return peer.Pending() == 0 && peer.Requests() >= before + static_cast<int>(pieces.size()) + 1;
        }));
    }

    Tarvik::Test::LogCapture log;
    Camera::Test::ManualClock clock;
    BinPickingPeer peer;
    std::unique_ptr<CameraBinPicking> camera;
};

TEST_F(CameraClientBinPicking, PassGivesModelAndAngleAtTheOrigin) {
    StartConnected();
    EXPECT_EQ(camera->GetStatus(), CameraConnected);
    Deliver({BinPickingPeer::PassFrame(passFields)});
    Target const t = TargetOf(*camera);
    EXPECT_TRUE(t.found);
    EXPECT_EQ(t.model, 7);
    EXPECT_FLOAT_EQ(t.orientation.x, 12.5f);
    EXPECT_FLOAT_EQ(t.orientation.y, 0.0f);
    EXPECT_FLOAT_EQ(t.position.x, 0.0f);
    EXPECT_FLOAT_EQ(t.position.z, 0.0f);
    // The flag tells readers of the camera that a new result has come in.
    EXPECT_TRUE(camera->resultChanged);
}

// The rows share one connection and run in order, so a result carries over from row to row. The
// last row depends on this: stray bytes must leave the -170 of the row before in place. That value
// is 190 brought into the half-turn range, 190 - 360.
TEST_F(CameraClientBinPicking, FramesSplitJoinedAndAmongStrayBytes) {
    struct Case {
        char const* what;
        std::vector<std::string> pieces;
        bool found;
        float angle;
    };
    std::string const pass = BinPickingPeer::PassFrame(passFields);
    std::string const fail = BinPickingPeer::FailFrame();
    std::vector<Case> const cases{
        {"fail split after stray bytes", {"xy0000startFA", "IL#0stop"}, false, 0},
        {"pass split inside its fields", {pass.substr(0, 20), pass.substr(20)}, true, 12.5f},
        {"pass then fail in one read", {pass + fail}, false, 0},
        {"fail then pass in one read", {fail + "junk" + pass}, true, 12.5f},
        {"a fifth zero in front", {"0" + pass}, true, 12.5f},
        {"an angle of 190", {BinPickingPeer::PassFrame("#0#1#3#3#4#190#0")}, true, -170.0f},
        {"stray bytes alone change nothing", {"no frame here"}, true, -170.0f},
    };
    StartConnected();
    for (Case const& c : cases) {
        Deliver(c.pieces);
        Target const t = TargetOf(*camera);
        EXPECT_EQ(t.found, c.found) << c.what;
        if (c.found) {
            EXPECT_FLOAT_EQ(t.orientation.x, c.angle) << c.what;
        } else {
            // A fail clears the model to -1; the angle is not compared then.
            EXPECT_EQ(t.model, -1) << c.what;
        }
    }
}

TEST_F(CameraClientBinPicking, FullSizePictureThenTextFrame) {
    camera->imageEnabled = true;
    StartConnected();
    std::string const bitmap = Camera::Test::MakeBitmap8(640, 480, 256);
    // The picture has 54 + 1024 + 307200 = 308278 bytes. The test only covers a full-size frame
    // while the camera's constant equals that number, so a mismatch ends it here.
    ASSERT_EQ(bitmap.size(), static_cast<std::size_t>(CameraBinPicking::PictureFrameStop));
    Deliver({BinPickingPeer::PictureFrame("PASS" + passFields, bitmap)});
    ASSERT_TRUE(peer.WaitUntil([&] { return camera->GetImage() != nullptr; }));
    EXPECT_EQ(camera->GetImage()->width, 640u);
    EXPECT_EQ(camera->GetImage()->height, 480u);
    EXPECT_TRUE(TargetOf(*camera).found);

    Deliver({BinPickingPeer::FailFrame()});
    // The client may ask again before it has taken the reply in.
    EXPECT_TRUE(peer.WaitUntil([&] { return !TargetOf(*camera).found; }));
    // A result that comes without a picture also removes the old one, so image and result do not
    // drift apart.
    EXPECT_TRUE(peer.WaitUntil([&] { return camera->GetImage() == nullptr; }));
}

TEST_F(CameraClientBinPicking, PictureLongerThanItsFrameIsRefused) {
    camera->imageEnabled = true;
    StartConnected();
    std::string bitmap = Camera::Test::MakeBitmap8(640, 480, 256);
    // Bytes 2 to 5 hold the file size, lowest first. 80 1a 06 with the zero already in byte 5
    // gives 0x00061a80, while the data stays at 308278 bytes, so header and announcement both
    // promise more than the frame holds.
    bitmap[2] = static_cast<char>(0x80);
    bitmap[3] = static_cast<char>(0x1a);
    bitmap[4] = static_cast<char>(0x06); // 400000 bytes
    std::string const frame = "0000startPASS" + passFields + "#BMP#400000#" + bitmap + "stop";
    Deliver({frame});
    ASSERT_TRUE(peer.WaitUntil(
        [&] { return log.Contains(LogLevel::INFO, "Camera BinPicking 'Bin': parsing image failed: invalid file size"); }));
    EXPECT_EQ(camera->GetImage(), nullptr);
    // Refusing the picture does not discard the text result that came in the same frame.
    EXPECT_TRUE(TargetOf(*camera).found);
}

TEST_F(CameraClientBinPicking, WithoutImagesPicturesAreFramedButNotMade) {
    StartConnected();
    // The second frame proves that the end of the picture frame was found although no image is
    // made: its model 4 can only come through if the picture bytes were skipped correctly.
    Deliver({BinPickingPeer::PictureFrame("PASS" + passFields, Camera::Test::MakeBitmap8(640, 480, 256)),
             BinPickingPeer::PassFrame("#0#1#4#3#4#20#0")});
    // The picture frame is read in several chunks, so the requests counted may
    // run ahead of what the client has taken in: wait for the second result.
    EXPECT_TRUE(peer.WaitUntil([&] { return TargetOf(*camera).model == 4; }));
    EXPECT_EQ(camera->GetImage(), nullptr);
}

TEST_F(CameraClientBinPicking, SilenceEndsTheConnectionAndReconnects) {
    StartConnected();
    // No reply is queued in this test. The limit is real time and longer than the default ten
    // seconds.
    ASSERT_TRUE(peer.WaitUntil([&] { return log.Contains(LogLevel::INFO, "Camera BinPicking 'Bin' timeout"); },
                               std::chrono::seconds(30)));
    // The first connection counts as one, so two means that the camera has connected again.
    ASSERT_TRUE(peer.WaitUntil([&] { return peer.Accepted() >= 2; }));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Camera BinPicking failed to receive data!"));
}

TEST_F(CameraClientBinPicking, ClosedConnectionIsMadeAgain) {
    StartConnected();
    Deliver({BinPickingPeer::PassFrame(passFields)});
    peer.CloseClient();
    // IsConnected may still be true for the old connection right after the close, so the count of
    // accepted connections has to rise as well.
    ASSERT_TRUE(peer.WaitUntil([&] { return peer.Accepted() >= 2 && camera->IsConnected(); }));
    Deliver({BinPickingPeer::FailFrame()});
    EXPECT_FALSE(TargetOf(*camera).found);
}

TEST_F(CameraClientBinPicking, InactiveCameraNeverConnects) {
    camera->active = false;
    camera->Start();
    // Checked without waiting: an inactive camera must not have a running loop when Start returns.
    EXPECT_FALSE(camera->IsRunning());
    EXPECT_EQ(camera->GetStatus(), CameraInactive);
    EXPECT_EQ(peer.Accepted(), 0);
}

TEST_F(CameraClientBinPicking, UnconfiguredCalibrationEndsTheLoop) {
    camera->up = DataTypes::Vector3(0, 0, 0);
    camera->Start();
    ASSERT_TRUE(peer.WaitUntil([&] { return !camera->IsRunning(); }));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Camera BinPicking 'Bin' failed to initialize: could not create "
                                              "coordinate system, vector x is 0"));
    EXPECT_EQ(camera->GetStatus(), CameraNotConnected);
    // The calibration is checked before any connection is tried, so the peer has seen nobody.
    EXPECT_EQ(peer.Accepted(), 0);
    // A second start after the loop ended on its own is safe.
    camera->Start();
    ASSERT_TRUE(peer.WaitUntil([&] { return !camera->IsRunning(); }));
}

// The start scales the vector to length one and stores it in the camera: (2, 0, 0) comes back as 1
// in the project element and as 1.000 in the config line.
TEST_F(CameraClientBinPicking, FirstStartNormalisesTheCalibration) {
    camera->up = DataTypes::Vector3(2, 0, 0);
    StartConnected();
    tinyxml2::XMLDocument document;
    std::string const written = Print(camera->Write(&document));
    EXPECT_NE(written.find("UpX=\"1\""), std::string::npos) << written;
    EXPECT_NE(camera->GetOvixConfigString(1).find(" 1.000 0.000 0.000 "), std::string::npos);
}

// Flags are read in any of these spellings and written as True or False, and absent coordinates
// become 0. The config line prints numbers with three decimals (1.500), the project element in
// short form (1.5). Read also replaces the name given to the constructor.
TEST(CameraBinPicking, ProjectElementAndConfigLine) {
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse("<HwCamera Type=\"SolutionBinPicking\" Name=\"Pick\" Active=\"TRUE\" "
                             "ImageEnabled=\"no\" Description=\"left bin\" IP=\"10.0.0.5\" Port=\"5001\" "
                             "OriginX=\"1.5\" LookZ=\"1\" UpX=\"1\" ZDistance=\"250.25\"/>"),
              tinyxml2::XML_SUCCESS);
    CameraBinPicking camera("x");
    EXPECT_EQ(camera.Read(document.FirstChildElement()), 0);
    EXPECT_TRUE(camera.active);
    EXPECT_FALSE(camera.imageEnabled);
    EXPECT_EQ(camera.GetOvixConfigString(2),
              "CONFIG Camera 2 SolutionBinPicking Pick True 10.0.0.5 5001 1.500 0.000 0.000 0.000 0.000 1.000 1.000 "
              "0.000 0.000 250.250 False");
    tinyxml2::XMLDocument out;
    EXPECT_EQ(Print(camera.Write(&out)),
              "<HwCamera Type=\"SolutionBinPicking\" Name=\"Pick\" Active=\"True\" ImageEnabled=\"False\" "
              "Description=\"left bin\" IP=\"10.0.0.5\" Port=\"5001\" OriginX=\"1.5\" OriginY=\"0\" OriginZ=\"0\" "
              "LookX=\"0\" LookY=\"0\" LookZ=\"1\" UpX=\"1\" UpY=\"0\" UpZ=\"0\" ZDistance=\"250.25\"/>");
}

// A project file that holds a value no client could set (a stored nan, an
// infinity, a port beyond 16 bits) is reported at the start, and the
// camera keeps the value's default instead of failing to initialise.
TEST(CameraBinPicking, AProjectElementsValuesThatAreNoFiniteNumbersAreReportedAndTakeTheirDefaults) {
    Tarvik::Test::LogCapture logs;
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse("<HwCamera Type=\"SolutionBinPicking\" Name=\"BP1\" Active=\"True\" IP=\"127.0.0.1\" "
                             "Port=\"99999\" OriginX=\"nan\" OriginY=\"2\" LookX=\"inf\" LookZ=\"1\" "
                             "UpX=\"1\" ZDistance=\"1e400\"/>"),
              tinyxml2::XML_SUCCESS);
    CameraBinPicking camera("x");
    // Taken before Read, so the comparison needs no fixed port number in the test.
    int const defaultPort = camera.port;
    EXPECT_EQ(camera.Read(document.FirstChildElement()), 0);
    EXPECT_EQ(camera.port, defaultPort);
    EXPECT_EQ(camera.origin.x, 0.0f);
    EXPECT_EQ(camera.origin.y, 2.0f);
    EXPECT_EQ(camera.look.x, 0.0f);
    EXPECT_EQ(camera.look.z, 1.0f);
    EXPECT_EQ(camera.zDistance, CameraBinPicking("y").zDistance);
    // One warning for each refused value: Port, OriginX, LookX and ZDistance, whose 1e400 is too
    // large for a double. OriginY, LookZ and UpX are taken over as usual.
    EXPECT_EQ(logs.Count(LogLevel::WARN), 4);
    EXPECT_TRUE(logs.Contains(
        LogLevel::WARN, "Camera 'BP1': attribute OriginX=\"nan\" refused (value not finite), the default is kept"));
    EXPECT_TRUE(logs.Contains(LogLevel::WARN,
                              "Camera 'BP1': attribute Port=\"99999\" refused (value out of range), the default is "
                              "kept"));
}

TEST(CameraBinPicking, FramingDropsWhatOutgrowsTheBuffer) {
    CameraBinPicking camera("b");
    camera.imageEnabled = true;
    std::string const start = "0000startPASS#0#1#2#3#4#5#6#BMP#9#";
    camera.HandleChunk(start.data(), static_cast<int>(start.size()));
    std::string const filler(8192, 'x');
    // 40 chunks of 8192 bytes make 327680, more than the 308278 bytes of a full-size picture, and
    // none of them contains an end marker.
    for (int i = 0; i < 40; ++i) {
        camera.HandleChunk(filler.data(), static_cast<int>(filler.size()));
    }
    // Cleared here so that the next check sees only what the end marker does.
    camera.resultChanged = false;
    // The buffer was emptied when it overflowed, so the frame's end is not taken.
    camera.HandleChunk("stop", 4);
    EXPECT_FALSE(camera.resultChanged);
    std::string const fail = BinPickingPeer::FailFrame();
    camera.HandleChunk(fail.data(), static_cast<int>(fail.size()));
    // A whole frame after the overflow is taken normally, so the camera recovers without a new
    // connection.
    EXPECT_TRUE(camera.resultChanged);
}

// The result is an index or -1, also for an empty search text. In "00000start" the match begun at
// 0 breaks on the fifth zero, and the search must resume at 1, not behind the zeros already
// compared.
TEST(CameraBinPicking, FindHandlesShortAndEmptyInputs) {
    EXPECT_EQ(CameraBinPicking::Find("abcstop", 7, "stop"), 3);
    EXPECT_EQ(CameraBinPicking::Find("sto", 3, "stop"), -1);
    EXPECT_EQ(CameraBinPicking::Find("abc", 3, ""), -1);
    EXPECT_EQ(CameraBinPicking::Find("00000start", 10, "0000start"), 1);
}

} // namespace
} // namespace Tarvik::Camera
