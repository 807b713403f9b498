/*
 * Reads typed XML attributes, copies XML between documents, names tinyxml2 errors and saves a
 * damaged file before it is overwritten. The Query functions fall back to a default where the Read
 * functions throw; the numeric and bool variants of each family share one template that takes the
 * tinyxml2 conversion as a member pointer. The string variants fetch the attribute directly, since
 * text needs no conversion.
 */
#include "foundation/XmlUtils.h"

#include "foundation/Filesystem.h"

#include <chrono>

namespace XmlUtils {

XMLAttribNotFoundException::XMLAttribNotFoundException(std::string const& attributeName)
    : XMLException("Could not find attribute '" + attributeName + "'") {}

XMLAttribParseException::XMLAttribParseException(std::string const& attributeName)
    : XMLException("Could not parse attribute '" + attributeName + "'") {}

namespace {

// Reads a value with one of tinyxml2's attribute conversions; on any failure
// the default is returned unchanged.
template <typename T, typename Query>
T QueryValue(tinyxml2::XMLElement const& element, std::string const& name, T defaultValue, Query query) {
    T value = defaultValue;
    if ((element.*query)(name.c_str(), &value) != tinyxml2::XML_SUCCESS) {
        // Returns the default itself and not the local variable, so the result does not depend on
        // what a failed conversion may have written there.
        return defaultValue;
    }
    return value;
}

// T appears only in the return type as far as the compiler can deduce it, so callers must name it,
// as in ReadValue<int>. A missing attribute gets its own exception; every other failure code
// counts as a parse error.
template <typename T, typename Query>
T ReadValue(tinyxml2::XMLElement const& element, std::string const& name, Query query) {
    T value{};
    switch ((element.*query)(name.c_str(), &value)) {
    case tinyxml2::XML_SUCCESS:
        return value;
    case tinyxml2::XML_NO_ATTRIBUTE:
        throw XMLAttribNotFoundException(name);
    default:
        throw XMLAttribParseException(name);
    }
}

} // namespace

int QueryInt(tinyxml2::XMLElement const& element, std::string const& name, int defaultValue) {
    return QueryValue(element, name, defaultValue, &tinyxml2::XMLElement::QueryIntAttribute);
}

float QueryFloat(tinyxml2::XMLElement const& element, std::string const& name, float defaultValue) {
    return QueryValue(element, name, defaultValue, &tinyxml2::XMLElement::QueryFloatAttribute);
}

bool QueryBool(tinyxml2::XMLElement const& element, std::string const& name, bool defaultValue) {
    return QueryValue(element, name, defaultValue, &tinyxml2::XMLElement::QueryBoolAttribute);
}

std::string QueryString(tinyxml2::XMLElement const& element, std::string const& name, std::string const& defaultValue) {
    char const* value = element.Attribute(name.c_str());
    // Only a missing attribute gives the default: one that is present but empty returns an empty
    // string. The text is copied, so the result does not depend on the element's lifetime.
    return value != nullptr ? std::string(value) : defaultValue;
}

int ReadInt(tinyxml2::XMLElement const& element, std::string const& name) {
    return ReadValue<int>(element, name, &tinyxml2::XMLElement::QueryIntAttribute);
}

float ReadFloat(tinyxml2::XMLElement const& element, std::string const& name) {
    return ReadValue<float>(element, name, &tinyxml2::XMLElement::QueryFloatAttribute);
}

bool ReadBool(tinyxml2::XMLElement const& element, std::string const& name) {
    return ReadValue<bool>(element, name, &tinyxml2::XMLElement::QueryBoolAttribute);
}

std::string ReadString(tinyxml2::XMLElement const& element, std::string const& name) {
    char const* value = element.Attribute(name.c_str());
    // Absence is the only possible failure here, so this function never throws
    // XMLAttribParseException.
    if (value == nullptr) {
        throw XMLAttribNotFoundException(name);
    }
    return value;
}

tinyxml2::XMLNode* DeepCopy(tinyxml2::XMLNode const& source, tinyxml2::XMLDocument& target) {
    // tinyxml2's deep clone is the node's shallow clone (name or value and
    // attributes) with clones of all descendants in order; a document has no
    // shallow clone and yields nullptr.
    return source.DeepClone(&target);
}

void DeepCopy(tinyxml2::XMLDocument const& source, tinyxml2::XMLDocument& target) {
    // Looks past declarations and comments to the first element. The check comes before the target
    // is touched, which is what keeps the target unchanged when this throws.
    tinyxml2::XMLElement const* root = source.FirstChildElement();
    if (root == nullptr) {
        throw XMLException("Could not copy XML document: the source has no root element");
    }
    if (&source == &target) {
        // Clearing the target first would free the root element being copied:
        // copying a document onto itself keeps only its root element.
        for (tinyxml2::XMLNode* node = target.FirstChild(); node != nullptr;) {
            // The successor must be fetched first, because DeleteChild frees the node together
            // with its links.
            tinyxml2::XMLNode* next = node->NextSibling();
            if (node != root) {
                target.DeleteChild(node);
            }
            node = next;
        }
        return;
    }
    // Clearing frees every node of the target, so pointers into its old content are invalid
    // afterwards. The clone is then created in the target itself, because tinyxml2 only links
    // nodes that belong to the same document.
    target.Clear();
    target.InsertFirstChild(root->DeepClone(&target));
}

// Takes a plain int, so values outside the tinyxml2 enumeration are accepted as well and end in
// the default branch with their number in the text.
std::string ErrorToString(int errorCode) {
    switch (errorCode) {
    case tinyxml2::XML_SUCCESS:
        return "success";
    case tinyxml2::XML_NO_ATTRIBUTE:
        return "no attribute found";
    case tinyxml2::XML_WRONG_ATTRIBUTE_TYPE:
        return "wrong attribute type";
    case tinyxml2::XML_ERROR_FILE_NOT_FOUND:
        return "file not found";
    case tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED:
        return "file could not be opened";
    case tinyxml2::XML_ERROR_FILE_READ_ERROR:
        return "file read error";
    case tinyxml2::XML_ERROR_PARSING_ELEMENT:
        return "xml parsing error";
    case tinyxml2::XML_ERROR_PARSING_ATTRIBUTE:
        return "error parsing attribute";
    case tinyxml2::XML_ERROR_PARSING_TEXT:
        return "error parsing text";
    case tinyxml2::XML_ERROR_PARSING_CDATA:
        return "error parsing cdata";
    case tinyxml2::XML_ERROR_PARSING_COMMENT:
        return "error parsing comment";
    case tinyxml2::XML_ERROR_PARSING_DECLARATION:
        return "error parsing declaration";
    case tinyxml2::XML_ERROR_PARSING_UNKNOWN:
        return "error parsing";
    case tinyxml2::XML_ERROR_EMPTY_DOCUMENT:
        return "error empty document";
    case tinyxml2::XML_ERROR_MISMATCHED_ELEMENT:
        return "error mismatched element";
    case tinyxml2::XML_ERROR_PARSING:
        return "error parsing xml";
    case tinyxml2::XML_CAN_NOT_CONVERT_TEXT:
        return "can't convert to text";
    case tinyxml2::XML_NO_TEXT_NODE:
        return "node is not text";
    case tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED:
        return "element depth exceeded";
    default:
        return "unknown error " + std::to_string(errorCode);
    }
}

// Three outcomes are told apart by the result and `kept` together: true with an empty path means
// no copy was needed, true with a path means a copy was made, and false means the copy failed.
// `error` is handed on only when a copy is attempted.
bool KeepDamagedBeforeWrite(std::filesystem::path const& path, char const* root, std::filesystem::path& kept,
                            std::string& error) {
    kept.clear();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return true; // nothing to lose; a folder in the way fails the write itself
    }
    tinyxml2::XMLDocument document;
    // Parsing alone is not enough: a well-formed file whose top-level elements do not include
    // `root` is also treated as damaged. A file of zero bytes fails to load and is copied too.
    if (document.LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS && document.FirstChildElement(root) != nullptr) {
        return true;
    }
    kept = Tarvik::Filesystem::KeepDamagedFile(path, Tarvik::Filesystem::KeepDamaged::Copy,
                                               std::chrono::system_clock::now(), error);
    // An empty path from KeepDamagedFile is taken as failure.
    return !kept.empty();
}

} // namespace XmlUtils
