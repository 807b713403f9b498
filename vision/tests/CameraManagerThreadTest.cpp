/*
 * Tests a CameraManager whose additions, removals and reads are queued and carried out by an
 * updater running in passes. The fixture supplies the clock and the save and change callbacks; a
 * test queues requests, calls Settle, then looks at names, counters, log entries and output lines.
 * Output limits are checked by moving the clock by hand instead of sleeping. FakeCamera stands in
 * for a device and is handed over as a raw pointer, which the manager then owns. The last test
 * runs a camera's encoder thread without a manager.
 */
#include "vision/CameraManager.h"
#include "vision/CameraSimulated.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace Tarvik::Camera {
namespace {

using namespace std::chrono_literals;
using Logging::LogLevel;

// Polls every millisecond for up to ten seconds. The condition is evaluated once more at the
// deadline, so a change during the last sleep still counts as success.
bool WaitUntil(std::function<bool()> const& condition) {
    auto const end = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return condition();
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string Print(tinyxml2::XMLElement const* element) {
    tinyxml2::XMLPrinter printer(nullptr, true);
    element->Accept(&printer);
    return printer.CStr();
}

// A camera whose target and status the test sets; it counts starts and stops.
class FakeCamera : public CameraInterface {
public:
    // With leavesOutputs set, GetTargetPos returns false and leaves its arguments alone, so the
    // caller's own starting values show through in the output.
    explicit FakeCamera(std::string name, bool leavesOutputs = false)
        : CameraInterface("Fake", std::move(name)), m_LeavesOutputs(leavesOutputs) {}
    void Start() override { ++starts; }
    void Stop() override { ++stops; }
    bool GetTargetPos(DataTypes::Vector3& p, DataTypes::Vector3& o, int& m) const override {
        if (m_LeavesOutputs) {
            return false;
        }
        p = position;
        o = orientation;
        m = model;
        return true;
    }
    int Read(tinyxml2::XMLElement const*) override { return 0; }
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument* document) const override {
        auto* e = document->NewElement("HwCamera");
        e->SetAttribute("Name", name.c_str());
        return e;
    }
    std::string GetOvixConfigString(int count) const override {
        return "CONFIG Camera " + std::to_string(count) + " Fake " + name;
    }
    int GetStatus() const override { return status; }

    // Atomic, so a test can read the counts while another thread calls Start or Stop.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    DataTypes::Vector3 position{1.5f, -2.0f, 1234567.0f};
    DataTypes::Vector3 orientation{10.0f, 0.0f, -90.0f};
    int model{3};
    // A plain int without synchronisation, so tests set it before Add hands the camera over.
    int status{CameraConnected};

private:
    bool m_LeavesOutputs;
};

// A manager with a fast updater, a settable clock and counted save requests.
class CameraManagerThread : public ::testing::Test {
protected:
    CameraManagerThread()
        : manager([this] { return std::chrono::steady_clock::time_point(now.load()); }, 5ms) {
        // The count goes up even when the answer is false, so saves counts requests and not
        // successes.
        manager.SetProjectSaveRequest([this] {
            ++saves;
            return haveProject.load();
        });
        manager.SetCamerasChanged([this] { ++changes; });
    }

    // Waits until every request queued so far has been handled and reported.
    void Settle() {
        // The pass under way may have looked at the queue before the latest request arrived, so
        // one more count proves nothing. Starting from 7, the wait ends at 9, and a whole pass
        // lies between 8 and 9. A failed ASSERT here leaves only this helper; the calling test
        // carries on.
        unsigned const start = manager.GetUpdaterPasses();
        ASSERT_TRUE(WaitUntil([&] { return manager.GetUpdaterPasses() >= start + 2; }));
    }

    // Gives the display names in the order of the map's keys, holding the mutex so that the
    // updater cannot change the map during the loop.
    std::vector<std::string> Names() {
        std::lock_guard lock(manager.camerasMutex);
        std::vector<std::string> names;
        for (auto const& entry : manager.cameras) {
            names.push_back(entry.second->name);
        }
        return names;
    }

    // Time stands still until a test stores a new value, which makes limits testable to the
    // nanosecond. It is atomic because the manager's clock callback may read it from another
    // thread.
    std::atomic<std::chrono::nanoseconds> now{std::chrono::seconds(100)};
    std::atomic<int> saves{0};
    std::atomic<int> changes{0};
    std::atomic<bool> haveProject{true};
    Tarvik::Test::LogCapture log;
    // Declared last so that it is built after the members its callbacks use and destroyed before
    // them. Moved further up, its updater could reach members outside their lifetime.
    CameraManager manager;
};

TEST_F(CameraManagerThread, ProjectSectionGivesTheValidCamerasAndOneSave) {
    tinyxml2::XMLDocument project;
    // The first two entries are rejected, one without a type and one with an unknown type. The
    // element called Other is accepted, so the Type attribute decides and not the tag.
    project.Parse("<Cameras>"
                  "<HwCamera Name=\"NoType\"/>"
                  "<HwCamera Type=\"Laser\" Name=\"Odd\"/>"
                  "<HwCamera Type=\"Sim\" Name=\"Top\" X=\"10\" Y=\"20.5\" Z=\"-3\" A=\"270\" B=\"0\" C=\"1\" "
                  "ImageEnabled=\"false\"/>"
                  "<Other Type=\"Sim\" Name=\"side\"/>"
                  "<HwCamera Type=\"IFMO2D\" Name=\"Belt\" Active=\"False\" IP=\"10.0.0.5\" Port=\"50010\"/>"
                  "<HwCamera Type=\"SolutionBinPicking\" Name=\"Pick\" IP=\"10.0.0.6\" Port=\"4000\"/>"
                  "<HwCamera Type=\"USB\" Name=\"Door\" DeviceNum=\"-1\"/>"
                  "</Cameras>");
    manager.Read(project.FirstChildElement("Cameras"));
    Settle();
    // Order follows the lower-cased names: "side" comes before "Top", although a capital T sorts
    // before a small s in raw bytes.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Belt", "Door", "Pick", "side", "Top"}));
    // One read is one change: five cameras added together cause a single save request and a single
    // callback.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Camera manager: Could not read camera, invalid tag"));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Camera manager: Could not read camera 'Odd': unknown type 'Laser'"));
    EXPECT_EQ(log.Count(LogLevel::ERROR), 2);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Adding camera Top"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Camera Top added"));

    // The 5 in each line is the number of cameras, not a position in the list.
    EXPECT_EQ(manager.GetOvixConfigStrings(),
              (std::vector<std::string>{
                  "CONFIG Camera 5 IFMO2D Belt False 10.0.0.5 50010 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 "
                  "0.000 0.000 0.000 0.000 False 0",
                  "CONFIG Camera 5 USB Door False -1 False",
                  "CONFIG Camera 5 SolutionBinPicking Pick False 10.0.0.6 4000 0.000 0.000 0.000 0.000 0.000 0.000 "
                  "0.000 0.000 0.000 0.000 False",
                  "CONFIG Camera 5 Sim side", "CONFIG Camera 5 Sim Top"}));

    // The rewrite reads back the same.
    tinyxml2::XMLDocument written;
    written.InsertEndChild(manager.Write(&written));
    std::string const first = Print(written.FirstChildElement());
    // Attributes missing from the project are written with their defaults, and "false" becomes
    // "False". Angles are kept as given, so 270 is not turned into -90.
    EXPECT_EQ(first, "<Cameras><HwCamera Type=\"IFMO2D\" Name=\"Belt\" Active=\"False\" ImageEnabled=\"False\" "
                     "Description=\"\" IP=\"10.0.0.5\" Port=\"50010\" CoordinateType=\"ImageCoordinates\" "
                     "ScaleX=\"0\" ScaleY=\"0\" OriginX=\"0\" OriginY=\"0\" OriginZ=\"0\" LookX=\"0\" LookY=\"0\" "
                     "LookZ=\"0\" UpX=\"0\" UpY=\"0\" UpZ=\"0\" ZDistance=\"0\"/>"
                     "<HwCamera Type=\"USB\" Name=\"Door\" Active=\"False\" ImageEnabled=\"False\" "
                     "Description=\"\" DeviceNum=\"-1\"/>"
                     "<HwCamera Type=\"SolutionBinPicking\" Name=\"Pick\" Active=\"False\" ImageEnabled=\"False\" "
                     "Description=\"\" IP=\"10.0.0.6\" Port=\"4000\" OriginX=\"0\" OriginY=\"0\" OriginZ=\"0\" "
                     "LookX=\"0\" LookY=\"0\" LookZ=\"0\" UpX=\"0\" UpY=\"0\" UpZ=\"0\" ZDistance=\"0\"/>"
                     "<HwCamera Type=\"Sim\" Name=\"side\" X=\"0\" Y=\"0\" Z=\"0\" A=\"0\" B=\"0\" C=\"0\" "
                     "ImageEnabled=\"False\"/>"
                     "<HwCamera Type=\"Sim\" Name=\"Top\" X=\"10\" Y=\"20.5\" Z=\"-3\" A=\"270\" B=\"0\" C=\"1\" "
                     "ImageEnabled=\"False\"/></Cameras>");
    // The comparison is with the first rewrite and not the project text, because that rewrite has
    // already dropped the rejected entries and filled in defaults. From then on the text must stay
    // fixed.
    manager.Read(written.FirstChildElement("Cameras"));
    Settle();
    tinyxml2::XMLDocument again;
    EXPECT_EQ(Print(manager.Write(&again)), first);
}

TEST_F(CameraManagerThread, NamesAreComparedLowerCasedAndListedInByteOrder) {
    manager.Add(new FakeCamera("b"));
    manager.Add(new FakeCamera("A"));
    manager.Add(new FakeCamera("c"));
    auto* cam = new FakeCamera("cam1");
    manager.Add(cam);
    Settle();
    // "c" is a prefix of "cam1" and therefore sorts ahead of it.
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "b", "c", "cam1"}));
    // The same address comes back, so the manager holds the object it was given and not a copy.
    EXPECT_EQ(manager.Get("CAM1").get(), cam);
    EXPECT_EQ(manager.Get("cam2"), nullptr);
    EXPECT_EQ(cam->starts, 1);
}

TEST_F(CameraManagerThread, ChangesAreAppliedInOrderAndSavedOnlyWhenTheSetChanged) {
    auto* old = new FakeCamera("cam");
    manager.Add(old);
    Settle();
    // This shared pointer keeps the first camera alive after its replacement, so its name and stop
    // count can still be read below.
    auto const oldShared = manager.Get("cam");
    int const savesAfterAdd = saves;

    auto* replacement = new FakeCamera("Cam");
    manager.Add(replacement);
    Settle();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Cam"}));
    // "Cam" and "cam" share one key, so the swap counts as one change with one save, not as a
    // removal plus an addition.
    EXPECT_EQ(saves, savesAfterAdd + 1);
    EXPECT_EQ(oldShared->name, "cam"); // released without a stop, still alive for its holder
    EXPECT_EQ(static_cast<FakeCamera*>(oldShared.get())->stops, 0);

    manager.Remove("nobody");
    Settle();
    EXPECT_EQ(saves, savesAfterAdd + 1);

    manager.Remove("CAM");
    Settle();
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(saves, savesAfterAdd + 2);
    // The log repeats the name as it was requested, "CAM", not the stored spelling "Cam".
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Removing camera CAM"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Camera CAM removed"));

    manager.Clear();
    Settle();
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Clearing cameras - list was empty"));
    EXPECT_EQ(saves, savesAfterAdd + 2);

    // Queued together, a clear runs before the additions queued after it.
    auto* kept = new FakeCamera("kept");
    manager.Add(new FakeCamera("gone"));
    manager.Clear();
    manager.Add(kept);
    Settle();
    EXPECT_EQ(Names(), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(kept->stops, 0);
}

TEST_F(CameraManagerThread, WithoutAProjectTheChangeStaysAndTheCallbackRuns) {
    // Makes the save callback return false. The manager logs that, yet keeps the camera and still
    // reports the change.
    haveProject = false;
    manager.Add(new FakeCamera("x"));
    Settle();
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Camera manager: Could not save configuration, no project manager"));
    EXPECT_EQ(changes, 1);
    EXPECT_NE(manager.Get("x"), nullptr);
}

TEST_F(CameraManagerThread, ResultLinesOnChangeAndEveryFiveSeconds) {
    auto* cam = new FakeCamera("Top");
    manager.Add(cam);
    Settle();
    // Numbers appear with six significant digits and no trailing zeros: 1234567 becomes
    // 1.23457e+06 and -2.0 becomes -2.
    std::vector<std::string> const expected{"CAMINFO CameraResult Fake Top CONNECTED 1.5 -2 1.23457e+06 10 0 -90 3"};
    EXPECT_EQ(manager.GetOvixResultStrings(), expected);
    EXPECT_TRUE(manager.GetOvixResultStrings().empty());
    now = now.load() + 5s;
    EXPECT_TRUE(manager.GetOvixResultStrings().empty());
    // Exactly five seconds is not enough; the line is repeated once the gap exceeds five seconds,
    // here by one nanosecond.
    now = now.load() + 1ns;
    EXPECT_EQ(manager.GetOvixResultStrings(), expected);
    // The flag brings a line at once, without the clock moving, and producing that line resets it.
    cam->resultChanged = true;
    EXPECT_EQ(manager.GetOvixResultStrings(), expected);
    EXPECT_FALSE(cam->resultChanged);

    // A kind that leaves the outputs alone reports zeros and model -1.
    manager.Add(new FakeCamera("Usb", true));
    Settle();
    // Top is absent because it was reported at this same clock value.
    EXPECT_EQ(manager.GetOvixResultStrings(),
              (std::vector<std::string>{"CAMINFO CameraResult Fake Usb CONNECTED 0 0 0 0 0 0 -1"}));
}

TEST_F(CameraManagerThread, ImageLinesAtMostOncePerSecondAndOnlyForNewImages) {
    auto* cam = new FakeCamera("Top");
    manager.Add(cam);
    Settle();
    EXPECT_TRUE(manager.GetOvixImageStrings().empty());

    // An empty image handed over before any encoding says NOIMAGE.
    unsigned char const jpeg[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    cam->SetImage(std::make_shared<Imaging::ImageJPEG>(jpeg, 4));
    cam->SetImage(nullptr);
    // Called directly, so the encoded text is settled before the next line asks for it.
    cam->CheckEncodeOvixImage();
    EXPECT_EQ(manager.GetOvixImageStrings(), (std::vector<std::string>{"CAMINFO CameraImage Top NOIMAGE"}));

    // A new image half a second later waits for the full second.
    cam->SetImage(std::make_shared<Imaging::ImageJPEG>(jpeg, 4));
    cam->CheckEncodeOvixImage();
    now = now.load() + 500ms;
    EXPECT_TRUE(manager.GetOvixImageStrings().empty());
    // Together with the 500 ms above this makes 1001 ms since the last line, just past the limit.
    // The four bytes FF D8 FF D9 encode in Base64 to "/9j/2Q==": three bytes give four characters,
    // and the last one gives two plus padding.
    now = now.load() + 501ms;
    EXPECT_EQ(manager.GetOvixImageStrings(), (std::vector<std::string>{"CAMINFO CameraImage Top /9j/2Q=="}));
    // Enough time has passed, but the image has already been reported, so nothing is due.
    now = now.load() + 2s;
    EXPECT_TRUE(manager.GetOvixImageStrings().empty());

    // The published text stays when the image goes away.
    cam->SetImage(nullptr);
    cam->CheckEncodeOvixImage();
    EXPECT_EQ(manager.GetOvixImageStrings(), (std::vector<std::string>{"CAMINFO CameraImage Top /9j/2Q=="}));
}

TEST_F(CameraManagerThread, ConsoleTextAndConfigLines) {
    EXPECT_EQ(manager.GetCLIStateString(), "");
    EXPECT_TRUE(manager.GetOvixConfigStrings().empty());
    auto* usb = new FakeCamera("Usb", true);
    usb->status = CameraInactive;
    manager.Add(usb);
    Settle();
    // The model is 0 here but -1 in the result lines for the same kind of camera, since each
    // caller starts from its own default. The label "Cam" is fixed text, not the camera's name.
    EXPECT_EQ(manager.GetCLIStateString(), "   Cam: INACTIVE Pos (0.0, 0.0, 0.0), Ori (0.0, 0.0, 0.0) Mod 0");
    auto* other = new FakeCamera("Z");
    // The value 7 is shown as ERROR in the console text.
    other->status = 7;
    manager.Add(other);
    Settle();
    // Entries follow one another without a line break; the leading spaces separate them.
    EXPECT_EQ(manager.GetCLIStateString(), "   Cam: INACTIVE Pos (0.0, 0.0, 0.0), Ori (0.0, 0.0, 0.0) Mod 0"
                                           "   Cam: ERROR Pos (1.5, -2.0, 1234567.0), Ori (10.0, 0.0, -90.0) Mod 3");
}

TEST(CameraEncoderThread, EncoderPublishesTheLatestImage) {
    FakeCamera cam("enc");
    std::ostringstream none;
    // With nothing encoded yet, the result is 0.
    EXPECT_EQ(cam.GetEncodedImage(none), 0);
    unsigned char const jpeg[4] = {1, 2, 3, 4};
    cam.StartEncoding();
    cam.StartEncoding(); // a second start keeps the running thread
    cam.SetImage(std::make_shared<Imaging::ImageJPEG>(jpeg, 4));
    // Encoding happens on the camera's own thread, so the text may be read only after this flag is
    // set.
    ASSERT_TRUE(WaitUntil([&] { return cam.imageReady.load(); }));
    std::ostringstream text;
    // The return value is the length of the encoded text: four bytes become eight Base64
    // characters, padding included.
    EXPECT_EQ(cam.GetEncodedImage(text), 8);
    EXPECT_EQ(text.str(), "AQIDBA==");
    cam.StopEncoding();
    cam.StartEncoding(); // restart after a stop joins the ended thread first
    cam.StopEncoding();
}

} // namespace
} // namespace Tarvik::Camera
