#pragma once

// The headers most sources of the tree include, compiled once per target
// when KLIPTA_PCH is on. Each Qt module's part is taken only where the
// target sees that module's headers, so a target that links only Qt Core
// (or no Qt at all) compiles with what it may use.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if __has_include(<QObject>)
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#endif

#if __has_include(<QImage>)
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#endif

#if __has_include(<QWidget>)
#include <QWidget>
#endif
