#include "desktop/qt/QtApplyWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary::desktop {

QtApplyWindow::QtApplyWindow(ApplyViewController& controller)
    : controller_(controller),
      message_(new QLabel(this)),
      configureButton_(new QPushButton(QStringLiteral("Configure default signatures"), this)),
      closeButton_(new QPushButton(QStringLiteral("Close"), this)) {
    setObjectName(QStringLiteral("ApplyWindowController"));
    setWindowTitle(QStringLiteral("Signatures Updated"));

    message_->setObjectName(QStringLiteral("messageView"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setFixedWidth(460);
    configureButton_->setObjectName(QStringLiteral("autoConfigureButton"));
    configureButton_->setAutoDefault(false);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setAutoDefault(false);
    closeButton_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(configureButton_);
    buttons->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message_);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(configureButton_, &QPushButton::clicked, this,
            [this] { controller_.applyTappedWithSender(); });
    connect(closeButton_, &QPushButton::clicked, this,
            [this] { controller_.closeTappedWithSender(); });
    controller_.onChanged = [this] { refresh(); };
    refresh();
}

QtApplyWindow::~QtApplyWindow() { controller_.onChanged = {}; }

void QtApplyWindow::refresh() {
    message_->setText(QString::fromStdString(controller_.messageText()));
    configureButton_->setHidden(controller_.isAutoConfigureButtonHidden());
}

void QtApplyWindow::reject() { controller_.closeTappedWithSender(); }

}  // namespace quillary::desktop
