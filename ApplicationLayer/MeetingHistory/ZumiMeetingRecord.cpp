/*
 * Keeps one meeting's participants, phone callers, transcriber and chat in memory and mirrors them
 * to the database. Adding an event or a message first makes sure the meeting has a database row,
 * then changes the memory copy and queues the matching write. Whatever is logged for a participant
 * before a row exists waits in that participant's event list and is written once the row is known.
 * One recursive lock guards the record and is handed to its participants, so a method holding it
 * may call others that take it. The reading methods derive the grouping key, the title and the
 * transcript from the same data.
 */
#include "ApplicationLayer/MeetingHistory/ZumiMeetingRecord.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/dispatch/dispatch.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Null while no database is running, so callers test the result before they use it.
std::shared_ptr<DatabaseService> RunningDatabase() { return DatabaseService::Instance(); }

// Database writes run in the order they were asked for, on one queue: on a concurrent
// queue the page's reading of the history, asked for after a call's event was logged, could
// run before that event was written and show the call without it.
// Each write goes to the database that ran when it was asked for, and only while that one
// still runs: a row number names a meeting of one account's database, and a write left on the
// queue by a sign-out would otherwise land in the next account's, on whichever of its meetings
// has that number.
template <class F>
void InBackground(F&& write) {
    // A weak pointer, so that a waiting write does not keep a closed database alive.
    const std::weak_ptr<DatabaseService> asked = RunningDatabase();
    ZumiMeetingHistoryStoreTask([asked, write = std::forward<F>(write)] {
        const std::shared_ptr<DatabaseService> db = RunningDatabase();
        // If the old database is gone, lock() gives null and the write is dropped, even if a new
        // database happens to sit at the same address. A write asked for while none was running is
        // dropped the same way.
        if (db && db == asked.lock()) write(*db);
    });
}

}  // namespace

// The position of a name is its event type number, so the order must follow the type constants: a
// new type goes at its own number, and moving an entry renames existing types.
const std::vector<std::string>& ZumiMeetingHistoryEventTexts() {
    static const std::vector<std::string> names{"INCOMING_CALL_MISSED_EVENT", "OUTGOING_CALL_MISSED_EVENT",
                                                "JOIN_EVENT",                 "INCOMING_CALL_ACCEPTED",
                                                "OUTGOING_CALL_ACCEPTED",     "LEAVE_EVENT",
                                                "NONE_EVENT",                 "INCOMING_CALL_REJECTED_EVENT"};
    return names;
}

// Unlike GetMeetingEventText this is never translated, because GetGroupMeetingId builds keys from
// it. A number outside the list gives the name of NONE_EVENT: with eight names, 7 is the last
// valid type, and both 8 and -1 fall back.
const std::string& MeetingEventTypeName(int type) {
    const auto& names = ZumiMeetingHistoryEventTexts();
    return type >= 0 && type < static_cast<int>(names.size()) ? names[type] : names[NONE_EVENT];
}

// Text for display in the user's language. Missed calls read the same in both directions, and
// NONE_EVENT has no case of its own, so it gets the unknown text.
std::string GetMeetingEventText(int type) {
    switch (type) {
        case INCOMING_CALL_MISSED_EVENT:
        case OUTGOING_CALL_MISSED_EVENT: return tr("Missed Call", "");
        case JOIN_EVENT: return tr("Join Meeting", "");
        case INCOMING_CALL_ACCEPTED: return tr("Incoming Call", "");
        case OUTGOING_CALL_ACCEPTED: return tr("Outgoing Call", "");
        case LEAVE_EVENT: return tr("Leave", "");
        case INCOMING_CALL_REJECTED_EVENT: return tr("Rejected Call", "");
        default: return tr("Unknown Meeting Event Type", "");
    }
}

// The work may run after the caller has returned, so it must own what it uses: the callers here
// capture copies and shared pointers, not references.
void ZumiMeetingHistoryStoreTask(std::function<void()> work) {
    // Never destroyed: a record's last write may be asked for by another static's end.
    static auto* queue = new std::shared_ptr<zmt::dispatch::sequential_queue>(
        std::make_shared<zmt::dispatch::sequential_queue>("meeting_history_store", 1));
    (*queue)->submit(std::move(work));
}

// Wall-clock time, cut down to whole milliseconds: 1999 microseconds give 1. Setting the system
// clock back can make a later value smaller than an earlier one.
uint64_t CurrentUtcMilliseconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000);
}

// ---- participants ----

ZumiMeetingUserRecord::ZumiMeetingUserRecord(int64_t meetingRowId, std::string name)
    : name_(std::move(name)), meetingRowId_(meetingRowId), lock_(std::make_shared<std::recursive_mutex>()) {}

// The list is a copy, but its entries are shared pointers to the same events the record holds.
ZumiMeetingEventList ZumiMeetingUserRecord::GetEvents() const {
    Guard g(*lock_);
    return events_;
}

// One joining event anywhere in the list is enough; leaving later does not undo it.
bool ZumiMeetingUserRecord::HasJoined() const {
    Guard g(*lock_);
    return std::any_of(events_.begin(), events_.end(), [](const auto& e) { return e && IsJoinedEventType(e->type); });
}

// Changes memory only. Nothing is queued for the database, so this suits events that are already
// stored, while new ones go through LogEvent.
void ZumiMeetingUserRecord::SetEvents(ZumiMeetingEventList events) {
    Guard g(*lock_);
    events_ = std::move(events);
}

// With no row yet the event is only kept in the list, from which AdoptRow writes it later.
void ZumiMeetingUserRecord::LogEvent(const std::shared_ptr<ZumiMeetingUserEventRecord_t>& event) {
    Guard g(*lock_);
    // Row 0 names no meeting: an event written under it would never be read back with its own.
    if (meetingRowId_ != 0) p_Store(meetingRowId_, event);
    // The order in the list depends on the kind of participant, so code that needs the earliest
    // event must compare timestamps, as GetFirstParticipant does.
    if (p_NewestFirst())
        events_.insert(events_.begin(), event);
    else
        events_.push_back(event);
}

void ZumiMeetingUserRecord::AdoptRow(int64_t meetingRowId) {
    Guard g(*lock_);
    // Works once, on the change from no row to a real one. A second call would otherwise queue all
    // events again and store them twice.
    if (meetingRowId_ != 0 || meetingRowId == 0) return;
    meetingRowId_ = meetingRowId;
    // Each event keeps the timestamp it was logged with, so being written late does not shift it.
    for (const auto& event : events_)
        if (event) p_Store(meetingRowId_, event);
}

void ZumiMeetingZumiUserRecord::p_Store(int64_t rowId, const std::shared_ptr<ZumiMeetingUserEventRecord_t>& event) {
    // Name and row are copied, but the event is shared and read only when the write runs. An event
    // that has been logged must therefore not be changed afterwards.
    InBackground([rowId, name = name_, event](DatabaseService& db) {
        db.LogMeetingParticipantEvent(rowId, name, event->type, event->timestamp);
    });
}

void ZumiMeetingPhoneUserRecord::p_Store(int64_t rowId, const std::shared_ptr<ZumiMeetingUserEventRecord_t>& event) {
    // The cast is unchecked, so a phone participant may hold only phone events. AddPhoneEvent
    // creates that type; a plain event here would be read as something it is not.
    auto phone = std::static_pointer_cast<ZumiMeetingPhoneUserEventRecord_t>(event);
    InBackground([rowId, number = name_, phone](DatabaseService& db) {
        db.LogMeetingPhoneEvent(rowId, number, phone->accountId, phone->type, phone->timestamp);
    });
}

void ZumiMeetingTranscriberUserRecord::p_Store(int64_t rowId,
                                               const std::shared_ptr<ZumiMeetingUserEventRecord_t>& event) {
    // No name is passed: the meeting's row alone tells whose event it is.
    InBackground([rowId, event](DatabaseService& db) {
        db.LogMeetingTranscriberEvent(rowId, event->type, event->timestamp);
    });
}

// ---- the record ----

ZumiMeetingRecord::ZumiMeetingRecord(std::string meetingId)
    : lock_(std::make_shared<std::recursive_mutex>()), meetingId_(std::move(meetingId)) {
    // Both times start equal, so a meeting whose end has not been logged has a duration of zero.
    startTime_ = endTime_ = CurrentUtcMilliseconds();
}

// Takes the times as given instead of reading the clock. With a nonzero row, p_EnsureRow returns
// that row at once and creates no second one.
ZumiMeetingRecord::ZumiMeetingRecord(int64_t rowId, std::string meetingId, uint64_t startTime, uint64_t endTime)
    : lock_(std::make_shared<std::recursive_mutex>()),
      rowId_(rowId),
      meetingId_(std::move(meetingId)),
      startTime_(startTime),
      endTime_(endTime) {}

// Zero until p_EnsureRow has obtained a row.
int64_t ZumiMeetingRecord::GetId() const {
    Guard g(*lock_);
    return rowId_;
}
std::string ZumiMeetingRecord::GetMeetingId() const {
    Guard g(*lock_);
    return meetingId_;
}
uint64_t ZumiMeetingRecord::GetStartTime() const {
    Guard g(*lock_);
    return startTime_;
}
uint64_t ZumiMeetingRecord::GetEndTime() const {
    Guard g(*lock_);
    return endTime_;
}

void ZumiMeetingRecord::SetParticipants(Participants participants) {
    Guard g(*lock_);
    // Entries must not be null. The lock is handed over before the participants become reachable
    // through the record, so they are guarded together with it from the start.
    for (auto& [name, p] : participants) p->ShareLock(lock_);
    participants_ = std::move(participants);
}
void ZumiMeetingRecord::SetPhoneParticipants(PhoneParticipants participants) {
    Guard g(*lock_);
    for (auto& [name, p] : participants) p->ShareLock(lock_);
    phoneParticipants_ = std::move(participants);
}
// Null is allowed and leaves the record without a transcriber.
void ZumiMeetingRecord::SetTranscriber(std::shared_ptr<ZumiMeetingTranscriberUserRecord> transcriber) {
    Guard g(*lock_);
    if (transcriber) transcriber->ShareLock(lock_);
    transcriber_ = std::move(transcriber);
}
// Keeps the first kKeptMessages and ignores the rest. The total is not touched here;
// SetMessageCount sets it, and it may be larger than the list.
void ZumiMeetingRecord::SetMessages(std::vector<ZumiMeetingRecordMessage> messages) {
    Guard g(*lock_);
    messages_.clear();
    for (auto& m : messages) {
        if (messages_.size() >= kKeptMessages) break;
        messages_.push_back(std::move(m));
    }
}
void ZumiMeetingRecord::SetMessageCount(uint64_t count) {
    Guard g(*lock_);
    messageCount_ = count;
}

// Returns the meeting's row, creating it on first need, or 0 when that fails; rowId_ then stays 0
// and the next event or message tries again. For example, if creation fails at the first join,
// that event waits in memory. If the next event obtains row 7, the first is queued under 7 before
// the second is logged.
int64_t ZumiMeetingRecord::p_EnsureRow() {
    std::string meetingId;
    uint64_t start = 0, end = 0;
    {
        Guard g(*lock_);
        if (rowId_ != 0) return rowId_;
        meetingId = meetingId_;
        start = startTime_;
        end = endTime_;
    }
    // Only the history's queue creates rows, so no second creation can start meanwhile; the
    // database is not called under the record's lock, which the view takes.
    auto db = RunningDatabase();
    // Runs directly on the calling thread rather than through InBackground, because the caller
    // needs the new number at once.
    const int64_t id = db ? db->CreateNewMeetingRecord(meetingId, start, end) : 0;
    Guard g(*lock_);
    // The lock was released during the creation, so the state is checked again before it is
    // changed.
    if (rowId_ != 0 || id == 0) return rowId_;
    rowId_ = id;
    // Participants met while the database was not open yet kept their events in memory: the
    // meeting's row now takes them, or the stored meeting would miss whoever came first.
    for (const auto& [name, p] : participants_) p->AdoptRow(id);
    for (const auto& [number, p] : phoneParticipants_) p->AdoptRow(id);
    if (transcriber_) transcriber_->AdoptRow(id);
    return rowId_;
}

std::shared_ptr<ZumiMeetingUserEventRecord_t> ZumiMeetingRecord::AddParticipantEvent(const std::string& accountName,
                                                                                     int type) {
    if (!RunningDatabase()) return nullptr;
    // Must come before the lock is taken, since p_EnsureRow calls the database outside it. It also
    // comes before the participant is looked up, so a new one starts with the row just obtained.
    const int64_t row = p_EnsureRow();
    Guard g(*lock_);
    auto& participant = participants_[accountName];
    if (!participant) {
        participant = std::make_shared<ZumiMeetingZumiUserRecord>(row, accountName);
        participant->ShareLock(lock_);
    }
    auto event = std::make_shared<ZumiMeetingUserEventRecord_t>();
    event->type = type;
    event->timestamp = CurrentUtcMilliseconds();
    participant->LogEvent(event);
    return event;
}

// Participants are keyed by number, while the account is kept on each event. The same number used
// with two accounts is therefore one participant whose events name different accounts.
std::shared_ptr<ZumiMeetingPhoneUserEventRecord_t> ZumiMeetingRecord::AddPhoneEvent(const std::string& phoneNumber,
                                                                                   const std::string& accountId,
                                                                                   int type) {
    if (!RunningDatabase()) return nullptr;
    const int64_t row = p_EnsureRow();
    Guard g(*lock_);
    auto& participant = phoneParticipants_[phoneNumber];
    if (!participant) {
        participant = std::make_shared<ZumiMeetingPhoneUserRecord>(row, phoneNumber);
        participant->ShareLock(lock_);
    }
    auto event = std::make_shared<ZumiMeetingPhoneUserEventRecord_t>();
    event->type = type;
    event->timestamp = CurrentUtcMilliseconds();
    event->accountId = accountId;
    participant->LogEvent(event);
    return event;
}

// The transcriber is created at its first join; later joins add events to the same one.
std::shared_ptr<ZumiMeetingUserEventRecord_t> ZumiMeetingRecord::AddTranscriberJoinedEvent() {
    if (!RunningDatabase()) return nullptr;
    const int64_t row = p_EnsureRow();
    Guard g(*lock_);
    if (!transcriber_) {
        transcriber_ = std::make_shared<ZumiMeetingTranscriberUserRecord>(row);
        transcriber_->ShareLock(lock_);
    }
    auto event = std::make_shared<ZumiMeetingUserEventRecord_t>();
    event->type = JOIN_EVENT;
    event->timestamp = CurrentUtcMilliseconds();
    transcriber_->LogEvent(event);
    return event;
}

void ZumiMeetingRecord::LogEndTime(uint64_t endTime) {
    int64_t row = 0;
    {
        Guard g(*lock_);
        endTime_ = endTime;
        row = rowId_;
    }
    // Without a row there is nothing to update. The end time stays in memory, and p_EnsureRow
    // passes it on if it creates the row later.
    if (row == 0) return;
    InBackground([row, endTime](DatabaseService& db) { db.LogMeetingEndTime(row, endTime); });
}

void ZumiMeetingRecord::LogMessage(const std::string& zumiId, const std::string& displayName, const std::string& text,
                                   uint64_t timestamp) {
    if (!RunningDatabase()) return;
    const int64_t row = p_EnsureRow();
    InBackground([row, zumiId, displayName, text, timestamp](DatabaseService& db) {
        db.LogMeetingMessage(row, zumiId, displayName, text, timestamp);
    });
    Guard g(*lock_);
    // Counts every message, including those no longer kept in memory once kKeptMessages is
    // reached. They are still queued for the database, which is where GetTranscript reads them.
    ++messageCount_;
    if (messages_.size() < kKeptMessages) messages_.push_back({zumiId, displayName, timestamp, text});
}

ZumiMeetingRecord::Participants ZumiMeetingRecord::GetParticipants() const {
    Guard g(*lock_);
    return participants_;
}
ZumiMeetingRecord::PhoneParticipants ZumiMeetingRecord::GetPhoneParticipants() const {
    Guard g(*lock_);
    return phoneParticipants_;
}
std::shared_ptr<ZumiMeetingTranscriberUserRecord> ZumiMeetingRecord::GetTranscriber() const {
    Guard g(*lock_);
    return transcriber_;
}

// The number in each pair tells the kind: 0 for an account, 1 for a phone number. GetTranscript
// relies on it to choose how a name is written.
ZumiMeetingRecord::AllParticipants ZumiMeetingRecord::GetAllParticipants() const {
    Guard g(*lock_);
    AllParticipants all;
    for (const auto& [name, p] : participants_) all.emplace(name, std::make_pair(0, p));
    for (const auto& [number, p] : phoneParticipants_) all.emplace(number, std::make_pair(1, p));
    return all;
}

ZumiMeetingRecord::Participants ZumiMeetingRecord::GetJoinedParticipants() const {
    Guard g(*lock_);
    // A lone participant is returned even without having joined. Otherwise a missed or rejected
    // call would have nobody to show in the title or the grouping key.
    if (participants_.size() == 1 && phoneParticipants_.empty()) return participants_;
    Participants joined;
    for (const auto& [name, p] : participants_)
        if (p->HasJoined()) joined.emplace(name, p);
    return joined;
}

ZumiMeetingRecord::PhoneParticipants ZumiMeetingRecord::GetJoinedPhoneParticipants() const {
    Guard g(*lock_);
    // The same exception for a lone phone number; it does not apply once an account is present as
    // well.
    if (phoneParticipants_.size() == 1 && participants_.empty()) return phoneParticipants_;
    PhoneParticipants joined;
    for (const auto& [number, p] : phoneParticipants_)
        if (p->HasJoined()) joined.emplace(number, p);
    return joined;
}

// Finds who has the earliest event by timestamp. On a tie the one visited first stays, so accounts
// win over phone numbers; with no events at all the result is null.
std::shared_ptr<ZumiMeetingUserRecord> ZumiMeetingRecord::GetFirstParticipant() const {
    Guard g(*lock_);
    std::shared_ptr<ZumiMeetingUserRecord> first;
    uint64_t earliest = std::numeric_limits<uint64_t>::max();
    auto visit = [&](const std::shared_ptr<ZumiMeetingUserRecord>& p) {
        for (const auto& e : p->EventsRef())
            if (e && e->timestamp < earliest) {
                earliest = e->timestamp;
                first = p;
            }
    };
    for (const auto& [name, p] : participants_) visit(p);
    for (const auto& [number, p] : phoneParticipants_) visit(p);
    return first;
}

std::vector<ZumiMeetingRecordMessage> ZumiMeetingRecord::GetMessages() const {
    Guard g(*lock_);
    return messages_;
}
uint64_t ZumiMeetingRecord::GetMessageCount() const {
    Guard g(*lock_);
    return messageCount_;
}

// Builds the key under which like meetings can be grouped. Two or more joined participants give
// their names alone: "anna", "ben" and "+1555" make "anna__ben__+1555". A single one gives the
// name and the type of the event at the front of its list, such as "anna__JOIN_EVENT", so a missed
// call and an accepted one get different keys.
std::string ZumiMeetingRecord::GetGroupMeetingId() const {
    Guard g(*lock_);
    const Participants joined = GetJoinedParticipants();
    const PhoneParticipants phones = GetJoinedPhoneParticipants();
    if (joined.size() + phones.size() >= 2) {
        std::string key;
        auto add = [&key](const std::string& name) { key += (key.empty() ? "" : "__") + name; };
        for (const auto& [name, p] : joined) add(name);
        for (const auto& [number, p] : phones) add(number);
        return key;
    }
    // At most one participant is left here, so only one of the two assignments can take effect.
    std::shared_ptr<ZumiMeetingUserRecord> single;
    if (!joined.empty()) single = joined.begin()->second;
    if (!phones.empty()) single = phones.begin()->second;
    if (!single) return "invalid_group_meeting_id";
    const auto& events = single->EventsRef();
    // A participant without a usable first event still gets a well-formed key.
    if (events.empty() || !events.front()) return single->GetName() + "__" + MeetingEventTypeName(NONE_EVENT);
    return single->GetName() + "__" + MeetingEventTypeName(events.front()->type);
}

std::string ZumiMeetingRecord::GetTitle() const {
    const Participants joined = GetJoinedParticipants();
    const PhoneParticipants phones = GetJoinedPhoneParticipants();
    // With no local user the name stays empty.
    const std::string own = UID::myself().IsNull() ? std::string() : UID::myself().account_name();
    std::vector<std::string> names;
    // Accounts take the three places first, and phone numbers fill what is left.
    for (const auto& [name, p] : joined) {
        if (names.size() >= 3) break;
        names.push_back(GetUserDisplayName(name, name == own, ""));
    }
    for (const auto& [number, p] : phones) {
        if (names.size() >= 3) break;
        names.push_back(number);
    }
    // Sorts only the names already picked, by the text shown.
    std::sort(names.begin(), names.end());
    std::string title;
    for (const auto& n : names) title += (title.empty() ? "" : ", ") + n;
    const size_t total = joined.size() + phones.size();
    // Three or fewer fit in full. With five participants, three are named and 5 - 3 = 2 are
    // counted, which in English reads "A, B, C, and 2 more".
    if (total < 4) return title;
    return title + ", " + tr("and", "and") + " " + std::to_string(total - 3) + " " + tr("more", "more");
}

// Gives local time with the milliseconds cut off. The result is empty if the conversion fails or
// the text does not fit the buffer, as strftime then returns 0.
std::string ZumiMeetingRecord::FormatTime(uint64_t timeMs, const char* format) {
    const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return std::string();
    char text[128];
    const size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

// The time is written with dashes only, as colons are not allowed in file names on every system.
std::string ZumiMeetingRecord::GetTranscriptFileName() const {
    return "zumi-transcript-" + FormatTime(GetStartTime(), "%Y-%m-%d-%H-%M-%S") + ".txt";
}

std::string ZumiMeetingRecord::GetTranscript() const {
    const AllParticipants all = GetAllParticipants();
    const Participants joined = GetJoinedParticipants();
    const PhoneParticipants phones = GetJoinedPhoneParticipants();
    std::string lines;
    for (const auto& [name, entry] : all) {
        // The full list gives the order and the kind of each entry, and the joined lists decide
        // who is printed.
        if (entry.first == 0 && joined.count(name)) lines += GetUserDisplayName(name, false, "Zumi User") + "\n";
        if (entry.first == 1 && phones.count(name)) lines += name + "\n";
    }
    const uint64_t start = GetStartTime(), end = GetEndTime();
    // An end at or before the start, possible after a clock change, counts as zero; the unsigned
    // subtraction would otherwise wrap to a huge value.
    const uint64_t duration = end > start ? end - start : 0;
    char clock[64];
    // 3723000 ms, for example, gives 1 hour, 2 minutes and 3 seconds: "01:02:03". Hours are not
    // wrapped into days.
    std::snprintf(clock, sizeof clock, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(duration / 3600000),
                  static_cast<unsigned long long>(duration % 3600000 / 60000),
                  static_cast<unsigned long long>(duration % 60000 / 1000));
    std::string text = "Meeting Start Time: " + FormatTime(start, "%Y-%m-%d %H:%M:%S") + "\n";
    text += "Call Duration: " + std::string(clock) + "\n\n";
    text += "Participants:\n" + GetContactName(UID::myself()) + "\n" + lines + "\n\n";
    text += "Transcript:\n";

    std::list<ZumiMeetingMessageRecord_t> messages;
    {
        Guard g(*lock_);
        // A meeting without a row has no stored messages, so its transcript consists of the head
        // and the closing line.
        if (rowId_ != 0)
            if (auto db = RunningDatabase()) messages = db->GetMeetingMessages(rowId_);
    }
    std::map<std::string, std::string> numberedNames;  // ZumiId -> name as written
    std::map<std::string, int> sendersOfName;
    std::string previousId, previousName;
    for (const auto& m : messages) {
        auto found = numberedNames.find(m.ZumiId);
        if (found == numberedNames.end()) {
            // Different senders with the same display name are told apart by a number: the first
            // stays "Ann", the second becomes "Ann (2)". A sender keeps the name from their first
            // message, even if later ones carry another.
            const int number = ++sendersOfName[m.DisplayName];
            found = numberedNames
                        .emplace(m.ZumiId, number > 1 ? m.DisplayName + " (" + std::to_string(number) + ")" : m.DisplayName)
                        .first;
        }
        const std::string& name = found->second;
        // Consecutive messages of one sender run on in one line, under the time of the first. A
        // change of sender starts a new line with its own time and name.
        if (!previousId.empty() && m.ZumiId == previousId && name == previousName) {
            text += " " + m.Message;
        } else {
            if (!previousId.empty()) text += "\n";
            text += "[" + FormatTime(m.Timestamp, "%H:%M:%S") + "] " + name + ": " + m.Message;
        }
        previousId = m.ZumiId;
        previousName = name;
    }
    text += "\nEnd of Transcript.\n\n";
    return text;
}
