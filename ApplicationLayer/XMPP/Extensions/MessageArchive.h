#pragma once
// The client's side of the message archive: it sends the preference, query and deletion
// requests and decides which answers count. An archived message counts only from the archive
// that was asked (the own bare JID, or the room queried) and only for a query id still
// pending; a page's <fin/> only from that archive in answer to the query's own IQ id. Anyone
// can send us a <result/> or an IQ with a guessed id: those are dropped.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <gloox/iqhandler.h>
#include <gloox/jid.h>

#include "ApplicationLayer/XMPP/Extensions/MessageArchiveExtensions.h"

namespace gloox {
class ClientBase;
class Message;
}  // namespace gloox

namespace XMPP {

class ExtensionRegistry;

// One page query as the client asks it, of the own archive (`address` the peer, empty for
// every chat) or of a room's (`address` the room).
struct ArchiveQueryRecord {
    std::string queryId;         // also the IQ's id
    std::string address;
    std::string before;          // time text: the end of the range
    std::string after;           // time text: its start
    std::string beforePosition;  // archive id to page backwards from
    std::string textFilter;      // "withtext"
    int32_t maximum = 0;
    bool chatsOnly = false;      // no chat markers (one-to-one only)
    bool latest = false;         // one-to-one only

    // The query's filter asking `max` messages; `with` is the one-to-one peer (a room's
    // archive is asked without).
    ArchiveQueryFilter Filter(const std::string& with, int32_t max, bool noMarker, bool latestOnly) const;
};

// The end of one page of a query.
struct ArchivePageEnd {
    bool failed = false;  // the archive answered with an error
    bool forbidden = false;  // ... of type auth, condition forbidden
    std::string error;       // the error's text, when it gave one
    bool complete = false;
    std::string first;  // archive ids, empty when not given
    std::string last;
    int32_t count = 0;  // 0 when not given
};

// Where the archive's answers go: chat storage and the archive's synchronisation.
class ArchiveSink {
public:
    virtual ~ArchiveSink() = default;
    virtual void OnArchivedMessage(const std::string& queryId, const MsgArchiveMessageResult& result) = 0;
    virtual void OnArchivePageEnd(const std::string& queryId, const ArchivePageEnd& end) = 0;
    virtual void OnArchivePreferences(const MessageArchivePreference& preferences) = 0;
    // `peer` as asked; `deleted` false for an error answer.
    virtual void OnChatDeleted(const std::string& peer, bool deleted, const std::string& count) = 0;
};

class MessageArchive : public gloox::IqHandler {
public:
    // Registers the archive's extensions with `registry` and itself for their IQs; must not
    // outlive the client or the registry.
    MessageArchive(gloox::ClientBase& client, ExtensionRegistry& registry, ArchiveSink& sink);
    ~MessageArchive() override;
    MessageArchive(const MessageArchive&) = delete;
    MessageArchive& operator=(const MessageArchive&) = delete;

    // The requests, on the session's sender thread; each returns its IQ id.
    std::string RequestPreferences();
    std::string SetPreferences(const MessageArchivePreference& preferences);
    // One page of the own archive, or of `room`'s. The id is also the query id: `id` when
    // given (unique per query), else the client's next.
    std::string Query(const ArchiveQueryFilter& filter, const gloox::JID& room = gloox::JID(),
                      const std::string& id = {});
    std::string DeleteChat(const std::string& peer);

    // The session's message handler asks first: true when `message` carries an archive result
    // (handed to the sink when it counts, else dropped).
    bool HandleMessage(const gloox::Message& message);

    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

    size_t Pending() const;

private:
    enum Kind { kPreferences, kQuery, kDelete };
    struct Request {
        Kind kind;
        gloox::JID source;  // the address whose answer counts
        std::string peer;   // of a deletion
    };

    std::string Send(gloox::IQ& iq, Kind kind, const gloox::JID& source, const std::string& peer = {});
    bool FromSource(const gloox::JID& from, const gloox::JID& source) const;
    void OnAnswer(const gloox::IQ& iq);
    void OnPreferences(const gloox::IQ& iq);
    void OnFin(const gloox::IQ& iq);
    void OnDelete(const gloox::IQ& iq, const std::string& peer);

    gloox::ClientBase& client_;
    ExtensionRegistry& registry_;
    ArchiveSink& sink_;
    mutable std::mutex mutex_;
    std::map<std::string, Request> pending_;  // by IQ id (= query id)
};

}  // namespace XMPP
