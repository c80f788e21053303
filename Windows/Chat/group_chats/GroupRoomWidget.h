#pragma once
// What the chats pane asks of a room's conversation widget (a group chat or a visit chat):
// the room widgets implement it beside ChatWidget, and the pane finds it with dynamic_cast on
// the docked widget of {room, kind}. Every operation does nothing unless the widget overrides
// it. Qt thread only.
#include <QDateTime>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/zumiMessageArchiveService/ArchivedContent.h"
#include "Windows/Chat/ChatTypes.h"
#include "Windows/Chat/chat_display/ChatItemData.h"
#include "Windows/Chat/chat_display/ChatMarkers.h"

class MUCChatMemberListModel;

class GroupRoomWidget {
public:
    // Room states: 0 loading, 1 the user is a member (input enabled), 2 no longer a member.
    static constexpr int kStateMember = 1;
    static constexpr int kStateNotMember = 2;

    virtual ~GroupRoomWidget() = default;
    virtual bool IsVisitChat() const { return false; }
    virtual void SetMemberListModel(MUCChatMemberListModel*) {}
    virtual void SetRoomName(const uiGroupChatInfo_t&) {}
    virtual void SetActiveState(int) {}
    virtual void AppendReceivedMessage(const UIDBare&, const std::string&, const std::string&, const QDateTime&) {}
    virtual void AppendReceivedStyledMessage(const UIDBare&, const std::string&, const std::string&, const QDateTime&,
                                             const XMPP::ChatMessageMarkup&) {}
    virtual void AppendReceivedImage(const UIDBare&, const std::string&, const std::string&, const QDateTime&) {}
    virtual void AppendReceivedFile(const UIDBare&, const FileMessageData&, const std::string&, const QDateTime&) {}
    // Adds "%1% joined the chat." / "%1% left the chat." with the member's display name.
    virtual void AppendMemberJoinedMessage(const std::string&) {}
    virtual void AppendMemberLeftMessage(const std::string&) {}
    virtual void SetPinnedMessages(const XMPP::GroupChatRoomRecvPinnedMessages&) {}
    virtual void AddPinnedMessage(const XMPP::GroupChatRoomRecvPublishedPinnedMessage&) {}
    virtual void RemovePinnedMessage(const std::string&) {}
    // Emit the widget's signals of the same names.
    virtual void UpdateChatMarker(const chatMarker_t&) {}
    virtual void UpdateReactions(const reactions_t&) {}
    virtual void UpdateUIControls() {}
};
