/*
 * Holds the fade and slide state of gallery elements as numbers that the views read back. Hover
 * and selection keep one progress object per key, made on demand and dropped in a later sweep once
 * fully out. A list change instead runs a single shared progress from 0 to 1, against which
 * slides, fades in and fades out are all computed. Setters compare with the remembered state
 * first, so repeating a call does nothing.
 */
#include "quickbar/GalleryTransitions.h"

#include <QSet>

#include "ui/AnimatedProgress.h"

namespace klipta {

GalleryTransitions::GalleryTransitions(QObject* parent)
    : QObject(parent),
      list_(new AnimatedProgress(
          AppSurfaceStyle::transitionAnimation, [this] { Q_EMIT changed(); }, this)) {
    // Starts at the end of a transition, so that before the first list change no card counts as
    // moving.
    list_->jumpTo(true);
}

AnimatedProgress* GalleryTransitions::progress(QHash<QString, AnimatedProgress*>& map,
                                               const QString& key, AnimationTiming timing) {
    // Elements that are fully out need no state: the map holds only those
    // that are in or on their way.
    for (auto it = map.begin(); it != map.end();) {
        // The requested key is spared even when fully out, as the caller is about to use it.
        if (it.key() != key && !it.value()->target() && it.value()->value() == 0) {
            delete it.value();
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    // Taken after the sweep, since erasing could invalidate the reference. A new key yields null
    // here.
    AnimatedProgress*& entry = map[key];
    if (entry == nullptr) {
        entry = new AnimatedProgress(
            timing, [this] { Q_EMIT changed(); }, this);
    }
    return entry;
}

double GalleryTransitions::valueIn(const QHash<QString, AnimatedProgress*>& map,
                                   const QString& key) {
    // Looks up without inserting, so asking about an unknown key adds no entry.
    const AnimatedProgress* entry = map.value(key);
    return entry ? entry->value() : 0;
}

double GalleryTransitions::hover(const QString& key) const {
    return valueIn(hover_, key);
}

double GalleryTransitions::selection(const QString& key) const {
    return valueIn(selection_, key);
}

void GalleryTransitions::setHovered(const std::optional<QString>& key) {
    if (key == hovered_) {
        return;
    }
    if (hovered_) {
        progress(hover_, *hovered_, AppSurfaceStyle::hoverAnimation)->setTarget(false);
    }
    hovered_ = key;
    if (key) {
        progress(hover_, *key, AppSurfaceStyle::hoverAnimation)->setTarget(true);
    }
    Q_EMIT changed();
}

void GalleryTransitions::setSelected(const QString& group, const std::optional<QString>& key,
                                     bool animated) {
    // Stays valid through go(), which touches only selection_.
    std::optional<QString>& current = selected_[group];
    if (key == current) {
        return;
    }
    auto go = [&](const QString& element, bool in) {
        AnimatedProgress* entry =
            progress(selection_, element, AppSurfaceStyle::selectionAnimation);
        if (animated) {
            entry->setTarget(in);
        } else {
            entry->jumpTo(in);
        }
    };
    if (current) {
        go(*current, false);
    }
    current = key;
    if (key) {
        go(*key, true);
    }
    Q_EMIT changed();
}

void GalleryTransitions::listChanged(const QList<QString>& before, const QList<QString>& after,
                                     int columns, const QSizeF& cell) {
    // Keeps place() from dividing by zero.
    columns = std::max(columns, 1);
    auto place = [&](qsizetype row) {
        return QPointF(static_cast<double>(row % columns) * cell.width(),
                       static_cast<double>(row / columns) * cell.height());
    };
    QHash<QString, qsizetype> oldRows;
    oldRows.reserve(before.size());
    for (qsizetype row = 0; row < before.size(); ++row) {
        oldRows.insert(before[row], row);
    }
    // A card still on its way starts from where it is now.
    const QHash<QString, QPointF> still =
        list_->value() < 1 ? startOffsets_ : QHash<QString, QPointF>();
    // Read before list_ restarts below; it is 0 when no slide is running.
    const double remaining = 1 - list_->value();
    startOffsets_.clear();
    appearing_.clear();
    leaving_.clear();
    const bool slide = !appearance::reduceMotion();
    QSet<QString> kept;
    for (qsizetype row = 0; row < after.size(); ++row) {
        const QString& id = after[row];
        const auto old = oldRows.constFind(id);
        if (old == oldRows.constEnd()) {
            appearing_.insert(id, true);
            continue;
        }
        kept.insert(id);
        if (slide && *old != row) {
            // With 3 columns of width 100, a card going from row 2 to row 0 starts at +200. If a
            // quarter of an earlier +100 slide remained, it starts at +225.
            startOffsets_.insert(id, place(*old) - place(row) + still.value(id) * remaining);
        }
    }
    for (qsizetype row = 0; row < before.size(); ++row) {
        if (!kept.contains(before[row])) {
            leaving_.append(QRectF(place(row), cell));
        }
    }
    // Reached with nothing to show, as when every card kept its row.
    if (startOffsets_.isEmpty() && appearing_.isEmpty() && leaving_.isEmpty()) {
        return;
    }
    // Back to 0 first: list_ may already be at its target, and would then have no way to go.
    list_->jumpTo(false);
    list_->setTarget(true);
    Q_EMIT changed();
}

QPointF GalleryTransitions::offset(const QString& id) const {
    // An id without a start offset gives (0, 0).
    return startOffsets_.value(id) * (1 - list_->value());
}

double GalleryTransitions::appearance(const QString& id) const {
    return appearing_.contains(id) ? list_->value() : 1;
}

double GalleryTransitions::leavingOpacity() const {
    // The rectangles stay in leaving_ until a later list change; this reaching 0 is what hides
    // them.
    return leaving_.isEmpty() ? 0 : 1 - list_->value();
}

}  // namespace klipta
