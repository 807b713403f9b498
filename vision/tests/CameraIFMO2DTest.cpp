/*
 * Tests the ifm O2D camera first without a network, by feeding bytes straight into its message and
 * picture parsing, and then against a simulated sensor on the loopback interface. The direct tests
 * call the consume and parse steps in the order the connection loop would. The sensor tests start
 * that loop, move its time with a manual clock and wait for conditions, because results arrive on
 * another thread. Two tests also put a camera into a CameraManager to check pictures, saving and
 * triggering through it.
 */
#include "vision/CameraIFMO2D.h"
#include "vision/CameraManager.h"

#include "testsupport/LogCapture.h"
#include "vision/testpeers/IfmO2DPeer.h"
#include "vision/testpeers/PeerSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace Tarvik::Camera {
namespace {

using Logging::LogLevel;
using Test::IfmO2DPeer;

// Prints without line breaks or indentation, so the whole element can be compared with one
// literal.
std::string Print(tinyxml2::XMLElement const* element) {
    tinyxml2::XMLPrinter printer(nullptr, true);
    element->Accept(&printer);
    return printer.CStr();
}

// Sets a calibration that is easy to follow by hand: with scale 1 and image centre (320, 240),
// pixel (330, 240) lies 10 from the centre and becomes (110, 200, 300). The matrix is made last
// because it is computed from the fields above it.
void Calibrate(CameraIFMO2D& camera) {
    camera.scaleX = 1;
    camera.scaleY = 1;
    camera.zDistance = 0;
    camera.up = DataTypes::Vector3(1, 0, 0);
    camera.look = DataTypes::Vector3(0, 0, 1);
    camera.origin = DataTypes::Vector3(100, 200, 300);
    camera.CreateTransferMatrix();
}

// Adds the bytes to the rolling buffer and parses at once, so one call stands for one read from
// the connection.
void Feed(CameraIFMO2D& camera, std::string const& bytes) {
    camera.ConsumePartialMessage(bytes.data(), static_cast<int>(bytes.size()));
    camera.ParsePartialMessage();
}

// Feeds bytes as the connection loop does: messages 128 bytes at a time,
// picture bytes in the sizes a picture transfer reads.
void FeedStream(CameraIFMO2D& camera, std::string bytes) {
    while (!bytes.empty()) {
        std::size_t chunk = 128;
        // Decided anew for each piece, because parsing the last one may have announced a picture
        // or completed it. With 5000 picture bytes to go the piece is 5000 bytes, with 20000 it is
        // 8192, and with 20 it is still 128, so that bytes behind the picture come along.
        if (camera.ImageExpected() != 0) {
            chunk = std::clamp<std::size_t>(camera.ImageExpected() - camera.ImageReceived(), 128, 8192);
        }
        std::string piece = bytes.substr(0, chunk);
        // The last piece may be shorter than the chunk, so the size really taken is what is
        // removed.
        bytes.erase(0, piece.size());
        if (camera.ImageExpected() != 0) {
            camera.ConsumePartialImageData(piece.data(), static_cast<int>(piece.size()));
        } else {
            Feed(camera, piece);
        }
    }
}

TEST(CameraIFMO2D, ResultMessagesOfBothSeries) {
    struct Case {
        char const* message;
        bool valid;
        int model;
        DataTypes::Vector3 position;
        float angle;
        CameraIFMO2D::CameraModel format;
        // Goes into coordinateType. In the rows with 1 the position comes out as it was sent; in
        // the PASS row with 0 the pixel goes through the calibration.
        int coordinates;
    };
    // A fail, a pass with too few fields and an unknown text all count as valid results with model
    // -1, so a reader is not left with an older one. The row with angle 12.5000 shows which
    // numbers win when a position comes twice: 645 and 485, not 650 and 490.
    std::vector<Case> const cases{
        {"0000startFAIL#1#2\r\n", true, -1, {0, 0, 0}, 0, CameraIFMO2D::O2D200, 0},
        {"0000startPASS#1#2#3#330#240#45.5#1\r\n", true, 3, {110, 200, 300}, 45.5f, CameraIFMO2D::O2D200, 0},
        {"0000startPASS#1#2\r\n", true, -1, {0, 0, 0}, 0, CameraIFMO2D::O2D200, 0},
        {"0000start#1#5#650#490#0.9500#12.5000#645#485#0.9000#stop",
         true,
         0,
         {645, 485, 0},
         12.5f,
         CameraIFMO2D::O2D500,
         1},
        {"0000start#0#5#650#490#0.9500#stop", true, 0, {650, 490, 0}, 0, CameraIFMO2D::O2D500, 1},
        {"0000startM1#2O10.5#20.5#30.5#45.25#stop", true, 1, {10.5f, 20.5f, 30.5f}, 45.25f, CameraIFMO2D::O2D500, 1},
        {"0000startXYZ\r\n", true, -1, {0, 0, 0}, 0, CameraIFMO2D::O2D200, 0},
    };
    for (Case const& c : cases) {
        // A new camera for each row, so that a format or result kept from one message cannot help
        // the next.
        CameraIFMO2D camera("ifm");
        Calibrate(camera);
        camera.coordinateType = c.coordinates;
        Feed(camera, c.message);
        CameraIFMO2D::Result const r = camera.CurrentResult();
        EXPECT_EQ(r.valid, c.valid) << c.message;
        EXPECT_EQ(r.model, c.model) << c.message;
        EXPECT_FLOAT_EQ(r.position.x, c.position.x) << c.message;
        EXPECT_FLOAT_EQ(r.position.y, c.position.y) << c.message;
        EXPECT_FLOAT_EQ(r.position.z, c.position.z) << c.message;
        EXPECT_FLOAT_EQ(static_cast<float>(r.angle), c.angle) << c.message;
        EXPECT_EQ(camera.messageFormat, c.format) << c.message;
        EXPECT_TRUE(camera.resultChanged) << c.message;
        // The handled message must have left the buffer, or the next parse would take it again.
        EXPECT_EQ(camera.MessageBuffer().find("0000star"), std::string::npos) << c.message;
    }
}

// The pixel centre depends on the series. Before it is known, 320 and 240 map to the origin; for
// the 500 series the centre is (640, 480), so pixel 650 gives 100 + 10 = 110 and pixel 480 gives y
// = 200.
TEST(CameraIFMO2D, ImageCoordinatesUseTheSeriesCentre) {
    CameraIFMO2D camera("ifm");
    Calibrate(camera);
    camera.SetCameraResultPass(320, 240, 0, 1);
    EXPECT_FLOAT_EQ(camera.CurrentResult().position.x, 100.0f);
    Feed(camera, "1003IFM ELECTRONIC\tO2D522\tv1\r\n");
    ASSERT_EQ(camera.cameraModel, CameraIFMO2D::O2D500);
    camera.SetCameraResultPass(650, 480, 0, 1);
    EXPECT_FLOAT_EQ(camera.CurrentResult().position.x, 110.0f);
    EXPECT_FLOAT_EQ(camera.CurrentResult().position.y, 200.0f);
}

TEST(CameraIFMO2D, PassSplitOverTwoReadsStaysPass) {
    CameraIFMO2D camera("ifm");
    Calibrate(camera);
    // The cut falls inside a number: "33" would pass for a complete field, but the message has no
    // end yet, so nothing may be reported. The second read completes it to 330.
    Feed(camera, "0000startPASS#1#2#3#33");
    EXPECT_FALSE(camera.resultChanged);
    Feed(camera, "0#240#45.5#1\r\n");
    EXPECT_EQ(camera.CurrentResult().model, 3);
    EXPECT_FLOAT_EQ(camera.CurrentResult().position.x, 110.0f);
}

TEST(CameraIFMO2D, BytesInFrontOfTheMarkerAreDropped) {
    CameraIFMO2D camera("ifm");
    // The stray part ends in a zero that directly precedes the marker's own four, so the marker
    // has to be found at the last possible place. The line end behind the fail stays in the buffer
    // with the rest.
    Feed(camera, "1002L000000010\r\n1002!junk00000startFAIL#1#2\r\nrest");
    EXPECT_EQ(camera.MessageBuffer(), "\r\nrest");
    EXPECT_EQ(camera.CurrentResult().model, -1);
}

TEST(CameraIFMO2D, RollingBufferKeepsTheNewestBytes) {
    CameraIFMO2D camera("ifm");
    std::string const old(200, 'a');
    std::string const fresh(128, 'b');
    camera.ConsumePartialMessage(old.data(), 200);
    camera.ConsumePartialMessage(fresh.data(), 128);
    // 200 + 128 = 328 bytes went in and 256 remain: the new 128 in full and the last 128 of the
    // old ones.
    EXPECT_EQ(camera.MessageBuffer(), std::string(128, 'a') + fresh);
}

TEST(CameraIFMO2D, DeviceInformationSetsTheSeriesOnce) {
    Tarvik::Test::LogCapture log;
    CameraIFMO2D camera("ifm");
    Feed(camera, "1003L000000030\r\n1003IFM ELECTRONIC\tO2D222\tA\r\n");
    EXPECT_EQ(camera.cameraModel, CameraIFMO2D::O2D200);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Camera IFM O2D 'ifm': 200 series (model O2D222) recognized"));
    // A second answer naming another series is ignored once the series is known.
    Feed(camera, "1003IFM ELECTRONIC\tO2D522\tA\r\n");
    EXPECT_EQ(camera.cameraModel, CameraIFMO2D::O2D200);

    CameraIFMO2D other("other");
    Feed(other, "1003IFM ELECTRONIC\tXYZ1\tA\r\n");
    // An unknown model name is logged but leaves the series unset.
    EXPECT_EQ(other.cameraModel, CameraIFMO2D::Unknown);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Camera IFM O2D 'other': Unknown camera model XYZ1"));
}

TEST(CameraIFMO2D, PolledPictureSkipsHeaderAndErrorTickets) {
    CameraIFMO2D camera("ifm");
    camera.imageEnabled = true;
    std::string const bitmap = Camera::Test::MakeBitmap8(8, 31, 2);
    // The file has 54 + 8 + 248 = 310 bytes, 0x136, so the low byte of its size field is 0x36, the
    // character '6'. The picture therefore begins with the text "BM6", and the test depends on
    // that.
    ASSERT_EQ(bitmap[2], '6');
    // The error answer has the same ticket as the picture and must not be taken for one. The fail
    // behind the picture shows that parsing goes on at the right byte.
    FeedStream(camera, "1002!error\r\n" + IfmO2DPeer::PictureReply(bitmap) + "0000startFAIL#1#2\r\n");
    ASSERT_NE(camera.GetImage(), nullptr);
    EXPECT_EQ(camera.GetImage()->width, 8u);
    EXPECT_EQ(camera.GetImage()->height, 31u);
    EXPECT_EQ(camera.CurrentResult().model, -1);
    EXPECT_TRUE(camera.CurrentResult().valid);
}

TEST(CameraIFMO2D, PictureLengthsAreChecked) {
    Tarvik::Test::LogCapture log;
    CameraIFMO2D camera("ifm");
    camera.imageEnabled = true;
    // A polled picture is capped like an announced one.
    Feed(camera, "1002L000003000\r\n1002003000000BM6xx");
    EXPECT_EQ(camera.ImageExpected(), 0u);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Camera IFM O2D 'ifm': Image data too large! 3000000 bytes"));
    EXPECT_EQ(camera.MessageBuffer(), "");

    // 2097153 is one byte more than 2 MiB. The announcement is refused and the buffer emptied, so
    // no transfer begins.
    Feed(camera, "0000startPASS#1#2#3#330#240#45.5#1#BMP#002097153#");
    EXPECT_EQ(camera.ImageExpected(), 0u);
    EXPECT_EQ(camera.MessageBuffer(), "");

    // A zero-length announcement is removed, so what follows is still parsed.
    Feed(camera, "0000startPASS#1#2#3#330#240#45.5#1#BMP#000000000#0000startFAIL#1#2\r\n");
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Camera IFM O2D 'ifm': Could not parse image data length!"));
    EXPECT_EQ(camera.CurrentResult().model, -1);
    // Only the line end behind the fail is left, so the bad announcement is gone too.
    EXPECT_EQ(camera.MessageBuffer(), "\r\n");
}

TEST(CameraIFMO2D, AnnouncedPictureAndTheBytesBehindIt) {
    CameraIFMO2D camera("ifm");
    // Ten bytes stand in front of the bitmap, so the picture has to be searched for inside the
    // announced data: 10 + 310 = 320 bytes.
    std::string const picture = std::string(10, 'p') + Camera::Test::MakeBitmap8(8, 31, 2);
    char announcement[64];
    std::snprintf(announcement, sizeof(announcement), "0000startPASS#1#2#3#330#240#45.5#1#BMP#%09zu#", picture.size());
    // The picture ends in the middle of a read; the rest is the next result.
    FeedStream(camera, announcement + picture + "0000startPASS#1#2#4#320#240#10#1\r\n");
    ASSERT_NE(camera.GetImage(), nullptr);
    EXPECT_EQ(camera.GetImage()->width, 8u);
    // Model 4 belongs to the result behind the picture; the one in front of it had model 3.
    EXPECT_EQ(camera.CurrentResult().model, 4);
}

TEST(CameraIFMO2D, PicturesOfNeitherKind) {
    Tarvik::Test::LogCapture log;
    CameraIFMO2D camera("ifm");
    struct Case {
        std::string data;
        bool logged;
    };
    // The row with "BM6" at its very end has a signature but no picture after it, so the format
    // error is not logged, yet no image results either. The two shortest rows end within the
    // signature, where a search must not read beyond the data.
    for (Case const& c : {Case{std::string(100, 'x'), true}, Case{std::string(200, 'x') + "BM6", false},
                          Case{std::string("xxB"), true}, Case{std::string("xBM"), true}}) {
        // One log serves all rows, so it is cleared to keep an earlier error from counting again.
        log.Clear();
        camera.ReserveImageDataBuffer(static_cast<unsigned>(c.data.size()));
        Feed(camera, "");
        std::string bytes = c.data;
        char header[64];
        std::snprintf(header, sizeof(header), "0000startFAIL#1#2#BMP#%09zu#", bytes.size());
        FeedStream(camera, header + bytes);
        // The transfer is over whether or not the data was usable; otherwise later messages would
        // be taken for picture bytes.
        EXPECT_EQ(camera.ImageExpected(), 0u);
        EXPECT_EQ(log.Contains(LogLevel::ERROR, "Camera IFM O2D 'ifm': Got image data but could not recognize format"),
                  c.logged)
            << c.data.size();
        EXPECT_EQ(camera.GetImage(), nullptr);
    }
}

// Two values show how text is read: Active="untrue" counts as true, and "robotcoordinates" in
// lower case gives ImageCoordinates. Attributes that are absent are written back with 0, False or
// an empty text.
TEST(CameraIFMO2D, ProjectElementConfigLineAndAngles) {
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse("<HwCamera Type=\"IFMO2D\" Name=\"Cam1\" Active=\"untrue\" IP=\"10.1.1.2\" "
                             "Port=\"50010\" CoordinateType=\"robotcoordinates\" ScaleX=\"0.5\" OriginZ=\"7.25\"/>"),
              tinyxml2::XML_SUCCESS);
    CameraIFMO2D camera("x");
    EXPECT_EQ(camera.Read(document.FirstChildElement()), 0);
    EXPECT_TRUE(camera.active);
    EXPECT_EQ(camera.coordinateType, CameraIFMO2D::ImageCoordinates);
    std::string const line = camera.GetOvixConfigString(1);
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the line.
    EXPECT_EQ(line.rfind("CONFIG Camera 1 IFMO2D Cam1 True 10.1.1.2 50010 0.500 0.000 0.000 0.000 7.250", 0), 0u);
    EXPECT_EQ(line.substr(line.size() - 7), "False 0");
    tinyxml2::XMLDocument out;
    EXPECT_EQ(Print(camera.Write(&out)),
              "<HwCamera Type=\"IFMO2D\" Name=\"Cam1\" Active=\"True\" ImageEnabled=\"False\" Description=\"\" "
              "IP=\"10.1.1.2\" Port=\"50010\" CoordinateType=\"ImageCoordinates\" ScaleX=\"0.5\" ScaleY=\"0\" "
              "OriginX=\"0\" OriginY=\"0\" OriginZ=\"7.25\" LookX=\"0\" LookY=\"0\" LookZ=\"0\" UpX=\"0\" UpY=\"0\" "
              "UpZ=\"0\" ZDistance=\"0\"/>");
}

TEST(CameraIFMO2D, SendingChecksTicketAndConnection) {
    Tarvik::Test::LogCapture log;
    CameraIFMO2D camera("ifm");
    // Tickets have four digits, so 999 and 10000 lie just outside the range and each leaves one
    // log line. 1000 is accepted and, without a connection, adds no further line.
    camera.SendMessage(999, "t");
    camera.SendMessage(10000, "t");
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Camera IFM O2D 'ifm': Bug while sending message 't' to IFM O2D "
                                             "camera: ticket number 999 is out of range"));
    EXPECT_EQ(log.Count(LogLevel::INFO), 2);
    camera.SendMessage(1000, "t");
    EXPECT_EQ(log.Count(LogLevel::INFO), 2);
}

// ---- against the simulated sensor ----

class CameraClientIfmO2D : public ::testing::Test {
protected:
    void SetUp() override {
        camera = std::make_unique<CameraIFMO2D>("ifm", clock.Clock());
        camera->ipAddress = "127.0.0.1";
        camera->port = peer.Port();
        camera->scaleX = 1;
        camera->scaleY = 1;
        camera->up = DataTypes::Vector3(1, 0, 0);
        camera->look = DataTypes::Vector3(0, 0, 1);
        // The same calibration as in Calibrate, but the matrix is not made here: the tests that
        // expect x = 110 rely on the started camera making it from these fields.
        camera->origin = DataTypes::Vector3(100, 200, 300);
        camera->active = true;
    }
    // Ends the loop before the peer and the clock are destroyed. Some tests have stopped the
    // camera already or never started it, so Stop must bear both.
    void TearDown() override { camera->Stop(); }

    void StartConnected() {
        camera->Start();
        // Both ends are checked, because a connect can succeed before the peer's thread has
        // accepted the connection.
        ASSERT_TRUE(peer.WaitUntil([&] { return camera->IsConnected() && peer.HasClient(); }));
    }

    Tarvik::Test::LogCapture log;
    Camera::Test::ManualClock clock;
    IfmO2DPeer peer;
    std::unique_ptr<CameraIFMO2D> camera;
};

TEST_F(CameraClientIfmO2D, TriggerFrameAndSplitPassReply) {
    // The first piece ends in "#3" and the second begins with "30", so the x field 330 exists only
    // after both were read. The echo of the trigger in front has to be skipped.
    peer.Reply("t", {IfmO2DPeer::Frame(1000, "*\r\n") + "0000startPASS#1#2#3#3", "30#240#45.5#1\r\n"});
    StartConnected();
    camera->TriggerImageRecognition();
    ASSERT_TRUE(peer.WaitUntil([&] { return camera->CurrentResult().model == 3; }));
    EXPECT_NE(peer.Received().find(std::string("1000L000000007\r\n1000t\r\n")), std::string::npos);
    DataTypes::Vector3 position, orientation;
    int model = 0;
    EXPECT_TRUE(camera->GetTargetPos(position, orientation, model));
    EXPECT_FLOAT_EQ(position.x, 110.0f);
    EXPECT_FLOAT_EQ(orientation.x, 45.5f);
    EXPECT_EQ(peer.Malformed(), "");
    EXPECT_EQ(camera->GetStatus(), CameraConnected);
}

TEST_F(CameraClientIfmO2D, ResultWithoutEndIsTakenWhenNothingMoreComes) {
    // No line end follows, so the parser cannot tell that the message is complete; it is taken
    // once the sensor stays quiet.
    peer.Reply("t", {"0000startFAIL#1#2"});
    StartConnected();
    camera->TriggerImageRecognition();
    // Cleared after the trigger, so that the wait below needs a change that comes later.
    camera->resultChanged = false;
    ASSERT_TRUE(peer.WaitUntil([&] { return camera->resultChanged.load(); }));
    EXPECT_EQ(camera->CurrentResult().model, -1);
}

TEST_F(CameraClientIfmO2D, KeepaliveAndTimeoutOnTheCameraClock) {
    StartConnected();
    // Each step goes just past a limit: 3001 ms bring the first "V?", 1001 ms more the second, and
    // another 1100 ms end the connection. No reply is set for "V?", so the peer records the
    // requests but stays silent.
    clock.Advance(std::chrono::milliseconds(3001));
    ASSERT_TRUE(peer.WaitUntil([&] { return peer.Count("V?") == 1; }));
    EXPECT_NE(peer.Received().find("1001L000000008\r\n1001V?\r\n"), std::string::npos);
    clock.Advance(std::chrono::milliseconds(1001));
    ASSERT_TRUE(peer.WaitUntil([&] { return peer.Count("V?") == 2; }));
    clock.Advance(std::chrono::milliseconds(1100));
    // The check at the top of a pass has the same limit and comes first.
    ASSERT_TRUE(peer.WaitUntil([&] { return log.Contains(LogLevel::ERROR, "Camera IFM O2D 'ifm' timeout"); }));
    // The count of two shows that the camera connected again after the timeout.
    ASSERT_TRUE(peer.WaitUntil([&] { return peer.Accepted() == 2; }));
    EXPECT_EQ(peer.Malformed(), "");
}

TEST_F(CameraClientIfmO2D, SeriesIsAskedForUntilRecognised) {
    peer.Reply("G?", {IfmO2DPeer::Frame(1003, "IFM ELECTRONIC\tO2D222\tx\r\n")});
    StartConnected();
    clock.Advance(std::chrono::milliseconds(2001));
    ASSERT_TRUE(peer.WaitUntil([&] { return camera->cameraModel == CameraIFMO2D::O2D200; }));
    EXPECT_EQ(peer.Count("D?"), 1);
    // Enough time for another round of requests. The keepalive proves that the loop went through
    // one, while "G?" stays at one because the series is known by then.
    clock.Advance(std::chrono::milliseconds(3101));
    ASSERT_TRUE(peer.WaitUntil([&] { return peer.Count("V?") >= 1; }));
    EXPECT_EQ(peer.Count("G?"), 1);
}

TEST_F(CameraClientIfmO2D, PicturesArePolledDecodedAndEncoded) {
    camera->imageEnabled = true;
    peer.Reply("I?", {IfmO2DPeer::PictureReply(Camera::Test::MakeBitmap8(640, 480, 256))});
    StartConnected();
    clock.Advance(std::chrono::milliseconds(1001));
    ASSERT_TRUE(peer.WaitUntil([&] { return camera->GetImage() != nullptr; }));
    EXPECT_EQ(camera->GetImage()->width, 640u);
    // Waited for separately, since the picture is available before its encoded form is ready.
    ASSERT_TRUE(peer.WaitUntil([&] { return camera->imageReady.load(); }));
    std::ostringstream text;
    EXPECT_GT(camera->GetEncodedImage(text), 0);
}

TEST(CameraClientIfmO2DManager, PictureReachesTheClientsAsAnImageLineAtMostOncePerSecond) {
    Camera::Test::IfmO2DPeer sensor;
    sensor.Reply("I?", {IfmO2DPeer::PictureReply(Camera::Test::MakeBitmap8(640, 480, 256))});
    // Declared before the manager, whose clock reads it by reference and so must not outlive it.
    std::atomic<int64_t> managerTime{0};
    CameraManager manager([&] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(managerTime)); },
                          std::chrono::milliseconds(5));
    auto* camera = new CameraIFMO2D("Belt");
    camera->ipAddress = "127.0.0.1";
    camera->port = sensor.Port();
    camera->up = DataTypes::Vector3(1, 0, 0);
    camera->look = DataTypes::Vector3(0, 0, 1);
    camera->active = true;
    camera->imageEnabled = true;
    // The test does not delete the camera itself, and after Clear it asks for it by name instead
    // of using the pointer.
    manager.Add(camera);
    ASSERT_TRUE(sensor.WaitUntil([&] { return camera->imageReady.load(); }));
    // Two seconds on the manager's clock. The second request comes at 2.5 seconds, half a second
    // after the first line, and must give nothing.
    managerTime = 2000000000;
    std::vector<std::string> const lines = manager.GetOvixImageStrings();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("CAMINFO CameraImage Belt ", 0), 0u);
    EXPECT_EQ(lines[0].find("NOIMAGE"), std::string::npos);
    // The protocol is made of lines, so the encoded picture must not contain a line break.
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
    // Within the same second nothing more goes out.
    managerTime = 2500000000;
    EXPECT_TRUE(manager.GetOvixImageStrings().empty());
    manager.Clear();
    // The camera may leave the manager some time after Clear, hence the wait.
    ASSERT_TRUE(sensor.WaitUntil([&] { return manager.Get("belt") == nullptr; }));
}

TEST_F(CameraClientIfmO2D, BadPictureIsLoggedAndDropped) {
    camera->imageEnabled = true;
    // A correctly framed reply whose 100 bytes contain no picture signature, so the framing
    // succeeds and only the decoding can refuse it.
    peer.Reply("I?", {IfmO2DPeer::PictureReply(std::string(100, 'x'))});
    StartConnected();
    clock.Advance(std::chrono::milliseconds(1001));
    ASSERT_TRUE(peer.WaitUntil([&] {
        return log.Contains(LogLevel::ERROR, "Camera IFM O2D 'ifm': Got image data but could not recognize format");
    }));
    EXPECT_EQ(camera->GetImage(), nullptr);
}

TEST_F(CameraClientIfmO2D, ClosedConnectionIsMadeAgainAtOnce) {
    StartConnected();
    peer.CloseClient();
    ASSERT_TRUE(peer.WaitUntil([&] { return peer.Accepted() == 2 && camera->IsConnected(); }));
    DataTypes::Vector3 p, o;
    int model = 0;
    // No result has come in since the start, so there is no target and the model is -1. After a
    // trigger the same call returns true, still with -1.
    EXPECT_FALSE(camera->GetTargetPos(p, o, model));
    EXPECT_EQ(model, -1);
}

TEST_F(CameraClientIfmO2D, UnusableCalibrationAndRestart) {
    camera->look = DataTypes::Vector3(0, 0, 0);
    camera->Start();
    // The loop ends by itself here, without a call to Stop.
    ASSERT_TRUE(peer.WaitUntil([&] { return !camera->IsRunning(); }));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Camera IFM O2D 'ifm' failed to initialize: could not create "
                                              "coordinate system, vector up is 0"));
    camera->look = DataTypes::Vector3(0, 0, 1);
    // The same object is started again once the vector is usable, so an initialisation that failed
    // must leave nothing behind that blocks a new start.
    camera->Start();
    ASSERT_TRUE(peer.WaitUntil([&] { return camera->IsConnected(); }));
    camera->Stop();
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Camera IFM O2D 'ifm' stopped"));
}

// A sensor that says nothing keeps every wait of the loop to its whole poll
// slice. A project save through the manager, a trigger, and the target read
// a program command makes each finish within two of those polls; the
// trigger's request reaches the sensor within them.
TEST_F(CameraClientIfmO2D, SaveTriggerAndTargetReadFinishWithinTwoPollsOfASilentSensor) {
    // The manager runs on real time, while the camera keeps the manual clock. The fixture's own
    // camera is not started, so the peer's only connection is that of "Slow".
    CameraManager manager(std::chrono::steady_clock::now, std::chrono::milliseconds(5));
    auto* slow = new CameraIFMO2D("Slow", clock.Clock());
    slow->ipAddress = "127.0.0.1";
    slow->port = peer.Port();
    slow->scaleX = 1;
    slow->scaleY = 1;
    slow->up = DataTypes::Vector3(1, 0, 0);
    slow->look = DataTypes::Vector3(0, 0, 1);
    slow->active = true;
    manager.Add(slow);
    // The camera is looked up as "slow" although its name is "Slow": names are compared without
    // regard to case.
    ASSERT_TRUE(peer.WaitUntil([&] { return manager.Get("slow") != nullptr && slow->IsConnected(); }));
    // Waits in steps far below a poll slice, so the count read afterwards is
    // the count when the condition came true (give or take one poll).
    auto const waitFor = [](auto const& condition) {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Asked once more, so a condition that came true just as the time ran out still counts.
        return condition();
    };
    for (int round = 0; round < 10; ++round) {
        unsigned const beforeSave = slow->Polls();
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement const* const saved = manager.Write(&document);
        // The difference of two unsigned counters stays right even if the counter wraps. Counting
        // polls instead of time keeps the limits independent of the speed of the machine.
        unsigned const save = slow->Polls() - beforeSave;
        EXPECT_LE(save, 2u) << round;
        ASSERT_NE(saved, nullptr);
        ASSERT_NE(saved->FirstChildElement("HwCamera"), nullptr);
        EXPECT_STREQ(saved->FirstChildElement("HwCamera")->Attribute("Name"), "Slow");

        // The peer's count grows over the rounds, so each round compares with its own start.
        int const triggers = peer.Count("t");
        unsigned const beforeTrigger = slow->Polls();
        slow->TriggerImageRecognition();
        // Read as soon as the call returns: the caller may wait for one poll at most, while the
        // request itself has two to reach the sensor.
        unsigned const triggerCall = slow->Polls() - beforeTrigger;
        ASSERT_TRUE(waitFor([&] { return peer.Count("t") == triggers + 1; })) << round;
        unsigned const triggerSent = slow->Polls() - beforeTrigger;
        EXPECT_LE(triggerCall, 1u) << round;
        EXPECT_LE(triggerSent, 2u) << round;

        unsigned const beforeRead = slow->Polls();
        DataTypes::Vector3 position, orientation;
        int model = 0;
        EXPECT_TRUE(slow->GetTargetPos(position, orientation, model)); // the trigger's FAIL until a result comes
        EXPECT_EQ(model, -1);
        EXPECT_LE(slow->Polls() - beforeRead, 1u) << round;
    }
    // Ten rounds with one trigger each, so no request was lost or sent twice.
    EXPECT_EQ(peer.Count("t"), 10);
}

} // namespace
} // namespace Tarvik::Camera
