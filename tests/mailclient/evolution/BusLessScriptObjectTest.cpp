// The bundle's script object on Evolution in a session without a bus whose GSettings cannot keep
// a change (as dconf cannot without the bus): the identity is set through the files, and the
// reply switch is left as it is with a warning instead of a change that would be lost.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "mailclient/ScriptObjectWire.h"
#include "mailclient/evolution/EvolutionStore.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::evolution {
namespace {

using ::testing::HasSubstr;
using testing::readFile;
using testing::writeFile;

struct Answer {
    int status = -1;
    std::string output;  // standard output and standard error together
};

class BusLessScriptObjectTest : public ::testing::Test {
  protected:
    BusLessScriptObjectTest() {
        writeFile(home / ".config" / "evolution" / "sources" / "id1.source",
                  "[Data Source]\nDisplayName=Alice\nEnabled=true\nParent=\n\n"
                  "[Mail Identity]\nAddress=alice@example.com\nSignatureUid=none\n");
    }

    Answer call(std::string_view selector, std::vector<std::string_view> arguments) {
        const auto input = home / "arguments";
        writeFile(input, scriptwire::encodeArguments(arguments));
        const std::string command =
            "env -i HOME='" + home.path().string() + "' XDG_RUNTIME_DIR='" + home.path().string() +
            "' PATH=/usr/bin:/bin GSETTINGS_BACKEND=memory QUILLARY_MAILCLIENT=evolution '" +
            std::string(QUILLARY_TEST_BUNDLE_DIR) + "/OutlookScriptObj' '" + std::string(selector) +
            "' < '" + input.string() + "' 2>&1";
        Answer answer;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return answer;
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            answer.output.append(chunk, n);
        const int status = ::pclose(pipe);
        answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return answer;
    }

    testing::TempDir home;
};

TEST_F(BusLessScriptObjectTest, LeavesTheReplySwitchWhenTheChangeWouldNotLast) {
    constexpr std::string_view kNew = "Default New Email Signature";
    EXPECT_EQ(call("createSignature:content:", {kNew, "<b>New</b>"}).status, 0);
    const Answer answer = call("applySignaturesFor:", {"alice@example.com"});
    EXPECT_EQ(answer.status, 0) << answer.output;
    // Not changed: replies keep Evolution's default, the signature.
    EXPECT_EQ(answer.output.find("cannot be changed"), std::string::npos) << answer.output;
    const Answer none = call("applyNoneDefaultReplySignatureFor:", {"alice@example.com"});
    EXPECT_EQ(none.status, 0) << none.output;
    EXPECT_THAT(none.output,
                HasSubstr("Warning: without a session bus Evolution's setting \xE2\x80\x9CInclude "
                          "signature in new messages only\xE2\x80\x9D cannot be changed, so "
                          "replies and forwards still get the signature"));
    EXPECT_THAT(readFile(home / ".config" / "evolution" / "sources" / "id1.source"),
                HasSubstr("SignatureUid=" + EvolutionStore::signatureUid(kNew)));
}

}  // namespace
}  // namespace quillary::mailclient::evolution
