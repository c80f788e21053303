// The test build's watcher of placing a call, ZUMI_TEST_CALL_WINDOWS=<account>: opens the chat
// with that contact once the address book holds it, then logs where the chat's video-call
// button is and the dialing window's rows with where their cancel controls are, each time
// they change. Screen positions: the dialing window is a top-level of its own.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <functional>
#include <memory>
#include <string>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/Chat/chat_widget/singlechat/SingleChat.h"
#include "Windows/DialingWindow/DialingWindow.h"
#include "Windows/address_book/CAddressBookViewGUI.h"
#include "Windows/meeting/CallBars.h"
#include "Windows/meeting/LevelIndicators.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "zumi-hooks/PageWatchers.h"

namespace {
std::string CallWindowsAt(QWidget* w, QPoint local) {
    const QPoint at = w->mapToGlobal(local);
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}

}  // namespace

void WatchCallWindowsForTest(ChatMain* page) {
    const char* account = std::getenv("ZUMI_TEST_CALL_WINDOWS");
    if (!account) return;
    const std::string contact = account;
    auto opened = std::make_shared<bool>(false);
    LogEachNewLineForTest(page, 250, [page, contact, opened]() -> std::string {
        if (!*opened) {
            auto model = CAddressBookModel::Instance();
            if (!page->isVisible() || !model || !model->IsContact(contact, CurrentXmppDomain(), false)) return {};
            StartChatWithContact(contact, page);
            *opened = true;
        }
        std::string line = "Call windows:";
        auto* chat = dynamic_cast<SingleChat*>(page->p_GetActiveChatWidget());
        QPushButton* call = chat ? chat->CallButton() : nullptr;
        if (call && call->isVisible() && call->isEnabled())
            line += " call button at " + CallWindowsAt(call, call->rect().center());
        DialingWindow* dialing = GetDialingWindow();
        if (!dialing || !dialing->isVisible()) return line + "; dialing none";
        line += "; dialing \"" + dialing->windowTitle().toStdString() + "\"";
        QTableView* table = dialing->Table();
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QModelIndex name = table->model()->index(row, 0);
            const QModelIndex cancel = table->model()->index(row, 2);
            line += "; row " + name.data(DialingTableModel::kAccountRole).toString().toStdString() + " \"" +
                    name.data().toString().toStdString() + "\" \"" +
                    table->model()->index(row, 1).data().toString().toStdString() + "\" cancel cell at " +
                    CallWindowsAt(table->viewport(), table->visualRect(cancel).center());
            if (auto* live = qobject_cast<DialingItemCancelBtn*>(table->indexWidget(cancel)))
                line += " live " + live->Account() + " at " + CallWindowsAt(live->Button(), live->Button()->rect().center());
        }
        if (dialing->CancelCallsButton()->isVisible())
            line += "; cancel calls at " + CallWindowsAt(dialing->CancelCallsButton(), dialing->CancelCallsButton()->rect().center());
        return line;
    });
}

// ZUMI_TEST_VIDEO_WINDOWS=<x>,<y>: each visible call window (remote or local, its user, its
// feed) with the screen rectangle of its picture and where its accept, decline and end-call
// buttons and its pin are when they show, and its traffic level once drawn; "none" without
// any. Two programs on one desktop without a window manager would stack their windows at the
// same place: each call window is moved once to a row of this program's own starting at
// (x, y), remote windows first.
void WatchVideoWindowsForTest(QObject* owner) {
    const char* origin = std::getenv("ZUMI_TEST_VIDEO_WINDOWS");
    if (!origin) return;
    int ox = 0, oy = 0;
    std::sscanf(origin, "%d,%d", &ox, &oy);
    auto placed = std::make_shared<std::set<QWidget*>>();
    LogEachNewLineForTest(owner, 250, [ox, oy, placed]() -> std::string {
        std::string line = "Video windows:";
        int shown = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<CVideoFeedWindow*>(top);
            if (!window || !window->isVisible()) continue;
            ++shown;
            if (placed->insert(window).second) window->move(ox + (window->IsLocal() ? 340 : 0), oy);
            line += std::string(window->IsLocal() ? " local " : " remote ") + window->User().account_name() + " feed " +
                    std::to_string(window->GetFeedId());
            if (auto* canvas = window->findChild<QWidget*>("videoCanvas")) {
                const QPoint at = canvas->mapToGlobal(QPoint(0, 0));
                line += " picture " + std::to_string(at.x()) + "," + std::to_string(at.y()) + "," +
                        std::to_string(canvas->width()) + "," + std::to_string(canvas->height());
            }
            if (auto* bar = window->findChild<VideoCallAcceptDeclineWidget*>(); bar && bar->isVisible()) {
                line += " accept at " + CallWindowsAt(bar->AcceptButton(), bar->AcceptButton()->rect().center());
                line += " decline at " + CallWindowsAt(bar->DeclineButton(), bar->DeclineButton()->rect().center());
            }
            if (auto* end = window->findChild<QPushButton*>("btnEndCall"); end && end->isVisible())
                line += " end call at " + CallWindowsAt(end, end->rect().center());
            if (QCheckBox* pin = window->PinCheckBox(); pin && pin->isVisible())
                line += " pin at " + CallWindowsAt(pin, pin->rect().center());
            if (NetworkTrafficIndicatorWidget* traffic = window->TrafficIndicator(); traffic && traffic->Level() >= 0)
                line += " traffic " + std::to_string(traffic->Level());
            line += ";";
        }
        return shown ? line : line + " none";
    });
}
