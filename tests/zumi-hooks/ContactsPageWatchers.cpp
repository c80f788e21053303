// The test build's watcher of the Contacts page. Qt thread only.
#include <QAbstractItemModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <string>

#include "Tools/Debug/zumiLog.h"
#include "Windows/address_book/AddressBookWidget.h"
#include "Windows/address_book/CAddressBookViewGUI.h"
#include "Windows/address_book/ContactsRowWidgets.h"
#include "Windows/address_book/ContactsTreeTypes.h"
#include "Windows/address_book/ReminderWindow.h"
#include "Windows/address_book/ContactsPageDump.h"
#include "Windows/address_book/ContactsTreeView.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/main/ZumiMainWindowSidebar.h"
#include "zumi-hooks/PageWatchers.h"

// Qt thread: logs the Contacts page's tree and the sidebar's request count after each change
// (coalesced) and saves the main window's picture to ZUMI_TEST_CONTACTS_GRAB.
void WatchContactsPageForTest(ZumiMainWindow* window, AddressBookWidget* page) {
    // Both timers are children of the page and go away with it.
    auto* timer = new QTimer(page);
    // Each change starts the wait again, so a burst gives one dump: changes at 0, 100 and 200 ms
    // are logged at 350 ms.
    timer->setSingleShot(true);
    timer->setInterval(150);
    QPointer<ZumiMainWindow> owner(window);
    // The page is the connection's context, so the slot cannot run after the page is gone and a
    // plain pointer is enough. The window has no such tie and needs the QPointer.
    QObject::connect(timer, &QTimer::timeout, page, [owner, page] {
        if (!owner) return;
        ZumiMainWindowSidebarItem* entry = owner->SidebarItemWidget(SidebarItemType::Contacts);
        // -1 means the sidebar has no Contacts entry, as distinct from an entry with a count of 0.
        zumiLog("Contacts page (badge " + std::to_string(entry ? entry->Count() : -1) + "): " + DumpContactsPage(*page), 1);
        // Where a pointer reaches each contact's name, in screen coordinates.
        ContactsTreeView* tree = page->contactsTreeView;
        const QAbstractItemModel* rows = tree->model();
        for (int row = 0; rows && row < rows->rowCount(); ++row) {
            const QModelIndex group = rows->index(row, 0);
            for (int child = 0; child < rows->rowCount(group); ++child) {
                const QModelIndex index = rows->index(child, 0, group);
                const contactInfoPtr_t contact = ContactInfoOf(index);
                const QRect box = tree->visualRect(index);
                if (!contact || box.isEmpty()) continue;
                // A third of the way across, not the centre: a row from x 10 with width 300 gives
                // x 110 in the viewport.
                const QPoint at = tree->viewport()->mapToGlobal(QPoint(box.left() + box.width() / 3, box.center().y()));
                zumiLog("Contacts page row " + contact->account + " at " + std::to_string(at.x()) + "," +
                            std::to_string(at.y()),
                        1);
            }
        }
        // The same path is written at each dump, so the file holds the latest picture.
        if (const char* path = std::getenv("ZUMI_TEST_CONTACTS_GRAB")) owner->grab().save(QString::fromUtf8(path), "PNG");
    });
    // The tree must have its model by now: the signals are tied to this object, and a model set
    // later would not be followed.
    const QAbstractItemModel* model = page->contactsTreeView->model();
    RestartOnChangesForTest(model, timer);
    // Logs the starting state even if the model never changes.
    timer->start();

    // The row under the pointer shows its buttons: where its video button is, and each reminder
    // window that opens, with its text.
    auto* poll = new QTimer(page);
    // Hovering and opening a reminder are not changes of the tree's model, so they are polled.
    poll->setInterval(100);
    // The last logged values must outlive each tick; the shared pointers let the lambda, whose
    // captures are const, update them.
    auto lastButton = std::make_shared<std::string>();
    auto lastReminder = std::make_shared<QPointer<ReminderWindow>>();
    QObject::connect(poll, &QTimer::timeout, page, [page, lastButton, lastReminder] {
        ContactsTreeView* tree = page->contactsTreeView;
        bool shown = false;
        for (ContactsItemWidget* row : page->findChildren<ContactsItemWidget*>()) {
            if (!row->isVisible() || !row->btnStartVideoCall->isVisible()) continue;
            const QPoint center = row->btnStartVideoCall->mapToGlobal(row->btnStartVideoCall->rect().center());
            // The contact is found by place: the row's centre is mapped to the screen, then into
            // the viewport, and the tree is asked which index lies there.
            const contactInfoPtr_t contact =
                ContactInfoOf(tree->indexAt(tree->viewport()->mapFromGlobal(row->mapToGlobal(row->rect().center()))));
            if (!contact) continue;
            // The row's tool tip names the status the row shows.
            const QString tip = row->toolTip();
            // A tip holding "Status: Away<br>" gives "Status: Away"; without the word the status
            // is empty.
            const qsizetype from = tip.indexOf("Status: ");
            const std::string status = from < 0 ? "" : tip.mid(from).section('<', 0, 0).toStdString();
            const std::string line = "Contacts page video button of " + contact->account + " at " +
                                     std::to_string(center.x()) + "," + std::to_string(center.y()) + " (" + status + ")";
            if (line != *lastButton) zumiLog(line, 1);
            *lastButton = line;
            shown = true;
        }
        // Buttons shown again after they were hidden are logged again.
        if (!shown) lastButton->clear();
        ReminderWindow* reminder = CurrentReminderWindow();
        // Waits until the message has text, then logs each window once. The QPointer clears when
        // that window is destroyed, so a later one is logged even at the same address.
        if (reminder && reminder->isVisible() && !reminder->labMessage->text().isEmpty() && *lastReminder != reminder) {
            *lastReminder = reminder;
            const QPoint ok = reminder->btnOK->mapToGlobal(reminder->btnOK->rect().center());
            zumiLog("Reminder window: " + reminder->labMessage->text().toStdString() + " (OK at " +
                        std::to_string(ok.x()) + "," + std::to_string(ok.y()) + ")",
                    1);
        }
    });
    poll->start();
}

// The caller sets the timer's interval and single shot. Calling start() on a running timer begins
// its wait anew, and the connections end with the model or the timer.
void RestartOnChangesForTest(const QAbstractItemModel* model, QTimer* timer) {
    auto later = [timer] { timer->start(); };
    QObject::connect(model, &QAbstractItemModel::dataChanged, timer, later);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, timer, later);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, timer, later);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, timer, later);
    QObject::connect(model, &QAbstractItemModel::modelReset, timer, later);
}
