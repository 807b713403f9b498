#pragma once
// Helpers shared by the project reader, the writer and the element edits.

#include <filesystem>
#include <string>
#include <tinyxml2.h>

namespace Tarvik::ProjectXml {

// Stores the reason on the system-state singleton and enters system mode 1.
void EnterSeriousFail(std::string const& reason);

// Every backslash replaced by a slash (file names written on Windows clients).
std::string ForwardSlashes(std::string text);

// "True" or "False".
char const* TrueFalse(bool value);

// Loads a project document: entities processed, whitespace preserved.
tinyxml2::XMLError Load(tinyxml2::XMLDocument& document, std::string const& path);

// Replaces the file by the document in one step (temporary file, flush,
// rename); text outside the root element is dropped. Throws
// std::system_error; the old file is then kept.
void Save(tinyxml2::XMLDocument& document, std::filesystem::path const& path);

// The data folder below the working directory: rootPath / "Data" / sub.
std::filesystem::path DataFolder(char const* sub);

} // namespace Tarvik::ProjectXml
