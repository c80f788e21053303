#pragma once
// The member list of a room: members sorted by invitation, affiliation, presence and name,
// and the context menu through which owners and admins promote, demote and remove members.
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QSortFilterProxyModel>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"

// The status icon of a presence value as the contacts pages show it (unknown values: offline).
std::string MemberStatusIcon(int status);

class MUCChatMemberListModel;
class QLabel;
class QTimer;

// One member's row: presence icon, name, the owner's star and the role as tool tip.
class MUCMemberWidget : public QWidget {
    Q_OBJECT
public:
    MUCMemberWidget(const UIDBare& member, QWidget* parent = nullptr);
    void SetStatus(int status);
    void SetName(const std::string& name);
    QLabel* NameLabel() const { return m_nameLabel; }
    QLabel* OwnerIcon() const { return m_ownerIcon; }

    int m_affiliation = 0;
    bool m_invited = false;

private:
    UIDBare m_member;
    std::string m_name;
    QLabel* m_statusIcon = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_ownerIcon = nullptr;
};

// Keeps one member row widget open per painted row and closes those scrolled away.
class CMUCMemberListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CMUCMemberListItemDelegate(QAbstractItemView* view);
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
    QAbstractItemView* m_view;
    QTimer* m_timer;
    mutable QList<QPersistentModelIndex> m_open;
};

class CMUCMemberListSortFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};

// One entry of a member's context menu. affiliation < 0: no room request (a direct message).
struct MemberMenuEntry {
    QString text;
    QString confirmation;  // "%1%" is the member's (escaped) name
    QString button;
    int affiliation = -1;  // the new affiliation; -1 for the other kinds
    bool remove = false;
    bool directMessage = false;
};

// The entries for a member of the given affiliation, seen by a user of affiliation own.
std::vector<MemberMenuEntry> MemberMenuEntries(int own, int memberAffiliation, bool visitRoom);

class MUCMemeberListView : public QListView {
    Q_OBJECT
public:
    explicit MUCMemeberListView(QWidget* parent = nullptr);

    // The menu for the row at a position of the viewport; null when none is offered (own row,
    // empty space, a visit room of someone else). The caller owns it.
    QMenu* BuildContextMenu(const QPoint& position);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private slots:
    void p_showContextMenu(const QPoint& position);

private:
    MUCChatMemberListModel* p_Source() const;
    void p_Confirm(const QString& title, const QString& text, const QString& button, std::function<void()> action);
};
