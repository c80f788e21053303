#pragma once
// The window in which the user reviews his group chats, least recently active first, to leave
// or delete the ones he no longer uses and stay under the server's limit. Qt thread only.
#include "Windows/Chat/chat_widget/groupchat/NewGroupWindows.h"

class CChatListSortFilterModel;
class GroupChatListModel;
class ManageGroupChatsListView;
class RecentChatListModel;

class ManageGroupChatsWindow : public GroupSmallWindow {
    Q_OBJECT
public:
    // Neither model is owned; the recent chats give each room's last activity.
    ManageGroupChatsWindow(GroupChatListModel* groups, RecentChatListModel* recent, QWidget* parent);

    CChatListSortFilterModel* Proxy() const { return m_proxy; }
    ManageGroupChatsListView* List() const { return m_list; }
    QLabel* Description() const { return m_description; }

signals:
    // The group chat list changed: the list re-filters and re-sorts.
    void refresh();

public slots:
    void p_OnBtnDone();
    void p_refresh();

private:
    CChatListSortFilterModel* m_proxy = nullptr;
    ManageGroupChatsListView* m_list = nullptr;
    QLabel* m_description = nullptr;
};
