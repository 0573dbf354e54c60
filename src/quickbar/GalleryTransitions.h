#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "ui/ColorTokens.h"

namespace klipta {

class AnimatedProgress;

// The gallery's animated states, by the keys of its elements ("dir",
// "source-" + a source's title, "cell-" + an item's id): how far each has gone
// into its hover (the hover animation) and its selection (the selection
// animation), and, after the list changed, how far each card still has to
// slide from its old place, how far a new card has faded in and how far the
// cards that left have faded out (the transition animation). With interface
// animations off every change is complete at once; while the desktop asks
// for less motion, cards do not slide, and the fades remain.
class GalleryTransitions : public QObject {
    Q_OBJECT

public:
    explicit GalleryTransitions(QObject* parent = nullptr);

    // 0 (out) to 1 (in).
    double hover(const QString& key) const;
    double selection(const QString& key) const;
    // The element under the pointer; none leaves every element.
    void setHovered(const std::optional<QString>& key);
    // The selected element of a group ("cell" or "source"); others of the
    // group lose their selection. Not animated: the state a view opens in.
    void setSelected(const QString& group, const std::optional<QString>& key, bool animated = true);

    // The cards, by id, before and after a change of the list, laid out
    // left to right in `columns` columns of cells of `cell`.
    void listChanged(const QList<QString>& before, const QList<QString>& after, int columns,
                     const QSizeF& cell);
    // What the card still has to go to its place, in the grid's coordinates.
    QPointF offset(const QString& id) const;
    // 1 for a card in place; less while a new card fades in.
    double appearance(const QString& id) const;
    // The places (in the grid's content) of the cards that just left, and how
    // much of them still shows.
    const QList<QRectF>& leaving() const { return leaving_; }
    double leavingOpacity() const;

Q_SIGNALS:
    // Any value changed: the views repaint.
    void changed();

private:
    AnimatedProgress* progress(QHash<QString, AnimatedProgress*>& map, const QString& key,
                               AnimationTiming timing);
    static double valueIn(const QHash<QString, AnimatedProgress*>& map, const QString& key);

    QHash<QString, AnimatedProgress*> hover_;
    QHash<QString, AnimatedProgress*> selection_;
    std::optional<QString> hovered_;
    QHash<QString, std::optional<QString>> selected_;

    AnimatedProgress* list_ = nullptr;
    QHash<QString, QPointF> startOffsets_;
    QHash<QString, bool> appearing_;
    QList<QRectF> leaving_;
};

}  // namespace klipta
