/*
 * Turns user ids into comparable keys, answers whether a user is on the list, and writes the list
 * back after a change. Loaded, added and looked-up ids all pass through BareAddress, so one person
 * has one key whatever the capitals or resource of the id. The constructor reads the stored text
 * once; from then on entries_ is the working copy, guarded by lock_. A successful AddEntry or
 * RemoveEntry calls Save, which writes only when the constructor has set listRead_.
 */
#include "ApplicationLayer/AddressBook/CAutoAcceptService.h"

#include <gloox/jid.h>
#include <json/writer.h>

#include <optional>

#include "ApplicationLayer/XMPP/xmppUserJid.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/ZumiRegex.h"
#include "Tools/Text/zumiStringUtils.h"

namespace {

// The bare address of a user id, spelt as given; empty when it is none.
std::string BareAddress(const std::string& userId) {
    if (userId.empty() || userId.size() > CAutoAcceptService::kMaxText) return {};
    std::string bare = userId.find('@') == std::string::npos ? MakeUserJid(userId, "") : userId;
    // The search for the slash starts at the '@', so just the resource is cut: "Ann@host/phone"
    // becomes "Ann@host".
    const size_t slash = bare.find('/', bare.find('@'));
    if (slash != std::string::npos) bare.resize(slash);
    const gloox::JID jid(bare);
    // The length is checked a second time because MakeUserJid can turn a short account name into a
    // longer address.
    if (!jid || jid.username().empty() || bare.size() > CAutoAcceptService::kMaxText) return {};
    return bare;
}

void Refused(const char* what, const std::string& text) {
    zumiLog((ZumiFormat("CAutoAcceptService: %1% refused (%2% characters, at most %3%, or no user address)") % what %
             text.size() % CAutoAcceptService::kMaxText)
                .str(),
            1);
}

// Inserts a loaded entry unless its key is listed; counts it for the warning.
void AddLoaded(CAutoAcceptService::List& list, size_t& count, const std::string& userId, const std::string& name) {
    // Counting comes before the checks, so refused and duplicate entries count too.
    if (++count >= CAutoAcceptService::kWarnEntries)
        zumiLog((ZumiFormat("WARNING: Maximum number(%s) of auto accept entries read has been exceeded!") %
                 CAutoAcceptService::kWarnEntries)
                    .str(),
                1);
    const std::string bare = BareAddress(userId);
    if (bare.empty() || name.size() > CAutoAcceptService::kMaxText) {
        Refused("a stored entry", userId);
        return;
    }
    // The first of two entries with the same key wins: after "Ann@host", a later "ann@host"
    // changes neither the spelling nor the name.
    list.try_emplace(AsciiLower(bare), AutoAcceptEntry{bare, name.empty() ? bare : name});
}

}  // namespace

std::string CAutoAcceptService::Key(const std::string& userId) { return AsciiLower(BareAddress(userId)); }

std::string CAutoAcceptService::StoredText(const List& list) {
    Json::Value array(Json::arrayValue);
    for (const auto& [key, entry] : list) array.append(entry.userId);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, array);
}

CAutoAcceptService::List CAutoAcceptService::ReadStoredText(const std::string& text) {
    List list;
    size_t count = 0;
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return list;
    // The first character that is not blank decides which of the two stored forms is read.
    if (text[start] == '[') {
        const zplat::JsonParseResult parsed = zplat::ParseJson(text);
        if (!parsed || !parsed.value->isArray()) {
            zumiLog("CAutoAcceptService: the stored list does not read: " + parsed.error, 1);
            return list;
        }
        for (const Json::Value& item : *parsed.value) {
            if (item.isString())
                AddLoaded(list, count, item.asString(), {});
            else
                Refused("a stored entry that is no text", {});
        }
        return list;
    }
    // The older form: "id,name;" per entry.
    static const std::regex entries("[;]+"), fields("[,]+");
    for (std::sregex_token_iterator piece(text.begin(), text.end(), entries, -1), end; piece != end; ++piece) {
        const std::string entry = *piece;
        // A text that begins with ';' yields an empty first piece.
        if (entry.empty()) continue;
        // The field iterators point into entry, so it has to be a named copy that outlives them.
        // "a,Ann" gives the id "a" and the name "Ann"; "a" alone gives an empty name, which
        // AddLoaded replaces by the address.
        std::sregex_token_iterator field(entry.begin(), entry.end(), fields, -1);
        const std::string id = field != end ? std::string(*field++) : std::string();
        const std::string name = field != end ? std::string(*field) : std::string();
        AddLoaded(list, count, id, name);
    }
    return list;
}

CAutoAcceptService::CAutoAcceptService() {
    const auto database = DatabaseService::Instance();
    const bool open = database && database->IsOpen();
    const std::optional<std::string> text = open ? database->ReadAutoAcceptList() : std::nullopt;
    // Without the stored text nothing is known of the list: "-auto_accept" must then not read
    // as "everyone", and a save must not put this session's few entries over the stored ones.
    if (!open)
        zumiLog("CAutoAcceptService: the account database is not open; the list starts empty", 1);
    else if (!text)
        zumiLog("CAutoAcceptService: the stored list could not be read; the list starts empty", 1);
    listRead_ = text.has_value();
    // The text "[]", stored after the last entry is removed, is not empty and clears the flag, as
    // a failed read does. Only empty text from an open database leaves it true.
    if (!text || !text->empty()) listEmpty_ = false;
    entries_ = text ? ReadStoredText(*text) : List();
    zumiLog((ZumiFormat("CAutoAcceptService: %1% entries read") % entries_.size()).str(), 2);
}

bool CAutoAcceptService::AddEntry(const std::string& userId, const std::string& displayName) {
    const std::string bare = BareAddress(userId);
    if (bare.empty()) {
        Refused("a user id", userId);
        return false;
    }
    if (displayName.size() > kMaxText) {
        Refused("a display name", displayName);
        return false;
    }
    // The lock is held through Save, so two changes cannot store their lists in the wrong order.
    // Save locks again on the same thread, which needs a recursive mutex.
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!entries_.try_emplace(AsciiLower(bare), AutoAcceptEntry{bare, displayName.empty() ? bare : displayName}).second)
        return false;
    Save();
    // True says that the entry is in memory; Save may have logged a reason and stored nothing.
    return true;
}

bool CAutoAcceptService::RemoveEntry(const std::string& key) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The key is compared as it stands, so callers must pass what Key returns; "Ann@host" with its
    // capital finds nothing.
    if (entries_.erase(key) == 0) return false;
    Save();
    return true;
}

void CAutoAcceptService::Save() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!listRead_)
        zumiLog("CAutoAcceptService::Save: the stored list was not read; the list is not stored over it", 1);
    else if (const auto database = DatabaseService::Instance())
        database->StoreAutoAcceptList(StoredText(entries_));
    else
        zumiLog("CAutoAcceptService::Save: no account database; the list is not stored", 1);
}

bool CAutoAcceptService::IsAutoAccept(const std::string& userId) {
    const std::string key = Key(userId);
    // An unusable id has an empty key, and no entry is ever listed under one.
    if (key.empty()) return false;
    std::lock_guard<std::recursive_mutex> g(lock_);
    return entries_.count(key) > 0;
}

CAutoAcceptService::List CAutoAcceptService::GetList() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return entries_;
}
