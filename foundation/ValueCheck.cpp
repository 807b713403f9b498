/*
 * Turns text or numbers into a refusal code, and the code into a word for replies or a text for
 * logs. The parsers first make sure that the whole token is a number, then pass it to the same
 * range check that already parsed values use, so both routes refuse alike. Nothing here keeps
 * state apart from errno, which the parsers reset and read around the conversion.
 */
#include "foundation/ValueCheck.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace Tarvik::ValueCheck {

char const* ReasonWord(Refusal refusal) {
    switch (refusal) {
    case Refusal::None:
        return "";
    case Refusal::NotANumber:
        return "value_not_a_number";
    case Refusal::NotFinite:
        return "value_not_finite";
    case Refusal::OutOfRange:
        return "value_out_of_range";
    case Refusal::MinimumAboveMaximum:
        return "minimum_above_maximum";
    }
    // Reached only by a value outside the enumerators.
    return "value_out_of_range";
}

char const* ReasonText(Refusal refusal) {
    switch (refusal) {
    case Refusal::None:
        return "value taken";
    case Refusal::NotANumber:
        return "value not a number";
    case Refusal::NotFinite:
        return "value not finite";
    case Refusal::OutOfRange:
        return "value out of range";
    case Refusal::MinimumAboveMaximum:
        return "minimum above maximum";
    }
    return "value out of range";
}

Refusal Finite(double value) { return std::isfinite(value) ? Refusal::None : Refusal::NotFinite; }

Refusal InRange(double value, double minimum, double maximum) {
    // NaN fails both comparisons below, so without this test it would be reported as out of range.
    if (!std::isfinite(value)) {
        return Refusal::NotFinite;
    }
    return value >= minimum && value <= maximum ? Refusal::None : Refusal::OutOfRange;
}

Refusal InRange(long long value, long long minimum, long long maximum) {
    return value >= minimum && value <= maximum ? Refusal::None : Refusal::OutOfRange;
}

Refusal Limits(double minimum, double maximum, double bound) {
    // When both ends are refused, the minimum's reason wins. With a bound of 100, the pair (5,
    // 200) is OutOfRange, while (5, 3) passes here and fails the order test below.
    Refusal const each = First(InRange(minimum, -bound, bound), InRange(maximum, -bound, bound));
    if (each != Refusal::None) {
        return each;
    }
    return minimum <= maximum ? Refusal::None : Refusal::MinimumAboveMaximum;
}

Refusal ParseInteger(char const* token, long long minimum, long long maximum, long long& value) {
    if (token == nullptr || *token == '\0') {
        return Refusal::NotANumber;
    }
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good token.
    errno = 0;
    long long const parsed = std::strtoll(token, &end, 10);
    // "12a" stops at the a and is refused; leading white space is skipped by strtoll and accepted.
    if (end == token || *end != '\0') {
        return Refusal::NotANumber;
    }
    // On overflow strtoll returns the nearest limit of long long, which a wide enough range would
    // accept.
    if (errno == ERANGE) {
        return Refusal::OutOfRange;
    }
    Refusal const refusal = InRange(parsed, minimum, maximum);
    if (refusal == Refusal::None) {
        value = parsed;
    }
    return refusal;
}

Refusal ParseNumber(char const* token, double minimum, double maximum, double& value) {
    if (token == nullptr || *token == '\0') {
        return Refusal::NotANumber;
    }
    char* end = nullptr;
    errno = 0;
    double const parsed = std::strtod(token, &end);
    if (end == token || *end != '\0') {
        return Refusal::NotANumber;
    }
    // ERANGE can also mean underflow: "1e-400" yields a value near zero and goes on to the range
    // check, while "1e400" yields infinity and is refused.
    if (errno == ERANGE && std::fabs(parsed) > 1.0) {
        return Refusal::NotFinite; // beyond double
    }
    Refusal const refusal = InRange(parsed, minimum, maximum);
    if (refusal == Refusal::None) {
        value = parsed;
    }
    return refusal;
}

} // namespace Tarvik::ValueCheck
