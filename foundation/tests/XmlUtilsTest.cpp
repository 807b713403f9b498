#include "foundation/XmlUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace XmlUtils {
namespace {

// One element with attributes of every kind the readers meet.
class XmlAttributes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_Document.Parse(R"(<E i="42" neg="-5" f="1.5" t="true" one="1" zero="0" bad="x" empty=""
                                         s="some text"/>)"),
                  tinyxml2::XML_SUCCESS);
        m_Element = m_Document.FirstChildElement("E");
        ASSERT_NE(m_Element, nullptr);
    }

    tinyxml2::XMLElement const& Element() const { return *m_Element; }

private:
    tinyxml2::XMLDocument m_Document;
    tinyxml2::XMLElement* m_Element{nullptr};
};

TEST_F(XmlAttributes, QueryReturnsValueOrDefault) {
    struct IntCase {
        char const* name;
        int expected;
    };
    // -7 is the default: it comes back for missing, unparsable and empty values.
    IntCase const intCases[] = {{"i", 42}, {"neg", -5}, {"bad", -7}, {"empty", -7}, {"missing", -7}};
    for (auto const& c : intCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QueryInt(Element(), c.name, -7), c.expected);
    }

    struct FloatCase {
        char const* name;
        float expected;
    };
    FloatCase const floatCases[] = {{"f", 1.5f}, {"i", 42.0f}, {"bad", -2.5f}, {"empty", -2.5f}, {"missing", -2.5f}};
    for (auto const& c : floatCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(QueryFloat(Element(), c.name, -2.5f), c.expected);
    }

    struct BoolCase {
        char const* name;
        bool defaultValue;
        bool expected;
    };
    BoolCase const boolCases[] = {
        {"t", false, true},    {"one", false, true},  {"zero", true, false},   {"bad", true, true},
        {"bad", false, false}, {"empty", true, true}, {"missing", true, true}, {"missing", false, false},
    };
    for (auto const& c : boolCases) {
        SCOPED_TRACE(std::string(c.name) + (c.defaultValue ? " default true" : " default false"));
        EXPECT_EQ(QueryBool(Element(), c.name, c.defaultValue), c.expected);
    }

    struct StringCase {
        char const* name;
        char const* expected;
    };
    // A present but empty attribute is the empty string, not the default.
    StringCase const stringCases[] = {{"s", "some text"}, {"bad", "x"}, {"empty", ""}, {"missing", "fallback"}};
    for (auto const& c : stringCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QueryString(Element(), c.name, "fallback"), c.expected);
    }
}

TEST_F(XmlAttributes, ReadReturnsPresentValues) {
    EXPECT_EQ(ReadInt(Element(), "i"), 42);
    EXPECT_EQ(ReadInt(Element(), "neg"), -5);
    EXPECT_FLOAT_EQ(ReadFloat(Element(), "f"), 1.5f);
    EXPECT_TRUE(ReadBool(Element(), "t"));
    EXPECT_TRUE(ReadBool(Element(), "one"));
    EXPECT_FALSE(ReadBool(Element(), "zero"));
    EXPECT_EQ(ReadString(Element(), "s"), "some text");
    EXPECT_EQ(ReadString(Element(), "empty"), "");
}

TEST_F(XmlAttributes, ReadThrowsForMissingAndUnparsable) {
    enum class Kind { NotFound, Parse };
    struct Case {
        char const* label;
        void (*read)(tinyxml2::XMLElement const&, std::string const&);
        char const* name;
        Kind kind;
    };
    Case const cases[] = {
        {"ReadInt missing", [](auto const& e, auto const& n) { ReadInt(e, n); }, "a", Kind::NotFound},
        {"ReadInt bad", [](auto const& e, auto const& n) { ReadInt(e, n); }, "bad", Kind::Parse},
        {"ReadInt empty", [](auto const& e, auto const& n) { ReadInt(e, n); }, "empty", Kind::Parse},
        {"ReadFloat missing", [](auto const& e, auto const& n) { ReadFloat(e, n); }, "a", Kind::NotFound},
        {"ReadFloat bad", [](auto const& e, auto const& n) { ReadFloat(e, n); }, "bad", Kind::Parse},
        {"ReadBool missing", [](auto const& e, auto const& n) { ReadBool(e, n); }, "a", Kind::NotFound},
        {"ReadBool bad", [](auto const& e, auto const& n) { ReadBool(e, n); }, "bad", Kind::Parse},
        {"ReadString missing", [](auto const& e, auto const& n) { ReadString(e, n); }, "a", Kind::NotFound},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            c.read(Element(), c.name);
            ADD_FAILURE() << "no exception";
        } catch (XMLAttribNotFoundException const& e) {
            EXPECT_EQ(c.kind, Kind::NotFound);
            EXPECT_STREQ(e.what(), (std::string("Could not find attribute '") + c.name + "'").c_str());
        } catch (XMLAttribParseException const& e) {
            EXPECT_EQ(c.kind, Kind::Parse);
            EXPECT_STREQ(e.what(), (std::string("Could not parse attribute '") + c.name + "'").c_str());
        }
    }
}

TEST(XmlExceptions, DeriveFromXmlExceptionAndRuntimeError) {
    tinyxml2::XMLDocument document;
    document.Parse(R"(<E a="x"/>)");
    tinyxml2::XMLElement const& element = *document.FirstChildElement();
    // Callers catch the common base or std::runtime_error.
    EXPECT_THROW(ReadInt(element, "a"), XMLException);
    EXPECT_THROW(ReadInt(element, "b"), XMLException);
    EXPECT_THROW(ReadString(element, "b"), std::runtime_error);
    XMLException const plain("any text");
    EXPECT_STREQ(plain.what(), "any text");
}

TEST(XmlErrorToString, TextOfEveryCode) {
    struct Case {
        int code;
        char const* text;
    };
    Case const cases[] = {
        {0, "success"},
        {1, "no attribute found"},
        {2, "wrong attribute type"},
        {3, "file not found"},
        {4, "file could not be opened"},
        {5, "file read error"},
        {6, "xml parsing error"},
        {7, "error parsing attribute"},
        {8, "error parsing text"},
        {9, "error parsing cdata"},
        {10, "error parsing comment"},
        {11, "error parsing declaration"},
        {12, "error parsing"},
        {13, "error empty document"},
        {14, "error mismatched element"},
        {15, "error parsing xml"},
        {16, "can't convert to text"},
        {17, "node is not text"},
        {18, "element depth exceeded"},
        {19, "unknown error 19"},
        {-3, "unknown error -3"},
        {1000, "unknown error 1000"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ErrorToString(c.code), c.text);
    }
    // The enum values of tinyxml2 map to the same texts.
    EXPECT_EQ(ErrorToString(tinyxml2::XML_ERROR_FILE_NOT_FOUND), "file not found");
    EXPECT_EQ(ErrorToString(tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED), "element depth exceeded");
}

std::string Print(tinyxml2::XMLNode const& node) {
    tinyxml2::XMLPrinter printer(nullptr, true);
    node.Accept(&printer);
    return printer.CStr();
}

constexpr char const* ROOT_XML =
    R"(<Root a="1" b="two"><First x="1">text<!--note--></First><Second/><First x="2"/></Root>)";

TEST(XmlDeepCopy, NodeCopyIsCompleteUnlinkedAndOutlivesSource) {
    tinyxml2::XMLDocument target;
    tinyxml2::XMLNode* copy = nullptr;
    std::string sourceText;
    {
        auto source = std::make_unique<tinyxml2::XMLDocument>();
        ASSERT_EQ(source->Parse(ROOT_XML), tinyxml2::XML_SUCCESS);
        tinyxml2::XMLElement const* root = source->FirstChildElement("Root");
        sourceText = Print(*root);
        copy = DeepCopy(*root, target);
        ASSERT_NE(copy, nullptr);
        // Owned by the target, not yet linked into its tree.
        EXPECT_EQ(copy->GetDocument(), &target);
        EXPECT_EQ(copy->Parent(), nullptr);
        EXPECT_EQ(target.FirstChild(), nullptr);
        // The source keeps its content.
        EXPECT_EQ(Print(*root), sourceText);
    }
    // The source document is gone: the copy holds its own nodes.
    target.InsertEndChild(copy);
    EXPECT_EQ(Print(*copy), sourceText);
    tinyxml2::XMLElement const* first = copy->FirstChildElement("First");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetText(), "text");
    EXPECT_STREQ(first->NextSiblingElement("First")->Attribute("x"), "2");
}

TEST(XmlDeepCopy, NodeCopyOfWholeDocumentGivesNothing) {
    tinyxml2::XMLDocument source;
    source.Parse(ROOT_XML);
    tinyxml2::XMLDocument target;
    tinyxml2::XMLNode const& asNode = source;
    EXPECT_EQ(DeepCopy(asNode, target), nullptr);
}

TEST(XmlDeepCopy, DocumentCopyKeepsOnlyTheRootElement) {
    tinyxml2::XMLDocument source;
    ASSERT_EQ(
        source.Parse(
            (std::string(R"(<?xml version="1.0"?><!--head comment-->)") + ROOT_XML + "<!--tail comment-->").c_str()),
        tinyxml2::XML_SUCCESS);
    tinyxml2::XMLDocument target;
    ASSERT_EQ(target.Parse(R"(<?xml version="1.0"?><Old keep="no"/>)"), tinyxml2::XML_SUCCESS);

    DeepCopy(source, target);

    ASSERT_NE(target.FirstChild(), nullptr);
    EXPECT_EQ(target.FirstChild(), target.FirstChildElement("Root"));
    EXPECT_EQ(target.FirstChild(), target.LastChild());
    EXPECT_EQ(Print(target), Print(*source.FirstChildElement()));
}

TEST(XmlDeepCopy, DocumentWithoutRootThrowsAndLeavesTargetAlone) {
    tinyxml2::XMLDocument source;
    source.Parse("<!--only a comment-->");
    tinyxml2::XMLDocument target;
    target.Parse(R"(<Old keep="yes"/>)");
    std::string const before = Print(target);
    EXPECT_THROW(DeepCopy(source, target), XMLException);
    EXPECT_EQ(Print(target), before);
}

TEST(XmlDeepCopy, DocumentOntoItselfKeepsRootElement) {
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse((std::string("<!--head-->") + ROOT_XML + "<!--tail-->").c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLDocument expected;
    expected.Parse(ROOT_XML);
    DeepCopy(document, document);
    EXPECT_EQ(Print(document), Print(expected));
}

} // namespace
} // namespace XmlUtils
