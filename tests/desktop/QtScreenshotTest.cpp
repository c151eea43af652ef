// Renders the dialogs and the status menu to PNG files for the documentation. Runs only when
// QUILLARY_SCREENSHOT_DIR names a folder, so ctest never rewrites the committed pictures.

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

class ScreenshotTest : public QtAgentTest {
  protected:
    void SetUp() override {
        const char* folder = std::getenv("QUILLARY_SCREENSHOT_DIR");
        if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "QUILLARY_SCREENSHOT_DIR not set";
        dir = folder;
    }
    void save(QWidget& widget, const char* name) {
        const auto file = dir / name;
        ASSERT_TRUE(widget.grab().save(QString::fromStdString(file.string()), "PNG")) << file;
    }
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
    QTest::mouseClick(child<QCheckBox>(configDialog(), "emailCheckbox"), Qt::LeftButton);
    QTest::keyClicks(child<QLineEdit>(configDialog(), "emailInput"),
                     QStringLiteral("jane.doe@example.com"));
    save(configDialog(), "screenshot-configure.png");

    menu().popup(QPoint(0, 0));
    save(menu(), "screenshot-menu.png");
    menu().hide();
}

}  // namespace
}  // namespace quillary::testing
