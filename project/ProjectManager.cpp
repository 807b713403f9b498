/*
 * Keeps the project settings in memory and turns changes to them into delayed writes of the
 * project file. A setter stores its value under updateMutex, releases it and queues a request,
 * which is only a pair of time stamps under m_RequestMutex. UpdateConfiguration and
 * UpdateConfigurationWaiting take updateMutex and go through WritePending, which decides whether
 * the request is due and hands the rewrite to UpdateProjectFile. UpdateElement and RemoveElement
 * bypass the queue: they load the file, change one element and save it under the same updateMutex,
 * leaving the settings in memory alone. Where both mutexes are held, updateMutex is taken first.
 */
#include "project/ProjectManager.h"

#include "project/ProjectXml.h"
#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/ValueCheck.h"
#include "foundation/XmlUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace Tarvik {

using Logging::LogLevel;

namespace ProjectXml {

// The reason is set before the mode, so that whoever sees SERIOUS_FAIL finds the reason already in
// place.
void EnterSeriousFail(std::string const& reason) {
    StateSingleton::SetSeriousFailReason(reason);
    StateSingleton::m_Instance.opMode.store(SERIOUS_FAIL);
}

// Works on its own copy of the text: "sub\main.xml" becomes "sub/main.xml" and the caller's string
// stays as it was.
std::string ForwardSlashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

char const* TrueFalse(bool value) { return value ? "True" : "False"; }

tinyxml2::XMLError Load(tinyxml2::XMLDocument& document, std::string const& path) {
    return document.LoadFile(path.c_str());
}

// Changes the document as well as writing it. A failed write reaches the caller as an exception,
// which UpdateElement and RemoveElement turn into a log entry and false.
void Save(tinyxml2::XMLDocument& document, std::filesystem::path const& path) {
    // Text outside the root element is no XML; the loader accepted it only
    // because a stray end tag after it ended the reading. Written out, it
    // would make the file unreadable at the next start.
    for (tinyxml2::XMLNode* node = document.FirstChild(); node != nullptr;) {
        // Fetched before the deletion, because DeleteChild frees the node and its sibling link
        // with it. Only the top level is visited, so text inside the root element stays.
        tinyxml2::XMLNode* const next = node->NextSibling();
        if (node->ToText() != nullptr) {
            document.DeleteChild(node);
        }
        node = next;
    }
    // SaveFile's second argument, false, keeps the output indented instead of compact.
    Filesystem::WriteFileAtomic(
        path, [&document](std::FILE* file) { return document.SaveFile(file, false) == tinyxml2::XML_SUCCESS; });
}

std::filesystem::path DataFolder(char const* sub) { return StateSingleton::m_Instance.rootPath / "Data" / sub; }

} // namespace ProjectXml

// Reads in two stages: a strict decimal parse of the text without its surrounding spaces, then
// tinyxml2's looser one for what the first calls no number. " 42 " gives 42 in the first stage.
int QueryIntAttribOrDefault(tinyxml2::XMLElement const* element, std::string const& name, int defaultValue) {
    char const* const text = element != nullptr ? element->Attribute(name.c_str()) : nullptr;
    if (text == nullptr) {
        return defaultValue;
    }
    // A decimal number beyond int gives the default instead of wrapping.
    long long decimal = 0;
    ValueCheck::Refusal const refusal =
        ValueCheck::ParseInteger(StringUtils::Trim(text, ' ').c_str(), std::numeric_limits<int>::min(),
                                 std::numeric_limits<int>::max(), decimal);
    if (refusal == ValueCheck::Refusal::None) {
        return static_cast<int>(decimal);
    }
    int value = defaultValue;
    // The order of the two tests matters: a refusal for another reason, such as 99999999999 being
    // beyond int, returns the default before tinyxml2 is asked, since its scan does not check the
    // range. Text refused as NotANumber gets the second try, in which tinyxml2 accepts leading
    // digits, so "12 mm" would give 12.
    if (refusal != ValueCheck::Refusal::NotANumber ||
        element->QueryIntAttribute(name.c_str(), &value) != tinyxml2::XML_SUCCESS) {
        return defaultValue;
    }
    return value;
}

// The steady clock does not jump when the system time is set, so the ages of the requests stay
// right.
ProjectManager::ProjectManager(std::string projectFileName)
    : projectFilePath(std::move(projectFileName)), m_Clock([] { return std::chrono::steady_clock::now(); }) {}

void ProjectManager::SetCloud(std::shared_ptr<Cloud::MqttClient> cloudClient) { cloud = std::move(cloudClient); }

void ProjectManager::SetClock(Clock clock) { m_Clock = std::move(clock); }

void ProjectManager::SetRewriteDelay(std::chrono::milliseconds delay) { m_RewriteDelay = delay; }

// A file that does not load or has no ProjectFile element is logged; a missing MobilePlatform
// element or File attribute is a normal case and gives the empty name without a log entry.
std::string ProjectManager::GetMobilePltfConfigName() const {
    // The file was read whole at start; one changed under the running
    // controller gives no name, and the controller runs on.
    tinyxml2::XMLDocument document;
    tinyxml2::XMLError const error = ProjectXml::Load(document, projectFilePath);
    tinyxml2::XMLElement const* root =
        error == tinyxml2::XML_SUCCESS ? document.FirstChildElement("ProjectFile") : nullptr;
    if (root == nullptr) {
        Log::addError("ProjectManager: Could not read the platform name from '" + projectFilePath + "': " +
                      (error != tinyxml2::XML_SUCCESS ? XmlUtils::ErrorToString(error)
                                                      : std::string("no ProjectFile element")));
        return {};
    }
    tinyxml2::XMLElement const* platform = root->FirstChildElement("MobilePlatform");
    char const* file = platform != nullptr ? platform->Attribute("File") : nullptr;
    return file != nullptr ? std::string(file) : std::string();
}

// --- requests ---

void ProjectManager::QueueUpdateProjectFile() {
    auto const now = m_Clock();
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    // Set only when no request is pending, so it keeps the age of the oldest unwritten change;
    // lastUpdateRequest below moves with each call.
    if (!firstUpdateRequest) {
        firstUpdateRequest = std::make_shared<std::chrono::steady_clock::time_point>(now);
    }
    lastUpdateRequest = std::make_shared<std::chrono::steady_clock::time_point>(now);
}

// Reading and clearing happen under one lock, so a write is reported to one caller only. Several
// writes between two calls give a single true.
bool ProjectManager::IsProjectFileUpdateNotificationScheduled() {
    std::lock_guard<std::mutex> lock(updateMutex);
    bool const scheduled = updateNotification;
    updateNotification = false;
    return scheduled;
}

// --- setters and getters ---

namespace {

// Overwrites the whole array: with N = 64 and two names, entries 2 to 63 become empty, and names
// beyond the array's size are dropped.
template <std::size_t N>
void AssignNames(std::array<std::string, N>& target, std::vector<std::string> const& names) {
    for (std::size_t i = 0; i < N; ++i) {
        target[i] = i < names.size() ? names[i] : std::string();
    }
}

} // namespace

void ProjectManager::SetInputNames(std::vector<std::string> const& names) {
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        AssignNames(inputNames, names);
    }
    // Queued only after the value is stored. The other way round, a writer could take the request
    // before the new value is there, and the change would be left without a request.
    QueueUpdateProjectFile();
}

void ProjectManager::SetOutputNames(std::vector<std::string> const& names) {
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        AssignNames(outputNames, names);
    }
    QueueUpdateProjectFile();
}

void ProjectManager::SetGSigNames(std::vector<std::string> const& names) {
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        AssignNames(gsigNames, names);
    }
    QueueUpdateProjectFile();
}

void ProjectManager::SetDIOVisibility(uint64_t inputs, uint64_t outputs) {
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        dioVisibility = {inputs, outputs};
    }
    QueueUpdateProjectFile();
}

// The high half comes first: signal 70 is bit 6 of the first number, signal 5 is bit 5 of the
// second.
void ProjectManager::SetGSigVisibility(uint64_t signals64to99, uint64_t signals0to63) {
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        gsigVisibility = {signals64to99, signals0to63};
    }
    QueueUpdateProjectFile();
}

// The corners may come in either order: x1 = 500 and x2 = -200 are stored as xMin = -200 and xMax
// = 500.
void ProjectManager::SetGroundPlate(double x1, double x2, double y1, double y2, double z) {
    GroundPlate const plate{std::min(x1, x2), std::max(x1, x2), std::min(y1, y2), std::max(y1, y2), z};
    Log::instance()->addInternal(LogLevel::INFO, "Setting ground plate size: x: %.1f - %.1f, y: %.1f - %.1f, z: %.1f",
                                 plate.xMin, plate.xMax, plate.yMin, plate.yMax, plate.z);
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        groundPlate = plate;
    }
    QueueUpdateProjectFile();
}

// All five values are copied under one lock, so a caller does not get a mix of two plates.
void ProjectManager::GetGroundPlate(double& xMin, double& xMax, double& yMin, double& yMax, double& z) {
    std::lock_guard<std::mutex> lock(updateMutex);
    xMin = groundPlate.xMin;
    xMax = groundPlate.xMax;
    yMin = groundPlate.yMin;
    yMax = groundPlate.yMax;
    z = groundPlate.z;
}

void ProjectManager::SetRobotOffset(double x, double y, double z, double a, double b, double c) {
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        robotOffset = {x, y, z, a, b, c};
    }
    QueueUpdateProjectFile();
}

void ProjectManager::GetRobotOffset(double& x, double& y, double& z, double& a, double& b, double& c) {
    std::lock_guard<std::mutex> lock(updateMutex);
    x = robotOffset.x;
    y = robotOffset.y;
    z = robotOffset.z;
    a = robotOffset.a;
    b = robotOffset.b;
    c = robotOffset.c;
}

namespace {

// Stores `value` under the lock when it differs; true when it did.
template <typename T>
bool StoreIfChanged(std::mutex& mutex, T& member, T const& value) {
    // Comparing and assigning under the same lock means that of two threads setting the same new
    // value only one reports a change and queues a write.
    std::lock_guard<std::mutex> lock(mutex);
    if (member == value) {
        return false;
    }
    member = value;
    return true;
}

} // namespace

void ProjectManager::SetShowGripperButtons(bool show) {
    if (StoreIfChanged(updateMutex, showGripperButtons, show)) {
        QueueUpdateProjectFile();
    }
}

void ProjectManager::SetModbusEnabled(bool enabled) {
    if (StoreIfChanged(updateMutex, modbusEnabled, enabled)) {
        QueueUpdateProjectFile();
    }
}

void ProjectManager::SetModbusLoggingEnabled(bool enabled) {
    if (StoreIfChanged(updateMutex, modbusLogging, enabled)) {
        QueueUpdateProjectFile();
    }
}

void ProjectManager::SetViewportCamera(float xPos, float yPos, float zPos, float yRot, float zRot,
                                       float pivotDistance) {
    // Declared outside the locked block, so that the request is queued after updateMutex is
    // released. A client sending the same camera again causes no rewrite.
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        ViewportCamera& c = viewportCamera;
        changed = c.xPos != xPos || c.yPos != yPos || c.zPos != zPos || c.yRot != yRot || c.zRot != zRot ||
                  c.pivotDistance != pivotDistance;
        if (changed) {
            viewportCamera = {xPos, yPos, zPos, yRot, zRot, pivotDistance};
        }
    }
    if (changed) {
        QueueUpdateProjectFile();
    }
}

// The text is stored as received, without parsing or comparing it. The flag is set even for an
// identical configuration, so each call queues a write.
void ProjectManager::SetGamepadConfiguration(std::string const& xml) {
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        gamepadConfiguration = xml;
        gamepadConfigurationChanged = true;
    }
    QueueUpdateProjectFile();
}

void ProjectManager::SetConfigAuthor(std::string const& author) {
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        // Leaves without queuing, so setting the current author again does not touch the file.
        if (configAuthor == author) {
            return;
        }
        Log::instance()->addInternal(LogLevel::INFO, "Changing configuration author to \"%s\"", author);
        configAuthor = author;
    }
    QueueUpdateProjectFile();
}

void ProjectManager::SetRobotName(std::string const& name) {
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        if (robotName == name) {
            return;
        }
        Log::instance()->addInternal(LogLevel::INFO, "Changing robot name to \"%s\"", name);
        robotName = name;
    }
    QueueUpdateProjectFile();
}

// Returns a copy made under the lock, which stays valid when the member changes later.
std::string ProjectManager::GetProjectFileName() {
    std::lock_guard<std::mutex> lock(updateMutex);
    return projectFilePath;
}

std::string ProjectManager::GetRobotName() {
    std::lock_guard<std::mutex> lock(updateMutex);
    return robotName;
}

std::string ProjectManager::GetConfigAuthor() {
    std::lock_guard<std::mutex> lock(updateMutex);
    return configAuthor;
}

// --- debounced writing ---

void ProjectManager::SetOwnersFactory(OwnersFactory factory) { ownersFactory = std::move(factory); }

// Makes new owners on each call. The robot master is moved into the factory, while the cloud
// client is shared and stays available for the next call.
std::unique_ptr<ProjectOwners> ProjectManager::MakeOwners(std::shared_ptr<RobotMaster> robotMaster) const {
    if (!ownersFactory) {
        Log::addError("ProjectManager: No owners of the project settings are installed");
        return nullptr;
    }
    return ownersFactory(std::move(robotMaster), cloud);
}

void ProjectManager::UpdateConfiguration(std::shared_ptr<RobotMaster> robotMaster, bool force) {
    // The owners live until the end of this statement and so outlast the write. Without a factory
    // nothing is written and a pending request stays queued.
    if (auto const owners = MakeOwners(std::move(robotMaster))) {
        UpdateConfiguration(*owners, force);
    }
}

void ProjectManager::UpdateConfiguration(ProjectOwners& owners, bool force) {
    auto const now = m_Clock();
    // Trying instead of waiting keeps the calling thread from stalling behind a rewrite or an
    // edit. A failed try loses nothing, since the request has not been taken yet.
    std::unique_lock<std::mutex> lock(updateMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    WritePending(owners, force, now);
}

bool ProjectManager::UpdateConfigurationWaiting(std::shared_ptr<RobotMaster> robotMaster) {
    auto const owners = MakeOwners(std::move(robotMaster));
    // False also without a factory, even when no request is pending.
    return owners != nullptr && UpdateConfigurationWaiting(*owners);
}

bool ProjectManager::UpdateConfigurationWaiting(ProjectOwners& owners) {
    std::lock_guard<std::mutex> lock(updateMutex);
    // With force set the request's age plays no part. True also comes back when nothing was
    // pending.
    return WritePending(owners, true, m_Clock());
}

// Takes the request, rewrites the file and puts the request back if the saving failed.
bool ProjectManager::WritePending(ProjectOwners& owners, bool force, std::chrono::steady_clock::time_point now) {
    std::shared_ptr<std::chrono::steady_clock::time_point> first;
    std::shared_ptr<std::chrono::steady_clock::time_point> last;
    {
        std::lock_guard<std::mutex> lock(m_RequestMutex);
        if (!firstUpdateRequest || !lastUpdateRequest) {
            return true;
        }
        // Waits only while both limits hold. With the default 15 s and 3 s, requests at 0, 2 and 4
        // s are written by the first call after 7 s; if they keep coming every 2 s, the first call
        // after 15 s writes them.
        if (!force && now - *firstUpdateRequest <= maxUpdateDelay && now - *lastUpdateRequest <= updateQuietTime) {
            return true;
        }
        // Taken before the rewrite, so that a change made meanwhile starts a request of its own
        // instead of being cleared with this one.
        first = std::move(firstUpdateRequest); // leaves both empty
        last = std::move(lastUpdateRequest);
    }
    // Runs with m_RequestMutex released, so QueueUpdateProjectFile is not held up by the file
    // access.
    int const result = UpdateProjectFile(owners);
    if (result == UpdateDone) {
        updateNotification = true;
        return true;
    }
    if (result == UpdateNotSaved) {
        // The changes are still only in memory: the request stays pending
        // (with its original age) and a later call tries again.
        std::lock_guard<std::mutex> lock(m_RequestMutex);
        // The older stamp replaces one set during the rewrite, but a newer last stamp is kept. If
        // the first change came at 0 s and another arrived during the failed write at 16 s, the
        // request now spans 0 to 16 s and is due again at the next call.
        firstUpdateRequest = first;
        if (!lastUpdateRequest) {
            lastUpdateRequest = last;
        }
    }
    // For results other than UpdateNotSaved the request is not put back; the next queued change
    // starts a new one.
    return false;
}

// --- single-element edits ---

bool ProjectManager::LoadForEdit(tinyxml2::XMLDocument& document) const {
    return ProjectXml::Load(document, projectFilePath) == tinyxml2::XML_SUCCESS;
}

namespace {

// The element reached from the document through the first child element of
// each name in turn; nullptr when one is missing.
tinyxml2::XMLElement* Walk(tinyxml2::XMLDocument& document, std::vector<std::string> const& names) {
    // Starts at the document itself, so the first name must be the root element: "ProjectFile",
    // then "Environment". There is no going back: if the first element of a name lacks the next
    // one, a later sibling of that name is not tried. An empty list gives nullptr.
    tinyxml2::XMLNode* node = &document;
    tinyxml2::XMLElement* element = nullptr;
    for (auto const& name : names) {
        element = node->FirstChildElement(name.c_str());
        if (element == nullptr) {
            return nullptr;
        }
        node = element;
    }
    return element;
}

} // namespace

bool ProjectManager::UpdateElement(std::string const& path, std::string const& xml) {
    if (path.empty()) {
        Log::addError("ProjectManager: Can not update XML element: empty path");
        return false;
    }
    // The new XML is parsed before the lock is taken and the file is read, so bad input costs no
    // waiting and leaves the file untouched.
    tinyxml2::XMLDocument received;
    if (received.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS) {
        Log::instance()->addInternal(
            LogLevel::ERROR, "ProjectManager: Can not update XML element: could not parse new XML: \"%s\"", xml);
        return false;
    }
    tinyxml2::XMLElement const* newElement = received.FirstChildElement();
    if (newElement == nullptr) {
        Log::addError("ProjectManager: Can not update XML element: the new XML holds no element");
        return false;
    }

    // Held from loading to saving; otherwise a rewrite in between would be overwritten with the
    // older content.
    std::lock_guard<std::mutex> lock(updateMutex);
    tinyxml2::XMLDocument document;
    if (!LoadForEdit(document)) {
        Log::addError("ProjectManager: Can not update XML element, could not read file");
        return false;
    }
    tinyxml2::XMLElement* parent = Walk(document, StringUtils::SplitIgnoreEscaped(path, '/', false));
    if (parent == nullptr) {
        Log::instance()->addInternal(LogLevel::ERROR, "ProjectManager: Can not update XML, path '%s' does not exist",
                                     path);
        return false;
    }
    // A tinyxml2 node belongs to the document that created it and cannot be inserted into another,
    // hence the copy made in the target document.
    tinyxml2::XMLNode* copy = XmlUtils::DeepCopy(*newElement, document);
    // Removes just the first child of that name. As the copy goes in front of all children, a
    // later search by name finds it before any remaining namesake.
    if (tinyxml2::XMLElement* old = parent->FirstChildElement(newElement->Name())) {
        parent->DeleteChild(old);
    }
    parent->InsertFirstChild(copy);
    try {
        ProjectXml::Save(document, projectFilePath);
    } catch (std::exception const& e) {
        Log::addError(std::string("ProjectManager: Can not update XML element, could not write file: ") + e.what());
        return false;
    }
    Log::instance()->addInternal(LogLevel::INFO, "ProjectManager: XML element \"%s\" updated",
                                 std::string(newElement->Name()));
    return true;
}

bool ProjectManager::RemoveElement(std::string const& path) {
    if (path.empty()) {
        Log::addError("ProjectManager: Can not remove XML element: empty path");
        return false;
    }
    std::lock_guard<std::mutex> lock(updateMutex);
    tinyxml2::XMLDocument document;
    if (!LoadForEdit(document)) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "ProjectManager: Can not remove XML element \"%s\", could not read file", path);
        return false;
    }
    std::vector<std::string> const names = StringUtils::SplitIgnoreEscaped(path, '/', false);
    tinyxml2::XMLElement* element = Walk(document, names);
    if (element == nullptr) {
        // A path that leads nowhere gives false without a log entry, unlike in UpdateElement.
        return false;
    }
    element->Parent()->DeleteChild(element);
    try {
        ProjectXml::Save(document, projectFilePath);
    } catch (std::exception const& e) {
        Log::addError(std::string("ProjectManager: Can not remove XML element, could not write file: ") + e.what());
        return false;
    }
    // The name comes from the path because the element was freed by DeleteChild. The list is not
    // empty here, since Walk finds nothing for an empty one.
    Log::instance()->addInternal(LogLevel::INFO, "ProjectManager: XML element \"%s\" removed", names.back());
    return true;
}

} // namespace Tarvik
