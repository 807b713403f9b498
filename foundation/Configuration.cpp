/*
 * Loads an XML file into a tree of Configuration nodes, converts attribute text to typed values
 * and prints the tree. LoadFromXMLFile parses the document and passes it to InitFromXML, which
 * calls itself for each child element. Names and values are copied into strings on the way, so the
 * finished tree no longer needs the parser's document.
 */
#include "foundation/Configuration.h"

#include "foundation/XmlUtils.h"

#include <cctype>
#include <sstream>

namespace Tarvik::Configuration {

template <>
int FromString<int>(std::string const& text) {
    // Base ten, and reading stops at the first character that does not fit: "12ms" gives 12 and
    // "0x10" gives 0.
    return std::stoi(text);
}

template <>
long FromString<long>(std::string const& text) {
    return std::stol(text);
}

template <>
float FromString<float>(std::string const& text) {
    return std::stof(text);
}

template <>
double FromString<double>(std::string const& text) {
    return std::stod(text);
}

template <>
bool FromString<bool>(std::string const& text) {
    std::string lower = text;
    for (char& c : lower) {
        // std::tolower is only defined for EOF and values that fit an unsigned char, so a negative
        // char has to be converted first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "true" || lower == "1") {
        return true;
    }
    if (lower == "false" || lower == "0") {
        return false;
    }
    // The whole text must match, without trimming: " true" with its leading space ends up here.
    throw std::invalid_argument("\"" + text + "\" is not convertable to boolean");
}

template <>
std::string FromString<std::string>(std::string const& text) {
    return text;
}

// The message comes from a static function because the base class is initialized before
// m_ParameterName.
Configuration::ParameterNotFoundException::ParameterNotFoundException(std::string const& parameterName,
                                                                      Configuration const& configuration)
    : std::runtime_error(CreateErrorMessage(parameterName, configuration)), m_ParameterName(parameterName) {}

std::string Configuration::ParameterNotFoundException::CreateErrorMessage(std::string const& parameterName,
                                                                          Configuration const& configuration) {
    return "Configuration \"" + configuration.m_Name + "\" does not contain parameter \"" + parameterName + "\"!";
}

std::string Configuration::ConfigurationNotFoundException::CreateErrorMessage(std::string const& subConfigName,
                                                                              Configuration const& configuration) {
    return "Configuration \"" + configuration.m_Name + "\" does not contain sub configuration \"" + subConfigName +
           "\"!";
}

std::shared_ptr<Configuration> Configuration::LoadFromXMLFile(std::filesystem::path const& path) {
    std::error_code error;
    // This overload reports a failure through `error` instead of throwing. Loading then goes ahead
    // with the path as given, so a problem still surfaces as a ConfigurationException.
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        absolute = path;
    }
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLError const result = document.LoadFile(absolute.c_str());
    if (result != tinyxml2::XML_SUCCESS) {
        std::ostringstream message;
        message << "Could not read config file from path " << absolute
                << ". Error: " << XmlUtils::ErrorToString(result);
        throw ConfigurationException(message.str());
    }
    // The document is destroyed on return, which is harmless because no node keeps a pointer into
    // it.
    return InitFromXML(&document, 0);
}

std::shared_ptr<Configuration> Configuration::InitFromXML(tinyxml2::XMLNode const* node, uint32_t depth) {
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<Configuration> configuration(new Configuration());
    configuration->m_Depth = depth;
    if (node == nullptr) {
        return configuration;
    }
    // ToElement gives null for a document, whose node therefore keeps an empty name and has no
    // parameters.
    if (tinyxml2::XMLElement const* element = node->ToElement()) {
        configuration->m_Name = element->Name();
        for (tinyxml2::XMLAttribute const* attribute = element->FirstAttribute(); attribute != nullptr;
             attribute = attribute->Next()) {
            configuration->m_Parameters[attribute->Name()] = attribute->Value();
        }
    }
    for (tinyxml2::XMLElement const* child = node->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        // multimap::emplace inserts after existing equal keys, so children of
        // the same name keep their document order.
        configuration->m_SubConfigs.emplace(child->Name(), InitFromXML(child, depth + 1));
    }
    return configuration;
}

// The result shares its nodes with the tree, so a sub-configuration stays alive even after its
// parent is gone.
std::vector<std::shared_ptr<Configuration>> Configuration::GetSubConfig(std::string const& name) const {
    std::vector<std::shared_ptr<Configuration>> result;
    auto const range = m_SubConfigs.equal_range(name);
    for (auto entry = range.first; entry != range.second; ++entry) {
        result.push_back(entry->second);
    }
    return result;
}

std::ostream& operator<<(std::ostream& stream, Configuration const& configuration) {
    std::string const indent(4 * static_cast<size_t>(configuration.m_Depth), ' ');
    // Depth 0 needs its own case: its indent is empty, and substr(2) on it would throw
    // std::out_of_range. At depth 1 the name is indented by two spaces and the parameters by four.
    if (configuration.m_Depth == 0) {
        stream << configuration.m_Name << std::endl;
    } else {
        stream << indent.substr(2) << "- " << configuration.m_Name << std::endl;
    }
    for (auto const& [key, value] : configuration.m_Parameters) {
        stream << indent << "- " << key << "=" << value << '\n';
    }
    if (!configuration.m_SubConfigs.empty()) {
        stream << indent << "sub configs:" << '\n';
        // Children are printed in order of tag name, so differently named elements can appear in
        // another order than in the file. Each child indents itself by its own stored depth.
        for (auto const& entry : configuration.m_SubConfigs) {
            stream << *entry.second;
        }
    }
    return stream;
}

} // namespace Tarvik::Configuration
