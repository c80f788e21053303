// Roster, settings and subscription records, and the removal of every sync record.
#include <SQLiteCpp/Statement.h>
#include <gloox/jid.h>
#include <gloox/rosteritem.h>
#include <json/writer.h>

#include <functional>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiDatabaseService/PinHash.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/zumiStringUtils.h"

namespace {

const char kVersioningOff[] = "Roster versioning support disabled on the XMPP server!";

// The library's subscription state (0..8) as the roster's subscription and ask attributes.
// States with only the contact's request pending have no such form and keep their own part.
void SetSubscription(gloox::RosterItem& item, int state) {
    // The two tables are read with the same index: state 7 gives "from" with ask "subscribe",
    // state 8 gives "both" with no ask. An entry added to one needs its partner in the other.
    static const char* const subscription[] = {"none", "none", "none", "none", "to", "to", "from", "from", "both"};
    static const bool asked[] = {false, true, false, true, false, true, false, true, false};
    // A number outside the nine entries falls back to 0, "none" with no ask, instead of reading
    // past the tables.
    if (state < 0 || state > 8) state = 0;
    item.setSubscription(subscription[state], asked[state] ? "subscribe" : "");
}

std::string GroupsText(const gloox::RosterItem& item) {
    // The first append turns the null value into an array. With no group the text written is
    // "null"; the type test in ParseGroups lets a null value through with no groups.
    Json::Value groups;  // null when the item is in no group
    for (const std::string& group : item.groups()) groups.append(group);
    return Json::writeString(Json::StreamWriterBuilder(), groups);
}

// The group names of a stored text; false when it is no JSON.
bool ParseGroups(const std::string& text, gloox::StringList* groups) {
    Json::Value value;
    if (!zplat::ParseJson(text, value)) return false;
    if (!value.isArray() && !value.isObject()) return true;
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    // For an object the loop visits the values and ignores the names. asString throws on an array
    // or object, so such a member is kept as compact JSON text; a number such as 7 becomes "7".
    for (const Json::Value& member : value)
        groups->push_back(member.isArray() || member.isObject() ? Json::writeString(compact, member)
                                                                 : member.asString());
    return true;
}

// The positions follow the column list in kInsertItem. The JID goes in bare, without a resource,
// to match the key that RemoveRosterItem deletes by; the subscription is stored as the number
// SetSubscription later decodes.
void BindItem(SQLite::Statement& insert, const gloox::RosterItem& item) {
    insert.bind(1, item.jidJID().bare());
    insert.bind(2, item.name());
    insert.bind(3, static_cast<int>(item.subscription()));
    insert.bind(4, GroupsText(item));
}

const char kInsertItem[] = "insert or replace into XMPPRoster ([JID],[Name],[Subscription],[Groups]) values(?,?,?,?)";

void StoreVersion(SQLite::Database& db, const std::string& version) {
    // There is no WHERE: the table holds one row, inserted with an empty version when the table is
    // created. Without that row the update would change nothing.
    SQLite::Statement update(db, "update XMPPRosterVersion set Version=?");
    update.bind(1, version);
    update.exec();
}

// A savepoint around one change that must land whole inside the batch.
template <class Body>
void Whole(SQLite::Database& db, Body&& body) {
    db.exec("SAVEPOINT zumi_change");
    try {
        body();
        db.exec("RELEASE zumi_change");
    } catch (...) {
        try {
            // ROLLBACK TO undoes the body's changes but leaves the savepoint open, so RELEASE has
            // to follow to close it. An error in this cleanup is swallowed so that the throw below
            // passes on the first exception.
            db.exec("ROLLBACK TO zumi_change");
            db.exec("RELEASE zumi_change");
        } catch (...) {
        }
        throw;
    }
}

// Gives the first column of the first row. A missing row and a NULL both come back as empty text;
// found, when passed, tells a missing row from the rest.
std::string ReadText(SQLite::Database& db, const char* sql, bool* found = nullptr) {
    SQLite::Statement select(db, sql);
    const bool row = select.executeStep();
    if (found) *found = row;
    return row && !select.getColumn(0).isNull() ? select.getColumn(0).getString() : std::string();
}

// Runs a one-parameter statement; the number of rows it changed.
int UpdateOne(SQLite::Database& db, const char* sql, const std::string& value) {
    SQLite::Statement update(db, sql);
    update.bind(1, value);
    return update.exec();
}

}  // namespace

void DatabaseService::DeleteMessageSyncRecord() {
    Run("DeleteMessageSyncRecord", [this](SQLite::Database& db) {
        p_BeginTransaction();
        db.exec("DELETE FROM SyncMessage5");
    });
}

void DatabaseService::UpdateMucSubEnabled(bool supported) {
    Run("UpdateMucSubEnabled", [this, supported](SQLite::Database& db) {
        // Starting from the opposite of the wanted value makes a missing row count as a change.
        // The row is created with -1, which equals neither 0 nor 1, so the first call on it also
        // takes the change path.
        int stored = supported ? 0 : 1;
        {
            // The inner scope finalizes the SELECT before the writes below begin.
            SQLite::Statement select(db, "SELECT MucSubEnabled FROM ConfigParameters2");
            if (select.executeStep()) stored = select.getColumn(0).getInt();
        }
        if (stored == (supported ? 1 : 0)) return;
        DeleteMessageSyncRecord();
        p_BeginTransaction();
        SQLite::Statement update(db, "UPDATE ConfigParameters2 SET MucSubEnabled = ?");
        update.bind(1, supported ? 1 : 0);
        update.exec();
    });
}

void DatabaseService::p_SaveWholeRoster(const std::string& version, const gloox::Roster& roster) {
    Run("SaveRoster", [this, &version, &roster](SQLite::Database& db) {
        p_BeginTransaction();
        // The stored roster is replaced as a whole: a contact removed while offline goes too.
        Whole(db, [&] {
            db.exec("DELETE FROM XMPPRoster");
            SQLite::Statement insert(db, kInsertItem);
            for (const auto& [jid, item] : roster) {
                if (!item) continue;
                BindItem(insert, *item);
                insert.exec();
                // SQLite refuses new bindings on a statement that has run until it is reset.
                insert.reset();
            }
            // The version is written in the same savepoint as the rows. If a row fails, the old
            // rows come back together with their old version.
            StoreVersion(db, version);
        });
    });
}

void DatabaseService::SaveRoster(const std::string& version, const gloox::Roster& roster) {
    if (version.empty()) {
        zumiLog(kVersioningOff, 1);
        return;
    }
    p_SaveWholeRoster(version, roster);
}

void DatabaseService::SaveRoster(const std::string& version, const gloox::Roster& roster,
                                 const gloox::RosterItem& item) {
    p_ChangeRoster("SaveRoster", version, roster, [&item](SQLite::Database& db) {
        SQLite::Statement insert(db, kInsertItem);
        BindItem(insert, item);
        insert.exec();
    });
}

void DatabaseService::RemoveRosterItem(const std::string& version, const gloox::Roster& roster,
                                       const std::string& bareJid) {
    // A JID that is not stored deletes no row, yet the version still moves on. If no roster is
    // stored, the whole one is saved instead and bareJid goes unused, so the caller must have
    // taken the contact out of roster already.
    p_ChangeRoster("RemoveRosterItem", version, roster, [&bareJid](SQLite::Database& db) {
        SQLite::Statement remove(db, "DELETE FROM XMPPRoster WHERE JID = ?;");
        remove.bind(1, bareJid);
        remove.exec();
    });
}

void DatabaseService::p_ChangeRoster(const char* operation, const std::string& version, const gloox::Roster& roster,
                                     const std::function<void(SQLite::Database&)>& change) {
    if (version.empty()) {
        zumiLog(kVersioningOff, 1);
        return;
    }
    // Held from the check to the write, so that another thread taking this mutex cannot store or
    // clear a version in between.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A change to a roster that is not stored yet stores the whole one.
    if (!p_CheckRoster()) {
        p_SaveWholeRoster(version, roster);
        return;
    }
    Run(operation, [this, &version, &change](SQLite::Database& db) {
        p_BeginTransaction();
        Whole(db, [&] {
            // Change and version land together: a new version over rows that miss the change would
            // tell the server there is nothing left to send for it.
            change(db);
            StoreVersion(db, version);
        });
    });
}

bool DatabaseService::p_CheckRoster() { return !RosterVersion().empty(); }

std::string DatabaseService::RosterVersion() {
    return Run("RosterVersion", std::string(),
               [](SQLite::Database& db) { return ReadText(db, "select * from XMPPRosterVersion"); });
}

bool DatabaseService::LoadRoster(std::string& version, gloox::Roster& roster) {
    // JIDs put into roster by this call. undo deletes just these items, so entries the caller
    // already had survive a failed load.
    std::vector<std::string> added;
    const auto undo = [&] {
        // A partial roster under a version would make the server send only changes to it.
        version.clear();
        for (const std::string& jid : added) {
            const auto at = roster.find(jid);
            if (at == roster.end()) continue;
            delete at->second;
            roster.erase(at);
        }
        return false;
    };
    // 1 means loaded, 0 no stored version, -1 a row whose groups do not parse; -1 is also the
    // fallback handed to Run. Only a negative outcome is undone.
    const int outcome = Run("LoadRoster", -1, [&](SQLite::Database& db) {
        bool row = false;
        const std::string stored = ReadText(db, "select * from XMPPRosterVersion", &row);
        if (row) version = stored;
        if (stored.empty()) return 0;
        SQLite::Statement select(db, "select * from XMPPRoster");
        while (select.executeStep()) {
            // Columns are taken by position from select *, in the order of the table's creation:
            // JID 0, Name 1, Subscription 2, Groups 3.
            const std::string jid = select.getColumn(0).isNull() ? std::string() : select.getColumn(0).getString();
            gloox::StringList groups;
            if (!ParseGroups(select.getColumn(3).isNull() ? std::string() : select.getColumn(3).getString(),
                             &groups)) {
                zumiLog("DatabaseService::LoadRoster: a stored roster item does not read; the whole roster is asked "
                        "for",
                        1);
                return -1;
            }
            // An entry already in roster wins over the stored one and is not recorded in added.
            if (roster.count(jid)) continue;
            auto* item = new gloox::RosterItem(jid, select.getColumn(1).isNull() ? std::string()
                                                                                 : select.getColumn(1).getString());
            item->setGroups(groups);
            SetSubscription(*item, select.getColumn(2).getInt());
            roster.emplace(jid, item);
            added.push_back(jid);
        }
        return 1;
    });
    if (outcome < 0) return undo();
    return outcome == 1;
}

bool DatabaseService::RetrievePIN() {
    return Run("RetrievePIN", false, [this](SQLite::Database& db) {
        bool row = false;
        const std::string stored = ReadText(db, "select PIN from ConfigParameters2", &row);
        if (!row) return false;
        // A PIN that an older client kept in the clear is hashed on first sight.
        if (!stored.empty() && !zdb::IsPinHash(stored)) {
            const std::string hashed = zdb::HashPin(stored);
            // An empty hash is not written: it would read back as no PIN.
            if (!hashed.empty()) UpdateOne(db, "UPDATE ConfigParameters2 SET PIN = ?;", hashed);
        }
        ZumiRuntimeSettings::Instance().pinIsSet = !stored.empty();
        return !stored.empty();
    });
}

bool DatabaseService::CheckPIN(const std::string& typed) {
    return Run("CheckPIN", false, [&typed](SQLite::Database& db) {
        return zdb::PinMatches(ReadText(db, "select PIN from ConfigParameters2"), typed);
    });
}

bool DatabaseService::StorePIN(const std::string& pin) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const std::string stored = zdb::HashPin(pin);
    // Stops before the update, so a PIN that could not be hashed does not overwrite the stored one
    // with empty text.
    if (!pin.empty() && stored.empty()) return false;
    // No settings row, nothing stored.
    const bool written = Run("StorePIN", false, [&stored](SQLite::Database& db) {
        return UpdateOne(db, "UPDATE ConfigParameters2 SET PIN = ?;", stored) > 0;
    });
    if (!written) return false;
    // Success is judged by reading back, not by the update alone: a cleared PIN must read as not
    // set, a new one must read as set and match pin. RetrievePIN also refreshes pinIsSet.
    const bool isSet = RetrievePIN();
    return pin.empty() ? !isSet : isSet && CheckPIN(pin);
}

bool DatabaseService::RetrieveEnablePINLock() {
    return Run("RetrieveEnablePINLock", false, [](SQLite::Database& db) {
        SQLite::Statement select(db, "select EnablePINLock from ConfigParameters2");
        if (!select.executeStep()) return false;
        // A NULL, as in a newly created row, reads as 0 and so as disabled. With no row the
        // runtime setting is left unchanged.
        const bool enabled = select.getColumn(0).getInt() != 0;
        ZumiRuntimeSettings::Instance().pinLockEnabled = enabled;
        return enabled;
    });
}

bool DatabaseService::StoreEnablePINLock(bool enabled) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const bool written = Run("StoreEnablePINLock", false, [enabled](SQLite::Database& db) {
        SQLite::Statement update(db, "UPDATE ConfigParameters2 SET EnablePINLock = ?;");
        update.bind(1, enabled ? 1 : 0);
        return update.exec() > 0;
    });
    return written && RetrieveEnablePINLock() == enabled;
}

std::string DatabaseService::RetrieveAutoAcceptList() { return ReadAutoAcceptList().value_or(std::string()); }

std::optional<std::string> DatabaseService::ReadAutoAcceptList() {
    // An empty optional is just the fallback given to Run; a missing row, a NULL and an empty list
    // come back as an optional holding empty text. RetrieveAutoAcceptList merges these cases into
    // one.
    return Run("RetrieveAutoAcceptList", std::optional<std::string>(), [](SQLite::Database& db) {
        return std::optional<std::string>(ReadText(db, "select AutoAcceptList from ConfigParameters2"));
    });
}

void DatabaseService::StoreAutoAcceptList(const std::string& list) {
    Run("StoreAutoAcceptList",
        [&list](SQLite::Database& db) { UpdateOne(db, "UPDATE ConfigParameters2 SET AutoAcceptList = ?;", list); });
}

bool DatabaseService::IsSubscriptionRejectUser(const std::string& accountId) {
    return Run("IsSubscriptionRejectUser", false, [&accountId](SQLite::Database& db) {
        SQLite::Statement select(db, "select * from SubscriptionReject where [ZumiId] = ?");
        // The column compares case-sensitively, so the id is lowered in all three reject-list
        // methods: a stored "abc" is found for "ABC".
        select.bind(1, AsciiLower(accountId));
        return select.executeStep();
    });
}

void DatabaseService::AddSubscriptionRejectUser(const std::string& accountId) {
    Run("AddSubscriptionRejectUser", [this, &accountId](SQLite::Database& db) {
        p_BeginTransaction();
        // ZumiId is the primary key, so adding an id twice leaves one row.
        UpdateOne(db, "insert or replace into SubscriptionReject (ZumiId) values(?)", AsciiLower(accountId));
    });
}

void DatabaseService::RemoveSubscriptionRejectUser(const std::string& accountId) {
    Run("RemoveSubscriptionRejectUser", [this, &accountId](SQLite::Database& db) {
        p_BeginTransaction();
        UpdateOne(db, "delete from SubscriptionReject where ZumiId = ?", AsciiLower(accountId));
    });
}
