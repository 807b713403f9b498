#pragma once
// The process-wide store of user frames: named coordinate systems that robot
// programs and the PC clients give Cartesian targets in. Besides the frames
// defined by the operator it knows two built-in ones: "#base", the robot base
// itself, and "#tool", the current tool centre point. Every change is saved to
// userFrames.xml in the data folder and announced to the active PC client.
// A copy, which robot programs make in the control cycle, is in effect at once
// and saved and announced by the store's own worker thread; the other changes
// are saved on the caller's thread.
//
// Names are case-insensitive: every name is lower-cased before it is looked up
// or stored.
//
// Locking: framesMutex guards the frames and the active name and is taken by
// the control cycle while jogging, so it is never held across file I/O. Reads
// and writes of the file are serialised by a second mutex, which is always
// taken before framesMutex, never after it. The queue of the worker has a
// mutex of its own, held for no I/O.

#include "foundation/UserFrame.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace Tarvik {


class UserFrameNotFoundException : public std::exception {
public:
    explicit UserFrameNotFoundException(std::string const& name);
    char const* what() const noexcept override { return m_Message.c_str(); }
    std::string const& GetFrameName() const noexcept { return m_FrameName; }

private:
    std::string m_FrameName;
    std::string m_Message;
};

class CannotOverwriteBuiltInUserFrameException : public std::exception {
public:
    explicit CannotOverwriteBuiltInUserFrameException(std::string const& name);
    char const* what() const noexcept override { return m_Message.c_str(); }
    std::string const& GetFrameName() const noexcept { return m_FrameName; }

private:
    std::string m_FrameName;
    std::string m_Message;
};

class UserFramesSingleton {
public:
    using FrameMap = std::map<std::string, DataTypes::UserFrame>;

    static constexpr char const* BaseFrameName = "#base";
    static constexpr char const* ToolFrameName = "#tool";
    static constexpr char const* StorageFileName = "userFrames.xml";

    static UserFramesSingleton& Instance();

    // Sets the folder of userFrames.xml, reads the file and writes it back at
    // once, so the file holds lower-case names without duplicates. The write
    // is skipped when the file could not be read completely: its contents stay
    // on disk for repair instead of being replaced by what could be read.
    static void SetRootPath(std::filesystem::path const& path);

    // Where "#tool" comes from: the pose of the tool centre point (the robot
    // master's set-point). `owner` tags the source so that only its owner
    // removes it again. Set during start-up, before other threads use the store.
    using ToolPoseSource = std::function<DataTypes::Matrix44()>;
    void SetToolPoseSource(void const* owner, ToolPoseSource source);
    // Called by an owner that goes away; waits for a call of its source that
    // is under way, so no dangling source stays behind.
    void ForgetToolPoseSource(void const* owner);

    // Called after every change of the stored frames, so that the operator's
    // client shows them (the server installs it; empty: nobody is told).
    void SetFramesChangedHandler(std::function<void()> handler);

    std::string GetActiveFrame() const;
    // The active frame; `name` receives its name.
    DataTypes::UserFrame GetActiveUserFrame(std::string& name) const;
    // The frame of that name, built-ins included. Throws UserFrameNotFoundException.
    DataTypes::UserFrame GetUserFrame(std::string const& name) const;
    // Whether the name is stored; the built-ins count as not defined.
    bool IsUserFrameDefined(std::string const& name) const;
    // The same for callers that already hold framesMutex.
    bool IsUserFrameDefinedNoLock(std::string const& name) const;

    // Selects the active frame (not saved: every start begins with "#base").
    // Throws UserFrameNotFoundException and keeps the previous one.
    void SetActiveFrame(std::string const& name);

    // A copy of the stored frames, built-ins not included.
    FrameMap CloneFrames() const;

    // Creates or replaces a frame, saves and notifies.
    void DefineUserFrame(std::string const& name, DataTypes::UserFrame const& frame);
    // Removes a frame, saves and notifies; the built-in names are ignored.
    // Deleting the active frame makes "#base" active.
    void DeleteUserFrame(std::string const& name);
    // Copies a frame (a built-in one included) to another name; the copy is
    // in effect when the call returns, the file is saved and the clients are
    // notified on the store's worker thread after it. Throws
    // UserFrameNotFoundException for an unknown source and
    // CannotOverwriteBuiltInUserFrameException for a built-in target that is
    // not stored.
    void CopyUserFrame(std::string const& source, std::string const& target);
    // Returns when every change queued for the worker is saved (the notice to
    // the clients may still follow). Several changes queued in a row may be
    // saved at once. The stop sequence calls it before the process ends.
    void Flush();

    // Replaces userFrames.xml with the stored frames. A failed write keeps the
    // old file and is logged; the frames in memory are unaffected.
    void WriteToStorage();
    // Replaces the stored frames with the file's contents.
    void ReadFromStorage();

    // The frame at the current tool centre point: origin at the TCP, x axis
    // and x-y plane those of the tool.
    DataTypes::UserFrame CreateToolFrame() const;

    // The identity frame through (0, 0, 0), (1, 0, 0) and (0, 1, 0): "#base".
    static DataTypes::UserFrame const m_EmptyFrame;

    // The file the frames are stored in; waits for a write in progress.
    std::filesystem::path FilePath();

private:
    UserFramesSingleton() = default;
    // Saves what is still queued and ends the worker.
    ~UserFramesSingleton();
    UserFramesSingleton(UserFramesSingleton const&) = delete;
    UserFramesSingleton& operator=(UserFramesSingleton const&) = delete;

    // Outcome of the last read of the file.
    enum class StorageRead {
        NotRead,    // no read yet
        Complete,   // every entry read, or no file
        Incomplete, // some entries were skipped
        Failed,     // the file exists but could not be read
        Kept,       // Incomplete or Failed, and a copy of the file is kept beside it
    };

    void NotifyClients() const;
    std::filesystem::path StoragePath() const;
    // Queues a save and the notice after it for the worker, started on first use.
    void SaveOnWorker();
    // The worker: saves and notifies while changes are queued.
    void RunSaves();

    static UserFramesSingleton m_Instance;

    mutable std::mutex framesMutex; // guards userFrames and activeFrame
    FrameMap userFrames;            // keys always lower case
    std::string activeFrame{BaseFrameName};
    std::filesystem::path dataRootPath;

    mutable std::mutex sourceMutex; // guards the two below and every call of them
    void const* toolPoseOwner{nullptr};
    ToolPoseSource toolPoseSource;
    std::function<void()> framesChanged;

    // Serialises reads and writes of the file; taken before framesMutex.
    std::mutex storageMutex;
    StorageRead lastRead{StorageRead::NotRead}; // guarded by storageMutex

    // The worker's queue; saveMutex guards the flags and the thread.
    std::mutex saveMutex;
    std::condition_variable saveChanged;
    bool savePending{false}; // a change waits for its save
    bool saving{false};      // the worker writes the file
    bool endSaves{false};    // the store goes away
    std::thread saveThread;
};

} // namespace Tarvik
