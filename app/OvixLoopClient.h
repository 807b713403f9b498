#pragma once
// The active Ovix client as the main loop sees it: the operator command the
// client's connection has left (taken once) and its jog values.

#include "app/MainLoop.h"
#include "interface/OvixServer.h"

#include <memory>
#include <utility>

namespace Tarvik {

class OvixLoopClient : public MainLoopEnvironment::Client {
public:
    explicit OvixLoopClient(std::shared_ptr<OvixServer> server) : m_Server(std::move(server)) {}

    OperatorCommand TakeCommand() override {
        OperatorCommand command;
        command.code = m_Server->commandCode.exchange(0);
        if (command.code != 0) {
            command.parameter = m_Server->commandParam.load();
            command.value = m_Server->commandValue.load();
        }
        return command;
    }

    void GetJogValues(float (&values)[DataTypes::RobotState::JointCount]) override { m_Server->GetJogValues(values); }

private:
    std::shared_ptr<OvixServer> m_Server;
};

} // namespace Tarvik
