/*
 * Declares the two windows, each of which hands its result to whoever is connected to its signal
 * and knows nothing of the request that follows. The raw pointers are widgets and models that Qt's
 * parent chain deletes, so no destructor has to. The accessors and the public slots let code
 * outside drive a window without mouse input.
 */
#pragma once
// The group chat's participant pickers: the window that picks contacts to invite into the room
// (a token input over the contact suggestions) and the window that picks the members to call.
// Frameless, deleted once closed. Qt thread only.
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Windows/Chat/chat_widget/groupchat/ChatMemberSelector.h"
#include "Windows/Chat/chat_widget/groupchat/NewGroupWindows.h"
#include "Windows/QtGUI/QtMultiSelectInput.h"

class CChatListSortFilterModel;
class CInviteUserListView;
class MUCChatMemberListModel;
class QLabel;
class QLineEdit;
class QPushButton;

// A contact is either a token in the input or a possible suggestion. Each slot that adds or
// removes a token has to keep the exclusions in m_model in step.
class GroupChatAddParticipantWindow : public GroupSmallWindow {
    Q_OBJECT
public:
    // users: those already in the room, never suggested.
    GroupChatAddParticipantWindow(std::vector<UIDBare> users, QWidget* parent = nullptr);
    ~GroupChatAddParticipantWindow() override;

    QtMultiSelectInput* Input() const { return multiSelectInviteUsers; }
    CInviteUserListView* SuggestionList() const { return m_list; }
    // Null when no contacts model was available at construction.
    CChatListSortFilterModel* SuggestionModel() const { return m_model; }
    QPushButton* DoneButton() const { return btnAddParticipantDone; }
    QPushButton* CancelButton() const { return btnCancelAddParticipants; }

signals:
    // Carries the token values, at least one.
    void OnInviteUsers(std::vector<std::string> usernames);

public slots:
    void p_OnBtnAddParticipantDone();
    void p_OnBtnCancel();
    void p_onInviteUserSelected(std::string zumiid);
    void p_InviteUserInputTextChanged();
    void p_OnRemoveInviteUserFromSelection(std::shared_ptr<multiSelectInputItemInfo_t> item);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Needed after each move of the input, as the list is a separate top-level window.
    void PlaceSuggestions();

    QPushButton* btnCancelAddParticipants = nullptr;
    QPushButton* btnAddParticipantDone = nullptr;
    QLabel* labAddParticipants = nullptr;
    QtMultiSelectInput* multiSelectInviteUsers = nullptr;
    CChatListSortFilterModel* m_model = nullptr;
    CInviteUserListView* m_list = nullptr;
};

// The checks are stored in the records of the given model, so opening this window marks every
// record there as selected.
class GroupChatSelectCallParticipants : public GroupSmallWindow {
    Q_OBJECT
public:
    GroupChatSelectCallParticipants(MUCChatMemberListModel* memberModel, QWidget* parent = nullptr);
    ~GroupChatSelectCallParticipants() override;

    ChatMemberSelectorView* MemberList() const { return memberList; }
    ChatMemberSelectorSortFilterModel* Proxy() const { return m_proxy; }
    QPushButton* CallButton() const { return btnCall; }
    QLineEdit* SearchInput() const { return searchMembersInput; }

signals:
    void filterChanged();
    // Never contains the user himself.
    void callMembersListDone(std::vector<UIDBare> users);

public slots:
    void p_OnBtnCall();
    void p_OnBtnCancel();
    void p_InputTextChanged(QString text);
    void p_checkedCountChanged();

private:
    // Runs once, from the constructor. Another call would add a second delegate and proxy with
    // their own connections.
    void SetMemberModel(MUCChatMemberListModel* memberModel);
    // The members to call: not the user, checked; in model order.
    std::vector<UIDBare> CheckedMembers() const;

    QPushButton* btnCancel = nullptr;
    QLabel* labTitle = nullptr;
    QLineEdit* searchMembersInput = nullptr;
    ChatMemberSelectorView* memberList = nullptr;
    QPushButton* btnCall = nullptr;
    // Stays null when the window was given no member model.
    QPointer<ChatMemberSelectorSortFilterModel> m_proxy;
    // Not owned; it becomes null when the model is destroyed first.
    QPointer<MUCChatMemberListModel> m_memberModel;
};
