#pragma once
// The widgets that draw one row of the contacts tree (a contact, a group) and the picture of
// a dragged contact. The delegate renders hidden templates of them for every row and makes a
// live one for the row under the mouse.
#include <QPersistentModelIndex>
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QTreeView;
class ContactsTreeView;
class UIDBare;

class ContactsItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit ContactsItemWidget(QWidget* parent = nullptr);
    void SetModelIndex(const QModelIndex& index);

    std::function<void(const UIDBare&)> contactClickHandler;
    QLabel* labStatus;
    QLabel* labUserDisplayName;
    QPushButton* btnStartChat;
    QPushButton* btnStartVideoCall;

public slots:
    void p_OnClickChat();
    void p_OnClickVideoCall();
    void p_resizeElements();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void ShowButtons(bool show);
    QWidget* spacer_;
    QPersistentModelIndex index_;
};

class ContactsGroupItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit ContactsGroupItemWidget(QWidget* parent = nullptr);
    void SetModelIndex(const QModelIndex& index, QWidget* view);

    std::function<void(const std::string&)> groupClickHandler;
    bool expandable = true;
    QPushButton* btnCollapse;
    QPushButton* btnExpand;
    QLabel* labDisplayName;
    QWidget* labNotificationCountContainer;
    QLabel* labNotificationCount;

public slots:
    void expand();
    void collapse();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QTreeView* view_ = nullptr;
    QPersistentModelIndex index_;
};

class ContactsItemDrag : public QWidget {
    Q_OBJECT
public:
    ContactsItemDrag();
    void SetText(const std::string& text);
    QLabel* labUserDisplayName;
};

// The tool tip of a contact row: three escaped rows of a rich-text table.
QString ContactToolTip(const std::string& account, const std::string& displayName, const std::string& statusName,
                       bool rightToLeft);
