/*
 * Works out the installation's root folder, builds its paths from that root and reads the name,
 * version and identifier from bundle.json beneath it. An executable's folder is first reduced to
 * the root by string work, then forRoot fills in the built-in values and replaces them only with a
 * complete marker. The path getters append to the root alone, so they give an answer outside a
 * bundle too.
 */
#include "core/BundleInfo.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "core/RegularFile.h"

namespace klipta {

namespace {

constexpr qint64 kMaxMarkerSize = 64 * 1024;

QString shareDirectory(const QString& root) {
    return root + QStringLiteral("/share/klipta");
}

}  // namespace

BundleInfo BundleInfo::current() {
    return forExecutableDirectory(QCoreApplication::applicationDirPath());
}

BundleInfo BundleInfo::forExecutableDirectory(const QString& executableDirectory) {
    // Pure path arithmetic: the folders need not exist (tests, a moved tree).
    QString dir = QDir::cleanPath(QDir(executableDirectory).absolutePath());
    // The helper tool sits one level deeper (libexec/klipta) than the app (bin).
    const QFileInfo info(dir);
    // Both names must match, so a folder that merely happens to be called klipta is not stepped
    // over. /opt/k/libexec/klipta becomes /opt/k/libexec here, and the last step below turns that
    // into /opt/k, just as it does for /opt/k/bin.
    if (info.fileName() == QLatin1String("klipta") &&
        QFileInfo(info.path()).fileName() == QLatin1String("libexec")) {
        dir = info.path();
    }
    return forRoot(QFileInfo(dir).path());
}

BundleInfo BundleInfo::forRoot(const QString& rootPath) {
    BundleInfo info;
    info.rootPath_ = QDir::cleanPath(rootPath);
    info.name_ = QStringLiteral("Klipta");
    info.version_ = QStringLiteral(KLIPTA_VERSION);
    info.identifier_ = QStringLiteral(KLIPTA_IDENTIFIER);

    // Read without blocking, of a regular file only, and bounded.
    const regularfile::ReadResult marker = regularfile::read(
        shareDirectory(info.rootPath_) + QStringLiteral("/bundle.json"), kMaxMarkerSize);
    if (!marker.ok()) {
        return info;
    }
    // With exceptions off, malformed text gives a discarded value. That is not an object, so the
    // next check covers it as well.
    const auto document = nlohmann::json::parse(marker.bytes.constBegin(), marker.bytes.constEnd(),
                                                nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) {
        return info;
    }
    const auto text = [&document](const char* key) {
        const auto it = document.find(key);
        // get_ref throws on a value of another type, hence the string test first. A missing or
        // non-string entry comes back empty.
        return it != document.end() && it->is_string()
                   ? QString::fromStdString(it->get_ref<const std::string&>())
                   : QString();
    };
    const QString name = text("name");
    const QString version = text("version");
    const QString identifier = text("identifier");
    // All three or none: marker values are never mixed with built-in ones.
    if (name.isEmpty() || version.isEmpty() || identifier.isEmpty()) {
        return info;
    }
    info.name_ = name;
    info.version_ = version;
    info.identifier_ = identifier;
    info.isBundle_ = true;
    return info;
}

QString BundleInfo::sharePath() const {
    return shareDirectory(rootPath_);
}

QString BundleInfo::helperToolPath() const {
    return rootPath_ + QStringLiteral("/libexec/klipta/klipta");
}

QString BundleInfo::skillDocumentPath() const {
    return sharePath() + QStringLiteral("/skills/klipta/SKILL.md");
}

QString BundleInfo::modelsPath() const {
    return sharePath() + QStringLiteral("/Models");
}

QString BundleInfo::iconsPath() const {
    return sharePath() + QStringLiteral("/icons");
}

QString BundleInfo::iconPath(const QString& name) const {
    return iconsPath() + QLatin1Char('/') + name + QStringLiteral(".svg");
}

}  // namespace klipta
