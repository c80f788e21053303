// The test build's watchers of the chats page: what the process tests read from the log
// (rows, previews, positions where a pointer reaches a control, member lists) and the pictures
// they keep. Qt thread only. Message text reaches the log only where a test asks for it.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "Tools/Debug/zumiLog.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_display/chat_display_items/MessageBubble.h"
#include "Windows/Chat/chat_display/chat_display_items/SmallItems.h"
#include "Windows/Chat/chat_display/message_component_impl/MessageParts.h"
#include "Windows/Chat/chat_widget/ChatWidget.h"
#include "Windows/Chat/chat_widget/ConversationActions.h"
#include "Windows/Chat/chat_widget/ReactionSelectorWidget.h"
#include "Windows/Chat/chat_widget/groupchat/GroupChat.h"
#include "Windows/Chat/chat_widget/groupchat/GroupChatParticipantDialogs.h"
#include "Windows/Chat/chat_widget/groupchat/NewGroupSelectParticipants.h"
#include "Windows/Chat/chat_widget/groupchat/NewGroupWindows.h"
#include "Windows/Chat/chat_widget/singlechat/SingleChat.h"
#include "Windows/Chat/chat_widget/visitchat/VisitChat.h"
#include "Windows/Chat/group_chats/GroupChatListModel.h"
#include "Windows/Chat/group_chats/MergedRecentAndContactsTree.h"
#include "Windows/Chat/recent_chats/RecentChatListModel.h"
#include "Windows/Chat/recent_chats/RecentChatListView.h"
#include "Windows/Chat/shared_content/ChatSharedContentModel.h"
#include "Windows/QtGUI/QtMultiSelectInput.h"
#include "Windows/address_book/ContactsTreeTypes.h"
#include "Windows/main/InviteUserList.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/main/ZumiMainWindowSidebar.h"
#include "zumi-hooks/PageWatchers.h"

namespace {

// Qt thread, once per one-to-one window: logs where its info button is, where the "Links" row
// is once the side panel shows, and each link of the panel with its title.
void WatchSharedLinksForTest(SingleChat* chat) {
    auto* info = chat->findChild<QPushButton*>("btnShowInfo");
    if (!info || !chat->Actions()) return;
    const QPoint infoAt = info->mapTo(info->window(), info->rect().center());
    zumiLog("Chat info button at " + std::to_string(infoAt.x()) + "," + std::to_string(infoAt.y()), 1);
    if (chat->property("zumiTestLinksWatched").toBool()) return;
    chat->setProperty("zumiTestLinksWatched", true);
    QObject::connect(info, &QPushButton::clicked, chat, [chat] {
        QTimer::singleShot(300, chat, [chat] {
            auto* links = chat->findChild<QWidget*>("infoActionLinks");
            if (!links || !links->isVisible()) return;
            const QPoint at = links->mapTo(links->window(), links->rect().center());
            zumiLog("Chat Links row at " + std::to_string(at.x()) + "," + std::to_string(at.y()), 1);
        });
    });
    // The contact request bar: its message as shown and where "Mark as Spam" is, on each change.
    auto* barTimer = new QTimer(chat);
    barTimer->setInterval(200);
    QObject::connect(barTimer, &QTimer::timeout, chat, [chat, shownBar = std::string()]() mutable {
        auto* bar = chat->findChild<QWidget*>("ContactRequestWidget");
        auto* message = bar ? bar->findChild<QLabel*>("labMessage") : nullptr;
        auto* spam = bar ? bar->findChild<QPushButton*>("btnMarkAsSpam") : nullptr;
        std::string now = "Chat request bar hidden";
        if (bar && bar->isVisible() && message && spam) {
            const QPoint at = spam->mapTo(spam->window(), spam->rect().center());
            now = "Chat request bar \"" + message->text().toStdString() + "\" (" +
                  (message->textFormat() == Qt::PlainText ? "plain" : "rich") + "), Mark as Spam at " +
                  std::to_string(at.x()) + "," + std::to_string(at.y());
        }
        // Its confirmation box, a window of its own: the confirm button in the box's coordinates.
        if (auto* box = chat->window()->findChild<QWidget*>("confirmMarkAsSpam"); box && box->isVisible())
            if (auto* confirm = box->findChild<QPushButton*>("btnCall")) {
                const QPoint at = confirm->mapTo(confirm->window(), confirm->rect().center());
                now += "; confirm at " + std::to_string(at.x()) + "," + std::to_string(at.y());
            }
        if (now == shownBar) return;
        shownBar = now;
        zumiLog(now, 1);
    });
    barTimer->start();
    ChatSharedContentModel* model = chat->Actions()->LinksModel();
    auto* timer = new QTimer(chat);
    timer->setSingleShot(true);
    timer->setInterval(150);
    QObject::connect(timer, &QTimer::timeout, chat, [model] {
        std::string rows;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QString title = index.data(ChatSharedContentModel::TitleRole).toString();
            rows += (rows.empty() ? "" : ", ") + index.data(ChatSharedContentModel::UrlRole).toString().toStdString() +
                    " \"" + title.toStdString() + "\"";
        }
        zumiLog("Chat links: " + rows, 1);
    });
    RestartOnChangesForTest(model, timer);
}

// Logs the chats page's recent rows after each change (coalesced) and saves the main
// window's picture to ZUMI_TEST_CHATS_GRAB.
void WatchChatsRowsForTest(ZumiMainWindow* window, ChatMain* page) {
    auto* timer = new QTimer(page);
    timer->setSingleShot(true);
    timer->setInterval(150);
    QPointer<ZumiMainWindow> owner(window);
    QObject::connect(timer, &QTimer::timeout, page, [owner, page] {
        if (!owner) return;
        std::string rows;
        const RecentChatListModel* model = page->RecentModel();
        for (int row = 0; row < model->rowCount(); ++row)
            if (const auto item = model->index(row, 0).data(RecentChatItemRole).value<recentChatItemInfoPtr_t>())
                rows += (rows.empty() ? "" : ", ") + item->uid.account_name() + " unread " +
                        std::to_string(item->unreadCount) + (item->isArchived ? " archived" : "");
        zumiLog("Chats page: " + rows, 1);
        // ZUMI_TEST_CHATS_PREVIEWS: also the rows as the list shows them (sorted, archived ones
        // left out) with each preview, and the Chats entry's badge. Message text reaches the
        // log only in this test build, and only when asked.
        if (std::getenv("ZUMI_TEST_CHATS_PREVIEWS")) {
            std::string shown;
            const QAbstractItemModel* view = page->Form()->listRecentChat->model();
            for (int row = 0; view && row < view->rowCount(); ++row)
                if (const auto item = view->index(row, 0).data(RecentChatItemRole).value<recentChatItemInfoPtr_t>())
                    shown += (shown.empty() ? "" : ", ") + item->uid.account_name() + " unread " +
                             std::to_string(item->unreadCount) + " \"" + item->latestText + "\"";
            ZumiMainWindowSidebarItem* entry = owner->SidebarItemWidget(SidebarItemType::Chats);
            zumiLog("Chats list (badge " + std::to_string(entry ? entry->Count() : -1) + "): " + shown, 1);
        }
        // Where a pointer reaches the first row, in the main window's coordinates.
        QListView* list = page->Form()->listRecentChat;
        if (list->model() && list->model()->rowCount() > 0) {
            const QPoint at = list->viewport()->mapTo(list->window(), list->visualRect(list->model()->index(0, 0)).center());
            zumiLog("Chats page first row at " + std::to_string(at.x()) + "," + std::to_string(at.y()), 1);
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                const QModelIndex index = list->model()->index(row, 0);
                const auto item = index.data(RecentChatItemRole).value<recentChatItemInfoPtr_t>();
                const QPoint center = list->viewport()->mapTo(list->window(), list->visualRect(index).center());
                if (item)
                    zumiLog("Chats page row " + item->uid.account_name() + " at " + std::to_string(center.x()) + "," +
                                std::to_string(center.y()),
                            1);
            }
        }
        // And the input box of the open conversation.
        if (ChatWidget* open = page->p_GetActiveChatWidget())
            if (auto* input = open->findChild<ChatInputBox*>()) {
                const QPoint at = input->mapTo(input->window(), input->rect().center());
                zumiLog("Chats page input at " + std::to_string(at.x()) + "," + std::to_string(at.y()), 1);
            }
        if (ChatWidget* open = page->p_GetActiveChatWidget()) LogShownPictureForTest(open);
        if (ChatWidget* open = page->p_GetActiveChatWidget())
            if (auto* single = dynamic_cast<SingleChat*>(open)) WatchSharedLinksForTest(single);
        if (const char* path = std::getenv("ZUMI_TEST_CHATS_GRAB")) owner->grab().save(QString::fromUtf8(path), "PNG");
        // ZUMI_TEST_CLOSE_CHAT=<account>: its row's close button, once the row is listed; the
        // archived list's picture then goes to ZUMI_TEST_CHATS_GRAB_ARCHIVED.
        static bool closed = false;
        const char* closeAccount = std::getenv("ZUMI_TEST_CLOSE_CHAT");
        if (!closeAccount) return;
        const ChatItemId_t chat{UID(closeAccount, GetDefaultUserDomain()), ChatTypeSingle};
        const auto item = page->RecentModel()->GetRecentChatItem(chat);
        if (!item) return;
        if (!closed) {
            closed = true;
            // The road of the row's close button.
            if (const auto& close = GetRecentChatPaneHooks().closeChat) close(chat);
        } else if (item->isArchived) {
            if (const char* path = std::getenv("ZUMI_TEST_CHATS_GRAB_ARCHIVED")) {
                const int mode = page->ViewMode();
                page->SetViewMode(2);
                owner->grab().save(QString::fromUtf8(path), "PNG");
                page->SetViewMode(mode);
            }
        }
    });
    QAbstractItemModel* model = page->Form()->listRecentChat->model();
    if (!model) return;
    RestartOnChangesForTest(model, timer);
    timer->start();
}

}  // namespace

// Every `ms`, while `owner` lives, logs what `line` gives when it differs from the last line
// logged; an empty line logs nothing.
void LogEachNewLineForTest(QObject* owner, int ms, std::function<std::string()> line) {
    auto* timer = new QTimer(owner);
    timer->setInterval(ms);
    auto last = std::make_shared<std::string>();
    QObject::connect(timer, &QTimer::timeout, owner, [line = std::move(line), last] {
        std::string now = line();
        if (now.empty() || now == *last) return;
        *last = std::move(now);
        zumiLog(*last, 1);
    });
    timer->start();
}

namespace {

// Qt thread, ZUMI_TEST_CONVERSATION_IDS: the open conversation's message ids in display order,
// the first message at the top of its view and where a pointer reaches the view, logged each
// time one of them changes. Ids only, never message text; with ZUMI_TEST_CONVERSATION_LINKS each
// text message's id is followed by the number of links its row shows, as "id[links=n]".
void WatchConversationForTest(ChatMain* page) {
    const bool links = std::getenv("ZUMI_TEST_CONVERSATION_LINKS") != nullptr;
    LogEachNewLineForTest(page, 250, [page, links]() -> std::string {
        ChatWidget* open = page->p_GetActiveChatWidget();
        auto* view = open ? open->findChild<ChatDisplayBox*>() : nullptr;
        auto* model = view ? qobject_cast<ChatMessageListModel*>(view->model()) : nullptr;
        if (!model || !view->isVisible()) return {};
        std::string ids;
        int count = 0;
        for (int row = 0; row < model->rowCount(); ++row)
            if (const auto message = model->MessageAt(row)) {
                ids += " " + message->msgId;
                if (const auto* text = dynamic_cast<const ChatTextFields*>(message.get()); links && text) {
                    size_t shown = 0;
                    for (size_t at = text->html.find("<a href="); at != std::string::npos;
                         at = text->html.find("<a href=", at + 1))
                        ++shown;
                    ids += "[links=" + std::to_string(shown) + "]";
                }
                ++count;
            }
        std::string top = "-";
        for (int row = view->indexAt(QPoint(view->viewport()->width() / 2, 1)).row();
             row >= 0 && row < model->rowCount(); ++row)
            if (const auto message = model->MessageAt(row)) {
                top = message->msgId;
                break;
            }
        const QPoint at = view->viewport()->mapTo(view->window(), view->viewport()->rect().center());
        const std::string line = "Conversation at " + std::to_string(at.x()) + "," + std::to_string(at.y()) +
                                 " (top " + top + ", " + std::to_string(count) + " messages):" + ids;
        return line;
    });
}

// A widget's centre in screen coordinates, as "x,y": where a test's pointer reaches it.
std::string ScreenCentreForTest(QWidget* w) {
    const QPoint at = w->mapToGlobal(w->rect().center());
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}

// A widget's centre in its own window's coordinates, as "x,y": where a test clicks it.
std::string WindowCentreForTest(QWidget* w) {
    const QPoint at = w->mapTo(w->window(), w->rect().center());
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}

// Qt thread, ZUMI_TEST_CHAT_SIDE_MENU: where the open one-to-one chat's side menu has "Copy All
// Messages" and "Delete" while it shows, and the clear-history confirmation while it is open:
// its text, whether that is shown plain or as markup, and where its Delete button is on the
// screen (a window of its own).
void WatchChatSideMenuForTest(ChatMain* page) {
    LogEachNewLineForTest(page, 200, [page]() -> std::string {
        auto* chat = dynamic_cast<SingleChat*>(page->p_GetActiveChatWidget());
        if (!chat) return "Chat side menu: no one-to-one chat open";
        auto* copy = chat->findChild<QWidget*>("infoActionCopyAll");
        auto* remove = chat->findChild<QWidget*>("infoActionDelete");
        std::string line = "Chat side menu hidden";
        if (copy && remove && copy->isVisible() && remove->isVisible())
            line = "Chat side menu: Copy All Messages at " + WindowCentreForTest(copy) + ", Delete at " +
                   WindowCentreForTest(remove);
        auto* box = chat->findChild<QMessageBox*>("clearHistoryConfirmation");
        auto* label = box ? box->findChild<QLabel*>("qt_msgbox_label") : nullptr;
        auto* confirm = box ? box->findChild<QPushButton*>("btnCaution") : nullptr;
        if (box && box->isVisible() && label && confirm)
            line += "; confirmation \"" + label->text().toStdString() + "\" (" +
                    (label->textFormat() == Qt::PlainText ? "plain" : "rich") + "), Delete on the screen at " +
                    ScreenCentreForTest(confirm);
        return line;
    });
}

// Qt thread, ZUMI_TEST_GROUP_LIMIT: whether the group chat limit warning shows, with its title.
void WatchGroupChatLimitForTest(ChatMain* page) {
    LogEachNewLineForTest(page, 200, [page]() -> std::string {
        GroupChatLimitWarningWindow* warning = page->LimitWarningWindow();
        if (!warning) return "Group chat limit warning none";
        const bool main = page->window()->isVisible();
        return std::string("Group chat limit warning ") + (warning->isVisible() ? "shown" : "hidden") + " \"" +
               warning->Title()->text().toStdString() + "\" over a " + (main ? "shown" : "hidden") + " main window";
    });
}

// ZUMI_TEST_REACTIONS: each shown bubble of the open one-to-one chat with where a pointer
// reaches it, the reactions it shows and its reaction button while that shows, and the open
// reaction picker's cells; screen coordinates, logged whenever they change. Ids, never text.
void WatchReactionsForTest(ChatMain* page) {
    LogEachNewLineForTest(page, 200, [page]() -> std::string {
        auto* chat = dynamic_cast<SingleChat*>(page->p_GetActiveChatWidget());
        if (!chat || !chat->isVisible() || !chat->Actions()) return {};
        auto* model = chat->GetMessageModel();
        const auto where = ScreenCentreForTest;
        std::string line = "Chat reactions:";
        for (CMessageBubble* bubble : chat->DisplayBox()->findChildren<CMessageBubble*>()) {
            const QModelIndex index = ConversationActions::MapToSourceIndex(bubble->Index());
            const auto message = index.isValid() && index.model() == model ? model->MessageAt(index.row()) : nullptr;
            if (!message || !bubble->isVisible()) continue;
            line += " " + message->msgId + " at " + where(bubble->msgContainer) + " [";
            const ReactionsBubbleWidget* shown = bubble->reactionsBubble;
            if (shown->isVisible())
                for (const QString& emoji : shown->Emojis())
                    line += emoji.toStdString() + std::to_string(shown->Count(emoji));
            line += "] button " + (bubble->btnReaction && bubble->btnReaction->isVisible() ? where(bubble->btnReaction) : std::string("-")) + ";";
        }
        line += " picker";
        if (auto* picker = qobject_cast<ReactionSelectorWidget*>(chat->Actions()->ReactionSelector());
            picker && picker->isVisible()) {
            const std::vector<QRectF> cells = picker->CellRects();
            for (size_t i = 0; i < cells.size() && i < static_cast<size_t>(picker->Emojis().size()); ++i) {
                const QPoint at = picker->mapToGlobal(cells[i].center().toPoint());
                line += " " + picker->Emojis()[static_cast<int>(i)].toStdString() + " at " + std::to_string(at.x()) +
                        "," + std::to_string(at.y());
            }
        } else {
            line += " -";
        }
        return line;
    });
}

// ZUMI_TEST_GROUP_CHAT: the open group chat's state, the rows of its info menu and where its
// "Leave Group" and "Archive" rows and an open confirmation's action button are, logged
// whenever they change.
void WatchGroupChatForTest(ChatMain* page) {
    if (!std::getenv("ZUMI_TEST_GROUP_CHAT")) return;
    LogEachNewLineForTest(page, 300, [page]() -> std::string {
        auto* chat = dynamic_cast<GroupChat*>(page->p_GetActiveChatWidget());
        if (!chat || !chat->isVisible()) return {};
        // Positions in each widget's own window (the confirmation is a window of its own).
        auto where = [](QWidget* w) {
            const QPoint at = w->mapTo(w->window(), w->rect().center());
            return std::to_string(at.x()) + "," + std::to_string(at.y());
        };
        std::string line = "Group chat: state " + std::to_string(chat->UIState()) + " add " +
                           (chat->AddParticipantButton()->isVisible() ? "1" : "0") + " rename " +
                           (chat->NameEditor()->isEnabled() ? "1" : "0") + " members " +
                           chat->ParticipantCountLabel()->text().toStdString() + " menu " +
                           chat->InfoMenuTexts().join("|").toStdString();
        const auto onScreen = ScreenCentreForTest;
        if (QWidget* leave = chat->InfoMenuRow("Leave Group"); leave && leave->isVisible()) {
            line += " leave at " + where(leave) + " leave on screen at " + onScreen(leave);
        }
        if (QWidget* archive = chat->InfoMenuRow("Archive"); archive && archive->isVisible())
            line += " archive on screen at " + onScreen(archive);
        for (QWidget* box : chat->window()->findChildren<QMessageBox*>())
            if (box->isVisible())
                if (auto* caution = box->findChild<QPushButton*>("btnCaution"))
                    line += " box " + static_cast<QMessageBox*>(box)->windowTitle().toStdString() + " caution at " +
                            where(caution) + " box " + static_cast<QMessageBox*>(box)->windowTitle().toStdString() +
                            " caution on screen at " + onScreen(caution);
        return line;
    });
}

// ZUMI_TEST_CLINIC: the open visit chat's room, state, member count and info menu, where its
// input and its rows are on the screen, and the texts of its rows (system rows in brackets), logged whenever they change.
void WatchVisitChatForTest(ChatMain* page) {
    LogEachNewLineForTest(page, 300, [page]() -> std::string {
        auto* chat = dynamic_cast<VisitChat*>(page->p_GetActiveChatWidget());
        if (!chat || !chat->isVisible()) return {};
        std::string line = "Visit chat: " + chat->RoomName() + " state " + std::to_string(chat->UIState()) +
                           " members " + chat->ParticipantCountLabel()->text().toStdString() + " menu " +
                           chat->InfoMenuTexts().join("|").toStdString() + " input on screen at " +
                           ScreenCentreForTest(chat->InputBar()->inputbox);
        // Where its rows show: a wheel turned there scrolls them (older pages come at the top).
        if (auto* list = chat->findChild<ChatDisplayBox*>()) line += " list on screen at " + ScreenCentreForTest(list);
        line += " rows";
        ChatMessageListModel* model = chat->GetMessageModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            const auto message = model->MessageAt(row);
            if (const auto system = std::dynamic_pointer_cast<SystemMessageData>(message))
                line += " [" + system->text + "]";
            else if (const auto text = std::dynamic_pointer_cast<ChatTextFields>(message))
                line += " " + text->body + ";";
        }
        return line;
    });
}

// ZUMI_TEST_GROUP_CHAT: where the open group chat's add button is and, while the
// add-participants window is open, where its input, its done button and each suggestion are
// (each in its own window's coordinates), logged whenever they change.
void WatchParticipantPickerForTest(ChatMain* page) {
    if (!std::getenv("ZUMI_TEST_GROUP_CHAT")) return;
    LogEachNewLineForTest(page, 300, [page]() -> std::string {
        auto* chat = dynamic_cast<GroupChat*>(page->p_GetActiveChatWidget());
        if (!chat || !chat->isVisible()) return {};
        auto where = [](QWidget* w, QPoint at) {
            at = w->mapTo(w->window(), at);
            return std::to_string(at.x()) + "," + std::to_string(at.y());
        };
        std::string line;
        if (chat->AddParticipantButton()->isVisible())
            line = "Group chat add button at " + where(chat->AddParticipantButton(), chat->AddParticipantButton()->rect().center());
        // The call button and the call picker, at screen positions.
        if (chat->CallButton()->isVisible())
            line += "; Group chat call button on screen at " + ScreenCentreForTest(chat->CallButton());
        for (auto* picker : chat->window()->findChildren<GroupChatSelectCallParticipants*>())
            if (picker->isVisible())
                line += std::string("; Call members: call ") + (picker->CallButton()->isEnabled() ? "on" : "off") + " \"" +
                        picker->CallButton()->text().toStdString() + "\" on screen at " +
                        ScreenCentreForTest(picker->CallButton());
        for (auto* picker : chat->window()->findChildren<GroupChatAddParticipantWindow*>()) {
            if (!picker->isVisible()) continue;
            QtMultiSelectInput* input = picker->Input();
            line += "; Add participants: input at " + where(input, input->rect().center()) + " done at " +
                    where(picker->DoneButton(), picker->DoneButton()->rect().center()) + " chosen " +
                    std::to_string(input->GetItems().size());
            CInviteUserListView* list = picker->SuggestionList();
            if (!list->isVisible() || !list->model()) continue;
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                const QModelIndex index = list->model()->index(row, 0);
                const auto contact = index.data().value<contactInfoPtr_t>();
                const QRect rect = list->visualRect(index);
                if (contact && list->viewport()->rect().contains(rect.center()))
                    line += " suggestion " + contact->account + " at " + where(list->viewport(), rect.center());
            }
        }
        return line;
    });
}

// ZUMI_TEST_NEW_GROUP: where the new-group flow's controls are on the screen (global
// positions: each window of the flow is a top-level of its own), logged whenever they change.
void WatchNewGroupForTest(ChatMain* page) {
    if (!std::getenv("ZUMI_TEST_NEW_GROUP")) return;
    auto* timer = new QTimer(page);
    timer->setInterval(300);
    auto last = std::make_shared<std::string>();
    auto seen = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, page, [page, last, seen] {
        const auto at = ScreenCentreForTest;
        std::string line;
        QPushButton* start = page->Form()->btnNewChat;
        if (start->isVisible() && start->isEnabled()) line += "New group: start at " + at(start) + "\n";
        NewGroupSelectParticipants* select = OpenNewGroupSelectParticipants();
        NewGroupEnterName* name = OpenNewGroupEnterName();
        if (select && select->isVisible()) {
            line += "New group: select input at " + at(select->Input()) + " chips " +
                    std::to_string(select->Input()->GetItems().size()) + " chat " +
                    (select->ChatButton()->isEnabled() ? "1" : "0") + " at " + at(select->ChatButton()) + "\n";
            CInviteUserListView* popup = select->Popup();
            if (popup->isVisible() && popup->model())
                for (int row = 0; row < popup->model()->rowCount(); ++row) {
                    const QModelIndex index = popup->model()->index(row, 0);
                    const auto contact = index.data().value<contactInfoPtr_t>();
                    const QRect rect = popup->visualRect(index);
                    if (!contact || rect.isEmpty() || !popup->viewport()->rect().contains(rect.center())) continue;
                    const QPoint p = popup->viewport()->mapToGlobal(rect.center());
                    line += "New group: popup " + contact->account + " at " + std::to_string(p.x()) + "," +
                            std::to_string(p.y()) + "\n";
                }
        }
        if (name && name->isVisible())
            line += std::string("New group: name shown create ") + (name->CreateButton()->isEnabled() ? "1" : "0") + "\n";
        if (select || name) *seen = true;
        if (*seen && !select && !name) line += "New group: flow closed\n";
        if (line == *last) return;
        *last = line;
        for (size_t from = 0, end; (end = line.find('\n', from)) != std::string::npos; from = end + 1)
            zumiLog(line.substr(from, end - from), 1);
    });
    timer->start();
}

// Qt thread: logs each room's member list when it changes ("Group members team_chat: bob,dave")
// and, after each search keystroke settles, the search sections ("Chats search: Recent Chats 1,
// Contacts 2, Groups 1") with the window's picture to ZUMI_TEST_SEARCH_GRAB.
void WatchChatGroupsForTest(ZumiMainWindow* window, ChatMain* page) {
    GroupChatListModel* groups = page->GroupModel();
    auto logMembers = [groups](const QModelIndex& first, const QModelIndex& last) {
        for (int row = first.row(); row <= last.row(); ++row) {
            const auto room = groups->index(row, 0).data().value<groupChatItemInfoPtr_t>();
            if (!room || !room->members) continue;
            std::string names;
            for (const UIDBare& user : room->members->GetMemberIds())
                names += (names.empty() ? "" : ",") + user.account_name();
            zumiLog("Group members " + room->groupId.account_name() + ": " + names, 1);
        }
    };
    QObject::connect(groups, &QAbstractItemModel::dataChanged, page, logMembers);
    auto* settle = new QTimer(page);
    settle->setSingleShot(true);
    settle->setInterval(400);
    QPointer<ZumiMainWindow> owner(window);
    QObject::connect(settle, &QTimer::timeout, page, [owner, page] {
        if (!owner) return;
        QLineEdit* field = page->Form()->searchChatInput;
        const QPoint at = field->mapTo(field->window(), field->rect().center());
        zumiLog("Chats search field at " + std::to_string(at.x()) + "," + std::to_string(at.y()), 1);
        const MergedListModelsIntoTreeModel* tree = page->MergedTree();
        if (!tree) return;
        std::string sections;
        for (int row = 0; row < tree->rowCount(); ++row) {
            const QModelIndex header = tree->index(row, 0);
            sections += (sections.empty() ? "" : ", ") + header.data(MergedHeaderTitleRole).toString().toStdString() +
                        " " + std::to_string(tree->rowCount(header));
        }
        zumiLog("Chats search: " + sections, 1);
        if (const char* path = std::getenv("ZUMI_TEST_SEARCH_GRAB")) owner->grab().save(QString::fromUtf8(path), "PNG");
    });
    QObject::connect(page->Form()->searchChatInput, &QLineEdit::textChanged, settle, [settle] { settle->start(); });
    settle->start();
}

// The chats pane's loading animation, logged when it turns on or off ("Chats page loading
// on"/"off"); once it is off the window's picture goes to ZUMI_TEST_CHATS_GRAB as well.
void WatchChatsLoadingForTest(ZumiMainWindow* window, ChatMain* page) {
    auto* timer = new QTimer(page);
    timer->setInterval(200);
    QPointer<ZumiMainWindow> owner(window);
    auto shown = std::make_shared<int>(-1);
    QObject::connect(timer, &QTimer::timeout, page, [owner, page, shown] {
        const int now = page->Form()->labLoadingAllChatsAnim->isHidden() ? 0 : 1;
        if (!owner || now == *shown) return;
        *shown = now;
        if (!now)
            if (const char* path = std::getenv("ZUMI_TEST_CHATS_GRAB")) owner->grab().save(QString::fromUtf8(path), "PNG");
        zumiLog(std::string("Chats page loading ") + (now ? "on" : "off"), 1);
    });
    timer->start();
}

// ZUMI_TEST_QUIET: "GUI thread quiet" is logged once the Qt thread has handled no event but
// timer ticks for half a second, "GUI thread busy" when it handles others again: a test that
// sends input while the thread is quiet knows that nothing but the input can wake it. The
// caret stays steady: the blink of a focused input box (the pane opens its first chat, whose
// box takes the keyboard once the window is shown) repaints twice a second, which would
// never let the thread be quiet and would wake it for the input all the same.
// Every event Qt delivers passes here, on any thread: an application event filter sees only
// the events of Qt's main thread, and when the GUI thread is wrongly not that one (the fault
// such a test looks for) it would see none and call the thread quiet at all times.
std::atomic<QThread*> g_quietGuiThread{nullptr};
std::atomic<int> g_quietGuiEvents{0};

bool CountGuiEventForTest(void** data) {
    const auto* event = static_cast<const QEvent*>(data[1]);
    if (event && event->type() != QEvent::Timer && QThread::currentThread() == g_quietGuiThread.load())
        g_quietGuiEvents.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void WatchGuiQuietForTest(ChatMain* page) {
    QApplication::setCursorFlashTime(0);
    g_quietGuiThread.store(page->thread());
    static const bool registered = QInternal::registerCallback(QInternal::EventNotifyCallback, CountGuiEventForTest);
    (void)registered;
    auto* timer = new QTimer(page);
    timer->setInterval(100);
    auto quietTicks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, page, [quietTicks] {
        if (g_quietGuiEvents.exchange(0, std::memory_order_relaxed) != 0) {
            if (*quietTicks >= 5) zumiLog("GUI thread busy", 1);
            *quietTicks = 0;
            return;
        }
        if (++*quietTicks == 5) zumiLog("GUI thread quiet", 1);
    });
    timer->start();
}

}  // namespace

void WatchChatsPageForTest(ZumiMainWindow* window, ChatMain* page) {
    WatchChatsRowsForTest(window, page);
    WatchChatsLoadingForTest(window, page);
    if (std::getenv("ZUMI_TEST_QUIET")) {
        // Nothing of the test build may wake the GUI thread here: the test looks at a quiet one.
        WatchGuiQuietForTest(page);
    } else {
        // The first row also moves without a change of the rows (the loading animation above
        // the list comes and goes): its place is logged again whenever it moved.
        LogEachNewLineForTest(page, 300, [page]() -> std::string {
            QListView* list = page->Form()->listRecentChat;
            if (!list->isVisible() || !list->model() || list->model()->rowCount() == 0) return {};
            const QPoint at =
                list->viewport()->mapTo(list->window(), list->visualRect(list->model()->index(0, 0)).center());
            return "Chats page first row at " + std::to_string(at.x()) + "," + std::to_string(at.y());
        });
    }
    if (std::getenv("ZUMI_TEST_CONVERSATION_IDS")) WatchConversationForTest(page);
    // Once, for this main window and the ones a sign-in again makes.
    if (std::getenv("ZUMI_TEST_CHAT_TYPING")) WatchChatTypingForTest(qApp);
    if (std::getenv("ZUMI_TEST_REACTIONS")) WatchReactionsForTest(page);
    if (std::getenv("ZUMI_TEST_CHAT_SIDE_MENU")) WatchChatSideMenuForTest(page);
    if (std::getenv("ZUMI_TEST_GROUP_LIMIT")) WatchGroupChatLimitForTest(page);
    WatchChatGroupsForTest(window, page);
    WatchGroupChatForTest(page);
    WatchParticipantPickerForTest(page);
    WatchNewGroupForTest(page);
    WatchCallWindowsForTest(page);
    WatchVideoWindowsForTest(page);
    WatchMeetingWindowForTest(page);
    if (std::getenv("ZUMI_TEST_RECENT_CALLS")) WatchRecentCallsForTest(window);
    if (std::getenv("ZUMI_TEST_CLINIC")) {
        WatchClinicPageForTest(window);
        WatchVisitChatForTest(page);
    }
}
