// The download module: the model archive over QtNetwork, into a file, with
// the time-outs, the size limit and the redirect rule of a download from the
// network. Loaded by the application when the first download starts.

#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include "smartselection/model/ArchiveDownload.h"

namespace klipta::smartselection {

namespace {

const QString kTimedOutText = QStringLiteral("请求超时。");
const QString kRefusedRedirectText = QStringLiteral("模型下载被重定向到不安全的地址，已停止下载。");

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isAllowedRedirect(const QUrl& target) {
    const QString scheme = target.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return !target.host().isEmpty();
    }
    return scheme == QLatin1String("http") && isLoopbackHost(target.host());
}

QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / double(1 << 20), 'f', 0);
}

// What went wrong on the network, in a few Chinese words; the system's own
// text follows them.
QString causeOf(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
            return QStringLiteral("服务器拒绝连接");
        case QNetworkReply::RemoteHostClosedError:
            return QStringLiteral("服务器提前断开了连接");
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral("找不到服务器");
        case QNetworkReply::TimeoutError:
            return QStringLiteral("连接超时");
        case QNetworkReply::SslHandshakeFailedError:
            return QStringLiteral("无法建立安全连接");
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
            return QStringLiteral("网络暂时不可用");
        case QNetworkReply::TooManyRedirectsError:
            return QStringLiteral("重定向次数过多");
        case QNetworkReply::InsecureRedirectError:
            return QStringLiteral("被重定向到不安全的地址");
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
        case QNetworkReply::UnknownProxyError:
            return QStringLiteral("无法通过代理服务器连接");
        case QNetworkReply::ContentAccessDenied:
        case QNetworkReply::AuthenticationRequiredError:
            return QStringLiteral("服务器拒绝访问");
        case QNetworkReply::ProtocolUnknownError:
            return QStringLiteral("不支持该下载地址的协议");
        case QNetworkReply::ProtocolFailure:
        case QNetworkReply::ProtocolInvalidOperationError:
            return QStringLiteral("服务器的响应无效");
        default:
            return QStringLiteral("网络错误");
    }
}

// One running download: its reply, the file it streams into, its timers.
class Downloader final : public QObject {
public:
    Downloader(const ArchiveDownload::Request& request, ArchiveDownload::Events events)
        : request_(request), events_(std::move(events)) {
        file_.setFileName(request.filePath);
    }

    ~Downloader() override { stop(); }

    void start() {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Events come from the event loop, never from inside start().
            const QString failure =
                QStringLiteral("无法创建临时文件（%1）").arg(file_.errorString());
            QMetaObject::invokeMethod(
                this, [this, failure] { finish(failure); }, Qt::QueuedConnection);
            return;
        }
        created_ = true;
        QNetworkRequest request(request_.url);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::UserVerifiedRedirectPolicy);
        reply_ = network_.get(request);

        idleTimer_.setSingleShot(true);
        idleTimer_.setInterval(request_.requestTimeout);
        totalTimer_.setSingleShot(true);
        totalTimer_.setInterval(request_.resourceTimeout);
        connect(&idleTimer_, &QTimer::timeout, this, [this] { abort(kTimedOutText); });
        connect(&totalTimer_, &QTimer::timeout, this, [this] { abort(kTimedOutText); });
        idleTimer_.start();
        totalTimer_.start();

        connect(reply_, &QNetworkReply::redirected, this, [this](const QUrl& target) {
            if (isAllowedRedirect(target)) {
                Q_EMIT reply_->redirectAllowed();
            } else {
                abort(kRefusedRedirectText);
            }
        });
        // A length announced over the limit ends the download before its body.
        connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
            if (const auto total = announcedLength(); total && *total > request_.maxBytes) {
                abort(tooLargeText());
            }
        });
        // Progress follows the bytes written rather than the reply's
        // progress signal, which the network layer thins out and may hold
        // back.
        connect(reply_, &QNetworkReply::readyRead, this, [this] { take(); });
        connect(reply_, &QNetworkReply::finished, this, [this] { replyFinished(); });
    }

    // No event follows; the connection closes and the partial file goes.
    void stop() {
        events_ = {};
        idleTimer_.stop();
        totalTimer_.stop();
        if (reply_) {
            reply_->disconnect(this);
            reply_->abort();
            reply_->deleteLater();
            reply_ = nullptr;
        }
        if (file_.isOpen()) {
            file_.close();
        }
        if (created_ && !succeeded_) {
            QFile::remove(file_.fileName());
        }
    }

private:
    std::optional<qint64> announcedLength() const {
        bool known = false;
        const qint64 length =
            reply_ ? reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known) : 0;
        if (!known || length < 1) {
            return std::nullopt;
        }
        return length;
    }

    QString tooLargeText() const {
        return QStringLiteral("模型文件超过 %1 MB 的大小上限，已停止下载。")
            .arg(megabytes(request_.maxBytes));
    }

    // Moves what has arrived into the file; false when the download ended.
    bool take() {
        if (!reply_) {
            return false;
        }
        idleTimer_.start();
        const QByteArray bytes = reply_->readAll();
        if (bytes.isEmpty()) {
            return true;
        }
        // Checked before anything is written: a body that never ends stops
        // at the limit, whatever the server announced.
        if (bytes.size() > request_.maxBytes - received_) {
            abort(tooLargeText());
            return false;
        }
        if (file_.write(bytes) != bytes.size()) {
            abort(QStringLiteral("无法写入临时文件（%1）").arg(file_.errorString()));
            return false;
        }
        received_ += bytes.size();
        if (events_.progress) {
            events_.progress(received_, announcedLength());
        }
        return true;
    }

    void abort(const QString& failure) {
        if (failure_.isEmpty()) {
            failure_ = failure;
        }
        if (reply_) {
            reply_->abort();
        }
    }

    void replyFinished() {
        idleTimer_.stop();
        totalTimer_.stop();
        QNetworkReply* reply = reply_;
        if (!failure_.isEmpty()) {
            finish(failure_);
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            const int code = status.toInt();
            if (code == 404) {
                finish(QStringLiteral("模型文件尚未上传到服务器（HTTP 404）。"));
                return;
            }
            if (code < 200 || code > 299) {
                finish(QStringLiteral("模型下载失败（HTTP %1）。").arg(code));
                return;
            }
        }
        if (reply->error() != QNetworkReply::NoError) {
            finish(QStringLiteral("模型下载失败：%1（%2）。")
                       .arg(causeOf(reply->error()), reply->errorString()));
            return;
        }
        // What is still buffered after the last readyRead.
        if (!take()) {
            finish(failure_);
            return;
        }
        if (!file_.flush()) {
            finish(QStringLiteral("无法写入临时文件（%1）").arg(file_.errorString()));
            return;
        }
        file_.close();
        succeeded_ = true;
        finish(std::nullopt);
    }

    // The one finished event; nothing of this download is touched after it,
    // since its receiver may let the download go.
    void finish(std::optional<QString> failure) {
        if (reply_) {
            reply_->disconnect(this);
            reply_->deleteLater();
            reply_ = nullptr;
        }
        if (!succeeded_) {
            file_.close();
            if (created_) {
                QFile::remove(file_.fileName());
            }
        }
        const auto finished = std::move(events_.finished);
        events_ = {};
        if (finished) {
            finished(std::move(failure));
        }
    }

    const ArchiveDownload::Request request_;
    ArchiveDownload::Events events_;
    QNetworkAccessManager network_;
    QNetworkReply* reply_ = nullptr;
    QFile file_;
    QTimer idleTimer_;
    QTimer totalTimer_;
    qint64 received_ = 0;
    QString failure_;
    // Only a file this download made is ever removed.
    bool created_ = false;
    bool succeeded_ = false;
};

// What the manager holds: letting it go stops the download, and the
// downloader itself goes on the next turn of the event loop, so that the
// manager may let go from inside one of its events.
class Handle final : public ArchiveDownload {
public:
    explicit Handle(Downloader* downloader) : downloader_(downloader) {}
    ~Handle() override {
        if (downloader_) {
            downloader_->stop();
            downloader_->deleteLater();
        }
    }

private:
    QPointer<Downloader> downloader_;
};

std::unique_ptr<ArchiveDownload> start(const ArchiveDownload::Request& request,
                                       ArchiveDownload::Events events) {
    auto* downloader = new Downloader(request, std::move(events));
    auto handle = std::make_unique<Handle>(downloader);
    downloader->start();
    return handle;
}

const DownloadModule kModule{&start, &isAllowedRedirect};

}  // namespace

}  // namespace klipta::smartselection

extern "C" __attribute__((visibility("default"))) const klipta::smartselection::DownloadModule*
klipta_model_download() {
    return &klipta::smartselection::kModule;
}
