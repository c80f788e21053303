// The more-options menu offers "Network Statistics..." only while the web service lets the
// statistics window open.
#include "Windows/main/MoreOptionsMenu.h"

#include <QAction>
#include <QMenu>
#include <QWidget>
#include <memory>

#include "UIAbstraction/zumiUISettings.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

class MoreOptionsMenuEntriesTest : public QtTest {};

bool MenuOffersAction(QMenu* menu, const QString& name) {
    for (QAction* action : menu->actions()) {
        if (action->objectName() == name) return true;
        if (QMenu* sub = action->menu(); sub && MenuOffersAction(sub, name)) return true;
    }
    return false;
}

TEST_F(MoreOptionsMenuEntriesTest, NetworkStatisticsIsOfferedOnlyWhileTheWindowMayOpen) {
    QWidget window;
    for (const bool enabled : {true, false, true}) {
        SCOPED_TRACE(enabled);
        zumiUI::SetStatisticsWindowEnabled(enabled);
        std::unique_ptr<QMenu> menu(BuildMoreOptionsMenu(&window));
        ASSERT_TRUE(menu);
        EXPECT_EQ(MenuOffersAction(menu.get(), "actionNetworkStatistics"), enabled);
        EXPECT_TRUE(MenuOffersAction(menu.get(), "actionSaveLogFile")) << "the rest of its group stays";
    }
    zumiUI::SetStatisticsWindowEnabled(true);
}

}  // namespace
