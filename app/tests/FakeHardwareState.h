/*
 * Answers the queries of a module state from one 64-bit code, so a test chooses enabled, error or
 * dead by the bits it passes in; the two texts stay fixed whatever the code is.
 */
#pragma once
// A module hardware state that only carries a status code.

#include "foundation/HardwareState.h"

#include <memory>

namespace Tarvik::Test {

class FakeHardwareState : public Hardware::Status::IHardwareState {
public:
    explicit FakeHardwareState(uint64_t code) : m_Code(code) {}

    static std::shared_ptr<Hardware::Status::IHardwareState const> Make(uint64_t code) {
        return std::make_shared<FakeHardwareState const>(code);
    }

    std::unique_ptr<IHardwareState> Clone() const override { return std::make_unique<FakeHardwareState>(m_Code); }
    bool operator==(IHardwareState const& other) const override { return other.GetStatusCode() == m_Code; }
    // ORs the codes, so a merge never clears a bit: 0x100 merged with 0x200 gives 0x300, where
    // both dead checks answer true.
    void Merge(IHardwareState const& other) override { m_Code |= other.GetStatusCode(); }
    uint64_t GetStatusCode() const override { return m_Code; }
    // Keeps the low 32 bits only.
    uint32_t GetStatusCodeCANV2() const override { return static_cast<uint32_t>(m_Code); }
    std::string ToShortString() const override { return "fake"; }
    std::string ToLongString() const override { return "fake"; }
    bool IsEnabled() const override { return m_Code == 0; }
    bool IsError() const override { return m_Code != 0; }
    bool IsModuleDead() const override { return (m_Code & 0x200) != 0; }
    bool IsBusDead() const override { return (m_Code & 0x100) != 0; }

private:
    uint64_t m_Code;
};

} // namespace Tarvik::Test
