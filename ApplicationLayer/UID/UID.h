#pragma once
// User, room and peer identifiers: one 64-bit id that a process-wide registry binds to a
// gloox::JID. The id is a pure function of the JID text, so every process and every peer
// computes the same one; identifiers copy, compare and hash as integers.
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace gloox {
class JID;
}

class UIDBase {
public:
    constexpr UIDBase() = default;
    // A fixed id (low word 0xFFFF0000 or above) that a component binds itself with add_jid.
    explicit constexpr UIDBase(uint64_t id) : id_(id) {}

    constexpr uint64_t id() const { return id_; }
    constexpr bool IsNull() const { return id_ == 0; }

    // The registered JID; the shared empty JID for the null identifier; empty when the id
    // is not registered in this process ("not available").
    std::shared_ptr<const gloox::JID> jid() const;

    // These three assert and return an empty text when the JID is not available.
    std::string username() const;
    std::string account_name() const;
    std::string server() const;

    // Account name, "\@", server. Throws std::invalid_argument when the JID is not available.
    std::string user() const;
    // Peers exchange this value. Throws std::invalid_argument when the JID is not available.
    uint32_t insignia32() const;

    bool Equals(const std::string& account, const std::string& server) const;
    bool IsSameUser(const UIDBase& other) const;
    bool IsEchoDemo() const;
    bool IsMeetingResource() const;
    bool is_myself() const;

    friend constexpr bool operator==(const UIDBase&, const UIDBase&) = default;
    friend constexpr std::strong_ordering operator<=>(const UIDBase&, const UIDBase&) = default;

protected:
    uint64_t id_ = 0;
};

class UID;

// A bare JID: account and server, no resource.
class UIDBare : public UIDBase {
public:
    constexpr UIDBare() = default;
    UIDBare(const std::string& accountId, const std::string& server);
    explicit UIDBare(const gloox::JID& jid);
    // The bare form of a full identifier (a different id when it has a resource).
    explicit UIDBare(const UID& full);

    std::string ToString() const;
};

// A full JID: the bare JID and the resource of one client.
class UID : public UIDBase {
public:
    constexpr UID() = default;
    UID(const std::string& accountId, const std::string& server, const std::string& resource = std::string());
    explicit UID(const gloox::JID& jid);
    explicit UID(const UIDBase& other);

    static UID FromInsignia32(uint32_t insignia);
    // For ids that arrive from peers: the id when this process knows it, else null.
    static UID FromId(uint64_t id);
    static UID EchoDemo();

    // The signed-in user's identifier; null before the first sign-in. The network layer
    // stores it each time the XMPP session connects.
    static UID myself();
    static void SetMyself(const UID& self);

    // Reports and throws std::invalid_argument: for operations given the null identifier.
    [[noreturn]] static void raise_error();

    std::string user_with_resource() const;
    std::string ToString() const;

    // Registration of the bare and the full form; both return the id (0 for an empty text).
    static uint64_t p_Register(const gloox::JID& jid);
    static uint64_t p_RegisterFull(const gloox::JID& jid);

private:
    explicit constexpr UID(uint64_t id, int /*known*/) : UIDBase(id) {}
};

// Binds a fixed id to a JID of the caller's own, in the id map only; a bound id keeps its
// JID. Throws std::invalid_argument for the null identifier or a null JID.
void add_jid(const UIDBase& identifier, std::shared_ptr<const gloox::JID> jid);

// For the formatter and the log.
std::ostream& operator<<(std::ostream& out, const UIDBare& uid);
std::ostream& operator<<(std::ostream& out, const UID& uid);

// Unordered containers hash the id itself: never throws, takes no lock.
template <>
struct std::hash<UIDBase> {
    size_t operator()(const UIDBase& uid) const noexcept { return std::hash<uint64_t>()(uid.id()); }
};
template <>
struct std::hash<UIDBare> : std::hash<UIDBase> {};
template <>
struct std::hash<UID> : std::hash<UIDBase> {};
