#pragma once

// What test sources add to the common headers: the test framework and the
// printers every test source is built with.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Common.h"

#if __has_include(<QTest>)
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#endif

#include "../../tests/support/QtPrinters.h"
