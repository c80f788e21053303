#pragma once
// The people whose calls are accepted automatically, kept for the signed-in session and
// stored in the account's database ("AutoAcceptList" of "ConfigParameters2").
//
// Stored as a JSON array of bare addresses, so no display name can add or break entries;
// the older "id,name;id,name;" text is still read and replaced by the array at the next save.
// Entries are keyed by the bare address with ASCII letters lower-cased. An id or name longer
// than kMaxText is refused with a log line. An empty list accepts nobody. A stored list that does
// not read counts as not empty, and this session's changes are not stored over it.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "Tools/Service/ZumiService.h"

struct AutoAcceptEntry {
    std::string userId;       // the bare address, spelt as first added
    std::string displayName;  // the name given when added (not stored; the address after a load)
    friend bool operator==(const AutoAcceptEntry&, const AutoAcceptEntry&) = default;
};

class CAutoAcceptService : public ZumiService<CAutoAcceptService> {
    friend class ZumiService<CAutoAcceptService>;

public:
    using List = std::map<std::string, AutoAcceptEntry>;

    static constexpr size_t kMaxText = 255;
    // Loading more entries than this logs a warning for each further one; none is dropped.
    static constexpr size_t kWarnEntries = 1000;

    // The key of a user id: an account name or an address (a resource is dropped), as the
    // lower-cased bare address. Empty when the text is no usable address or too long.
    static std::string Key(const std::string& userId);
    // The stored text of a list, and a list read from stored text (either form).
    static std::string StoredText(const List& list);
    static List ReadStoredText(const std::string& text);

    // True when the open account database holds no list: then "-auto_accept" accepts everyone.
    bool ListEmpty() const { return listEmpty_; }

    // Adds the user (an account name or an address) unless the key is listed already, then
    // saves. An empty name is the user id. False when refused or already listed.
    bool AddEntry(const std::string& userId, const std::string& displayName);
    // Removes the entry of the key, then saves. False when there was none.
    bool RemoveEntry(const std::string& key);
    void Save();
    bool IsAutoAccept(const std::string& userId);
    List GetList();
    // The settings page holds it while it removes an entry.
    std::recursive_mutex& Lock() { return lock_; }

private:
    // Reads the list from the account's database.
    CAutoAcceptService();

    std::recursive_mutex lock_;
    List entries_;
    bool listEmpty_ = true;
    bool listRead_ = false;  // the stored text was read: saves may replace it
};
