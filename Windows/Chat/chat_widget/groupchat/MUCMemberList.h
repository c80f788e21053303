#pragma once
// The member list of a room: members sorted by invitation, affiliation, presence and name,
// and the context menu through which owners and admins promote, demote and remove members.
#include <QListView>
#include <QSortFilterProxyModel>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class MUCChatMemberListModel;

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
