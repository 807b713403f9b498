#include "foundation/Version.h"

#include <gtest/gtest.h>

namespace Tarvik::Version {

TEST(Version, StandardBuildForms) {
    EXPECT_EQ(GetVersionSemVer(), "15.1.1");
    EXPECT_EQ(GetVersionMajorMinorPatch(), "T655-15-001-1");
    EXPECT_EQ(GetVersionMajorMinor(), "T655-15-001");
}

TEST(Version, SuffixAndMinorPadding) {
    struct Case {
        int minor;
        char const* suffix;
        char const* semVer;
        char const* majorMinorPatch;
        char const* majorMinor;
    };
    Case const cases[] = {
        {1, "rc1", "15.1.1-rc1", "T655-15-001-1-rc1", "T655-15-001-rc1"},
        {12, "", "15.12.1", "T655-15-012-1", "T655-15-012"},
        {1234, "", "15.1234.1", "T655-15-1234-1", "T655-15-1234"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.minor);
        EXPECT_EQ(FormatSemVer(15, c.minor, 1, c.suffix), c.semVer);
        EXPECT_EQ(FormatMajorMinorPatch(15, c.minor, 1, c.suffix), c.majorMinorPatch);
        EXPECT_EQ(FormatMajorMinor(15, c.minor, c.suffix), c.majorMinor);
    }
}

} // namespace Tarvik::Version
