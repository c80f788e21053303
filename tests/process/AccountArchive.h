#pragma once
// Reads a signed-in zumi's encrypted chat database from outside, as SQLCipher does for zumi:
// the key comes from the server's private storage of the account (asked by a second client of
// it), the file from the child's home.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdio>
#include <exception>
#include <string>

#include "ApplicationLayer/zumiDatabaseService/DatabaseKey.h"
#include "ApplicationLayer/zumiDatabaseService/PinHash.h"
#include "ApplicationLayer/zumiDatabaseService/SqlCipherRaw.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace zumiproc {

inline std::string AccountDatabaseKey(xmpprig::XmppTestClient& client) {
    client.SendXml("<iq type='get' id='key'><query xmlns='jabber:iq:private'><database xmlns='database:info'/></query></iq>");
    auto answer = client.WaitForAnswer("key");
    const gloox::Tag* query = answer ? answer->findChild("query") : nullptr;
    const gloox::Tag* database = query ? query->findChild("database") : nullptr;
    const gloox::Tag* key = database ? database->findChild("key") : nullptr;
    return key ? key->cdata() : std::string();
}

// The database file of `user` below `home`; empty when there is none yet.
inline std::string AccountDatabaseFile(const std::string& home, const std::string& user) {
    std::string path;
    if (FILE* pipe = ::popen(("find '" + home + "' -name data." + user + ".bin").c_str(), "r")) {
        char line[4096];
        if (std::fgets(line, sizeof line, pipe)) path = line;
        ::pclose(pipe);
    }
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
}

// How many rows `sql` (with `id` bound to its one parameter, when given) selects from the
// encrypted file; -1 when the file does not open with `key` or is busy while zumi commits.
inline int AccountDatabaseRows(const std::string& path, const std::string& key, const std::string& sql,
                               const std::string& id = {}) {
    try {
        SQLite::Database db(path, SQLite::OPEN_READONLY);
        if (zdb::ApplyCipher(db.getHandle(), "main", DatabaseKey::FromText(key)) != 0) return -1;
        SQLite::Statement select(db, sql);
        if (select.getBindParameterCount() > 0) select.bind(1, id);
        int rows = 0;
        while (select.executeStep()) ++rows;
        return rows;
    } catch (const std::exception&) {
        return -1;
    }
}

// Gives `user`'s account (its database below `home`, zumi not running) the PIN and the idle
// lock, as the set-PIN window stores them; an empty `pin` clears it. False when the file does
// not open with the account's key.
inline bool StoreAccountPin(const xmpprig::ProsodyServer& prosody, const std::string& home, const std::string& user,
                            const std::string& pin) {
    xmpprig::XmppTestClient phone(prosody, user, "phone");
    const std::string key = AccountDatabaseKey(phone);
    const std::string path = AccountDatabaseFile(home, user);
    if (key.empty() || path.empty()) return false;
    try {
        SQLite::Database db(path, SQLite::OPEN_READWRITE);
        if (zdb::ApplyCipher(db.getHandle(), "main", DatabaseKey::FromText(key)) != 0) return false;
        SQLite::Statement update(db, "UPDATE ConfigParameters2 SET PIN = ?, EnablePINLock = ?;");
        update.bind(1, pin.empty() ? std::string() : zdb::HashPin(pin));
        update.bind(2, pin.empty() ? 0 : 1);
        return update.exec() == 1;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace zumiproc
