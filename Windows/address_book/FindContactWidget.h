#pragma once
// The find-contact pane: looks a person up in the service's directory, lists the users found
// (each row with "Chat" and "Add"), and invites an e-mail address nobody uses. One of six
// panels shows at a time; the search and the invitation run on a worker queue and are polled
// every 200 ms on a clock that tests can drive.
#include <QListView>
#include <QPersistentModelIndex>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/AddressBook/AddressBookSearch.h"

class QLabel;
class QMovie;
class QPushButton;
class QTimer;
class QToolButton;

namespace findcontact {
constexpr int kItemTypeRole = Qt::UserRole + 1;
constexpr int kTreeModelRole = Qt::UserRole + 5;
constexpr int kUserInfoRole = Qt::UserRole + 7;
constexpr int kItemTypeFoundUser = 7;
}  // namespace findcontact

class CFindContactListModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit CFindContactListModel(QObject* parent = nullptr);
    // One row per distinct user name, in the order received; a repeated name is left out.
    void SetSearchResults(const std::vector<AddressBookSearch::UserT>& results);
    void Clear();
    // The row's own copy of its result; null for another row.
    static AddressBookSearch::UserT* User(const QModelIndex& index);

private:
    std::map<std::string, std::shared_ptr<AddressBookSearch::UserT>> users_;
    std::map<std::string, QStandardItem*> rows_;
};

class FindContactItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit FindContactItemWidget(QWidget* parent = nullptr);
    void SetIndex(const QModelIndex& index);

    QLabel* labUserDisplayName = nullptr;
    QLabel* labUsername = nullptr;
    QToolButton* btnStartChat = nullptr;
    QToolButton* btnAdd = nullptr;

private slots:
    void p_OnBtnStartChat();
    void p_OnBtnAddUser();

private:
    QPersistentModelIndex index_;
};

class CFindContactListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CFindContactListItemDelegate(QObject* parent = nullptr);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(0, 40); }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The list was left: the live row goes.
    void CloseEditor();

public slots:
    void cellEntered(const QModelIndex& index);

private:
    QAbstractItemView* view_ = nullptr;
    FindContactItemWidget* painter_ = nullptr;
    QPersistentModelIndex hovered_;
    bool editorOpen_ = false;
};

class FindContactListView : public QListView {
    Q_OBJECT
public:
    explicit FindContactListView(QWidget* parent = nullptr);
    CFindContactListItemDelegate* Delegate() const { return delegate_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void p_CellEntered(const QModelIndex& index);

private:
    CFindContactListItemDelegate* delegate_ = nullptr;
};

class FindContactWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPollMs = 200;
    static constexpr uint32_t kSearchLimitMs = 20000;
    static constexpr uint32_t kInviteLimitMs = 10000;
    enum Panel { Searching = 0, Results, NotFound, Error, SendingInvite, InviteSent };

    explicit FindContactWidget(QWidget* parent = nullptr);
    ~FindContactWidget() override;

    // The panel on show; -1 when none.
    int CurrentPanel() const;
    CFindContactListModel* Model() const { return model_; }

    QLabel* labSearchingContact = nullptr;
    QLabel* labLoadingAnimation = nullptr;
    FindContactListView* findContactListView = nullptr;
    QLabel* labNotFoundMsg = nullptr;
    QLabel* labWarningSearchByEmail = nullptr;
    QPushButton* btnInviteToZumi = nullptr;
    QLabel* labErrorMsg = nullptr;
    QWidget* panelTrySearchAgain = nullptr;
    QPushButton* btnTrySearchAgain = nullptr;
    QWidget* panelTryInviteAgain = nullptr;
    QPushButton* btnTryInviteAgain = nullptr;
    QLabel* labInviteMsg = nullptr;
    QLabel* labSendingInviteAnimation = nullptr;
    QLabel* labInviteSent = nullptr;

signals:
    void StartSearch(const std::string& strSearch);
    void StartInvite(const std::string& address);

public slots:
    void p_StartSearch(const std::string& text);
    void p_StartInvite(const std::string& address);

private slots:
    void p_OnBtnInviteToZumi();
    void p_OnBtnTrySearchAgain();
    void p_OnBtnTryInviteAgain();
    void p_CheckSearchComplete();
    void p_CheckInviteResult();
    void p_SetTexts();

private:
    void p_ShowPanel(int id);
    void p_ShowError(bool search);

    QMovie* loading_ = nullptr;
    std::map<int, QWidget*> panels_;
    CFindContactListModel* model_ = nullptr;
    QTimer* searchTimer_ = nullptr;
    uint32_t searchDeadline_ = 0;
    std::string searchText_;
    QTimer* inviteTimer_ = nullptr;
    uint32_t inviteDeadline_ = 0;
    std::string invitedAddress_;
};
