#pragma once
// The chats pane's rooms: one row per known group chat room with its name, persistence, the
// user's presence in it, whether the server lists it as active, and its member list. Qt thread
// only. Every row's display role is the room's shared groupChatItemInfo_t.
#include <QAbstractItemModel>
#include <QMetaType>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Windows/Chat/ChatTypes.h"
#include "Windows/Chat/MUCChatMemberListModel.h"

struct groupChatItemInfo_t {
    UIDBare groupId;
    bool persistent = false;
    std::string name;
    MUCChatMemberListModel* members = nullptr;  // owned; handed to deleteLater with the record
    bool joined = false;
    bool active = false;
    uint64_t lastActivity = 0;  // ms since the epoch of the room's last recent-chat activity

    ~groupChatItemInfo_t();
};
using groupChatItemInfoPtr_t = std::shared_ptr<groupChatItemInfo_t>;
Q_DECLARE_METATYPE(groupChatItemInfoPtr_t)

// The cached meta type id of groupChatItemInfoPtr_t (registered on first use).
int GroupChatItemInfoMetaTypeId();

// The title of a room: the member-derived one while the room is not persistent, else its stored
// name, else "Unnamed Group Chat".
std::string GetGroupChatDisplayName(const groupChatItemInfo_t& record);
inline std::string GetGroupChatDisplayName(const groupChatItemInfoPtr_t& record) {
    return record ? GetGroupChatDisplayName(*record) : std::string();
}

// What the list reads outside itself; tests put their own in place.
struct GroupChatListEnvironment {
    // The stored name and persistence of a room (by room name); none without an archive.
    std::function<bool(const std::string& roomName, uiGroupChatInfo_t& info)> storedInfo;
    // The stored member accounts of each room (by room name). Runs off the Qt thread, once for
    // all the rooms of one list.
    std::function<std::map<std::string, std::vector<std::string>>(const std::vector<std::string>& roomNames)>
        storedMembers;
    // Runs a task off the Qt thread; empty runs it inline.
    std::function<void(std::function<void()> task)> background;

    static GroupChatListEnvironment Defaults();
};

// The environment the chats pane's list is made with; tests put theirs in place.
struct GroupChatListHooks : RegisteredHooks<GroupChatListHooks> {
    GroupChatListEnvironment environment = GroupChatListEnvironment::Defaults();

    ZUMI_SLOTS(GroupChatListHooks, environment)
};

class GroupChatListModel : public QAbstractItemModel {
public:
    explicit GroupChatListModel(QObject* parent = nullptr);
    GroupChatListModel(GroupChatListEnvironment environment, QObject* parent);
    ~GroupChatListModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    void UpdateActiveGroupList(const std::set<UIDBare>& activeRooms);
    void AddGroupChat(const UIDBare& room);
    int RemoveGroup(const UIDBare& room);
    void SetGroupChatInfo(const UIDBare& room, const uiGroupChatInfo_t& info);
    uiGroupChatInfo_t GetGroupName(const UIDBare& room) const;
    MUCChatMemberListModel* GetMemberListModel(const UIDBare& room) const;
    groupChatItemInfoPtr_t GetGroup(const UIDBare& room) const;
    void SetJoined(const UIDBare& room, bool joined);
    void SetActive(const UIDBare& room, bool active);
    bool IsGroupActive(const UIDBare& room) const;
    void ClearJoinedFlags();
    bool HasMember(const UIDBare& room, const UIDBare& user) const;
    void AddMemberToGroup(const UIDBare& room, const UIDBare& user);
    void RemoveMemberFromGroup(const UIDBare& room, const UIDBare& user);
    void SetMemberRoleAffiliation(const UIDBare& room, const UIDBare& user, int role, int affiliation);
    void UpdateMemberStatus(const UIDBare& user, int status);
    void UpdateMemberName(const UIDBare& user);
    void RefreshAllMembers();
    // The connection is gone: no member's presence or room role is known any more.
    void ClearAllPresence();
    // The room whose members are exactly the participants and the signed-in user (the user may
    // or may not be among the participants); of several, the smallest room identifier.
    groupChatItemInfoPtr_t FindGroupByParticipants(const std::vector<UIDBare>& participants) const;
    // The chats pane's list, for the windows that look rooms up (null while no pane exists).
    static void SetPaneModel(GroupChatListModel* model);
    static GroupChatListModel* PaneModel();
    // An active room whose members are exactly the participants and the user; empty when none.
    static UIDBare FindAvailableGroupByMembers(const std::vector<UIDBare>& participants);
    // Stored-member loads still running off the Qt thread.
    int PendingMemberLoads() const { return pendingLoads_; }

    bool loaded = false;

private:
    struct Rows;
    int RowOf(const UIDBare& room) const;
    void RowChanged(int row);
    groupChatItemInfoPtr_t MakeRecord(const UIDBare& room) const;
    void ApplyStoredMembers(uint64_t generation, const std::map<std::string, std::vector<std::string>>& stored);

    GroupChatListEnvironment env_;
    std::unique_ptr<Rows> rows_;
    uint64_t loadGeneration_ = 0;
    int pendingLoads_ = 0;
};
