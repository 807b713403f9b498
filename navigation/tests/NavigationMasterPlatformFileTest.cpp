// The SLAM section of the platform file: what Init reads from it (with its
// defaults, units and refusals), what a broken file does to the system, and
// what UpdateConfiguration writes back.

#include "navigation/NavigationMaster.h"

#include "foundation/Filesystem.h"
#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/WallScan.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Tarvik::SERIOUS_FAIL;
using Tarvik::StateSingleton;
using Tarvik::Logging::LogLevel;
using Tarvik::Navigation::NavigationMaster;

// The platform file holds angles in degrees, while GetSLAMParameters returns them in radians.
constexpr double DegToRad = 0.017453292519943295;

// A temporary data root for the life of a test, the system mode normal.
class NavigationMasterPlatformFile : public ::testing::Test {
protected:
    // The old root is copied in the initializer list, before the body points the singleton at the
    // temporary folder. m_Root is declared first and so already exists when its path is taken.
    NavigationMasterPlatformFile() : m_SavedRoot(StateSingleton::m_Instance.rootPath) {
        StateSingleton::m_Instance.rootPath = m_Root.Path();
        ResetMode();
    }
    // The body runs before the members are destroyed, so the singleton no longer refers to the
    // temporary folder when m_Root goes.
    ~NavigationMasterPlatformFile() override {
        StateSingleton::m_Instance.rootPath = m_SavedRoot;
        ResetMode();
    }
    // The singleton outlives each test, so a serious failure left by one test or one table row
    // would otherwise show up in the next.
    static void ResetMode() {
        StateSingleton::m_Instance.opMode = Tarvik::NORMAL;
        StateSingleton::SetSeriousFailReason("");
    }

    // Mirrors the layout Init searches below the root path: "Bot" becomes
    // Data/MobilePlatforms/Bot/Bot.xml.
    fs::path PlatformFile(std::string const& name) const {
        return m_Root.Path() / "Data" / "MobilePlatforms" / name / (name + ".xml");
    }
    // Overwrites an existing file, which lets table tests reuse one platform name. The temporary
    // stream closes at the end of its statement, so the text is on disk before Init reads it.
    fs::path Write(std::string const& name, std::string const& text) const {
        fs::path const file = PlatformFile(name);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
        return file;
    }
    // Returns the content unchanged, whitespace included, so that two reads can be compared to
    // show a file was not touched. A file that cannot be opened gives an empty string.
    static std::string Read(fs::path const& file) {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    Tarvik::Test::TempDir m_Root;
    fs::path m_SavedRoot;
};

// The 19 SLAM parameters of a master, the first one -1 (it is not kept).
std::vector<double> Parameters(NavigationMaster const& m) {
    // The first value starts at -1 and GetSLAMParameters leaves it there, even after a client has
    // sent another number in that place.
    int32_t i[4] = {-1, 0, 0, 0};
    float f[15] = {};
    m.GetSLAMParameters(i[0], i[1], i[2], f[0], i[3], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10],
                        f[11], f[12], f[13], f[14]);
    // Follows the argument order of the call above, so f[k] for k from 1 on lands at index k + 4:
    // the match weights theta and rho at 12 and 13, the pruning angle and distance at 14 and 15.
    // The int32_t values need the explicit double because braces refuse that narrowing from a
    // variable; float to double is no narrowing.
    return {double(i[0]), double(i[1]), double(i[2]), f[0],  double(i[3]), f[1],  f[2],  f[3],  f[4], f[5],
            f[6],         f[7],         f[8],         f[9],  f[10],        f[11], f[12], f[13], f[14]};
}

// The tolerance is relative above 1 and absolute below it: 250 may be off by 0.0025, 0.03 by
// 0.00001. That leaves room for values stored as float and converted between degrees and radians.
// A size mismatch returns from this helper only, not from the calling test. The printed value
// number counts from 1.
void ExpectParameters(std::vector<double> const& actual, std::vector<double> const& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(actual[k], expected[k], 1e-5 * std::max(1.0, std::fabs(expected[k]))) << "value " << k + 1;
    }
}

// Every value at its default, the pruning values twice the fitting values.
std::vector<double> const SectionDefaults = {
    -1, 100, 100, 0.1, 15, 1.05, 0.03, 0.03, 0.36 * DegToRad, 10 * DegToRad, 0.07, 10.0, 0.5, 0.5,
    20 * DegToRad, 0.14, 0.05, 0.5, 0.99};

// Init tells three failures apart: 2 for a file that is not there, 3 for XML that does not parse,
// 4 for a required element that is missing. Each one sets the system mode to SERIOUS_FAIL, stores
// its reason and logs one FATAL line that names the cause. FeatureExtraction and Mapfitting are
// both required once the section is active.
TEST_F(NavigationMasterPlatformFile, BrokenFilesGiveTheirReasonTheSeriousFailureAndTheirLine) {
    // The expected log lines contain the full path, which differs from run to run with the
    // temporary folder.
    std::string const folder = (m_Root.Path() / "Data" / "MobilePlatforms").string();
    struct Case {
        std::string name;
        char const* text; // nullptr: no file
        int32_t result;
        std::string line;
        std::string reason;
        // What IsPoseInMapKnown answers once SLAM is switched on after the failed Init. It is
        // false just for the row whose MapFilename was read before the failure.
        bool poseKnownAfter;
    } const cases[] = {
        {"Missing", nullptr, 2, "NavigationMaster: could not find platform ini file: " + folder + "/Missing/Missing.xml",
         "101 Platform Ini file not found", true},
        {"Broken", "<MobilePlatform><SLAM>", 3,
         "NavigationMaster: could not read platform ini file XML code correctly: " + folder + "/Broken/Broken.xml",
         "102 Platform Ini file not valid", true},
        {"Other", "<Platform><SLAM active=\"1\"/></Platform>", 4,
         "NavigationMaster: line MobilePlatform not found in platform file!", "103 Platform Ini file not complete",
         true},
        {"NoExtraction", "<MobilePlatform><SLAM active=\"1\"><Mapfitting/></SLAM></MobilePlatform>", 4,
         "NavigationMaster: line 'FeatureExtraction' not found in Platform ini file!",
         "103 Platform Ini file not complete", true},
        // The map file was already taken when the missing element is found.
        {"NoFitting",
         "<MobilePlatform><SLAM active=\"1\" MapFilename=\"hall\"><FeatureExtraction/></SLAM></MobilePlatform>", 4,
         "NavigationMaster: line 'Mapfitting' not found in Platform ini file!", "103 Platform Ini file not complete",
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before has left the mode at SERIOUS_FAIL, which would make the mode check below
        // pass without Init doing anything.
        ResetMode();
        if (c.text != nullptr) {
            Write(c.name, c.text);
        }
        NavigationMaster m;
        // Taken from the unconfigured master, so the later comparison can be exact and needs no
        // knowledge of the constructor's values.
        std::vector<double> const before = Parameters(m);
        Tarvik::Test::LogCapture log;
        EXPECT_EQ(m.Init(c.name, nullptr, true), c.result);
        EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL);
        EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), c.reason);
        EXPECT_TRUE(log.Contains(LogLevel::FATAL, c.line));
        // Nothing was configured and SLAM stays off.
        EXPECT_FALSE(m.slamActive);
        EXPECT_EQ(Parameters(m), before);
        // Init has left SLAM off, so it is switched on by hand to ask the question as for a
        // running SLAM.
        m.slamActive = true;
        EXPECT_EQ(m.IsPoseInMapKnown(), c.poseKnownAfter);
    }
}

// The elements must be present but may be empty. A missing MapPruning is tolerated with a warning,
// unlike the two required elements. Without a MapFilename attribute the pose in the map counts as
// known.
TEST_F(NavigationMasterPlatformFile, AnActiveSectionWithEmptyElementsRunsOnTheDefaults) {
    Write("Bot", "<MobilePlatform><SLAM active=\"1\"><FeatureExtraction/><Mapfitting/></SLAM></MobilePlatform>");
    NavigationMaster m;
    Tarvik::Test::LogCapture log;
    EXPECT_EQ(m.Init("Bot", nullptr, false), 0);
    EXPECT_TRUE(m.slamActive);
    EXPECT_TRUE(m.IsPoseInMapKnown());
    ExpectParameters(Parameters(m), SectionDefaults);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "NavigationMaster: found SLAM configuration."));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "NavigationMaster: Activating SLAM."));
    EXPECT_TRUE(log.Contains(
        LogLevel::WARN, "NavigationMaster: line 'MapPruning' not found in Platform ini file! Using default parameters!"));
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), Tarvik::NORMAL);
}

// Every value given: read in its unit (degrees become radians), the match
// weights normalised, and written back in the file's units; a second master
// reading the written file takes the same values.
TEST_F(NavigationMasterPlatformFile, ValuesAreReadInTheirUnitsAndWrittenBack) {
    fs::path const file = Write(
        "Bot", R"(<MobilePlatform><Drive Width="1"/>
<SLAM active="1" NrOfSLAMParticles="40" NrOfSearchParticles="250" MapFilename="" UpdatePeriod="7">
<FeatureExtraction minPointsPerFeature="12" lineMaxNeighbourDist="1.2" ResidualFactor="0.05" maxAngleDiff="99"
 lambda="0.04" AngularResolution="0.5" lineMaxPerpDist="3"/>
<Mapfitting maxAverageLineDist="0.08" maxAngleDiff="12" localMapSize="8" weightRho="3" weightTheta="1"
 minimumFeatureLength="0.2"/>
<MapPruning maxAverageLineDist="0.3" maxAngleDiff="30"/>
<MotionModel StandardDeviation="2.5" xBias="0.01" yBias="0.02" thetaBias="0.03"/>
</SLAM></MobilePlatform>)");
    NavigationMaster m;
    ASSERT_EQ(m.Init("Bot", nullptr, false), 0);
    // The weights 3 and 1 are divided by their sum, so rho is 0.75 and theta 0.25, and theta comes
    // first in this list. The angle of 12 degrees comes from Mapfitting; the 99 in
    // FeatureExtraction is not used. The last two values have no attribute in the file and keep
    // their defaults.
    std::vector<double> const expected = {
        -1, 40, 250, 2.5, 12, 1.2, 0.05, 0.04, 0.5 * DegToRad, 12 * DegToRad, 0.08, 8, 0.25, 0.75,
        30 * DegToRad, 0.3, 0.2, 0.5, 0.99};
    ExpectParameters(Parameters(m), expected);
    // A present map name, even an empty one, leaves the pose in the map unknown.
    EXPECT_FALSE(m.IsPoseInMapKnown());

    // Rewrites the same file that was read, so attributes the master does not write can be checked
    // for survival.
    ASSERT_EQ(m.UpdateConfiguration(file.string()), 0);
    tinyxml2::XMLDocument written;
    ASSERT_EQ(written.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* slam = written.FirstChildElement("MobilePlatform")->FirstChildElement("SLAM");
    ASSERT_NE(slam, nullptr);
    // The value is in the file's unit, so angles are in degrees here. UpdatePeriod was 7 in the
    // file and is written as 0, and the weights are written in their normalised form.
    struct Attribute {
        char const* element; // nullptr: the SLAM element
        char const* name;
        double value;
    } const attributes[] = {
        {nullptr, "active", 1},
        {nullptr, "NrOfSLAMParticles", 40},
        {nullptr, "NrOfSearchParticles", 250},
        {nullptr, "UpdatePeriod", 0},
        {"FeatureExtraction", "minPointsPerFeature", 12},
        {"FeatureExtraction", "lineMaxNeighbourDist", 1.2},
        {"FeatureExtraction", "ResidualFactor", 0.05},
        {"FeatureExtraction", "maxAngleDiff", 12}, // the fitting angle
        {"FeatureExtraction", "lambda", 0.04},
        {"FeatureExtraction", "AngularResolution", 0.5},
        {"FeatureExtraction", "lineMaxPerpDist", 3}, // not written: kept
        {"Mapfitting", "maxAverageLineDist", 0.08},
        {"Mapfitting", "maxAngleDiff", 12},
        {"Mapfitting", "localMapSize", 8},
        {"Mapfitting", "weightRho", 0.75},
        {"Mapfitting", "weightTheta", 0.25},
        {"Mapfitting", "minimumFeatureLength", 0.2}, // not written: kept
        {"MapPruning", "maxAverageLineDist", 0.3},
        {"MapPruning", "maxAngleDiff", 30},
        {"MotionModel", "StandardDeviation", 2.5},
        {"MotionModel", "xBias", 0.01}, // not written: kept
    };
    for (Attribute const& a : attributes) {
        SCOPED_TRACE(std::string(a.element != nullptr ? a.element : "SLAM") + " " + a.name);
        tinyxml2::XMLElement const* e = a.element != nullptr ? slam->FirstChildElement(a.element) : slam;
        // Has to stop the test, since the element is dereferenced right below.
        ASSERT_NE(e, nullptr);
        // DoubleAttribute returns 0 for a missing attribute, so without this check a missing
        // UpdatePeriod would pass as the expected 0.
        ASSERT_NE(e->Attribute(a.name), nullptr);
        EXPECT_NEAR(e->DoubleAttribute(a.name), a.value, 1e-5 * std::max(1.0, a.value));
    }
    // The other sections and the map name stay.
    EXPECT_NE(written.FirstChildElement("MobilePlatform")->FirstChildElement("Drive"), nullptr);
    EXPECT_STREQ(slam->Attribute("MapFilename"), "");

    // Normalised weights already add up to 1, so reading them again changes nothing: 0.75 / (0.75
    // + 0.25) is still 0.75.
    NavigationMaster again;
    ASSERT_EQ(again.Init("Bot", nullptr, false), 0);
    ExpectParameters(Parameters(again), expected);
}

// A refused value does not fail Init, which still returns 0. Counts out of range and unusable
// weights are logged as errors, while text that is not a whole valid number ("many", "12abc",
// "7.5" for a count, "nan") falls back silently. Blanks around a number are accepted. The weights
// are judged as a pair: -1 and 3 have a positive sum, yet both fall back to 0.5, and 3e38 twice
// overflows a float sum to infinity.
TEST_F(NavigationMasterPlatformFile, RefusedValuesKeepTheirDefaults) {
    struct Case {
        std::string slamAttributes;
        std::string fitting;
        std::string extraction;
        // For example 4 is minPointsPerFeature, 12 is weightTheta and 13 is weightRho.
        std::size_t index; // 0-based into the 19 values
        double expected;
        // With nullptr the row demands that no ERROR line is logged at all, not merely that a
        // certain one is absent.
        char const* error; // the ERROR line, or nullptr
    } const cases[] = {
        {"NrOfSLAMParticles=\"0\"", "", "", 1, 100,
         "NavigationMaster: NrOfSLAMParticles 0 in the platform file lies outside 1..10000. Using 100!"},
        {"NrOfSearchParticles=\"10001\"", "", "", 2, 100,
         "NavigationMaster: NrOfSearchParticles 10001 in the platform file lies outside 1..10000. Using 100!"},
        {"NrOfSLAMParticles=\"10000\"", "", "", 1, 10000, nullptr},
        {"NrOfSLAMParticles=\"many\"", "", "", 1, 100, nullptr},
        {"", "", "minPointsPerFeature=\"12abc\"", 4, 15, nullptr},
        {"", "", "minPointsPerFeature=\"7.5\"", 4, 15, nullptr},
        {"", "", "lambda=\"nan\"", 7, 0.03, nullptr},
        {"", "", "ResidualFactor=\" 0.25 \"", 6, 0.25, nullptr},
        {"", "weightRho=\"0\" weightTheta=\"0\"", "", 13, 0.5,
         "NavigationMaster: Refusing the match weights weightRho 0 and weightTheta 0: they must not be "
         "negative and their sum must be positive. Using 0.5 and 0.5!"},
        {"", "weightRho=\"-1\" weightTheta=\"3\"", "", 12, 0.5,
         "NavigationMaster: Refusing the match weights weightRho -1 and weightTheta 3: they must not "
         "be negative and their sum must be positive. Using 0.5 and 0.5!"},
        {"", "weightRho=\"0\" weightTheta=\"2\"", "", 12, 1.0, nullptr},
        // Each finite, their sum not: refused rather than divided into zeros.
        {"", "weightRho=\"3e38\" weightTheta=\"3e38\"", "", 13, 0.5,
         "NavigationMaster: Refusing the match weights weightRho 3e+38 and weightTheta 3e+38: they must not be "
         "negative and their sum must be positive. Using 0.5 and 0.5!"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.slamAttributes + c.fitting + c.extraction);
        // An empty string leaves its element without extra attributes, so each row differs from a
        // plain active section by its own text alone.
        Write("Bot", "<MobilePlatform><SLAM active=\"1\" " + c.slamAttributes + "><FeatureExtraction " + c.extraction +
                         "/><Mapfitting " + c.fitting + "/><MapPruning/></SLAM></MobilePlatform>");
        NavigationMaster m;
        Tarvik::Test::LogCapture log;
        ASSERT_EQ(m.Init("Bot", nullptr, false), 0);
        std::vector<double> const values = Parameters(m);
        EXPECT_NEAR(values[c.index], c.expected, 1e-6 * std::max(1.0, c.expected));
        if (c.error != nullptr) {
            EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.error));
        } else {
            EXPECT_EQ(log.Count(LogLevel::ERROR), 0);
        }
    }
}

// Without a SLAM section the robot master's Init changes nothing; switching
// SLAM on at run time takes the defaults (with the pruning values 0.07 m
// and 10 degrees) and the next write appends a whole SLAM section.
TEST_F(NavigationMasterPlatformFile, WithoutASectionActivationTakesTheDefaultsAndAppendsTheSection) {
    // The two other elements make the place of the new section visible: it has to come after both.
    fs::path const file = Write("Bot", "<MobilePlatform><Drive Width=\"1\"/><Interface/></MobilePlatform>");
    NavigationMaster m;
    // Read before Init, to show that a file without the section leaves even the constructor's
    // values alone.
    std::vector<double> const fresh = Parameters(m);
    Tarvik::Test::LogCapture log;
    EXPECT_EQ(m.Init("Bot", nullptr, false), 0);
    EXPECT_FALSE(m.slamActive);
    EXPECT_EQ(Parameters(m), fresh);
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "NavigationMaster: found SLAM configuration."));
    // Nothing to write while SLAM is off and the file has no section.
    std::string const original = Read(file);
    // Returns 0 although nothing is written, so having nothing to save is not an error. The
    // comparison of the raw text shows that the file was not even reformatted.
    EXPECT_EQ(m.UpdateConfiguration(file.string()), 0);
    EXPECT_EQ(Read(file), original);

    // Init has read no settings, so this call is what moves the master from its constructor values
    // to the defaults checked below.
    m.ActivateSLAM("Bot", nullptr);
    EXPECT_TRUE(m.slamActive);
    std::vector<double> expected = SectionDefaults;
    // Indexes 14 and 15 are the pruning angle and distance. Here they equal the fitting values,
    // while a section without MapPruning gives 20 degrees and 0.14 m.
    expected[14] = 10 * DegToRad;
    expected[15] = 0.07;
    ExpectParameters(Parameters(m), expected);
    // The log has been captured since before Init, so this covers Init, the skipped write and the
    // activation together.
    EXPECT_EQ(log.Count(LogLevel::WARN), 0);

    ASSERT_EQ(m.UpdateConfiguration(file.string()), 0);
    tinyxml2::XMLDocument written;
    ASSERT_EQ(written.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* platform = written.FirstChildElement("MobilePlatform");
    ASSERT_NE(platform->LastChildElement(), nullptr);
    EXPECT_STREQ(platform->LastChildElement()->Name(), "SLAM");
    tinyxml2::XMLElement const* slam = platform->LastChildElement();
    // The fallback of -1 tells a missing attribute from a written 0, which matters most for
    // UpdatePeriod on the next line.
    EXPECT_EQ(slam->IntAttribute("active", -1), 1);
    EXPECT_EQ(slam->IntAttribute("UpdatePeriod", -1), 0);
    EXPECT_EQ(slam->IntAttribute("NrOfSLAMParticles"), 100);
    EXPECT_EQ(slam->IntAttribute("NrOfSearchParticles"), 100);
    // Collects the children in file order, so the comparison also catches an extra, missing or
    // swapped element.
    std::vector<std::string> children;
    for (tinyxml2::XMLElement const* e = slam->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        children.emplace_back(e->Name());
    }
    EXPECT_EQ(children, (std::vector<std::string>{"FeatureExtraction", "Mapfitting", "MapPruning", "MotionModel"}));
    // Written in degrees but held in radians, so the conversion there and back needs a small
    // tolerance.
    EXPECT_NEAR(slam->FirstChildElement("MapPruning")->DoubleAttribute("maxAngleDiff"), 10.0, 1e-4);
    EXPECT_NEAR(slam->FirstChildElement("FeatureExtraction")->DoubleAttribute("AngularResolution"), 0.36, 1e-6);
    EXPECT_NEAR(slam->FirstChildElement("MotionModel")->DoubleAttribute("StandardDeviation"), 0.1, 1e-7);
}

// Switching off changes active from 1 to 0 and leaves the rest of the section alone. The weights
// stay 3 and 1 instead of becoming 0.75 and 0.25, and the unknown attribute Extra survives.
TEST_F(NavigationMasterPlatformFile, WithSlamOffOnlyActiveZeroIsWritten) {
    fs::path const file = Write("Bot", R"(<MobilePlatform>
<SLAM active="1" NrOfSLAMParticles="7" Extra="x"><FeatureExtraction minPointsPerFeature="9"/>
<Mapfitting weightRho="3" weightTheta="1"/></SLAM>
</MobilePlatform>)");
    NavigationMaster m;
    ASSERT_EQ(m.Init("Bot", nullptr, false), 0);
    ASSERT_TRUE(m.slamActive);
    // The master starts out active, so the write below has to turn an existing 1 into 0 and not
    // just repeat what the file says.
    m.DeactivateSLAM();
    ASSERT_EQ(m.UpdateConfiguration(file.string()), 0);

    tinyxml2::XMLDocument expected;
    // Both documents are parsed and printed by the same library, so line breaks and indentation do
    // not count, while attribute order, values and elements do.
    ASSERT_EQ(expected.Parse(R"(<MobilePlatform>
<SLAM active="0" NrOfSLAMParticles="7" Extra="x"><FeatureExtraction minPointsPerFeature="9"/>
<Mapfitting weightRho="3" weightTheta="1"/></SLAM>
</MobilePlatform>)"),
              tinyxml2::XML_SUCCESS);
    tinyxml2::XMLPrinter expectedText;
    expected.Print(&expectedText);
    tinyxml2::XMLDocument written;
    ASSERT_EQ(written.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLPrinter writtenText;
    written.Print(&writtenText);
    EXPECT_STREQ(writtenText.CStr(), expectedText.CStr());
}

// Returns 1 for a file that is missing or does not parse, and 2 for one without MobilePlatform. In
// Init the same faults bring the system into SERIOUS_FAIL; here the mode stays NORMAL.
TEST_F(NavigationMasterPlatformFile, UpdateConfigurationRefusesFilesItCannotUse) {
    fs::path const broken = Write("Broken", "<MobilePlatform>");
    fs::path const other = Write("Other", "<Platform/>");
    NavigationMaster m;
    // Switched on by hand without an Init, so that there are settings to save.
    m.slamActive = true;
    EXPECT_EQ(m.UpdateConfiguration((m_Root.Path() / "missing.xml").string()), 1);
    EXPECT_EQ(m.UpdateConfiguration(broken.string()), 1);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), Tarvik::NORMAL);

    Tarvik::Test::LogCapture log;
    // A file changed under the running controller is reported, never a serious failure.
    EXPECT_EQ(m.UpdateConfiguration(other.string()), 2);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "NavigationMaster: Line 'MobilePlatform' not found in platform file " +
                                                  other.string() + ", its SLAM settings are not saved"));
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), Tarvik::NORMAL);
    // The refused file keeps its exact text.
    EXPECT_EQ(Read(other), "<Platform/>");
}

// A write that cannot replace the file raises an error and leaves the old file.
TEST_F(NavigationMasterPlatformFile, AFailedRewriteKeepsTheOldFile) {
    fs::path const file =
        Write("Bot", "<MobilePlatform><SLAM active=\"1\"><FeatureExtraction/><Mapfitting/></SLAM></MobilePlatform>");
    NavigationMaster m;
    ASSERT_EQ(m.Init("Bot", nullptr, false), 0);
    // Taken after Init and before the write is blocked, so it is the text that must still be there
    // afterwards.
    std::string const original = Read(file);
    // A folder where the temporary file goes, and not empty, so it cannot be removed.
    fs::create_directories(Filesystem::AtomicTemporaryOf(file));
    std::ofstream(Filesystem::AtomicTemporaryOf(file) / "keep") << "x";
    // This failure comes as an exception and not as a return code, so a caller has to be ready for
    // both. Types derived from std::runtime_error, such as std::filesystem::filesystem_error,
    // satisfy the check too.
    EXPECT_THROW(m.UpdateConfiguration(file.string()), std::runtime_error);
    EXPECT_EQ(Read(file), original);
}

TEST_F(NavigationMasterPlatformFile, PlatformNamesLeavingTheirFolderFindNoFile) {
    NavigationMaster m;
    Tarvik::Test::LogCapture log;
    fs::create_directories(m_Root.Path() / "Data" / "Elsewhere");
    std::ofstream(m_Root.Path() / "Data" / "Elsewhere" / "Elsewhere.xml")
        << "<MobilePlatform><SLAM active=\"1\"><FeatureExtraction/><Mapfitting/></SLAM></MobilePlatform>";
    // The name gets the same answer as a platform without a file: result 2, reason 101, and SLAM
    // stays off.
    EXPECT_EQ(m.Init("../Elsewhere", nullptr, false), 2);
    EXPECT_FALSE(m.slamActive);
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "101 Platform Ini file not found");
}

// Parameters from a client: counts outside 1..10000 refuse the whole set,
// broken match weights are replaced.
TEST_F(NavigationMasterPlatformFile, ClientParametersAreCheckedAndRoundTrip) {
    Write("Bot", "<MobilePlatform><SLAM active=\"1\"><FeatureExtraction/><Mapfitting/></SLAM></MobilePlatform>");
    NavigationMaster m;
    ASSERT_EQ(m.Init("Bot", nullptr, false), 0);
    // Values v[8] and v[9] are placeholders: the helper below passes its own theta and rho in
    // their place.
    std::vector<float> const v = {0.125f, 0.2f, 2.5f, 0.75f, 0.01f, 0.3f, 0.15f, 8.0f, 0.4f, 0.6f, 0.5f, 0.2f,
                                  0.1f,   0.4f, 0.9f};
    // Sends a full set in which only the two counts and the two weights vary. The leading 7 is not
    // kept, so the list read back still begins with -1.
    auto set = [&](int32_t slamParticles, int32_t searchParticles, float theta, float rho) {
        m.SetSLAMParameters(7, slamParticles, searchParticles, v[0], 6, v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                            theta, rho, v[10], v[11], v[12], v[13], v[14]);
    };
    set(20, 30, 0.4f, 0.6f);
    std::vector<double> const accepted = {-1,   20,   30,   v[0], 6,     v[1],  v[2],  v[3],  v[4], v[5],
                                          v[6], v[7], 0.4f, 0.6f, v[10], v[11], v[12], v[13], v[14]};
    ExpectParameters(Parameters(m), accepted);

    // The first two rows have a count out of range, so the whole set is dropped and the weights
    // remain 0.4 and 0.6. In the other rows the counts are fine and just the weight pair is
    // replaced by 0.5 and 0.5. NAN compares false with everything, so it has to be caught as well,
    // and -0.5 with 2.0 is refused despite its positive sum of 1.5.
    struct Case {
        int32_t slamParticles, searchParticles;
        float theta, rho;
        bool refused;
        double expectedTheta, expectedRho;
    } const cases[] = {
        {0, 30, 0.4f, 0.6f, true, 0.4, 0.6},
        {20, 10001, 0.4f, 0.6f, true, 0.4, 0.6},
        {20, 30, 0.0f, 0.0f, false, 0.5, 0.5},
        {20, 30, NAN, 0.5f, false, 0.5, 0.5},
        {20, 30, -0.5f, 2.0f, false, 0.5, 0.5},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.slamParticles) + " " + std::to_string(c.searchParticles));
        set(20, 30, 0.4f, 0.6f);
        // Starts after the good set has been sent, so the single ERROR line counted below belongs
        // to the row's own set.
        Tarvik::Test::LogCapture log;
        set(c.slamParticles, c.searchParticles, c.theta, c.rho);
        EXPECT_EQ(log.Count(LogLevel::ERROR), 1);
        std::vector<double> const values = Parameters(m);
        // Both kinds of row end at 20 and 30: a dropped set leaves the earlier counts, and an
        // accepted one sends the same numbers again.
        EXPECT_EQ(values[1], 20);
        EXPECT_EQ(values[2], 30);
        EXPECT_NEAR(values[12], c.expectedTheta, 1e-6);
        EXPECT_NEAR(values[13], c.expectedRho, 1e-6);
    }
}

// The samples: the simulated platform's section is read with SLAM off and
// the motion model's default noise (the simulation does not slip); the
// hall's wall map is the simulated world.
TEST(NavigationMasterSamples, TheSamplePlatformAndHallAreReadable) {
    // This test does not use the fixture, so it saves and restores the root path itself.
    fs::path const saved = StateSingleton::m_Instance.rootPath;
    StateSingleton::m_Instance.rootPath = TARVIK_SOURCE_DIR;
    NavigationMaster m;
    EXPECT_EQ(m.Init("SimPlatform", nullptr, false), 0);
    EXPECT_FALSE(m.slamActive);
    std::vector<double> const values = Parameters(m);
    EXPECT_EQ(values[1], 100);
    EXPECT_NEAR(values[3], 0.1, 1e-7); // the default
    EXPECT_NEAR(values[6], 0.03, 1e-7);
    // Restored before the first ASSERT, which would leave the test on failure and skip this line.
    // The EXPECT checks above carry on after a failure.
    StateSingleton::m_Instance.rootPath = saved;

    tinyxml2::XMLDocument hall;
    ASSERT_EQ(hall.LoadFile((fs::path(TARVIK_SOURCE_DIR) / "Data" / "Maps" / "SimHall.xml").c_str()),
              tinyxml2::XML_SUCCESS);
    // Collected in file order, because the comparison below goes by position.
    std::vector<Tarvik::Test::Wall> walls;
    for (tinyxml2::XMLElement const* e = hall.FirstChildElement("Map")->FirstChildElement("WallSegment"); e != nullptr;
         e = e->NextSiblingElement("WallSegment")) {
        walls.push_back({{e->FloatAttribute("sx"), e->FloatAttribute("sy"), 0.0f},
                         {e->FloatAttribute("ex"), e->FloatAttribute("ey"), 0.0f}});
    }
    std::vector<Tarvik::Test::Wall> const world = Tarvik::Test::SimHallWalls();
    // Has to hold before the loop, which uses the index of one list in the other.
    ASSERT_EQ(walls.size(), world.size());
    for (std::size_t k = 0; k < world.size(); ++k) {
        // Compared exactly and end by end: a wall with its start and end swapped, or one listed at
        // another place, counts as different.
        EXPECT_EQ(walls[k].a, world[k].a) << k;
        EXPECT_EQ(walls[k].b, world[k].b) << k;
    }
}

} // namespace
