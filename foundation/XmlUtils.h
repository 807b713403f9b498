#pragma once
// Typed attribute reading on top of tinyxml2 (with a default or with an
// exception), deep copies between documents, and texts for tinyxml2 errors.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <tinyxml2.h>

namespace XmlUtils {

class XMLException : public std::runtime_error {
public:
    explicit XMLException(std::string const& message) : std::runtime_error(message) {}
};

// "Could not find attribute '<name>'"
class XMLAttribNotFoundException : public XMLException {
public:
    explicit XMLAttribNotFoundException(std::string const& attributeName);
};

// "Could not parse attribute '<name>'"
class XMLAttribParseException : public XMLException {
public:
    explicit XMLAttribParseException(std::string const& attributeName);
};

// The default is returned for a missing attribute and for one that does not parse.
int QueryInt(tinyxml2::XMLElement const& element, std::string const& name, int defaultValue);
float QueryFloat(tinyxml2::XMLElement const& element, std::string const& name, float defaultValue);
bool QueryBool(tinyxml2::XMLElement const& element, std::string const& name, bool defaultValue);
std::string QueryString(tinyxml2::XMLElement const& element, std::string const& name, std::string const& defaultValue);

// Required attributes: a missing one throws XMLAttribNotFoundException, one
// that does not parse XMLAttribParseException.
int ReadInt(tinyxml2::XMLElement const& element, std::string const& name);
float ReadFloat(tinyxml2::XMLElement const& element, std::string const& name);
bool ReadBool(tinyxml2::XMLElement const& element, std::string const& name);
std::string ReadString(tinyxml2::XMLElement const& element, std::string const& name);

// A copy of the node and all its descendants, owned by `target` but not yet
// linked into its tree. A whole document cannot be copied this way: for one
// passed as a plain node the result is nullptr.
tinyxml2::XMLNode* DeepCopy(tinyxml2::XMLNode const& source, tinyxml2::XMLDocument& target);

// Replaces the content of `target` by a copy of the root element of `source`;
// declarations, comments and other top-level nodes are not copied. A source
// without a root element throws XMLException and leaves `target` unchanged.
void DeepCopy(tinyxml2::XMLDocument const& source, tinyxml2::XMLDocument& target);

// English text of a tinyxml2 error code; "unknown error <code>" for any other value.
std::string ErrorToString(int errorCode);

// To call before a file that was read at start is replaced from memory: a
// file at `path` that does not read as XML with the root element `root` is
// damaged, and what it holds would be lost; it is copied beside it as
// "<name>.damaged-<stamp>" first. False when such a file could not be kept
// (the caller then leaves it in place); `kept` names the copy made, empty
// when none was needed.
bool KeepDamagedBeforeWrite(std::filesystem::path const& path, char const* root, std::filesystem::path& kept,
                            std::string& error);

} // namespace XmlUtils
