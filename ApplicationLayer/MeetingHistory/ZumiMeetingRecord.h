#pragma once
// One meeting or one-to-one call as the local user saw it: when it started and ended, who
// took part (account users, phone participants, the transcriber), what happened to each of
// them, and the meeting's chat. Live records are fed by the meeting history on its queue and
// written to the account's database in the background; past ones are rebuilt from it. The
// view reads them on the Qt thread, so every field after construction is read and written
// under the record's one recursive lock, which its participant records share.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

enum MeetingEventType_t : int {
    INCOMING_CALL_MISSED_EVENT = 0,
    OUTGOING_CALL_MISSED_EVENT = 1,
    JOIN_EVENT = 2,
    INCOMING_CALL_ACCEPTED = 3,
    OUTGOING_CALL_ACCEPTED = 4,
    LEAVE_EVENT = 5,
    NONE_EVENT = 6,
    INCOMING_CALL_REJECTED_EVENT = 7,
};

// The eight names in value order ("INCOMING_CALL_MISSED_EVENT" ...).
const std::vector<std::string>& ZumiMeetingHistoryEventTexts();
// The name of a type; "NONE_EVENT" for a value outside 0-7.
const std::string& MeetingEventTypeName(int type);
// The translated text shown for a type ("Missed Call", "Join Meeting", ...).
std::string GetMeetingEventText(int type);
// Joined the meeting or took the call.
inline bool IsJoinedEventType(int type) {
    return type == JOIN_EVENT || type == INCOMING_CALL_ACCEPTED || type == OUTGOING_CALL_ACCEPTED;
}

// Milliseconds since 1970-01-01 00:00 UTC.
uint64_t CurrentUtcMilliseconds();

// Runs `work` off the caller's thread, after every history write asked for before it: the
// records' writes go this way, so a reader that goes this way too sees each of them.
void ZumiMeetingHistoryStoreTask(std::function<void()> work);

struct ZumiMeetingUserEventRecord_t {
    int type = NONE_EVENT;
    uint64_t timestamp = 0;
};

// A phone participant's event: also the account of the phone bridge's address that reported it.
struct ZumiMeetingPhoneUserEventRecord_t : ZumiMeetingUserEventRecord_t {
    std::string accountId;
};

using ZumiMeetingEventList = std::vector<std::shared_ptr<ZumiMeetingUserEventRecord_t>>;

// A participant of a record. Its events are guarded by the lock of the record it belongs to
// (its own until it is given to one).
class ZumiMeetingUserRecord {
public:
    enum Kind : int { ACCOUNT_USER = 0, PHONE_USER = 1, TRANSCRIBER = 2 };

    ZumiMeetingUserRecord(int64_t meetingRowId, std::string name);
    virtual ~ZumiMeetingUserRecord() = default;
    // A copy of the event list (for a phone participant newest first, else oldest first).
    virtual ZumiMeetingEventList GetEvents() const;
    // The list itself: only for a caller that holds the record's lock.
    virtual const ZumiMeetingEventList& EventsRef() const { return events_; }
    virtual int GetType() const = 0;

    const std::string& GetName() const { return name_; }
    int64_t GetMeetingRowId() const { return meetingRowId_; }
    // An accepted call or a join among its events.
    bool HasJoined() const;
    void SetEvents(ZumiMeetingEventList events);
    // Stores the event in the database in the background, then in the list. Without a
    // meeting row yet the event waits in the list for AdoptRow.
    void LogEvent(const std::shared_ptr<ZumiMeetingUserEventRecord_t>& event);
    // The meeting got its row: this participant's events so far are stored under it, and so
    // are all later ones. Nothing for a participant that already has a row.
    void AdoptRow(int64_t meetingRowId);

    // The record's lock, shared with the record that holds this participant.
    void ShareLock(std::shared_ptr<std::recursive_mutex> lock) { lock_ = std::move(lock); }
    std::recursive_mutex& Lock() const { return *lock_; }

protected:
    virtual void p_Store(int64_t rowId, const std::shared_ptr<ZumiMeetingUserEventRecord_t>& event) = 0;
    virtual bool p_NewestFirst() const { return false; }

    std::string name_;
    ZumiMeetingEventList events_;
    int64_t meetingRowId_ = 0;
    std::shared_ptr<std::recursive_mutex> lock_;
};

class ZumiMeetingZumiUserRecord : public ZumiMeetingUserRecord {
public:
    using ZumiMeetingUserRecord::ZumiMeetingUserRecord;
    int GetType() const override { return ACCOUNT_USER; }

protected:
    void p_Store(int64_t rowId, const std::shared_ptr<ZumiMeetingUserEventRecord_t>& event) override;
};

class ZumiMeetingPhoneUserRecord : public ZumiMeetingUserRecord {
public:
    using EventRecord_t = ZumiMeetingPhoneUserEventRecord_t;
    using ZumiMeetingUserRecord::ZumiMeetingUserRecord;
    int GetType() const override { return PHONE_USER; }

protected:
    void p_Store(int64_t rowId, const std::shared_ptr<ZumiMeetingUserEventRecord_t>& event) override;
    bool p_NewestFirst() const override { return true; }
};

class ZumiMeetingTranscriberUserRecord : public ZumiMeetingUserRecord {
public:
    explicit ZumiMeetingTranscriberUserRecord(int64_t meetingRowId) : ZumiMeetingUserRecord(meetingRowId, "") {}
    int GetType() const override { return TRANSCRIBER; }

protected:
    void p_Store(int64_t rowId, const std::shared_ptr<ZumiMeetingUserEventRecord_t>& event) override;
};

struct ZumiMeetingRecordMessage {
    std::string ZumiId;
    std::string DisplayName;
    uint64_t Timestamp = 0;
    std::string Message;
    friend bool operator==(const ZumiMeetingRecordMessage&, const ZumiMeetingRecordMessage&) = default;
};
// A meeting chat message as the database gives it back.
using ZumiMeetingMessageRecord_t = ZumiMeetingRecordMessage;

class ZumiMeetingRecord : public std::enable_shared_from_this<ZumiMeetingRecord> {
public:
    static constexpr size_t kKeptMessages = 5;
    using Participants = std::map<std::string, std::shared_ptr<ZumiMeetingZumiUserRecord>>;
    using PhoneParticipants = std::map<std::string, std::shared_ptr<ZumiMeetingPhoneUserRecord>>;
    using AllParticipants = std::map<std::string, std::pair<int, std::shared_ptr<ZumiMeetingUserRecord>>>;

    // A live record: no row yet, both times now.
    explicit ZumiMeetingRecord(std::string meetingId);
    // A stored one.
    ZumiMeetingRecord(int64_t rowId, std::string meetingId, uint64_t startTime, uint64_t endTime);

    int64_t GetId() const;
    std::string GetMeetingId() const;
    uint64_t GetStartTime() const;
    uint64_t GetEndTime() const;

    // ---- Loading (the database reader) ----
    void SetParticipants(Participants participants);
    void SetPhoneParticipants(PhoneParticipants participants);
    void SetTranscriber(std::shared_ptr<ZumiMeetingTranscriberUserRecord> transcriber);
    void SetMessages(std::vector<ZumiMeetingRecordMessage> messages);
    void SetMessageCount(uint64_t count);

    // ---- Recording (the history's queue). Empty results: nothing was recorded ----
    std::shared_ptr<ZumiMeetingUserEventRecord_t> AddParticipantEvent(const std::string& accountName, int type);
    std::shared_ptr<ZumiMeetingPhoneUserEventRecord_t> AddPhoneEvent(const std::string& phoneNumber,
                                                                     const std::string& accountId, int type);
    std::shared_ptr<ZumiMeetingUserEventRecord_t> AddTranscriberJoinedEvent();
    void LogEndTime(uint64_t endTime);
    void LogMessage(const std::string& zumiId, const std::string& displayName, const std::string& text,
                    uint64_t timestamp);

    // ---- Queries (any thread) ----
    Participants GetParticipants() const;
    PhoneParticipants GetPhoneParticipants() const;
    std::shared_ptr<ZumiMeetingTranscriberUserRecord> GetTranscriber() const;
    // Account participants (kind 0), then phone participants (kind 1); an account name wins.
    AllParticipants GetAllParticipants() const;
    Participants GetJoinedParticipants() const;
    PhoneParticipants GetJoinedPhoneParticipants() const;
    std::shared_ptr<ZumiMeetingUserRecord> GetFirstParticipant() const;
    std::vector<ZumiMeetingRecordMessage> GetMessages() const;
    uint64_t GetMessageCount() const;
    std::string GetGroupMeetingId() const;
    std::string GetTitle() const;
    std::string GetTranscriptFileName() const;
    // Every stored message of the record's row, with the participants and times.
    std::string GetTranscript() const;
    static std::string FormatTime(uint64_t timeMs, const char* format);

    std::recursive_mutex& Lock() const { return *lock_; }

private:
    // The row, created at the first thing logged; 0 while the database gives none.
    int64_t p_EnsureRow();

    std::shared_ptr<std::recursive_mutex> lock_;
    int64_t rowId_ = 0;
    std::string meetingId_;
    uint64_t startTime_ = 0;
    uint64_t endTime_ = 0;
    Participants participants_;
    PhoneParticipants phoneParticipants_;
    std::shared_ptr<ZumiMeetingTranscriberUserRecord> transcriber_;
    std::vector<ZumiMeetingRecordMessage> messages_;
    uint64_t messageCount_ = 0;
};
