#include "shell/KeyEquivalents.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace klipta {

KeyEquivalents::KeyEquivalents(QObject* parent) : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

KeyEquivalents::~KeyEquivalents() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

void KeyEquivalents::add(QKeyCombination key) {
    keys_.append(key);
}

bool KeyEquivalents::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    // A key press travels from the focus widget up to its window while no
    // one takes it; it is ours only when it arrives at the window.
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || !widget->isWindow()) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->isAutoRepeat()) {
        return false;
    }
    const QKeyCombination pressed(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key()));
    if (!keys_.contains(pressed)) {
        return false;
    }
    key->accept();
    QMetaObject::invokeMethod(
        this, [this, pressed] { Q_EMIT triggered(pressed); }, Qt::QueuedConnection);
    return true;
}

}  // namespace klipta
