#pragma once
// What the merged meeting windows reach of the core: the meeting, the conference's interact
// user, display names, saved layouts and the confirmation box. The program registers them
// (VideoClusterRegistration); an absent entry skips its step, so the windows work on their own.
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

class CVideoWindowBase;
class QWidget;

struct ClusterWindowLayout {
    int x = 0, y = 0, width = 100, height = 100;
    bool maximized = false, fullscreen = false, pinned = false;
    std::vector<float> splitterPos;
};

struct VideoClusterHooks : RegisteredHooks<VideoClusterHooks> {
    std::function<UID()> selfUser;
    std::function<UID(CVideoWindowBase*)> windowUser;  // the user a video window belongs to
    std::function<int(CVideoWindowBase*)> windowFeed;  // the feed number the window shows
    std::function<UID()> interactUser;
    std::function<void(const UID&)> setInteractUser;
    std::function<std::string(const UID&)> displayName;
    std::function<bool()> isInMeeting;
    std::function<void()> leaveMeeting;
    std::function<bool()> isOwner;            // the own user is an owner of the meeting
    std::function<void()> endMeetingForAll;   // asks the conference room's end for everyone
    std::function<int()> runningUsers;
    // Calls `changed` on a core thread after every meeting-state change of any participant;
    // gives the id unwatchMeetingState takes.
    std::function<int(std::function<void()> changed)> watchMeetingState;
    std::function<void(int id)> unwatchMeetingState;
    // A cloud recording runs and the recording web command left its marks on.
    std::function<bool()> recordingShown;
    std::function<void(const std::string& name, const ClusterWindowLayout&)> saveLayout;
    std::function<bool(const std::string& name, ClusterWindowLayout&)> findLayout;
    std::function<void(QWidget* window, bool topMost)> setTopMost;
    // Asks first; onConfirm runs only from the confirm button.
    std::function<void(QWidget* parent, const QString& title, const QString& text, const QString& confirm,
                       const QString& cancel, std::function<void()> onConfirm)>
        confirm;
    std::function<uint32_t()> nowMs;  // the mouse-activity clock
    // The mode a participant announces in the conference: 0 normal, 1 monitored, 2 observer.
    std::function<int(const UID&)> participantMode;
    std::function<void(const UID&)> removeUser;  // from the meeting
    // The cameras a participant's client announced so far (feed id -> name).
    std::function<std::map<uint8_t, std::string>(const UID&)> remoteCameras;
    // What the bridge sends of a participant's feed: at most a fifth more than `height`
    // (-1 no limit, 0 nothing), and whether the feed stands on stage (full quality).
    std::function<void(const UID&, int feed, int height)> setSourceConstraint;
    std::function<void(const UID&, int feed, bool onStage)> setOnStage;
    // The conference's default of what it is sent put back to its starting record, as the
    // merged windows begin to show a meeting.
    std::function<void()> resetVideoConstraints;
    // The one-to-one chat with a participant shown beside his video; onHide runs from the
    // chat's own hide button. Null when the program has no chats.
    std::function<QWidget*(const UID&, QWidget* parent, std::function<void()> onHide)> makeChat;

    ZUMI_SLOTS(VideoClusterHooks, selfUser, windowUser, windowFeed, interactUser, setInteractUser,
               displayName, isInMeeting, leaveMeeting, isOwner, endMeetingForAll, runningUsers,
               watchMeetingState, unwatchMeetingState, recordingShown, saveLayout,
               findLayout, setTopMost, confirm, nowMs, participantMode, removeUser, remoteCameras,
               setSourceConstraint, setOnStage, resetVideoConstraints, makeChat)
};
