// The pane's rooms: the active-room list, stored members of rooms the user is not in (read once
// for all rooms, off the Qt thread), titles, and the room whose members are given participants.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "GroupsTestSupport.h"
#include "Windows/Chat/group_chats/ChatListView.h"
#include "support/QtWaitUntil.h"

namespace {

using namespace groupstest;

class GroupListTest : public GroupsTest {};

TEST_F(GroupListTest, ActiveListMarksKnownRoomsAppendsNewOnesAndLoadsStoredMembersOfTheOthers) {
    // Stored members are set for the two rooms that the active list will leave out, so they have
    // something to load.
    storedMembers["old"] = {"bob", "carol"};
    storedMembers["left"] = {"dave"};
    groups->AddGroupChat(Room("known"));
    groups->AddGroupChat(Room("old"));
    groups->AddGroupChat(Room("left"));
    groups->AddGroupChat(Room("known"));  // once only
    ASSERT_EQ(groups->rowCount(), 3);

    // "known" is in the list and gets marked, "fresh" is new and is appended, and "old" and "left"
    // are missing from it, which starts the load of their stored members.
    groups->UpdateActiveGroupList({Room("known"), Room("fresh")});
    EXPECT_TRUE(groups->loaded);
    ASSERT_EQ(groups->rowCount(), 4);
    const auto fresh = groups->GetGroup(Room("fresh"));
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->joined && fresh->active);
    EXPECT_EQ(groups->index(3, 0).data().value<groupChatItemInfoPtr_t>(), fresh);
    EXPECT_TRUE(groups->GetGroup(Room("known"))->joined);
    EXPECT_FALSE(groups->GetGroup(Room("known"))->active);  // the pane sets it
    EXPECT_FALSE(groups->GetGroup(Room("old"))->joined);

    // One query for both rooms the user is not in; their members arrive on the Qt thread.
    EXPECT_EQ(memberQueries, 1);
    // Still empty right after the call: the result is delivered through the event loop, which has
    // not run yet. The wait below runs it until no load is pending.
    EXPECT_EQ(groups->GetMemberListModel(Room("old"))->rowCount(), 0);
    ZUMI_TRY_COMPARE(groups->PendingMemberLoads(), 0);
    EXPECT_EQ(groups->GetMemberListModel(Room("old"))->rowCount(), 2);
    EXPECT_EQ(groups->GetMemberListModel(Room("left"))->rowCount(), 1);
    // "known" is a room the user is in, so no stored members are read for it.
    EXPECT_EQ(groups->GetMemberListModel(Room("known"))->rowCount(), 0);

    // A newer list wins over a load still on its way.
    groups->UpdateActiveGroupList({Room("known"), Room("fresh"), Room("old")});
    // "left" becomes joined while a load may still be pending. Its list has to keep the one member
    // it had, neither doubled nor emptied.
    groups->SetJoined(Room("left"), true);
    ZUMI_TRY_COMPARE(groups->PendingMemberLoads(), 0);
    EXPECT_EQ(groups->GetMemberListModel(Room("left"))->rowCount(), 1);

    // The return value is the number of rooms removed, so a second call for the same room gives 0.
    EXPECT_EQ(groups->RemoveGroup(Room("left")), 1);
    EXPECT_EQ(groups->RemoveGroup(Room("left")), 0);
    EXPECT_EQ(groups->rowCount(), 3);
}

TEST_F(GroupListTest, RoomTitles) {
    storedInfo["named"] = {true, "Team Room"};
    storedInfo["nonpersistent"] = {false, "Stored Name"};
    storedInfo["blank"] = {true, ""};
    groups->AddGroupChat(Room("named"));
    groups->AddGroupChat(Room("nonpersistent"));
    groups->AddGroupChat(Room("blank"));
    groups->AddGroupChat(Room("empty"));
    // A stored title counts when the room is persistent and the title isn't empty. Otherwise the
    // title is a fallback: "nonpersistent" ignores its stored name and has no members, so it reads
    // as empty, while "blank" is persistent and reads as unnamed.
    const struct {
        const char* room;
        const char* title;
    } cases[] = {{"named", "Team Room"},
                 {"nonpersistent", "Empty Group Chat"},
                 {"blank", "Unnamed Group Chat"},
                 {"empty", "Empty Group Chat"}};
    for (const auto& c : cases)
        EXPECT_EQ(GetGroupChatDisplayName(groups->GetGroup(Room(c.room))), c.title) << c.room;
    // The first member changes the fallback from empty to unnamed; a persistent title then
    // replaces it.
    groups->AddMemberToGroup(Room("nonpersistent"), User("bob"));
    EXPECT_EQ(GetGroupChatDisplayName(groups->GetGroup(Room("nonpersistent"))), "Unnamed Group Chat");
    groups->SetGroupChatInfo(Room("nonpersistent"), {true, "Renamed"});
    EXPECT_EQ(GetGroupChatDisplayName(groups->GetGroup(Room("nonpersistent"))), "Renamed");
    EXPECT_EQ(groups->GetGroupName(Room("absent")).roomName, "");
}

TEST_F(GroupListTest, FindGroupByParticipantsComparesMemberSets) {
    AddRoom("b1", {"alice", "bob", "carol"});
    AddRoom("a0", {"alice", "bob", "carol"});  // same members, appended later
    AddRoom("nouser", {"bob", "dave"});
    AddRoom("more", {"alice", "bob", "dave", "carol"});
    // Two rooms have the same members, and the one with the smaller id has to win whichever was
    // added first, so the expected room is worked out from the ids.
    const UIDBare smaller = Room("a0").id() < Room("b1").id() ? Room("a0") : Room("b1");
    // The member sets have to be equal once the user is counted in. {"bob"} becomes alice and bob,
    // which no room has exactly, and "nouser" is refused because alice is not in it.
    const struct {
        const char* name;
        std::vector<std::string> participants;
        bool found;
    } cases[] = {
        {"exact", {"carol", "bob"}, true},
        {"own id included", {"alice", "bob", "carol"}, true},
        {"room without the user", {"bob", "dave"}, false},
        {"room has one member more", {"bob"}, false},
        {"nobody's room", {"zed"}, false},
    };
    for (const auto& c : cases) {
        std::vector<UIDBare> users;
        for (const auto& p : c.participants) users.push_back(User(p));
        const auto room = groups->FindGroupByParticipants(users);
        EXPECT_EQ(bool(room), c.found) << c.name;
        if (room && c.found) {
            EXPECT_EQ(room->groupId, smaller) << c.name;
        }
    }
    // Adding alice to these three gives the four members of "more", named in another order than
    // the room lists them.
    const auto more = groups->FindGroupByParticipants({User("bob"), User("carol"), User("dave")});
    ASSERT_TRUE(more);
    EXPECT_EQ(more->groupId, Room("more"));
}

// A clinic visit's room with the same members is never the group a new chat reuses, nor a row
// of the group lists.
TEST_F(GroupListTest, AVisitsRoomIsNoOrdinaryGroup) {
    // The members are exactly those asked for below, so it is the room's name that sets the visit
    // apart.
    AddRoom("12345+0b5e2c1d_visit", {"alice", "erin"});
    EXPECT_FALSE(groups->FindGroupByParticipants({User("erin")}));
    AddRoom("team", {"alice", "erin"});
    const auto room = groups->FindGroupByParticipants({User("erin")});
    ASSERT_TRUE(room);
    EXPECT_EQ(room->groupId, Room("team"));
    // No filter is set on this proxy, yet it shows one of the two rooms: visits are left out by
    // default.
    CChatListSortFilterModel list;
    list.setSourceModel(groups.get());
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.index(0, 0).data(Qt::DisplayRole).value<groupChatItemInfoPtr_t>()->groupId, Room("team"));
}

TEST_F(GroupListTest, MemberChangesReachTheRowAndTheMemberList) {
    AddRoom("team", {"bob"});
    QSignalSpy changed(groups.get(), &QAbstractItemModel::dataChanged);
    groups->AddMemberToGroup(Room("team"), User("dave"));
    EXPECT_TRUE(groups->HasMember(Room("team"), User("dave")));
    // An affiliation for someone who isn't in the room is dropped, not kept for later, so it is
    // set again after alice has been added.
    groups->SetMemberRoleAffiliation(Room("team"), User("alice"), 2, 3);  // not a member: nothing
    groups->AddMemberToGroup(Room("team"), User("alice"));
    groups->SetMemberRoleAffiliation(Room("team"), User("alice"), 2, 3);
    EXPECT_EQ(groups->GetMemberListModel(Room("team"))->GetMyAffiliation(), 3);
    groups->RemoveMemberFromGroup(Room("team"), User("dave"));
    EXPECT_FALSE(groups->HasMember(Room("team"), User("dave")));
    // Adding dave, adding alice, setting her affiliation and removing dave each have to tell the
    // views.
    EXPECT_GE(changed.count(), 4);
    groups->SetJoined(Room("team"), true);
    // Clears the joined flag alone; the room still counts as active afterwards.
    groups->ClearJoinedFlags();
    EXPECT_FALSE(groups->GetGroup(Room("team"))->joined);
    EXPECT_TRUE(groups->IsGroupActive(Room("team")));
    // Questions about an unknown room are answered with false or null, and callers have to allow
    // for the null member list.
    EXPECT_FALSE(groups->IsGroupActive(Room("absent")));
    EXPECT_FALSE(groups->HasMember(Room("absent"), User("bob")));
    EXPECT_EQ(groups->GetMemberListModel(Room("absent")), nullptr);
}

}  // namespace
