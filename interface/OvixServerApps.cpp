// The app bridge of one Ovix connection: the APP group (list, install,
// update, enable, disable, remove, backup, split screen and the operator's
// input on an app's user interface) and the messages that tell the client
// which apps are enabled and how their user-interface elements change.
// Commands that change the apps are refused for a passive client; packages
// are taken only from below the data directory.

#include "interface/OvixServer.h"

#include "project/ProjectManager.h"
#include "state/StateSingleton.h"
#include "apps/AppConversions.h"
#include "apps/AppManager.h"
#include "foundation/Filesystem.h"
#include "foundation/StringUtils.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik {

namespace {

constexpr char const* PassiveReason = "client is passive";
constexpr auto UIPublishPeriod = std::chrono::milliseconds(100);

// A double quote and a backslash get a backslash in front.
std::string EscapeQuoteAndBackslash(std::string const& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

bool IsTrue(std::string const& text) { return StringUtils::ToLower(text) == "true"; }

} // namespace

bool OvixServer::HandleAppGroup(char const* group, int id, char*& cursor, std::string& currentToken) {
    if (std::string(group) != "APP") {
        return false;
    }
    std::string const rest = cursor != nullptr ? cursor : "";
    std::vector<std::string> const tokens = StringUtils::SplitIgnoreEscaped(rest, ' ', false);
    Apps::AppManager& manager = *Apps::AppManager::Instance();
    bool const passive = m_Passive.load();
    std::string const& first = tokens.at(0);
    currentToken = first;
    if (first == "List") {
        SendAppsList();
        return true;
    }
    if (first == "Install" || first == "Update") {
        if (passive) {
            SendCmdError(id, PassiveReason);
            return true;
        }
        InstallAppAsync(tokens.at(1), first == "Update");
        return true;
    }
    std::shared_ptr<Apps::App> const app = manager.GetApp(first);
    if (app == nullptr) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "App \"%s\" unknown!", StringUtils::Excerpt(first));
        return true;
    }
    std::string const& command = tokens.at(1);
    currentToken = command;
    bool const acting = command == "UIEvent" || command == "Enable" || command == "Disable" || command == "Remove" ||
                        command == "Backup" || command == "SplitScreen";
    if (acting && passive) {
        SendCmdError(id, PassiveReason);
        return true;
    }
    if (command == "UIEvent") {
        AppUIEvent(*app, tokens, rest);
    } else if (command == "Enable") {
        manager.EnableAppAsync(first);
    } else if (command == "Disable") {
        manager.DisableAppAsync(first);
    } else if (command == "Remove") {
        manager.RemoveApp(first);
    } else if (command == "Backup") {
        BackupAppAsync(first);
    } else if (command == "SplitScreen") {
        if (tokens.size() >= 4) {
            manager.SetSplitScreen(first, IsTrue(tokens[2]));
        }
        if (auto project = m_Project.lock()) {
            project->QueueUpdateProjectFile();
        }
    } else {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "App command \"%s\" unknown!",
                                     StringUtils::Excerpt(command));
    }
    return true;
}

void OvixServer::AppUIEvent(Apps::App& app, std::vector<std::string> const& tokens, std::string const& rest) {
    tarvikapp::AppUIElement change;
    change.set_element_name(tokens.at(2));
    std::string const& type = tokens.at(3);
    std::string const& value = tokens.at(4);
    tarvikapp::AppUIElement_AppUIState& state = *change.mutable_state();
    if (type == "text") {
        std::vector<std::string> const quoted = StringUtils::SplitIgnoreEscaped(rest, '"', true);
        state.mutable_textfield_state()->set_current_text(StringUtils::UnescapeHtml(quoted.at(0)));
    } else if (type == "number") {
        state.mutable_numberfield_state()->set_current_number(std::strtod(value.c_str(), nullptr));
    } else if (type == "click") {
        state.set_button_state(IsTrue(value) ? tarvikapp::CLICKED : tarvikapp::NOT_CLICKED);
    } else if (type == "toggle") {
        state.set_checkbox_state(IsTrue(value) ? tarvikapp::CHECKED : tarvikapp::UNCHECKED);
    } else if (type == "clickat") {
        tarvikapp::ImageState_ClickedAt& click = *state.mutable_image_state()->mutable_clicked_at();
        click.set_is_clicked(IsTrue(value) ? tarvikapp::CLICKED : tarvikapp::NOT_CLICKED);
        click.set_x(std::strtod(tokens.at(5).c_str(), nullptr));
        click.set_y(std::strtod(tokens.at(6).c_str(), nullptr));
    } else {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "App command \"UIEvent\" element type \"%s\" unknown!",
                                     StringUtils::Excerpt(type));
        return;
    }
    app.SaveUIChange(change);
}

void OvixServer::SendAppsList() {
    std::ostringstream out;
    out << "APP List";
    Apps::AppManager::Instance()->ForEachApp([&out](std::shared_ptr<Apps::App> app) {
        out << " APP \"" << app->m_name << "\" " << (app->m_running ? 1 : 0) << ' ' << (app->IsRunning() ? 1 : 0) << ' '
            << (app->m_splitScreen ? 1 : 0);
        for (auto const& [path, process] : app->m_processes) {
            int const state = process.running ? 1 : (process.exists ? 0 : 2);
            out << " PROC \"\"" << EscapeQuoteAndBackslash(path.filename().string()) << "\"\" " << state;
        }
        auto const version = app->GetAPIVersion().value_or(std::make_tuple(0, 0, 0));
        out << " APIVER " << std::get<0>(version) << '.' << std::get<1>(version) << '.' << std::get<2>(version) << ' '
            << (app->IsAPIVersionCompatible() ? 1 : 0);
    });
    SendToClient(out.str());
}

void OvixServer::InstallAppAsync(std::filesystem::path const& package, bool update) {
    std::weak_ptr<OvixServer> const self = weak_from_this();
    std::string const verb = update ? "Update" : "Install";
    std::filesystem::path resolved;
    try {
        resolved = Filesystem::ResolveBelow(StateSingleton::m_Instance.rootPath / "Data", package.string());
    } catch (std::exception const&) {
        LogOvixWarn("Refusing app package \"%s\": it must name a file in Data", StringUtils::Excerpt(package.string()));
        SendToClient("APP " + verb + " failed package is not in Data");
        return;
    }
    Apps::AppManager::Instance()->InstallAppAsync(
        resolved,
        [self, verb] {
            if (auto server = self.lock()) {
                server->SendToClient("APP " + verb + " success");
            } else {
                Log::addWarn("Ovix-Server: Got app installation success response but Ovix server was closed");
            }
        },
        [self, verb](std::filesystem::path const&, std::string const& reason) {
            if (auto server = self.lock()) {
                server->SendToClient("APP " + verb + " failed " + reason);
            } else {
                Log::instance()->addInternal(
                    Logging::LogLevel::WARN,
                    "Ovix-Server: Got app installation failure response (%s) but Ovix server was closed", reason);
            }
        },
        update);
}

void OvixServer::BackupAppAsync(std::string const& app) {
    std::weak_ptr<OvixServer> const self = weak_from_this();
    Apps::AppManager::Instance()->BackupAppAsync(
        app,
        [self](std::string const& name, std::string const& archive) {
            if (auto server = self.lock()) {
                server->SendToClient("APP " + name + " Backup " + archive);
            } else {
                Log::addWarn("Ovix-Server: Got app backup success response but Ovix server was closed");
            }
        },
        [self](std::string const& name, std::string const& reason) {
            if (auto server = self.lock()) {
                server->SendToClient("APP " + name + " Backup failed " + reason);
            } else {
                Log::instance()->addInternal(
                    Logging::LogLevel::WARN,
                    "Ovix-Server: Got app backup failure response (%s) but Ovix server was closed", reason);
            }
        });
}

void OvixServer::RequestShowDialog(std::string const& message, std::string const& title, Apps::DialogType type,
                                   std::string const& app) {
    int const major = clientVersionMajor;
    int const minor = clientVersionMinor;
    if (major > 14 || (major == 14 && minor >= 4)) {
        char const* word = type == Apps::DialogType::WARNING ? "WARNING "
                           : type == Apps::DialogType::ERROR ? "ERROR "
                                                             : "INFO ";
        SendToClient(std::string("INFO ShowDialog ") + word + "\"" + StringUtils::EscapeBackslash(app) + "\" \"" +
                     StringUtils::EscapeBackslash(title) + "\" \"" + StringUtils::EscapeBackslash(message) + "\"");
        return;
    }
    if (type != Apps::DialogType::ERROR) {
        return;
    }
    std::string const text = app.empty() ? title + "\r\n\r\n" + message : "[" + app + "] " + title + "\r\n\r\n" + message;
    OnServerMessage("ErrorMsg " + text);
}

void OvixServer::RegisterApp(std::string const& name) {
    std::shared_ptr<Apps::App> const app = Apps::AppManager::Instance()->GetApp(name);
    if (app != nullptr && app->m_running) {
        PublishApp(app);
    }
}

void OvixServer::UnregisterApp(std::string const& name) {
    SendToClient("APP " + name + " Unregister");
    std::lock_guard lock(m_AppBridgeMutex);
    m_RegisteredApps.erase(name);
}

void OvixServer::PublishApp(std::shared_ptr<Apps::App> const& app) {
    std::string const configuration = app->GetConfigurationXml();
    SendToClient("APP " + app->m_name + " Register " + configuration);
    std::string const ui = app->GetXmlUIDefinition();
    if (!ui.empty()) {
        SendToClient("APP " + app->m_name + " UIRegister " + ui);
    }
    std::lock_guard lock(m_AppBridgeMutex);
    m_RegisteredApps.insert(app->m_name);
}

void OvixServer::PublishApps() {
    Apps::AppManager::Instance()->ForEachEnabledApp([this](std::shared_ptr<Apps::App> app) {
        // One app whose configuration cannot be read must not keep the
        // client from the others.
        try {
            PublishApp(app);
        } catch (std::exception const& e) {
            LogOvixError("%s", std::string(e.what()));
        }
    });
    PublishAppUIElements();
}

void OvixServer::PublishAppUIElementsPaced() {
    auto const now = clock();
    if (now - m_LastUIPublish > UIPublishPeriod) {
        m_LastUIPublish = now;
        PublishAppUIElements();
    }
}

void OvixServer::PublishAppUIElements() {
    Apps::AppManager::Instance()->ForEachEnabledApp([this](std::shared_ptr<Apps::App> app) {
        {
            std::lock_guard lock(m_AppBridgeMutex);
            if (m_RegisteredApps.count(app->m_name) == 0) {
                return;
            }
        }
        std::string const& appName = app->m_name;
        app->ForEachSavedUIElement([&](std::string const& name, Apps::UIElement const& element) {
            std::lock_guard lock(m_AppBridgeMutex);
            std::map<std::string, UIUpdateTimes>& times = m_AppUIUpdateTimes[appName];
            auto const found = times.find(name);
            bool const isNew = found == times.end();
            UIUpdateTimes& entry = times[name];
            if (isNew || element.m_stateChangeTime > entry.stateTime) {
                tarvikapp::AppUIElement const& update = element.m_lastUpdate;
                bool const image = update.state().state_case() == tarvikapp::AppUIElement_AppUIState::kImageState;
                if (Apps::HasUIState(update) && (!image || update.state().image_state().has_image_data())) {
                    std::string const description = Utils::grpc_to_ovix_msg(update);
                    if (!description.empty()) {
                        SendToClient("APP " + appName + " UIUpdate " + description);
                    }
                }
                entry.stateTime = element.m_stateChangeTime;
            }
            if (isNew || element.m_visibilityChangeTime > entry.visibilityTime) {
                if (element.m_state.has_is_visible()) {
                    SendToClient("APP " + appName + " UIUpdate " + name + " visible " +
                                 (element.m_state.is_visible() ? "true" : "false"));
                }
                entry.visibilityTime = element.m_visibilityChangeTime;
            }
        });
    });
}

} // namespace Tarvik
