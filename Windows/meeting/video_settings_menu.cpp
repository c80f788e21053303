#include "Windows/meeting/video_settings_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <array>
#include <functional>

#include "Windows/layout/ZumiLayoutManager.h"

namespace {
struct LayoutActionRow {
    const char* text;
    const char* comment;
    QList<QKeySequence> keys;
    std::function<void(ZumiLayoutManager&)> run;
};

const std::array<LayoutActionRow, kWindowLayoutActionCount>& LayoutActionRows() {
    static const std::array<LayoutActionRow, kWindowLayoutActionCount> rows{{
        {"Tile Along Top", "", {QKeySequence(Qt::CTRL | Qt::Key_Up)}, [](ZumiLayoutManager& m) { m.RetileWindows(0); }},
        {"Tile Along Left", "", {QKeySequence(Qt::CTRL | Qt::Key_Left)}, [](ZumiLayoutManager& m) { m.RetileWindows(1); }},
        {"Tile Along Right", "", {QKeySequence(Qt::CTRL | Qt::Key_Right)},
         [](ZumiLayoutManager& m) { m.RetileWindows(2); }},
        {"Tile Along Bottom", "", {QKeySequence(Qt::CTRL | Qt::Key_Down)},
         [](ZumiLayoutManager& m) { m.RetileWindows(3); }},
        {"Increase Size", "", {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         [](ZumiLayoutManager& m) { m.guiResizeAllVideoWindows(1.15f); }},
        {"Decrease Size", "", {QKeySequence(Qt::CTRL | Qt::Key_Minus), QKeySequence(Qt::CTRL | Qt::Key_Underscore)},
         [](ZumiLayoutManager& m) { m.guiResizeAllVideoWindows(0.87f); }},
        {"Save Window Layout", "", {QKeySequence(Qt::CTRL | Qt::Key_S)}, [](ZumiLayoutManager& m) { m.SaveWindowsLayout(); }},
        {"Clear All Layout", "", {QKeySequence(Qt::CTRL | Qt::Key_0)}, [](ZumiLayoutManager& m) { m.ClearSavedLayouts(); }},
        {"Maintain same size for video windows", "menu item - keep video windows to same size",
         {QKeySequence(Qt::CTRL | Qt::Key_9)}, [](ZumiLayoutManager& m) { m.SetEqualWindowSizes(true); }},
        {"Restore to default behavior for video window sizing",
         "menu item - restore to default behavior for video window sizing",
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_9)}, [](ZumiLayoutManager& m) { m.SetEqualWindowSizes(false); }},
    }};
    return rows;
}
}  // namespace

QAction* const* GetWindowLayoutActions() {
    // Owned by the application, so that they live as long as it does and go with it (a test
    // may make the application again; the new one gets new actions).
    static std::array<QAction*, kWindowLayoutActionCount> actions{};
    static QPointer<QAction> first;
    if (!first) {
        for (size_t i = 0; i < actions.size(); ++i) {
            actions[i] = new QAction(QCoreApplication::instance());
            actions[i]->setShortcuts(LayoutActionRows()[i].keys);
            QObject::connect(actions[i], &QAction::triggered, [i] {
                if (auto manager = ZumiLayoutManager::Instance()) LayoutActionRows()[i].run(*manager);
            });
        }
        first = actions[0];
    }
    for (size_t i = 0; i < actions.size(); ++i) {
        const LayoutActionRow& row = LayoutActionRows()[i];
        actions[i]->setText(QCoreApplication::translate("video_settings_menu", row.text, row.comment));
    }
    return actions.data();
}
