#pragma once
// Starting a group chat: the name entry that creates the room and invites the participants,
// the warning shown near or at the limit on group chats, and the creation itself.
#include <QMainWindow>
#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// CreateGroupChat through the group chat windows' room requests.
UIDBare CreateGroupChatForNewGroup(const std::vector<UIDBare>& participants, const std::string& name);

// A frameless small window: dragged by any free area, emits onClose when closed.
class GroupSmallWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit GroupSmallWindow(QWidget* parent = nullptr);

signals:
    void onClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

class GroupChatLimitWarningWindow : public GroupSmallWindow {
    Q_OBJECT
public:
    GroupChatLimitWarningWindow(bool hardLimit, QWidget* parent, std::function<void()> manageCallback);
    void SetLimitReached(bool hardLimit);
    QLabel* Title() const { return m_title; }
    QLabel* Description() const { return m_description; }

public slots:
    void p_OnBtnNotNow();
    void p_OnBtnManageGroupChats();

private:
    std::function<void()> m_callback;
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
};

// Opens the warning (or retitles the one open); continuation runs when the user goes on.
void ShowGroupChatLimitWarning(bool hardLimit, std::function<void()> continuation);
GroupChatLimitWarningWindow* OpenGroupChatLimitWarning();

// The look both steps of starting a group share (font, flat buttons, lists, scroll bars).
QString NewGroupStepStyleSheet();
// The title row's buttons of both steps, coloured after the "theme" property.
QString NewGroupTitleButtonStyleSheet();

class NewGroupEnterName : public GroupSmallWindow {
    Q_OBJECT
public:
    NewGroupEnterName(QMainWindow* previous, std::vector<UIDBare> participants);

    QLineEdit* NameEditor() const { return m_edit; }
    QPushButton* CreateButton() const { return m_btnCreate; }
    QPushButton* BackButton() const { return m_btnBack; }
    QListWidget* ParticipantsList() const { return m_list; }
    const std::vector<UIDBare>& Participants() const { return m_participants; }

public slots:
    void p_OnBtnBack();
    void p_OnBtnCreate();
    void p_OnTextChanged(const QString& text);
    void p_OnReturnPressed();

private:
    void p_Create();
    void p_Finish();

    QMainWindow* m_previous = nullptr;
    std::vector<UIDBare> m_participants;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_btnCreate = nullptr;
    QPushButton* m_btnBack = nullptr;
    QListWidget* m_list = nullptr;
};

// Runs the opening of a window of the flow on the Qt thread after the current event: through
// the Qt thread service, or queued to the application while that service does not run.
void PostGroupWindowOpening(std::function<void()> open);

// Opens the name entry on the Qt thread (or raises the one open, keeping its participants).
void newGroupEnterNameWindow(QMainWindow* previous, std::vector<UIDBare> participants);
NewGroupEnterName* OpenNewGroupEnterName();
