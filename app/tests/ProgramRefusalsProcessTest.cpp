// The Tarvik program on a copy of the sample project in simulation, driven
// by a PC client as a programmer would: what a program or a variable command
// asks is done, or refused with its reason, never acknowledged and dropped.
// The sample arm has no external axes.

#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "interface/tests/OvixTestSupport.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::Program;
using Tarvik::Test::ProgramFile;
using Tarvik::Test::ShowOutputOnFailure;
using Tarvik::Test::Script::EnableUntilReady;
using Tarvik::Test::Script::ScriptClient;
using Tarvik::Test::Script::StartsWith;

// Upper bound for the wait on the Ovix port line. OvixListeningPort returns as soon as the line is
// out or the program has ended, so the full time passes only when the program runs without
// printing it.
constexpr auto StartDeadline = 120s;
// Given to WaitForExit in place of its 30 second default.
constexpr auto ExitDeadline = 120s;

bool Contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// Every test gets its own copy of the sample data, its own program process and its own client, so
// variables and program files of one test cannot reach another. Within a test they do persist from
// one command to the next.
class ProgramRefusalsProcess : public ::testing::Test {
protected:
    void SetUp() override {
        Tarvik::Test::CopySampleData(folder);
        // The port in use is not known in advance with this argument, so it is read from the
        // program's output below.
        program = std::make_unique<Program>(folder, std::vector<std::string>{"-s", "--port", "0"});
        // It keeps a reference to the Program, so it must go before the Program does. The
        // temporary copied here is destroyed at the end of the statement and prints only if the
        // test has failed by then.
        show = std::make_unique<ShowOutputOnFailure>(ShowOutputOnFailure{*program});
        int const port = Tarvik::Test::OvixListeningPort(*program, StartDeadline);
        // The port is -1 when the line did not come in time or the program ended without it. A
        // fatal failure in SetUp skips the test body but not TearDown, which therefore has to cope
        // with members that were never set.
        ASSERT_GT(port, 0) << program->All().substr(0, 4000);
        client = std::make_unique<ScriptClient>(port, "PC");
        auto const role = client->AwaitRole();
        // A missing answer and the answer false both fail here.
        ASSERT_TRUE(role.has_value() && *role) << "no active snapshot";
        ASSERT_TRUE(EnableUntilReady(*client)) << "the hardware did not become ready";
    }
    void TearDown() override {
        // The client is null when SetUp stopped before connecting. Closed() has to be asked before
        // Close(), or the test's own closing could be taken for the server's.
        if (client) {
            EXPECT_FALSE(client->Closed()) << "the server closed the connection";
            client->Close();
        }
        if (program) {
            program->Type("exit");
            // A timeout gives -1000 and a death by signal 128 plus the signal number, so only a
            // regular exit with status 0 passes. A program that is still running is killed later
            // by the destructor of Program.
            EXPECT_EQ(program->WaitForExit(ExitDeadline), 0);
        }
        // Destroyed after the exit check, so that a failure of that check also prints the output,
        // including what the program wrote while shutting down.
        show.reset();
    }

    void Write(std::string const& name, std::vector<std::string> const& commands) {
        std::ofstream(folder / "Data" / "Programs" / name) << ProgramFile(commands);
    }

    // Loads a program: the text of its load's EXECERROR, or "" when it loaded.
    std::string Load(std::string const& name) {
        // Taken before the command is sent, so that the search below covers the frames of this
        // load and not an error of an earlier one.
        std::size_t const mark = client->Frames().size();
        client->Command("CMD LoadProgram " + name);
        std::string const info = client->Query("CMD GetProgramInfo", "INFO ProgramInfo ");
        // The space after the name makes the whole name match, not just the beginning of a longer
        // one.
        if (StartsWith(info, "INFO ProgramInfo " + name + " ")) {
            return "";
        }
        auto const refused = client->AwaitFrom(
            mark, [&](std::string const& t) { return StartsWith(t, "EXECERROR ") && Contains(t, name); });
        // Without an EXECERROR the result is still not empty, so a load that failed silently
        // cannot pass for a successful one.
        return refused ? refused->text : "<not loaded, no EXECERROR> " + info;
    }

    // Loads and starts a program and waits for its end: the first EXECEND or
    // EXECERROR frame of it, or "<no end>".
    std::string Run(std::string const& name) {
        // A refused load is returned as the result and nothing is started, so an EXECERROR from
        // Run can stem from the load as well as from the execution.
        std::string const refused = Load(name);
        if (!refused.empty()) {
            return refused;
        }
        // A new mark, so that only frames from the start onwards count as the program's end.
        std::size_t const mark = client->Frames().size();
        // This cannot be an ASSERT, which needs a function returning void. If the start is
        // refused, the wait below still runs.
        EXPECT_EQ(client->Command("CMD StartProgram"), "CMDACK");
        auto const end = client->AwaitFrom(mark, [&](std::string const& t) {
            return (StartsWith(t, "EXECEND ") || StartsWith(t, "EXECERROR ")) && Contains(t, name);
        });
        return end ? end->text : "<no end>";
    }

    // Returns the whole reply, so a test can compare the value as printed, or the VARERROR line of
    // a variable that does not exist.
    std::string Number(std::string const& variable) {
        return client->Query("VAR GetNrVariable " + variable, "VARINFO ValueNrVariable " + variable);
    }

    // The order of these members matters: folder is initialised from temp, and destruction runs
    // backwards, so the client, the output printer and the program are gone before the temporary
    // folder is.
    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
    std::unique_ptr<Program> program;
    std::unique_ptr<ShowOutputOnFailure> show;
    std::unique_ptr<ScriptClient> client;
};

// Moves of external axes the arm does not have stop the program with their
// reason; a move of the arm's own joints still runs.
TEST_F(ProgramRefusalsProcess, MovesOfExternalAxesTheArmDoesNotHaveStopWithTheirReason) {
    // An absolute joint move: the reason says "to 30".
    Write(
        "JointE1.xml",
        {R"(<Joint Nr="1" Source="numerical" a1="0" a2="0" a3="0" a4="0" a5="90" a6="0" e1="30" e2="0" e3="0" velPercent="50" acc="50" smooth="0" AbortCondition="false"/>)"});
    // A relative move: the reason says "by 25", the distance and not a target.
    Write(
        "RelativeE1.xml",
        {R"(<Relative Nr="1" MoType="joint" a1="0" a2="0" a3="0" a4="0" a5="0" a6="0" e1="25" e2="0" e3="0" velPercent="50" acc="50" smooth="0" AbortCondition="false"/>)"});
    // A Cartesian target with e1 and e2 at 0 and only e3 set, so the reason has to name E3 and not
    // simply the first external axis.
    Write(
        "JointToCartE3.xml",
        {R"(<JointToCart Nr="1" Source="numerical" x="300" y="0" z="400" a="180" b="0" c="180" e1="0" e2="0" e3="5" velPercent="50" acc="50" smooth="0" AbortCondition="false"/>)"});
    // The counterpart: e1 to e3 are present but 0, which must not be refused.
    Write(
        "JointOnly.xml",
        {R"(<Joint Nr="1" Source="numerical" a1="5" a2="0" a3="0" a4="0" a5="90" a6="0" e1="0" e2="0" e3="0" velPercent="50" acc="50" smooth="0" AbortCondition="false"/>)"});
    struct Row {
        char const* file;
        char const* reason; // nullptr: the program ends as planned
    } const rows[] = {
        {"JointE1.xml", "no external axis E1: the command Nr 1 (line 4) moves it to 30"},
        {"RelativeE1.xml", "no external axis E1: the command Nr 1 (line 4) moves it by 25"},
        {"JointToCartE3.xml", "no external axis E3: the command Nr 1 (line 4) moves it to 5"},
        {"JointOnly.xml", nullptr},
    };
    // All rows run on the same program process, so each refused move must leave it able to load
    // and run the next file. The last row shows that a normal move still works after three stops.
    for (Row const& row : rows) {
        SCOPED_TRACE(row.file);
        std::string const end = Run(row.file);
        if (row.reason == nullptr) {
            EXPECT_TRUE(StartsWith(end, "EXECEND ") && Contains(end, " PLAN")) << end;
        } else {
            EXPECT_TRUE(StartsWith(end, "EXECERROR ") && Contains(end, row.reason)) << end;
        }
    }
}

// Variable commands that cannot do what they say answer CMDERROR with the
// reason; the ones that can do it.
TEST_F(ProgramRefusalsProcess, VariableCommandsAreDoneOrRefusedWithTheirReason) {
    // The rows build on each other and must stay in this order. The first CreateNewVariable makes
    // unnamedVariable, which is set to 7.5. The second finds that name taken and makes
    // unnamedVariable1, so renaming the first to it is refused, while renaming unnamedVariable1 to
    // spare succeeds.
    struct Row {
        char const* body;
        char const* reply;
    } const rows[] = {
        {"CMD ChangeNumVariable nosuch 5", "CMDERROR no variable nosuch"},
        {"CMD ChangeVariableName nosuch2 y", "CMDERROR no variable nosuch2"},
        {"CMD ChangePosVariable nosuch3 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", "CMDERROR no variable nosuch3"},
        {"CMD CreateNewVariable cv", "CMDERROR unknown kind of variable cv, Number or Position"},
        {"CMD CreateNewVariable Number", "CMDACK"},
        {"CMD ChangeNumVariable unnamedVariable 7.5", "CMDACK"},
        {"CMD ChangeNumVariable unnamedVariable nan", "CMDERROR value is not a finite number"},
        {"CMD CreateNewVariable Number", "CMDACK"},
        {"CMD ChangeVariableName unnamedVariable unnamedVariable1",
         "CMDERROR a variable unnamedvariable1 exists already"},
        {"CMD ChangeVariableName unnamedVariable1 spare", "CMDACK"},
    };
    for (Row const& row : rows) {
        EXPECT_EQ(client->Command(row.body), row.reply) << row.body;
    }
    // Still 7.5, so neither the refused nan nor the refused renaming touched the variable. The
    // query in lower case finds what the commands spelled unnamedVariable.
    EXPECT_EQ(Number("unnamedvariable"), "VARINFO ValueNrVariable unnamedvariable 7.5");
    // The second variable under its new name, with the 0 it was created with.
    EXPECT_EQ(Number("spare"), "VARINFO ValueNrVariable spare 0");
    // The refused creation and the refused renaming left no variable behind under the names they
    // were given.
    EXPECT_EQ(Number("cv"), "VARERROR ValueNrVariable cv variable_not_known");
    EXPECT_EQ(Number("y"), "VARERROR ValueNrVariable y variable_not_known");
}

// A value that is not a number a variable can hold is refused at load with
// the command and the value; a result that is not one stops the program.
TEST_F(ProgramRefusalsProcess, NumbersThatAreNotFiniteAreRefusedWithTheCommandAndTheValue) {
    Write("StoreAbc.xml", {R"(<Store Nr="1" Type="number" Name="v" Value="abc"/>)"});
    Write("Store1e40.xml",
          {R"(<Comment Nr="1" Descr="big"/>)", R"(<Store Nr="2" Type="number" Name="v" Value="1e40"/>)"});
    Write("StoreNan.xml", {R"(<Store Nr="1" Type="number" Name="v" Value="nan"/>)"});
    // Only the third of six numbers is bad; the message quotes the whole Value.
    Write("StorePoseNan.xml", {R"(<Store Nr="1" Type="position" Name="p" Value="1 2 nan 0 0 0"/>)"});
    Write(
        "JointNan.xml",
        {R"(<Joint Nr="1" Source="numerical" a1="0" a2="nan" a3="0" a4="0" a5="90" a6="0" velPercent="50" acc="50" smooth="0" AbortCondition="false"/>)"});
    Write("RelativeInf.xml",
          {R"(<Relative Nr="1" MoType="cartbase" x="1e40" vel="50" acc="50" smooth="0" AbortCondition="false"/>)"});
    // The first command is valid and the bad literal is in the second. The refusal has to come at
    // load, before the Store could create v.
    Write("MathLiteral.xml", {R"(<Store Nr="1" Type="number" Name="v" Value="2"/>)",
                              R"(<MathOperator Nr="2" Function="multiply" FirstOperand="v" SecondOperand="1e40"/>)"});
    struct Row {
        char const* file;
        char const* refusal;
    } const rows[] = {
        {"StoreAbc.xml",
         R"(Unknown or invalid command 'Store' in program (Nr 1, line 4): Value "abc" is not a finite number)"},
        {"Store1e40.xml",
         R"(Unknown or invalid command 'Store' in program (Nr 2, line 5): Value "1e40" is not a finite number)"},
        {"StoreNan.xml",
         R"(Unknown or invalid command 'Store' in program (Nr 1, line 4): Value "nan" is not a finite number)"},
        {"StorePoseNan.xml", R"(Value "1 2 nan 0 0 0" is not a finite number)"},
        {"JointNan.xml",
         R"(Unknown or invalid command 'Joint' in program (Nr 1, line 4): a2 "nan" is not a finite number)"},
        {"RelativeInf.xml",
         R"(Unknown or invalid command 'Relative' in program (Nr 1, line 4): x "1e40" is not a finite number)"},
        {"MathLiteral.xml",
         R"(command 'MathOperator' in program (Nr 2, line 5): SecondOperand "1e40" is not a finite number)"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.file);
        // Load and not Run: these files must be refused without being started.
        std::string const refused = Load(row.file);
        EXPECT_TRUE(Contains(refused, row.refusal)) << refused;
    }
    // No Store of these files was executed, not even the valid one in MathLiteral.xml.
    EXPECT_EQ(Number("v"), "VARERROR ValueNrVariable v variable_not_known");

    // 1e30 * 1e30 stops the program with its reason, as a division by zero
    // does, and writes nothing.
    Write("Overflow.xml", {R"(<Store Nr="1" Type="number" Name="big" Value="1e30"/>)",
                           R"(<MathOperator Nr="2" Function="multiply" FirstOperand="big" SecondOperand="big"/>)",
                           R"(<Store Nr="3" Type="number" Name="after" Value="1"/>)"});
    // 1e30 is accepted as a value, so the file loads. The product 1e60 would fit a double but not
    // the range of a float, and it stops the program at Nr 2.
    std::string const end = Run("Overflow.xml");
    EXPECT_TRUE(StartsWith(end, "EXECERROR ") && Contains(end, "MathOperator multiply gives 1e+60")) << end;
    // MathOperator writes its result into the first operand. The old value shows that the refused
    // product was not stored, and the missing variable after shows that Nr 3 did not run.
    EXPECT_EQ(Number("big"), "VARINFO ValueNrVariable big 1e+30");
    EXPECT_EQ(Number("after"), "VARERROR ValueNrVariable after variable_not_known");
}

// Number variables keep what a double keeps: a counter at 2^24 grows by 1.
TEST_F(ProgramRefusalsProcess, NumberVariablesKeepDoubles) {
    // Three separate calculations: Nr 1 to 3 count past 2^24 with literal operands, Nr 4 to 6 do
    // it with a stored literal and two variables, and Nr 7 to 10 make a rounding error visible.
    Write("Counter.xml",
          {R"(<Store Nr="1" Type="number" Name="counter" Value="16777216"/>)",
           R"(<MathOperator Nr="2" Function="add" FirstOperand="counter" SecondOperand="1"/>)",
           R"(<MathOperator Nr="3" Function="subtract" FirstOperand="counter" SecondOperand="16777216"/>)",
           R"(<Store Nr="4" Type="number" Name="stored" Value="16777217"/>)",
           R"(<Store Nr="5" Type="number" Name="base" Value="16777216"/>)",
           R"(<MathOperator Nr="6" Function="subtract" FirstOperand="stored" SecondOperand="base"/>)",
           R"(<Store Nr="7" Type="number" Name="fine" Value="0.1"/>)",
           R"(<MathOperator Nr="8" Function="multiply" FirstOperand="fine" SecondOperand="3"/>)",
           R"(<MathOperator Nr="9" Function="subtract" FirstOperand="fine" SecondOperand="0.3"/>)",
           R"(<MathOperator Nr="10" Function="multiply" FirstOperand="fine" SecondOperand="1e16"/>)"});
    std::string const end = Run("Counter.xml");
    EXPECT_TRUE(StartsWith(end, "EXECEND ") && Contains(end, " PLAN")) << end;
    // 16777216 + 1 - 16777216 is 1. A float cannot hold 16777217 and would give 0.
    EXPECT_EQ(Number("counter"), "VARINFO ValueNrVariable counter 1");
    EXPECT_EQ(Number("stored"), "VARINFO ValueNrVariable stored 1");
    // 0.1 * 3 - 0.3 in double is 5.55e-17; in float it would be 0 or 1.2e-8.
    EXPECT_EQ(Number("fine"), "VARINFO ValueNrVariable fine 0.555112");
}

// A failing command is named by its Nr and its line in the file, block ends
// before it included.
TEST_F(ProgramRefusalsProcess, AFailingCommandIsNamedByItsNrAndLine) {
    Write("Named.xml", {R"(<Store Nr="1" Type="number" Name="n" Value="1"/>)", R"(<If Nr="2" Condition="n = 1"/>)",
                        R"(<Store Nr="3" Type="number" Name="m" Value="2"/>)", R"(<EndIf Nr="4"/>)",
                        R"(<Loop Nr="5" Mode="Count" Times="1"/>)", R"(<EndLoop Nr="6"/>)",
                        R"(<MathOperator Nr="7" Function="add" FirstOperand="n" SecondOperand="nothing"/>)"});
    std::string const end = Run("Named.xml");
    EXPECT_TRUE(StartsWith(end, "EXECERROR ") &&
                Contains(end,
                         "IPO Error in program 'Named.xml', command Nr 7 (line 10): Invalid second operand, must be "
                         "scalar"))
        << end;
}

} // namespace
