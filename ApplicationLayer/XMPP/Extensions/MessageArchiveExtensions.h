#pragma once
// The message archive (XEP-0313, urn:xmpp:mam:2) as the client speaks it: preferences, paged
// queries with the service's own filters, the archived messages, the closing <fin/>, and the
// deletion of a chat on the server (zumi:mam-delete). MessageArchive.h sends the requests and
// decides which answers count.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/ResultSet.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

namespace XMPP {

// <prefs default='…'><always><jid/>…</always><never><jid/>…</never></prefs>
class MessageArchivePreference : public Extension<MessageArchivePreference, kExtArchivePreference> {
public:
    static constexpr const char* kName = "XMPP::MessageArchivePreference";
    static std::string BuildFilter();

    // Null: the empty instance, which asks for the preferences when sent.
    explicit MessageArchivePreference(const gloox::Tag* tag = nullptr);
    MessageArchivePreference(std::string defaultPolicy, std::set<std::string> always, std::set<std::string> never);

    gloox::Tag* tag() const override;

    const std::string& defaultPolicy() const { return default_; }
    const std::set<std::string>& always() const { return always_; }
    const std::set<std::string>& never() const { return never_; }
    bool valid() const { return m_valid; }

private:
    std::set<std::string> always_;
    std::set<std::string> never_;
    std::string default_;
};

// One archived message: <result queryid='…' id='…'><forwarded><delay stamp='…'/><message/>.
// The time is the archive's (the forwarded delay); a stamp inside the archived message was
// written by its sender and is not read.
class MsgArchiveMessageResult : public Extension<MsgArchiveMessageResult, kExtArchiveResult> {
public:
    static constexpr const char* kName = "XMPP::MsgArchiveMessageResult";
    static std::string BuildFilter();

    // Values of the XMPP library's message types; any other type word gives kUnknownKind.
    static constexpr uint32_t kUnknownKind = 0x80000000u;

    explicit MsgArchiveMessageResult(const gloox::Tag* tag = nullptr);
    MsgArchiveMessageResult(const MsgArchiveMessageResult& other);
    MsgArchiveMessageResult& operator=(const MsgArchiveMessageResult&) = delete;

    gloox::Tag* tag() const override;

    const std::string& queryId() const { return queryId_; }
    const std::string& from() const { return from_; }
    const std::string& to() const { return to_; }
    const std::string& archiveId() const { return archiveId_; }
    const std::string& messageId() const { return messageId_; }
    const std::string& body() const { return body_; }
    const std::string& htmlBody() const { return htmlBody_; }
    const std::string& thread() const { return thread_; }
    const std::string& delayStamp() const { return delayStamp_; }
    const std::string& type() const { return type_; }
    const std::string& language() const { return language_; }
    const std::string& subject() const { return subject_; }
    uint32_t messageKind() const { return messageKind_; }
    const gloox::Tag* message() const { return message_.get(); }
    bool hasMarker() const { return hasMarker_; }
    const std::string& markerName() const { return markerName_; }
    const std::string& markerId() const { return markerId_; }
    bool hasReactions() const { return hasReactions_; }
    const std::string& reactionsId() const { return reactionsId_; }
    const std::vector<std::string>& reactions() const { return reactions_; }
    bool hasPriority() const { return hasPriority_; }
    int32_t alertInterval() const { return alertInterval_; }
    const std::string& priorityExpiry() const { return priorityExpiry_; }
    const std::string& waitingRoomCallId() const { return waitingRoomCallId_; }
    const std::string& waitingRoomExpiry() const { return waitingRoomExpiry_; }
    bool valid() const { return m_valid; }

    // The element the message's content is read from: a room event relayed in the archived
    // message (event/items/item/message) when the room that relays it wrote it, else the
    // archived message itself.
    static const gloox::Tag* ContentElement(const gloox::Tag& message);

private:
    void ReadContent(const gloox::Tag& content);

    std::string queryId_;
    std::string from_;
    std::string to_;
    std::string archiveId_;
    std::string messageId_;
    std::string body_;
    std::string htmlBody_;
    std::string thread_;
    std::string delayStamp_;
    std::string type_;
    std::string language_;
    std::string subject_;
    uint32_t messageKind_ = 0;
    std::unique_ptr<gloox::Tag> message_;
    bool hasMarker_ = false;
    std::string markerName_;
    std::string markerId_;
    bool hasReactions_ = false;
    std::string reactionsId_;
    std::vector<std::string> reactions_;
    bool hasPriority_ = false;
    int32_t alertInterval_ = 0;
    std::string priorityExpiry_;
    std::string waitingRoomCallId_;
    std::string waitingRoomExpiry_;
};

// <fin complete='…'><set/></fin>: the end of one page.
class MsgArchiveMessageFin : public Extension<MsgArchiveMessageFin, kExtArchiveFin> {
public:
    static constexpr const char* kName = "XMPP::MsgArchiveMessageFin";
    static std::string BuildFilter();

    explicit MsgArchiveMessageFin(const gloox::Tag* tag = nullptr);

    gloox::Tag* tag() const override;

    const ResultSet& set() const { return set_; }
    bool complete() const { return complete_; }
    bool valid() const { return m_valid; }

private:
    ResultSet set_;
    bool complete_ = false;
};

// What a query asks for. Times are XEP-0082 texts, passed through.
struct ArchiveQueryFilter {
    std::string with;   // a bare JID or a room
    std::string end;
    std::string start;
    int32_t max = 0;
    std::string beforeId;  // page backwards from this archive id; "" for the newest page
    std::string withText;
    bool onlyMarker = false;
    bool noMarker = false;
    bool latest = false;
};

// <query queryid='…'><x type='submit'>…</x><set/></query>
class MsgArchiveMessageQuery : public Extension<MsgArchiveMessageQuery, kExtArchiveQuery> {
public:
    static constexpr const char* kName = "XMPP::MsgArchiveMessageQuery";
    static std::string BuildFilter();

    explicit MsgArchiveMessageQuery(const gloox::Tag* tag = nullptr);
    MsgArchiveMessageQuery(std::string queryId, const ArchiveQueryFilter& filter);

    gloox::Tag* tag() const override;

    const std::string& queryId() const { return queryId_; }
    const ArchiveQueryFilter& filter() const { return filter_; }
    const ResultSet& set() const { return set_; }
    bool valid() const { return m_valid; }

private:
    std::string queryId_;
    ArchiveQueryFilter filter_;
    ResultSet set_;
};

// <query xmlns='zumi:mam-delete'><peer/></query>; the answer names the peer and how many
// messages went (<value/>), or holds <error/>.
class MsgArchiveDelete : public Extension<MsgArchiveDelete, kExtArchiveDelete> {
public:
    static constexpr const char* kName = "XMPP::MsgArchiveDelete";
    static std::string BuildFilter();

    explicit MsgArchiveDelete(const gloox::Tag* tag = nullptr);
    explicit MsgArchiveDelete(std::string peer) : peer_(std::move(peer)) {}

    gloox::Tag* tag() const override;

    const std::string& peer() const { return peer_; }
    const std::string& deleted() const { return deleted_; }  // the text of <value/>
    bool isError() const { return isError_; }
    const std::string& error() const { return error_; }

private:
    std::string peer_;
    std::string deleted_;
    bool isError_ = false;
    std::string error_;
};

}  // namespace XMPP
