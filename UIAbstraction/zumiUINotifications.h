#pragma once
// Notifications the core raises about what happens to the user in a meeting or to a saved
// file, and the meeting history's feed. The notification calls run on the caller's thread
// (the service crosses to the Qt thread itself); the history calls post their work.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"

class ZumiMeetingRecord;
struct ZumiMeetingUserEventRecord_t;
// The phone participant's event record of the meeting history.
struct ZumiMeetingPhoneUserEventRecord_t;

namespace zumiUI {

// 32-bit FNV-1a of the bytes, reduced to its low 28 bits: the header id of a category.
constexpr int NotificationHeaderId(const char* category) {
    uint32_t hash = 2166136261u;
    for (const char* c = category; *c; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
    return static_cast<int>(hash & 0x0FFFFFFFu);
}
// Groups every meeting notification.
constexpr int kMeetingNotificationHeader = NotificationHeaderId("meeting");

// name: who muted the user.
void ShowAudioMutedNotification(const std::string& name);
// The user was made host.
void ShowMeetingNotification();
void ShowBreakoutRoomsNotification(const std::string& roomName);
void ShowTalkWhileMutedNotification();
// A saved file (a snapshot): open its folder, discard it, and upload it when offered.
// metadata: the upload's JSON object as text.
void ShowFileNotification(const std::string& savePath, const std::string& message, const std::string& title,
                          bool uploadOffered, const std::string& uploadLabel, const std::string& metadata);
// The result of a clinic file upload; always the client's own popup.
void ShowFileUploadNotification(const std::string& path, const std::string& message);
// A one-to-one call nobody took: call back or dismiss; a click opens the meeting record.
void ShowMissedCallNotification(const std::string& contactName, const std::string& bareJid, uint64_t recordId);

// The meeting history view's side of the calls below, run on the Qt thread; registered by
// the meeting history while it exists. Without it a call is skipped with one log line.
struct MeetingHistoryHooks : RegisteredHooks<MeetingHistoryHooks> {
    std::function<void(std::shared_ptr<ZumiMeetingRecord>, const std::string& user,
                       std::shared_ptr<ZumiMeetingUserEventRecord_t>)>
        participantEvent;
    std::function<void(std::shared_ptr<ZumiMeetingRecord>, const std::string& user,
                       std::shared_ptr<ZumiMeetingPhoneUserEventRecord_t>)>
        phoneEvent;
    std::function<void(std::shared_ptr<ZumiMeetingRecord>, uint64_t endTime)> endTime;

    ZUMI_SLOTS(MeetingHistoryHooks, participantEvent, phoneEvent, endTime)
};

void MeetingHistoryNewParticipantEvent(std::shared_ptr<ZumiMeetingRecord> record, const std::string& user,
                                       std::shared_ptr<ZumiMeetingUserEventRecord_t> event);
void MeetingHistoryNewPhoneEvent(std::shared_ptr<ZumiMeetingRecord> record, const std::string& user,
                                 std::shared_ptr<ZumiMeetingPhoneUserEventRecord_t> event);
void MeetingHistoryEndTime(std::shared_ptr<ZumiMeetingRecord> record, uint64_t endTime);

}  // namespace zumiUI
