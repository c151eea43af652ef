// The script object's choice of the Evolution store from its environment, and where it finds
// Evolution's configuration folder.

#include <gtest/gtest.h>

#include <typeinfo>

#include "mailclient/MailClientStoreFactory.h"
#include "mailclient/evolution/EvolutionStore.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::evolution {
namespace {

using testing::ScopedEnv;

TEST(EvolutionStoreChoice, TheEnvironmentPicksEvolutionAndItsConfigurationFolder) {
    testing::TempDir home;
    ScopedEnv homeEnv("HOME", home.path().string());
    ScopedEnv client("QUILLARY_MAILCLIENT", "evolution");
    const auto agentFolder = [](std::optional<std::string> xdg) -> std::filesystem::path {
        ScopedEnv config("XDG_CONFIG_HOME", xdg);
        auto made = mailclient::makeMailClientStore("/nowhere", {});
        if (!made) return "error: " + made.error().describe();
        // The store comes from its module, whose type information is its own: compare names.
        const std::string type = typeid(**made).name();
        if (type.find("EvolutionStore") == std::string::npos) return "not an Evolution store";
        return static_cast<EvolutionStore&>(**made).agentFolder();
    };
    EXPECT_EQ(agentFolder(std::nullopt), home / ".config" / "evolution" / "Corvane Quillary Agent");
    EXPECT_EQ(agentFolder("/elsewhere/config"),
              std::filesystem::path("/elsewhere/config/evolution/Corvane Quillary Agent"));
    EXPECT_EQ(agentFolder("relative/config"),
              home / ".config" / "evolution" / "Corvane Quillary Agent")
        << "a relative XDG_CONFIG_HOME is ignored, as GLib ignores it";

    ScopedEnv unknown("QUILLARY_MAILCLIENT", "outlook");
    auto refused = mailclient::makeMailClientStore("/nowhere", {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().describe().find("evolution"), std::string::npos);
}

}  // namespace
}  // namespace quillary::mailclient::evolution
