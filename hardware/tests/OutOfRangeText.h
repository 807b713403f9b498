#pragma once
// The text of the std::out_of_range a call throws, for the tests of the
// module accessors' answers.

#include <functional>
#include <stdexcept>
#include <string>

namespace Tarvik::Hardware::Test {

// The exception's text; "no exception" when the call returns.
inline std::string OutOfRangeText(std::function<void()> const& call) {
    try {
        call();
    } catch (std::out_of_range const& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace Tarvik::Hardware::Test
