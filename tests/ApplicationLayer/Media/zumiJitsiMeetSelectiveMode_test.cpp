// Which media flow each way with a participant in the selective modes, and what the own
// presence says of the mode.
#include "ApplicationLayer/Media/zumiJitsiMeetSelectiveMode.h"

#include <gtest/gtest.h>

#include <gloox/jid.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using M = ZumiJitsiMeetSelectiveModeManager;

// The manager under test belongs to kMe, kBob is the participant it is asked about, and kCarol
// serves as a third person.
const UID kMe{"alice", "zumi.example", "desk"};
const UID kBob{"bob", "zumi.example", "desk"};
const UID kCarol{"carol", "zumi.example", "desk"};

TEST(SelectiveMode, TheMediaFlagsOfEachPairOfModes) {
    // One pairing: the own mode and interact user, then those the other side announces, and the
    // flags that must follow.
    struct Row {
        const char* name;
        int mine;
        UID myInteract;
        int theirs;
        UID theirInteract;
        M::MediaFlags expect;  // send1, send2, receive video, receive audio
    };
    // A default-built UID stands for having no interact user.
    const UID none;
    // A local user sends in every row but receives only from an observer whose interact user is
    // kMe. An observer gets video from any local user, while sending and hearing audio need that
    // local user to be its own interact user. Two observers connect only through the same interact
    // user, and two empty ones do not count as the same.
    const Row rows[] = {
        {"ordinary with anyone", M::kOrdinary, none, M::kRemoteObserver, kCarol, {true, true, true, true}},
        {"screenshare only", M::kScreenshareOnly, none, M::kLocalUser, none, {true, true, true, true}},
        {"local user, another local user", M::kLocalUser, none, M::kLocalUser, kMe, {true, true, false, false}},
        {"local user, an observer watching us", M::kLocalUser, none, M::kRemoteObserver, kMe, {true, true, true, true}},
        {"local user, an observer watching another", M::kLocalUser, none, M::kRemoteObserver, kCarol,
         {true, true, false, false}},
        {"local user, an ordinary participant", M::kLocalUser, none, M::kOrdinary, none, {true, true, false, false}},
        {"observer without interact user, a local user", M::kRemoteObserver, none, M::kLocalUser, none,
         {false, false, true, false}},
        {"observer talking to that local user", M::kRemoteObserver, kBob, M::kLocalUser, none, {true, true, true, true}},
        {"observer talking to another local user", M::kRemoteObserver, kCarol, M::kLocalUser, none,
         {false, false, true, false}},
        {"observers with the same interact user", M::kRemoteObserver, kCarol, M::kRemoteObserver, kCarol,
         {true, true, true, true}},
        {"observers with other interact users", M::kRemoteObserver, kCarol, M::kRemoteObserver, kMe,
         {false, false, false, false}},
        {"observers both without interact user", M::kRemoteObserver, none, M::kRemoteObserver, none,
         {false, false, false, false}},
        {"observer, an ordinary participant", M::kRemoteObserver, none, M::kOrdinary, none, {true, true, true, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new manager for each row keeps the mode and interact user of the previous row from
        // leaking in.
        M manager(kMe);
        // The mode goes first, because an interact user is taken only in the observer mode.
        manager.SetMode(row.mine);
        manager.SetInteractUser(row.myInteract);
        EXPECT_EQ(manager.GetParticipantMediaFlags(kBob, row.theirs, row.theirInteract), row.expect);
    }
}

TEST(SelectiveMode, ThePresenceNamesTheInteractUserOrNothing) {
    M manager(kMe);
    manager.SetMode(M::kRemoteObserver);
    // Before anyone is chosen the address is an empty string, while the mode is already reported.
    EXPECT_EQ(manager.GetPresenceMode().interactJid, "");
    EXPECT_EQ(manager.GetPresenceMode().mode, M::kRemoteObserver);
    manager.SetInteractUser(kBob);
    EXPECT_EQ(manager.GetPresenceMode().interactJid, kBob.jid()->full());
}

// Only the refresh for the user still chosen asks for annotation items.
TEST(SelectiveMode, OnlyTheStillChosenInteractUsersRefreshAsksForAnnotations) {
    struct Recorder : ZumiAnnotationRefresh {
        std::vector<UID> asked;
        void RequestItemLists(const UID& sharer) override { asked.push_back(sharer); }
    };
    // Shared ownership lets the test read the recorded requests after the registration has been
    // cleared.
    auto recorder = std::make_shared<Recorder>();
    ZumiAnnotationRefresh::Set(recorder);
    M manager(kMe);
    manager.SetMode(M::kRemoteObserver);  // a partner is chosen in this mode only
    manager.SetInteractUser(kBob);
    manager.SetInteractUser(kCarol);
    // kCarol has replaced kBob by now, so this late refresh must ask for nothing.
    manager.RefreshInteractUserAnnotations(kBob);
    manager.RefreshInteractUserAnnotations(kCarol);
    // The registration is static and outlives this test, so it is cleared before the result is
    // checked.
    ZumiAnnotationRefresh::Set(nullptr);
    EXPECT_EQ(recorder->asked, std::vector<UID>{kCarol});
}

// The mode is written by the meeting and read by the conference and the UI at once.
TEST(SelectiveMode, TheModeIsReadAndWrittenFromSeveralThreads) {
    M manager(kMe);
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) manager.SetMode(i % 3);
    });
    for (int i = 0; i < 2000; ++i) {
        const auto f = manager.GetParticipantMediaFlags(kBob, M::kLocalUser, UID());
        // Both send flags agree for a local user in every mode, so this holds whichever mode the
        // read meets; a result mixed from two modes could break it.
        EXPECT_EQ(f.send1, f.send2);
    }
    // The writer uses manager by reference, so it must finish before manager is destroyed;
    // destroying a thread that is still joinable would also end the program.
    writer.join();
}

}  // namespace
