// The exact SubmitDeploymentLog document.
#include <gtest/gtest.h>

#include <ctime>

#include "server/NetworkService.h"
#include "tests/server/ServiceHarness.h"

namespace quillary {
namespace {

using testing::ScopedEnv;
using testing::ServiceHarness;

// The document joins the last two values with a dot: 1.0.0 and 1 give the ExecutableVersion
// 1.0.0.1.
constexpr const char* kInfoPlist =
    "<key>CFBundleName</key><string>Quillary Agent</string>"
    "<key>CFBundleShortVersionString</key><string>1.0.0</string>"
    "<key>CFBundleVersion</key><string>1</string>";

// 2024-03-05 14:07:09 UTC.
const auto kInstant = std::chrono::system_clock::from_time_t(1709647629);

class DeploymentLog : public ::testing::Test {
  protected:
    // The zone member is built before SetUp runs, so TZ is already set when the C library is told
    // to read it again.
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }
    // POSIX zone strings count westwards, so the minus sign means east: 14:07:09 UTC becomes
    // 16:07:09 local time.
    ScopedEnv zone{"TZ", "XYZ-2"};  // two hours east of UTC, no daylight saving
};

TEST_F(DeploymentLog, DocumentHasEveryPieceInOrderWithOnlyTheLogAndIdentifierEscaped) {
    ServiceHarness harness("", kInfoPlist);
    auto& service = *harness.service;
    service.deployIdentifier = "id&<1>";
    service.deployInformation = "<DeploymentInformation>A &amp; B</DeploymentInformation>";
    // The deployment information is already markup and goes in unchanged; escaping it would turn
    // its tags into text. The log is plain text, so even an entity already in it is escaped again
    // and reads back exactly as logged.
    EXPECT_EQ(service.deploymentLogDocument(true, "x & y <z> &lt; \"q\" 'a'\n", kInstant),
              "<?xml version=\"1.0\" encoding=\"utf-16\"?>"
              "<Request Type=\"SubmitDeploymentLog\" Version=\"1.2.0\" Source=\"DeploymentAgent\">"
              "id&amp;&lt;1&gt;"
              "<DeploymentInformation>A &amp; B</DeploymentInformation>"
              "<ExecutableFullFileName>Quillary Agent</ExecutableFullFileName>"
              "<ExecutableVersion>1.0.0.1</ExecutableVersion>"
              "<Result>Success</Result>"
              "<DeploymentLog>x &amp; y &lt;z&gt; &amp;lt; \"q\" 'a'\n</DeploymentLog>"
              "<DateTimeUtc>2024-03-05T14:07:09</DateTimeUtc>"
              "<DateTimeLocal>2024-03-05T16:07:09</DateTimeLocal>"
              "</Request>");
}

TEST_F(DeploymentLog, EmptyPartsLeaveNothingBetweenTheTags) {
    ServiceHarness harness;  // no Info.plist: every bundle value is empty
    // An empty identifier and empty information add no element at all. The version is a lone dot
    // because the separator is written even between two empty halves.
    EXPECT_EQ(harness.service->deploymentLogDocument(false, "", kInstant),
              "<?xml version=\"1.0\" encoding=\"utf-16\"?>"
              "<Request Type=\"SubmitDeploymentLog\" Version=\"1.2.0\" Source=\"DeploymentAgent\">"
              "<ExecutableFullFileName></ExecutableFullFileName>"
              "<ExecutableVersion>.</ExecutableVersion>"
              "<Result>Failure</Result>"
              "<DeploymentLog></DeploymentLog>"
              "<DateTimeUtc>2024-03-05T14:07:09</DateTimeUtc>"
              "<DateTimeLocal>2024-03-05T16:07:09</DateTimeLocal>"
              "</Request>");
}

TEST(DeploymentLogEscaping, AmpersandFirstThenGreaterThenLess) {
    // If the ampersand were replaced last, the one in a freshly written entity would be escaped
    // too, and a plain less-than sign would end up as &amp;lt; instead of &lt;.
    EXPECT_EQ(escapeDeploymentLogText("&lt;&&gt;<>\"'"), "&amp;lt;&amp;&amp;gt;&lt;&gt;\"'");
}

}  // namespace
}  // namespace quillary
