/*
 * Sends PROG messages to the server and checks both the answer and the command that each one adds
 * to the interpreter's main program. The table's rows go through the active client in order and
 * share one robot, so the program grows from row to row. The last command before and after a
 * message shows whether something was appended, and a row's own check then looks at its type and
 * values. A second test sends a valid message through the passive client and expects a refusal
 * that leaves no program behind.
 */
#include "interface/tests/OvixProgramTestSupport.h"

#include "programs/commands/CommandDIO.h"
#include "programs/commands/CommandGripper.h"
#include "programs/commands/CommandJoint.h"
#include "programs/commands/CommandLinear.h"
#include "programs/commands/CommandRelative.h"
#include "programs/commands/CommandWait.h"
#include "programs/IPO.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace Tarvik {
namespace {

using Programs::Command;
using Test::ActiveAndPassive;
using Test::NextOf;

// The command appended last to the main interpreter's program, or none.
std::shared_ptr<Command> Last(Programs::IPO& ipo) {
    // The interpreter has no program at all until one is loaded or a first command is appended,
    // and an empty program would give the index -1 below.
    if (ipo.programs.empty() || ipo.CommandCount(0) == 0) {
        return nullptr;
    }
    return ipo.CommandAt(0, ipo.CommandCount(0) - 1);
}

template <typename T>
T* As(std::shared_ptr<Command> const& command) {
    return dynamic_cast<T*>(command.get());
}

// Each message appends one command of its kind with the values it carries and
// the defaults of what it leaves out, or nothing when it is short.
TEST(OvixProg, EachMessageAppendsOneCommandOrAnError) {
    ActiveAndPassive t;
    Programs::IPO& ipo = t.robot().ipo;
    struct Case {
        std::string body; // after "PROG"
        // The whole answer: the message's number, then the number that starts the body, then the
        // reason of an error. A first word that is no number is answered as 0, as in the rows that
        // start with x.
        std::string reply;
        std::function<bool(Command*)> appended; // nullptr: nothing appended
    };
    // The message numbers in the replies follow from a row's position, so a row put in between
    // shifts the numbers of all rows after it.
    std::vector<Case> const cases = {
        {"3 JOINT 10 20 30 0 45 0 EXT 0 0 0 VEL 50", "PROGACK 1 3",
         [](Command* c) {
             // Only VEL is given, so 40 and 20 are the defaults of acceleration and smoothing.
             // Index 1 is the second joint value, 20.
             auto* j = dynamic_cast<Programs::CommandJoint*>(c);
             return j != nullptr && j->m_Target.posJointSetPoint[1] == 20.0f && j->m_Acceleration == 40.0f &&
                    j->m_Smooth == 20.0f;
         }},
        {"3 JOINT 10 20 30 0 45 0 EXT 0 0 0", "PROGERROR 2 3 incomplete_argument", nullptr},
        {"4 LINEAR 100 0 200 0 90 0 EXT 0 0 0 VELMMS 100 ACC 50", "PROGACK 3 4",
         [](Command* c) {
             // ACC 50 has no effect here: without USERFRAME before it the frame is #base and the
             // acceleration stays 40. The next row names a frame and does get its 50.
             auto* l = dynamic_cast<Programs::CommandLinear*>(c);
             return l != nullptr && l->m_UserFrame == "#base" && l->m_Acceleration == 40.0f;
         }},
        {"4 LINEAR 100 0 200 0 90 0 EXT 0 0 0 VELMMS 100 USERFRAME table ACC 50 SM 10", "PROGACK 4 4",
         [](Command* c) {
             auto* l = dynamic_cast<Programs::CommandLinear*>(c);
             return l != nullptr && l->m_UserFrame == "table" && l->m_Acceleration == 50.0f && l->m_Smooth == 10.0f;
         }},
        {"5 GRIPPER 1 2", "PROGERROR 5 5 incomplete_argument", nullptr},
        {"5 GRIPPER 1 2 3", "PROGACK 6 5",
         [](Command* c) {
             auto* g = dynamic_cast<Programs::CommandGripper*>(c);
             return g != nullptr && g->m_GripperValues[2] == 3.0f;
         }},
        {"6 DOUT 3 TRUE", "PROGACK 7 6",
         [](Command* c) {
             auto* d = dynamic_cast<Programs::CommandDIO*>(c);
             return d != nullptr && d->m_Channel == 3 && d->m_State;
         }},
        {"6 DOUT 3 yes", "PROGACK 8 6",
         [](Command* c) {
             // A word such as yes is no error: the command is appended with the state false.
             auto* d = dynamic_cast<Programs::CommandDIO*>(c);
             return d != nullptr && d->m_Channel == 3 && !d->m_State;
         }},
        {"6 DOUT 3", "PROGERROR 9 6 incomplete_argument", nullptr},
        {"8 WAIT 250", "PROGACK 10 8",
         [](Command* c) {
             auto* w = dynamic_cast<Programs::CommandWait*>(c);
             return w != nullptr && w->m_Duration == 250;
         }},
        {"8 WAIT", "PROGERROR 11 8 incomplete_argument", nullptr},
        {"9 RELATIVELINEAR 1 2 3 20", "PROGACK 12 9",
         [](Command* c) {
             // RELATIVELINEAR, RELATIVETOOL and RELATIVEJOINT all become a CommandRelative.
             auto* r = dynamic_cast<Programs::CommandRelative*>(c);
             return r != nullptr && r->m_UserFrame == "#base";
         }},
        {"9 RELATIVELINEAR 1 2 3", "PROGERROR 13 9 incomplete_argument", nullptr},
        {"10 RELATIVETOOL 1 2 3 20 ACC 70", "PROGACK 14 10",
         [](Command* c) {
             auto* r = dynamic_cast<Programs::CommandRelative*>(c);
             return r != nullptr && r->m_Acceleration == 70.0f;
         }},
        {"11 RELATIVEJOINT 1 0 0 0 0 0 EXT 0 0 0 VEL 30 ACC 60 SM 5", "PROGACK 15 11",
         [](Command* c) {
             auto* r = dynamic_cast<Programs::CommandRelative*>(c);
             return r != nullptr && r->m_Acceleration == 60.0f && r->m_Smooth == 5.0f;
         }},
        {"7 ARC 1 2 3", "PROGERROR 16 7 unknown_command", nullptr},
        {"12", "PROGERROR 17 12 unknown_command", nullptr},
        {"x JOINT", "PROGERROR 18 0 incomplete_argument", nullptr},
        {"x ARC", "PROGERROR 19 0 unknown_command", nullptr},
    };
    int id = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.body);
        // Holding the shared pointer keeps the old command alive, so its address can't be reused
        // by a new one and comparing the pointers is reliable.
        std::shared_ptr<Command> const before = Last(ipo);
        t.active->Send(++id, "PROG " + c.body);
        EXPECT_EQ(NextOf(*t.active, {"PROGACK ", "PROGERROR "}), c.reply);
        std::shared_ptr<Command> const after = Last(ipo);
        // A function made from nullptr tests as false, which selects the check that the last
        // command is still the same object.
        if (c.appended) {
            ASSERT_NE(after, before);
            EXPECT_TRUE(c.appended(after.get()));
        } else {
            EXPECT_EQ(after, before);
        }
    }
    // No program was loaded, so the first accepted message created one, and it goes by this name.
    EXPECT_EQ(ipo.GetMainProgramFile(), "new.xml");
}

// The refusal still carries both numbers, 21 of the message and 1 of the command. The empty
// program list shows that not even an empty program is created for it.
TEST(OvixProg, ThePassiveClientBuildsNothing) {
    ActiveAndPassive t;
    t.passive->Send(21, "PROG 1 WAIT 100");
    EXPECT_EQ(NextOf(*t.passive, {"PROGACK ", "PROGERROR "}), "PROGERROR 21 1 client_is_passive");
    EXPECT_TRUE(t.robot().ipo.programs.empty());
}

} // namespace
} // namespace Tarvik
