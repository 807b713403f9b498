/*
 * Checks the simulated camera: first its configuration, read from an XML element and written back,
 * then the generator thread that makes blank frames. The cameras are built by FromXml, which can
 * pass in a replacement for the thread's sleep. The thread test uses that hook to hold the
 * generator in its pause, so frames are compared at known points and no real time has to pass.
 */
#include "vision/CameraSimulated.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace Tarvik::Camera {
namespace {

using namespace std::chrono_literals;

std::string Print(tinyxml2::XMLElement const* element) {
    tinyxml2::XMLPrinter printer(nullptr, true);
    element->Accept(&printer);
    return printer.CStr();
}

// The document dies on return, so the camera may keep no pointer into it. Failures are reported
// with EXPECT because ASSERT needs a function that returns void.
std::unique_ptr<CameraSimulated> FromXml(std::string const& xml, CameraSimulated::Sleep sleep = nullptr) {
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    auto camera = std::make_unique<CameraSimulated>("unnamed", std::move(sleep));
    EXPECT_EQ(camera->Read(document.FirstChildElement()), 0);
    return camera;
}

TEST(CameraSimulated, AnglesAreBroughtIntoRangeOnce) {
    struct Case {
        char const* a;
        float reported;
    };
    // At most one turn is added or taken off: 270 - 360 = -90 and -200 + 360 = 160, but 600
    // becomes 240 and stays outside the half circle. 180 itself is left as it is.
    for (Case const& c : {Case{"270", -90.0f}, Case{"-200", 160.0f}, Case{"600", 240.0f}, Case{"180", 180.0f}}) {
        auto const camera = FromXml(std::string("<HwCamera Type=\"Sim\" Name=\"s\" A=\"") + c.a + "\" X=\"5\"/>");
        DataTypes::Vector3 p, o;
        int model = 0;
        EXPECT_TRUE(camera->GetTargetPos(p, o, model));
        EXPECT_FLOAT_EQ(o.x, c.reported) << c.a;
        EXPECT_FLOAT_EQ(p.x, 5.0f);
        EXPECT_EQ(model, 1);
    }
}

TEST(CameraSimulated, ReadingKeepsWhatIsMissingOrNotANumber) {
    Tarvik::Test::LogCapture log;
    auto const camera = FromXml("<HwCamera Type=\"Sim\" Name=\"Top\" Y=\"2\" Z=\"abc\" ImageEnabled=\"TRUE\"/>");
    EXPECT_EQ(camera->name, "Top");
    EXPECT_FLOAT_EQ(camera->position.x, 0.0f);
    EXPECT_FLOAT_EQ(camera->position.y, 2.0f);
    EXPECT_FLOAT_EQ(camera->position.z, 0.0f);
    EXPECT_TRUE(camera->imageEnabled);
    EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO, "Camera Sim: Loading configuration"));
    EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO, "Camera Simulated 'Top': Configuration loaded: Pos=(0.0, 2.0, "
                                                      "0.0) Ori=(0.0, 0.0, 0.0)"));
    tinyxml2::XMLDocument document;
    EXPECT_EQ(Print(camera->Write(&document)), "<HwCamera Type=\"Sim\" Name=\"Top\" X=\"0\" Y=\"2\" Z=\"0\" A=\"0\" "
                                               "B=\"0\" C=\"0\" ImageEnabled=\"True\"/>");
    EXPECT_EQ(camera->GetOvixConfigString(4), "CONFIG Camera 4 Sim Top");
}

TEST(CameraSimulatedThread, WithoutImagesNoThreadAndNoImage) {
    auto const camera = FromXml("<HwCamera Type=\"Sim\" Name=\"s\" ImageEnabled=\"false\"/>");
    camera->Start();
    EXPECT_EQ(camera->GetStatus(), CameraConnected);
    EXPECT_EQ(camera->GetImage(), nullptr);
    camera->Stop();
}

TEST(CameraSimulatedThread, OneNewBlankFramePerPause) {
    // The generator's pauses are handed to the test one at a time.
    std::mutex mutex;
    std::condition_variable changed;
    int pauses = 0;
    int released = 0;
    std::chrono::milliseconds asked{0};
    // Runs on the generator's thread. Pause number n ends once released has reached n, so raising
    // released by one lets exactly one more pause end.
    auto sleep = [&](std::chrono::milliseconds time) {
        std::unique_lock lock(mutex);
        asked = time;
        int const mine = ++pauses;
        changed.notify_all();
        changed.wait(lock, [&] { return released >= mine; });
    };
    auto camera = FromXml("<HwCamera Type=\"Sim\" Name=\"s\" ImageEnabled=\"1\"/>", sleep);
    camera->Start();
    camera->Start(); // a second start keeps the one generator
    std::shared_ptr<Imaging::Image const> first;
    {
        std::unique_lock lock(mutex);
        // A second generator would raise the same counter, so waiting for exactly 1 relies on
        // there being one.
        changed.wait(lock, [&] { return pauses == 1; });
        first = camera->GetImage();
        EXPECT_EQ(asked, 1000ms);
        released = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return pauses == 2; });
    }
    auto const second = camera->GetImage();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both pointers are still held, so the addresses can differ only if a new image was made.
    EXPECT_NE(first, second);
    EXPECT_EQ(second->width, 640u);
    EXPECT_EQ(second->height, 480u);
    auto const* yuv = dynamic_cast<Imaging::ImageYUV const*>(second.get());
    ASSERT_NE(yuv, nullptr);
    EXPECT_EQ(yuv->pixels.size(), 640u * 480u * 3u);
    // The generator still sits in pause 2, so Stop gets its own thread while this one opens the
    // gate.
    std::thread stopper([&] { camera->Stop(); });
    {
        std::lock_guard lock(mutex);
        // High enough that the pauses after the restart pass without waiting too.
        released = 1000;
    }
    changed.notify_all();
    stopper.join();
    camera->Start(); // starts again after a stop
    camera.reset();
}

} // namespace
} // namespace Tarvik::Camera
