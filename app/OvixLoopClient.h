#pragma once
// The active Ovix client as the main loop sees it: the operator commands the
// client's connection has left (taken one at a time, in order, and reported
// back once done) and its jog values.

#include "app/MainLoop.h"
#include "interface/OvixServer.h"

#include <memory>
#include <utility>

namespace Tarvik {

class OvixLoopClient : public MainLoopEnvironment::Client {
public:
    explicit OvixLoopClient(std::shared_ptr<OvixServer> server) : m_Server(std::move(server)) {}

    OperatorCommand TakeCommand() override {
        OvixServer::PendingCommand const pending = m_Server->TakePendingCommand();
        OperatorCommand command;
        command.code = pending.code;
        if (command.code != 0) {
            command.parameter = pending.parameter;
            command.value = pending.value;
            // The client may hear of it only once it is done, also when the
            // loop carries it out in a later pass.
            command.done = [server = std::weak_ptr<OvixServer>(m_Server), pending](bool carriedOut) {
                if (auto const owner = server.lock()) {
                    owner->PendingCommandDone(pending, carriedOut);
                }
            };
        }
        return command;
    }

    void GetJogValues(float (&values)[DataTypes::RobotState::JointCount]) override { m_Server->GetJogValues(values); }

private:
    std::shared_ptr<OvixServer> m_Server;
};

} // namespace Tarvik
