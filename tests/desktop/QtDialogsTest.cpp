// The two dialogs driven through their real widgets, so the widget-to-controller wiring is what
// is tested.

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest/QTest>

#include "mailclient/sandbox/SandboxRow.h"
#include "mailclient/thunderbird/ThunderbirdRow.h"
#include "outlook/DefaultAccount.h"
#include "tests/desktop/QtAgentFixture.h"

namespace quillary::testing {
namespace {

// The configuration dialog's widgets, found by object name after it was shown.
struct ConfigWidgets {
    // These are borrowed pointers into the dialog's widget tree. A failed lookup records a test
    // failure and leaves its pointer null.
    QCheckBox* checkbox;
    QLineEdit* input;
    QPushButton* ok;
    QPushButton* cancel;
};

// Each test writes its settings or stored defaults first and calls open() afterwards, because the
// first open() also starts the agent.
class ConfigDialogTest : public QtAgentTest {
  protected:
    // Launches the agent only when there is none yet, so a second call in the same test shows the
    // window of the same agent again. That lets a test check what the dialog reloads after it was
    // closed.
    ConfigWidgets open() {
        if (!agent) launch();
        agent->configWindow().showWindow();
        QDialog& dialog = configDialog();
        EXPECT_TRUE(dialog.isVisible());
        return {child<QCheckBox>(dialog, "emailCheckbox"), child<QLineEdit>(dialog, "emailInput"),
                child<QPushButton>(dialog, "okButton"), child<QPushButton>(dialog, "cancelButton")};
    }
    // Reads the real defaults file. The tests depend on telling nullopt (nothing was ever stored)
    // from an empty string (the user turned the address off).
    std::optional<std::string> stored() { return defaults.stringForKey("UserEmailAddress"); }
};

TEST_F(ConfigDialogTest, AnAddressFixedByTheAdministratorCannotBeChanged) {
    settings("UserEmailAddress=fixed@example.com");
    auto w = open();
    EXPECT_TRUE(w.checkbox->isChecked());
    EXPECT_FALSE(w.checkbox->isEnabled());
    EXPECT_FALSE(w.input->isEnabled());
    EXPECT_EQ(w.input->text(), QStringLiteral("fixed@example.com"));
    EXPECT_FALSE(w.ok->isEnabled());
    // The note is looked up here because only some tests need it. It also exists when the address
    // is not locked, but is then hidden.
    const auto* note = child<QLabel>(configDialog(), "lockedNote");
    EXPECT_TRUE(note->isVisible()) << "the dialog says why nothing can be changed";
    EXPECT_EQ(note->text().toStdString(), ConfigurationViewController::kFixedByAdministrator);
    QTest::keyClick(w.input, Qt::Key_Return);
    EXPECT_TRUE(configDialog().isVisible()) << "Return does nothing while OK is disabled";
    QTest::mouseClick(w.cancel, Qt::LeftButton);
    EXPECT_FALSE(configDialog().isVisible());
    // The administrator's address is shown in the dialog but must not end up in the user's own
    // defaults.
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(ConfigDialogTest, NothingStoredThenTypingAnAddressAndReturn) {
    auto w = open();
    EXPECT_FALSE(child<QLabel>(configDialog(), "lockedNote")->isVisible());
    EXPECT_FALSE(w.checkbox->isChecked());
    EXPECT_TRUE(w.checkbox->isEnabled());
    EXPECT_FALSE(w.input->isEnabled());
    EXPECT_TRUE(w.input->text().isEmpty());
    EXPECT_FALSE(w.ok->isEnabled());

    QTest::mouseClick(w.checkbox, Qt::LeftButton);
    // Reading the controller rather than the checkbox proves that the click got through the signal
    // wiring.
    EXPECT_TRUE(agent->configurationViewController().useEmail());
    EXPECT_TRUE(w.input->isEnabled());
    // Ticking the box is a change, yet OK stays disabled because the address is still empty.
    EXPECT_FALSE(w.ok->isEnabled());
    QTest::keyClicks(w.input, QStringLiteral("jane.doe"));
    EXPECT_FALSE(w.ok->isEnabled());
    QTest::keyClick(w.input, Qt::Key_Return);
    EXPECT_TRUE(configDialog().isVisible()) << "Return does nothing while OK is disabled";
    QTest::keyClicks(w.input, QStringLiteral("@example.com"));
    EXPECT_TRUE(w.ok->isEnabled());
    EXPECT_EQ(w.input->text(), QStringLiteral("jane.doe@example.com")) << "typing is not disturbed";
    QTest::keyClick(w.input, Qt::Key_Return);
    EXPECT_FALSE(configDialog().isVisible());
    EXPECT_EQ(stored(), "jane.doe@example.com");
}

TEST_F(ConfigDialogTest, TurningTheBoxOffEnablesOkAndStoresTheEmptyString) {
    defaults.setString("UserEmailAddress", "stored@example.com");
    auto w = open();
    EXPECT_TRUE(w.checkbox->isChecked());
    EXPECT_TRUE(w.checkbox->isEnabled());
    EXPECT_TRUE(w.input->isEnabled());
    EXPECT_EQ(w.input->text(), QStringLiteral("stored@example.com"));
    EXPECT_FALSE(w.ok->isEnabled()) << "nothing changed yet";

    w.checkbox->setChecked(false);
    EXPECT_TRUE(w.ok->isEnabled());
    EXPECT_FALSE(w.input->isEnabled());
    w.ok->click();
    EXPECT_FALSE(configDialog().isVisible());
    // Turning the box off stores an empty string instead of removing the key, so the result is ""
    // and not nullopt.
    EXPECT_EQ(stored(), "");
}

TEST_F(ConfigDialogTest, AStoredAddressAndUnsavedEditsAreNotKept) {
    defaults.setString("UserEmailAddress", "stored@example.com");
    auto w = open();
    w.input->setText(QStringLiteral("no address"));
    EXPECT_FALSE(w.ok->isEnabled());
    // A lone "@" is enough to enable OK, while "no address" is refused: the dialog accepts this
    // text without a name or domain around the sign.
    w.input->setText(QStringLiteral("@"));
    EXPECT_TRUE(w.ok->isEnabled());
    // The key goes to the widget that has the focus, as a real key press would, or to the input
    // when the dialog reports none. A line edit does not consume Escape, so it travels up to the
    // dialog, which rejects itself.
    QTest::keyClick(configDialog().focusWidget() ? configDialog().focusWidget() : w.input,
                    Qt::Key_Escape);
    EXPECT_FALSE(configDialog().isVisible()) << "Escape cancels";
    EXPECT_EQ(stored(), "stored@example.com");

    // Showing the window again must reload the stored address and drop the "@" left over from the
    // cancelled edit.
    w = open();
    EXPECT_EQ(w.input->text(), QStringLiteral("stored@example.com"));
    EXPECT_FALSE(w.ok->isEnabled());
    w.input->setText(QStringLiteral("@"));
    w.ok->click();
    EXPECT_EQ(stored(), "@");
}

// One row of the table below: the descriptor's two actions and the administrator setting go in,
// the expected message and button visibility come out.
struct ApplyCase {
    SignatureAction newAction;
    SignatureAction replyAction;
    bool allow;
    std::string text;
    // True in the table only where automation is allowed and at least one of the two actions is a
    // change.
    bool buttonShown;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing row;
// without it the struct would be printed as raw bytes.
void PrintTo(const ApplyCase& c, std::ostream* out) {
    *out << static_cast<int>(c.newAction) << "/" << static_cast<int>(c.replyAction)
         << (c.allow ? " allowed" : " not allowed");
}

// QtAgentTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ApplyDialogTest : public QtAgentTest, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplyDialogTest, ShowsTheTextAndTheButtonForTheDescriptorAndSetting) {
    const ApplyCase& c = GetParam();
    // The setting has to be in the file before launch() starts the agent.
    settings(c.allow ? "AllowConfigureDefaultSignatures=1" : "AllowConfigureDefaultSignatures=0");
    launch();
    SignatureDescriptor descriptor;
    descriptor.defaultSignatureAction = c.newAction;
    descriptor.replySignatureAction = c.replyAction;
    agent->applyViewController().signature = descriptor;
    // Assigning the descriptor is followed by updateMessage() to bring the text in line with it,
    // and showing the window then settles the button.
    agent->applyViewController().updateMessage();
    agent->applyWindow().showWindow();
    QDialog& dialog = applyDialog();
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(child<QTextEdit>(dialog, "messageView")->toPlainText().toStdString(), c.text);
    // The title depends on the expected text: only the unchanged text gives "Signatures Not
    // Changed", while the long and the updated text share the other title.
    EXPECT_EQ(dialog.windowTitle().toStdString(),
              c.text == mailclient::sandbox::kRow.texts.unchangedText ? "Signatures Not Changed"
                                                                      : "Signatures Updated");
    // A child widget counts as visible only while its window is shown, so both buttons are checked
    // before the dialog is closed.
    EXPECT_EQ(child<QPushButton>(dialog, "autoConfigureButton")->isVisible(), c.buttonShown);
    EXPECT_TRUE(child<QPushButton>(dialog, "closeButton")->isVisible());
    child<QPushButton>(dialog, "closeButton")->click();
    EXPECT_FALSE(dialog.isVisible());
}

using enum SignatureAction;
// With both actions at dontchange the unchanged text is expected even though automation is
// allowed. With a change, the setting decides between the long text with the button and the
// updated text without it.
INSTANTIATE_TEST_SUITE_P(
    Combinations, ApplyDialogTest,
    ::testing::Values(ApplyCase{dontchange, dontchange, true,
                                std::string(mailclient::sandbox::kRow.texts.unchangedText), false},
                      ApplyCase{dontchange, change, true, ApplyViewController::longText(), true},
                      ApplyCase{change, dontchange, true, ApplyViewController::longText(), true},
                      ApplyCase{change, change, false,
                                std::string(mailclient::sandbox::kRow.texts.updatedText), false},
                      ApplyCase{dontchange, change, false,
                                std::string(mailclient::sandbox::kRow.texts.updatedText), false}),
    [](const ::testing::TestParamInfo<ApplyCase>& info) {
        // GoogleTest needs unique names made of letters and digits, so no two rows may share both
        // actions and the setting. For example, {dontchange, change, false} becomes
        // "NewKeepReplyChangeNotAllowed".
        auto name = [](SignatureAction action) {
            return action == dontchange ? std::string("Keep") : std::string("Change");
        };
        return "New" + name(info.param.newAction) + "Reply" + name(info.param.replyAction) +
               (info.param.allow ? "Allowed" : "NotAllowed");
    });

TEST_F(QtAgentTest, ApplyButtonSetsTheReplyDefaultForTheFetchedAddressAndCloses) {
    // The default account is shared by the whole process, so it is reset before use and again at
    // the end to keep it from carrying over into other tests.
    resetDefaultAccountForTesting();
    setDefaultAccount(outlook.account);
    settings("AllowConfigureDefaultSignatures=1");
    launch();
    SignatureDescriptor descriptor;
    descriptor.defaultSignatureAction = dontchange;
    descriptor.replySignatureAction = change;
    agent->applyViewController().signature = descriptor;
    agent->applyViewController().address = "fetched@example.com";
    agent->applyViewController().updateMessage();
    agent->applyWindow().showWindow();
    // Drops whatever calls were recorded during start-up, so the counts below cover only the
    // button click.
    outlook.calls.clear();

    QTest::mouseClick(child<QPushButton>(applyDialog(), "autoConfigureButton"), Qt::LeftButton);
    EXPECT_FALSE(applyDialog().isVisible());
    const auto selectors = outlook.selectors();
    // The new-message action is dontchange, so its selector must not be called at all, while the
    // reply selector is called exactly once with the controller's address.
    EXPECT_EQ(std::count(selectors.begin(), selectors.end(), "applyDefaultNewSignatureFor:"), 0);
    const ScriptCall reply{"applyDefaultReplySignatureFor:", {"fetched@example.com"}};
    EXPECT_EQ(std::count(outlook.calls.begin(), outlook.calls.end(), reply), 1);
    EXPECT_EQ(count("Signatures applied successfully with automation"), 1u);
    resetDefaultAccountForTesting();
}

TEST_F(QtAgentTest, ApplyMessageChangesAtOnceWhileShown) {
    settings("AllowConfigureDefaultSignatures=1");
    launch();
    SignatureDescriptor descriptor;
    descriptor.defaultSignatureAction = dontchange;
    descriptor.replySignatureAction = dontchange;
    agent->applyViewController().signature = descriptor;
    agent->applyViewController().updateMessage();
    agent->applyWindow().showWindow();
    // The window stays open while the descriptor goes from no change to a reply change, which
    // alters the message, the title and the button's condition together.
    descriptor.replySignatureAction = change;
    agent->applyViewController().signature = descriptor;
    agent->applyViewController().updateMessage();
    EXPECT_EQ(child<QTextEdit>(applyDialog(), "messageView")->toPlainText().toStdString(),
              ApplyViewController::longText());
    EXPECT_EQ(applyDialog().windowTitle(), QStringLiteral("Signatures Updated"))
        << "the title follows the message at once";
    // A dialog opened with this same descriptor and setting would show the button, as the table
    // above expects; here it was shown while nothing was to change, so the button stays hidden.
    EXPECT_FALSE(child<QPushButton>(applyDialog(), "autoConfigureButton")->isVisible())
        << "the button follows only when the dialog next appears";
}

}  // namespace
}  // namespace quillary::testing
