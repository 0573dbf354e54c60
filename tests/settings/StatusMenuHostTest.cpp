// The tray host the end-to-end tests open the application's menu with: it
// must click the row a person would, not another one whose label merely
// holds the words asked for.

#include <gtest/gtest.h>

#include "support/StatusMenuHost.h"

namespace klipta {
namespace {

using test::StatusMenuHost;

TEST(StatusMenuHostTest, ChoosesTheRowOfTheWholeLabel) {
    // The menu while a grant is missing: the permissions row comes first
    // and its label ends in the settings row's.
    const QList<QPair<QString, int>> menu = {
        {QStringLiteral("完成必要权限设置…"), 1},
        {QString(), 2},
        {QStringLiteral("快速启动条"), 3},
        {QStringLiteral("智能选区（实验）"), 10},
        {QStringLiteral("设置…"), 11},
        {QStringLiteral("使用入门…"), 12},
    };
    const struct {
        QString label;
        std::optional<int> id;
    } cases[] = {
        {QStringLiteral("设置…"), 11},
        {QStringLiteral("完成必要权限设置…"), 1},
        {QStringLiteral("智能选区（实验）"), 10},
        // A part of a label names no row.
        {QStringLiteral("智能选区"), std::nullopt},
        {QStringLiteral("设置"), std::nullopt},
    };
    for (const auto& [label, id] : cases) {
        EXPECT_EQ(StatusMenuHost::entryId(menu, label), id) << label.toStdString();
    }
}

}  // namespace
}  // namespace klipta
