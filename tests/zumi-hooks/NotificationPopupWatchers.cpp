// The test build's watcher of the client's own notification popups (ZUMI_TEST_POPUPS): each
// change is one "Popups:" line with every visible popup, from the bottom up: its text and its
// body and buttons with where a pointer reaches them.
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Windows/main/NotificationPopUp.h"
#include "zumi-hooks/PageWatchers.h"

void WatchNotificationPopupsForTest(QObject* owner) {
    if (!std::getenv("ZUMI_TEST_POPUPS")) return;
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        std::vector<NotificationPopUp*> popups;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* popup = qobject_cast<NotificationPopUp*>(top); popup && popup->isVisible()) popups.push_back(popup);
        std::sort(popups.begin(), popups.end(), [](QWidget* a, QWidget* b) { return a->y() > b->y(); });
        std::string line = "Popups:";
        if (popups.empty()) line += " none";
        for (NotificationPopUp* popup : popups) {
            // Where a click on its body (which runs the popup's own list) lands, then its text.
            const QPoint body = popup->MessageLabel()->mapToGlobal(popup->MessageLabel()->rect().center());
            line += " body at " + std::to_string(body.x()) + "," + std::to_string(body.y());
            line += " \"" + popup->MessageLabel()->text().toStdString() + "\"";
            for (QPushButton* b : popup->Buttons()) {
                if (!b->isVisible()) continue;
                const QPoint c = b->mapToGlobal(b->rect().center());
                line += " button \"" + b->text().toStdString() + "\" at " + std::to_string(c.x()) + "," +
                        std::to_string(c.y());
            }
            line += ";";
        }
        return line;
    });
}
