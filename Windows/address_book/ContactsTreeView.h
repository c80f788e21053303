#pragma once
// The contacts tree: group and contact menus, moving a contact to another group by dragging
// it onto the group, and each group's expanded state kept across drags, searches and runs.
#include <QPoint>
#include <QTreeView>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"

class QAction;
class QMenu;
class CContactsTreeItemDelegate;

class ContactsTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit ContactsTreeView(QWidget* parent = nullptr);

    void SaveExpandedState();
    void RestoreExpandedState();
    void StoreExpandedStateToConfig();
    void ApplyExpandedStateFromConfig();

    CContactsTreeItemDelegate* Delegate() const { return delegate_; }
    // The menus the view would open for a row (the caller owns and shows them); null for none.
    QMenu* BuildContactMenu(const QModelIndex& index);
    QMenu* BuildGroupMenu(const QModelIndex& index);

    // Where the view's edits and the expanded flags go; the controller and the per-user
    // settings unless a test replaces them.
    struct Edits {
        std::function<void(const std::string& account, const std::string& server, const std::string& from,
                           const std::string& to)>
            moveContact;
        std::function<void(const std::string& account, const std::string& server, const std::string& group)>
            copyContact;
        std::function<void(const std::string& account, const std::string& server, const std::string& group)>
            removeFromGroup;
        std::function<void(const std::string& group)> removeGroup;
        std::function<void(const std::string& group, bool expanded)> storeExpanded;
        std::function<std::map<std::string, bool>()> loadExpanded;
        // Places a call; run on a thread of global dispatch queue 1.
        std::function<void(const UID& user)> callUser;
    };
    Edits edits;

    QAction* actionChatWithGroup;
    QAction* actionCallGroup;
    QAction* actionDeleteGroup;
    QAction* actionDeleteContact;

public slots:
    void p_OnCustomContextMenu(const QPoint& point);
    void p_CellEntered(const QModelIndex& index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The object a drop came from; only drags started by this view move contacts.
    virtual const QObject* DropSource(const QDropEvent* event) const;
    // Runs the drag loop; returns the action the drop took.
    virtual Qt::DropAction ExecDrag(QDrag* drag, Qt::DropActions actions);

private:
    void p_StartDrag(const QModelIndex& index);
    // The members of a group row worth calling (present, not the user) and those who have not
    // registered yet, in member order.
    void p_CollectGroupMembers(const QModelIndex& row, std::vector<UIDBare>& callable,
                               std::vector<UIDBare>& notRegistered) const;
    void p_OnActionChatWithGroup(const QPersistentModelIndex& row);
    void p_OnActionCallGroup(const QPersistentModelIndex& row);
    void p_OnActionDeleteGroup(const QPersistentModelIndex& row);
    void p_OnActionDeleteContact(const QPersistentModelIndex& row);
    void ClearRowSelection();

    bool leftPressed_ = false;
    QPoint pressPos_;
    bool stateSaved_ = false;
    std::map<std::string, bool> savedExpanded_;
    int savedScrollValue_ = 0;
    CContactsTreeItemDelegate* delegate_;
    bool dragging_ = false;
    bool restoring_ = false;
};
