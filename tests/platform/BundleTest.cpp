/*
 * Builds small bundle folders on disk and reads them through Bundle, which answers missing,
 * mistyped or too deeply nested data with an empty string or no path.
 */
#include <gtest/gtest.h>

#include "platform/Bundle.h"
#include "tests/support/TestSupport.h"

namespace quillary::platform {
namespace {

using quillary::testing::TempDir;
using quillary::testing::writeFile;

TEST(Bundle, ReadsTextKeysAndTreatsMissingOrOtherTypesAsEmpty) {
    TempDir dir;
    writeFile(dir / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleName</key><string>Quillary Agent</string>
<key>CFBundleVersion</key><integer>7</integer>
</dict></plist>)");
    writeFile(dir / "menu_icon.png", "png");
    Bundle bundle(dir.path());
    EXPECT_EQ(bundle.name(), "Quillary Agent");
    EXPECT_EQ(bundle.version(), "") << "an integer is not text";
    EXPECT_EQ(bundle.shortVersion(), "");
    // The suffixes are alternatives: there is no menu_icon.svg, so the .png file is found.
    EXPECT_EQ(bundle.resourcePath("menu_icon", {".svg", ".png"}), dir / "menu_icon.png");
    EXPECT_FALSE(bundle.resourcePath("OutlookScriptObj"));
    EXPECT_FALSE(bundle.resourcePath("../Info.plist"));
    EXPECT_EQ(Bundle(dir / "missing").name(), "");
}

TEST(Bundle, AnInfoPlistNestedPastTheLimitReadsAsEmpty) {
    for (const bool binary : {false, true}) {
        // The limit is inclusive: 256 levels still give "s", while 200,000 give an empty text.
        // Both the XML and the binary form are tried, as deep nesting must not exhaust the stack
        // in either.
        for (const std::size_t levels : {256u, 200'000u}) {
            TempDir dir;
            writeFile(dir / "Info.plist", quillary::testing::nestedPropertyList(levels, binary));
            EXPECT_EQ(Bundle(dir.path()).infoString("SignatureServerAddress"),
                      levels <= 256 ? "s" : "")
                << levels << binary;
        }
    }
}

TEST(Bundle, LocatesTheMainBundleFromTheEnvironment) {
    // The folder need not exist, as the value comes back unchanged.
    quillary::testing::ScopedEnv bundle("QUILLARY_BUNDLE", "/opt/somewhere/bundle");
    EXPECT_EQ(Bundle::locateMain(), "/opt/somewhere/bundle");
}

}  // namespace
}  // namespace quillary::platform
