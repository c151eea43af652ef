#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mailclient/MailClientStoreFactory.h"
#include "mailclient/thunderbird/ThunderbirdStore.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::thunderbird {
namespace {

using ::testing::HasSubstr;
using testing::ScopedEnv;
using testing::TempDir;

TEST(StoreChoice, TheScriptObjectsEnvironmentPicksTheThunderbirdProfile) {
    TempDir home;
    const auto thunderbird = home / ".thunderbird";
    for (const char* folder : {"abc.default-esr", "def.work"})
        testing::writeFile(thunderbird / folder / "prefs.js", "");
    std::filesystem::create_directories(thunderbird / "not-used");
    testing::writeFile(thunderbird / "profiles.ini",
                       "[Profile0]\nName=default\nPath=abc.default-esr\nDefault=1\n"
                       "[Profile1]\nName=work\nPath=def.work\n");
    ScopedEnv homeEnv("HOME", home.path().string());
    ScopedEnv client("QUILLARY_MAILCLIENT", "thunderbird");

    const auto storeFor = [](std::optional<std::string> profile) -> std::filesystem::path {
        ScopedEnv named("QUILLARY_THUNDERBIRD_PROFILE", profile);
        auto made = mailclient::makeMailClientStore("/nowhere", {});
        if (!made) return "error: " + made.error().describe();
        auto* store = dynamic_cast<ThunderbirdStore*>(made->get());
        return store ? store->agentFolder().parent_path() : "not a Thunderbird store";
    };
    EXPECT_EQ(storeFor(std::nullopt), thunderbird / "abc.default-esr");
    EXPECT_EQ(storeFor(""), thunderbird / "abc.default-esr");
    EXPECT_EQ(storeFor("work"), thunderbird / "def.work");
    EXPECT_EQ(storeFor((thunderbird / "def.work").string()), thunderbird / "def.work");
    EXPECT_THAT(storeFor("missing").string(), HasSubstr("the Thunderbird profile does not exist"));
    EXPECT_EQ(storeFor("not-used").string(),
              "error: not a Thunderbird profile: " + (thunderbird / "not-used").string());
    {
        // The agent found none: every selector fails with its reason, never the default profile.
        ScopedEnv problem("QUILLARY_MAILCLIENT_PROBLEM",
                          "/x/gone: the Thunderbird profile does not exist");
        EXPECT_EQ(storeFor("").string(), "error: /x/gone: the Thunderbird profile does not exist");
    }

    std::filesystem::remove(thunderbird / "profiles.ini");
    EXPECT_THAT(storeFor(std::nullopt).string(), HasSubstr("profiles.ini"));
}

}  // namespace
}  // namespace quillary::mailclient::thunderbird
