/*
 * Turns the raw text of path files into lines, pieces and numbers, keeping no state between calls.
 * A CSV line goes through CsvNumbers, which cuts it with Split and converts each field with
 * CsvNumber. The floating-point conversions skip leading blanks, let NumberLength measure the
 * number and hand strtod just that part. They differ in failure: CsvNumber and WholeNumber return
 * an empty optional, while DxfNumber throws.
 */
#include "programs/paths/PathText.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace Tarvik::Programs::PathText {

bool GetNextLine(std::istream& stream, std::string& line) {
    if (!std::getline(stream, line)) {
        return false;
    }
    while (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // Only spaces are removed, and only at the start; tabs and trailing spaces stay. A line of
    // spaces becomes empty but still returns true, so an empty line does not mean the end.
    std::size_t const first = line.find_first_not_of(' ');
    if (first == std::string::npos) {
        line.clear();
    } else if (first > 0) {
        line.erase(0, first);
    }
    return true;
}

void Split(std::string const& text, char separator, std::vector<std::string>& fields) {
    fields.clear();
    std::size_t start = 0;
    while (true) {
        std::size_t const at = text.find(separator, start);
        if (at == std::string::npos) {
            // The rest is added even when empty: "a;" gives "a" and "", and an empty text gives
            // one empty field.
            fields.push_back(text.substr(start));
            return;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::vector<std::string> SplitAtText(std::string const& text, std::string const& delimiter) {
    std::vector<std::string> pieces;
    // An empty delimiter would be found at `start` again and again without moving on, so the loop
    // below would not end.
    if (delimiter.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    std::size_t start = 0;
    while (true) {
        std::size_t const at = text.find(delimiter, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
}

std::vector<std::string> SplitAtAnyOf(std::string const& text, std::string const& delimiters) {
    std::vector<std::string> pieces;
    std::string const copy = text;
    std::size_t start = 0;
    while (start < copy.size()) {
        std::size_t const at = copy.find_first_of(delimiters, start);
        std::size_t const end = at == std::string::npos ? copy.size() : at;
        if (end > start) {
            pieces.push_back(copy.substr(start, end - start));
        }
        // This may pass the end of the text by one, which the loop condition handles. "a,,b" cut
        // at "," gives "a" and "b".
        start = end + 1;
    }
    return pieces;
}

namespace {

// Length of the leading text in floating-point notation at `pos`, 0 when
// there are no digits.
std::size_t NumberLength(std::string const& text, std::size_t pos) {
    std::size_t i = pos;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
            ++i;
            ++digits;
        }
    }
    // Digits on either side of the point are enough: ".5" and "5." count, while "." or "-" alone
    // gives 0.
    if (digits == 0) {
        return 0;
    }
    // The exponent belongs to the number only if a digit follows: "2e+" has length 1, "1.5e3x" has
    // length 5.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        std::size_t expDigits = 0;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) != 0) {
            ++j;
            ++expDigits;
        }
        if (expDigits > 0) {
            i = j;
        }
    }
    return i - pos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

std::optional<float> CsvNumber(std::string field) {
    // The field is a copy, so the commas can be changed in place: "1,5 mm" is read as 1.5.
    for (char& c : field) {
        if (c == ',') {
            c = '.';
        }
    }
    std::size_t pos = 0;
    while (pos < field.size() && IsBlank(field[pos])) {
        ++pos;
    }
    std::size_t const length = NumberLength(field, pos);
    if (length == 0) {
        return std::nullopt;
    }
    // Cutting to the measured length keeps out forms that strtod itself would accept, such as
    // hexadecimal: "0x10" is read as 0.
    double const value = std::strtod(field.substr(pos, length).c_str(), nullptr);
    // The range is checked while the value is still a double, because converting one beyond the
    // float range is undefined.
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
        return std::nullopt;
    }
    return static_cast<float>(value);
}

std::vector<std::optional<float>> CsvNumbers(std::string const& line) {
    std::vector<std::string> fields;
    Split(line, ';', fields);
    // One blank field at most is dropped: "1;2;" gives two numbers, "1;2;;" gives three with the
    // last empty. The size check leaves a blank line with its single empty entry.
    if (fields.size() > 1 && fields.back().find_first_not_of(" \t\r") == std::string::npos) {
        fields.pop_back();
    }
    std::vector<std::optional<float>> numbers;
    numbers.reserve(fields.size());
    for (std::string const& field : fields) {
        numbers.push_back(CsvNumber(field));
    }
    return numbers;
}

std::optional<double> WholeNumber(std::string const& text) {
    std::size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
    }
    std::size_t const length = NumberLength(text, pos);
    if (length == 0) {
        return std::nullopt;
    }
    // Anything but blanks after the number rejects the text: "12 " gives 12, "12 mm" gives
    // nothing. Commas are not converted here, so "1,5" is rejected too.
    for (std::size_t i = pos + length; i < text.size(); ++i) {
        if (!IsBlank(text[i])) {
            return std::nullopt;
        }
    }
    double const value = std::strtod(text.substr(pos, length).c_str(), nullptr);
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

float DxfNumber(std::string const& text) {
    std::size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
    }
    std::size_t const length = NumberLength(text, pos);
    if (length == 0) {
        // Unlike CsvNumber, a failure here is an exception, so callers that read DXF values must
        // expect one on text without a leading number.
        throw std::invalid_argument("stof");
    }
    double const value = std::strtod(text.substr(pos, length).c_str(), nullptr);
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
        throw std::out_of_range("stof");
    }
    return static_cast<float>(value);
}

// Nothing is cut off here, so the caller passes the text after the prefix: "12ab" gives 12.
int ChannelNumber(std::string const& text) { return std::stoi(text); }

} // namespace Tarvik::Programs::PathText
