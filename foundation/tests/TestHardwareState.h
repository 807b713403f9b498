/*
 * Implements IHardwareState on top of a single 64-bit code, from which the queries derive their
 * answers. Code 0 means enabled and no error, and any other code is an error. The family takes
 * part only in comparing and merging, and MakeState wraps a state for callers that share it
 * read-only.
 */
#pragma once
// A minimal concrete hardware state for tests: one code and a family tag, so
// that equality across families can be exercised.

#include "foundation/HardwareState.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace Tarvik::Hardware::Status::Test {

class TestHardwareState : public IHardwareState {
public:
    explicit TestHardwareState(uint64_t code, int family = 0) : m_Code(code), m_Family(family) {}

    std::unique_ptr<IHardwareState> Clone() const override { return std::make_unique<TestHardwareState>(*this); }
    bool operator==(IHardwareState const& other) const override {
        // The pointer form of dynamic_cast gives null for another concrete type, so such a state
        // compares unequal instead of throwing.
        auto const* o = dynamic_cast<TestHardwareState const*>(&other);
        return o != nullptr && o->m_Family == m_Family && o->m_Code == m_Code;
    }
    void Merge(IHardwareState const& other) override {
        auto const* o = dynamic_cast<TestHardwareState const*>(&other);
        if (o == nullptr || o->m_Family != m_Family) {
            throw std::invalid_argument("can not merge hardware states of different type");
        }
        // Merging collects bits: 0x100 merged with 0x200 gives 0x300, which reports both a dead
        // bus and a dead module.
        m_Code |= o->m_Code;
    }
    uint64_t GetStatusCode() const override { return m_Code; }
    // Keeps the low 32 bits only: 0x100000200 becomes 0x200.
    uint32_t GetStatusCodeCANV2() const override { return static_cast<uint32_t>(m_Code); }
    std::string ToShortString() const override { return m_Code == 0 ? "NoError" : "ERR"; }
    std::string ToLongString() const override { return m_Code == 0 ? "no error" : "error"; }
    bool IsEnabled() const override { return m_Code == 0; }
    bool IsError() const override { return m_Code != 0; }
    bool IsModuleDead() const override { return (m_Code & 0x200u) != 0; }
    bool IsBusDead() const override { return (m_Code & 0x100u) != 0; }

private:
    uint64_t m_Code;
    int m_Family;
};

inline std::shared_ptr<IHardwareState const> MakeState(uint64_t code, int family = 0) {
    return std::make_shared<TestHardwareState const>(code, family);
}

} // namespace Tarvik::Hardware::Status::Test
