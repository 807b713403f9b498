// The persistent half of the system state: the mirror of the persistent
// program variables, the parts and operating counters, and variableStorage.xml.
//
// File layout (one element per line, written as text, read with tinyxml2):
//   <Data>
//   <SystemVariables UpTimeComplete=".." .. PlatformDist=".."/>
//   <JointDirChanges J1=".." .. J9=".."/>
//   <UserVariables PartsGood=".." PartsBad=".." <number name>="<value>" .. />
//   <UserPositionVariables>            (only with position variables)
//   \t<position name> X=".." Y=".." Z=".." A=".." B=".." C=".." A1=".." .. E3=".."
//       [Stale="Joints|Pose" StaleReason=".."] />
//   </UserPositionVariables>
//   </Data>
// A position whose joints (or pose) a failed conversion left behind carries
// the stale form and the kinematic's text; files without them hold none.
// Variable names become attribute and element names, so only valid XML
// names are stored. Numbers are written with the fewest digits that read
// back to the identical value.

#include "state/StateSingleton.h"

#include "foundation/Filesystem.h"
#include "foundation/Log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <system_error>
#include <tinyxml2.h>

namespace Tarvik {

namespace {

using Logging::LogLevel;
namespace fs = std::filesystem;

// The index is the one in posJointSetPoint: 0 to 5 give A1 to A6, 6 to 8 give E1 to E3.
// BuildStorageText and ReadVariablesFromStorage both walk this table, so a changed order would
// load the joints of existing files into the wrong axes.
char const* const JointAttributes[DataTypes::RobotState::JointCount] = {"A1", "A2", "A3", "A4", "A5",
                                                                        "A6", "E1", "E2", "E3"};

// Decodes one UTF-8 sequence at `pos`; false for a malformed, overlong or
// surrogate sequence. Advances `pos` past it.
bool DecodeUtf8(std::string const& text, std::size_t& pos, char32_t& codePoint) {
    // Plain char may be signed; without the cast a byte such as 0xC3 would be negative and fail
    // the mask and range tests below.
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(pos);
    int length = 0;
    // The smallest code point that needs this many bytes. The bytes C0 80 decode to 0, which is
    // below 0x80, so this overlong form is rejected at the end.
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        ++pos;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    // Must stand before the loop, which reads up to length - 1 bytes past the lead. A text ending
    // in the middle of a sequence is malformed. The caller guarantees that pos itself is inside
    // the text.
    if (pos + static_cast<std::size_t>(length) > text.size()) {
        return false;
    }
    for (int i = 1; i < length; ++i) {
        unsigned char const next = byte(pos + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        // Each continuation byte adds six bits. For C3 A9 the lead leaves 0x03, shifted to 0xC0,
        // and 0x29 from the second byte gives 0xE9.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return false;
    }
    // Reached only for a valid sequence: on failure pos still stands at the lead byte, while
    // codePoint may already hold a partial value.
    pos += static_cast<std::size_t>(length);
    return true;
}

// The name start characters of XML 1.0. The gaps are deliberate parts of the standard: 0xD7 and
// 0xF7, the multiplication and division signs, lie between the accepted Latin letters.
bool IsNameStartChar(char32_t c) {
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Digits, hyphen and dot are accepted only here, so they may follow but not begin a name: "P1" is
// a name, "1P" is not.
bool IsNameChar(char32_t c) {
    return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The shortest "%g" text that reads back as exactly this double.
std::string FormatDouble(double value) {
    char buffer[32];
    // 17 significant digits identify every finite double, so the last round always fits. 0.1 stops
    // at 15 digits as "0.1"; the sum 0.1 + 0.2 fails at 15 and 16, which both print "0.3", and
    // ends as "0.30000000000000004". A NaN equals nothing, not even itself, and simply runs
    // through to the last round.
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value) {
            break;
        }
    }
    return buffer;
}

// The same for a float: it is read back as a float.
std::string FormatFloat(float value) {
    char buffer[32];
    // Nine digits are enough for every finite float. 0.1f is done at six digits as "0.1"; passed
    // through FormatDouble it would become "0.10000000149011612", the exact value of the widened
    // float.
    for (int precision = 6; precision <= 9; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, static_cast<double>(value));
        if (std::strtof(buffer, nullptr) == value) {
            break;
        }
    }
    return buffer;
}

// The leading space separates the attribute from the element name or the attribute before it, so
// calls can be chained without further separators. Nothing is escaped: the value is a number and
// the name comes from this file's own constants.
void AppendAttribute(std::string& line, char const* name, float value) {
    line += ' ';
    line += name;
    line += "=\"";
    line += FormatFloat(value);
    line += '"';
}

// Shared by BuildStorageText and ReadVariablesFromStorage; renaming either one makes the marks in
// existing files go unnoticed.
char const* const StaleAttribute = "Stale";
char const* const StaleReasonAttribute = "StaleReason";

// Null stands for "nothing to write" and makes BuildStorageText leave out both stale attributes.
// The reader passes only Joints and Pose, so its string comparison never meets the null.
char const* StaleFormName(PersistentStale form) {
    switch (form) {
    case PersistentStale::Joints:
        return "Joints";
    case PersistentStale::Pose:
        return "Pose";
    case PersistentStale::None:
        break;
    }
    return nullptr;
}

// The text as the value of an attribute in double quotes.
std::string EscapeAttribute(std::string const& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char const ch : text) {
        switch (ch) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        // An XML parser may turn a literal tab or line break in an attribute value into a space or
        // another line end. As character references they come back unchanged, and the element
        // stays on one line of the file.
        case '\t':
            escaped += "&#9;";
            break;
        case '\n':
            escaped += "&#10;";
            break;
        case '\r':
            escaped += "&#13;";
            break;
        // The unsigned cast keeps the bytes of multi-byte UTF-8 characters: as signed char they
        // would be negative, count as below 0x20 and be replaced by spaces.
        default:
            // Other control characters cannot stand in an XML 1.0 document.
            escaped += static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch;
        }
    }
    return escaped;
}

// A position without an entry in persistentPosStale counts as not stale. A reason passed along
// with None is therefore ignored, as SetPersistentUserPosVar does not store it either.
bool SameMark(PersistentStaleMark const* stored, PersistentStale form, std::string const& reason) {
    if (stored == nullptr) {
        return form == PersistentStale::None;
    }
    return stored->form == form && stored->reason == reason;
}

// Compares the pose matrix and the joint set points, the two members the file is built from. The
// comparison is exact, so even the smallest change leads to a new write.
bool SamePosition(DataTypes::RobotState const& a, DataTypes::RobotState const& b) {
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            if (a.posCartRobot(row, column) != b.posCartRobot(row, column)) {
                return false;
            }
        }
    }
    for (int i = 0; i < DataTypes::RobotState::JointCount; ++i) {
        if (a.posJointSetPoint[i] != b.posJointSetPoint[i]) {
            return false;
        }
    }
    return true;
}

// An absent attribute and one that is no integer both give an empty result, which leaves the
// choice of a fallback to the caller: 0 for the system counters, the current value for the joint
// counters.
std::optional<int> QueryInt(tinyxml2::XMLElement const& element, char const* name) {
    int value = 0;
    if (element.QueryIntAttribute(name, &value) != tinyxml2::XML_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Walks code points, not bytes, because the XML ranges are defined on code points. A single bad
// sequence or character refuses the whole name: "A-1" passes, "1A", "a b" and the empty name do
// not.
bool IsValidXmlName(std::string const& name) {
    if (name.empty()) {
        return false;
    }
    std::size_t pos = 0;
    bool first = true;
    while (pos < name.size()) {
        char32_t c = 0;
        if (!DecodeUtf8(name, pos, c)) {
            return false;
        }
        if (first ? !IsNameStartChar(c) : !IsNameChar(c)) {
            return false;
        }
        first = false;
    }
    return true;
}

fs::path StateSingleton::StoragePath() const { return rootPath / variableStorageFileName; }

// The callers here hold m_StoreMutex, which also covers m_RefusedNames. The insert reports a name
// as new only once, so a program that sets the same refused variable in a loop logs one error.
// PartsGood and PartsBad are reserved for numbers only, since numbers share the UserVariables
// element with these two attributes, while positions are elements of their own.
bool StateSingleton::IsStorableName(std::string const& name, bool numberVariable) {
    bool const storable = IsValidXmlName(name) && !(numberVariable && (name == "PartsGood" || name == "PartsBad"));
    if (!storable && m_RefusedNames.insert(name).second) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "StateSingleton: Variable name \"%s\" cannot be stored in the variable storage, "
                                     "the variable is not kept persistent",
                                     name);
    }
    return storable;
}

// Changes only the memory copy and sets writeQueued; the file itself is written by
// WriteVariablesToStorage.
void StateSingleton::SetPersistentUserNumVar(std::string const& name, double value) {
    std::lock_guard<std::mutex> lock(m_StoreMutex);
    if (!IsStorableName(name, true)) {
        return;
    }
    // Setting the value it already has queues nothing, so a program that repeats an assignment
    // causes no file writes.
    auto const it = persistentNumVars.find(name);
    if (it != persistentNumVars.end() && it->second == value) {
        return;
    }
    persistentNumVars[name] = value;
    writeQueued = true;
}

void StateSingleton::SetPersistentUserPosVar(std::string const& name, DataTypes::RobotState state,
                                             PersistentStale stale, std::string const& staleReason) {
    std::lock_guard<std::mutex> lock(m_StoreMutex);
    if (!IsStorableName(name, false)) {
        return;
    }
    // Looked up before the position is changed, because the comparison needs the old mark. The
    // iterator stays valid until the mark is updated below, as nothing touches persistentPosStale
    // in between.
    auto const mark = persistentPosStale.find(name);
    PersistentStaleMark const* const stored = mark != persistentPosStale.end() ? &mark->second : nullptr;
    auto const it = persistentPosVars.find(name);
    if (it != persistentPosVars.end()) {
        // Both parts must match: a position whose coordinates stayed the same but whose mark or
        // reason changed still has to reach the file.
        if (SamePosition(it->second, state) && SameMark(stored, stale, staleReason)) {
            return;
        }
        it->second = std::move(state);
    } else {
        persistentPosVars.emplace(name, std::move(state));
    }
    // The map holds entries only for stale positions. A position set again without a mark must
    // lose the old one, or the file would go on reporting a failed conversion that no longer
    // applies.
    if (stale == PersistentStale::None) {
        if (mark != persistentPosStale.end()) {
            persistentPosStale.erase(mark);
        }
    } else {
        persistentPosStale[name] = PersistentStaleMark{stale, staleReason};
    }
    writeQueued = true;
}

// Looks for the old name among the numbers first, then among the positions, and renames the first
// match. A variable of the same kind that already has the new name is overwritten. False means
// that the old name is unknown or that the new one cannot be stored; nothing is changed in either
// case.
bool StateSingleton::ChangePersistentUserVarName(std::string const& oldName, std::string const& newName) {
    std::lock_guard<std::mutex> lock(m_StoreMutex);
    auto const number = persistentNumVars.find(oldName);
    if (number != persistentNumVars.end()) {
        if (oldName == newName) {
            return true; // storing under the new name first would lose it
        }
        if (!IsStorableName(newName, true)) {
            return false;
        }
        // Copied out first, because erasing the entry invalidates the iterator. The same holds for
        // the position and its mark below.
        double const value = number->second;
        persistentNumVars.erase(number);
        persistentNumVars[newName] = value;
        writeQueued = true;
        return true;
    }
    auto const position = persistentPosVars.find(oldName);
    if (position != persistentPosVars.end()) {
        if (oldName == newName) {
            return true;
        }
        if (!IsStorableName(newName, false)) {
            return false;
        }
        DataTypes::RobotState state = std::move(position->second);
        persistentPosVars.erase(position);
        persistentPosVars[newName] = std::move(state);
        // The mark is kept under the variable's name in a map of its own, so it has to move along;
        // otherwise the renamed position would pass as not stale.
        auto const mark = persistentPosStale.find(oldName);
        if (mark != persistentPosStale.end()) {
            PersistentStaleMark moved = std::move(mark->second);
            persistentPosStale.erase(mark);
            persistentPosStale[newName] = std::move(moved);
        }
        writeQueued = true;
        return true;
    }
    return false;
}

bool StateSingleton::DeletePersistentVariable(std::string const& name) {
    {
        // The inner block ends the lock before the error below is logged, so other threads do not
        // wait for the log.
        std::lock_guard<std::mutex> lock(m_StoreMutex);
        if (persistentNumVars.erase(name) > 0 || persistentPosVars.erase(name) > 0) {
            persistentPosStale.erase(name);
            writeQueued = true;
            return true;
        }
    }
    Log::instance()->addInternal(LogLevel::ERROR,
                                 "StateSingleton: Could not delete variable \"%s\". Variable not in memory! ", name);
    return false;
}

// Clears the marks together with the positions they belong to. The parts counters are not touched;
// the next write stores them with no user variables beside them.
void StateSingleton::DeletePersistentUserVars() {
    std::lock_guard<std::mutex> lock(m_StoreMutex);
    persistentNumVars.clear();
    persistentPosVars.clear();
    persistentPosStale.clear();
    writeQueued = true;
}

// Appends without clearing the vector, numbers first and then positions. The returned count covers
// only the names added here, so with a vector that already held entries it differs from
// names.size().
int32_t StateSingleton::GetPersistentVarNames(std::vector<std::string>& names) const {
    std::lock_guard<std::mutex> lock(m_StoreMutex);
    for (auto const& entry : persistentNumVars) {
        names.push_back(entry.first);
    }
    for (auto const& entry : persistentPosVars) {
        names.push_back(entry.first);
    }
    return static_cast<int32_t>(persistentNumVars.size() + persistentPosVars.size());
}

// The period runs from lastWriteTime, which WriteVariablesToStorage sets at the start of each try.
// Refused and failed tries therefore start a new period too.
bool StateSingleton::IsWriteTimerExceeded() const {
    std::lock_guard<std::mutex> lock(m_StoreMutex);
    return Now() - lastWriteTime >= std::chrono::seconds(writePeriod);
}

// The caller holds m_StoreMutex, which guards the maps walked here; locking it again in this
// method would deadlock. m_CounterMutex is taken inside it, in the same order as in
// ReadVariablesFromStorage, and that order must be kept in both.
std::string StateSingleton::BuildStorageText() const {
    std::string text;
    text += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    text += "<!-- Storage for Tarvik persistent system and user variable -->\n";
    text += "<Data>\n";
    {
        std::lock_guard<std::mutex> lock(m_CounterMutex);
        // Large enough for both lines: each holds at most nine integers of up to 11 characters
        // besides its fixed text.
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer,
                      "<SystemVariables UpTimeComplete=\"%d\" UpTimeLast=\"%d\" UpTimeEnabled=\"%d\" "
                      "UpTimeMotion=\"%d\" ProgramStarts=\"%d\" PlatformDist=\"%d\"/>\n",
                      UpTimeComplete, UpTimeLast, UpTimeEnabled, UpTimeMotion, ProgramStarts, PlatformDist);
        text += buffer;
        std::snprintf(buffer, sizeof buffer,
                      "<JointDirChanges J1=\"%d\" J2=\"%d\" J3=\"%d\" J4=\"%d\" J5=\"%d\" J6=\"%d\" J7=\"%d\" "
                      "J8=\"%d\" J9=\"%d\"/>\n",
                      JointDirChangesJ1, JointDirChangesJ2, JointDirChangesJ3, JointDirChangesJ4, JointDirChangesJ5,
                      JointDirChangesJ6, JointDirChangesJ7, JointDirChangesJ8, JointDirChangesJ9);
        text += buffer;
    }

    // Each attribute ends with a space, so the next one or the closing "/>" can follow directly.
    // Three good parts and one number give: PartsGood="3" PartsBad="0" speed="2.5" />.
    text += "<UserVariables PartsGood=\"" + FormatDouble(partsGood) + "\" PartsBad=\"" + FormatDouble(partsBad) + "\" ";
    for (auto const& [name, value] : persistentNumVars) {
        // The set operations refuse such names; this guards the file against
        // entries put into the map directly.
        if (!IsValidXmlName(name) || name == "PartsGood" || name == "PartsBad") {
            continue;
        }
        text += name + "=\"" + FormatDouble(value) + "\" ";
    }
    text += "/>\n";

    // Without positions the whole element is left out; the reader takes its absence as an empty
    // list and not as an error.
    if (!persistentPosVars.empty()) {
        text += "<UserPositionVariables>\n";
        for (auto const& [name, state] : persistentPosVars) {
            if (!IsValidXmlName(name)) {
                continue;
            }
            // The rotation is stored as the three angles taken from the matrix, and the reader
            // rebuilds it from them with SetABC. The translation comes from column 3 of the
            // matrix.
            float a = 0.0f;
            float b = 0.0f;
            float c = 0.0f;
            state.posCartRobot.GetABCDeg(&a, &b, &c);
            std::string line = "\t<" + name;
            AppendAttribute(line, "X", state.posCartRobot(0, 3));
            AppendAttribute(line, "Y", state.posCartRobot(1, 3));
            AppendAttribute(line, "Z", state.posCartRobot(2, 3));
            AppendAttribute(line, "A", a);
            AppendAttribute(line, "B", b);
            AppendAttribute(line, "C", c);
            for (int i = 0; i < DataTypes::RobotState::JointCount; ++i) {
                AppendAttribute(line, JointAttributes[i], state.posJointSetPoint[i]);
            }
            auto const mark = persistentPosStale.find(name);
            if (mark != persistentPosStale.end()) {
                // A null form leaves out the reason as well, so the file never holds a StaleReason
                // without its Stale.
                if (char const* const form = StaleFormName(mark->second.form)) {
                    line += std::string(" ") + StaleAttribute + "=\"" + form + "\" " + StaleReasonAttribute + "=\"" +
                            EscapeAttribute(mark->second.reason) + "\"";
                }
            }
            line += " />\n";
            text += line;
        }
        text += "</UserPositionVariables>\n";
    }
    text += "</Data>\n";
    return text;
}

bool StateSingleton::WriteVariablesToStorage() {
    // Held from building the text until the file is replaced, so two writers cannot overtake each
    // other and leave the older text in the file. It is taken before m_StoreMutex, which is
    // released before the disk is touched; setting a variable never waits for the disk.
    std::lock_guard<std::mutex> fileLock(m_FileMutex);
    fs::path const path = StoragePath();
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_StoreMutex);
        // Cleared before the walk: a change made meanwhile queues a new write.
        writeQueued = false;
        lastWriteTime = Now();
        std::error_code ec;
        if (!m_StorageMayBeReplaced && fs::exists(path, ec)) {
            // Replacing a file this run never read would wipe the counters
            // and variables it holds.
            if (!m_RefusalLogged) {
                m_RefusalLogged = true;
                Log::instance()->addInternal(LogLevel::WARN,
                                             "StateSingleton: %s was not read successfully, it is kept unchanged",
                                             path.string());
            }
            return false;
        }
        text = BuildStorageText();
    }

    // The file is replaced in one step: a crash or a full disk leaves the old
    // file or the new one, never a truncated one.
    try {
        Filesystem::WriteFileAtomic(path, text);
    } catch (std::exception const& e) {
        // The flag was cleared before the text was built. Without setting it again the unsaved
        // changes would wait until some other variable changes.
        writeQueued = true;
        int unlogged = 0;
        // m_WriteFailure decides whether this failure is logged or only counted. The count of
        // silent tries goes into the next report, so a full disk does not flood the log.
        if (m_WriteFailure.Failed(Now(), unlogged)) {
            std::string const more =
                unlogged > 0 ? " (" + std::to_string(unlogged) + " more failed tries since the last report)" : "";
            Log::instance()->addInternal(LogLevel::ERROR,
                                         "StateSingleton: Could not write variable storage %s: %s; tried again%s",
                                         path.string(), std::string(e.what()), more);
        }
        return false;
    }
    // Logs the recovery together with the number of tries that failed before it.
    int failures = 0;
    if (m_WriteFailure.Succeeded(failures)) {
        Log::instance()->addInternal(LogLevel::INFO, "StateSingleton: Variable storage %s written again after %d "
                                                     "failed tries",
                                     path.string(), failures);
    }
    return true;
}

// Moves the file away instead of copying it, which frees its path for the new store. An empty
// result means that the move failed; ReadVariablesFromStorage then forbids replacing the file.
fs::path StateSingleton::KeepDamagedStorage(fs::path const& path) const {
    std::string error;
    fs::path const kept = Filesystem::KeepDamagedFile(path, Filesystem::KeepDamaged::Move, m_WallClock(), error);
    if (kept.empty()) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "StateSingleton: Could not keep the damaged %s aside (%s), it is kept unchanged",
                                     path.string(), error);
    }
    return kept;
}

void StateSingleton::ReadVariablesFromStorage() {
    fs::path const path = StoragePath();
    Log::instance()->addInternal(LogLevel::INFO, "StateSingleton: Reading persistent variables from %s", path.string());

    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        Log::addError("StateSingleton: Variable Storage file not found - reseting persistent variables!");
        // A missing file is created by the first write; anything else in its
        // place is left alone.
        std::error_code statusError;
        bool const missing = fs::symlink_status(path, statusError).type() == fs::file_type::not_found;
        // On this path nothing is reset by assignment: the counters and maps keep the values they
        // had before the call.
        std::lock_guard<std::mutex> lock(m_StoreMutex);
        m_StorageMayBeReplaced = missing;
        return;
    }

    // The first argument turns on entity processing, which EscapeAttribute relies on: a stored
    // &quot; or &#10; in a StaleReason becomes the character again. The document owns all nodes,
    // so it must outlive the element pointers used below.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement const* data = nullptr;
    tinyxml2::XMLElement const* system = nullptr;
    // Each failing step leaves system null, so the single test below covers an unreadable file, a
    // missing Data and a missing SystemVariables.
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        Log::addError("StateSingleton: Could not read file storage file correctly! Reseting persistent variables!");
    } else if ((data = document.FirstChildElement("Data")) == nullptr) {
        Log::addError("StateSingleton: line Data not found in variableStorage file!");
    } else if ((system = data->FirstChildElement("SystemVariables")) == nullptr) {
        Log::addError("StateSingleton: line SystemVariables not found in variableStorage file!");
    }
    if (system == nullptr) {
        // The damaged file is kept for inspection and a fresh store takes its
        // place, so that the counters and variables of this run are kept
        // again; refusing every write instead would lose them all.
        fs::path const kept = KeepDamagedStorage(path);
        if (kept.empty()) {
            std::lock_guard<std::mutex> lock(m_StoreMutex);
            m_StorageMayBeReplaced = false;
            return;
        }
        Log::instance()->addInternal(LogLevel::WARN,
                                     "StateSingleton: %s is damaged, it is kept as %s; the persistent variables and "
                                     "counters start afresh and are stored in a new file",
                                     path.string(), kept.string());
        // The queued write creates the new file even if no variable changes from now on.
        std::lock_guard<std::mutex> lock(m_StoreMutex);
        m_StorageMayBeReplaced = true;
        writeQueued = true;
        return;
    }

    // Everything is collected first and applied at the end under the locks,
    // so that no lock is held while logging.
    struct Counter {
        char const* attribute;
        bool asHours;
        int value;
    };
    // The positions in this array are used as fixed indexes when the values are applied, for
    // example 4 for ProgramStarts. A new counter belongs at the end, or the indexes must change
    // with it.
    Counter counters[] = {{"UpTimeComplete", true, 0}, {"UpTimeLast", true, 0},     {"UpTimeEnabled", true, 0},
                          {"UpTimeMotion", true, 0},   {"ProgramStarts", false, 0}, {"PlatformDist", false, 0}};
    for (Counter& counter : counters) {
        // An attribute that is missing or no integer leaves the value at 0, and that 0 is applied
        // later and replaces the counter in memory.
        if (auto const value = QueryInt(*system, counter.attribute)) {
            counter.value = *value;
            std::string const shown = counter.asHours ? GetHourString(*value) : std::to_string(*value);
            Log::instance()->addInternal(LogLevel::INFO, "System Variable: %s = %s", counter.attribute, shown);
        } else {
            Log::instance()->addInternal(LogLevel::ERROR, "SystemVariable %s not found: reset to 0!",
                                         counter.attribute);
        }
    }
    // The previous run's operating time is only shown; this run counts anew.
    counters[1].value = 0;

    // Left empty when the attribute cannot be read; partsGood and partsBad then keep their current
    // values, unlike the system counters above.
    std::optional<double> partsGoodRead;
    std::optional<double> partsBadRead;
    std::map<std::string, double> numbers;
    std::map<std::string, DataTypes::RobotState> positions;
    std::map<std::string, PersistentStaleMark> marks;

    if (tinyxml2::XMLElement const* user = data->FirstChildElement("UserVariables")) {
        double value = 0.0;
        if (user->QueryDoubleAttribute("PartsGood", &value) == tinyxml2::XML_SUCCESS) {
            partsGoodRead = value;
        }
        if (user->QueryDoubleAttribute("PartsBad", &value) == tinyxml2::XML_SUCCESS) {
            partsBadRead = value;
        }
        // The user's numbers have no fixed names, so every attribute is visited and the two
        // counters read above are skipped. One unreadable entry is logged and passed over, and the
        // rest still loads.
        for (tinyxml2::XMLAttribute const* attribute = user->FirstAttribute(); attribute != nullptr;
             attribute = attribute->Next()) {
            std::string const name = attribute->Name();
            if (name == "PartsGood" || name == "PartsBad") {
                continue;
            }
            if (!IsValidXmlName(name) || attribute->QueryDoubleValue(&value) != tinyxml2::XML_SUCCESS) {
                Log::instance()->addInternal(
                    LogLevel::ERROR, "StateSingleton: Variable \"%s\" in variable storage is not readable, skipped",
                    name);
                continue;
            }
            numbers[name] = value;
            Log::instance()->addInternal(LogLevel::INFO, "StateSingleton: Variable \"%s\" loaded from variable storage",
                                         name);
        }
    } else {
        Log::addError("LogSingleton: line UserVariables not found in variableStorage file!");
    }

    tinyxml2::XMLElement const* positionList = data->FirstChildElement("UserPositionVariables");
    // Called without a name because the element name is the variable's name. The element functions
    // step over the white space between the lines, which the document keeps as text nodes.
    tinyxml2::XMLElement const* element = positionList != nullptr ? positionList->FirstChildElement() : nullptr;
    if (element == nullptr) {
        Log::addInfo("LogSingleton: No user defined position variables found in variableStorage file");
    }
    for (; element != nullptr; element = element->NextSiblingElement()) {
        std::string const name = element->Name();
        if (!IsValidXmlName(name)) {
            Log::instance()->addInternal(
                LogLevel::ERROR, "StateSingleton: Positionvariable \"%s\" in variable storage is not readable, skipped",
                name);
            continue;
        }
        DataTypes::RobotState state;
        // A missing coordinate, angle or joint reads as 0 and does not cause the position to be
        // skipped.
        state.posCartRobot(0, 3) = element->FloatAttribute("X", 0.0f);
        state.posCartRobot(1, 3) = element->FloatAttribute("Y", 0.0f);
        state.posCartRobot(2, 3) = element->FloatAttribute("Z", 0.0f);
        state.SetABC(element->FloatAttribute("A", 0.0f), element->FloatAttribute("B", 0.0f),
                     element->FloatAttribute("C", 0.0f));
        for (int i = 0; i < DataTypes::RobotState::JointCount; ++i) {
            state.posJointSetPoint[i] = element->FloatAttribute(JointAttributes[i], 0.0f);
        }
        // Files written before the mark was kept have none: nothing stale.
        PersistentStaleMark mark;
        if (char const* const form = element->Attribute(StaleAttribute)) {
            // A text that matches neither known form leaves mark.form as it was constructed; the
            // test below then decides whether the mark is kept.
            for (PersistentStale const known : {PersistentStale::Joints, PersistentStale::Pose}) {
                if (std::string(form) == StaleFormName(known)) {
                    mark.form = known;
                }
            }
            char const* const reason = element->Attribute(StaleReasonAttribute);
            mark.reason = reason != nullptr ? reason : "";
        }
        if (mark.form != PersistentStale::None) {
            marks[name] = std::move(mark);
        } else {
            // Matters when a name occurs twice: the later element wins, so a mark from the earlier
            // one must not stay on a position that no longer carries it.
            marks.erase(name);
        }
        positions[name] = std::move(state);
        Log::instance()->addInternal(LogLevel::INFO,
                                     "StateSingleton: Positionvariable \"%s\" loaded from variable storage", name);
    }

    tinyxml2::XMLElement const* joints = data->FirstChildElement("JointDirChanges");
    std::optional<int> jointValues[9];
    if (joints != nullptr) {
        for (int i = 0; i < 9; ++i) {
            std::string const attribute = "J" + std::to_string(i + 1);
            // Index 0 holds J1. An unreadable value stays empty and is passed over when the
            // counters are applied.
            jointValues[i] = QueryInt(*joints, attribute.c_str());
        }
    }

    // Filled under the locks and logged after their release, so the line shows one consistent set
    // of values.
    int shownJoints[9];
    {
        // Store before counter, the same order as when the file is written; the reverse could
        // deadlock with a write on another thread.
        std::lock_guard<std::mutex> storeLock(m_StoreMutex);
        std::lock_guard<std::mutex> counterLock(m_CounterMutex);
        UpTimeComplete = counters[0].value;
        UpTimeLast = counters[1].value;
        UpTimeEnabled = counters[2].value;
        UpTimeMotion = counters[3].value;
        ProgramStarts = counters[4].value;
        PlatformDist = counters[5].value;
        if (partsGoodRead) {
            partsGood = *partsGoodRead;
        }
        if (partsBadRead) {
            partsBad = *partsBadRead;
        }
        // The loaded entries are merged into the maps: a name found in both takes the value from
        // the file, a variable only in memory stays.
        for (auto& [name, value] : numbers) {
            persistentNumVars[name] = value;
        }
        for (auto& [name, state] : positions) {
            persistentPosVars[name] = std::move(state);
            auto const mark = marks.find(name);
            if (mark != marks.end()) {
                persistentPosStale[name] = std::move(mark->second);
            } else {
                // A mark set before the load described the position that was just replaced, so it
                // goes unless the file has one of its own.
                persistentPosStale.erase(name);
            }
        }
        // Gives the nine separate members an index, so that one loop can pair them with J1 to J9.
        int32_t* const jointCounters[9] = {&JointDirChangesJ1, &JointDirChangesJ2, &JointDirChangesJ3,
                                           &JointDirChangesJ4, &JointDirChangesJ5, &JointDirChangesJ6,
                                           &JointDirChangesJ7, &JointDirChangesJ8, &JointDirChangesJ9};
        for (int i = 0; i < 9; ++i) {
            if (jointValues[i]) {
                *jointCounters[i] = *jointValues[i];
            }
            shownJoints[i] = *jointCounters[i];
        }
        // The contents are in memory now, so later writes may replace the file. This is set in the
        // same locked section as the values, so no write can see the permission without the loaded
        // data.
        m_StorageMayBeReplaced = true;
        m_RefusalLogged = false;
    }

    // Tested only after everything else has been applied: a file without this line still delivers
    // its variables and the other counters, and the joint counters keep their values.
    if (joints == nullptr) {
        Log::addError("StateSingleton: line JointDirChanges not found in variableStorage file!");
        return;
    }
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "System Variable: DirectionChanges = %d %d %d %d %d %d %d %d %d",
                  shownJoints[0], shownJoints[1], shownJoints[2], shownJoints[3], shownJoints[4], shownJoints[5],
                  shownJoints[6], shownJoints[7], shownJoints[8]);
    Log::addInfo(buffer);
}

} // namespace Tarvik
