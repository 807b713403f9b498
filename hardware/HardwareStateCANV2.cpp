/*
 * Implements the hardware states that consist of a single flag word, with merging as a bitwise OR
 * and texts looked up in one table. The simulated and Vantrel states reuse all of this and add
 * only their own Clone, so copies keep their class. Loading this code also registers the neutral
 * state with ModuleStates.
 */
#include "hardware/HardwareStateCANV2.h"

#include "foundation/ModuleStates.h"
#include "hardware/HardwareStateText.h"

#include <stdexcept>

namespace Tarvik::Hardware::Status {

namespace {

using C = HardwareStateCANV2;

// Each flag has a short and a long token. TEMP comes first and has no separator, while the later
// tokens carry their own in front.
Detail::BitText const flagTexts[] = {
    {C::OverTemperature, "TEMP", "temp"},
    {C::EStopOrLowSupply, "_ESTOP", " - estop / low supply"},
    {C::MotorNotEnabled, "_MNE", " - motor not enabled"},
    {C::CommunicationWatchdog, "_COM", " - comm watch dog"},
    {C::PositionLag, "_LAG", " - position lag"},
    {C::EncoderError, "_ENC", " - encoder error"},
    {C::OverCurrent, "_OC", " - over current"},
    {C::DriverFault, "_DRV", " - driver/svm"},
    {C::BusDead, "_BUS", " - bus dead"},
    {C::ModuleDead, "_DEAD", " - module dead"},
    {C::NotReady, "_NOTREADY", " - not ready"},
};

// A set of module states without any entry merges into an enabled simulated
// state: nothing reports a fault.
std::shared_ptr<IHardwareState const> NeutralState() { return std::make_shared<HardwareStateSimulation const>(0); }

// The constant exists for its initialiser: the comma operator runs the registration and then
// yields true. Removing it as unused would drop the registration.
[[maybe_unused]] bool const neutralStateInstalled = (ModuleStates::SetNeutralStateFactory(&NeutralState), true);

// The flags of a state of class T (or derived); throws for anything else.
template <typename T>
uint32_t FlagsOf(std::shared_ptr<IHardwareState const> const& other) {
    // The cast gives null for an empty pointer as well as for a foreign class, so both reach the
    // same throw. T sets how strict the check is: HardwareStateCANV2 accepts all three classes,
    // HardwareStateSimulation refuses plain CANV2 and Vantrel states.
    auto const* state = dynamic_cast<T const*>(other.get());
    if (state == nullptr) {
        throw std::invalid_argument("invalid hardware state type");
    }
    return state->GetStatusCodeCANV2();
}

} // namespace

HardwareStateCANV2::HardwareStateCANV2(std::shared_ptr<IHardwareState const> const& other)
    : m_Flags(FlagsOf<HardwareStateCANV2>(other)) {}

std::unique_ptr<IHardwareState> HardwareStateCANV2::Clone() const {
    return std::make_unique<HardwareStateCANV2>(m_Flags);
}

// The cast is unchecked, so the caller must pass a state of this family. Only the flags change;
// the target keeps its own class.
void HardwareStateCANV2::AssignFrom(IHardwareState const& other) noexcept {
    m_Flags = static_cast<HardwareStateCANV2 const&>(other).m_Flags;
}

// Another family compares unequal instead of throwing, unlike in Merge.
bool HardwareStateCANV2::operator==(IHardwareState const& other) const {
    auto const* state = dynamic_cast<HardwareStateCANV2 const*>(&other);
    return state != nullptr && state->m_Flags == m_Flags;
}

// Flags are only ever added: 0x4 merged with 0x10 gives 0x14, which turns a state that was no
// error into one. The type check comes first, so a throw leaves the flags untouched.
void HardwareStateCANV2::Merge(IHardwareState const& other) {
    auto const* state = dynamic_cast<HardwareStateCANV2 const*>(&other);
    if (state == nullptr) {
        throw std::invalid_argument("can not merge hardware states of different type");
    }
    m_Flags |= state->m_Flags;
}

std::string HardwareStateCANV2::FlagsToShortString(uint32_t flags) {
    return Detail::FinishShort(Detail::JoinTokens(flags, flagTexts, false));
}

std::string HardwareStateCANV2::FlagsToLongString(uint32_t flags) {
    return Detail::FinishLong(Detail::JoinTokens(flags, flagTexts, true));
}

std::string HardwareStateCANV2::ToShortString() const { return FlagsToShortString(m_Flags); }

std::string HardwareStateCANV2::ToLongString() const { return FlagsToLongString(m_Flags); }

HardwareStateSimulation::HardwareStateSimulation(std::shared_ptr<IHardwareState const> const& other)
    : HardwareStateCANV2(FlagsOf<HardwareStateSimulation>(other)) {}

// Without this override a clone would be a plain HardwareStateCANV2, which the copying constructor
// above rejects.
std::unique_ptr<IHardwareState> HardwareStateSimulation::Clone() const {
    return std::make_unique<HardwareStateSimulation>(GetStatusCodeCANV2());
}

std::unique_ptr<IHardwareState> HardwareStateVantrel::Clone() const {
    return std::make_unique<HardwareStateVantrel>(GetStatusCodeCANV2());
}

} // namespace Tarvik::Hardware::Status
