// The database side of the meeting history: the writers of its five tables, the reader that
// rebuilds the history's records, and the deletion of one record. Compiled with the records
// the reader builds.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <map>
#include <set>

#include "ApplicationLayer/MeetingHistory/ZumiMeetingRecord.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"

namespace {

std::string TextOf(const SQLite::Column& column) { return column.isNull() ? std::string() : column.getString(); }

// Binds the ids to the placeholders 1..n.
void BindIds(SQLite::Statement& statement, const std::vector<int64_t>& ids) {
    for (size_t i = 0; i < ids.size(); ++i) statement.bind(static_cast<int>(i + 1), ids[i]);
}

}  // namespace

int64_t DatabaseService::CreateNewMeetingRecord(const std::string& meetingId, int64_t startTime, int64_t endTime) {
    return Run("CreateNewMeetingRecord", int64_t{0}, [&](SQLite::Database& db) {
        p_BeginTransaction();
        SQLite::Statement& insert =
            p_Prepared("insert into MeetingHistory (MeetingId, StartTime, EndTime) values(?, ?, ?); ");
        insert.bind(1, meetingId);
        insert.bind(2, startTime);
        insert.bind(3, endTime);
        insert.exec();
        SQLite::Statement& last = p_Prepared(" SELECT last_insert_rowid();");
        last.executeStep();
        const int64_t id = last.getColumn(0).getInt64();
        last.tryReset();
        (void)db;
        return id;
    });
}

void DatabaseService::LogMeetingParticipantEvent(int64_t rowId, const std::string& accountId, int32_t eventType,
                                                 int64_t time) {
    Run("LogMeetingParticipantEvent", [&](SQLite::Database&) {
        p_BeginTransaction();
        SQLite::Statement& insert = p_Prepared(
            "insert into MeetingHistoryParticipantEvent (MeetingHistoryId, ZumiId, EventType, Timestamp) values(?, ?, "
            "?, ?); ");
        insert.bind(1, rowId);
        insert.bind(2, accountId);
        insert.bind(3, eventType);
        insert.bind(4, time);
        insert.exec();
    });
}

void DatabaseService::LogMeetingPhoneEvent(int64_t rowId, const std::string& phoneNumber, const std::string& accountId,
                                           int32_t eventType, int64_t time) {
    Run("LogMeetingPhoneEvent", [&](SQLite::Database&) {
        p_BeginTransaction();
        SQLite::Statement& insert = p_Prepared(
            "insert into MeetingHistoryPhoneEvent (MeetingHistoryId, ZumiId, PhoneNumber, EventType, Timestamp) "
            "values(?, ?, ?, ?, ?); ");
        insert.bind(1, rowId);
        insert.bind(2, accountId);
        insert.bind(3, phoneNumber);
        insert.bind(4, eventType);
        insert.bind(5, time);
        insert.exec();
    });
}

void DatabaseService::LogMeetingTranscriberEvent(int64_t rowId, int32_t eventType, int64_t time) {
    Run("LogMeetingTranscriberEvent", [&](SQLite::Database&) {
        p_BeginTransaction();
        SQLite::Statement& insert = p_Prepared(
            "insert into MeetingHistoryTranscriberEvent (MeetingHistoryId, EventType, Timestamp) values(?, ?, ?); ");
        insert.bind(1, rowId);
        insert.bind(2, eventType);
        insert.bind(3, time);
        insert.exec();
    });
}

void DatabaseService::LogMeetingMessage(int64_t rowId, const std::string& accountId, const std::string& displayName,
                                        const std::string& text, int64_t time) {
    Run("LogMeetingMessage", [&](SQLite::Database&) {
        p_BeginTransaction();
        SQLite::Statement& insert = p_Prepared(
            "INSERT INTO MeetingHistoryMessage (MeetingHistoryId, ZumiId, DisplayName, Message, Timestamp) VALUES(?, "
            "?, ?, ?, ?);");
        insert.bind(1, rowId);
        insert.bind(2, accountId);
        insert.bind(3, displayName);
        insert.bind(4, text);
        insert.bind(5, time);
        insert.exec();
    });
}

void DatabaseService::LogMeetingEndTime(int64_t rowId, int64_t endTime) {
    Run("LogMeetingEndTime", [&](SQLite::Database&) {
        p_BeginTransaction();
        SQLite::Statement& update = p_Prepared("update MeetingHistory set EndTime = ? where Id = ?");
        update.bind(1, endTime);
        update.bind(2, rowId);
        update.exec();
    });
}

std::list<ZumiMeetingRecordMessage> DatabaseService::GetMeetingMessages(int64_t rowId) {
    std::list<ZumiMeetingRecordMessage> messages;
    Run("GetMeetingMessages", [&](SQLite::Database& db) {
        SQLite::Statement select(db,
                                 "SELECT ZumiId, DisplayName, Message, Timestamp FROM MeetingHistoryMessage WHERE "
                                 "MeetingHistoryId = ? ORDER BY Timestamp ASC;");
        select.bind(1, rowId);
        while (select.executeStep()) {
            ZumiMeetingRecordMessage m;
            m.ZumiId = TextOf(select.getColumn(0));
            m.DisplayName = TextOf(select.getColumn(1));
            m.Message = TextOf(select.getColumn(2));
            m.Timestamp = static_cast<uint64_t>(select.getColumn(3).getInt64());
            messages.push_back(std::move(m));
        }
    });
    return messages;
}

std::vector<std::shared_ptr<ZumiMeetingRecord>> DatabaseService::GetMeetingRecordsBeforeTimestamp(int64_t time,
                                                                                                  int32_t maxCount) {
    using Records = std::vector<std::shared_ptr<ZumiMeetingRecord>>;
    return Run("GetMeetingRecordsBeforeTimestamp", Records(), [&](SQLite::Database& db) {
        Records records;
        std::map<int64_t, std::shared_ptr<ZumiMeetingRecord>> byId;
        std::vector<int64_t> ids;
        {
            SQLite::Statement select(
                db, "select * from MeetingHistory WHERE MeetingHistory.StartTime < ? order by StartTime DESC LIMIT ?");
            select.bind(1, time);
            select.bind(2, maxCount);
            while (select.executeStep()) {
                const int64_t id = select.getColumn(0).getInt64();
                if (byId.count(id)) continue;
                auto record = std::make_shared<ZumiMeetingRecord>(
                    id, TextOf(select.getColumn(1)), static_cast<uint64_t>(select.getColumn(2).getInt64()),
                    static_cast<uint64_t>(select.getColumn(3).getInt64()));
                byId.emplace(id, record);
                ids.push_back(id);
                records.push_back(record);
            }
        }
        if (records.empty()) return records;
        std::string placeholders;
        for (size_t i = 0; i < ids.size(); ++i) placeholders += i ? ",?" : "?";

        {  // account participants
            std::map<int64_t, std::map<std::string, ZumiMeetingEventList>> events;
            SQLite::Statement select(db, "select * from MeetingHistoryParticipantEvent WHERE MeetingHistoryId IN (" +
                                             placeholders + ") order by MeetingHistoryId, Timestamp;");
            BindIds(select, ids);
            while (select.executeStep()) {
                auto e = std::make_shared<ZumiMeetingUserEventRecord_t>();
                e->type = select.getColumn(2).getInt();
                e->timestamp = static_cast<uint64_t>(select.getColumn(3).getInt64());
                events[select.getColumn(0).getInt64()][TextOf(select.getColumn(1))].push_back(std::move(e));
            }
            for (const auto& record : records) {
                ZumiMeetingRecord::Participants participants;
                for (auto& [account, list] : events[record->GetId()]) {
                    auto p = std::make_shared<ZumiMeetingZumiUserRecord>(record->GetId(), account);
                    p->SetEvents(std::move(list));
                    participants.emplace(account, std::move(p));
                }
                record->SetParticipants(std::move(participants));
            }
        }
        {  // phone participants
            std::map<int64_t, std::map<std::string, ZumiMeetingEventList>> events;
            SQLite::Statement select(db, "select * from MeetingHistoryPhoneEvent where MeetingHistoryId IN (" +
                                             placeholders + ") order by MeetingHistoryId, Timestamp;");
            BindIds(select, ids);
            while (select.executeStep()) {
                auto e = std::make_shared<ZumiMeetingPhoneUserEventRecord_t>();
                e->accountId = TextOf(select.getColumn(1));
                e->type = select.getColumn(3).getInt();
                e->timestamp = static_cast<uint64_t>(select.getColumn(4).getInt64());
                events[select.getColumn(0).getInt64()][TextOf(select.getColumn(2))].push_back(std::move(e));
            }
            for (const auto& record : records) {
                ZumiMeetingRecord::PhoneParticipants participants;
                for (auto& [number, list] : events[record->GetId()]) {
                    // A phone participant keeps its newest event first, as the live record
                    // does: the history groups a meeting by that event, and a meeting read
                    // back must fall into the group it fell into while it ran.
                    std::reverse(list.begin(), list.end());
                    auto p = std::make_shared<ZumiMeetingPhoneUserRecord>(record->GetId(), number);
                    p->SetEvents(std::move(list));
                    participants.emplace(number, std::move(p));
                }
                record->SetPhoneParticipants(std::move(participants));
            }
        }
        {  // the transcriber
            std::map<int64_t, ZumiMeetingEventList> events;
            SQLite::Statement select(db, "select * from MeetingHistoryTranscriberEvent where MeetingHistoryId IN (" +
                                             placeholders + ") order by MeetingHistoryId, Timestamp;");
            BindIds(select, ids);
            while (select.executeStep()) {
                auto e = std::make_shared<ZumiMeetingUserEventRecord_t>();
                e->type = select.getColumn(1).getInt();
                e->timestamp = static_cast<uint64_t>(select.getColumn(2).getInt64());
                events[select.getColumn(0).getInt64()].push_back(std::move(e));
            }
            for (auto& [id, list] : events) {
                auto found = byId.find(id);
                if (found == byId.end() || list.empty()) continue;
                auto transcriber = std::make_shared<ZumiMeetingTranscriberUserRecord>(id);
                transcriber->SetEvents(std::move(list));
                found->second->SetTranscriber(std::move(transcriber));
            }
        }
        {  // message counts
            SQLite::Statement select(
                db, "select MeetingHistoryId, count(*) from MeetingHistoryMessage where MeetingHistoryId IN (" +
                        placeholders + ") group by MeetingHistoryId;");
            BindIds(select, ids);
            while (select.executeStep()) {
                auto found = byId.find(select.getColumn(0).getInt64());
                if (found != byId.end()) found->second->SetMessageCount(static_cast<uint64_t>(select.getColumn(1).getInt64()));
            }
        }
        {  // the first messages of each
            std::map<int64_t, std::vector<ZumiMeetingRecordMessage>> messages;
            // The engine this client is built on has no window functions: each message's place
            // in its meeting is the number of earlier ones, counted through the index on
            // (MeetingHistoryId, Timestamp). Messages of equal time share a place; the list
            // below keeps five all the same.
            SQLite::Statement select(db,
                                     "select * from (select m.*, (select count(*) from MeetingHistoryMessage n where "
                                     "n.MeetingHistoryId = m.MeetingHistoryId and n.Timestamp < m.Timestamp) + 1 as rn "
                                     "from MeetingHistoryMessage m where m.MeetingHistoryId IN (" +
                                         placeholders + ")) where rn <= ? order by MeetingHistoryId, Timestamp;");
            BindIds(select, ids);
            select.bind(static_cast<int>(ids.size() + 1), static_cast<int32_t>(ZumiMeetingRecord::kKeptMessages));
            while (select.executeStep()) {
                ZumiMeetingRecordMessage m;
                m.ZumiId = TextOf(select.getColumn(1));
                m.DisplayName = TextOf(select.getColumn(2));
                m.Timestamp = static_cast<uint64_t>(select.getColumn(3).getInt64());
                m.Message = TextOf(select.getColumn(4));
                messages[select.getColumn(0).getInt64()].push_back(std::move(m));
            }
            for (auto& [id, list] : messages) {
                auto found = byId.find(id);
                if (found != byId.end() && !list.empty()) found->second->SetMessages(std::move(list));
            }
        }
        return records;
    });
}

void DatabaseService::DeleteMeetingRecord(int64_t rowId) {
    Run("DeleteMeetingRecord", [&](SQLite::Database&) {
        p_BeginTransaction();
        for (const char* sql : {"DELETE FROM MeetingHistory WHERE Id = ?",
                                "DELETE FROM MeetingHistoryParticipantEvent WHERE MeetingHistoryId = ?",
                                "DELETE FROM MeetingHistoryPhoneEvent WHERE MeetingHistoryId = ?",
                                "DELETE FROM MeetingHistoryTranscriberEvent WHERE MeetingHistoryId = ?",
                                "DELETE FROM MeetingHistoryMessage WHERE MeetingHistoryId = ?"}) {
            SQLite::Statement& del = p_Prepared(sql);
            del.bind(1, rowId);
            del.exec();
        }
    });
}
