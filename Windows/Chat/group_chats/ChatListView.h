#pragma once
// A flat list of chat partners (contacts of the contacts list model, or group chats of
// GroupChatListModel): the sort/filter proxy, the list view that turns a click into a
// selection signal, the delegate that keeps a live row widget on every visible row, and that
// row widget. Qt thread only.
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QWidget>
#include <set>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "Windows/Chat/group_chats/GroupChatListModel.h"
#include "Windows/QtGUI/PersistentEditors.h"
#include "Windows/address_book/ContactsTreeTypes.h"

class QLabel;
class QTimer;
class RecentChatListModel;

// The contact's name as the chat lists show it: "first last", else the account.
std::string ChatListContactName(const contactInfo_t& contact);
// Case-insensitive containment of UTF-8 texts; an empty needle is always contained.
bool ChatListContains(const QString& haystack, const QString& needle);

class CChatListSortFilterModel : public QSortFilterProxyModel {
public:
    explicit CChatListSortFilterModel(QObject* parent = nullptr);

    void SetSearchText(const QString& text);
    void AddExcludedUser(const UIDBare& user);
    void RemoveExcludedUser(const UIDBare& user);
    void ClearExcludedUsers();
    // 0 both kinds; 1 groups only; 2 contacts only.
    void SetShowKinds(int kinds);
    void SetHideGroups(bool hide);
    void SetContactStateFilter(bool filter);
    void SetHideRecentChats(bool hide);
    void SetHideInactiveGroups(bool hide);
    void SetGroupSortByActivity(bool sortGroupsByActivity, bool newestFirst);
    // Orders groups by activity; not owned.
    void SetRecentChatListModel(RecentChatListModel* model);
    // Whether contacts without a one-to-one recent chat are left out (the no-launch-address-book
    // mode); read from the runtime settings unless a test sets it.
    void SetNoLaunchAddressBookMode(bool on);

    // The chats pane's recent-chat list, which the recent-chat tests ask (whatever model the
    // proxy orders by).
    static void SetPaneRecentModel(RecentChatListModel* model);

    const QString& SearchText() const { return searchText_; }
    bool HideRecentChats() const { return hideRecentChats_; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    RecentChatListModel* RecentLookup() const;
    bool NoLaunchAddressBook() const;

    QString searchText_;
    std::set<uint64_t> excludedUsers_;
    bool hideGroups_ = false;
    bool contactStateFilter_ = false;
    bool hideRecentChats_ = false;
    bool hideInactiveGroups_ = false;
    bool sortGroupsByActivity_ = false;
    bool newestFirst_ = true;
    QPointer<RecentChatListModel> recentChatListModel_;
    int showKinds_ = 0;
    int noLaunchMode_ = -1;  // -1: from the runtime settings
};

// The first row of the model whose group is the room; invalid when none.
QModelIndex FindGroupChatRow(QAbstractItemModel* model, const UIDBare& groupUID);

class ChatListItemWidget : public QWidget {
public:
    explicit ChatListItemWidget(QWidget* parent = nullptr);
    void SetModelIndex(const QModelIndex& index);
    void UpdateElidedTexts();
    QString DisplayName() const { return QString::fromStdString(displayName_); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* labChatIcon_ = nullptr;
    QLabel* labChatDisplayName_ = nullptr;
    QLabel* labMisc_ = nullptr;
    QPersistentModelIndex index_;
    std::string displayName_;
    std::string miscText_;
};

class CChatListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CChatListItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    int OpenEditorCount() const { return static_cast<int>(openEditors_.size()); }

private slots:
    void p_OnClearNonVisibleEditors();

private:
    QPointer<QAbstractItemView> view_;
    QTimer* timer_ = nullptr;
    mutable std::set<QPersistentModelIndex> openEditors_;
};


class ChatListView : public QListView {
    Q_OBJECT
public:
    explicit ChatListView(QWidget* parent = nullptr);
    CChatListItemDelegate* Delegate() const { return delegate_; }

signals:
    void OnContactSelected(UIDBare userUID);
    void OnGroupSelected(UIDBare groupUID);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CChatListItemDelegate* delegate_ = nullptr;
    bool pressed_ = false;
};
