#pragma once
// The rows of the manage-group-chats window: one live row widget per visible room with its
// name, an "owner" badge, the member count and last activity, and Delete (owner) or Leave
// (member) behind a confirmation. Qt thread only.
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <set>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Windows/Chat/ChatTypes.h"

class QLabel;
class QMessageBox;
class QPushButton;
class QTimer;

// What the rows do outside themselves; the chats pane and tests set their own.
struct ManageGroupChatsHooks : RegisteredHooks<ManageGroupChatsHooks> {
    // Asks the room service for the room's owner, admin and member lists.
    std::function<void(const UIDBare& room)> requestAffiliationLists;
    // Takes the chat out of the chats pane (recent row, docked widget, group list).
    std::function<void(const ChatItemId_t& chat)> deleteChat;
    std::function<void(const std::string& roomName)> destroyRoom;
    std::function<void(const std::string& roomName)> quitRoom;

    static ManageGroupChatsHooks Defaults();

    ZUMI_SLOTS(ManageGroupChatsHooks, requestAffiliationLists, deleteChat, destroyRoom, quitRoom)
};

class ManageGroupChatsItemWidget : public QWidget {
public:
    explicit ManageGroupChatsItemWidget(QWidget* parent = nullptr);
    void SetModelIndex(const QModelIndex& index);
    // The confirmations; each returns the box it opened (shown with open()).
    QMessageBox* ConfirmDelete();
    QMessageBox* ConfirmLeave();
    const std::string& RoomName() const { return roomName_; }

private:
    QMessageBox* OpenConfirmation(const QString& title, const QString& text, const QString& cautionText,
                                  std::function<void()> onCaution);

    QLabel* labGroupName_ = nullptr;
    QWidget* ownerWidget_ = nullptr;
    QLabel* labOwner_ = nullptr;
    QLabel* labInfo_ = nullptr;
    QPushButton* btnDelete_ = nullptr;
    QPushButton* btnLeave_ = nullptr;
    std::string roomName_;
};

class ManageGroupChatsItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ManageGroupChatsItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private slots:
    void p_OnClearNonVisibleEditors();

private:
    QPointer<QAbstractItemView> view_;
    QTimer* timer_ = nullptr;
    mutable std::set<QPersistentModelIndex> openEditors_;
};

class ManageGroupChatsListView : public QListView {
    Q_OBJECT
public:
    explicit ManageGroupChatsListView(QWidget* parent = nullptr);
    ~ManageGroupChatsListView() override;

    // Asks the affiliation lists of every listed room not asked yet: once per room while the
    // window is open (binding a row asks nothing, and an answer re-binds rows).
    void RequestAffiliationLists();

protected:
    void showEvent(QShowEvent* event) override;

private:
    ManageGroupChatsItemDelegate* delegate_ = nullptr;
    std::set<uint64_t> asked_;
};
