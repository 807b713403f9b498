/*
 * Checks the USB camera from opening a device to running its capture thread. Most cases replace
 * the system calls with a fake video device and the time with a manual clock, so limits of a
 * second or more are checked without waiting for them. The first tests call Connect, ProcessImage
 * and Disconnect directly. The thread tests go through Start and Stop instead and poll with
 * WaitUntil until the thread has reached the state they need. Log lines serve as evidence of which
 * step was reached or refused.
 */
#include "vision/CameraUSB.h"

#include "testsupport/Emulation.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "vision/testpeers/FakeVideoDevice.h"
#include "vision/testpeers/PeerSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace Tarvik::Camera {
namespace {

using Logging::LogLevel;
using Test::FakeVideoDevice;

// The compact printer writes no line breaks or indentation, so the result can be compared as one
// string. It is copied out because the printer's buffer ends with the printer.
std::string Print(tinyxml2::XMLElement const* element) {
    tinyxml2::XMLPrinter printer(nullptr, true);
    element->Accept(&printer);
    return printer.CStr();
}

// Polls in real time, independent of any manual clock, and gives up after 20 seconds so that a
// stuck thread fails the test and does not hang it. The condition is checked first, so one that
// already holds costs no sleep. It runs on the calling thread while the camera's thread works.
bool WaitUntil(std::function<bool()> const& condition) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The system calls, with the device path of the camera led to a file of the test's choice.
class RedirectedSystemDevice : public SystemVideoDevice {
public:
    explicit RedirectedSystemDevice(std::string target) : m_Target(std::move(target)) {}
    // Only the path is exchanged. The calls that are not overridden stay those of the base class,
    // so the errors seen are the system's own.
    int Stat(std::string const&, struct stat& status) override { return SystemVideoDevice::Stat(m_Target, status); }
    int Open(std::string const&, int flags) override { return SystemVideoDevice::Open(m_Target, flags); }

private:
    std::string m_Target;
};

TEST(CameraUSB, DevicePathProjectElementAndConfigLine) {
    EXPECT_EQ(CameraUSB("a", 3).DevicePath(), "/dev/video3");
    EXPECT_EQ(CameraUSB("a", 12).DevicePath(), "/dev/video12");
    // A negative number names no device and gives an empty path, which Connect refuses further
    // down.
    EXPECT_EQ(CameraUSB("a", -1).DevicePath(), "");

    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse("<HwCamera Type=\"USB\" Name=\"Front\" Active=\"True\" ImageEnabled=\"TRUE\" "
                             "Description=\"door\" DeviceNum=\"2\"/>"),
              tinyxml2::XML_SUCCESS);
    // Name and number differ from those in the element, which shows that Read replaces what the
    // constructor was given.
    CameraUSB camera("x", 0);
    EXPECT_EQ(camera.Read(document.FirstChildElement()), 0);
    EXPECT_EQ(camera.DevicePath(), "/dev/video2");
    EXPECT_EQ(camera.GetOvixConfigString(3), "CONFIG Camera 3 USB Front True 2 True");
    tinyxml2::XMLDocument out;
    EXPECT_EQ(Print(camera.Write(&out)), "<HwCamera Type=\"USB\" Name=\"Front\" Active=\"True\" ImageEnabled=\"True\" "
                                         "Description=\"door\" DeviceNum=\"2\"/>");
    // A USB camera has no target and leaves the outputs alone.
    DataTypes::Vector3 p(1, 2, 3), o(4, 5, 6);
    int model = 7;
    EXPECT_FALSE(camera.GetTargetPos(p, o, model));
    EXPECT_EQ(model, 7);
    // The element made the camera active, but nothing has connected it yet, so it counts as not
    // connected and not as inactive.
    EXPECT_EQ(camera.GetStatus(), CameraNotConnected);
}

TEST(CameraUSB, RealOpeningErrors) {
    Tarvik::Test::LogCapture log;
    Tarvik::Test::TempDir folder;
    std::string const file = (folder.Path() / "plain").string();
    std::ofstream(file) << "x";
    struct Case {
        std::string target;
        std::string line;
    };
    // The targets fail at successive steps. The missing file already fails when its status is
    // asked for, the plain file has a status but is no device, and /dev/null is a device that
    // opens but does not know the capability query.
    for (Case const& c : {Case{file, "Camera USB 'u': File is no device"},
                          Case{"/dev/null", "Camera USB 'u': Could not query capabilities: Inappropriate ioctl for device"},
                          Case{(folder.Path() / "missing").string(),
                               "Camera USB 'u': Could not identify device file: No such file or directory"}}) {
        // The log is shared by the cases, so without this a line from an earlier one could satisfy
        // a later check.
        log.Clear();
        CameraUSB camera("u", 0, std::make_shared<RedirectedSystemDevice>(c.target));
        camera.Connect(false);
        EXPECT_FALSE(camera.IsOpen()) << c.target;
        if (c.target == "/dev/null" && Tarvik::Test::UnderEmulation()) {
            // qemu-user passes no video ioctl to the system: it answers the query itself.
            Tarvik::Test::EmulationNote(
                "the reason of the failed capability query of /dev/null is the emulator's "
                "(\"Function not implemented\"), not the system's; only the line's start is checked");
            EXPECT_TRUE(log.ContainsPrefix(LogLevel::ERROR, "Camera USB 'u': Could not query capabilities: "));
            continue;
        }
        EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.line)) << c.target;
    }
    log.Clear();
    CameraUSB none("u", -1);
    none.Connect(false);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Camera USB 'u': Invalid device file name"));
}

TEST(CameraUSB, FormatNegotiation) {
    struct Case {
        char const* what;
        std::map<uint32_t, FakeVideoDevice::Size> offered;
        bool open;
        // Compared only for cases that open: 1 goes with YUYV and 0 with RGB. The value in the
        // refused case is never looked at.
        int pixelKind;
        char const* error;
    };
    // The camera wants 800x600 exactly. YUYV is taken if it comes at that size, otherwise RGB24 is
    // tried, and a size that is smaller (640x480) or larger (1024x768) is not accepted as a
    // substitute.
    std::vector<Case> const cases{
        {"YUYV at the size", {{V4L2_PIX_FMT_YUYV, {800, 600}}}, true, 1, nullptr},
        {"YUYV only smaller, RGB3 at the size",
         {{V4L2_PIX_FMT_YUYV, {640, 480}}, {V4L2_PIX_FMT_RGB24, {800, 600}}},
         true,
         0,
         nullptr},
        {"neither at the size",
         {{V4L2_PIX_FMT_YUYV, {640, 480}}, {V4L2_PIX_FMT_RGB24, {1024, 768}}},
         false,
         2,
         "Camera USB 'u': Could not get supported video format"},
    };
    for (Case const& c : cases) {
        Tarvik::Test::LogCapture log;
        auto device = std::make_shared<FakeVideoDevice>();
        device->offered = c.offered;
        CameraUSB camera("u", 0, device);
        camera.Connect(false);
        EXPECT_EQ(camera.IsOpen(), c.open) << c.what;
        if (c.open) {
            EXPECT_EQ(camera.PixelKind(), c.pixelKind) << c.what;
            EXPECT_TRUE(log.Contains(LogLevel::INFO, "Camera USB 'u': Successfully initialized")) << c.what;
        } else {
            EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.error)) << c.what;
            // A device that was opened and then refused must be closed again by Connect itself.
            // The count is read before the Disconnect below, which could otherwise hide a missing
            // close.
            EXPECT_EQ(device->Closed(), 1) << c.what;
        }
        camera.Disconnect();
    }
}

TEST(CameraUSB, FirstConnectionDescribesTheDeviceAndLaterOnesDoNot) {
    Tarvik::Test::LogCapture log;
    auto device = std::make_shared<FakeVideoDevice>();
    CameraUSB camera("u", 0, device);
    camera.Connect(false);
    ASSERT_TRUE(camera.IsOpen());
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Camera USB 'u': Driver: \"fakecam\" Card: \"Fake Camera\" Bus: "
                                             "\"usb-1\" Version: \"5.10.3\" Capabilities: \"04000001\""));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Camera USB 'u': Supports streaming, using method Memory Map"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Camera USB 'u' Requesting format: size= 800x600, pixel format= YUYV, "
                                             "field order= 1, bytes per line= 0"));
    EXPECT_TRUE(
        log.Contains(LogLevel::INFO, "Camera USB 'u': Camera m_frame interval: 1.00s, limited by Tarvik to 1.00s"));
    camera.Disconnect();
    log.Clear();
    // With true the connection leaves out the description of the device but still reports its
    // success. The log was cleared before, so lines from the first connection cannot be mistaken
    // for new ones.
    camera.Connect(true);
    ASSERT_TRUE(camera.IsOpen());
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "Camera USB 'u': Supports streaming, using method Memory Map"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Camera USB 'u': Successfully initialized"));
    camera.Disconnect();
}

TEST(CameraUSB, BufferSetUpRefusals) {
    Tarvik::Test::LogCapture log;
    auto device = std::make_shared<FakeVideoDevice>();
    // A single buffer is too few for the memory map method, so the connection is given up even
    // though the format was agreed.
    device->buffersGranted = 1;
    CameraUSB camera("u", 0, device);
    camera.Connect(false);
    EXPECT_FALSE(camera.IsOpen());
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Camera USB 'u': Insufficient buffer memory"));

    // The read method with 0 bytes per line gets twice the width.
    auto reading = std::make_shared<FakeVideoDevice>();
    // Without the streaming capability the camera falls back to plain reads into one buffer of its
    // own.
    reading->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
    reading->bytesPerLine = 0;
    CameraUSB reader("r", 0, reading);
    reader.Connect(false);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.Method(), CameraUSB::IoRead);
    // 800 pixels of 2 bytes make 1600 bytes per line, and 600 lines make 960000 bytes.
    EXPECT_EQ(reader.ReadBufferSize(), 1600u * 600u);
    reader.Disconnect();

    auto noCapture = std::make_shared<FakeVideoDevice>();
    // Streaming alone is not enough: the capture capability is required whatever the transfer
    // method.
    noCapture->capabilities = V4L2_CAP_STREAMING;
    CameraUSB other("n", 0, noCapture);
    other.Connect(false);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Camera USB 'n': Is no video capture device"));
}

TEST(CameraUSB, OneImagePerSecondCountedFromTheLastOne) {
    Camera::Test::ManualClock clock;
    auto device = std::make_shared<FakeVideoDevice>();
    CameraUSB camera("u", 0, device, clock.Clock());
    camera.Connect(true);
    ASSERT_TRUE(camera.IsOpen());
    // One YUYV frame at the negotiated size, with 2 bytes per pixel. Its content does not matter
    // here, only its length.
    std::vector<unsigned char> const frame(800 * 600 * 2, 0x10);
    struct Step {
        int advance;
        bool taken;
    };
    // Within the first second of connecting nothing is taken; exactly 1000 ms
    // after the last taken frame is still too early.
    for (Step const& s : {Step{999, false}, Step{2, true}, Step{1000, false}, Step{1, true}, Step{500, false}}) {
        int const before = camera.ImagesMade();
        clock.Advance(std::chrono::milliseconds(s.advance));
        camera.ProcessImage(frame.data(), frame.size());
        EXPECT_EQ(camera.ImagesMade() - before, s.taken ? 1 : 0) << s.advance;
    }
    ASSERT_NE(camera.GetImage(), nullptr);
    EXPECT_EQ(camera.GetImage()->width, 800u);
    camera.Disconnect();
}

TEST(CameraUSBThread, FastDeviceStillGivesOneImagePerSecond) {
    Camera::Test::ManualClock clock;
    auto device = std::make_shared<FakeVideoDevice>();
    // Keeps frames coming without end, so the pace is set by the camera alone.
    device->framesReady = -1;
    CameraUSB camera("u", 0, device, clock.Clock());
    camera.active = true;
    camera.imageEnabled = true;
    camera.Start();
    // Each pass takes a frame and pauses 50 ms of the camera's clock.
    ASSERT_TRUE(WaitUntil([&] { return device->Dequeued() >= 80; }));
    // The counters are read after the stop, so that the thread cannot move one of them between the
    // two reads.
    camera.Stop();
    int const dequeued = device->Dequeued();
    int const images = camera.ImagesMade();
    // Time advances in steps of 50 ms and an image needs more than 1000 ms, so images are up to
    // 1050 ms apart. For 80 frames, or 4000 ms, the lower bound is 4000 / 1050 - 1 = 2 and the
    // upper bound 4000 / 1000 + 1 = 5, in whole numbers. The spare image on either side absorbs
    // the start and the end of the run.
    EXPECT_GE(images, dequeued * 50 / 1050 - 1);
    EXPECT_LE(images, dequeued * 50 / 1000 + 1);
    EXPECT_FALSE(camera.IsOpen());
    // Stopping drops the last image, while the imageReady flag stays set.
    EXPECT_EQ(camera.GetImage(), nullptr);
    EXPECT_TRUE(camera.imageReady);
}

TEST(CameraUSBThread, UnplugIsNoticedAndRetriedAtItsPace) {
    Tarvik::Test::LogCapture log;
    Camera::Test::ManualClock clock;
    auto device = std::make_shared<FakeVideoDevice>();
    // Status calls are stamped with the camera's clock in whole seconds, so the retry pace can be
    // measured without real waiting. The lambda refers to the clock, which is declared first and
    // so outlives the device.
    device->stamp = [&clock] {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
    };
    device->framesReady = -1;
    CameraUSB camera("u", 0, device, clock.Clock());
    camera.active = true;
    camera.Start();
    ASSERT_TRUE(WaitUntil([&] { return camera.ImagesMade() >= 1; }));
    EXPECT_EQ(camera.GetStatus(), CameraConnected);
    device->Unplug();
    // The first status call belongs to the successful connection, so four of them include at least
    // two gaps between retries.
    ASSERT_TRUE(WaitUntil([&] { return device->StatTimes().size() >= 4; }));
    // The capture loop meets the missing device when it takes the next frame
    // or when it hands the last buffer back, whichever comes first after the
    // unplug; either way it stops once.
    EXPECT_EQ(std::count_if(log.Fetch().begin(), log.Fetch().end(),
                            [](auto const& e) {
                                return e.message ==
                                           "Camera USB 'u': Caught exception, stopping: Could not set VIDIOC_DQBUF: No "
                                           "such device" ||
                                       e.message ==
                                           "Camera USB 'u': Caught exception, stopping: Could not set VIDIOC_QBUF: No "
                                           "such device";
                            }),
              1);
    EXPECT_EQ(camera.GetImage(), nullptr);
    EXPECT_EQ(camera.GetStatus(), CameraNotConnected);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Camera USB 'u': Could not identify device file: No such file or directory"));
    std::vector<int64_t> const times = device->StatTimes();
    // Starts at 2 because the gap before the first retry also contains the time the camera was
    // capturing. Cutting the stamps to whole seconds makes one and the same interval appear as two
    // neighbouring values: 11.05 s is seen as 11 from 0.00 to 11.05, but as 12 from 0.95 to 12.00.
    for (std::size_t i = 2; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 11) << i;
        EXPECT_LE(times[i] - times[i - 1], 12) << i;
    }
    // The first connection logged the description of the device, which would make the check after
    // the reconnection fail.
    log.Clear();
    // Read before plugging in, so that the wait below needs a new opening and cannot be met by the
    // old one.
    int const opened = device->Opened();
    device->Plug();
    ASSERT_TRUE(WaitUntil([&] { return device->Opened() > opened && camera.IsOpen(); }));
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "Camera USB 'u': Supports streaming, using method Memory Map"));
    camera.Stop();
    EXPECT_FALSE(camera.IsOpen());
}

TEST(CameraUSBThread, MissingDeviceIsTriedAtOnceAndInactiveEndsTheThread) {
    Camera::Test::ManualClock clock;
    auto device = std::make_shared<FakeVideoDevice>();
    device->Unplug();
    CameraUSB camera("u", 0, device, clock.Clock());
    camera.active = true;
    camera.Start();
    // Waits for one try against the missing device before plugging it in. Otherwise the thread
    // might find it present from the start and the retry would go untested.
    ASSERT_TRUE(WaitUntil([&] { return device->StatTimes().size() >= 1; }));
    device->Plug();
    ASSERT_TRUE(WaitUntil([&] { return camera.IsOpen(); }));
    // Clearing the flag is enough for the thread to close the device and end by itself. Stop is
    // still called afterwards and must cope with a thread that has already finished.
    camera.active = false;
    ASSERT_TRUE(WaitUntil([&] { return !camera.IsOpen(); }));
    EXPECT_EQ(camera.GetStatus(), CameraInactive);
    camera.Stop();
    // A second start after the thread ended on its own is safe.
    camera.active = true;
    camera.Start();
    ASSERT_TRUE(WaitUntil([&] { return camera.IsOpen(); }));
    camera.Stop();
}

} // namespace
} // namespace Tarvik::Camera
