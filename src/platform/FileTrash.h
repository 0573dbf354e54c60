#pragma once

#include <QByteArray>
#include <QString>

namespace klipta::filetrash {

// Moves the file at `path`, given as the file system's bytes, to the user's
// trash. A path whose bytes are UTF-8 goes through the toolkit's trash,
// which also knows the trash folders of other volumes. The toolkit takes
// paths as text only, which would lose the bytes of other names, so those go
// to the home trash directly (on the home trash's volume only); false when
// the file stays where it is.
bool moveToTrash(const QByteArray& path);

// The home trash folder: "Trash" in the user's data folder.
QString homeTrashFolder();

}  // namespace klipta::filetrash
