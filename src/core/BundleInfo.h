#pragma once

#include <QString>

namespace klipta {

// Where the application's installed tree lives and what it says about itself.
//
// The tree is <root>/bin/klipta-app, <root>/libexec/klipta/klipta and
// <root>/share/klipta/{bundle.json,skills,Models,icons}. The application runs
// "from a bundle" when <executable dir>/../share/klipta/bundle.json parses;
// the build folder has the same layout, so a built app counts as bundled.
class BundleInfo {
public:
    // The bundle around the running executable.
    static BundleInfo current();
    // The bundle around an executable in `executableDirectory` (bin/ or libexec/klipta/).
    static BundleInfo forExecutableDirectory(const QString& executableDirectory);
    // The bundle rooted at `rootPath`; tests point this at a temporary tree.
    static BundleInfo forRoot(const QString& rootPath);

    bool isBundle() const { return isBundle_; }
    const QString& rootPath() const { return rootPath_; }
    const QString& name() const { return name_; }
    // Version and identifier fall back to the built-in ones outside a bundle.
    const QString& version() const { return version_; }
    const QString& identifier() const { return identifier_; }

    QString sharePath() const;
    QString helperToolPath() const;
    QString skillDocumentPath() const;
    QString modelsPath() const;
    QString iconsPath() const;
    QString iconPath(const QString& name) const;

private:
    QString rootPath_;
    QString name_;
    QString version_;
    QString identifier_;
    bool isBundle_ = false;
};

}  // namespace klipta
