// Renders the dialogs and the status menu to PNG files: into a temporary folder under ctest, and
// into QUILLARY_SCREENSHOT_DIR when it is set (that is how the pictures in docs/ are made).

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QtTest/QTest>
#include <cstdlib>

#include "tests/desktop/QtAgentFixture.h"

namespace quillary::testing {
namespace {

// Saves pictures of the real widgets, and fails when one is too small or cannot be written. Each
// test brings the agent's dialogs into the state to be shown and passes them to save(), which
// draws the widget into a pixmap and writes it to the folder that SetUp() chose. The limits catch
// an empty or collapsed picture; the contents are not compared.
class ScreenshotTest : public QtAgentTest {
  protected:
    void SetUp() override {
        const char* folder = std::getenv("QUILLARY_SCREENSHOT_DIR");
        // A variable that is set but empty counts as not set, so the pictures then go to the
        // temporary folder.
        dir = folder != nullptr && *folder != '\0' ? std::filesystem::path(folder) : scratch.path();
    }
    void save(QWidget& widget, const char* name) {
        const auto file = dir / name;
        const QPixmap picture = widget.grab();
        EXPECT_GT(picture.width(), 100) << name;
        EXPECT_GT(picture.height(), 50) << name;
        // Ends save() when nothing was written, because file_size() throws for a file that does
        // not exist.
        ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG")) << file;
        EXPECT_GT(std::filesystem::file_size(file), 1000u) << file;
    }
    TempDir scratch;
    std::filesystem::path dir;
};

TEST_F(ScreenshotTest, DialogsAndMenu) {
    settings("AllowConfigureDefaultSignatures=1\nShowLaunchAtLogon=1");
    loginItem.installed = true;
    launch();

    SignatureDescriptor descriptor;
    descriptor.defaultSignatureAction = SignatureAction::change;
    descriptor.replySignatureAction = SignatureAction::change;
    agent->applyViewController().signature = descriptor;
    agent->applyViewController().updateMessage();
    agent->applyWindow().showWindow();
    save(applyDialog(), "screenshot-apply.png");

    agent->configWindow().showWindow();
    // The input is disabled until the box is on, so the click has to come before the typing.
    QTest::mouseClick(child<QCheckBox>(configDialog(), "emailCheckbox"), Qt::LeftButton);
    QTest::keyClicks(child<QLineEdit>(configDialog(), "emailInput"),
                     QStringLiteral("jane.doe@example.com"));
    save(configDialog(), "screenshot-configure.png");

    // popup() returns at once, whereas exec() would block until the menu closes.
    menu().popup(QPoint(0, 0));
    save(menu(), "screenshot-menu.png");
    menu().hide();
}

// The address comes from the settings, so the picture shows the disabled widgets and the note that
// says why.
TEST_F(ScreenshotTest, ConfigurationFixedByTheAdministrator) {
    settings("UserEmailAddress=jane.doe@example.com");
    launch();
    agent->configWindow().showWindow();
    save(configDialog(), "screenshot-configure-locked.png");
}

}  // namespace
}  // namespace quillary::testing
