#pragma once
// The checks every entry point applies to a number that comes from outside
// (an Ovix client, an app, a PLC, a robot or project file) before it is used
// or stored: a value that is not a finite number, lies outside the range its
// meaning allows, or a minimum above its maximum, is refused and changes
// nothing. The callers answer with their group's error reply and the
// refusal's reason word.

#include <limits>
#include <string>

namespace Tarvik::ValueCheck {

enum class Refusal {
    None,                // the value is taken
    NotANumber,          // the text is no number at all
    NotFinite,           // nan or an infinity (also a number beyond the type's range)
    OutOfRange,          // a number outside the allowed range
    MinimumAboveMaximum, // a (minimum, maximum) pair the wrong way round
};

// The largest magnitude of a length, coordinate or angle that a client can
// set (millimetres or degrees): a kilometre, far beyond any robot's reach.
constexpr double GeometryBound = 1.0e6;
// The largest magnitude that a single-precision setting can hold.
constexpr double FloatBound = static_cast<double>(std::numeric_limits<float>::max());
// A delay of the brake or the E-stop watch, in ms: at most a minute.
constexpr long long DelayMsMaximum = 60000;
// The most motion commands the path generator plans together.
constexpr long long LookAheadMaximum = 100;
// The most Modbus TCP clients served at once.
constexpr long long ModbusConnectionsMaximum = 100;

// The reason word of a client's error reply: "value_not_a_number",
// "value_not_finite", "value_out_of_range", "minimum_above_maximum" (empty for None).
char const* ReasonWord(Refusal refusal);
// The same for a log line: "value not a number", "value not finite", ...
char const* ReasonText(Refusal refusal);

// A finite value.
Refusal Finite(double value);
// A finite value within [minimum, maximum].
Refusal InRange(double value, double minimum, double maximum);
// An integer within [minimum, maximum].
Refusal InRange(long long value, long long minimum, long long maximum);
// Two finite values within [-bound, bound], the minimum not above the maximum.
Refusal Limits(double minimum, double maximum, double bound);

// A whole token as a decimal integer (no trailing text; beyond the range of
// long long counts as out of range) within [minimum, maximum]; `value` is
// written only when the token is taken.
Refusal ParseInteger(char const* token, long long minimum, long long maximum, long long& value);
// A whole token as a decimal number (no trailing text) within [minimum,
// maximum]; nan, infinities and numbers beyond double are NotFinite.
// `value` is written only when the token is taken.
Refusal ParseNumber(char const* token, double minimum, double maximum, double& value);

// The first refusal of a list of checks, None when every value is taken.
template <typename... Refusals>
Refusal First(Refusal first, Refusals... rest) {
    if (first != Refusal::None) {
        return first;
    }
    if constexpr (sizeof...(rest) > 0) {
        return First(rest...);
    } else {
        return Refusal::None;
    }
}

} // namespace Tarvik::ValueCheck
