/*
 * Runs the MQTT client against a real broker and against peers that misbehave. A Cloud ties the
 * client to a fake telemetry source, the broker's URI and a clock set by the test;
 * SetEnabled(true) then starts connecting, and the checks look at what an independent subscriber
 * received and at captured log lines. The client works in the background, so the tests poll with
 * WaitUntil. Back-off and resend intervals follow the injected clock, which stands still until a
 * test moves it, while WaitUntil and the sleeps take real time. Credentials and certificate files
 * have to be in place before a connection can succeed.
 */
#include "peripherals/MqttClient.h"

#include "foundation/Version.h"
#include "foundation/tests/TestHardwareState.h"
#include "peripherals/tests/FakeTelemetrySource.h"
#include "peripherals/tests/MqttBrokerFixture.h"
#include "peripherals/tests/WaitUntil.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <poll.h>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Test::MqttBroker;

using Test::WaitUntil;

// The expected topics are built on this prefix, which ends in the client ID that Cloud sets. It
// has to begin with "user/", because the reader subscribes below that and Received drops other
// lines.
std::string const Base = "user/robot/robot/bench-7";

// A client set up for the fixture's broker, with an injected clock.
struct Cloud {
    // The client is built from the member source, not from source_, which has been moved from by
    // then. This relies on source being declared before client.
    Cloud(MqttBroker& broker, std::shared_ptr<Tarvik::Test::FakeTelemetrySource> source_)
        : source(std::move(source_)), client(source) {
        client.brokerUri = broker.Uri();
        client.programDirectory = broker.dir / "program";
        std::filesystem::create_directories(client.programDirectory);
        // The CA file exists only for a TLS broker. Copied to the root certificate's name in the
        // program directory, it lets the client accept the server certificate that the fixture
        // made.
        if (std::filesystem::exists(broker.CaFile())) {
            std::filesystem::copy_file(broker.CaFile(), client.programDirectory / "ISRG_Root_X1.pem");
        } else {
            std::ofstream(client.programDirectory / "ISRG_Root_X1.pem") << "unused without TLS\n";
        }
        client.keyFile = broker.dir / "keys" / "cloud.key";
        client.deviceIdentity = [] { return std::string("tarvik-device-0001"); };
        client.clock = [this] { return now.load(); };
        client.SetInfoChangedHook([this] { ++announced; });
        client.SetClientId("bench-7");
    }
    // client is declared last so that it is destroyed first, while the clock and the counter used
    // by its callbacks still exist. Both are atomic because the test and the client's background
    // work share them. The callbacks capture this, so a Cloud has to stay where it was built.
    std::shared_ptr<Tarvik::Test::FakeTelemetrySource> source;
    std::atomic<int64_t> now{1000};
    std::atomic<int> announced{0};
    ::Tarvik::Cloud::MqttClient client;
};

// Literal texts in the tests depend on these values: counts gives "R=6 E=0 G=1 P=0 IO=1",
// robotType is published without its folder as "Arm6", and a command count of 3 gives "Cmd 0 of 3
// in Prog 0". Change both sides together.
std::shared_ptr<Tarvik::Test::FakeTelemetrySource> SixAxisRobot() {
    auto source = std::make_shared<Tarvik::Test::FakeTelemetrySource>();
    source->robotType = "MyRobots/Arm6";
    source->counts = {6, 0, 1, 0, 1};
    for (int i = 0; i < 6; ++i) {
        source->states.robotAxes.push_back(Hardware::Status::Test::MakeState(0));
    }
    source->program.files = {"pick.xml"};
    source->program.loadedName = "pick.xml";
    source->program.activeCommandCount = 3;
    return source;
}

std::size_t Count(std::vector<MqttBroker::Message> const& messages, std::string const& topic) {
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                  [&](MqttBroker::Message const& m) { return m.topic == topic; }));
}

// The parameter selects TLS (true) or plain TCP (false).
class MqttBrokerLink : public ::testing::TestWithParam<bool> {};

TEST_P(MqttBrokerLink, BasicDataStatusTextsAndDisconnectReachTheBroker) {
    MqttBroker broker(GetParam());
    // The first messages are not retained, so the reader has to be subscribed before the client
    // connects, or it would miss them.
    ASSERT_TRUE(broker.StartReader());
    Tarvik::Test::LogCapture logs;
    Cloud cloud(broker, SixAxisRobot());
    cloud.client.SetRobotName("Grendle");
    cloud.client.SetRobotOwner("Cell team");
    ASSERT_TRUE(cloud.client.SetCredentials(MqttBroker::User, MqttBroker::Password));
    cloud.client.SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return cloud.client.IsConnected(); }));

    // The basic data in order, QoS 1, not retained.
    std::vector<std::pair<std::string, std::string>> const basics = {
        {"/Basics/RobotName", "Grendle"},
        {"/Basics/RobotOwner", "Cell team"},
        {"/Basics/ConnectionStatus", "Connected"},
        {"/Basics/SWVersion", "Tarvik " + Version::GetVersionSemVer()},
        {"/Basics/DeviceID", "tarvik-device-0001"},
        {"/Basics/Type", "Arm6"},
        {"/Basics/ModuleCount", "R=6 E=0 G=1 P=0 IO=1"},
    };
    // UpTimeMotion ends the first round of status texts. Once it is here the earlier ones are too,
    // and one snapshot can be checked by index.
    ASSERT_TRUE(WaitUntil([&] { return Count(broker.Received(), Base + "/Statistics/UpTimeMotion") >= 1; }));
    std::vector<MqttBroker::Message> received = broker.Received();
    ASSERT_GE(received.size(), basics.size());
    for (std::size_t i = 0; i < basics.size(); ++i) {
        SCOPED_TRACE(basics[i].first);
        EXPECT_EQ(received[i].topic, Base + basics[i].first);
        EXPECT_EQ(received[i].payload, basics[i].second);
        EXPECT_EQ(received[i].qos, 1);
        EXPECT_FALSE(received[i].retained);
    }
    // Then the twelve status and statistics texts, QoS 0, not retained.
    std::vector<std::string> const status = {
        "/Status/CurrentCommand",     "/Status/ErrorCodes",         "/Status/ErrorString",
        "/Status/LastMessage",        "/Status/ProgramRunning",     "/Status/SubPrograms",
        "/Status/TemperaturesPCB",    "/Statistics/ProgramStarts",  "/Statistics/UpTimeComplete",
        "/Statistics/UpTimeEnabled",  "/Statistics/UpTimeLast",     "/Statistics/UpTimeMotion"};
    // The seven basics fill indices 0 to 6, so the status texts start at 7; ProgramRunning, fifth
    // in that list, is received[11].
    std::size_t const first = basics.size();
    ASSERT_GE(received.size(), first + status.size());
    for (std::size_t i = 0; i < status.size(); ++i) {
        SCOPED_TRACE(status[i]);
        EXPECT_EQ(received[first + i].topic, Base + status[i]);
        EXPECT_EQ(received[first + i].qos, 0);
        EXPECT_FALSE(received[first + i].retained);
    }
    EXPECT_EQ(received[first].payload, "Cmd 0 of 3 in Prog 0");
    EXPECT_EQ(received[first + 4].payload, "pick.xml");
    EXPECT_EQ(received[first + 1].payload,
              "NoError-NoError-NoError-NoError-NoError-NoError-n/a-n/a-n/a-n/a-n/a-n/a-n/a-n/a-n/a-n/a");
    EXPECT_GE(cloud.announced.load(), 1); // on connecting

    // Unchanged texts go out again once more than 5 s have passed.
    std::size_t const before = Count(broker.Received(), Base + "/Status/ProgramRunning");
    // The clock goes from 1000 to 1006, past the 5 s. The count was taken before this, so the
    // repeat cannot slip into it.
    cloud.now += 6;
    ASSERT_TRUE(WaitUntil([&] { return Count(broker.Received(), Base + "/Status/ProgramRunning") > before; }));
    // A change goes out at once.
    {
        // The client reads the source concurrently, hence the lock. It ends with this block, so
        // the wait below does not keep the client from reading the change.
        std::lock_guard lock(cloud.source->mutex);
        cloud.source->program.loadedName = "Programs/place.xml";
    }
    ASSERT_TRUE(WaitUntil([&] {
        auto const messages = broker.Received();
        return std::any_of(messages.begin(), messages.end(), [](MqttBroker::Message const& m) {
            return m.topic == Base + "/Status/ProgramRunning" && m.payload == "place.xml";
        });
    }));

    // A new name while connected goes out retained.
    cloud.client.SetRobotName("Grendle 2");
    ASSERT_TRUE(WaitUntil([&] {
        auto const messages = broker.Received();
        return std::any_of(messages.begin(), messages.end(), [](MqttBroker::Message const& m) {
            return m.topic == Base + "/Basics/RobotName" && m.payload == "Grendle 2" && m.retained && m.qos == 1;
        });
    }));

    // Disabled: "Disconnected", retained, QoS 1.
    cloud.client.SetEnabled(false);
    // Checked without a wait: the client must no longer report a connection when SetEnabled(false)
    // returns.
    EXPECT_FALSE(cloud.client.IsConnected());
    ASSERT_TRUE(WaitUntil([&] {
        auto const messages = broker.Received();
        // Requiring this to be the last message also shows that no status text has followed it so
        // far.
        return !messages.empty() && messages.back().topic == Base + "/Basics/ConnectionStatus" &&
               messages.back().payload == "Disconnected" && messages.back().retained && messages.back().qos == 1;
    }));
    EXPECT_FALSE(logs.Contains(LogLevel::WARN, "MQTT Client: Disconnect message not confirmed"));
    ASSERT_TRUE(WaitUntil([&] { return logs.Contains(LogLevel::INFO, "MQTT-Client: Disconnected"); }));

    // The password appears in no log line, topic or payload.
    for (auto const& entry : logs.Fetch()) {
        EXPECT_EQ(entry.message.find(MqttBroker::Password), std::string::npos) << entry.message;
    }
    for (auto const& message : broker.Received()) {
        EXPECT_EQ(message.topic.find(MqttBroker::Password), std::string::npos);
        EXPECT_EQ(message.payload.find(MqttBroker::Password), std::string::npos);
    }
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "MQTT Client: Connecting, username=robot, client ID=\"bench-7\", robot "
                                              "name=\"Grendle\" robot owner=\"Cell team\""));
}

INSTANTIATE_TEST_SUITE_P(Transport, MqttBrokerLink, ::testing::Values(true, false),
                         [](auto const& info) { return info.param ? "Tls" : "Plain"; });

TEST(MqttBrokerTls, PicturesGoOutAsTheCamerasJpegAndEmptyWhenTheyStop) {
    MqttBroker broker(true);
    ASSERT_TRUE(broker.StartReader());
    auto source = SixAxisRobot();
    // The data holds a zero byte, so a payload handled as a C string would be cut short and fail
    // the comparison.
    std::vector<unsigned char> const jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0xFF, 0xD9};
    source->cameras["Bench"] = std::make_pair(int64_t{500}, jpeg);
    Cloud cloud(broker, source);
    cloud.client.SetCameraEnvironment("Bench");
    ASSERT_TRUE(cloud.client.SetCredentials(MqttBroker::User, MqttBroker::Password));
    cloud.client.SetEnabled(true);
    std::string const environment = Base + "/Pictures/2DEnvironment";
    std::string const workarea = Base + "/Pictures/2DWorkarea";
    ASSERT_TRUE(WaitUntil([&] { return Count(broker.Received(), environment) == 1; }));
    auto messages = broker.Received();
    // This iterator points into messages and must not be used once messages is assigned again
    // below.
    auto const picture = std::find_if(messages.begin(), messages.end(),
                                      [&](MqttBroker::Message const& m) { return m.topic == environment; });
    EXPECT_EQ(picture->payload, std::string(jpeg.begin(), jpeg.end()));
    EXPECT_EQ(picture->qos, 0);
    // The work-area slot has no camera: one empty message.
    ASSERT_TRUE(WaitUntil([&] { return Count(broker.Received(), workarea) == 1; }));

    // The camera stops delivering: one empty message once more than 2 s have passed.
    {
        std::lock_guard lock(source->mutex);
        source->cameras["Bench"] = std::nullopt;
    }
    // The clock goes from 1000 to 1003; 1002 would not do, as more than 2 s have to pass.
    cloud.now += 3;
    ASSERT_TRUE(WaitUntil([&] { return Count(broker.Received(), environment) == 2; }));
    messages = broker.Received();
    // Searches from the end, because the first match is still the picture.
    auto const empty = std::find_if(messages.rbegin(), messages.rend(),
                                    [&](MqttBroker::Message const& m) { return m.topic == environment; });
    EXPECT_TRUE(empty->payload.empty());
    cloud.client.SetEnabled(false);
}

TEST(MqttBrokerTls, AKilledClientLeavesItsWillRetained) {
    MqttBroker broker(true);
    // The fork comes before this test creates a client, so the client's background work belongs to
    // the child alone. The child must not leave its block normally: unwinding would run
    // MqttBroker's destructor there and stop the broker that the parent still needs.
    pid_t const child = ::fork();
    if (child == 0) {
        // The client runs in a process of its own that is then killed.
        Cloud cloud(broker, SixAxisRobot());
        cloud.client.SetCredentials(MqttBroker::User, MqttBroker::Password);
        cloud.client.SetEnabled(true);
        // Waits up to 15 s of real time (1500 x 10 ms). The SIGKILL then leaves no chance to send
        // a DISCONNECT, and a connection lost without one is what makes a broker publish the will.
        for (int i = 0; i < 1500 && !cloud.client.IsConnected(); ++i) {
            ::usleep(10000);
        }
        ::usleep(200000);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // A reader that subscribes afterwards gets the will as a retained message.
    ASSERT_TRUE(broker.StartReader());
    ASSERT_TRUE(WaitUntil([&] {
        auto const messages = broker.Received();
        return std::any_of(messages.begin(), messages.end(), [](MqttBroker::Message const& m) {
            return m.topic == Base + "/Basics/ConnectionStatus" && m.payload == "LostConnection" && m.retained &&
                   m.qos == 1;
        });
    }));
}

TEST(MqttBrokerTls, AServerCertificateFromAnotherAuthorityIsRefused) {
    MqttBroker broker(true);
    MqttBroker other(true); // its CA signed nothing the first broker shows
    Tarvik::Test::LogCapture logs;
    Cloud cloud(broker, SixAxisRobot());
    // Cloud's constructor has already put the matching CA there, so overwriting has to be allowed.
    // It must happen before SetEnabled, or the client could connect with the matching one.
    std::filesystem::copy_file(other.CaFile(), cloud.client.programDirectory / "ISRG_Root_X1.pem",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(cloud.client.SetCredentials(MqttBroker::User, MqttBroker::Password));
    cloud.client.SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return logs.ContainsPrefix(LogLevel::INFO, "MQTT-Client: Connect failed: "); }));
    EXPECT_FALSE(cloud.client.IsConnected());
    cloud.client.SetEnabled(false);
}

TEST(MqttBrokerPlain, ReconnectsBackOffOnTheInjectedClock) {
    MqttBroker broker(false);
    int const closedPort = Tarvik::Test::FreePort(); // nothing listens there
    Tarvik::Test::LogCapture logs;
    Cloud cloud(broker, SixAxisRobot());
    cloud.client.brokerUri = "tcp://127.0.0.1:" + std::to_string(closedPort);
    ASSERT_TRUE(cloud.client.SetCredentials(MqttBroker::User, MqttBroker::Password));
    // Counts attempts by the line logged when one starts; the failure line has another text and is
    // not counted.
    auto attempts = [&] {
        std::size_t n = 0;
        for (auto const& entry : logs.Fetch()) {
            n += entry.message.rfind("MQTT Client: Connecting,", 0) == 0 ? 1 : 0;
        }
        return n;
    };
    // Each step: advance the clock to the given second after the loss and
    // wait for the attempts expected by then.
    cloud.client.SetEnabled(true);
    // Waiting for the failure as well as the attempt makes sure that the loss is noted while the
    // clock still reads 1000. Moving the clock earlier could shift the steps below.
    ASSERT_TRUE(WaitUntil([&] { return attempts() == 1 && logs.ContainsPrefix(LogLevel::INFO, "MQTT-Client: Connect failed: "); }));
    // Each interval runs from the latest attempt. 1015 is exactly 15 s after 1000 and too early,
    // so 1016 tries; 1016 + 30 = 1046 is too early, so 1047 tries; 1047 + 60 = 1107 is too early,
    // so 1108 tries; 1168 and 1169 follow the same rule. The steps have to run in this order.
    struct Step {
        int64_t at;
        std::size_t attempts;
    };
    // The loss is noted at 1000; attempts after more than 15, 30 and 60 s, then every 60 s.
    for (Step const s : {Step{1015, 1}, Step{1016, 2}, Step{1046, 2}, Step{1047, 3}, Step{1107, 3}, Step{1108, 4},
                         Step{1168, 4}, Step{1169, 5}}) {
        SCOPED_TRACE(s.at);
        cloud.now = s.at;
        // An attempt that is due is awaited; where none is due, only a real pause can show that
        // nothing happens.
        if (s.attempts > attempts()) {
            ASSERT_TRUE(WaitUntil([&] { return attempts() == s.attempts; }));
        } else {
            // Two updater cycles read the clock without trying again.
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            EXPECT_EQ(attempts(), s.attempts);
        }
    }
    cloud.client.SetEnabled(false);
}

TEST(MqttBrokerPlain, ForeignCredentialsAreRefusedOnceUntilNewOnesAreSet) {
    MqttBroker broker(false);
    Tarvik::Test::LogCapture logs;
    Cloud cloud(broker, SixAxisRobot());
    {
        // Stored on another controller, with another key.
        ::Tarvik::Cloud::MqttClient other(nullptr);
        // Set before SetCredentials, so that the credentials are encrypted under a key that cloud
        // does not have. This second client only encrypts: it has no source and is not enabled.
        other.keyFile = broker.dir / "other.key";
        ASSERT_TRUE(other.SetCredentials(MqttBroker::User, MqttBroker::Password));
        cloud.client.SetEncryptedCredentials(other.GetEncryptedCredentials());
    }
    cloud.client.SetEnabled(true);
    // With a first attempt at 1000, these are the moments when the back-off allows the next three,
    // so a refusal logged again would show in the count.
    for (int64_t at : {1016, 1047, 1108}) {
        cloud.now = at;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    std::size_t refused = 0;
    for (auto const& entry : logs.Fetch()) {
        refused += entry.message == "MQTT Client: Tried to connect but could not get credentials" ? 1 : 0;
    }
    EXPECT_EQ(refused, 1u);
    EXPECT_FALSE(cloud.client.IsConnected());
    // Good credentials: the next attempt connects.
    ASSERT_TRUE(cloud.client.SetCredentials(MqttBroker::User, MqttBroker::Password));
    // This is 92 s after 1108, so even the longest back-off of 60 s has run out.
    cloud.now = 1200;
    ASSERT_TRUE(WaitUntil([&] { return cloud.client.IsConnected(); }, std::chrono::seconds(20)));
    cloud.client.SetEnabled(false);
}

TEST(MqttBrokerPlain, WrongPasswordIsRefusedByTheBroker) {
    MqttBroker broker(false);
    Tarvik::Test::LogCapture logs;
    Cloud cloud(broker, SixAxisRobot());
    // The client can read these credentials, unlike the foreign ones above, so it gets as far as
    // the broker and the refusal comes from there.
    ASSERT_TRUE(cloud.client.SetCredentials(MqttBroker::User, "not-the-password"));
    cloud.client.SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return logs.ContainsPrefix(LogLevel::INFO, "MQTT-Client: Connect failed: "); }));
    EXPECT_FALSE(cloud.client.IsConnected());
    EXPECT_EQ(cloud.announced.load(), 0); // a failed attempt changes nothing the clients see
    cloud.client.SetEnabled(false);
}

// A peer on 127.0.0.1 that takes connections and then stays silent or
// answers with bytes that are no MQTT.
class BadBroker {
public:
    explicit BadBroker(bool garbage)
        : m_Listener(Tarvik::Test::ListenOnLoopback({0, true, "no socket", "cannot listen"})), m_Garbage(garbage) {
        m_Thread = std::thread([this] { Serve(); });
    }
    ~BadBroker() {
        // The join has to come before the closing: m_Clients has no lock and belongs to Serve
        // until the thread ends, and the listening socket must not be closed while it is polled.
        m_Stop = true;
        m_Thread.join();
        for (int fd : m_Clients) {
            ::close(fd);
        }
        ::close(m_Listener.socket);
    }
    std::string Uri() const { return "tcp://127.0.0.1:" + std::to_string(m_Listener.port); }

private:
    void Serve() {
        while (!m_Stop) {
            pollfd wait{m_Listener.socket, POLLIN, 0};
            // The 20 ms timeout lets the loop look at m_Stop again when nobody connects, which
            // keeps the destructor's join short.
            if (::poll(&wait, 1, 20) <= 0) {
                continue;
            }
            int const fd = ::accept(m_Listener.socket, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            // Kept open until destruction, because closing the connection would show the client a
            // different failure from silence.
            m_Clients.push_back(fd);
            if (m_Garbage) {
                // No packet: a remaining length longer than MQTT allows.
                static char const junk[] = "\xff\xff\xff\xff\xff\xff\xff\xff";
                // The terminating zero is left out, so eight bytes are sent. MSG_NOSIGNAL keeps a
                // client that has already hung up from ending the test process with SIGPIPE.
                [[maybe_unused]] ssize_t const sent = ::send(fd, junk, sizeof(junk) - 1, MSG_NOSIGNAL);
            }
        }
    }
    Tarvik::Test::LoopbackListener m_Listener;
    bool m_Garbage;
    std::atomic<bool> m_Stop{false};
    std::vector<int> m_Clients;
    std::thread m_Thread;
};

// Each kind of failed connect says why; the reconnect after it logs no
// error for ending a connection that was never made.
TEST(MqttBrokerPlain, ConnectFailuresSayWhyAndAReconnectLogsNoDisconnectError) {
    enum class Peer { OtherAuthority, Silent, Garbage };
    struct Case {
        char const* name;
        Peer peer;
        char const* reason; // a word the failure line holds
    };
    Case const cases[] = {
        {"a certificate the CA did not sign", Peer::OtherAuthority, "certificate was refused"},
        {"a broker that never answers", Peer::Silent, "timed out"},
        {"a broker that sends garbage", Peer::Garbage, "protocol error"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the certificate case needs TLS. In the other two this broker lends its folder and
        // settings, since brokerUri is pointed at a BadBroker before enabling. cloud is declared
        // after the peers and the log capture, so the client is destroyed before them.
        MqttBroker broker(c.peer == Peer::OtherAuthority);
        std::unique_ptr<MqttBroker> other;
        std::unique_ptr<BadBroker> bad;
        Tarvik::Test::LogCapture logs;
        Cloud cloud(broker, SixAxisRobot());
        if (c.peer == Peer::OtherAuthority) {
            other = std::make_unique<MqttBroker>(true);
            std::filesystem::copy_file(other->CaFile(), cloud.client.programDirectory / "ISRG_Root_X1.pem",
                                       std::filesystem::copy_options::overwrite_existing);
        } else {
            bad = std::make_unique<BadBroker>(c.peer == Peer::Garbage);
            cloud.client.brokerUri = bad->Uri();
        }
        ASSERT_TRUE(cloud.client.SetCredentials(MqttBroker::User, MqttBroker::Password));
        cloud.client.SetEnabled(true);
        ASSERT_TRUE(WaitUntil([&] { return logs.ContainsPrefix(LogLevel::INFO, "MQTT-Client: Connect failed"); },
                              std::chrono::seconds(20)));
        // The next attempt, after the back-off.
        cloud.now = 1016;
        // Counts failure lines, where the back-off test counts started attempts: a second one
        // shows that the reconnect, due more than 15 s after 1000, has run to its end.
        auto attempts = [&] {
            int n = 0;
            for (auto const& entry : logs.Fetch()) {
                n += entry.message.rfind("MQTT-Client: Connect failed", 0) == 0 ? 1 : 0;
            }
            return n;
        };
        ASSERT_TRUE(WaitUntil([&] { return attempts() >= 2; }, std::chrono::seconds(20)));
        cloud.client.SetEnabled(false);
        // The reason is looked for in each failure line, the one from the reconnect included, so a
        // retry that lost the detail would fail here. The level check covers the other captured
        // entries too.
        for (auto const& entry : logs.Fetch()) {
            if (entry.message.rfind("MQTT-Client: Connect failed", 0) == 0) {
                EXPECT_NE(entry.message.find(c.reason), std::string::npos) << entry.message;
            }
            EXPECT_NE(entry.level, LogLevel::ERROR) << entry.message;
        }
    }
}

} // namespace
} // namespace Tarvik
