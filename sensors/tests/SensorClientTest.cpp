/*
 * Tests the client that polls a sensor box and the one that serves a remote display, first by
 * passing reply texts straight to ParseMessage and then by running their threads against a TCP
 * peer on 127.0.0.1. The sensor client learns its port layout from a platform XML file in Init,
 * and the number of sonars found there limits how many distances a reply can fill. PlatformFolder
 * redirects the process-wide StateSingleton to a temporary folder and puts it back, so tests that
 * use it depend on its destructor. Reply time-outs follow an injected clock, which the tests hold
 * still or move by hand.
 */
#include "sensors/SensorClient.h"
#include "sensors/SensorClientDisplay.h"

#include "state/StateSingleton.h"
#include "sensors/testpeers/TcpSensorPeer.h"
#include "sensors/tests/SensorTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace Tarvik::Sensors {
namespace {

using namespace std::chrono_literals;
using Logging::LogLevel;
using Tarvik::Test::LogCapture;
using Tarvik::Test::TempDir;
using Test::TcpSensorPeer;
using Test::WaitUntil;

// A base folder with one platform file, restored on destruction.
class PlatformFolder {
public:
    PlatformFolder() : m_OldRoot(StateSingleton::m_Instance.rootPath) {
        StateSingleton::m_Instance.rootPath = m_Dir.Path();
    }
    // The body runs before m_Dir is destroyed, so the global root path never points to a folder
    // already removed. Mode and failure reason are reset too, because a failed Init leaves
    // SERIOUS_FAIL behind, which would leak into later tests.
    ~PlatformFolder() {
        StateSingleton::m_Instance.rootPath = m_OldRoot;
        StateSingleton::m_Instance.opMode = NORMAL;
        StateSingleton::SetSeriousFailReason("");
    }
    void Write(std::string const& name, std::string const& content) {
        auto const folder = m_Dir.Path() / "Data" / "MobilePlatforms" / name;
        std::filesystem::create_directories(folder);
        // The stream is a temporary and closes at the end of the statement, so the content is
        // written out before Init reads it.
        std::ofstream(folder / (name + ".xml")) << content;
    }

private:
    TempDir m_Dir;
    std::filesystem::path m_OldRoot;
};

// With ports="5" only ports 0 to 4 count: the Sonar on port 5 is ignored and port 2, having no
// Type, yields nothing. Sonar, Voltage, Sonar and Current remain, in port order.
std::string const TwoSonars = R"(<MobilePlatform><Sensors><PhidgetHub ports="5" hubID="3">
  <PortID_0 Type="Sonar"/><PortID_1 Type="Voltage"/><PortID_3 Type="Sonar"/><PortID_4 Type="Current"/>
  <PortID_2/><PortID_5 Type="Sonar"/></PhidgetHub></Sensors></MobilePlatform>)";

int Parse(SensorClient& client, std::string const& text) {
    return client.ParseMessage(text.c_str(), static_cast<int>(text.size()));
}

TEST(SensorClientParse, InitReadsTheHubPorts) {
    PlatformFolder folder;
    folder.Write("Rover", TwoSonars);
    SensorClient client;
    ASSERT_EQ(client.Init("Rover"), 0);
    EXPECT_EQ(client.GetPortFormats(), (std::vector<std::string>{"S %d %f %f", "V %d", "S %d %f %f", "C %d %"}));
    // One slot per configured sonar, zero until a reply fills it.
    EXPECT_EQ(client.GetReadings().distances, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
}

TEST(SensorClientParse, InitFailuresAreSeriousFailures) {
    struct Case {
        char const* content; // nullptr: no file
        int result;
        std::string reason;
    };
    // The three stages of loading fail in turn: no file at all, XML that is cut off, and
    // well-formed XML with the wrong root element.
    Case const cases[] = {
        {nullptr, 2, "101 Platform Ini file not found"},
        {"<MobilePlatform><Sensors>", 3, "102 Platform Ini file not valid"},
        {"<Robot/>", 4, "103 Platform Ini file not complete"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.result);
        LogCapture log;
        // Built anew for each case, so the previous case's failure state is cleared and
        // SERIOUS_FAIL below must come from this Init.
        PlatformFolder folder;
        if (c.content != nullptr) {
            folder.Write("Rover", c.content);
        }
        SensorClient client;
        EXPECT_EQ(client.Init("Rover"), c.result);
        EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), c.reason);
        EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL);
        EXPECT_EQ(log.Count(LogLevel::FATAL), 1);
    }
}

TEST(SensorClientParse, Replies) {
    PlatformFolder folder;
    folder.Write("Rover", TwoSonars);
    SensorClient client;
    ASSERT_EQ(client.Init("Rover"), 0);
    // The nearest distance starts at -1, unlike the distances themselves, which start at 0.
    EXPECT_EQ(client.GetReadings().closestDistance, -1);

    // DISTANCE entries go to the sonars in the order they arrive. The nearest one, 800, also
    // supplies the position, with z set to 0.
    EXPECT_EQ(Parse(client, "OVIXSTART#DISTANCE1200 0.5 0.1#DISTANCE800 -0.5 0.1#V 24100#OVIXEND"), 0);
    auto readings = client.GetReadings();
    EXPECT_EQ(readings.distances, (std::vector<int32_t>{1200, 800}));
    EXPECT_EQ(readings.closestDistance, 800);
    EXPECT_FLOAT_EQ(readings.closestPosition.x, -0.5f);
    EXPECT_FLOAT_EQ(readings.closestPosition.y, 0.1f);
    EXPECT_FLOAT_EQ(readings.closestPosition.z, 0.0f);
    EXPECT_EQ(readings.voltage, 24100);
    EXPECT_EQ(readings.current, 0);

    // A third reading has no sonar; the current and contour are read; the
    // voltage, absent now, is 0.
    EXPECT_EQ(Parse(client, "DISTANCE700 0 0#DISTANCE900 1 1#DISTANCE1 5 5#C 1500#CONTOUR*1.5 2*3 -4*bad*#"), 0);
    readings = client.GetReadings();
    EXPECT_EQ(readings.distances, (std::vector<int32_t>{700, 900}));
    // The third entry, with distance 1, would be the nearest, but only two sonars are configured,
    // so it must not win over 700.
    EXPECT_EQ(readings.closestDistance, 700);
    EXPECT_EQ(readings.voltage, 0);
    EXPECT_EQ(readings.current, 1500);
    // "1.5 2" and "3 -4" become points, while "bad" is skipped without ending the contour.
    ASSERT_EQ(readings.contour.size(), 2u);
    EXPECT_FLOAT_EQ(readings.contour[1].x, 3.0f);
    EXPECT_FLOAT_EQ(readings.contour[1].y, -4.0f);

    // Only the first 2048 bytes count.
    std::string const padded = "V 10#" + std::string(2048 - 5, 'x') + "#V 20#DISTANCE1 0 0";
    // "V 10#" takes 5 bytes and the filler 2043, so the limit is reached exactly there and "#V 20"
    // lies behind it.
    Parse(client, padded);
    readings = client.GetReadings();
    EXPECT_EQ(readings.voltage, 10);
    // A reply without distances keeps the former ones, here 700 from the reply before. The voltage
    // behaves differently and falls to 0 when absent.
    EXPECT_EQ(readings.distances[0], 700);
}

TEST(SensorClientParse, DisplayReplies) {
    struct Case {
        std::string reply;
        int32_t voltage;
        int32_t second;
    };
    // The end marker is optional and a missing second number reads as 0. Without "DisplaySTART"
    // both values become 0, even if numbers are present.
    Case const cases[] = {
        {"DisplaySTART 24350 3 DisplayEND", 24350, 3},
        {"DisplaySTART 12", 12, 0},
        {"Display 5 5 DisplayEND", 0, 0},
        {"", 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.reply);
        SensorClientDisplay client;
        // -1 means that no reply has been parsed yet; even an empty reply changes it to 0.
        EXPECT_EQ(client.GetVoltageMV(), -1);
        EXPECT_EQ(client.ParseMessage(c.reply.c_str(), static_cast<int>(c.reply.size())), 0);
        EXPECT_EQ(client.GetVoltageMV(), c.voltage);
        EXPECT_EQ(client.GetSecondValue(), c.second);
    }
}

TEST(SensorClientThread, PollsTheBoxAndJoinsSplitReplies) {
    PlatformFolder folder;
    folder.Write("Rover", TwoSonars);
    LogCapture log;
    TcpSensorPeer peer([](std::string const&) {
        // Both cuts fall inside numbers. Taken piece by piece, the first distance would read 12
        // and the voltage 24 instead of 1200 and 24100.
        return std::vector<std::string>{"OVIXSTART#DISTANCE12", "00 0.5 0.1#DISTANCE800 -0.5 0.1#V 24", "100#OVIXEND"};
    });
    // Declared before the client, whose thread reads it by reference until the client is gone.
    std::atomic<int64_t> now{1000};
    SensorClient client([&] { return now.load(); });
    ASSERT_EQ(client.Init("Rover"), 0);
    client.SetServer("127.0.0.1", peer.Port());
    client.Start();
    ASSERT_TRUE(WaitUntil([&] { return client.GetReadings().voltage == 24100; }));
    auto const readings = client.GetReadings();
    EXPECT_EQ(readings.distances, (std::vector<int32_t>{1200, 800}));
    EXPECT_EQ(readings.closestDistance, 800);
    EXPECT_TRUE(client.IsConnected());
    // rfind with position 0 tests for a prefix. Until a mode or an error is set, the request
    // carries "na" in both places.
    EXPECT_EQ(peer.Received().rfind("REQ na na", 0), 0u);

    client.SetMotionMode("Auto");
    client.SetErrorState("E7");
    // The thread takes up the new values in a later poll on the connection it already has, which
    // is why the peer still counts one.
    EXPECT_TRUE(WaitUntil([&] { return peer.Count("REQ Auto E7") > 0; }));
    EXPECT_EQ(peer.Connections(), 1);

    client.Stop();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "SensorClient GenericSensorClient stopping"));
}

TEST(SensorClientThread, ReconnectsAtOnceWhenTheBoxCloses) {
    // Init is not called here: the voltage is read without any port layout.
    TcpSensorPeer peer([](std::string const&) { return std::vector<std::string>{"V 1#OVIXEND"}; });
    std::atomic<int64_t> now{1000}; // stands still: no reply time-out
    SensorClient client([&] { return now.load(); });
    client.SetServer("127.0.0.1", peer.Port());
    client.Start();
    // A reply proves that the connection is up, so the Drop below really cuts a live one.
    ASSERT_TRUE(WaitUntil([&] { return client.GetReadings().voltage == 1; }));
    peer.Drop();
    EXPECT_TRUE(WaitUntil([&] { return peer.Connections() == 2; }));
    client.Stop();
}

TEST(SensorClientThread, ReconnectsWhenTheBoxFallsSilent) {
    TcpSensorPeer peer([](std::string const&) { return std::vector<std::string>{}; });
    std::atomic<int64_t> now{1000};
    SensorClient client([&] { return now.load(); });
    client.SetServer("127.0.0.1", peer.Port());
    client.Start();
    ASSERT_TRUE(WaitUntil([&] { return peer.Count("REQ") >= 1; }));
    EXPECT_EQ(peer.Connections(), 1);
    // Five seconds without a reply, by the injected clock, make the client give up the connection.
    // It must not do so while the clock stands still.
    now = 1005;
    EXPECT_TRUE(WaitUntil([&] { return peer.Connections() == 2; }));
    client.Stop();
}

TEST(SensorClientThread, StopsPromptlyWhileNoBoxAnswers) {
    int port = 0;
    {
        // The peer lives only in this scope; it supplies a port number on which nobody answers
        // afterwards.
        TcpSensorPeer closed([](std::string const&) { return std::vector<std::string>{}; });
        port = closed.Port(); // nothing listens there once it is gone
    }
    SensorClient client;
    client.SetServer("127.0.0.1", port);
    client.Start();
    // Gives the thread a moment to start on its connection attempts, so that Stop has to interrupt
    // them.
    std::this_thread::sleep_for(20ms);
    client.Stop();
    EXPECT_FALSE(client.IsConnected());
}

TEST(SensorClientDisplayThread, SendsMessagesAndReadsTheVoltage) {
    LogCapture log;
    TcpSensorPeer peer([](std::string const& chunk) {
        // Only chunks with a request are answered. A message alone gets no reply, so the voltage
        // can come only from a REQ.
        if (chunk.find("REQ") == std::string::npos) {
            return std::vector<std::string>{};
        }
        return std::vector<std::string>{"DisplaySTART 24", "350 3 DisplayEND"};
    });
    std::atomic<int> asked{0};
    std::atomic<int64_t> now{1000};
    SensorClientDisplay client([&] { return now.load(); },
                               [&](std::string* out) {
                                   // The message source delivers "Hello" once and then reports
                                   // that it is empty, so exactly one MSG may reach the peer.
                                   if (asked++ == 0) {
                                       *out = "Hello";
                                       return true;
                                   }
                                   return false;
                               });
    client.Init("Panel", "127.0.0.1", peer.Port());
    client.SetMotionMode("Auto");
    client.Start();
    ASSERT_TRUE(WaitUntil([&] { return client.GetVoltageMV() == 24350; }));
    EXPECT_EQ(client.GetSecondValue(), 3);
    // The waiting message is sent ahead of the first request.
    EXPECT_EQ(peer.Received().rfind("MSG Hello", 0), 0u);
    // A lower bound, since polling goes on and the number of requests depends on timing. The error
    // was never set and stays "na".
    EXPECT_GE(peer.Count("REQ Auto na"), 1);
    EXPECT_EQ(peer.Count("MSG"), 1);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "SensorClientDisplay Panel connecting on IP 127.0.0.1 port " +
                                                 std::to_string(peer.Port()) + "..."));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "SensorClientDisplay Panel Connection successful!"));
    // The clock has not moved, so the reconnect comes from the dropped connection and not from a
    // time-out.
    peer.Drop();
    EXPECT_TRUE(WaitUntil([&] { return peer.Connections() == 2; }));
    client.Stop();
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "SensorClientDisplay Panel stopping"));
}

} // namespace
} // namespace Tarvik::Sensors
