// The test build's watcher of the Contacts page. Qt thread only.
#include <QAbstractItemModel>
#include <QPointer>
#include <QTimer>

#include <cstdlib>
#include <string>

#include "Tools/Debug/zumiLog.h"
#include "Windows/address_book/AddressBookWidget.h"
#include "Windows/address_book/ContactsPageDump.h"
#include "Windows/address_book/ContactsTreeView.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/main/ZumiMainWindowSidebar.h"
#include "zumi-hooks/PageWatchers.h"

// Qt thread: logs the Contacts page's tree and the sidebar's request count after each change
// (coalesced) and saves the main window's picture to ZUMI_TEST_CONTACTS_GRAB.
void WatchContactsPageForTest(ZumiMainWindow* window, AddressBookWidget* page) {
    auto* timer = new QTimer(page);
    timer->setSingleShot(true);
    timer->setInterval(150);
    QPointer<ZumiMainWindow> owner(window);
    QObject::connect(timer, &QTimer::timeout, page, [owner, page] {
        if (!owner) return;
        ZumiMainWindowSidebarItem* entry = owner->SidebarItemWidget(SidebarItemType::Contacts);
        zumiLog("Contacts page (badge " + std::to_string(entry ? entry->Count() : -1) + "): " + DumpContactsPage(*page), 1);
        if (const char* path = std::getenv("ZUMI_TEST_CONTACTS_GRAB")) owner->grab().save(QString::fromUtf8(path), "PNG");
    });
    const QAbstractItemModel* model = page->contactsTreeView->model();
    RestartOnChangesForTest(model, timer);
    timer->start();
}

void RestartOnChangesForTest(const QAbstractItemModel* model, QTimer* timer) {
    auto later = [timer] { timer->start(); };
    QObject::connect(model, &QAbstractItemModel::dataChanged, timer, later);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, timer, later);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, timer, later);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, timer, later);
    QObject::connect(model, &QAbstractItemModel::modelReset, timer, later);
}
