#pragma once

#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "ui/ColorTokens.h"
#include "ui/SymbolImage.h"

class QAbstractButton;

namespace klipta {

class GlassButton;
class PermissionManager;
class SymbolView;

// How a permission's state reads: the status symbol, whether it takes the
// secondary colour instead of a status colour, and the word.
struct PermissionStatusAppearance {
    SymbolName symbol;
    // Absent: the secondary text colour.
    std::optional<QColor> color;
    QString word;
};
// Granted: a green check and "已授权", whatever `required` says. Missing and
// required: the warning-coloured exclamation mark; missing and optional: the
// grey "minus.circle"; both "未授权".
PermissionStatusAppearance permissionStatusAppearance(bool granted, bool required,
                                                      ColorScheme scheme);

// One row of a permission's state: its icon, its name above an explanation
// that wraps as far as it needs, and on the right the status symbol and word,
// which never wrap or shrink. Display only; the owner sets the state again
// when the permission manager reports a change.
class PermissionStatusRow : public QWidget {
    Q_OBJECT

public:
    PermissionStatusRow(const QString& title, const QString& subtitle, const SymbolName& icon,
                        bool granted, bool required = true, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    void setIcon(const SymbolName& icon);
    bool isGranted() const { return granted_; }
    void setGranted(bool granted);
    bool isRequired() const { return required_; }
    void setRequired(bool required);

    PermissionStatusAppearance statusAppearance() const;
    QLabel* subtitleLabel() const { return subtitle_; }
    QWidget* statusView() const { return status_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void sync();

    bool granted_;
    bool required_;
    SymbolView* icon_;
    QLabel* title_;
    QLabel* subtitle_;
    QWidget* status_;
    SymbolView* statusSymbol_;
    QLabel* statusWord_;
};

// A path shown in at most `maxLines` lines, wrapping anywhere and cut in the
// middle with "…" when it needs more; the tooltip holds the whole path. It
// can be selected; copying gives the path itself (the whole of it when all
// of the shown text is selected).
class PathLabel : public QLabel {
    Q_OBJECT

public:
    explicit PathLabel(QWidget* parent = nullptr);

    const QString& path() const { return path_; }
    void setPath(const QString& path);
    void setMaxLines(int lines);
    // The path as shown, without the break opportunities.
    QString shownText() const;
    // What a copy of the current selection puts on the clipboard.
    QString copiedText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text shown at a width and the lines it takes.
    struct Fit {
        QString text;
        int lines = 0;
    };

    const Fit& fit(int width) const;
    // The path, its line limit or the font changed: every fit is measured
    // again.
    void forgetFits();
    void refit();

    QString path_;
    int maxLines_ = 3;
    // Fitting lays the text out several times, and a layout pass asks for
    // the height at the same few widths again and again (the label, its
    // row, the form, the scroll area): each width is measured once.
    mutable QHash<int, Fit> fits_;
};

// An expandable section showing where the running application lives, with
// buttons to show it in the file manager, to check the permissions again and,
// when it runs from an installed tree, to restart it (a new grant may only
// take effect in a new process). The container owns whether it is open: it
// sets it with setExpanded and hears the user's changes through
// expandedChanged.
class PermissionDiagnosticsDisclosure : public QWidget {
    Q_OBJECT

public:
    PermissionDiagnosticsDisclosure(PermissionManager& permissions, bool expanded,
                                    const QString& title, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    void setTitle(const QString& title);

    QAbstractButton* disclosureButton() const;
    QWidget* content() const { return content_; }
    PathLabel* pathLabel() const { return path_; }
    GlassButton* revealButton() const { return reveal_; }
    GlassButton* refreshButton() const { return refresh_; }
    // Null when the application does not run from an installed tree.
    GlassButton* relaunchButton() const { return relaunch_; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    void changeEvent(QEvent* event) override;

private:
    PermissionManager& permissions_;
    bool expanded_;
    QAbstractButton* disclosure_;
    QWidget* content_;
    PathLabel* path_;
    GlassButton* reveal_;
    GlassButton* refresh_;
    GlassButton* relaunch_ = nullptr;
};

}  // namespace klipta
