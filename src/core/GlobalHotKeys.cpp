/*
 * Keeps the registry's key grabs in step with six configurable shortcuts and turns key presses
 * back into actions. Every registration pass starts over: it releases the old grabs, reads the
 * shortcuts afresh, and gives each one that is set either a grab or a conflict text. The reader's
 * array, kSlots and the conflict texts share one index, so their orders must agree. Pause tokens
 * keep the keys released until the last token is gone.
 */
#include "core/GlobalHotKeys.h"

#include "core/CapturePreferences.h"

namespace klipta {

namespace {

// The id travels to the registry and comes back with a press; it is independent of the position,
// as the third entry has id 5.
struct Slot {
    quint32 id;
    HotKeyAction action;
    // How duplicate messages name this shortcut; the last one has none
    // because nothing comes after it.
    const char* title;
};

// In the order of GlobalHotKeys::Shortcuts.
constexpr std::array<Slot, 6> kSlots{{
    {1, HotKeyAction::captureWindow, "窗口截图"},
    {2, HotKeyAction::captureRegion, "区域截图"},
    {5, HotKeyAction::captureRepeatRegion, "复用上次尺寸"},
    {3, HotKeyAction::toggleQuickBar, "快速启动条"},
    {4, HotKeyAction::toggleGallery, "已保存截图"},
    {6, HotKeyAction::captureScroll, nullptr},
}};

QString duplicateText(const Slot& earlier) {
    return QStringLiteral("与「") + QString::fromUtf8(earlier.title) +
           QStringLiteral("」快捷键重复，请设置其他组合");
}

QString occupiedText(const HotKeyShortcut& shortcut) {
    return QStringLiteral("快捷键 ") + shortcut.displayText() + QStringLiteral(" 已被其他应用占用");
}

// Without an X server no program can grab keys; saying another one took it
// would send the user looking for a culprit that does not exist.
QString unavailableText(const HotKeyShortcut& shortcut) {
    return QStringLiteral("快捷键 ") + shortcut.displayText() +
           QStringLiteral(" 在当前会话中不可用：全局快捷键需要 X11 会话");
}

}  // namespace

GlobalHotKeys::GlobalHotKeys(ShortcutReader reader, HotKeyRegistry& registry, QObject* parent)
    : QObject(parent), reader_(std::move(reader)), registry_(registry) {
    // The first pass runs during construction, before outside code can connect to this object, so
    // initial conflicts have to be read rather than awaited as signals.
    connect(&registry_, &HotKeyRegistry::hotKeyPressed, this, &GlobalHotKeys::handlePress);
    registerHotKeys();
}

GlobalHotKeys::GlobalHotKeys(CapturePreferences& preferences, HotKeyRegistry& registry,
                             QObject* parent)
    : GlobalHotKeys(
          [&preferences] {
              // The preferences are captured by reference and read again on every pass, so they
              // must outlive this object's use of the reader.
              return Shortcuts{preferences.windowShortcut(),       preferences.regionShortcut(),
                               preferences.repeatRegionShortcut(), preferences.quickBarShortcut(),
                               preferences.galleryShortcut(),      preferences.scrollShortcut()};
          },
          registry, parent) {
    for (auto changed :
         {&CapturePreferences::windowShortcutChanged, &CapturePreferences::regionShortcutChanged,
          &CapturePreferences::repeatRegionShortcutChanged,
          &CapturePreferences::scrollShortcutChanged, &CapturePreferences::quickBarShortcutChanged,
          &CapturePreferences::galleryShortcutChanged}) {
        connect(&preferences, changed, this, &GlobalHotKeys::settingsChanged);
    }
}

GlobalHotKeys::~GlobalHotKeys() {
    // The registry is held by reference and is called here, so it must still exist at this point.
    unregisterAll();
}

void GlobalHotKeys::unregisterAll() {
    for (quint64 handle : std::as_const(keys_)) {
        registry_.unregisterHotKey(handle);
    }
    keys_.clear();
}

void GlobalHotKeys::setConflict(int index, const std::optional<QString>& text) {
    // An unchanged text emits nothing, so a pass with the same outcome stays silent.
    if (conflicts_[index] == text) {
        return;
    }
    conflicts_[index] = text;
    switch (index) {
        case 0:
            Q_EMIT windowConflictChanged();
            break;
        case 1:
            Q_EMIT regionConflictChanged();
            break;
        case 2:
            Q_EMIT repeatRegionConflictChanged();
            break;
        case 3:
            Q_EMIT quickBarConflictChanged();
            break;
        case 4:
            Q_EMIT galleryConflictChanged();
            break;
        case 5:
            Q_EMIT scrollConflictChanged();
            break;
    }
}

void GlobalHotKeys::registerHotKeys() {
    unregisterAll();
    // Checked after the release, so a paused pass still leaves no key grabbed. It returns before
    // the conflicts are touched, and the earlier texts stay as they were.
    if (!pauseTokens_.isEmpty()) {
        return;
    }
    const Shortcuts shortcuts = reader_ ? reader_() : Shortcuts{};
    std::array<std::optional<QString>, 6> conflicts;
    for (size_t i = 0; i < shortcuts.size(); ++i) {
        if (!shortcuts[i]) {
            continue;
        }
        const HotKeyShortcut& shortcut = *shortcuts[i];
        // Compared with the settings as they are, whether or not an earlier
        // one registered or was itself a duplicate.
        for (size_t j = 0; j < i; ++j) {
            if (shortcuts[j] && *shortcuts[j] == shortcut) {
                // The search stops at the first match: if the first three shortcuts are equal, the
                // second and third both name the first. As j is below i, the last slot's null
                // title is never used.
                conflicts[i] = duplicateText(kSlots[j]);
                break;
            }
        }
        if (conflicts[i]) {
            continue;
        }
        const HotKeyRegistration result = registry_.registerHotKey(
            {shortcut.keyCode, shortcut.modifiers}, {kSignature, kSlots[i].id});
        if (result.isRegistered()) {
            keys_.append(result.handle);
        } else if (result.status == GrabStatus::Unavailable) {
            conflicts[i] = unavailableText(shortcut);
        } else {
            conflicts[i] = occupiedText(shortcut);
        }
    }
    // Runs for unset and registered slots too, whose empty entry clears a text left from an
    // earlier pass.
    for (int i = 0; i < 6; ++i) {
        setConflict(i, conflicts[i]);
    }
}

QUuid GlobalHotKeys::beginPause() {
    const QUuid token = QUuid::createUuid();
    const bool wasEmpty = pauseTokens_.isEmpty();
    pauseTokens_.insert(token);
    // Only the first of several overlapping pauses has grabs to release.
    if (wasEmpty) {
        unregisterAll();
    }
    return token;
}

void GlobalHotKeys::endPause(const QUuid& token) {
    // An unknown or already returned token removes nothing and so cannot trigger a pass. With two
    // pauses open, the first end changes nothing and the second registers the keys again.
    if (pauseTokens_.remove(token) && pauseTokens_.isEmpty()) {
        registerHotKeys();
    }
}

void GlobalHotKeys::dropPauses() {
    if (pauseTokens_.isEmpty()) {
        return;
    }
    // Tokens still held by callers become unknown here, so a later endPause with one of them has
    // no effect.
    pauseTokens_.clear();
    registerHotKeys();
}

void GlobalHotKeys::settingsChanged() {
    // Queued, so the pass runs from the event loop after the code that changed the setting has
    // returned. During a pause it grabs nothing; the pass at the end of the pause reads the
    // settings as they are then.
    QMetaObject::invokeMethod(this, &GlobalHotKeys::registerHotKeys, Qt::QueuedConnection);
}

void GlobalHotKeys::handlePress(HotKeyId id) {
    if (id.signature != kSignature) {
        return;  // another owner's key
    }
    // Looked up by id rather than by index, since the two differ; an id without a slot is ignored.
    for (const Slot& slot : kSlots) {
        if (slot.id == id.id) {
            Q_EMIT actionTriggered(slot.action);
            return;
        }
    }
}

}  // namespace klipta
