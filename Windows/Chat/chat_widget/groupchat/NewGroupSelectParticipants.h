#pragma once
// The first step of starting a chat with several contacts: a token input with a search popup of
// the contacts; "Chat" opens the one-to-one chat for one contact, an available group chat with
// exactly the chosen members, or else the name entry that creates the group. Qt thread only.
#include <QPointer>
#include <memory>
#include <string>

#include "Windows/Chat/chat_widget/groupchat/NewGroupWindows.h"

class CChatListSortFilterModel;
class CInviteUserListView;
class ChatMain;
class QtMultiSelectInput;
struct multiSelectInputItemInfo_t;

class NewGroupSelectParticipants : public GroupSmallWindow {
    Q_OBJECT
public:
    explicit NewGroupSelectParticipants(ChatMain* chatMain);
    ~NewGroupSelectParticipants() override;

    QtMultiSelectInput* Input() const { return m_input; }
    CInviteUserListView* Popup() const { return m_popup; }
    CChatListSortFilterModel* PopupModel() const { return m_popupModel; }
    QPushButton* ChatButton() const { return m_btnChat; }

public slots:
    void p_OnBtnChat();
    void p_OnRemoveChatParticipantUserFromSelection(const std::shared_ptr<multiSelectInputItemInfo_t>& info);
    void p_AddParticipantInputTextChanged();
    void p_OnSearchChatListContactSelected(const std::string& zumiid);
    void p_OnMultiSelectParticipantInputFocusChange(bool focus);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void p_PlacePopup();

    QPointer<ChatMain> m_chatMain;
    QtMultiSelectInput* m_input = nullptr;
    CInviteUserListView* m_popup = nullptr;
    CChatListSortFilterModel* m_popupModel = nullptr;
    QPushButton* m_btnChat = nullptr;
};

// Opens the participant selection on the Qt thread (or raises the one open).
void newGroupSelectParticipantsWindow(ChatMain* chatMain);
NewGroupSelectParticipants* OpenNewGroupSelectParticipants();
