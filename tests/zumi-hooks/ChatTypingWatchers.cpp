// The test build's watcher for the tests that type into chats (ZUMI_TEST_CHAT_TYPING). It follows
// whichever main window is current, so a sign-in again (which makes a new main window) is
// watched as the first one was. Positions are in the main window's coordinates, where a test
// clicks. Qt thread only.
#include <QAbstractItemModel>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QTreeView>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <string>

#include "Tools/Debug/zumiLog.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/Chat/chat_widget/ChatWidget.h"
#include "Windows/Chat/chat_widget/singlechat/SingleChat.h"
#include "Windows/Chat/group_chats/MergedRecentAndContactsTree.h"
#include "Windows/Chat/recent_chats/RecentChatListView.h"
#include "Windows/Chat/recent_chats/RecentChatTypes.h"
#include "Windows/address_book/AddressBookWidget.h"
#include "Windows/address_book/ContactsTreeTypes.h"
#include "Windows/address_book/ContactsTreeView.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/main/ZumiMainWindowSidebar.h"
#include "zumi-hooks/PageWatchers.h"

namespace {

std::string TypingAt(QWidget* w, QPoint local) {
    const QPoint at = w->mapTo(w->window(), local);
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}

ChatMain* TypingChatsPage(ZumiMainWindow* window) { return window ? qobject_cast<ChatMain*>(window->ChatsPage()) : nullptr; }

// Each visible row of `view` whose account `account` gives, as " name at x,y".
void TypingRows(QAbstractItemView* view, const QModelIndex& parent, std::string& line,
                const std::function<std::string(const QModelIndex&)>& account) {
    QAbstractItemModel* model = view->model();
    if (!model) return;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        const QRect rect = view->visualRect(index);
        const std::string name = account(index);
        if (!name.empty() && !rect.isEmpty() && view->viewport()->rect().contains(rect.center()))
            line += " " + name + " at " + TypingAt(view->viewport(), rect.center());
        TypingRows(view, index, line, account);
    }
}

// The clicks and key strokes the main window has handled (each counted at its release), and with
// ZUMI_TEST_CHAT_KEYS each key press as the widgets get it: a test reads where the keyboard is
// once its own input was handled.
int g_typingInputs = 0;

class TypingInputsForTest : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonRelease || type == QEvent::KeyRelease)
            if (ZumiMainWindow* window = ZumiMainWindow::Current(); window && watched == window->windowHandle())
                ++g_typingInputs;
        if (type == QEvent::KeyPress && watched->isWidgetType() && keys_)
            zumiLog(std::string("Key ") + std::to_string(static_cast<QKeyEvent*>(event)->key()) + " to " +
                        watched->metaObject()->className() + " \"" + watched->objectName().toStdString() + "\"",
                    1);
        return false;
    }

private:
    const bool keys_ = std::getenv("ZUMI_TEST_CHAT_KEYS") != nullptr;
};

}  // namespace

void WatchChatTypingForTest(QObject* owner) {
    qApp->installEventFilter(new TypingInputsForTest(owner));
    // Where the keyboard is: the main window's focus widget, by class and object name.
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        ZumiMainWindow* window = ZumiMainWindow::Current();
        if (!window || !window->isVisible()) return {};
        QWidget* focus = window->focusWidget();
        std::string line = "Keyboard in nothing";
        if (focus)
            line = std::string("Keyboard in ") + focus->metaObject()->className() + " \"" +
                   focus->objectName().toStdString() + "\"";
        // The conversation that holds it.
        for (QWidget* w = focus; w; w = w->parentWidget())
            if (auto* chat = dynamic_cast<ChatWidget*>(w)) {
                line += " of the chat with " + chat->GetChatId().uid.account_name() + (chat->isVisible() ? "" : " (hidden)");
                break;
            }
        // Keys go to the window the desktop gave the keyboard to.
        QWindow* keys = QGuiApplication::focusWindow();
        if (!window->isActiveWindow())
            line += std::string(" (window inactive, keys to ") +
                    (keys ? keys->metaObject()->className() + std::string(" \"") + keys->title().toStdString() + "\"" : "none") + ")";
        return line + ", after input " + std::to_string(g_typingInputs);
    });
    // The page shown, the sidebar's Chats and Contacts entries, the open chat and its title as
    // the header shows it.
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        ZumiMainWindow* window = ZumiMainWindow::Current();
        if (!window || !window->isVisible()) return {};
        std::string line = "Typing page";
        ChatMain* chats = TypingChatsPage(window);
        if (chats && chats->isVisible()) line += " chats";
        if (window->ContactsPage() && window->ContactsPage()->isVisible()) line += " contacts";
        // Which main window this is: a sign-in again makes a new one.
        static QPointer<ZumiMainWindow> seen;
        static int windows = 0;
        if (seen != window) {
            seen = window;
            ++windows;
        }
        line += "; main window " + std::to_string(windows);
        for (const auto& [name, type] :
             {std::pair{"; chats entry at ", SidebarItemType::Chats}, std::pair{"; contacts entry at ", SidebarItemType::Contacts}})
            if (QWidget* entry = window->SidebarItemWidget(type); entry && entry->isVisible())
                line += name + TypingAt(entry, QPoint(std::min(entry->width() / 2, 28), entry->height() / 2));
        if (chats && chats->isVisible())
            if (auto* open = dynamic_cast<SingleChat*>(chats->p_GetActiveChatWidget()))
                if (auto* title = open->findChild<QLabel*>("contact"))
                    line += "; open chat " + open->GetChatId().uid.account_name() + " titled \"" +
                            title->text().toStdString() + "\"";
        return line;
    });
    // The chats list's rows as shown, each with its preview (this test build's opt-in).
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        ChatMain* chats = TypingChatsPage(ZumiMainWindow::Current());
        if (!chats || !chats->isVisible() || !chats->Form()->listRecentChat->isVisible()) return {};
        std::string line = "Chats rows:";
        TypingRows(chats->Form()->listRecentChat, {}, line, [](const QModelIndex& index) -> std::string {
            const auto item = index.data(RecentChatItemRole).value<recentChatItemInfoPtr_t>();
            return item ? item->uid.account_name() + " \"" + item->latestText + "\"" : std::string();
        });
        return line;
    });
    // Room in the chats list below its last row, where a click reaches the list itself.
    LogEachNewLineForTest(owner, 200, []() -> std::string {
        ChatMain* chats = TypingChatsPage(ZumiMainWindow::Current());
        if (!chats || !chats->isVisible()) return {};
        QListView* list = chats->Form()->listRecentChat;
        if (!list->isVisible() || !list->model()) return {};
        const int rows = list->model()->rowCount();
        const int below = rows > 0 ? list->visualRect(list->model()->index(rows - 1, 0)).bottom() + 1 : 0;
        const int height = list->viewport()->height();
        if (height - below < 20) return {};
        return "Chats list blank at " + TypingAt(list->viewport(), QPoint(list->viewport()->width() / 2, (below + height) / 2));
    });
    // The chats search's rows (recent chats and contacts) while it shows them.
    LogEachNewLineForTest(owner, 200, []() -> std::string {
        ChatMain* chats = TypingChatsPage(ZumiMainWindow::Current());
        if (!chats || !chats->isVisible() || !chats->Form()->listAllChat->isVisible()) return {};
        std::string line = "Chats search rows:";
        TypingRows(chats->Form()->listAllChat, {}, line, [](const QModelIndex& index) -> std::string {
            if (const auto contact = index.data(Qt::DisplayRole).value<contactInfoPtr_t>()) return contact->account;
            if (const auto recent = index.data(RecentChatItemRole).value<recentChatItemInfoPtr_t>())
                return recent->uid.account_name();
            return {};
        });
        return line;
    });
    // The Contacts page's contact rows while it shows.
    LogEachNewLineForTest(owner, 200, []() -> std::string {
        ZumiMainWindow* window = ZumiMainWindow::Current();
        auto* contacts = window ? qobject_cast<AddressBookWidget*>(window->ContactsPage()) : nullptr;
        if (!contacts || !contacts->isVisible()) return {};
        std::string line = "Contacts rows:";
        TypingRows(contacts->contactsTreeView, {}, line, [](const QModelIndex& index) -> std::string {
            const contactInfoPtr_t contact = ContactInfoOf(index);
            return contact ? contact->account : std::string();
        });
        return line;
    });
}
