// The axis-module protocol against simulated modules on the in-memory bus:
// connection and start-up, restarts, module management and the axes'
// detail messages.

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "hardware/CANInterfaceMemory.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareStateCANV2.h"
#include "hardware/testpeers/BvkModulePeer.h"
#include "testsupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Tarvik::Hardware {
namespace {

using Logging::LogLevel;
using Tarvik::Test::LogCapture;
using Test::BvkModulePeer;

// Counts motor disables; the motors count as enabled while `enabled` is set.
class RecordingProtocol : public HardwareProtocolBvkCANV2 {
public:
    using HardwareProtocolBvkCANV2::HardwareProtocolBvkCANV2;

    // Answers from the flag alone, so a test decides whether the motors count as enabled without
    // any axis having to report it.
    bool IsMotorsEnabled() override { return enabled; }
    // Replaces the inherited behaviour: the flag is stored and no frame is written. The counter
    // rises for enabling and disabling alike, so a test that expects a disable sets `enabled` to
    // true first and checks the flag or the count afterwards.
    void EnableMotors(bool enable) override {
        enabled = enable;
        ++enableCalls;
    }

    bool enabled{false};
    int enableCalls{0};
};

// A written frame reduced to what the tests compare. `bytes` holds just the first `length` data
// bytes, so unused bytes behind a short frame can't make two equal frames differ.
struct Sent {
    int id;
    unsigned length;
    std::vector<int> bytes;
    bool operator==(Sent const& other) const {
        return id == other.id && length == other.length && bytes == other.bytes;
    }
};

// googletest prints frames through this operator when a comparison fails. `std::hex` stays set on
// the stream, so the length and the data bytes come out in hexadecimal too: a byte of 220 reads as
// dc.
std::ostream& operator<<(std::ostream& out, Sent const& sent) {
    out << std::hex << "id 0x" << sent.id << " dlc " << sent.length << ":";
    for (int b : sent.bytes) {
        out << " " << b;
    }
    return out;
}

// Fixture with one protocol and simulated modules on the same bus. The configuration names axes
// 0x10 and 0x20 and base 0x05. The peer also simulates an IO module at 0x40, which the protocol
// doesn't know until a test adds it with AddDIOModule.
class BvkProtocol : public ::testing::Test {
protected:
    // The operating mode lives in a process-wide singleton, so it is saved here and put back in
    // TearDown; otherwise a mode changed by one test would leak into the next.
    void SetUp() override {
        m_Mode = StateSingleton::m_Instance.opMode.load();
        protocol = std::make_shared<RecordingProtocol>(can, CANV2);
        std::string const path = (dir / "robot.xml").string();
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before Init reads it. The XML identifiers are decimal: 16 is 0x10
        // and 32 is 0x20.
        std::ofstream(path) << "<Robot><BusConfiguration GapMS=\"0\"><Joints NrOfJoints=\"2\"/>"
                               "<Joint0 ID=\"16\" GearScale=\"100\" GearZero=\"0\"/>"
                               "<Joint1 ID=\"32\" GearScale=\"100\" GearZero=\"0\"/>"
                               "<Base ID=\"5\"/></BusConfiguration><Referencing/></Robot>";
        protocol->Init("robot", "type", path);
        // Must come before a connection that logs, because connecting is what starts the log file;
        // the path keeps it inside the temporary directory.
        protocol->absEncLogPath = (dir / "absoluteEncoder.csv").string();
        peer.AddAxis(0x10);
        // Hardware ID 0x43 and firmware 7.13 differ from the first axis, so the start-up test can
        // tell that the reply was stored in the right axis.
        peer.AddAxis(0x20, 3, 0x43, 7, 13);
        peer.AddIO(0x40);
        peer.AddBase(0x05);
    }
    void TearDown() override {
        protocol->Disconnect();
        StateSingleton::m_Instance.opMode.store(m_Mode);
    }

    // Frames the protocol wrote since the last call.
    std::vector<Sent> TakeSent() {
        std::vector<Sent> sent;
        for (auto const& written : bus->GetWrittenFrames()) {
            // The bus records the frames of every participant. Comparing the sender leaves out the
            // peer's replies and injected frames, which is why a test may call this before the
            // replies have settled.
            if (written.sender == can.get()) {
                CanMessage const& f = written.frame;
                // The pointer pair copies exactly `GetLength()` bytes: a frame of length 2 yields
                // two entries.
                sent.push_back({f.GetId().GetValue(), f.GetLength(), {f.GetData(), f.GetData() + f.GetLength()}});
            }
        }
        // Clears the whole record, including the frames skipped above, so the next call starts
        // from an empty list.
        bus->ClearWrittenFrames();
        return sent;
    }

    // Lets every frame on the way reach its reader.
    void Settle() {
        // One round lets the peer handle the requests and the interface read the replies. The
        // second round covers frames that were set off by the first. A failed ASSERT returns from
        // this helper only; the calling test goes on.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(peer.WaitUntilIdle());
            ASSERT_TRUE(can->WaitUntilIdle(std::chrono::seconds(5)));
        }
    }

    // For tests that aren't about connecting. Settling first lets the start-up replies arrive, and
    // the final TakeSent throws the connection frames away, so later expectations list just the
    // frames of the commands under test.
    void ConnectQuietly() {
        protocol->Connect();
        Settle();
        TakeSent();
    }

    Tarvik::Test::TempDir dir;
    // Declaration order matters here: `can` and `peer` are initialised from `bus`, so it has to be
    // declared above them. Members are destroyed in reverse, so the fixture lets go of the
    // protocol first and of the directory with its files last.
    std::shared_ptr<CanBusMemory> bus = std::make_shared<CanBusMemory>();
    std::shared_ptr<CANInterfaceMemory> can = std::make_shared<CANInterfaceMemory>(bus);
    BvkModulePeer peer{bus};
    std::shared_ptr<RecordingProtocol> protocol;
    int m_Mode{0};
};

TEST_F(BvkProtocol, ConnectPingsEveryModuleBaseLastThenSetsTheLed) {
    protocol->AddDIOModule(CanId(0x40), 4, 4, -1);
    // Drops whatever adding the module may have written, so that the list below starts with the
    // first frame of Connect.
    TakeSent();
    LogCapture log;
    protocol->Connect();
    ASSERT_TRUE(protocol->GetConnectionStatus());
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "BvkCANv2: Connecting..."));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "BvkCANv2: Connection succeeded"));
    // The count covers the two axes and the IO module. The base is pinged as well, but it isn't
    // part of the number.
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "BvkCANv2: Sending Ping to 3 modules..."));
    // Every axis is disabled first: one still enabled from before a bus loss
    // is driven again only after an enable.
    std::vector<Sent> const expected = {
        {0x10, 2, {0x01, 0x0A}},
        {0x20, 2, {0x01, 0x0A}},
        {0x10, 2, {0x01, 0xCC}},
        {0x20, 2, {0x01, 0xCC}},
        {0x40, 2, {0x01, 0xCC}},
        {0x05, 2, {0x01, 0xCC}},
        {0x05, 8, {0x01, 0x30, 0x00, 0x96, 0x00, 0x00, 0x00, 0x00}},
    };
    // The order is part of the contract: disable both axes, ping axes, IO module and base, then
    // set the LED. The LED frame carries its three values in bytes 3 to 5, so this one equals
    // `SetLED(150, 0, 0)` with 150 = 0x96.
    EXPECT_EQ(TakeSent(), expected);

    // The modules answer the pings with their start-up messages.
    Settle();
    // The replies arrive on the reader thread, so these fields may be read only after Settle.
    EXPECT_EQ(protocol->robotAxes[0]->startupInfoReceived.load(), 1);
    EXPECT_EQ(protocol->robotAxes[1]->hardwareId.load(), 0x43);
    EXPECT_EQ(protocol->robotAxes[1]->firmwareMajor.load(), 7);
    EXPECT_EQ(protocol->robotAxes[1]->firmwareMinor.load(), 13);
    EXPECT_EQ(protocol->digitalIOModules[0]->hardwareId.load(), 0x20);
    // The version is shown twice: as decimal 7.13 and as one hexadecimal number with the major
    // part in the high byte, 7 * 256 + 13 = 0x70D. Identifier 0x21 is the axis's own 0x20 plus 1.
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "BvkCANv2: Received startup message on ID 0x21 (axis 2?): HW-ID '0x43' "
                                             "'Stepper controller XC', version 7.13 (0x70D)"));
}

TEST_F(BvkProtocol, ConnectWithoutBaseModuleSendsNoLed) {
    // A robot without a base has a null pointer here. Connect has to leave out both the base ping
    // and the LED frame, while the four axis frames stay as they were.
    protocol->baseModule = nullptr;
    protocol->Connect();
    std::vector<Sent> const expected = {
        {0x10, 2, {0x01, 0x0A}}, {0x20, 2, {0x01, 0x0A}}, {0x10, 2, {0x01, 0xCC}}, {0x20, 2, {0x01, 0xCC}}};
    EXPECT_EQ(TakeSent(), expected);
}

TEST_F(BvkProtocol, ConnectWithoutBusSaysSoAndSendsNothing) {
    // Built without an interface, so there is no bus to open. Connect must return normally, report
    // the missing connection in the log and leave `noError` false.
    auto const lonely = std::make_shared<HardwareProtocolBvkCANV2>();
    LogCapture log;
    lonely->Connect();
    EXPECT_FALSE(lonely->GetConnectionStatus());
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "BvkCANv2: No connection!"));
    EXPECT_FALSE(lonely->noError.load());
}

TEST_F(BvkProtocol, StartupMessageOfAnUnknownBoardOrModule) {
    ConnectQuietly();
    LogCapture log;
    // The bytes 01 02 03 04 mark a start-up message; byte 5 is the hardware ID and bytes 6 and 7
    // are the version, here 1.2 or 0x102. No axis is configured around 0x33, yet the message is
    // logged: the axis number in the text comes from the identifier, not from a module list.
    bus->Inject(CanId(0x33), 8, 0x01, 0x02, 0x03, 0x04, 0x00, 0x99, 1, 2);
    Settle();
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "BvkCANv2: Received startup message on ID 0x33 (axis 3?): HW-ID '0x99' "
                                             "'unknown', version 1.2 (0x102)"));
    EXPECT_EQ(HardwareProtocolBvkCANV2::BoardName(0x8B), HardwareProtocolBvkCANV2::BoardName(0x8D));
    // Needed beside the comparison above, which would also hold if both numbers were missing from
    // the table and came back as "unknown".
    EXPECT_NE(HardwareProtocolBvkCANV2::BoardName(0x8B), "unknown");
}

TEST_F(BvkProtocol, RestartSendsTwiceToTheAxisOnlyWhenConnected) {
    LogCapture log;
    // Before connecting, the request ends in an error line. Below, the same method on a connected
    // bus writes the request twice to the axis with that index.
    protocol->RestartMotorController(0u);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "BvkCANv2: Can not restart motor controller before connecting."));
    ConnectQuietly();
    protocol->RestartMotorController(1u);
    std::vector<Sent> const twice = {{0x20, 2, {0x01, 0xCF}}, {0x20, 2, {0x01, 0xCF}}};
    EXPECT_EQ(TakeSent(), twice);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "BvkCANv2: Sent restart request to motor controller 1"));
    log.Clear();
    // The robot has axes 0 and 1, so index 2 matches nothing: neither a frame nor a log line
    // results. The log is cleared first so that the earlier restart message doesn't count.
    protocol->RestartMotorController(2u);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_TRUE(log.Fetch().empty());

    protocol->RestartModules();
    Settle();
    // RestartModules also writes other frames, such as the error reset, so the restart requests 01
    // CF are picked out before counting.
    std::vector<Sent> restarts;
    for (Sent const& sent : TakeSent()) {
        if (sent.bytes == std::vector<int>{0x01, 0xCF}) {
            restarts.push_back(sent);
        }
    }
    EXPECT_EQ(restarts.size(), 4u) << "after the error reset, two restarts to each axis";
    EXPECT_EQ(peer.Get(0x10).restarts, 2);
    // Axis 0x20 has two restarts from the single request for axis 1 and two more from
    // RestartModules; axis 0x10 has just the latter two.
    EXPECT_EQ(peer.Get(0x20).restarts, 4);
}

TEST_F(BvkProtocol, CommandFramesGoToTheModule) {
    ConnectQuietly();
    auto const axis = protocol->robotAxes[0];
    EXPECT_TRUE(protocol->EnableModule(axis, false));
    EXPECT_TRUE(protocol->EnableModule(axis, true));
    protocol->ResetModule(axis);
    EXPECT_TRUE(protocol->UnlockEEPROM(CanId(0x20)));
    EXPECT_TRUE(protocol->RequestParameterV2(protocol->robotAxes[1], 2, 2));
    // Asking for a value isn't a write, so the write state must stay idle; otherwise a later
    // acknowledgement could be taken for that of a write.
    EXPECT_EQ(protocol->robotAxes[1]->parameterWriteState.load(), AxisModuleCanV2::ParameterIdle);
    EXPECT_TRUE(protocol->SetParameterV2(protocol->robotAxes[1], 2, 3, 258));
    // The peer may already have acknowledged the write on the reader thread.
    EXPECT_THAT(protocol->robotAxes[1]->parameterWriteState.load(),
                testing::AnyOf(AxisModuleCanV2::ParameterWriteSent, AxisModuleCanV2::ParameterWriteAcknowledged));
    // The address of the latest parameter access is kept in the axis because replies and refusals
    // are matched against it.
    EXPECT_EQ(protocol->robotAxes[1]->parameterAddress[0].load(), 2);
    EXPECT_EQ(protocol->robotAxes[1]->parameterAddress[1].load(), 3);
    // With one argument, SetLED takes a code that is turned into three values; 0x1004 becomes 220,
    // 95, 0. The overload with three arguments puts them into the same bytes 3 to 5 unchanged.
    protocol->SetLED(0x1004);
    protocol->SetLED(1, 2, 3);
    std::vector<Sent> const expected = {
        {0x10, 2, {0x01, 0x0A}},
        {0x10, 2, {0x01, 0x09}},
        {0x10, 2, {0x01, 0x06}},
        {0x20, 2, {0x01, 0xCD}},
        {0x20, 3, {0x96, 0x02, 0x02}},
        {0x20, 7, {0x94, 0x02, 0x03, 0x00, 0x00, 0x01, 0x02}},
        {0x05, 8, {0x01, 0x30, 0x00, 220, 95, 0x00, 0x00, 0x00}},
        {0x05, 8, {0x01, 0x30, 0x00, 1, 2, 3, 0x00, 0x00}},
    };
    // The frames must appear in exactly the order of the calls. The parameter value 258 goes out
    // high byte first as 00 00 01 02, behind the two address bytes 02 03.
    EXPECT_EQ(TakeSent(), expected);
    Settle();
    // The peer stores parameters under index * 256 + subindex, so address 2, 3 has the key 0x203.
    // Finding 258 there shows that the value survived the byte order in both directions.
    EXPECT_EQ(peer.Get(0x20).parameters.at((2 << 8) | 3), 258);

    // Both overloads must cope with a missing base by sending nothing, rather than follow the null
    // pointer.
    protocol->baseModule = nullptr;
    protocol->SetLED(0);
    protocol->SetLED(1, 2, 3);
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(BvkProtocol, BlockingCyclicMessagesIsLogged) {
    LogCapture log;
    protocol->BlockCyclicMessages(true);
    EXPECT_TRUE(protocol->IsCyclicMessagesBlocked());
    protocol->BlockCyclicMessages(false);
    EXPECT_FALSE(protocol->IsCyclicMessagesBlocked());
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "BvkCANv2: Blocking cyclic messages"));
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "BvkCANv2: Unblocking cyclic messages"));
}

// --- detail messages of the axes ---

TEST_F(BvkProtocol, AdvancedErrorInfoLogsOnlyNewBits) {
    ConnectQuietly();
    LogCapture log;
    // Settles, collects the error lines and clears the log, so each call returns what was logged
    // since the previous call. Lines of other levels are dropped.
    auto errors = [&] {
        Settle();
        std::vector<std::string> lines;
        for (auto const& entry : log.Fetch()) {
            if (entry.level == LogLevel::ERROR) {
                lines.push_back(entry.message);
            }
        }
        log.Clear();
        return lines;
    };
    // Byte 1 holds the motor error bits, byte 4 the control bits, byte 5 the gear encoder and byte
    // 6 the motor encoder. The text names the bits that are new but prints the whole byte: after
    // 0x01, a 0x03 is reported as 0x03 with the text of bit 0x02 alone.
    peer.SendAdvancedError(0x20, {0xE0, 0x01});
    EXPECT_EQ(errors(), std::vector<std::string>{"Extended motor error on axis 2 (0x01): Motor not connected"});
    peer.SendAdvancedError(0x20, {0xE0, 0x03});
    EXPECT_EQ(errors(),
              std::vector<std::string>{"Extended motor error on axis 2 (0x03): Over current in single phase"});
    peer.SendAdvancedError(0x20, {0xE0, 0x03});
    EXPECT_TRUE(errors().empty()) << "a repeated message";
    peer.SendAdvancedError(0x20, {0xE0, 0x03, 0, 0, 0x08, 0x01});
    EXPECT_EQ(errors(), std::vector<std::string>{"Extended control error on axis 2 (0x08): No free rotation after "
                                                 "alignment"})
        << "gear bit 0 appearing is no error";
    // Bit 0 of the gear encoder byte works the other way round: its loss, 0x01 to 0x00, is the
    // communication error. Motor and control bits are unchanged from the previous message and so
    // cause no further lines.
    peer.SendAdvancedError(0x20, {0xE0, 0x03, 0, 0, 0x08, 0x00, 0x80});
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Extended encoder V3 GEAR error on axis 2 (0x00): Communication error",
                            "Extended encoder V3 MOTOR error on axis 2 (0x80): Absolute position was inconsistent "
                            "during referencing or anomal error register is set"}));
    // Two frames that must be ignored: the first arrives on base+1 of a known axis, the second
    // comes from 0x60, where the protocol has no axis.
    peer.Send(0x21, 8, {0xE0, 0xFF});
    peer.SendAdvancedError(0x60, {0xE0, 0xFF});
    EXPECT_TRUE(errors().empty()) << "only base+2 of a known axis";
}

TEST_F(BvkProtocol, AbsoluteEncoderLogHasOneLinePerFirstAxisMessage) {
    // Has to be set before connecting, since the log with its header line is started by Connect.
    protocol->logAbsEnc = true;
    // The tool counts as a third axis in the log and makes each data line three columns longer.
    protocol->AddTool(DeviceID(0x30), 1.0f, 0.0f, -1);
    protocol->robotAxes[0]->actualPosition = 1.5;
    protocol->robotAxes[0]->gearScale = 10.0;
    protocol->robotAxes[0]->gearZero = 5.0;
    ConnectQuietly();
    // Reads the file afresh on each call, so it sees what the protocol has written up to that
    // moment.
    auto lines = [&] {
        std::ifstream file(protocol->absEncLogPath);
        std::vector<std::string> all;
        for (std::string line; std::getline(file, line);) {
            all.push_back(line);
        }
        return all;
    };
    // Just the header so far. It names six axes however many the robot has, so data lines may be
    // shorter than the header.
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "time; MotorPos1; AbsEncPos1; Delta1; MotorPos2; AbsEncPos2; Delta2; MotorPos3; AbsEncPos3; "
                          "Delta3; MotorPos4; AbsEncPos4; Delta4; MotorPos5; AbsEncPos5; Delta5; MotorPos6; "
                          "AbsEncPos6; Delta6; ");

    LogCapture log;
    // The raw value counts hundredths: -100 becomes -1.0. The position is stored in the axis at
    // once, but a line is written when the first axis reports.
    peer.SendAbsoluteEncoder(0x20, 0x7E, -100);
    Settle();
    EXPECT_DOUBLE_EQ(protocol->robotAxes[1]->absoluteEncoderPosition, -1.0);
    EXPECT_EQ(lines().size(), 1u) << "the second axis writes no line";

    peer.SendAbsoluteEncoder(0x10, 0x7E, 10000);
    Settle();
    EXPECT_DOUBLE_EQ(protocol->robotAxes[0]->absoluteEncoderPosition, 100.0);
    auto const all = lines();
    ASSERT_EQ(all.size(), 2u);
    std::vector<std::string> fields;
    std::stringstream stream(all[1]);
    // Splitting at ';' leaves the blank after each separator at the front of the next field, hence
    // the leading spaces in the expected texts.
    for (std::string field; std::getline(stream, field, ';');) {
        fields.push_back(field);
    }
    ASSERT_EQ(fields.size(), 11u) << all[1]; // ten fields and the blank after the last separator
    // Motor position is 1.5 + 5 / 10 = 2, from the position, zero offset and scale set above. The
    // encoder reports 10000 / 100 = 100, and the difference is 98. Field 5 is the -1 stored
    // earlier for the second axis.
    EXPECT_EQ(fields[1], " 2.000000");
    EXPECT_EQ(fields[2], " 100.000000");
    EXPECT_EQ(fields[3], " 98.000000");
    EXPECT_EQ(fields[5], " -1.000000");
    EXPECT_EQ(fields[10], " ");

    // A code other than 0x7E makes the value invalid: the position is reset to 0 instead of
    // keeping the old 100, an error is logged, and a line is still written.
    peer.SendAbsoluteEncoder(0x10, 0x11, 10000);
    Settle();
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "BvkCANv2: AbsEnc Joint 1: Received SPI message code 0x11 not equal to "
                                              "0x7E! Message not valid!"));
    EXPECT_DOUBLE_EQ(protocol->robotAxes[0]->absoluteEncoderPosition, 0.0);
    EXPECT_EQ(lines().size(), 3u);

    // Connecting again starts the file over, which leaves the header alone.
    protocol->Connect();
    EXPECT_EQ(lines().size(), 1u) << "each connection starts a new log";
}

TEST_F(BvkProtocol, AbsoluteEncoderMessagesChangeNothingWhileLoggingIsOff) {
    ConnectQuietly();
    // The same valid message that gives 100 in the test above. With logging off it must not touch
    // the position, and connecting must not have created a file.
    peer.SendAbsoluteEncoder(0x10, 0x7E, 10000);
    Settle();
    EXPECT_DOUBLE_EQ(protocol->robotAxes[0]->absoluteEncoderPosition, 0.0);
    EXPECT_FALSE(std::filesystem::exists(protocol->absEncLogPath));
}

// --- module management ---

TEST_F(BvkProtocol, ToolAxesAreCheckedUpdatedAndReplaced) {
    LogCapture log;
    // Identifier 0 and 65535 are refused, and so is 2048, the first value beyond the 11-bit range
    // of standard CAN identifiers. A refused call leaves the list as it was.
    protocol->AddTool(DeviceID(0), 1.0f, 0.0f, -1);
    protocol->AddTool(DeviceID(65535), 1.0f, 0.0f, -1);
    protocol->AddTool(CanId(2048), 1.0f, 0.0f, -1);
    EXPECT_EQ(protocol->GetToolAxisCount(), 0u);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "BvkCANv2: Could not add tool axis: invalid CAN ID 0"));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "BvkCANv2: Could not add tool axis: invalid CAN ID 65535"));

    protocol->enabled = true;
    // 65534 is accepted although it is larger than a CAN identifier can be; the new axis starts in
    // the state BusDead. Index -1 appends, and adding an axis disables the motors.
    protocol->AddTool(DeviceID(65534), 2.0f, 1.0f, -1);
    EXPECT_EQ(protocol->GetToolAxisCount(), 1u);
    EXPECT_EQ(protocol->enableCalls, 1);
    EXPECT_EQ(protocol->toolAxes[0]->GetState()->GetStatusCode(), Status::HardwareStateCANV2::BusDead);

    // Set again because adding the tool disabled the motors; without it, the unchanged flag
    // further down would prove nothing.
    protocol->enabled = true;
    protocol->toolAxes[0]->referenced = true;
    protocol->AddTool(DeviceID(65534), 2.0f, 1.0f, 0);
    EXPECT_EQ(protocol->enableCalls, 1) << "same values: nothing changes";
    EXPECT_TRUE(protocol->enabled);

    // Holding the pointer lets the test tell an update of the same object from a replacement. A
    // new gear zero keeps the object together with its `referenced` flag, while a new identifier,
    // further down, creates another axis.
    auto const kept = protocol->toolAxes[0];
    protocol->AddTool(DeviceID(65534), 2.0f, 3.0f, 0);
    EXPECT_EQ(protocol->enableCalls, 2);
    EXPECT_EQ(protocol->toolAxes[0], kept) << "updated in place";
    EXPECT_DOUBLE_EQ(kept->gearZero, 3.0);
    EXPECT_TRUE(kept->referenced);

    protocol->AddTool(DeviceID(0x31), 2.0f, 3.0f, 0);
    EXPECT_NE(protocol->toolAxes[0], kept);
    EXPECT_EQ(protocol->toolAxes[0]->canId.GetValue(), 0x31);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Disabling motors due to configuration change"));

    protocol->AddTool(DeviceID(0x32), 1.0f, 0.0f, -1);
    // The list has two tools here, 0x31 and 0x32. An index behind the end removes the last one,
    // unlike RemoveExternalJoint, which ignores such an index.
    protocol->RemoveTool(5);
    ASSERT_EQ(protocol->GetToolAxisCount(), 1u);
    EXPECT_EQ(protocol->toolAxes[0]->canId.GetValue(), 0x31);
}

TEST_F(BvkProtocol, DigitalIOModulesAreNumberedInListOrder) {
    // A negative number of inputs is taken as 0, so it can't wrap round to a huge unsigned count.
    protocol->AddDIOModule(CanId(0x40), -3, 8, -1);
    protocol->AddDIOModule(CanId(0x44), 8, 8, -1);
    protocol->AddDIOModule(CanId(0x48), 8, 8, -1);
    ASSERT_EQ(protocol->GetDigitalIOModuleCount(), 3u);
    EXPECT_EQ(protocol->digitalIOModules[0]->inputCount, 0u);
    std::vector<uint32_t> firsts;
    for (auto const& module : protocol->digitalIOModules) {
        firsts.push_back(module->inputOffset);
        EXPECT_EQ(module->inputOffset, module->outputOffset);
    }
    // Modules get blocks of ten numbers starting at 20, by their place in the list: 20 + 10 *
    // index. Inputs and outputs share the same offset.
    EXPECT_EQ(firsts, (std::vector<uint32_t>{20, 30, 40}));

    protocol->AddDIOModule(CanId(0x44), 2, 2, 1);
    EXPECT_EQ(protocol->digitalIOModules[1]->inputCount, 8u) << "same identifier keeps the old counts";

    LogCapture log;
    // A different identifier at index 1 replaces the module and takes over the new counts. The log
    // counts from one, so index 1 appears as module 2.
    protocol->AddDIOModule(CanId(0x4C), 2, 2, 1);
    EXPECT_EQ(protocol->digitalIOModules[1]->canId.GetValue(), 0x4C);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "BvkCANv2: Replacing DIO module 2, CAN ID old: 0x44 new: 0x4C, 2 inputs, "
                                             "2 outputs"));

    // Removing the first module moves the others up, and they are numbered again: 0x4C now starts
    // at 20 and 0x48 at 30. The -1 that follows removes the last entry, 0x48.
    protocol->RemoveDIOModule(0);
    EXPECT_EQ(protocol->digitalIOModules[0]->inputOffset, 20u);
    EXPECT_EQ(protocol->digitalIOModules[1]->inputOffset, 30u);
    protocol->RemoveDIOModule(-1);
    ASSERT_EQ(protocol->GetDigitalIOModuleCount(), 1u);
    EXPECT_EQ(protocol->digitalIOModules[0]->canId.GetValue(), 0x4C);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "BvkCANv2: Removing DIO module with ID 0x48"));
}

TEST_F(BvkProtocol, ExternalAxesKeepTheirVersionWhenUpdated) {
    ExternalAxis axis;
    axis.canId = 0x50;
    axis.gearScale = 10.0;
    axis.jointMode = ExternalAxis::Velocity;
    axis.controllerType = ExternalAxis::Stepper;
    // A stepper axis is created with protocol version CANV2, and the joint mode is mapped to the
    // matching motion mode.
    protocol->AddExternalJoint(axis, -1);
    ASSERT_EQ(protocol->GetExternalAxisCount(), 1u);
    EXPECT_EQ(protocol->externalAxes[0]->protocolVersion, CANV2);
    EXPECT_EQ(protocol->externalAxes[0]->motionMode, AxisModule::MotionModeVelocity);

    axis.controllerType = ExternalAxis::BLDC;
    axis.jointMode = ExternalAxis::Torque;
    axis.gearScale = 20.0;
    // Same identifier, so the existing axis is updated: mode and scale change, but the version
    // stays CANV2 although the controller type is now BLDC. The version is chosen on creation,
    // which is why the new identifier 0x54 below yields CANV3.
    protocol->AddExternalJoint(axis, 0);
    EXPECT_EQ(protocol->externalAxes[0]->protocolVersion, CANV2);
    EXPECT_EQ(protocol->externalAxes[0]->motionMode, AxisModule::MotionModeTorque);
    EXPECT_DOUBLE_EQ(protocol->externalAxes[0]->gearScale, 20.0);

    axis.canId = 0x54;
    protocol->AddExternalJoint(axis, 0);
    EXPECT_EQ(protocol->externalAxes[0]->protocolVersion, CANV3);
    EXPECT_EQ(protocol->externalAxes[0]->canId.GetValue(), 0x54);

    protocol->AddExternalJoint(axis, -1);
    protocol->enabled = true;
    int const calls = protocol->enableCalls;
    // Index 5 doesn't exist, so nothing is removed and the motors must not be disabled. The -1
    // that follows removes the last axis and does disable them.
    protocol->RemoveExternalJoint(5);
    EXPECT_EQ(protocol->GetExternalAxisCount(), 2u);
    EXPECT_EQ(protocol->enableCalls, calls) << "motors stay enabled";
    protocol->RemoveExternalJoint(-1);
    EXPECT_EQ(protocol->GetExternalAxisCount(), 1u);
    EXPECT_FALSE(protocol->enabled);
}

// External axes configured with a free slot below them, against simulated
// modules: each module gets the set-point of its own slot's joint (E1 joint
// 6 to E3 joint 8) and reports into it, and a remove by slot takes that axis.
TEST_F(BvkProtocol, ExternalAxesKeepTheirSlotsWithAGapBelowThem) {
    struct Case {
        char const* name;
        std::vector<int> slots; // configured, in the order they are added
    };
    constexpr int Ids[3] = {0x50, 0x54, 0x58};
    for (int id : Ids) {
        peer.AddAxis(id);
        // The set-points are read back without enabling the axes.
        peer.Change(id, [](BvkModulePeer::Module& module) { module.followWhileDisabled = true; });
    }
    ConnectQuietly();
    // The cases cover an empty slot below an axis, an empty slot between two axes, and a gap
    // filled after the higher slot was taken.
    for (Case const& c : {Case{"E2 alone", {1}}, Case{"E1 and E3", {0, 2}}, Case{"E3 then E1", {2, 0}}}) {
        SCOPED_TRACE(c.name);
        for (int id : Ids) {
            // The simulated modules outlive each case, so their positions are reset; a leftover
            // value could pass for a set-point that was delivered.
            peer.Change(id, [](BvkModulePeer::Module& module) { module.position = 0; });
        }
        for (int slot : c.slots) {
            ExternalAxis axis;
            axis.number = slot;
            axis.canId = Ids[slot];
            axis.gearScale = 100.0;
            axis.jointMode = ExternalAxis::Position;
            protocol->AddExternalJoint(axis, slot);
        }
        int const highest = *std::max_element(c.slots.begin(), c.slots.end());
        // The list reaches up to the highest slot in use, and empty slots below it count: E2 alone
        // gives 2, E1 and E3 give 3.
        ASSERT_EQ(protocol->GetExternalAxisCount(), static_cast<unsigned>(highest + 1));

        DataTypes::RobotState state;
        state.posJointSetPoint[6] = 11.0f;
        state.posJointSetPoint[7] = 22.0f;
        state.posJointSetPoint[8] = 33.0f;
        protocol->SetJoints(state);
        Settle();
        // The first call sends the set-points, but the replies arrive afterwards. The second call
        // processes them, so that GetJoints returns the reported positions.
        protocol->SetJoints(state); // takes in the replies
        Settle();
        DataTypes::RobotState measured;
        protocol->GetJoints(&measured);
        for (int slot = 0; slot < 3; ++slot) {
            bool const configured = std::find(c.slots.begin(), c.slots.end(), slot) != c.slots.end();
            // 100 counts per unit.
            EXPECT_EQ(peer.Get(Ids[slot]).position, configured ? 100 * (11 * (slot + 1)) : 0) << slot;
            // A slot without an axis must read 0 and not the set-point, although a set-point was
            // given for joints 6 to 8 alike.
            EXPECT_EQ(measured.posJointCurrent[6 + slot], configured ? state.posJointSetPoint[6 + slot] : 0.0f)
                << slot;
        }

        int const lowest = *std::min_element(c.slots.begin(), c.slots.end());
        // Removing by slot must not move the others: with E1 and E3 configured, 0x58 has to stay
        // at index 2 after E1 is gone.
        protocol->RemoveExternalJoint(lowest);
        std::vector<std::shared_ptr<AxisModule>> const left = protocol->GetExternalAxes();
        for (int slot : c.slots) {
            auto const index = static_cast<std::size_t>(slot);
            // An index beyond the list and an empty slot both end as a null pointer, which the
            // comparison below treats as -1.
            auto const* module = index < left.size() ? dynamic_cast<CanModule const*>(left[index].get()) : nullptr;
            EXPECT_EQ(module != nullptr ? module->canId.GetValue() : -1, slot == lowest ? -1 : Ids[slot]) << slot;
        }
        // Empties the list for the next case. -1 takes the last entry, so the count falls until
        // nothing is left.
        while (protocol->GetExternalAxisCount() > 0) {
            protocol->RemoveExternalJoint(-1);
        }
    }
}

// A platform of `wheels` wheels whose identifiers reach past one byte.
PlatformAxes Wheels(int wheels) {
    PlatformAxes platform;
    for (int i = 0; i < wheels; ++i) {
        // Gives 0x160, 0x164, 0x168 and so on. The platform keeps the low byte, so the second
        // wheel is found as 0x64.
        platform.canIds.push_back(0x100 + 0x60 + 4 * i);
    }
    platform.gearScale = 7.5f;
    return platform;
}

TEST_F(BvkProtocol, PlatformsOfMoreThanFourAxesAreRefused) {
    protocol->AddPlatform(Wheels(4));
    ASSERT_EQ(protocol->GetPlatformAxisCount(), 4u);
    EXPECT_EQ(protocol->platformAxes[1]->canId.GetValue(), 0x64) << "one byte of the identifier";
    EXPECT_DOUBLE_EQ(protocol->platformAxes[1]->gearScale, 7.5);
    EXPECT_DOUBLE_EQ(protocol->platformAxes[1]->gearZero, 0.0);

    protocol->enabled = true;
    // The inner try checks the message text and throws again, so that the outer macro can check
    // the exception type as well.
    EXPECT_THROW(
        {
            try {
                protocol->AddPlatform(Wheels(5));
            } catch (std::out_of_range const& e) {
                EXPECT_STREQ(e.what(), "Can not add more than 4 platform axes");
                throw;
            }
        },
        std::out_of_range);
    // A refused platform also drops the four axes that were there before, and the motors end up
    // disabled.
    EXPECT_EQ(protocol->GetPlatformAxisCount(), 0u);
    EXPECT_FALSE(protocol->enabled);
}

TEST_F(BvkProtocol, LookupsByIdentifierAndIndex) {
    protocol->AddTool(DeviceID(0x14), 1.0f, 0.0f, -1);
    // A message belongs to the axis whose identifier lies 0 to 3 below it: 0x17 is 0x14 + 3 and
    // 0x13 is 0x10 + 3. GetAxisByCANID wants the exact identifier, so 0x17 finds nothing there.
    EXPECT_EQ(protocol->GetAxisByMessageID(CanId(0x17))->canId.GetValue(), 0x14);
    EXPECT_EQ(protocol->GetAxisByMessageID(CanId(0x13))->canId.GetValue(), 0x10);
    EXPECT_EQ(protocol->GetAxisByCANID(CanId(0x17)), nullptr);
    EXPECT_EQ(protocol->GetAxisByCANID(CanId(0x14)), protocol->toolAxes[0]);
    EXPECT_EQ(protocol->GetAxisByMessageID(CanId(0x7F0)), nullptr);
    try {
        protocol->GetRobotAxis(2);
        ADD_FAILURE() << "no robot axis 2";
    } catch (std::out_of_range const& e) {
        // `rfind` with position 0 tests for a prefix, which leaves the rest of the message open.
        EXPECT_EQ(std::string(e.what()).rfind("tried to access invalid robot axis number: ", 0), 0u) << e.what();
    }
    EXPECT_THROW(protocol->GetDigitalIOModule(0), std::out_of_range);
    EXPECT_EQ(protocol->GetDigitalInputCntDefault(), 7u);
    EXPECT_EQ(protocol->GetDigitalOutputCntDefault(), 7u);
}

// --- module lists changed while frames arrive ---

TEST(BvkModulesConcurrency, ListsChangeWhileTheReaderWalksThem) {
    auto const bus = std::make_shared<CanBusMemory>();
    auto const can = std::make_shared<CANInterfaceMemory>(bus);
    auto const protocol = std::make_shared<HardwareProtocolBvkCANV2>(can, CANV3);
    // The hook holds a shared pointer to the protocol, which in turn was given the interface. It
    // is therefore taken off at the end of the test, as the two could otherwise keep each other
    // alive.
    can->m_ReceiveCallback = [protocol](CanMessage const& frame) { return protocol->ReceiveCallback(frame); };
    ASSERT_TRUE(can->Connect());
    protocol->gapMS = 0.0f;

    std::atomic<bool> stop{false};
    // Sends start-up and error messages for identifiers 0x20 to 0x3C, which the tools and external
    // axes below use, so the reader looks up axes while they are added and removed. `n` wraps from
    // 255 to 0 without disturbing the sequence, because 256 is a multiple of 8.
    std::thread sender([&] {
        uint8_t n = 0;
        while (!stop.load()) {
            int const id = 0x20 + 4 * (n % 8);
            bus->Inject(CanId(id + 1), 8, 0x01, 0x02, 0x03, 0x04, 0, 0x50, 1, n);
            bus->Inject(CanId(id + 2), 8, 0xE0, n, 0, 0, 0, 0, 0, 0);
            ++n;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    for (int round = 0; round < 200; ++round) {
        protocol->AddTool(DeviceID(0x20 + 4 * (round % 8)), 1.0f, 0.0f, -1);
        protocol->AddDIOModule(CanId(0x40 + 4 * (round % 4)), 4, 4, -1);
        ExternalAxis axis;
        axis.canId = 0x30 + 4 * (round % 4);
        // Every third round addresses slot 0 instead of appending, so the reader also meets
        // replaced and updated axes. The number of external axes is therefore less plain than the
        // other two and isn't checked.
        protocol->AddExternalJoint(axis, round % 3 == 0 ? 0 : -1);
        (void)protocol->GetModuleStates();
        if (round % 2 == 1) {
            protocol->RemoveTool(-1);
            protocol->RemoveDIOModule(0);
            protocol->RemoveExternalJoint(-1);
        }
    }
    // The sender has to be joined before the interface is disconnected and before the locals it
    // refers to go out of scope.
    stop = true;
    sender.join();
    can->Disconnect();
    can->m_ReceiveCallback = CANInterface::ReceiveHook::Function();
    // 200 rounds add one tool each and the 100 odd rounds remove one, which leaves 100. The same
    // sum holds for the IO modules.
    EXPECT_EQ(protocol->GetToolAxisCount(), 100u);
    EXPECT_EQ(protocol->GetDigitalIOModuleCount(), 100u);
}

TEST(BvkModulesConcurrency, AProtocolDestroyedWhileFramesArriveIsNotCalledAnyMore) {
    auto const bus = std::make_shared<CanBusMemory>();
    auto const can = std::make_shared<CANInterfaceMemory>(bus);
    Tarvik::Test::TempDir dir;
    std::string const path = (dir / "robot.xml").string();
    std::ofstream(path) << "<Robot><BusConfiguration GapMS=\"0\"><Joints NrOfJoints=\"1\"/>"
                           "<Joint0 ID=\"16\" GearScale=\"1\" GearZero=\"0\"/></BusConfiguration>"
                           "<Referencing/></Robot>";
    // Checked before the thread starts: a failed ASSERT returns from the test, and destroying a
    // thread that hasn't been joined ends the process.
    ASSERT_TRUE(can->Connect());
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop.load()) {
            bus->Inject(CanId(0x11), 8, 0x01, 0x02, 0x03, 0x04, 0, 0x50, 1, 2);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    // Each round gives the protocol a millisecond of traffic and then drops the test's pointer
    // while frames keep coming. What is tested is that this neither crashes nor hangs; there is no
    // value to compare.
    for (int round = 0; round < 20; ++round) {
        auto protocol = std::make_shared<HardwareProtocolBvkCANV2>(can, CANV2);
        protocol->Init("robot", "type", path);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    sender.join();
    // The reader must still be able to work off its queue after twenty protocols have come and
    // gone.
    EXPECT_TRUE(can->WaitUntilIdle(std::chrono::seconds(5)));
    can->Disconnect();
}

} // namespace
} // namespace Tarvik::Hardware
