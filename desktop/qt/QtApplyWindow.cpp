/*
 * Shows a controller's message in a dialog with two buttons and keeps it in step with the
 * controller. Clicks and the dialog's own dismissal go to the controller, which decides what
 * happens; its onChanged callback comes back to refresh(), which copies title, message and button
 * visibility into the widgets. The controller is held by reference and must outlive the window.
 */
#include "desktop/qt/QtApplyWindow.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

namespace quillary::desktop {

namespace {
constexpr int kMessageWidth = 460;

// The message as plain text, one block per line; a list item's wrapped lines hang under its text
// rather than under its "- ".
void layOut(QTextEdit& view, const std::string& message) {
    QTextDocument& document = *view.document();
    document.clear();
    const QFontMetrics metrics(view.font());
    QTextCursor cursor(&document);
    bool first = true;
    for (const auto& line : ApplyViewController::layoutLines(message)) {
        QTextBlockFormat format;
        if (!line.marker.empty()) {
            // If the marker "- " is 9 pixels wide, the block's margin is 9 and its first line is
            // pulled back by 9, so the marker starts at 0 and wrapped lines start at 9.
            const int indent = metrics.horizontalAdvance(QString::fromStdString(line.marker));
            format.setLeftMargin(indent);
            format.setTextIndent(-indent);
        }
        // A cleared document still holds one empty block. The first line reuses it; inserting a
        // block instead would leave a blank line on top.
        if (first)
            cursor.setBlockFormat(format);
        else
            cursor.insertBlock(format);
        first = false;
        cursor.insertText(QString::fromStdString(line.marker + line.text));
    }
    // The width has to be set before the height is read, since it decides where lines wrap. The
    // scroll bars are off, so the view must be tall enough for the whole text.
    document.setTextWidth(kMessageWidth);
    view.setFixedHeight(static_cast<int>(document.size().height()) + 2);
}
}  // namespace

QtApplyWindow::QtApplyWindow(ApplyViewController& controller)
    : controller_(controller),
      message_(new QTextEdit(this)),
      configureButton_(new QPushButton(QStringLiteral("Configure default signatures"), this)),
      closeButton_(new QPushButton(QStringLiteral("Close"), this)) {
    setObjectName(QStringLiteral("ApplyWindowController"));

    // A read-only text view drawn like a label: it can lay out hanging indents, and it shows
    // text only, so nothing in a message can become markup.
    message_->setObjectName(QStringLiteral("messageView"));
    message_->setReadOnly(true);
    message_->setAcceptRichText(false);
    message_->setFrameShape(QFrame::NoFrame);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    message_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    message_->viewport()->setAutoFillBackground(false);
    message_->document()->setDocumentMargin(0);
    message_->setFixedWidth(kMessageWidth);
    configureButton_->setObjectName(QStringLiteral("autoConfigureButton"));
    configureButton_->setAutoDefault(false);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setAutoDefault(false);
    // With autoDefault off on both buttons, focus on the other one does not make it the default,
    // and Enter keeps meaning Close.
    closeButton_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(configureButton_);
    buttons->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message_);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // Ties the dialog to its layout's size hint, so it grows or shrinks when refresh() changes the
    // message height or hides a button.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(configureButton_, &QPushButton::clicked, this,
            [this] { controller_.applyTappedWithSender(); });
    connect(closeButton_, &QPushButton::clicked, this,
            [this] { controller_.closeTappedWithSender(); });
    controller_.onChanged = [this] { refresh(); };
    refresh();
}

// The callback captures `this`, so it must be gone before the controller can report another
// change.
QtApplyWindow::~QtApplyWindow() { controller_.onChanged = {}; }

void QtApplyWindow::refresh() {
    setWindowTitle(QString::fromUtf8(controller_.windowTitle().data(),
                                     static_cast<qsizetype>(controller_.windowTitle().size())));
    // Laying out again only when the text differs keeps the user's selection across unrelated
    // changes.
    if (message_->toPlainText().toStdString() != controller_.messageText())
        layOut(*message_, controller_.messageText());
    configureButton_->setHidden(controller_.isAutoConfigureButtonHidden());
}

// QDialog calls this on Escape. The base version is not called, so closing is left to the
// controller, as with the Close button.
void QtApplyWindow::reject() { controller_.closeTappedWithSender(); }

}  // namespace quillary::desktop
