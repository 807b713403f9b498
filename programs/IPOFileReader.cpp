// Program files: reading one file into a program of the interpreter, linking
// its commands into the graph the interpreter walks, loading its
// sub-programs, and the check of the program header against the robot.

#include "programs/IPO.h"
#include "foundation/StringUtils.h"

#include "programs/commands/CommandFactory.h"
#include "programs/commands/CommandSub.h"
#include "programs/commands/CommandSwitchCase.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace Tarvik::Programs {

namespace {

using Logging::LogLevel;

char const* const DisabledText = "Disabled commands are not supported yet, please update the Grendle software!";

// The version in a program header has to equal this number exactly, so lower and higher ones are
// both refused. It is also the value assumed when the header carries no readable version.
constexpr int RequiredProgramVersion = 15;

// Logs at ERROR and shows a text on the display and to the clients.
// The text may quote a program's name or contents: its control characters are escaped.
void LogAndShow(std::string const& text) {
    std::string const line = StringUtils::EscapeControlCharacters(text);
    Log::addError(line);
    StateSingleton::DisplayAndServerSetMessage(line);
}

// The part after the last slash, backslashes counting as slashes.
std::string ReduceRobotType(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    auto const slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The folder part of a program name, with its trailing slash ("" for none).
std::string DirectoryPart(std::string const& name) {
    auto const slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// One run of the reader over one program file. The interpreter's program
// list may grow while a sub-program loads, so the program is always reached
// through its index, never held by reference.
class ProgramReader {
public:
    // callerIndex is the index of the program whose Sub element started this reading; a negative
    // value, such as the -1 passed by LoadProgramInvoke, means there is no caller and no ancestor
    // is recorded.
    ProgramReader(IPO& ipo, std::string const& fileName, bool quiet, int callerIndex)
        : m_Ipo(ipo), m_FileName(fileName), m_Quiet(quiet), m_CallerIndex(callerIndex) {}

    void Read();

private:
    // An exit that still waits for its target: m_Successor[slot] of the command at this index.
    // Slot 0 is the way on after a command or a whole block, slot 1 the body of a loop or the
    // first branch of an If, slot 2 the Else branch or the default case.
    struct PendingLink {
        int command;
        int slot;
    };

    // Until Read has appended the program, m_Index is -1, which becomes a huge size_t here, and
    // at() throws instead of reaching a wrong program.
    RobotProgram& Program() { return m_Ipo.ReadTarget().at(static_cast<size_t>(m_Index)); }
    std::vector<std::shared_ptr<Command>>& Commands() { return Program().commands; }
    int LastIndex() { return static_cast<int>(Commands().size()) - 1; }
    // Indices come from the pending stack and from LastIndex(), which is -1 for an empty list. The
    // range check turns wrongly nested elements into a load error instead of an access outside the
    // vector.
    Command& At(int index) {
        if (index < 0 || index > LastIndex()) {
            throw std::runtime_error("Unbalanced block elements in program");
        }
        return *Commands()[static_cast<size_t>(index)];
    }
    PendingLink Pop() {
        if (m_Pending.empty()) {
            throw std::runtime_error("Unbalanced block elements in program");
        }
        PendingLink const top = m_Pending.back();
        m_Pending.pop_back();
        return top;
    }
    // Looks at the innermost open entry without removing it. Right after the pending exit of a
    // body has been popped, this is the block that encloses the body, which is how the closing
    // elements find their block.
    int TopCommand() const {
        if (m_Pending.empty()) {
            throw std::runtime_error("Unbalanced block elements in program");
        }
        return m_Pending.back().command;
    }

    std::filesystem::path ProgramsFolder() const { return StateSingleton::m_Instance.rootPath / "Data" / "Programs"; }
    CommandConstruction Construction() const;
    void GiveJointCounts(Command& command) const;

    // Returns whether the element was handled.
    bool HandleElement(tinyxml2::XMLElement* element);
    bool HandlePlain(ProgramElement const& entry, tinyxml2::XMLElement* element);
    bool HandleSub(ProgramElement const& entry, tinyxml2::XMLElement* element);
    // Reads a block-opening command and appends it when valid; its index or -1.
    int OpenBlock(std::shared_ptr<Command> const& command, tinyxml2::XMLElement* element);
    void LogBlockLine(char const* text) const {
        if (!m_Quiet) {
            Log::addInfo(text);
        }
    }

    // Chains the freshly appended command n to the innermost pending exit and leaves n's own slot
    // 0 pending in its place, so the stack depth stays the same.
    void LinkStep(int n);
    void OpeningLink(int n);
    void CloseToBlock();
    void LoopBack();

    IPO& m_Ipo;
    std::string const m_FileName;
    bool const m_Quiet;
    int const m_CallerIndex;
    // Stays -1 until the file has been parsed and the program appended.
    int m_Index{-1};
    std::string m_Directory; // absolute folder of the program file

    // A stack whose last entry is the exit the next command will be linked to. It starts with slot
    // 0 of command 0, so that the very first command finds an entry to pop although nothing
    // precedes it.
    std::vector<PendingLink> m_Pending{{0, 0}};
    int m_OpenLoops{0};
    int m_OpenMatrices{0};
    // One entry per open If, innermost last, telling whether its Else has been read. EndIf needs
    // this to know how many exits of the block are still on the stack.
    std::vector<bool> m_IfElseRead;
    std::vector<bool> m_SwitchDefaultRead;
    // Indices of the open SwitchCase commands, innermost last. LinkStep compares against the last
    // one to recognise a case end that already leads back to its switch.
    std::vector<int> m_SwitchHubs;
    // Why the last command refused its element, when it says so.
    std::string m_Refusal;
};

CommandConstruction ProgramReader::Construction() const {
    CommandConstruction with{m_Ipo.SharedOffsets(), {}, m_Directory};
    // The lambda below captures this shared pointer by value, so the model stays alive for as long
    // as a command keeps the function, even if another model is published meanwhile.
    std::shared_ptr<Kinematic::RobotKinematic const> const model = m_Ipo.GetPublishedKinematic();
    with.cloneKinematic = [model]() -> std::unique_ptr<Kinematic::RobotKinematic> {
        return model != nullptr ? model->clone() : nullptr;
    };
    // Without a published model the limits keep whatever CommandConstruction starts with, and
    // cloneKinematic returns null.
    if (model != nullptr) {
        with.accLin = model->accLin;
        std::copy(std::begin(model->maxJointAccelerations), std::end(model->maxJointAccelerations),
                  std::begin(with.jointAccelerations));
        with.velOri = model->velOri;
        with.jerkLin = model->accLinInc;
    }
    return with;
}

void ProgramReader::GiveJointCounts(Command& command) const {
    // Without a published model the command keeps its defaults of six joints
    // and three external axes.
    if (m_Ipo.GetPublishedKinematic() != nullptr) {
        command.m_NrRobotJoints = m_Ipo.GetNrRobotJoints();
        command.m_NrExternalJoints = m_Ipo.GetNrExternalJoints();
    }
}

void ProgramReader::Read() {
    std::string const ipoName = m_Ipo.GetIPOName();
    if (m_FileName.size() <= 3) {
        LogAndShow(ipoName + " - Empty filename to load!");
        throw std::runtime_error("Empty filename!");
    }

    // The name comes from a client or from a program file: it must stay below
    // the program folder, whatever its ".." elements or symbolic links say.
    std::filesystem::path fullPath;
    try {
        // The resolved path is used only to open the file. The program keeps the name as it was
        // given, and sub-programs are searched by that name.
        fullPath = Filesystem::ResolveBelow(ProgramsFolder(), m_FileName);
    } catch (Filesystem::PathOutsideFolderException const& e) {
        LogAndShow(ipoName + " - Program outside the program directory: " + m_FileName);
        throw std::runtime_error("Program file " + m_FileName + " lies outside the program directory!");
    }
    Log::addInfo(" ");
    Log::instance()->addInternal(LogLevel::INFO, "%s: Starting to read program from %s", ipoName, fullPath.string());

    std::error_code error;
    if (!std::filesystem::is_regular_file(fullPath, error)) {
        LogAndShow(ipoName + " - Program not found: " + m_FileName);
        throw std::runtime_error("Program file " + m_FileName + " not found!");
    }
    // If the size cannot be determined, file_size returns its largest value and sets the error, so
    // the file is not reported as empty; a file that cannot be opened then fails in LoadFile.
    if (std::filesystem::file_size(fullPath, error) == 0 && !error) {
        LogAndShow("File empty: " + m_FileName);
        throw std::runtime_error("Program file " + m_FileName + " empty!");
    }
    // Must be set before the first element is handled, because Construction() passes this folder
    // to each command it builds.
    m_Directory = fullPath.parent_path().string();

    RobotProgram program(m_FileName);
    // The caller is recorded before the elements are read: a Sub element in this file checks the
    // ancestors, and a call back to the caller would otherwise go unnoticed.
    if (m_CallerIndex >= 0) {
        program.AddAncestor(m_CallerIndex);
    }

    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.LoadFile(fullPath.string().c_str()) != tinyxml2::XML_SUCCESS) {
        LogAndShow("XML parsing failed!");
        throw std::runtime_error("XML parsing failed!");
    }
    tinyxml2::XMLElement* root = document.FirstChildElement("Program");
    if (root == nullptr) {
        LogAndShow("No Program element in " + m_FileName);
        throw std::runtime_error("No Program element in program file");
    }

    // Appended only after the file has parsed, so a missing or malformed file adds nothing to the
    // list. An element that fails later leaves the partly read program there. The local object is
    // moved from here and must not be used again.
    m_Index = m_Ipo.AppendProgram(std::move(program));

    tinyxml2::XMLElement* element = root->FirstChildElement();
    if (element == nullptr) {
        throw std::runtime_error("No entries in program");
    }
    for (; element != nullptr; element = element->NextSiblingElement()) {
        m_Refusal.clear();
        bool const handled = HandleElement(element);
        // Plain commands that are disabled have already thrown in SetupAndAddCommand; this catches
        // block and Sub commands, which are appended by another way.
        if (!Commands().empty() && Commands().back()->m_Disabled) {
            throw std::runtime_error(DisabledText);
        }
        if (!handled && std::strcmp(element->Name(), "Header") != 0) {
            char text[256];
            std::snprintf(text, sizeof(text), "Unknown or invalid command '%s' in program", element->Name());
            // Where the element stands, as the programmer finds it in the
            // editor and in the file, and why its command refused it.
            std::string message = text;
            int nr = 0;
            message += element->QueryIntAttribute("Nr", &nr) == tinyxml2::XML_SUCCESS
                           ? StringUtils::Format(" (Nr %d, line %d)", nr, element->GetLineNum())
                           : StringUtils::Format(" (line %d)", element->GetLineNum());
            if (!m_Refusal.empty()) {
                message += ": " + m_Refusal;
            }
            throw std::runtime_error(message);
        }
    }

    // The counter cannot go below zero, since an EndLoop at zero throws, so any other value here
    // means a loop was left open.
    if (m_OpenLoops != 0) {
        throw std::runtime_error("Nr of Loop and EndLoop do not fit!");
    }
    if (!m_IfElseRead.empty()) {
        throw std::runtime_error("Nr of If and EndIf do not fit!");
    }

    int const count = static_cast<int>(Commands().size());
    // A sub-program is read completely while its caller is still handling the Sub element. The
    // caller therefore writes these values last, and they end up describing the outermost program.
    if (&m_Ipo.ReadTarget() == &m_Ipo.programs) {
        // Read into the loaded programs themselves; a list of its own gets
        // these when it takes their place.
        m_Ipo.activeCommandCount = count;
        m_Ipo.activeProgramName = m_FileName;
    }
    Log::instance()->addInternal(LogLevel::INFO, "%s: Program: %s (%d of %d) with %d points", ipoName, m_FileName,
                                 m_Index, static_cast<int>(m_Ipo.ReadTarget().size()), count);
    Log::addInfo(" ");
    if (m_Ipo.type == IPO::Main) {
        StateSingleton::DisplayAndServerSetMessage("Program loaded: " + m_FileName);
    }
}

bool ProgramReader::HandleElement(tinyxml2::XMLElement* element) {
    ProgramElement const* entry = FindProgramElement(element->Name());
    if (entry == nullptr) {
        return false;
    }
    switch (entry->handling) {
    case ElementHandling::Header:
        m_Ipo.CheckHeaderConsistency(element, m_Quiet);
        return true;
    case ElementHandling::Plain:
        return HandlePlain(*entry, element);
    case ElementHandling::Sub:
        return HandleSub(*entry, element);

    case ElementHandling::Loop:
    case ElementHandling::Matrix: {
        int const n = OpenBlock(MakeCommand(*entry, Construction()), element);
        if (n < 0) {
            return false;
        }
        if (entry->handling == ElementHandling::Loop) {
            ++m_OpenLoops;
            // The loop's body exit points to the loop itself until a body command replaces it, so
            // a loop without a body returns to its own command.
            At(n).m_Successor[1] = n;
        } else {
            ++m_OpenMatrices;
        }
        // The order matters: OpeningLink uses up the exit that leads to this block, then the exit
        // after the block is pushed, and the body exit goes on top so that the next command
        // becomes the start of the body.
        OpeningLink(n);
        m_Pending.push_back({n, 0});
        m_Pending.push_back({n, 1});
        return true;
    }
    case ElementHandling::EndLoop:
    case ElementHandling::MatrixEnd: {
        int& open = entry->handling == ElementHandling::EndLoop ? m_OpenLoops : m_OpenMatrices;
        if (open == 0) {
            throw std::runtime_error("EndLoop without Loop!");
        }
        --open;
        LoopBack();
        LogBlockLine(entry->handling == ElementHandling::EndLoop ? "          EndLoop" : "          MatrixEnd");
        return true;
    }

    case ElementHandling::If: {
        int const n = OpenBlock(MakeCommand(*entry, Construction()), element);
        if (n < 0) {
            return false;
        }
        // Both branches lead back to the If until they get commands, so an empty branch simply
        // returns to the block.
        At(n).m_Successor[1] = n;
        At(n).m_Successor[2] = n;
        m_IfElseRead.push_back(false);
        OpeningLink(n);
        // Pushed in reverse order of use. With the If at index 1 the stack ends in (1,0), (1,2),
        // (1,1): the next command fills slot 1, Else uncovers slot 2, and EndIf uncovers slot 0
        // for the command after the block.
        m_Pending.push_back({n, 0});
        m_Pending.push_back({n, 2});
        m_Pending.push_back({n, 1});
        return true;
    }
    case ElementHandling::Else:
        if (m_IfElseRead.empty()) {
            throw std::runtime_error("Else without If!");
        }
        m_IfElseRead.back() = true;
        // Closes the first branch, which leaves slot 2 of the If on top, so the next command
        // starts the Else branch.
        CloseToBlock();
        LogBlockLine("          Else");
        return true;
    case ElementHandling::EndIf: {
        if (m_IfElseRead.empty()) {
            throw std::runtime_error("EndIf without If!");
        }
        bool const elseRead = m_IfElseRead.back();
        m_IfElseRead.pop_back();
        // Without an Else, slot 2 is still on the stack below the first branch. For If at 1 and
        // one body command at 2, the first call pops (2,0) and the second pops (1,2); both exits
        // then lead to 1 and (1,0) remains.
        if (!elseRead) {
            CloseToBlock();
        }
        CloseToBlock();
        Command& block = At(TopCommand());
        int const h = TopCommand();
        for (int slot : {1, 2}) {
            if (block.m_Successor[slot] == ResultEndOfProgram) {
                block.m_Successor[slot] = h;
            }
        }
        LogBlockLine("          EndIf");
        return true;
    }

    case ElementHandling::SwitchCase: {
        auto command = MakeCommand(*entry, Construction());
        int const n = OpenBlock(command, element);
        if (n < 0) {
            return false;
        }
        m_SwitchDefaultRead.push_back(false);
        OpeningLink(n);
        m_Pending.push_back({n, 0});
        m_Pending.push_back({n, 2});
        m_Pending.push_back({n, 1});
        m_SwitchHubs.push_back(n);
        // The first entry of the list is the switch itself; each Case and the DefaultCase add one
        // more behind it.
        static_cast<CommandSwitchCase&>(At(n)).m_CaseStarts.push_back(n);
        return true;
    }
    case ElementHandling::Case: {
        if (m_SwitchHubs.empty()) {
            throw std::runtime_error("Case without SwitchCase!");
        }
        int const s = m_SwitchHubs.back();
        // The exit of the preceding case body, or slot 1 of the switch for the first case. It is
        // replaced below by slot 0 of the last command, so the stack depth stays the same.
        PendingLink const pending = Pop();
        if (!At(s).ReadXMLforCase(element, m_Quiet, false)) {
            if (!At(s).m_Refusal.empty()) {
                m_Refusal = At(s).m_Refusal;
                return false;
            }
            throw std::runtime_error("Error in Case Elements: same value used");
        }
        // A case is remembered by the last command in the list when its element is read; its body
        // starts at the next index. If the switch is 1 and the first body ends at 2, the second
        // case is stored as 2 and its body starts at 3.
        int const m = LastIndex();
        At(m).m_Predecessor = pending.command;
        m_Pending.push_back({m, 0});
        // Ends the preceding case body by sending it back to the switch. For a first case directly
        // after the switch, m is the switch itself and its slot 0 points to itself until
        // EndSwitchCase resets it.
        At(m).m_Successor[0] = s;
        static_cast<CommandSwitchCase&>(At(s)).m_CaseStarts.push_back(m);
        return true;
    }
    case ElementHandling::DefaultCase: {
        if (m_SwitchDefaultRead.empty() || m_SwitchHubs.empty()) {
            throw std::runtime_error("DefaultCase without Switch!");
        }
        int const s = m_SwitchHubs.back();
        // A refused default case (a second one in the block) leaves the
        // switch invalid; such a program is not loaded.
        if (!At(s).ReadXMLforCase(element, m_Quiet, true)) {
            throw std::runtime_error("default case is defined more than once");
        }
        m_SwitchDefaultRead.back() = true;
        // Drops the exit of the last case body, so that slot 2 of the switch is on top and the
        // next command becomes the start of the default body.
        Pop();
        int const m = LastIndex();
        At(m).m_Successor[0] = TopCommand();
        static_cast<CommandSwitchCase&>(At(s)).m_CaseStarts.push_back(m);
        LogBlockLine("          DefaultCase");
        return true;
    }
    case ElementHandling::EndSwitchCase: {
        if (m_SwitchDefaultRead.empty() || m_SwitchHubs.empty()) {
            throw std::runtime_error("EndSwitch without SwitchCase!");
        }
        bool const defaultRead = m_SwitchDefaultRead.back();
        m_SwitchDefaultRead.pop_back();
        if (!defaultRead) {
            throw std::runtime_error("EndSwitch without DefaultCase!");
        }
        // Removes the exit of the default body, or slot 2 of the switch if that body is empty.
        // Either way slot 0 of the switch should now be on top, which the next check confirms.
        Pop();
        int const h = TopCommand();
        // A block opened inside the switch and not closed: the innermost open
        // block is not this switch.
        if (h != m_SwitchHubs.back()) {
            throw std::runtime_error("EndSwitch without SwitchCase!");
        }
        // Removed before the next command is linked: LinkStep would otherwise still treat this
        // switch as open.
        m_SwitchHubs.pop_back();
        int const last = LastIndex();
        if (At(last).m_Successor[0] == ResultEndOfProgram) {
            At(last).m_Successor[0] = h;
        }
        auto& starts = static_cast<CommandSwitchCase&>(At(h)).m_CaseStarts;
        // The stored start is the last command before the body, so if it is still the last
        // command, nothing was added after DefaultCase.
        if (!starts.empty() && starts.back() == last) {
            starts.back() = -1; // the default body is empty
        }
        // While the cases were read, this slot could point to the switch itself. Reset, it ends
        // the program if nothing follows, and LinkStep or LoopBack can fill it for what comes
        // next.
        At(h).m_Successor[0] = ResultEndOfProgram;
        LogBlockLine("          End SwitchCase");
        return true;
    }
    }
    return false;
}

bool ProgramReader::HandlePlain(ProgramElement const& entry, tinyxml2::XMLElement* element) {
    std::shared_ptr<Command> command = MakeCommand(entry, Construction());
    if (!command) {
        return false;
    }
    bool const added = m_Ipo.SetupAndAddCommand(m_Index, command, element, m_Quiet);
    if (!added) {
        m_Refusal = command->m_Refusal;
    }
    // Runs after SetupAndAddCommand, hence after ReadXML, so the limits and the cap below meet the
    // values the command has read.
    if (entry.jointLimits) {
        command->InitJointMaxVelocities(m_Ipo.jointMaxVelocities);
    }
    if (entry.velocityCap) {
        float const cap = static_cast<float>(m_Ipo.maxCartVelocity);
        // Only lowers: with a cap of 250, a command at 300 is set to 250 and one at 100 keeps its
        // value.
        if (command->m_Velocity > cap) {
            command->m_Velocity = cap;
        }
    }
    // A refused command is not in the list. LastIndex() would then name the command before it,
    // which would be linked to itself.
    if (added) {
        LinkStep(LastIndex());
    }
    return added;
}

bool ProgramReader::HandleSub(ProgramElement const& entry, tinyxml2::XMLElement* element) {
    auto sub = std::static_pointer_cast<CommandSub>(MakeCommand(entry, Construction()));
    GiveJointCounts(*sub);
    sub->ReadXML(element, m_Quiet);

    // Stored, searched and checked for loops under the name joined to the
    // calling program's folder, so the same file is found under one name.
    std::string const name = DirectoryPart(m_FileName) + sub->m_File;
    // A reference to the list is fine while it grows, but one to an element is not: loading a
    // sub-program below may move the elements, so they are reached by index.
    std::vector<RobotProgram>& programs = m_Ipo.ReadTarget();
    // Has to come before the search by name: a calling program is already in the list while it is
    // being read, and would be found there and reused like any finished sub-program.
    if (Program().IsAncestor(name, programs)) {
        throw std::runtime_error("Sub program loop");
    }
    if (static_cast<int>(programs.size()) > m_Ipo.maxPrograms) {
        throw std::runtime_error("Max number of programs reached");
    }
    int target = -1;
    for (size_t i = 0; i < programs.size(); ++i) {
        if (programs[i].name == name) {
            target = static_cast<int>(i);
            // The sub-program is already loaded and is shared by its callers; this one is added to
            // its ancestors, and the file is not read again.
            programs[i].AddAncestor(m_Index);
            break;
        }
    }
    if (target < 0) {
        // The new program takes the next free index, and its own sub-programs follow behind it. If
        // the main program is 0, its first sub-program becomes 1, and a sub-program called from
        // that one becomes 2.
        target = static_cast<int>(programs.size());
        // The nested load reports its failure as a return code, not as an exception. It is thrown
        // again here, so one sub-program that cannot be read fails the whole chain of callers.
        if (m_Ipo.LoadXMLFile(target, name, m_Quiet, m_Index) != 0) {
            throw std::runtime_error("Loading sub program failed");
        }
    }
    if (programs.at(static_cast<size_t>(target)).commands.empty()) {
        throw std::runtime_error("No commands in sub program");
    }
    sub->m_Memory = m_Ipo.memory;
    sub->m_ProgramIndex = target;
    m_Ipo.AppendCommand(m_Index, sub);
    if (sub->m_Valid) {
        LinkStep(LastIndex());
    }
    return sub->m_Valid;
}

int ProgramReader::OpenBlock(std::shared_ptr<Command> const& command, tinyxml2::XMLElement* element) {
    if (!command) {
        return -1;
    }
    GiveJointCounts(*command);
    command->ReadXML(element, m_Quiet);
    command->m_Memory = m_Ipo.memory;
    // Nothing has been appended or linked yet, so a refused block leaves the command list and the
    // pending stack as they were.
    if (!command->m_Valid) {
        m_Refusal = command->m_Refusal;
        return -1;
    }
    m_Ipo.AppendCommand(m_Index, command);
    return LastIndex();
}

void ProgramReader::LinkStep(int n) {
    PendingLink const pending = Pop();
    Command& c = At(pending.command);
    if (pending.slot == 0) {
        // The end of a case body keeps its way back to the switch.
        bool const keepsWayBack = !m_SwitchHubs.empty() && c.m_Successor[0] == m_SwitchHubs.back();
        // The first command finds the initial entry (0,0), which names itself; linking it would
        // make command 0 its own successor. A case end keeps its link to the switch, and the new
        // command still gets its predecessor and becomes the pending exit.
        if (n != 0 && !keepsWayBack) {
            c.m_Successor[0] = n;
        }
    } else {
        c.m_Successor[pending.slot] = n;
    }
    At(n).m_Predecessor = pending.command;
    m_Pending.push_back({n, 0});
}

void ProgramReader::OpeningLink(int n) {
    // A block that is the first command has nothing before it. The initial entry stays unused at
    // the bottom of the stack, below the block's own exits.
    if (n == 0) {
        return;
    }
    PendingLink const pending = Pop();
    At(pending.command).m_Successor[pending.slot] = n;
    At(n).m_Predecessor = pending.command;
}

// Ends one branch of an If: pops the branch's pending exit and points it at the block below it on
// the stack. The block's remaining exits stay pending.
void ProgramReader::CloseToBlock() {
    PendingLink const pending = Pop();
    int const h = TopCommand();
    At(pending.command).m_Successor[pending.slot] = h;
    // A branch's last command returns to the block. The block command itself
    // (an empty branch) does not point to itself: it would never let the
    // program end when the block is the program's last.
    Command& last = At(LastIndex());
    if (LastIndex() != h && last.m_Successor[0] == ResultEndOfProgram) {
        last.m_Successor[0] = h;
    }
}

void ProgramReader::LoopBack() {
    // The popped exit is not linked directly; the search below finds the command that has to lead
    // back. What remains on top is slot 0 of the loop, ready for the command after it.
    Pop();
    int const h = TopCommand();
    // The last command in the list need not be the end of the body. With a loop at 0, an If at 1
    // and its only command at 2, command 2 already returns to 1, so the search passes it and sends
    // slot 0 of the If back to 0.
    for (int i = LastIndex(); i >= 0; --i) {
        if (At(i).m_Successor[0] == ResultEndOfProgram) {
            // Reaching the block itself means it has no body end to link. Its slot 0 must stay
            // free, as it is the way out of the loop.
            if (i != h) {
                At(i).m_Successor[0] = h;
            }
            break;
        }
    }
    // Matters for a Matrix, whose slot 1 is not preset when it is opened as a Loop's is.
    if (At(h).m_Successor[1] == ResultEndOfProgram) {
        At(h).m_Successor[1] = h;
    }
}

} // namespace

// Turns whatever the reader throws into a return code: 0 for success, -3 for a failure. HandleSub
// calls it again for each sub-program not yet in the list, so loads nest and every level logs its
// own failure.
int IPO::LoadXMLFile(int programIndex, std::string const& fileName, bool quiet, int callerIndex) {
    std::string reason;
    try {
        ProgramReader(*this, fileName, quiet, callerIndex).Read();
        return 0;
    } catch (std::exception const& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown error";
    }
    // Kept for the load request, which passes it on as its reason. When a sub-program fails, its
    // callers fail after it and overwrite this with their own text.
    m_LoadFailure = StringUtils::Excerpt(StringUtils::EscapeControlCharacters(reason));
    std::string const text =
        "Could not parse program " + StringUtils::Excerpt(fileName) + ": " + StringUtils::EscapeControlCharacters(reason);
    Log::addError(text);
    StateSingleton::DisplayAndServerSetMessage("Error in loading");
    std::vector<RobotProgram> const& list = ReadTarget();
    // A file that failed before its program was appended has no entry at this index, so no event
    // is sent. Otherwise the event carries the number of commands read before the failure.
    if (programIndex >= 0 && programIndex < static_cast<int>(list.size()) && eventCallback != nullptr) {
        // Named after the file read, which is not the loaded program when
        // the load reads into a list of its own.
        RobotProgram const& program = list[static_cast<size_t>(programIndex)];
        eventCallback(EventExecError, static_cast<int>(program.commands.size()), programIndex, program.name, text);
    }
    return -3;
}

bool IPO::SetupAndAddCommand(int programIndex, std::shared_ptr<Command> const& command, tinyxml2::XMLElement* element,
                             bool quiet) {
    if (GetPublishedKinematic() != nullptr) {
        command->m_NrRobotJoints = GetNrRobotJoints();
        command->m_NrExternalJoints = GetNrExternalJoints();
    }
    command->ReadXML(element, quiet);
    command->m_Ipo = this;
    command->m_Memory = memory;
    // Only a valid command is appended; the caller relies on the return value to know whether the
    // last list entry is this command.
    if (command->m_Valid) {
        AppendCommand(programIndex, command);
    }
    // Checked whether or not the command was valid, so a disabled command gets this message rather
    // than that of an invalid one.
    if (command->m_Disabled) {
        throw std::runtime_error(DisabledText);
    }
    return command->m_Valid;
}

// Returns if the program may run on this robot and throws if not, which ends the load. Values
// missing from the header are mostly not held against the program, and a header that names neither
// robot, gripper nor velocity setting is not checked at all.
void IPO::CheckHeaderConsistency(tinyxml2::XMLElement* header, bool quiet) {
    if (ignoreConsistencyCheck) {
        Log::instance()->addInternal(
            LogLevel::WARN,
            "IPO: Consistency check skipped (flagIgnoreConsistencyCheck in project file is set to true)");
        return;
    }

    auto text = [header](char const* name) {
        char const* value = header->Attribute(name);
        return value != nullptr ? std::string(value) : std::string();
    };
    std::string const software = text("Software");
    // The header and the system both go through the same reduction, so only the last part counts:
    // "A\B\Type1" and "Type1" are equal.
    std::string const robotType = ReduceRobotType(text("RobotType"));
    std::string const robotName = text("RobotName");
    std::string const gripper = text("GripperType");
    // -1 stands for a setting not given, and the comparison further down is skipped for any
    // negative value.
    int velocity = -1;
    if (char const* value = header->Attribute("VelocitySetting")) {
        velocity = static_cast<int>(std::strtol(value, nullptr, 10));
    }
    // A header without the marker, or with one not followed by a number, keeps this value and so
    // passes the version check.
    int version = RequiredProgramVersion;
    auto const marker = software.find("T614-");
    if (marker != std::string::npos) {
        int parsed = 0;
        // Reading stops at the first character that is not a digit: "T614-14-003" gives 14, which
        // is refused as older than 15.
        if (std::sscanf(software.c_str() + marker, "T614-%d", &parsed) == 1) {
            version = parsed;
        } else {
            Log::addError("Could not parse software version number in program");
        }
    }

    if (robotName.empty() && robotType.empty() && gripper.empty() && velocity < 0) {
        if (!quiet) {
            Log::instance()->addInternal(
                LogLevel::WARN, "Information on robot name/type/gripper not found, skipping consistency check.");
            Log::addInfo("");
        }
        return;
    }

    std::string const systemName = StateSingleton::m_Instance.robotName;
    std::string const systemType = ReduceRobotType(StateSingleton::GetRobotTypeNonTemporary());
    std::string const systemGripper = StateSingleton::GetRobotGripperNonTemporary();
    if (!quiet) {
        Log::addInfo("");
        Log::addInfo("IPO.LoadProgram: Consistency check:");
        Log::instance()->addInternal(
            LogLevel::INFO,
            "System:   Robot Name=\"%s\"  type=\"%s\" gripper=\"%s\" velocitySetting=\"%d\" sw version=\"T655-%d-xxx\"",
            systemName, systemType, systemGripper, velocitySetting, RequiredProgramVersion);
        Log::instance()->addInternal(
            LogLevel::INFO,
            "Program:  Robot Name=\"%s\"  type=\"%s\" gripper=\"%s\" velocitySetting=\"%d\" sw version=\"%s\"",
            robotName, robotType, gripper, velocity, software);
        Log::addInfo("");
    }

    bool const nameMatches = robotName.empty() || robotName == systemName;
    bool const typeMatches = robotType.empty() || robotType == systemType;
    // Decided by the robot's side: without a configured gripper any program passes, but with one
    // configured a header that names no gripper does not match.
    bool const gripperMatches = gripper == systemGripper || systemGripper.empty();

    // This and refuseRobot always throw. The branches below depend on it, as nothing after a call
    // to them may run.
    auto refuseVersion = [version]() {
        StateSingleton::DisplayAndServerSetMessage("Error: wrong program version");
        char needed[32];
        std::snprintf(needed, sizeof(needed), "V%d-XXX", RequiredProgramVersion);
        throw std::runtime_error(std::string("Version check failed: program was created with ") +
                                 (version < RequiredProgramVersion ? "older" : "newer") +
                                 " version of Ludvale/Pemrose (need " + needed + ")");
    };
    auto refuseRobot = []() {
        StateSingleton::DisplayAndServerSetMessage("Error: prog for different robot");
        throw std::runtime_error("Consistency check failed: program was created for a different robot type!");
    };

    // A differing velocity setting is looked at first, but the message names the likelier cause: a
    // wrong version, then the setting itself if name and type fit, otherwise a different robot.
    // With version 15, setting 2 instead of 1 and another robot name, the program is refused as
    // made for a different robot.
    if (velocity >= 0 && velocity != velocitySetting) {
        if (version != RequiredProgramVersion) {
            refuseVersion();
        }
        if (nameMatches && typeMatches) {
            StateSingleton::DisplayAndServerSetMessage("Error: prog uses wrong config");
            throw std::runtime_error(
                "Consistency check failed: program was created for a different velocity/voltage setting!");
        }
        refuseRobot();
    }
    // Reached when the velocity setting agrees or is not given. The version is still compared
    // before the robot, so a program that fails both is reported with its version.
    if (version != RequiredProgramVersion) {
        refuseVersion();
    }
    if (!nameMatches || !typeMatches) {
        refuseRobot();
    }
    if (!gripperMatches) {
        StateSingleton::DisplayAndServerSetMessage("Error: prog uses wrong gripper");
        throw std::runtime_error("Consistency check failed: program was created for a different gripper type!");
    }
    if (!quiet) {
        Log::addInfo("Consistency verified.");
        Log::addInfo("");
    }
}

} // namespace Tarvik::Programs
