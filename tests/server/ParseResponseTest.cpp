// parseResponse over a table of answer documents.
#include <gtest/gtest.h>

#include "server/NetworkService.h"
#include "tests/server/ServiceHarness.h"

namespace quillary {
namespace {

using testing::ServiceHarness;
using Log = std::vector<std::string>;

// The name holds an escaped ampersand, which tells the two uses apart: deployInformation keeps
// "&amp;" as it was sent, while the log line shows "&".
constexpr const char* kInfo =
    "<DeploymentInformation><DeploymentDataSource>GROUP</DeploymentDataSource>"
    "<DeploymentDataSourceName>Sales &amp; Co</DeploymentDataSourceName></DeploymentInformation>";

// An empty argument leaves the whole element out, so a case can describe a template without an Id,
// Name or HTML. The html text is inserted as given, and the caller must already have escaped it or
// wrapped it in CDATA.
std::string tmpl(std::string id, std::string name, std::string html) {
    std::string text = "<Template>";
    if (!id.empty()) text += "<Id>" + id + "</Id>";
    if (!name.empty()) text += "<Name>" + name + "</Name>";
    if (!html.empty()) text += "<HTML>" + html + "</HTML>";
    return text + "</Template>";
}

// An answer with the usual parts; `data` goes inside DeploymentData after the two ids.
std::string answer(std::string d, std::string r, std::string data, std::string global = "false") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Response><Identifier>id-1</Identifier>" +
           std::string(kInfo) + "<ApplicationSettings><RemoveOtherSignatures>" + global +
           "</RemoveOtherSignatures></ApplicationSettings><DeploymentData><DefaultSignature>" + d +
           "</DefaultSignature><ReplyForwardSignature>" + r + "</ReplyForwardSignature>" + data +
           "</DeploymentData></Response>";
}

// An empty optional means that no template matched the id, while an empty string means that one
// matched but had no HTML. noSetting is false in every descriptor built here; answers that are
// refused expect SignatureDescriptor::empty() instead.
SignatureDescriptor descriptor(std::optional<std::string> d, std::optional<std::string> r,
                               SignatureAction da, SignatureAction ra,
                               std::map<std::string, std::string> more, bool remove) {
    SignatureDescriptor result;
    result.defaultSignature = std::move(d);
    result.replySignature = std::move(r);
    result.defaultSignatureAction = da;
    result.replySignatureAction = ra;
    result.additionalSignatures = std::move(more);
    result.removeOtherSignatures = remove;
    result.noSetting = false;
    return result;
}

const std::string kUsing =
    "Using the deployment configuration specified for the group 'Sales & Co'.";
const std::string kGlobalFalse =
    "Remove other signatures set to false in global deployment options";
const std::string kGlobalTrue = "Remove other signatures set to true in global deployment options";

// One answer and all that parsing it must leave behind. The defaults for identifier and
// information are what answer() writes, so only cases with their own document name them. The
// information "kept" means that parsing must leave the earlier value of deployInformation in
// place.
struct ParseCase {
    const char* name;
    std::string text;
    SignatureDescriptor expected;
    Log log;
    std::string identifier = "id-1";
    std::string information = kInfo;
};

using SA = SignatureAction;

// An id of 0 gives clear, -1 gives dontchange and the others give change, even when no template
// matches. Logs for 0 and -1 come before those for the templates, which follow in document order,
// and the removal settings come last. A template with Id 0 still fills a signature whose action is
// clear. Of two additional templates with the same name the later one wins, though both are
// logged. The account's removal setting beats the global one, except that UseGlobalSettings, or a
// spelling that is not recognised, falls back to it.
const ParseCase kCases[] = {
    {"DefaultsAndAdditional",
     answer("1", "2",
            "<RemoveOtherSignatures>RemoveOtherSignatures</RemoveOtherSignatures><Templates>" +
                tmpl("1", "New", "&lt;b&gt;new&lt;/b&gt;") +
                tmpl("2", "Re", "<![CDATA[<i>re</i>]]>") + tmpl("3", "Extra", "a<![CDATA[<b>]]>c") +
                "</Templates>"),
     descriptor("<b>new</b>", "<i>re</i>", SA::change, SA::change, {{"Extra", "a<b>c"}}, true),
     {kUsing, "Default new signature found on server", "New signature is: New",
      "Default reply forward signature found on server", "Reply forward signature is: Re",
      "Found signature: Extra", kGlobalFalse,
      "Remove other signatures for this account is: Remove all signatures not deployed"}},
    {"ClearAndDontChange",
     answer("0", "-1",
            "<Templates>" + tmpl("0", "Zero", "z") + tmpl("4", "Four", "f") + "</Templates>"),
     descriptor("z", std::nullopt, SA::clear, SA::dontchange, {{"Four", "f"}}, false),
     {kUsing, "Default new signature id set to 0: None",
      "Default reply forward signature id set to -1: Don't change",
      "Default new signature found on server", "New signature is: Zero", "Found signature: Four",
      kGlobalFalse}},
    {"OneTemplateFillsBoth",
     answer("7", "7", "<Templates>" + tmpl("7", "Both", "b") + "</Templates>"),
     descriptor("b", "b", SA::change, SA::change, {}, false),
     {kUsing, "Default new signature found on server", "New signature is: Both",
      "Default reply forward signature found on server", "Reply forward signature is: Both",
      kGlobalFalse}},
    {"MissingDefaultTemplateDuplicateNamesNoIdNoName",
     answer("9", "8",
            "<Templates>" + tmpl("1", "Sales", "one") + tmpl("2", "Sales", "two") +
                tmpl("", "NoId", "n") + tmpl("5", "", "anonymous") + tmpl("8", "Last", "") +
                "</Templates>"),
     descriptor(std::nullopt, "", SA::change, SA::change,
                {{"Sales", "two"}, {"NoId", "n"}, {"", "anonymous"}}, false),
     {kUsing, "Found signature: Sales", "Found signature: Sales", "Found signature: NoId",
      "Found signature: ", "Default reply forward signature found on server",
      "Reply forward signature is: Last", kGlobalFalse}},
    {"NoTemplatesGlobalInCapitalsAccountLowerCase",
     answer("3", "-1", "<RemoveOtherSignatures>useglobalsettings</RemoveOtherSignatures>", "TRUE"),
     descriptor(std::nullopt, std::nullopt, SA::change, SA::dontchange, {}, true),
     {kUsing, "Default reply forward signature id set to -1: Don't change", kGlobalTrue}},
    {"UseGlobalSettings",
     answer("3", "4", "<RemoveOtherSignatures>UseGlobalSettings</RemoveOtherSignatures>", "true"),
     descriptor(std::nullopt, std::nullopt, SA::change, SA::change, {}, true),
     {kUsing, kGlobalTrue,
      "Remove other signatures for this account is: Use deployment options configuration"}},
    {"PreserveBeatsGlobal",
     answer("3", "4", "<RemoveOtherSignatures>PreseveOtherSignatures</RemoveOtherSignatures>",
            "true"),
     descriptor(std::nullopt, std::nullopt, SA::change, SA::change, {}, false),
     {kUsing, kGlobalTrue,
      "Remove other signatures for this account is: Do not remove other signatures"}},
    {"NoIdentifier",
     "<Response><DeploymentData><DefaultSignature>1</DefaultSignature>"
     "<ReplyForwardSignature>2</ReplyForwardSignature></DeploymentData></Response>",
     SignatureDescriptor::empty(),
     {"Warning: There are no signatures defined for the user."},
     "",
     ""},
    {"EmptyIdentifier",
     "<Response><Identifier></Identifier><DeploymentData><DefaultSignature>1</DefaultSignature>"
     "<ReplyForwardSignature>2</ReplyForwardSignature></DeploymentData></Response>",
     SignatureDescriptor::empty(),
     {"Warning: There are no signatures defined for the user."},
     "",
     ""},
    {"NoReplyForwardSignature",
     "<Response><Identifier>x</Identifier><DeploymentData><DefaultSignature>1</DefaultSignature>"
     "</DeploymentData></Response>",
     SignatureDescriptor::empty(),
     {"Error: DefaultSignature or ReplyForwardSignature missing"},
     "",
     ""},
    {"NotXml",
     "<Response><Identifier>x</Identifier><DeploymentData><DefaultSignature>1</DefaultSignature>"
     "<ReplyForwardSignature>2</ReplyForwardSignature></DeploymentData></Respo",
     SignatureDescriptor::empty(),
     {"Error: DefaultSignature or ReplyForwardSignature missing"},
     "",
     ""},
    {"NoDeploymentInformationAndEscapedIdentifier",
     "<Response><Identifier>a&amp;b&lt;c</Identifier><DeploymentData>"
     "<DefaultSignature>1</DefaultSignature><ReplyForwardSignature>2</ReplyForwardSignature>"
     "</DeploymentData></Response>",
     descriptor(std::nullopt, std::nullopt, SA::change, SA::change, {}, false),
     {"Warning: no <DeploymentInformation> found in response",
      "Warning: no <DeploymentDataSource> or <DeploymentDataSourceName> found in response",
      kGlobalFalse},
     "a&b<c",
     "kept"},
    {"ClosingTagBeforeOpeningTag",
     "<Response><Identifier>x</Identifier><!-- </DeploymentInformation> -->"
     "<DeploymentInformation><DeploymentDataSource>User</DeploymentDataSource>"
     "</DeploymentInformation><DeploymentData>"
     "<DefaultSignature>1</DefaultSignature><ReplyForwardSignature>2</ReplyForwardSignature>"
     "</DeploymentData></Response>",
     descriptor(std::nullopt, std::nullopt, SA::change, SA::change, {}, false),
     {"Warning: no <DeploymentInformation> found in response",
      "Warning: no <DeploymentDataSource> or <DeploymentDataSourceName> found in response",
      kGlobalFalse},
     "x",
     "kept"},
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure output. Without it a
// ParseCase would be printed as a dump of its raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseResponse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseResponse, BuildsTheDescriptorAndLogsInStepOrder) {
    const ParseCase& c = GetParam();
    ServiceHarness harness;
    auto& service = *harness.service;
    // Puts in an earlier value to be preserved. In these cases the block cannot be cut out of the
    // text, either because it is absent or because a closing tag inside a comment comes before the
    // opening one. The other cases start from a new service, and the refused answers must leave
    // both fields empty.
    if (c.information == "kept") service.deployInformation = "kept";
    EXPECT_EQ(service.parseResponse(c.text), c.expected);
    // The whole list is compared, so a missing line, an extra one or a changed order fails, not
    // just a wrong text.
    EXPECT_EQ(harness.newMessages(), c.log);
    EXPECT_EQ(service.deployIdentifier, c.identifier);
    EXPECT_EQ(service.deployInformation, c.information);
}

// The case name becomes the end of the test's name, so one row can be run with a filter.
// GoogleTest requires these names to be unique and to hold no spaces or punctuation, which a new
// row must respect.
INSTANTIATE_TEST_SUITE_P(Answers, ParseResponse, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseResponseRaw, DeploymentInformationIsCutFromTheRawTextUnchanged) {
    ServiceHarness harness;
    // Line breaks, indentation, the "&amp;" and an element the parser has no use for are all in
    // the block. Writing it out again from a parsed tree could change some of these, so equality
    // shows that the original text was cut out.
    const std::string block =
        "<DeploymentInformation>\n  <DeploymentDataSource>User</DeploymentDataSource>"
        "<DeploymentDataSourceName>A &amp; B</DeploymentDataSourceName><Extra x='1'/>\n"
        "</DeploymentInformation>";
    harness.service->parseResponse(
        "<Response><Identifier>i</Identifier>" + block +
        "<DeploymentData><DefaultSignature>1</DefaultSignature>"
        "<ReplyForwardSignature>2</ReplyForwardSignature></DeploymentData></Response>");
    EXPECT_EQ(harness.service->deployInformation, block);
    // The log line is built from the parsed values instead: "User" is lower-cased and "&amp;" is
    // decoded.
    EXPECT_EQ(harness.newMessages().front(),
              "Using the deployment configuration specified for the user 'A & B'.");
}

TEST(ParseResponseRaw, TheDataSourceIsLoggedInUnicodeLowerCase) {
    // Lowering only ASCII letters would leave C3 9C as it is instead of giving C3 BC, and would
    // not change the Greek word at all. The first pair checks that plain ASCII still works.
    const std::pair<std::string, std::string> cases[] = {
        {"GROUP", "group"},
        {"GR\xC3\x9C"
         "PPE",
         "gr\xC3\xBC"
         "ppe"},  // GRÜPPE
        {"\xCE\x9F\xCE\x9C\xCE\x86\xCE\x94\xCE\x91",
         "\xCE\xBF\xCE\xBC\xCE\xAC\xCE\xB4\xCE\xB1"},  // ΟΜΆΔΑ
    };
    for (const auto& [source, lower] : cases) {
        // A new harness for each source makes front() the first message of this answer and not of
        // the one before.
        ServiceHarness harness;
        harness.service->parseResponse(
            "<Response><Identifier>i</Identifier><DeploymentInformation><DeploymentDataSource>" +
            source +
            "</DeploymentDataSource><DeploymentDataSourceName>N</DeploymentDataSourceName>"
            "</DeploymentInformation><DeploymentData><DefaultSignature>1</DefaultSignature>"
            "<ReplyForwardSignature>2</ReplyForwardSignature></DeploymentData></Response>");
        EXPECT_EQ(harness.newMessages().front(),
                  "Using the deployment configuration specified for the " + lower + " 'N'.");
    }
}

}  // namespace
}  // namespace quillary
