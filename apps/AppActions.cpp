// The action stream of an app, and the two small requests of the same
// conversation: the interface version an app announces and the dialogs it asks for.

#include "apps/AppManager.h"

#include "foundation/Log.h"

#include <exception>
#include <mutex>
#include <thread>

namespace Tarvik::Apps {

namespace {

// Stream ids are never reused while the process lives.
std::atomic<uint64_t> g_nextStreamId{1};

// The state of one open action stream.
struct ActionStream {
    uint64_t id{0};
    std::shared_ptr<App> app;
    // Belongs to gRPC and is valid only until RecieveActions returns, which is why the writer
    // thread is joined before that.
    grpc::ServerReaderWriter<tarvikapp::Event, tarvikapp::AppAction>* stream{nullptr};
    std::atomic<bool> writerRunning{false};
    std::mutex uiLock; // guards lastSent
    App::LastSentMap lastSent;
    // Writes go one at a time; no lock of the app is held while one blocks.
    std::mutex writeLock;

    // The writer thread and the reading thread both send through here. gRPC allows one read and
    // one write at the same time on a stream, but not two writes, so the lock keeps the writes
    // apart.
    void Write(tarvikapp::Event const& event) {
        std::lock_guard lock(writeLock);
        stream->Write(event);
    }
};

} // namespace

std::chrono::milliseconds const AppManager::ActionWriterPeriod{5};

// An event without element updates is dropped, so an idle pass puts nothing on the connection.
void AppManager::SendUIUpdates(tarvikapp::Event const& event, std::function<void(tarvikapp::Event const&)> const& write) {
    if (event.ui_updates_size() != 0) {
        write(event);
    }
}

// Sends the queued events first, then the element changes newer than lastSent. The changes are
// gathered under uiLock but written after its release, so a slow connection cannot hold up the
// reading thread while it saves a change.
void AppManager::ActionWriterPass(App& app, uint64_t stream, App::LastSentMap& lastSent, std::mutex& uiLock,
                                  std::function<void(tarvikapp::Event const&)> const& write) {
    for (tarvikapp::Event const& event : app.TakeEventsFor(stream)) {
        write(event);
    }
    tarvikapp::Event updates;
    {
        std::lock_guard lock(uiLock);
        app.AddUpdatedUIElements(updates, lastSent);
    }
    SendUIUpdates(updates, write);
}

grpc::Status AppManager::RecieveActions(grpc::ServerContext* context,
                                        grpc::ServerReaderWriter<tarvikapp::Event, tarvikapp::AppAction>* stream) {
    StreamSlot const slot(*this, context, "RecieveActions");
    if (!slot.Taken()) {
        return TooManyStreams("RecieveActions");
    }
    tarvikapp::AppAction action;
    // The first message tells which app is calling. It stays in action and is worked off by the
    // first turn of the loop below, which reads the next message at its end.
    if (!stream->Read(&action)) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "AppManager: Read failed (connection closed?)");
        return grpc::Status::OK;
    }
    if (IsAppRequestValid(action.app_name()) == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    auto state = std::make_shared<ActionStream>();
    state->app = GetApp(action.app_name());
    if (state->app == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    App& app = *state->app;
    state->id = g_nextStreamId++;
    state->stream = stream;
    // What was saved before the stream connects is not pushed to it. The mark
    // is taken before the stream counts as connected: a change made once it
    // counts must reach it, even when made before this thread goes on.
    {
        auto const now = std::chrono::steady_clock::now();
        // uiLock is taken before the app's own user-interface lock, here and in the later steps
        // that need both. Taking them the other way round in new code could deadlock with the
        // writer.
        std::lock_guard lock(state->uiLock);
        app.ForEachSavedUIElement([&](std::string const& name, UIElement const&) { state->lastSent[name] = now; });
    }
    app.ConnectStream(state->id);
    Log::instance()->addInternal(Logging::LogLevel::INFO, "AppManager: App '%s' connected to actions api", app.m_name);
    // Set before the thread starts; otherwise the writer could find it false at its first test and
    // end without a pass.
    state->writerRunning = true;
    auto const write = [state](tarvikapp::Event const& event) { state->Write(event); };
    std::thread writer([state, write] {
        App& app = *state->app;
        auto const disconnect = [&] {
            tarvikapp::Event request;
            request.mutable_disconnect_request()->set_reason("app disabled");
            write(request);
        };
        // The writer notices a disabled app by itself, because the reader may be blocked in Read.
        // It returns right after the disconnect request, so the test behind the loop cannot send a
        // second one.
        while (state->writerRunning) {
            ActionWriterPass(app, state->id, state->lastSent, state->uiLock, write);
            if (!app.m_running) {
                disconnect();
                return;
            }
            std::this_thread::sleep_for(ActionWriterPeriod);
        }
        // The reader saw the app disabled first: the app is still told, once.
        if (!app.m_running) {
            disconnect();
        }
    });
    // A std::exception must not leave the method from here: destroying a thread that is still
    // joinable ends the process. It is logged instead, and the normal end below follows.
    try {
        bool more = true;
        while (more && m_running && app.m_running) {
            for (tarvikapp::ProgramVariable const& variable : action.set_variables()) {
                if (!m_running) {
                    break;
                }
                SetVariable(variable);
            }
            for (tarvikapp::AppUIElement const& change : action.ui_changes()) {
                if (!m_running) {
                    break;
                }
                if (change.element_name().empty()) {
                    continue;
                }
                // Saved and marked as sent to this stream in one step: the
                // writer must not find the app's own change in between.
                std::lock_guard lock(state->uiLock);
                // Saving comes first, because the mark takes over the change time of the saved
                // element. The other way round, the element would look newer than lastSent and the
                // writer would send the app its own change back.
                app.SaveUIChange(change);
                app.MarkUIElementSent(change.element_name(), state->lastSent);
            }
            for (tarvikapp::FailedFunction const& failed : action.failed_functions()) {
                app.FunctionIsFailed(failed.call_id(), failed.reason());
            }
            for (int64_t done : action.done_functions()) {
                if (!m_running) {
                    break;
                }
                app.FunctionIsDone(done);
            }
            tarvikapp::Event requested;
            {
                std::lock_guard lock(state->uiLock);
                app.AddRequestedUIElements(requested, state->lastSent, action);
            }
            SendUIUpdates(requested, write);
            // Read blocks until the app sends something, so the flags are tested once more before
            // it. It returns false when the app has finished sending or the connection broke,
            // which ends the loop.
            if (m_running && app.m_running) {
                more = stream->Read(&action);
            }
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "AppManager: Exception ocurred: %s",
                                     std::string(e.what()));
    }
    // The order matters: the flag ends the writer, the join waits for its last write, and only
    // then is the stream disconnected, so no pass asks for events under an id that is gone.
    state->writerRunning = false;
    writer.join();
    Log::instance()->addInternal(Logging::LogLevel::INFO, "AppManager: App '%s' disconnected from actions api",
                                 app.m_name);
    app.DisconnectStream(state->id);
    if (app.m_running) {
        return grpc::Status::OK;
    }
    return CreateStatusCancelled("app is not enabled", "");
}

// The app keeps the lowest version it declared, so the check and the warning may refer to an
// earlier request. An incompatible version is only logged; the app still gets OK.
grpc::Status AppManager::SetCapabilities(grpc::ServerContext*, tarvikapp::CapabilitiesRequest const* request,
                                         tarvikapp::CapabilitiesResponse*) {
    if (IsAppRequestValid(request->app_name()) == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    if (std::shared_ptr<App> const app = GetApp(request->app_name())) {
        app->UpdateAPIVersion(request->api_version_major(), request->api_version_minor(),
                              request->api_version_patch());
        if (!app->IsAPIVersionCompatible()) {
            auto const [major, minor, patch] = app->GetAPIVersion().value_or(std::make_tuple(0, 0, 0));
            Log::instance()->addInternal(
                Logging::LogLevel::WARN,
                "AppManager: App '%s' uses incompatible API version %d.%d.%d (please update your robot control)",
                app->m_name, major, minor, patch);
        }
    }
    return grpc::Status::OK;
}

// Type 1 shows a warning, 2 an error, any other number plain information. Without a handler in
// m_showDialog the request has no effect, and like an unsupported dialog it is still answered with
// OK.
grpc::Status AppManager::ShowDialog(grpc::ServerContext*, tarvikapp::ShowDialogRequest const* request,
                                    tarvikapp::ShowDialogResponse*) {
    if (IsAppRequestValid(request->app_name()) == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    if (request->has_message_dialog()) {
        auto const& dialog = request->message_dialog();
        DialogType type = DialogType::INFO;
        if (dialog.type() == 1) {
            type = DialogType::WARNING;
        } else if (dialog.type() == 2) {
            type = DialogType::ERROR;
        }
        if (m_showDialog) {
            m_showDialog(dialog.message(), dialog.title(), type, request->app_name());
        }
    } else {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "AppManager: App '%s' requested showing an unsupported dialog to the user.",
                                     request->app_name());
    }
    return grpc::Status::OK;
}

} // namespace Tarvik::Apps
