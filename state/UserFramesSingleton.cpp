/*
 * Keeps named robot coordinate frames in a lower-case-keyed map, mirrors them to an XML file and
 * computes the two built-in frames on request. SetRootPath comes first: it loads the file and
 * decides whether it may be rewritten. Defining and deleting change the map, write the file and
 * call the changed handler on the caller's thread, while copying only sets a flag that RunSaves
 * picks up on a worker thread. The outcome of the last read travels through lastRead to
 * WriteToStorage, which uses it to avoid losing a damaged file. Lock order is storageMutex,
 * framesMutex, sourceMutex; saveMutex is released before the others are taken.
 */
#include "state/UserFramesSingleton.h"

#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <optional>
#include <sstream>
#include <tinyxml2.h>

namespace Tarvik {

namespace {

using DataTypes::UserFrame;
using DataTypes::Vector3;
using Logging::LogLevel;

// Compares text exactly, so the caller must pass a name that is already lower case.
bool IsBuiltIn(std::string const& lowerName) {
    return lowerName == UserFramesSingleton::BaseFrameName || lowerName == UserFramesSingleton::ToolFrameName;
}

// One point of a stored frame. Empty when the element is missing or a
// coordinate is present but not a finite number; an absent coordinate is 0.
std::optional<Vector3> ReadPoint(tinyxml2::XMLElement const& frame, char const* elementName, std::string& problem) {
    // An element such as PointB with only X="1" gives (1, 0, 0). The problem text is written only
    // on failure, so it means something only when the result is empty.
    tinyxml2::XMLElement const* point = frame.FirstChildElement(elementName);
    if (point == nullptr) {
        problem = std::string("element ") + elementName + " is missing";
        return std::nullopt;
    }
    float values[3] = {0.0F, 0.0F, 0.0F};
    char const* const names[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
        tinyxml2::XMLError const result = point->QueryFloatAttribute(names[i], &values[i]);
        if (result == tinyxml2::XML_NO_ATTRIBUTE) {
            values[i] = 0.0F;
        } else if (result != tinyxml2::XML_SUCCESS || !std::isfinite(values[i])) {
            // The finite check is needed besides the parse result, because texts such as "nan" or
            // "inf" can parse successfully as floats.
            problem = std::string(elementName) + " " + names[i] + " is not a number";
            return std::nullopt;
        }
    }
    return Vector3{values[0], values[1], values[2]};
}

// The shortest text that reads back as exactly this float: eight significant
// digits where they suffice, nine (always enough) otherwise.
std::string ExactText(float value) {
    // For example, 0.1F prints as "0.1" and reads back equal. The float 1000.00006103515625
    // becomes "1000.0001" with eight digits, which reads back as the neighbouring float
    // 1000.0001220703125, so the nine-digit "1000.00006" is used instead.
    char text[32];
    std::snprintf(text, sizeof text, "%.8g", static_cast<double>(value));
    if (std::strtof(text, nullptr) != value) {
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    }
    return text;
}

} // namespace

// The message is built here and stored, so what() can stay noexcept and return a pointer that
// lives as long as the exception.
UserFrameNotFoundException::UserFrameNotFoundException(std::string const& name)
    : m_FrameName(name), m_Message("User-defined reference frame \"" + name + "\" was not found.") {}

CannotOverwriteBuiltInUserFrameException::CannotOverwriteBuiltInUserFrameException(std::string const& name)
    : m_FrameName(name), m_Message("Built-in reference frame \"" + name + "\" cannot be overwritten.") {}

// Defined before the instance: both live in this unit, so they are built in
// this order.
UserFrame const UserFramesSingleton::m_EmptyFrame{Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 1, 0}};
UserFramesSingleton UserFramesSingleton::m_Instance;

UserFramesSingleton& UserFramesSingleton::Instance() { return m_Instance; }

UserFramesSingleton::~UserFramesSingleton() {
    {
        // The flag is set under saveMutex so that the worker cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(saveMutex);
        endSaves = true;
        saveChanged.notify_all();
    }
    // Joined after saveMutex is released, because the worker needs that mutex to finish. The
    // thread exists only if a copy was ever made.
    if (saveThread.joinable()) {
        saveThread.join();
    }
}

void UserFramesSingleton::SetRootPath(std::filesystem::path const& path) {
    UserFramesSingleton& store = m_Instance;
    // A queued save belongs to the folder it was made for.
    store.Flush();
    {
        // StoragePath reads dataRootPath without locking, so the path changes only under
        // storageMutex. The block ends before ReadFromStorage, which takes the same non-recursive
        // mutex itself.
        std::lock_guard<std::mutex> lock(store.storageMutex);
        store.dataRootPath = path;
    }
    store.ReadFromStorage();
    bool readComplete = false;
    {
        std::lock_guard<std::mutex> lock(store.storageMutex);
        readComplete = store.lastRead == StorageRead::Complete;
    }
    // A missing file counts as Complete too, so a new folder gets a file with an empty root
    // element here.
    if (readComplete) {
        store.WriteToStorage();
    } else {
        Log::addWarn("User frames file is kept as it is until the next change of the user frames");
    }
}

void UserFramesSingleton::SetToolPoseSource(void const* owner, ToolPoseSource source) {
    std::lock_guard<std::mutex> lock(sourceMutex);
    toolPoseOwner = owner;
    toolPoseSource = std::move(source);
}

void UserFramesSingleton::ForgetToolPoseSource(void const* owner) {
    std::lock_guard<std::mutex> lock(sourceMutex);
    // If owner A set a source and owner B replaced it, a late call by A finds B's tag and leaves
    // B's source in place.
    if (toolPoseOwner == owner) {
        toolPoseOwner = nullptr;
        toolPoseSource = nullptr;
    }
}

void UserFramesSingleton::SetFramesChangedHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(sourceMutex);
    framesChanged = std::move(handler);
}

std::string UserFramesSingleton::GetActiveFrame() const {
    std::lock_guard<std::mutex> lock(framesMutex);
    return activeFrame;
}

UserFrame UserFramesSingleton::GetActiveUserFrame(std::string& name) const {
    std::lock_guard<std::mutex> lock(framesMutex);
    // Filled before the lookup, so the caller has the name even when the lookup throws. Name and
    // frame are read under one lock and therefore belong together.
    name = activeFrame;
    if (activeFrame == BaseFrameName) {
        return m_EmptyFrame;
    }
    if (activeFrame == ToolFrameName) {
        // The pose source runs here with framesMutex and sourceMutex both held, so it must not
        // call back into the store.
        return CreateToolFrame();
    }
    // The active name is always stored in lower case.
    auto const found = userFrames.find(activeFrame);
    // The active name can be absent from the map: ReadFromStorage replaces the frames but leaves
    // activeFrame as it was.
    if (found == userFrames.end()) {
        throw UserFrameNotFoundException(activeFrame);
    }
    return found->second;
}

UserFrame UserFramesSingleton::GetUserFrame(std::string const& name) const {
    std::string const lower = StringUtils::ToLower(name);
    // The built-in names are resolved before framesMutex is taken, so here the tool pose is
    // fetched without blocking users of the map.
    if (lower == BaseFrameName) {
        return m_EmptyFrame;
    }
    if (lower == ToolFrameName) {
        return CreateToolFrame();
    }
    std::lock_guard<std::mutex> lock(framesMutex);
    auto const found = userFrames.find(lower);
    if (found == userFrames.end()) {
        throw UserFrameNotFoundException(name);
    }
    return found->second;
}

bool UserFramesSingleton::IsUserFrameDefined(std::string const& name) const {
    std::lock_guard<std::mutex> lock(framesMutex);
    return IsUserFrameDefinedNoLock(name);
}

bool UserFramesSingleton::IsUserFrameDefinedNoLock(std::string const& name) const {
    return userFrames.count(StringUtils::ToLower(name)) != 0;
}

void UserFramesSingleton::SetActiveFrame(std::string const& name) {
    std::string const lower = StringUtils::ToLower(name);
    std::string selected;
    {
        std::lock_guard<std::mutex> lock(framesMutex);
        // Validation comes before the assignment, so an unknown name leaves the previous selection
        // untouched.
        if (userFrames.count(lower) != 0 || IsBuiltIn(lower)) {
            activeFrame = lower;
        } else {
            throw UserFrameNotFoundException(name);
        }
        // Copied out so that the message can be logged after framesMutex is released.
        selected = activeFrame;
    }
    Log::addInfo("Setting active user frame: \"" + selected + "\"");
}

UserFramesSingleton::FrameMap UserFramesSingleton::CloneFrames() const {
    std::lock_guard<std::mutex> lock(framesMutex);
    return userFrames;
}

void UserFramesSingleton::DefineUserFrame(std::string const& name, UserFrame const& frame) {
    Vector3 const& a = frame.PointA();
    Vector3 const& b = frame.PointB();
    Vector3 const& c = frame.PointC();
    Log::instance()->addInternal(LogLevel::INFO,
                                 "Defining new user frame: A=(%f,%f,%f), B=(%f,%f,%f), C=(%f,%f,%f) with name \"%s\"",
                                 a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, name);
    std::string const lower = StringUtils::ToLower(name);
    {
        std::lock_guard<std::mutex> lock(framesMutex);
        userFrames.insert_or_assign(lower, frame);
    }
    // Must stay outside the block above: WriteToStorage takes storageMutex and then framesMutex,
    // so calling it with framesMutex held would deadlock. An error while writing the file is
    // logged there and not passed on, so the clients are still told of the new frame.
    WriteToStorage();
    NotifyClients();
}

void UserFramesSingleton::DeleteUserFrame(std::string const& name) {
    std::string const lower = StringUtils::ToLower(name);
    if (IsBuiltIn(lower)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(framesMutex);
        auto const found = userFrames.find(lower);
        if (found == userFrames.end()) {
            throw UserFrameNotFoundException(name);
        }
        userFrames.erase(found);
        // Falls back to the base frame under the same lock as the erase, so no reader sees the
        // deleted name still active.
        if (StringUtils::ToLower(activeFrame) == lower) {
            activeFrame = BaseFrameName;
        }
    }
    WriteToStorage();
    Log::addInfo("Deleted user frame: \"" + name + "\"");
    NotifyClients();
}

void UserFramesSingleton::CopyUserFrame(std::string const& source, std::string const& target) {
    std::string const from = StringUtils::ToLower(source);
    std::string const to = StringUtils::ToLower(target);
    std::string message;
    {
        std::lock_guard<std::mutex> lock(framesMutex);
        // Holds the source by value until the target is settled, so copying a frame onto itself
        // works. For example, "#TOOL" to "Pick" takes the tool pose of this moment and stores it
        // under "pick"; later tool movement does not change it.
        std::optional<UserFrame> copy;
        // The map is searched before the built-in names, for the source as well as for the target.
        // An unknown source is reported before the target is looked at, and both exceptions leave
        // the map unchanged.
        if (auto const found = userFrames.find(from); found != userFrames.end()) {
            copy = found->second;
        } else if (from == BaseFrameName) {
            copy = m_EmptyFrame;
        } else if (from == ToolFrameName) {
            copy = CreateToolFrame();
        } else {
            throw UserFrameNotFoundException(source);
        }

        if (auto const found = userFrames.find(to); found != userFrames.end()) {
            found->second = *copy;
            message = "Copied user frame \"" + StringUtils::Excerpt(from) + "\" to \"" + StringUtils::Excerpt(to) + "\"";
        } else if (IsBuiltIn(to)) {
            throw CannotOverwriteBuiltInUserFrameException(to);
        } else {
            userFrames.emplace(to, *copy);
            message = "Created user frame \"" + StringUtils::Excerpt(to) + "\" as clone of \"" + StringUtils::Excerpt(from) +
                      "\"";
        }
    }
    Log::addInfo(message);
    // Queued after framesMutex is released. Only a flag is set, so the caller does not wait for
    // the disk.
    SaveOnWorker();
}

void UserFramesSingleton::SaveOnWorker() {
    std::lock_guard<std::mutex> lock(saveMutex);
    savePending = true;
    // Checked under saveMutex, so two simultaneous first copies start a single thread. The new
    // thread blocks on that mutex until this function returns and then finds savePending already
    // set.
    if (!saveThread.joinable()) {
        saveThread = std::thread([this] { RunSaves(); });
    }
    // Flush waits on the same condition variable, so waking just one thread could pick a flusher
    // and leave the worker asleep.
    saveChanged.notify_all();
}

void UserFramesSingleton::RunSaves() {
    std::unique_lock<std::mutex> lock(saveMutex);
    while (true) {
        saveChanged.wait(lock, [this] { return savePending || endSaves; });
        // Reached only when the store is ending. A pending save is tested first, so a change
        // queued before the end is still written.
        if (!savePending) {
            return;
        }
        // Every change made until the frames are copied for the file is in
        // this one save.
        savePending = false;
        // Set in the same locked section that clears savePending, so Flush cannot see both flags
        // false before the file is written.
        saving = true;
        // A save made while the store is ending is written without calling the handler.
        bool const notify = !endSaves;
        // Released during the write so that further copies can be queued meanwhile. They set
        // savePending again, and the next wait returns at once for another save.
        lock.unlock();
        WriteToStorage();
        lock.lock();
        saving = false;
        saveChanged.notify_all();
        if (notify) {
            // The handler runs without saveMutex, so it may itself queue a copy.
            lock.unlock();
            NotifyClients();
            lock.lock();
        }
    }
}

void UserFramesSingleton::Flush() {
    // Returns at once when nothing is queued, even if the worker was never started. Do not call it
    // from the changed handler: on the worker thread it could wait for a save that only this
    // thread can make.
    std::unique_lock<std::mutex> lock(saveMutex);
    saveChanged.wait(lock, [this] { return !savePending && !saving; });
}

void UserFramesSingleton::WriteToStorage() {
    // Held from here to the end, so the frames are copied and written in one turn. Of two
    // concurrent writers, the later one copies the newer state and the file cannot fall back to an
    // older one.
    std::lock_guard<std::mutex> storageLock(storageMutex);
    std::filesystem::path const path = StoragePath();
    Log::instance()->addInternal(LogLevel::INFO, "Writing user frames to %s", path.string());

    // The frames are copied out so that the file is built and written without
    // framesMutex, which the control cycle takes.
    FrameMap const frames = CloneFrames();
    // Only the empty case stops here. Once a frame has been defined after a failed read, the write
    // goes on and the damaged file is copied aside below.
    if (frames.empty() && lastRead == StorageRead::Failed) {
        Log::addWarn("User frames file could not be read at start-up, not replacing it by an empty one");
        return;
    }

    // The first argument turns entity processing on, as in ReadFromStorage, so names with
    // characters such as & or quotes survive the round trip. The document owns the nodes it
    // creates, so none is deleted here.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    document.InsertEndChild(document.NewDeclaration("xml version=\"1.0\" standalone=\"yes\""));
    document.InsertEndChild(document.NewComment("Storage for Tarvik user defined frames"));
    tinyxml2::XMLElement* root = document.NewElement("UserFrames");
    document.InsertEndChild(root);
    // The map is ordered by key, so the entries are written sorted by name whatever the order of
    // definition.
    for (auto const& [name, frame] : frames) {
        tinyxml2::XMLElement* element = document.NewElement("UserFrame");
        element->SetAttribute("Name", name.c_str());
        std::pair<char const*, Vector3 const*> const points[] = {
            {"PointA", &frame.PointA()}, {"PointB", &frame.PointB()}, {"PointC", &frame.PointC()}};
        for (auto const& [pointName, point] : points) {
            tinyxml2::XMLElement* child = document.NewElement(pointName);
            // Points are stored exactly: a frame saved and read again is the same frame.
            child->SetAttribute("X", ExactText(point->x).c_str());
            child->SetAttribute("Y", ExactText(point->y).c_str());
            child->SetAttribute("Z", ExactText(point->z).c_str());
            element->InsertEndChild(child);
        }
        root->InsertEndChild(element);
    }

    // A file read with damage holds text this write would drop: it is kept
    // beside the new one first, and not replaced while that fails.
    if (lastRead == StorageRead::Failed || lastRead == StorageRead::Incomplete) {
        std::string error;
        std::filesystem::path const kept = Filesystem::KeepDamagedFile(path, Filesystem::KeepDamaged::Copy,
                                                                       std::chrono::system_clock::now(), error);
        if (kept.empty()) {
            Log::instance()->addInternal(LogLevel::ERROR,
                                         "Could not keep the damaged user frames file %s (%s), it is not replaced",
                                         path.string(), error);
            return;
        }
        Log::instance()->addInternal(LogLevel::WARN, "The damaged user frames file %s is kept as %s", path.string(),
                                     kept.string());
        // Recorded before the write, so that if the write fails, the next attempt does not make a
        // second copy of the same file.
        lastRead = StorageRead::Kept;
    }

    try {
        Filesystem::WriteFileAtomic(
            path, [&document](std::FILE* file) { return document.SaveFile(file, false) == tinyxml2::XML_SUCCESS; });
        // The file now holds everything the store holds.
        lastRead = StorageRead::Complete;
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "Could not write user frames file %s: %s", path.string(),
                                     e.what());
    }
}

void UserFramesSingleton::ReadFromStorage() {
    std::lock_guard<std::mutex> storageLock(storageMutex);
    FrameMap frames;
    StorageRead outcome = StorageRead::Complete;
    // Whatever happens below, the stored frames are replaced by what was read.
    struct Commit {
        UserFramesSingleton& store;
        FrameMap& frames;
        StorageRead& outcome;
        // Runs on every way out of the function, early returns included. The object is declared
        // after the lock, frames and outcome, so it is destroyed before them: storageMutex is
        // still held when lastRead is set. Swapping keeps framesMutex held briefly, and the old
        // frames are freed after its release.
        ~Commit() {
            std::lock_guard<std::mutex> lock(store.framesMutex);
            store.userFrames.swap(frames);
            store.lastRead = outcome;
        }
    } commit{*this, frames, outcome};

    std::filesystem::path const path = StoragePath();
    Log::instance()->addInternal(LogLevel::INFO, "Reading user frames from %s", path.string());

    std::error_code error;
    // The error_code overload does not throw; an inaccessible path is treated like a missing file.
    // The outcome stays Complete and the store becomes empty.
    if (!std::filesystem::is_regular_file(path, error)) {
        Log::addWarn("User frames file not found - resetting user frames!");
        return;
    }

    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        Log::addError("Could not read file user frames file correctly! Resetting user frames!");
        // With no frames collected yet, the store is emptied, while Failed keeps SetRootPath from
        // writing the file back.
        outcome = StorageRead::Failed;
        return;
    }
    tinyxml2::XMLElement const* root = document.FirstChildElement("UserFrames");
    if (root == nullptr) {
        Log::addError("UserFramesSingleton: UserFrames tag not found in user frames file!");
        outcome = StorageRead::Failed;
        return;
    }

    for (tinyxml2::XMLElement const* element = root->FirstChildElement("UserFrame"); element != nullptr;
         element = element->NextSiblingElement("UserFrame")) {
        char const* const rawName = element->Attribute("Name");
        if (rawName == nullptr) {
            Log::instance()->addInternal(LogLevel::ERROR, "Skipping user frame in line %d: it has no name",
                                         element->GetLineNum());
            outcome = StorageRead::Incomplete;
            continue;
        }
        std::string const name = StringUtils::ToLower(rawName);
        std::string problem;
        std::optional<Vector3> const a = ReadPoint(*element, "PointA", problem);
        // Each point is read only if the one before it succeeded, so problem describes the first
        // fault and testing c alone covers all three.
        std::optional<Vector3> const b = a ? ReadPoint(*element, "PointB", problem) : std::nullopt;
        std::optional<Vector3> const c = b ? ReadPoint(*element, "PointC", problem) : std::nullopt;
        if (!c) {
            Log::instance()->addInternal(LogLevel::ERROR, "Skipping user frame \"%s\": %s", name, problem);
            outcome = StorageRead::Incomplete;
            continue;
        }

        std::ostringstream line;
        line << "  UserFrame: Name = \"" << StringUtils::Excerpt(name) << "\", A = (" << a->x << ", " << a->y << ", " << a->z << "), B = ("
             << b->x << ", " << b->y << ", " << b->z << "), C = (" << c->x << ", " << c->y << ", " << c->z << ")";
        // Logged before the frame is built, so an entry listed here may still be skipped below.
        Log::addInfo(line.str());

        // A duplicate leaves the outcome Complete: with "Pick" followed by "PICK", the first is
        // kept as "pick" and the rewrite in SetRootPath drops the second.
        try {
            // The first frame of a name wins; a later one of the same name is dropped.
            frames.emplace(name, UserFrame(*a, *b, *c));
        } catch (std::exception const& e) {
            // Coinciding or collinear points define no frame.
            Log::instance()->addInternal(LogLevel::ERROR, "Skipping user frame \"%s\": %s", name, e.what());
            outcome = StorageRead::Incomplete;
        }
    }
}

// Moves the origin and the unit points on x and y by the tool pose. An unrotated tool at (100, 50,
// 0) gives A = (100, 50, 0), B = (101, 50, 0) and C = (100, 51, 0).
UserFrame UserFramesSingleton::CreateToolFrame() const {
    DataTypes::Matrix44 tcp;
    {
        std::lock_guard<std::mutex> lock(sourceMutex);
        if (!toolPoseSource) {
            throw std::logic_error("Tool frame requested before the robot master was set");
        }
        // Called with sourceMutex held, which is what makes ForgetToolPoseSource wait for a
        // running call.
        tcp = toolPoseSource();
    }
    return UserFrame(tcp * Vector3{0, 0, 0}, tcp * Vector3{1, 0, 0}, tcp * Vector3{0, 1, 0});
}

void UserFramesSingleton::NotifyClients() const {
    // The handler is copied under the lock and called outside it, so it may use the store or
    // replace itself. It runs on the thread that saved, so calls from the worker and from a
    // defining thread can overlap.
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(sourceMutex);
        handler = framesChanged;
    }
    if (handler) {
        handler();
    }
}

// Takes no lock, since its callers already hold storageMutex.
std::filesystem::path UserFramesSingleton::StoragePath() const { return dataRootPath / StorageFileName; }

std::filesystem::path UserFramesSingleton::FilePath() {
    std::lock_guard<std::mutex> lock(storageMutex);
    return StoragePath();
}

} // namespace Tarvik
