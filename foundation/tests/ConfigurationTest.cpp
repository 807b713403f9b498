/*
 * Checks how XML becomes a tree of configuration nodes, how parameters are looked up and
 * converted, and how the tree is printed. Loading a file gives an unnamed root at depth 0 with the
 * document's elements below it, whereas starting from a single element makes that element the top
 * node at the depth passed in. Parameters stay text until GetParameter converts them, so a bad
 * number is noticed at the lookup and not at loading. Files are written into a temporary directory
 * for each test, and the element tests parse strings through a shared fixture.
 */
#include "foundation/Configuration.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace Tarvik::Configuration {
namespace {

void WriteFile(std::filesystem::path const& path, std::string const& content) {
    // The stream closes at the end of the function, so the content is on disk before a test loads
    // the file.
    std::ofstream out(path);
    out << content;
}

std::string QuotedPath(std::filesystem::path const& path) {
    std::ostringstream text;
    // Streaming a path puts it in double quotes and escapes quotes and backslashes inside it, so
    // a"b becomes "a\"b". The expected error texts rely on this form.
    text << path;
    return text.str();
}

TEST(ConfigurationFile, LoadsAppDescription) {
    Tarvik::Test::TempDir dir;
    WriteFile(dir / "tkapp.xml", R"(<?xml version="1.0"?>
<!-- app description -->
<App name="x" vendor="a &amp; b">
    some text
    <function name="f"/>
    <other/>
    <function name="g"></function>
</App>
)");
    auto const root = Configuration::LoadFromXMLFile(dir / "tkapp.xml");
    ASSERT_NE(root, nullptr);
    // The root stands for the document itself, so App's attributes are not found on it and App
    // starts at depth 1.
    EXPECT_EQ(root->GetName(), "");
    EXPECT_EQ(root->GetDepth(), 0u);
    EXPECT_FALSE(root->HasParameter("name"));

    auto const apps = root->GetSubConfig("App");
    ASSERT_EQ(apps.size(), 1u);
    auto const& app = *apps[0];
    EXPECT_EQ(app.GetName(), "App");
    EXPECT_EQ(app.GetDepth(), 1u);
    EXPECT_EQ(app.GetParameter<std::string>("name"), "x");
    EXPECT_EQ(app.GetParameter<std::string>("vendor"), "a & b"); // entities are processed

    // Same-named elements are returned together in document order, even with another element or
    // text between them.
    auto const functions = app.GetSubConfig("function");
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions[0]->GetParameter<std::string>("name"), "f");
    EXPECT_EQ(functions[1]->GetParameter<std::string>("name"), "g");
    EXPECT_EQ(functions[0]->GetDepth(), 2u);
    EXPECT_EQ(app.GetSubConfig("other").size(), 1u);
    EXPECT_TRUE(app.GetSubConfig("absent").empty());
    EXPECT_TRUE(app.GetSubConfig("function")[0]->GetSubConfig("function").empty());
}

TEST(ConfigurationFile, RelativePathIsReadFromWorkingDirectory) {
    Tarvik::Test::TempDir dir;
    WriteFile(dir / "cfg.xml", R"(<Cfg a="1"/>)");
    // Declared after dir and therefore destroyed before it.
    Tarvik::Test::ScopedCwd cwd(dir.Path());
    auto const root = Configuration::LoadFromXMLFile("cfg.xml");
    ASSERT_EQ(root->GetSubConfig("Cfg").size(), 1u);
    EXPECT_EQ(root->GetSubConfig("Cfg")[0]->GetParameter<int>("a"), 1);

    // The error names the absolute path.
    auto const absolute = std::filesystem::current_path() / "missing.xml";
    try {
        Configuration::LoadFromXMLFile("missing.xml");
        FAIL() << "no exception";
    } catch (Configuration::ConfigurationException const& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Could not read config file from path " + QuotedPath(absolute) + ". Error: file not found");
    }
}

TEST(ConfigurationFile, UnreadableFilesThrowWithTinyxmlErrorText) {
    Tarvik::Test::TempDir dir;
    WriteFile(dir / "mismatch.xml", "<a><b></a>");
    WriteFile(dir / "empty.xml", "");
    struct Case {
        std::filesystem::path path;
        char const* error;
    };
    // In the first file </a> arrives while <b> is still open. The parser's errors carry the prefix
    // "error", while a missing file is reported without it.
    Case const cases[] = {
        {dir / "mismatch.xml", "error mismatched element"},
        {dir / "empty.xml", "error empty document"},
        // Quotes and backslashes in the name are escaped in the message.
        {dir / "no\"such\\file.xml", "file not found"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            Configuration::LoadFromXMLFile(c.path);
            ADD_FAILURE() << "no exception";
        } catch (Configuration::ConfigurationException const& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Could not read config file from path " + QuotedPath(c.path) + ". Error: " + c.error);
        }
    }
    try {
        Configuration::LoadFromXMLFile(dir / "no\"such\\file.xml");
        ADD_FAILURE() << "no exception";
    } catch (Configuration::ConfigurationException const& e) {
        // The escaped name is spelled out by hand here, so this check does not depend on
        // QuotedPath being right.
        EXPECT_NE(std::string(e.what()).find(R"(/no\"such\\file.xml". Error: )"), std::string::npos) << e.what();
    }
    // Callers catch it as a standard runtime error.
    EXPECT_THROW(Configuration::LoadFromXMLFile(dir / "missing.xml"), std::runtime_error);
}

// The document is a member because tinyxml2 elements belong to their document: the element handed
// to InitFromXML stays valid for the whole test.
class ConfigurationElement : public ::testing::Test {
protected:
    std::shared_ptr<Configuration> Build(char const* xml, uint32_t depth = 0) {
        // A parse error is recorded without stopping the test, so Build still returns a node that
        // the caller can use.
        EXPECT_EQ(m_Document.Parse(xml), tinyxml2::XML_SUCCESS);
        return Configuration::InitFromXML(m_Document.FirstChildElement(), depth);
    }

private:
    tinyxml2::XMLDocument m_Document;
};

TEST_F(ConfigurationElement, ProgramElementAtDepthZero) {
    // The values test the edges of conversion: " 12.5mm" gives 12.5 since leading blanks are
    // skipped and parsing stops at the unit, and -2147483649 is one below the smallest 32-bit int.
    auto const config = Build(
        R"(<App Nr="3" Name="move" App="gripper" Param_speed=" 12.5mm" Param_on="TRUE" Param_big="-2147483649"/>)");
    EXPECT_EQ(config->GetName(), "App");
    EXPECT_EQ(config->GetDepth(), 0u);
    EXPECT_EQ(config->GetParameter<int>("Nr"), 3);
    EXPECT_EQ(config->GetParameter<std::string>("Name"), "move");
    EXPECT_DOUBLE_EQ(config->GetParameter<double>("Param_speed"), 12.5);
    EXPECT_FLOAT_EQ(config->GetParameter<float>("Param_speed"), 12.5f);
    EXPECT_TRUE(config->GetParameter<bool>("Param_on"));
    EXPECT_TRUE(config->HasParameter("App"));
    EXPECT_FALSE(config->HasParameter("app")); // names match exactly

    // Conversion failures pass through unchanged.
    EXPECT_THROW(config->GetParameter<int>("Name"), std::invalid_argument);
    // "3" is a good int but no boolean: other numbers are not taken as true.
    EXPECT_THROW(config->GetParameter<bool>("Nr"), std::invalid_argument);
    EXPECT_THROW(config->GetParameter<int>("Param_big"), std::out_of_range);
}

TEST_F(ConfigurationElement, MissingParameterNamesConfigurationAndParameter) {
    auto const config = Build(R"(<App Nr="3"/>)");
    try {
        config->GetParameter<std::string>("Name");
        FAIL() << "no exception";
    } catch (Configuration::ParameterNotFoundException const& e) {
        EXPECT_STREQ(e.what(), R"(Configuration "App" does not contain parameter "Name"!)");
        EXPECT_EQ(e.GetParameterName(), "Name");
    }
    EXPECT_THROW(config->GetParameter<int>("Name"), std::runtime_error);
    // The message can be built without throwing, from the name looked for and the node searched.
    EXPECT_EQ(Configuration::ConfigurationNotFoundException::CreateErrorMessage("function", *config),
              R"(Configuration "App" does not contain sub configuration "function"!)");
    EXPECT_EQ(Configuration::ParameterNotFoundException::CreateErrorMessage("x", *config),
              R"(Configuration "App" does not contain parameter "x"!)");
}

TEST_F(ConfigurationElement, SameNamedChildrenKeepDocumentOrder) {
    // The "a" elements are interleaved with others and one is nested. Only the three direct
    // children are returned, and the inner one is found through its parent. Depth counts up from
    // the 5 passed in, giving 6 for the children and 7 for the nested element.
    auto const config = Build(R"(<R><a n="1"/><b n="1"/><a n="2"><a n="inner"/></a><c/><a n="3"/></R>)", 5);
    auto const as = config->GetSubConfig("a");
    ASSERT_EQ(as.size(), 3u);
    EXPECT_EQ(as[0]->GetParameter<std::string>("n"), "1");
    EXPECT_EQ(as[1]->GetParameter<std::string>("n"), "2");
    EXPECT_EQ(as[2]->GetParameter<std::string>("n"), "3");
    EXPECT_EQ(as[0]->GetDepth(), 6u);
    ASSERT_EQ(as[1]->GetSubConfig("a").size(), 1u);
    EXPECT_EQ(as[1]->GetSubConfig("a")[0]->GetDepth(), 7u);
}

TEST(ConfigurationInit, NullNodeGivesEmptyUnnamedNode) {
    // A null node is no error: the result is a usable empty node that keeps the given depth, and
    // lookups on it fail in the usual way.
    auto const config = Configuration::InitFromXML(nullptr, 3);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->GetName(), "");
    EXPECT_EQ(config->GetDepth(), 3u);
    EXPECT_TRUE(config->GetSubConfig("").empty());
    EXPECT_THROW(config->GetParameter<std::string>("x"), Configuration::ParameterNotFoundException);
}

TEST(ConfigurationText, IndentedTreeWithSortedParameters) {
    tinyxml2::XMLDocument document;
    // Attributes and children are deliberately out of order here: the printout sorts both by name,
    // and by character code, so "Z" comes before "a" and <b/> before <function>. Document order
    // holds only among children of the same name.
    ASSERT_EQ(document.Parse(R"(<App name="x" a="1" Z="z"><function name="f"><p/></function><b/></App>)"),
              tinyxml2::XML_SUCCESS);
    // The empty first line is the root's missing name. A node at depth d has its parameters and
    // its "sub configs:" line indented by 4·d blanks, and its own name two blanks less behind a
    // dash, so App at depth 1 has 2 and function at depth 2 has 6.
    auto const root = Configuration::InitFromXML(&document, 0);
    std::ostringstream text;
    text << *root;
    EXPECT_EQ(text.str(), "\n"
                          "sub configs:\n"
                          "  - App\n"
                          "    - Z=z\n"
                          "    - a=1\n"
                          "    - name=x\n"
                          "    sub configs:\n"
                          "      - b\n"
                          "      - function\n"
                          "        - name=f\n"
                          "        sub configs:\n"
                          "          - p\n");

    std::ostringstream element;
    // The same element started at depth 0 prints flush left and without a dash, because the layout
    // follows the stored depth and not the place in the XML.
    element << *Configuration::InitFromXML(document.FirstChildElement()->FirstChildElement("function"), 0);
    EXPECT_EQ(element.str(), "function\n"
                             "- name=f\n"
                             "sub configs:\n"
                             "  - p\n");
}

TEST(ConfigurationFromString, Conversions) {
    EXPECT_TRUE(FromString<bool>("TRUE"));
    EXPECT_TRUE(FromString<bool>("true"));
    EXPECT_TRUE(FromString<bool>("1"));
    EXPECT_FALSE(FromString<bool>("False"));
    EXPECT_FALSE(FromString<bool>("0"));
    // Numbers are read as far as they go and the rest is ignored, so trailing text is no failure.
    // Strings come back unchanged, blanks included.
    EXPECT_EQ(FromString<int>("12abc"), 12);
    EXPECT_EQ(FromString<int>("  -7"), -7);
    EXPECT_EQ(FromString<long>("-2147483648"), -2147483648L);
    EXPECT_DOUBLE_EQ(FromString<double>("1.5e3"), 1500.0);
    EXPECT_FLOAT_EQ(FromString<float>("2.25"), 2.25f);
    EXPECT_EQ(FromString<std::string>(" as is "), " as is ");
}

TEST(ConfigurationFromString, FailuresOfTheStandardConversions) {
    // Text without any leading number is an invalid argument, while a readable number that does
    // not fit the type is out of range. Callers can tell the two apart by the exception type.
    EXPECT_THROW(FromString<int>("abc"), std::invalid_argument);
    EXPECT_THROW(FromString<int>(""), std::invalid_argument);
    EXPECT_THROW(FromString<int>("99999999999"), std::out_of_range);
    EXPECT_THROW(FromString<long>("x1"), std::invalid_argument);
    EXPECT_THROW(FromString<double>("."), std::invalid_argument);
    EXPECT_THROW(FromString<float>("1e999"), std::out_of_range);
}

TEST(ConfigurationFromString, BooleanRejectsOtherWordsWithOriginalText) {
    // Unlike numbers, booleans must match as a whole, so a blank before or after "true" is
    // refused. "Yes" must appear in the message with its capital, not in a lowercased form. The
    // last entry has bytes above 0x7F, which are negative where char is signed, and they too must
    // reach the message unchanged.
    char const* const rejected[] = {"yes", "Yes", "", " true", "true ", "2", "\xC9t\xE9"};
    for (char const* text : rejected) {
        SCOPED_TRACE(text);
        try {
            FromString<bool>(text);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_EQ(std::string(e.what()), std::string("\"") + text + "\" is not convertable to boolean");
        }
    }
}

} // namespace
} // namespace Tarvik::Configuration
