// Updates of the built agent whose answers and files hold what is easily lost on the way: other
// programs' values in the user defaults, texts of white space, templates without a name.

#include "tests/e2e/OnceFixture.h"
#include "tests/support/BinaryPlist.h"

namespace quillary {
namespace {

constexpr double kOtherProgramsDate = 757382400.125;  // a fraction of a second

std::filesystem::path defaultsFile(const std::filesystem::path& home) {
    return home / "Library" / "Preferences" / "com.corvane.quillary.agent.plist";
}

std::string assignmentWith(std::string_view identifier, std::string_view templates) {
    return "<Assignment><Identifier>" + std::string(identifier) +
           "</Identifier><DeploymentInformation><DeploymentDataSource>Group"
           "</DeploymentDataSource><DeploymentDataSourceName>Sales</DeploymentDataSourceName>"
           "</DeploymentInformation><DeploymentData><DefaultSignature>-1</DefaultSignature>"
           "<ReplyForwardSignature>-1</ReplyForwardSignature><Templates>" +
           std::string(templates) + "</Templates></DeploymentData></Assignment>";
}

class FidelityTest : public OnceTest {
  protected:
    // Alice's assignment: nothing for the defaults, `templates` as additional signatures.
    void assign(std::string_view identifier, std::string_view templates) {
        writeFile(data / "alice@example.com" / "assignment.xml",
                  assignmentWith(identifier, templates));
    }
    // The development server, and settings that point the agent at it.
    void serve() {
        const int port = startServer();
        settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
                 "\n");
    }
};

TEST_F(FidelityTest, AnotherProgramsBinaryDefaultsNeitherStopTheRecordNorLoseTheirValue) {
    testing::BinaryPlist other;
    const auto key = other.ascii("LastSync");
    const auto date = other.date(kOtherProgramsDate);
    writeFile(defaultsFile(home), other.bytes(other.dict({{key, date}})));
    assign("dep-1",
           "<Template><Id>5</Id><Name>Sales</Name><HTML>s</HTML></Template>"
           "<Template><Id>6</Id><Name>Banner</Name><HTML>b</HTML></Template>");
    serve();
    EXPECT_EQ(runOnce(), 0);
    EXPECT_EQ(signatures().count("Banner"), 1u);

    // The next assignment drops Banner: the record says the agent made it.
    assign("dep-1", "<Template><Id>5</Id><Name>Sales</Name><HTML>s</HTML></Template>");
    EXPECT_EQ(runOnce(), 0);
    EXPECT_EQ(signatures().count("Banner"), 0u);
    EXPECT_EQ(signatures().count("Sales"), 1u);
    EXPECT_TRUE(readFile(defaultsFile(home)).starts_with("bplist00"));
    auto kept = platform::readPropertyListFile(defaultsFile(home));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->get<PlistValue::Dict>()->at("LastSync"),
              PlistValue(PlistValue::Date{kOtherProgramsDate}));
    EXPECT_EQ(storedNames(), PlistValue(PlistValue::Array{"Sales"}));
}

TEST_F(FidelityTest, TextOfWhiteSpaceAndATemplateWithoutANameAreKept) {
    assign(" ",
           "<Template><Id>5</Id><HTML>&lt;p&gt;nameless&lt;/p&gt;</HTML></Template>"
           "<Template><Id>6</Id><Name> </Name><HTML>blank</HTML></Template>");
    serve();
    EXPECT_EQ(runOnce(), 0) << readFile(root / "agent.err");
    EXPECT_FALSE(logged("Warning: There are no signatures defined for the user."));
    EXPECT_TRUE(logged("Found signature: "));
    EXPECT_TRUE(logged("Found signature:  "));
    EXPECT_EQ(signatures().at(""), "<p>nameless</p>");
    EXPECT_EQ(signatures().at(" "), "blank");
    EXPECT_EQ(storedNames(), PlistValue(PlistValue::Array{"", " "}));
    const auto reports = storedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("<Result>Success</Result>"), std::string::npos) << reports[0];
}

}  // namespace
}  // namespace quillary
