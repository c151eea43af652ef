// What the two dialog controllers tell their widgets beyond the texts of their description: the
// apply dialog's title and the layout of its lines, and why the address cannot be changed.

#include <gtest/gtest.h>

#include "mailclient/sandbox/SandboxRow.h"
#include "mailclient/thunderbird/ThunderbirdRow.h"
#include "outlook/testing/FakeOutlook.h"
#include "platform/UserDefaults.h"
#include "settings/Config.h"
#include "tests/support/TestSupport.h"
#include "ui/ApplyViewController.h"
#include "ui/ConfigurationViewController.h"

namespace quillary {
namespace {

using testing::Sandbox;
using testing::writeFile;

// Members are declared in the order they depend on each other: defaults takes its file path from
// sandbox, and config_ holds a pointer to defaults. Since destruction runs backwards, the Config
// goes before the things it was built from; keep this order when adding members.
class DialogControllersTest : public ::testing::Test {
  protected:
    // Builds the Config on the first call and hands out that same object until a test resets
    // config_, so the settings file must be in place before the first call.
    const Config& config() {
        if (!config_)
            config_.emplace(ConfigSources{sandbox.machineLibrary(),
                                          sandbox.home() / "Library" / "Application Support",
                                          "Quillary Agent", &defaults});
        return *config_;
    }
    // The file lies below the machine Library folder that config() passes as its first source.
    void settings(const std::string& text) {
        writeFile(
            sandbox.machineLibrary() / "Corvane" / "Quillary Agent" / "Corvane Quillary Agent.txt",
            text);
    }

    Sandbox sandbox;
    platform::UserDefaults defaults{sandbox.home() / "Library" / "Preferences" / "d.plist"};
    std::optional<Config> config_;
    testing::FakeOutlook outlook;
};

TEST_F(DialogControllersTest, TheApplyDialogsTitleFollowsItsMessage) {
    using enum SignatureAction;
    struct Case {
        SignatureAction newAction, replyAction;
        std::string setting;
        std::string_view title;
    };
    // Only the first row leaves both signatures alone. In the second, a change to the reply
    // signature by itself is enough for the other title, and in the third the title stays the same
    // with the setting at 0.
    const Case cases[] = {
        {dontchange, dontchange, "AllowConfigureDefaultSignatures=1",
         ApplyViewController::kUnchangedTitle},
        {dontchange, change, "AllowConfigureDefaultSignatures=1",
         ApplyViewController::kUpdatedTitle},
        {change, clear, "AllowConfigureDefaultSignatures=0", ApplyViewController::kUpdatedTitle},
    };
    for (const auto& c : cases) {
        // Without the reset, config() would go on returning the object built for the previous
        // case.
        config_.reset();
        settings(c.setting);
        ApplyViewController controller([this]() -> const Config& { return config(); }, outlook);
        int changes = 0;
        // Hooked up before the descriptor is assigned, so the expected count of 1 covers the
        // assignment and updateMessage() together.
        controller.onChanged = [&] { ++changes; };
        SignatureDescriptor descriptor;
        descriptor.defaultSignatureAction = c.newAction;
        descriptor.replySignatureAction = c.replyAction;
        controller.signature = descriptor;
        controller.updateMessage();
        EXPECT_EQ(controller.windowTitle(), c.title) << controller.messageText();
        EXPECT_EQ(changes, 1) << "the widgets hear of the new title with the message";
    }
    // Were the two titles equal, the cases above would pass whichever one the controller picked.
    EXPECT_NE(ApplyViewController::kUnchangedTitle, ApplyViewController::kUpdatedTitle);
}

TEST_F(DialogControllersTest, TheApplyDialogsCautionsAreListItems) {
    const auto lines = ApplyViewController::layoutLines(ApplyViewController::longText());
    // An ASSERT, because the checks below index up to lines[8] and would read past the end of a
    // shorter result.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0].marker, "");
    EXPECT_EQ(lines[1], (ApplyViewController::MessageLine{"", ""}));
    EXPECT_EQ(lines[4], (ApplyViewController::MessageLine{"", "Caution:"}));
    for (std::size_t i = 5; i < 9; ++i) EXPECT_EQ(lines[i].marker, "- ") << i;
    EXPECT_EQ(lines[5].text,
              "Close any open Outlook windows and dialogs before configuring the default "
              "signatures.");

    // Laid out again, the lines give the message back byte for byte.
    for (const std::string& message :
         {ApplyViewController::longText(), std::string(mailclient::sandbox::kRow.texts.updatedText),
          std::string("-not an item\n- \n\n")}) {
        // Each line gets a newline, the last one too, so one surplus newline is popped. The third
        // message ends in two newlines and must therefore give four lines, the last two empty; its
        // first line starts with a dash but no blank after it.
        std::string joined;
        for (const auto& line : ApplyViewController::layoutLines(message))
            joined += line.marker + line.text + "\n";
        joined.pop_back();
        EXPECT_EQ(joined, message);
    }
}

TEST_F(DialogControllersTest, TheConfigurationDialogSaysWhyItsControlsAreDisabled) {
    // A setting with an address locks the controls; the same key with an empty value, or a
    // different key, does not.
    const std::pair<std::string, bool> cases[] = {
        {"UserEmailAddress=fixed@example.com", true},
        {"UserEmailAddress=", false},
        {"SignatureServerAddress=s.example", false},
    };
    for (const auto& [text, locked] : cases) {
        config_.reset();
        settings(text);
        ConfigurationViewController controller([this]() -> const Config& { return config(); },
                                               defaults);
        controller.viewWillAppear();
        EXPECT_EQ(controller.isCheckboxEnabled(), !locked) << text;
        EXPECT_EQ(controller.lockedReason(),
                  locked ? ConfigurationViewController::kFixedByAdministrator : "")
            << text;
    }
}

}  // namespace
}  // namespace quillary
