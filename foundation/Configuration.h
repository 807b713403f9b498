#pragma once
// A generic configuration tree built from XML: each node has the element's
// name, its attributes as text parameters and its child elements as named
// sub-configurations. A finished tree is never changed and may be read from
// several threads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tinyxml2.h>
#include <vector>

namespace Tarvik::Configuration {

// Text conversions of parameter values. Numbers use the standard conversions
// (leading white space skipped, trailing characters ignored; std::invalid_argument
// when there are no digits, std::out_of_range when out of range). Booleans accept
// "true", "1", "false" and "0" in any case and throw std::invalid_argument otherwise.
template <typename T>
T FromString(std::string const& text);

template <>
int FromString<int>(std::string const& text);
template <>
long FromString<long>(std::string const& text);
template <>
float FromString<float>(std::string const& text);
template <>
double FromString<double>(std::string const& text);
template <>
bool FromString<bool>(std::string const& text);
template <>
std::string FromString<std::string>(std::string const& text);

class Configuration {
public:
    class ConfigurationException : public std::runtime_error {
    public:
        explicit ConfigurationException(std::string const& message) : std::runtime_error(message) {}
    };

    class ParameterNotFoundException : public std::runtime_error {
    public:
        ParameterNotFoundException(std::string const& parameterName, Configuration const& configuration);
        // Configuration "<name>" does not contain parameter "<parameter>"!
        static std::string CreateErrorMessage(std::string const& parameterName, Configuration const& configuration);
        std::string const& GetParameterName() const { return m_ParameterName; }

    private:
        std::string m_ParameterName;
    };

    // Only builds the message; a missing sub-configuration is left to the caller.
    class ConfigurationNotFoundException {
    public:
        // Configuration "<name>" does not contain sub configuration "<sub configuration>"!
        static std::string CreateErrorMessage(std::string const& subConfigName, Configuration const& configuration);
    };

    // Reads the file and builds the tree of the whole document: an unnamed root
    // of depth 0 whose sub-configurations hold the file's root element (depth 1).
    // Throws ConfigurationException when the file cannot be loaded or parsed.
    static std::shared_ptr<Configuration> LoadFromXMLFile(std::filesystem::path const& path);

    // Builds the tree of an element (or of a document's or null node's children,
    // under an unnamed node). `depth` is the depth of the node itself.
    static std::shared_ptr<Configuration> InitFromXML(tinyxml2::XMLNode const* node, uint32_t depth);

    // All direct children of that tag name in document order; empty when none.
    std::vector<std::shared_ptr<Configuration>> GetSubConfig(std::string const& name) const;

    bool HasParameter(std::string const& name) const { return m_Parameters.count(name) != 0; }

    // The parameter converted with FromString<T>; a missing one throws
    // ParameterNotFoundException, a failed conversion passes its exception on.
    template <typename T>
    T GetParameter(std::string const& name) const {
        auto const entry = m_Parameters.find(name);
        if (entry == m_Parameters.end()) {
            throw ParameterNotFoundException(name, *this);
        }
        return FromString<T>(entry->second);
    }

    std::string const& GetName() const { return m_Name; }
    uint32_t GetDepth() const { return m_Depth; }

    // Indented text form of the tree.
    friend std::ostream& operator<<(std::ostream& stream, Configuration const& configuration);

private:
    Configuration() = default;

    std::string m_Name;  // tag name; empty for a node that is not an element
    uint32_t m_Depth{0}; // nesting level
    std::map<std::string, std::string> m_Parameters;
    std::multimap<std::string, std::shared_ptr<Configuration>> m_SubConfigs; // same names keep document order
};

std::ostream& operator<<(std::ostream& stream, Configuration const& configuration);

} // namespace Tarvik::Configuration
