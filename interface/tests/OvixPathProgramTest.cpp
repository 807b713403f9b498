// A path program end to end from an Ovix client on 127.0.0.1: the client
// uploads a program and its drawing below Data/Programs, loads it (a
// drawing that cannot be read fails the load and the client hears it),
// starts it, and while the control cycle moves the simulated arm along the
// contour, STATUS shows the TCP and the output, and the variable
// "#path_index" counts up and ends at -1.

#include "interface/tests/OvixProgramTestSupport.h"

#include "foundation/Base64.h"
#include "programs/IPO.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace Tarvik {
namespace {

using Programs::IPO;
using Test::ActiveAndPassive;
using Test::NextOf;
using Test::OvixTestClient;

std::string ReplyTo(OvixTestClient& client, int id) {
    std::string const ack = "CMDACK " + std::to_string(id);
    std::string const error = "CMDERROR " + std::to_string(id) + " ";
    auto const reply = client.WaitFor([&](std::string const& t) { return t == ack || t.rfind(error, 0) == 0; });
    return reply ? reply->text : std::string("<none>");
}

int g_Id = 100;

// Uploads `bytes` as Data/<name> in Base64 chunks; true when every step is acknowledged.
bool Upload(OvixTestClient& client, std::string const& name, std::string const& bytes) {
    std::size_t const chunk = 300;
    std::size_t const chunks = (bytes.size() + chunk - 1) / chunk;
    int id = ++g_Id;
    client.Send(id, "CMD UploadFileInit " + name + " " + std::to_string(chunks) + " 1");
    EXPECT_EQ(ReplyTo(client, id), "CMDACK " + std::to_string(id));
    for (std::size_t i = 0; i < chunks; ++i) {
        std::string const piece = bytes.substr(i * chunk, chunk);
        id = ++g_Id;
        client.Send(id, "CMD UploadFileChunk " + std::to_string(i) + " " +
                            Base64::Encode(reinterpret_cast<unsigned char const*>(piece.data()),
                                           static_cast<unsigned>(piece.size())));
        EXPECT_EQ(ReplyTo(client, id), "CMDACK " + std::to_string(id));
    }
    id = ++g_Id;
    client.Send(id, "CMD UploadFileFinish");
    return ReplyTo(client, id) == "CMDACK " + std::to_string(id);
}

// The value after `key` in a STATUS frame.
std::vector<std::string> Fields(std::string const& status, std::string const& key, int count) {
    std::istringstream in(status.substr(status.find(" " + key + " ") + key.size() + 2));
    std::vector<std::string> fields(static_cast<std::size_t>(count));
    for (auto& field : fields) {
        in >> field;
    }
    return fields;
}

std::string Line(float x1, float y1, float x2, float y2) {
    std::ostringstream text;
    text << "0\nLINE\n8\nCUT\n10\n" << x1 << "\n20\n" << y1 << "\n30\n0\n11\n" << x2 << "\n21\n" << y2 << "\n31\n0\n";
    return text.str();
}

TEST(OvixProgramPath, AnUploadedPathProgramRunsAlongItsContour) {
    ActiveAndPassive t;
    t.robot().ipo.replayMode = IPO::SINGLE;
    OvixTestClient& client = *t.active;
    DataTypes::Vector3 const start = t.robot().workingState.posCartRobot.GetTranslation();

    // A square of 20 mm drawn as four touching lines: one contour.
    std::string const drawing = "0\nSECTION\n2\nENTITIES\n" + Line(0, 0, 20, 0) + Line(20, 0, 20, 20) +
                                Line(20, 20, 0, 20) + Line(0, 20, 0, 0) + "0\nENDSEC\n0\nEOF\n";
    std::ostringstream program;
    program << "<?xml version=\"1.0\"?>\n<Program>\n  <Path Nr=\"1\" File=\"square.dxf\" VelMMS=\"50\" "
               "Acceleration=\"100\" Smoothing=\"0\" Channel=\"DOut5\" OffsetX=\""
            << start.x << "\" OffsetY=\"" << start.y << "\" OffsetZ=\"" << start.z << "\"/>\n</Program>\n";
    ASSERT_TRUE(Upload(client, "Programs/cut/square.dxf", drawing));
    ASSERT_TRUE(Upload(client, "Programs/cut/cut.xml", program.str()));

    // A program whose drawing holds a spline is refused, and the client hears it.
    std::string const spline = "0\nSECTION\n2\nENTITIES\n0\nSPLINE\n100\nAcDbSpline\n70\n8\n10\n0\n20\n0\n30\n0\n"
                               "0\nENDSEC\n0\nEOF\n";
    ASSERT_TRUE(Upload(client, "Programs/cut/spline.dxf", spline));
    ASSERT_TRUE(Upload(client, "Programs/cut/bad.xml",
                       "<?xml version=\"1.0\"?>\n<Program>\n  <Path Nr=\"1\" File=\"spline.dxf\"/>\n</Program>\n"));
    client.Send(++g_Id, "CMD LoadProgram cut/bad.xml");
    EXPECT_EQ(ReplyTo(client, g_Id), "CMDERROR " + std::to_string(g_Id) +
                                         " could not load program: CommandPath: Error in DXF File: Splines can not be "
                                         "read!");

    client.Send(++g_Id, "CMD LoadProgram cut/cut.xml");
    ASSERT_EQ(ReplyTo(client, g_Id), "CMDACK " + std::to_string(g_Id));
    std::size_t const started = client.Received().size();
    client.Send(++g_Id, "CMD StartProgram");
    ASSERT_EQ(ReplyTo(client, g_Id), "CMDACK " + std::to_string(g_Id));

    int onTheContour = 0;
    int indexReplies = 0;
    double lastIndex = -1.0;
    auto const deadline = std::chrono::steady_clock::now() + Tarvik::Test::Deadline;
    for (int tick = 0; t.robot().ipo.GetRunState() != IPO::STOPPED && std::chrono::steady_clock::now() < deadline;
         ++tick) {
        t.system.Tick();
        if (tick % 20 != 0) {
            std::this_thread::yield();
            continue;
        }
        t.system.Publish();
        auto const status = client.WaitForPrefix("STATUS ");
        ASSERT_TRUE(status);
        std::vector<std::string> const tcp = Fields(status->text, "POSCARTROBOT", 3);
        unsigned long long const outputs = std::stoull(Fields(status->text, "DOUT", 1)[0], nullptr, 16);
        DataTypes::Vector3 const q{std::stof(tcp[0]) - start.x, std::stof(tcp[1]) - start.y,
                                   std::stof(tcp[2]) - start.z};
        // On an edge of the square (STATUS has one decimal) with the output on.
        bool const onEdge = (std::fabs(q.y) < 0.11f || std::fabs(q.y - 20.0f) < 0.11f || std::fabs(q.x) < 0.11f ||
                             std::fabs(q.x - 20.0f) < 0.11f) &&
                            q.x > -0.11f && q.x < 20.11f && q.y > -0.11f && q.y < 20.11f && std::fabs(q.z) < 0.11f;
        EXPECT_TRUE(onEdge) << status->text;
        if ((outputs & (1ull << 5)) != 0) {
            ++onTheContour;
        }
        client.Send(++g_Id, "VAR GetNrVariable #path_index");
        auto const value = client.WaitForPrefix("VARINFO ValueNrVariable #path_index ");
        ASSERT_TRUE(value);
        double const index = std::stod(value->text.substr(std::strlen("VARINFO ValueNrVariable #path_index ")));
        // The interpreter's thread may end the path (index -1) a few ticks
        // before the run state shows it stopped.
        if (index == -1.0 && lastIndex >= 0.0) {
            continue;
        }
        EXPECT_GE(index, lastIndex);
        lastIndex = std::max(lastIndex, index);
        ++indexReplies;
    }
    ASSERT_EQ(t.robot().ipo.GetRunState(), IPO::STOPPED);
    // The end may have come while the loop waited for other replies.
    std::string end;
    for (std::size_t k = started; k < client.Received().size() && end.empty(); ++k) {
        std::string const& text = client.Received()[k].text;
        if (text.rfind("EXECEND ", 0) == 0 || text.rfind("EXECERROR ", 0) == 0) {
            end = text;
        }
    }
    if (end.empty()) {
        end = NextOf(client, {"EXECEND ", "EXECERROR "});
    }
    EXPECT_EQ(end.rfind("EXECEND ", 0), 0u) << end;
    EXPECT_GT(onTheContour, 10);
    EXPECT_GE(lastIndex, 3.0) << "it passed the corners";
    EXPECT_GT(indexReplies, 10);
    client.Send(++g_Id, "VAR GetNrVariable #path_index");
    auto const last = client.WaitForPrefix("VARINFO ValueNrVariable #path_index ");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text, "VARINFO ValueNrVariable #path_index -1");
    EXPECT_FALSE(t.robot().workingState.digitalOutputs[5]);
}

} // namespace
} // namespace Tarvik
