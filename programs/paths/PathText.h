#pragma once
// Text helpers of the path-file readers: line reading with the readers'
// trimming rules, splitting, and the number conversions of CSV fields, DXF
// values and channel names.

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik::Programs::PathText {

// The next line up to '\n', with carriage returns at its end and blanks at
// its start removed. False at the end of the stream or on a stream error.
bool GetNextLine(std::istream& stream, std::string& line);

// Cuts `text` at every `separator`, keeping empty pieces.
void Split(std::string const& text, char separator, std::vector<std::string>& fields);

// Cuts at every occurrence of the whole, non-empty `delimiter`, keeping
// empty pieces.
std::vector<std::string> SplitAtText(std::string const& text, std::string const& delimiter);

// Cuts at every character of `delimiters`, dropping empty pieces.
std::vector<std::string> SplitAtAnyOf(std::string const& text, std::string const& delimiters);

// A CSV field: decimal commas become points, blanks around the number are
// dropped, and the longest leading text in floating-point notation (sign,
// digits, decimal point, exponent) is read. Empty when the field does not
// start with a number.
std::optional<float> CsvNumber(std::string field);

// The numbers of a CSV line of a path file, the line cut at ';': one for
// each field, CsvNumber's, empty where the field holds none. The empty field
// a trailing separator leaves (blanks, tabs or carriage returns at most) is
// no field.
std::vector<std::optional<float>> CsvNumbers(std::string const& line);

// A text that is one number in floating-point notation and nothing else
// (blanks around it allowed); empty otherwise.
std::optional<double> WholeNumber(std::string const& text);

// A DXF value: leading blanks are skipped and the leading number is read.
// Throws std::invalid_argument("stof") when there is none and
// std::out_of_range("stof") for a value a float cannot hold.
float DxfNumber(std::string const& text);

// The number after a channel name's four-character prefix: leading blanks
// and a sign accepted, trailing characters ignored. Throws
// std::invalid_argument("stoi") or std::out_of_range("stoi").
int ChannelNumber(std::string const& text);

} // namespace Tarvik::Programs::PathText
