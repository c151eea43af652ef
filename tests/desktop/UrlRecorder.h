#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QUrl>
#include <vector>

namespace quillary::testing {

/// Takes the place of the desktop's handler for file URLs while it lives, recording each URL.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    std::vector<QUrl> urls;

    Q_INVOKABLE void open(const QUrl& url) { urls.push_back(url); }
};

}  // namespace quillary::testing
