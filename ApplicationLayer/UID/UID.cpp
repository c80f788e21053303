/*
 * Turns accounts and clients into 64-bit ids and back through one process-wide registry of three
 * maps. A constructor builds or takes a gloox JID, p_Register or p_RegisterFull looks its text up,
 * and on a miss Store hashes the text and fills the maps. Later calls go the other way: jid()
 * finds the JID for the id, and names, servers and insignias are computed from that JID. The
 * signed-in user's id sits apart in one atomic, where 0 means nobody.
 */
#include "ApplicationLayer/UID/UID.h"

#include <gloox/jid.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "Network/MurmurHash3.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Text/TextEscape.h"

namespace {

// A sorted vector behind its own reader/writer lock. Entries are never removed, and an
// insertion never re-binds a key that is present.
template <class Key, class Value>
class SortedMap {
public:
    // Returns a copy, since an insertion by another thread may move the entries as soon as the
    // lock is released.
    template <class K>
    std::optional<Value> Find(const K& key) const {
        std::shared_lock<std::shared_mutex> guard(lock_);
        auto it = LowerBound(key);
        if (it == entries_.end() || it->first != key) return std::nullopt;
        return it->second;
    }

    void Insert(const Key& key, Value value) {
        std::unique_lock<std::shared_mutex> guard(lock_);
        // The search runs again under the exclusive lock: a caller's earlier Find has released its
        // own, and a second thread may have added the key since.
        auto it = LowerBound(key);
        if (it != entries_.end() && it->first == key) return;
        entries_.emplace(it, key, std::move(value));
    }

private:
    // Callers hold lock_. The result is the first entry not below key, which is also the place
    // where an insertion keeps the vector sorted.
    template <class K>
    auto LowerBound(const K& key) const {
        return std::lower_bound(entries_.begin(), entries_.end(), key,
                                [](const auto& entry, const K& k) { return entry.first < k; });
    }

    mutable std::shared_mutex lock_;
    std::vector<std::pair<Key, Value>> entries_;
};

struct Registry {
    SortedMap<uint64_t, std::shared_ptr<const gloox::JID>> ids;
    SortedMap<std::string, uint64_t> texts;
    SortedMap<uint32_t, uint64_t> insignias;
};

// Built on first use and never destroyed: identifiers held by static objects of other
// files stay resolvable during their construction and destruction.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

const std::shared_ptr<const gloox::JID>& NullJid() {
    static const auto* empty = new std::shared_ptr<const gloox::JID>(std::make_shared<const gloox::JID>());
    return *empty;
}

std::atomic<uint64_t> g_myself{0};

// Hashed ids stay below this low word, which leaves the rest to fixed ids bound with add_jid:
// 0x12345678FFFF0001 can never come out of HashId, so it cannot clash with a registered text.
constexpr uint32_t kFirstReservedLowWord = 0xFFFF0000U;

bool UsableId(uint64_t h) { return h != 0 && static_cast<uint32_t>(h) < kFirstReservedLowWord; }

// Tries both halves of the 128-bit hash, then the next seed, until one is usable. The seeds start
// at 0 and the order is fixed, so equal texts give equal ids in every process; changing either
// would break ids shared with peers.
uint64_t HashId(const std::string& text) {
    for (uint64_t seed = 0;; ++seed) {
        const auto halves = MurmurHash3_x64_128(text.data(), text.size(), seed);
        if (UsableId(halves[0])) return halves[0];
        if (UsableId(halves[1])) return halves[1];
    }
}

uint32_t Insignia(const std::string& text) {
    for (uint32_t seed = 0;; ++seed) {
        const uint32_t h = MurmurHash3_x86_32(text.data(), text.size(), seed);
        if (h != 0 && h < kFirstReservedLowWord) return h;
    }
}

std::string AccountNameOf(const gloox::JID& jid) {
    const std::string& node = jid.username();
    const std::string& domain = jid.server();
    // Length 0 stands for no cut: the whole node is decoded. A node that itself carries the server
    // is cut there: "ann@d" on server "d" gives length 3 and the name "ann".
    size_t length = 0;
    if (!domain.empty()) {
        const size_t at = node.rfind("@" + domain);
        if (at != std::string::npos) length = at;
    }
    return UnescapeJidNode(node, length);
}

std::string AccountWithResource(const gloox::JID& jid) {
    std::string text = AccountNameOf(jid);
    if (!jid.resource().empty()) text += "/" + jid.resource();
    return text;
}

void ReportAssert(const char* expression, const char* function) {
    zumiLogLock();
    zumiLogPrefix(2);
    zumiLogPrintf("[ASSERT: %s:%s:%d - %s]", __FILE__, function, __LINE__, expression);
    zumiLogPrintf("ASSERT Violation");
    zumiLogUnlock();
    ZumiAssertHandler(expression, __FILE__, function, __LINE__);
}

gloox::JID JidOf(const std::string& accountId, const std::string& server) {
    gloox::JID jid;
    // Escaping comes first because gloox refuses a node with a raw space or "@". "ann b" is stored
    // as "ann\20b", and AccountNameOf turns it back.
    jid.setUsername(EscapeJidNode(accountId));
    jid.setServer(server);
    return jid;
}

uint64_t Store(const std::string& text, std::shared_ptr<const gloox::JID> jid, const std::string& insigniaText) {
    Registry& registry = TheRegistry();
    const uint64_t id = HashId(text);
    // The JID goes in first and the text last, so a thread that finds the text also finds the JID
    // and insignia behind it. Two threads storing the same text compute the same id, and the later
    // insertions change nothing.
    registry.ids.Insert(id, std::move(jid));
    registry.insignias.Insert(Insignia(insigniaText), id);
    registry.texts.Insert(text, id);
    return id;
}

std::string HexId(uint64_t id) {
    // Sixteen digits and the terminating zero; id 255 prints as 00000000000000ff.
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016" PRIx64, id);
    return buffer;
}

constexpr char kNullText[] = "UID(00000000):the NULL UID";
constexpr char kNotRegistered[] = "not registered";

}  // namespace

// ---- registration ----

uint64_t UID::p_Register(const gloox::JID& jid) {
    const std::string& bare = jid.bare();
    if (bare.empty()) return 0;
    if (auto found = TheRegistry().texts.Find(bare); found && *found != 0) return *found;
    // Built from the parts, not parsed from the bare text: gloox refuses to parse "node@"
    // (no server), which would give every pseudo identifier the empty text and one id.
    auto stored = std::make_shared<gloox::JID>();
    stored->setUsername(jid.username());
    stored->setServer(jid.server());
    // The insignia text has no server. It must equal what insignia32 computes from the stored JID,
    // or FromInsignia32 would miss the value a peer sends.
    return Store(bare, std::move(stored), AccountNameOf(jid));
}

uint64_t UID::p_RegisterFull(const gloox::JID& jid) {
    // Without a resource the full text equals the bare one, so both registrations give the same
    // id.
    const std::string& full = jid.full();
    if (full.empty()) return 0;
    if (auto found = TheRegistry().texts.Find(full); found && *found != 0) return *found;
    return Store(full, std::make_shared<const gloox::JID>(jid), AccountWithResource(jid));
}

void add_jid(const UIDBase& identifier, std::shared_ptr<const gloox::JID> jid) {
    if (identifier.IsNull()) throw std::invalid_argument("add_jid for the null UID is not allowed");
    if (!jid) throw std::invalid_argument("add_jid without a JID is not allowed");
    TheRegistry().ids.Insert(identifier.id(), std::move(jid));
}

// ---- UIDBase ----

std::shared_ptr<const gloox::JID> UIDBase::jid() const {
    if (id_ == 0) return NullJid();
    return TheRegistry().ids.Find(id_).value_or(nullptr);
}

std::string UIDBase::username() const {
    auto j = jid();
    if (!j) {
        ReportAssert("false && \"Trying to access UID username when JID is not available\"", "UIDBase::username");
        return std::string();
    }
    return j->username();
}

std::string UIDBase::account_name() const {
    auto j = jid();
    if (!j) {
        ReportAssert("false && \"Trying to access UID account name when JID is not available\"",
                     "UIDBase::account_name");
        return std::string();
    }
    return AccountNameOf(*j);
}

std::string UIDBase::server() const {
    auto j = jid();
    if (!j) {
        ReportAssert("false && \"Trying to access UID server when JID is not available\"", "UIDBase::server");
        return std::string();
    }
    return j->server();
}

std::string UIDBase::user() const {
    auto j = jid();
    if (!j) throw std::invalid_argument("UIDBase::user");
    return AccountNameOf(*j) + "\\@" + j->server();
}

uint32_t UIDBase::insignia32() const {
    auto j = jid();
    if (!j) throw std::invalid_argument("UIDBase::insignia32");
    return Insignia(AccountWithResource(*j));
}

bool UIDBase::Equals(const std::string& account, const std::string& server) const {
    auto j = jid();
    if (!j) return false;
    const std::string own = AccountNameOf(*j);
    if (own == account && j->server() == server) return true;
    // The registered JID holds its parts as the JID rules fold them (a domain in lower case,
    // as an account name); the texts asked about may come raw from a setting or a server, so
    // they are folded the same way before they are told apart.
    const gloox::JID asked = JidOf(account, server);
    // An account that gloox refuses leaves the username empty; without this line it would equal an
    // identifier that has only a server.
    if (!account.empty() && asked.username().empty()) return false;  // refused, not empty
    return asked.server() == j->server() && AccountNameOf(asked) == own;
}

// Resources play no part, so two clients of one account are the same user, and so are two null
// identifiers, whose account and server are both empty.
bool UIDBase::IsSameUser(const UIDBase& other) const {
    const std::string otherServer = other.server();
    const std::string otherAccount = other.account_name();
    return Equals(otherAccount, otherServer);
}

bool UIDBase::IsEchoDemo() const { return account_name() == zumi::constants::kEchoDemoAccountName; }

bool UIDBase::IsMeetingResource() const {
    auto j = jid();
    return j && j->resource().rfind("zumimeet-", 0) == 0;
}

// Compares the whole id: the bare form of a user stored with a resource does not match. Before the
// first sign-in the stored id is 0, so the null identifier counts as myself.
bool UIDBase::is_myself() const { return id_ == g_myself.load(std::memory_order_acquire); }

// ---- UIDBare ----

UIDBare::UIDBare(const std::string& accountId, const std::string& server)
    : UIDBase(UID::p_Register(JidOf(accountId, server))) {}

UIDBare::UIDBare(const gloox::JID& jid) : UIDBase(UID::p_Register(jid)) {}

UIDBare::UIDBare(const UID& full) {
    if (full.IsNull()) return;
    // An id this process never registered has no JID to take the bare form of.
    if (auto j = full.jid()) id_ = UID::p_Register(*j);
}

std::string UIDBare::ToString() const {
    if (IsNull()) return kNullText;
    auto j = jid();
    return "UIDBare(" + HexId(id_) + "):" + (j ? AccountNameOf(*j) : std::string(kNotRegistered));
}

// ---- UID ----

UID::UID(const std::string& accountId, const std::string& server, const std::string& resource) {
    gloox::JID jid = JidOf(accountId, server);
    if (!resource.empty()) jid.setResource(resource);
    id_ = p_RegisterFull(jid);
}

UID::UID(const gloox::JID& jid) : UIDBase(p_RegisterFull(jid)) {}

UID::UID(const UIDBase& other) {
    if (auto j = other.jid()) id_ = p_RegisterFull(*j);
}

// An unknown insignia gives the null UID. The id found may be that of a bare or a full form; ids
// bound only through add_jid have no insignia here.
UID UID::FromInsignia32(uint32_t insignia) {
    return UID(TheRegistry().insignias.Find(insignia).value_or(0), 0);
}

UID UID::FromId(uint64_t id) {
    // Presence in the map is enough: add_jid refuses a null JID and entries stay, so jid() on the
    // result will find one.
    if (id == 0 || !TheRegistry().ids.Find(id)) return UID();
    return UID(id, 0);
}

UID UID::EchoDemo() {
    return UID(zumi::constants::kEchoDemoAccountName, GetDefaultUserDomain(), EquipmentResource::FixedDesktop());
}

UID UID::myself() { return UID(g_myself.load(std::memory_order_acquire), 0); }

void UID::SetMyself(const UID& self) { g_myself.store(self.id(), std::memory_order_release); }

void UID::raise_error() {
    ReportAssert("false && \"UID::raise_error\"", "UID::raise_error");
    throw std::invalid_argument("null UID not allowed");
}

std::string UID::user_with_resource() const {
    auto j = jid();
    if (!j) throw std::invalid_argument("UID::user_with_resource");
    std::string text = AccountNameOf(*j) + "\\@" + j->server();
    if (!j->resource().empty()) text += "/" + j->resource();
    return text;
}

std::string UID::ToString() const {
    if (IsNull()) return kNullText;
    auto j = jid();
    return "UID(" + HexId(id_) + "):" + (j ? AccountWithResource(*j) : std::string(kNotRegistered));
}

std::ostream& operator<<(std::ostream& out, const UIDBare& uid) { return out << uid.ToString(); }
std::ostream& operator<<(std::ostream& out, const UID& uid) { return out << uid.ToString(); }
