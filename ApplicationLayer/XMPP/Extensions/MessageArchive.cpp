/*
 * Sends archive requests and hands the answers that count to the sink. A request is recorded in
 * pending_ under its IQ id, with the address allowed to answer, and then sent. Its answer arrives
 * through handleIq or handleIqID; both lead to OnAnswer, which removes the entry and passes the
 * answer on by the kind of request. Archived messages take another path: HandleMessage looks their
 * query id up in the same map but leaves the entry, so a page's messages count until the query's
 * IQ answer closes it. The mutex guards pending_ alone and is released before the sink is called.
 */
#include "ApplicationLayer/XMPP/Extensions/MessageArchive.h"

#include <gloox/clientbase.h>
#include <gloox/error.h>
#include <gloox/message.h>

#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

// The result extension is missing here because it arrives inside messages, not IQs. It is in
// kPrototypes, which must name each type the constructor registers, or the destructor leaves one
// behind in the registry.
constexpr int kIqTypes[] = {kExtArchivePreference, kExtArchiveFin, kExtArchiveQuery, kExtArchiveDelete};
constexpr int kPrototypes[] = {kExtArchivePreference, kExtArchiveResult, kExtArchiveFin, kExtArchiveQuery,
                               kExtArchiveDelete};

}  // namespace

// The names cross over: `before` is the end of the time range and `after` its start. The limit and
// the two flags come from the arguments, not from the record's own maximum, chatsOnly and latest,
// so the caller decides them for each page.
ArchiveQueryFilter ArchiveQueryRecord::Filter(const std::string& with, int32_t max, bool noMarker,
                                              bool latestOnly) const {
    ArchiveQueryFilter filter;
    filter.with = with;
    filter.end = before;
    filter.start = after;
    filter.max = max;
    filter.beforeId = beforePosition;
    filter.withText = textFilter;
    filter.noMarker = noMarker;
    filter.latest = latestOnly;
    return filter;
}

MessageArchive::MessageArchive(gloox::ClientBase& client, ExtensionRegistry& registry, ArchiveSink& sink)
    : client_(client), registry_(registry), sink_(sink) {
    registry_.Register<MessageArchivePreference>();
    registry_.Register<MsgArchiveMessageResult>();
    registry_.Register<MsgArchiveMessageFin>();
    registry_.Register<MsgArchiveMessageQuery>();
    registry_.Register<MsgArchiveDelete>();
    for (int type : kIqTypes) client_.registerIqHandler(this, type);
}

// Undoes the constructor and also drops the ids tracked by Send. Without removeIDHandler, a late
// answer would be delivered to a destroyed object.
MessageArchive::~MessageArchive() {
    for (int type : kIqTypes) client_.removeIqHandler(this, type);
    client_.removeIDHandler(this);
    for (int type : kPrototypes) registry_.Remove(type);
}

// The entry is stored before the IQ goes out, since the answer may be handled on another thread
// before send returns and would be dropped if it were not yet known. A repeated id overwrites the
// earlier entry, so ids must be unique among pending requests.
std::string MessageArchive::Send(gloox::IQ& iq, Kind kind, const gloox::JID& source, const std::string& peer) {
    {
        std::lock_guard lock(mutex_);
        pending_[iq.id()] = Request{kind, source, peer};
    }
    // Tracked, so that an error answer without a payload reaches us too.
    client_.send(iq, this, kind);
    return iq.id();
}

std::string MessageArchive::RequestPreferences() {
    zumiLog("XMPP: Sending ArchiveStatusReq", 2);
    const gloox::JID self = client_.jid().bareJID();
    auto iq = NewIq(client_, gloox::IQ::Get, self, new MessageArchivePreference());
    return Send(*iq, kPreferences, self);
}

// The IQ takes ownership of its extension, so it gets a clone and the caller keeps its own object.
std::string MessageArchive::SetPreferences(const MessageArchivePreference& preferences) {
    zumiLog((ZumiFormat("XMPP: Request message archive set default policy to %1%") % preferences.defaultPolicy())
                .str(),
            2);
    const gloox::JID self = client_.jid().bareJID();
    auto iq = NewIq(client_, gloox::IQ::Set, self, preferences.clone());
    return Send(*iq, kPreferences, self);
}

// An unset room JID selects the own archive. The IQ is made without its payload first, because the
// query id must equal the IQ id, which may only now have been generated. That equality lets
// HandleMessage find a message's query in pending_, a map keyed by IQ id.
std::string MessageArchive::Query(const ArchiveQueryFilter& filter, const gloox::JID& room, const std::string& id) {
    const gloox::JID archive = room ? room.bareJID() : client_.jid().bareJID();
    auto iq = id.empty() ? NewIq(client_, gloox::IQ::Set, archive, nullptr)
                         : std::make_unique<gloox::IQ>(gloox::IQ::Set, archive, id);
    iq->addExtension(new MsgArchiveMessageQuery(iq->id(), filter));
    return Send(*iq, kQuery, archive);
}

// Goes to the server's domain rather than to the own bare JID. The peer is kept with the request,
// so the sink is told the chat that was asked for whatever the answer names.
std::string MessageArchive::DeleteChat(const std::string& peer) {
    zumiLog((ZumiFormat("XMPP: deleting chat with jid %1%") % peer).str(), 2);
    const gloox::JID server(client_.jid().server());
    auto iq = NewIq(client_, gloox::IQ::Set, server, new MsgArchiveDelete(peer));
    return Send(*iq, kDelete, server, peer);
}

size_t MessageArchive::Pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

// With a sender given, the full JIDs must be equal: a queried room's bare JID matches, the same
// room with a nickname does not. With no sender, preferences and own-archive queries pass by the
// bare JID and deletions by the server's domain, while a room query fails both tests.
bool MessageArchive::FromSource(const gloox::JID& from, const gloox::JID& source) const {
    if (from.full().empty())  // the server speaking for the account: never a room's answer
        return source == client_.jid().bareJID() || source.full() == client_.jid().server();
    return from == source;
}

bool MessageArchive::HandleMessage(const gloox::Message& message) {
    const auto* result = message.findExtension<MsgArchiveMessageResult>(kExtArchiveResult);
    if (!result) return false;
    return HandleGuarded("XMPP::MessageArchive::HandleMessage", [&] {
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(result->queryId());
            // The kind is checked too, so a result naming the id of a pending preference or
            // deletion request is dropped. The entry is not erased, because one query brings many
            // results.
            if (it == pending_.end() || it->second.kind != kQuery || !FromSource(message.from(), it->second.source)) {
                zumiLog((ZumiFormat("XMPP::MessageArchive: archive result from %1% for no query of ours, dropped") %
                         message.from().full())
                            .str(),
                        1);
                // True although dropped: the message did carry an archive result, and false would
                // let the session's handler go on with it as an ordinary message.
                return true;
            }
        }
        if (!result->valid()) {
            zumiLog("XMPP::MessageArchive: archive result without a message, dropped", 1);
            return true;
        }
        // Called after the lock's scope has ended. The mutex is not recursive, so a sink that
        // sends its next query from here would otherwise lock up in Send.
        sink_.OnArchivedMessage(result->queryId(), *result);
        return true;
    });
}

bool MessageArchive::handleIq(const gloox::IQ& iq) {
    if (IsRequest(iq)) return false;  // nobody queries this client's archive
    return HandleGuarded("XMPP::MessageArchive::handleIq", [&] {
        OnAnswer(iq);
        return true;
    });
}

void MessageArchive::handleIqID(const gloox::IQ& iq, int) {
    HandleGuarded("XMPP::MessageArchive::handleIqID", [&] {
        OnAnswer(iq);
        return true;
    });
}

void MessageArchive::OnAnswer(const gloox::IQ& iq) {
    Request request;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(iq.id());
        // An answer from the wrong sender leaves the entry in place, so it cannot use up the
        // request, and the real answer still counts.
        if (it == pending_.end() || !FromSource(iq.from(), it->second.source)) {
            zumiLog((ZumiFormat("XMPP::MessageArchive: answer from %1% to no request of ours, dropped") %
                     iq.from().full())
                        .str(),
                    1);
            return;
        }
        // Copied out because erase invalidates the iterator. Once the entry is gone, a second
        // delivery of the same answer, by either handler, finds nothing and is dropped.
        request = it->second;
        pending_.erase(it);
    }
    switch (request.kind) {
        case kPreferences: OnPreferences(iq); break;
        case kQuery: OnFin(iq); break;
        case kDelete: OnDelete(iq, request.peer); break;
    }
}

void MessageArchive::OnPreferences(const gloox::IQ& iq) {
    // Neither an error nor an unusable payload reaches the sink; both end in the log.
    if (iq.subtype() == gloox::IQ::Error) {
        zumiLog((ZumiFormat("Error requesting for MessageArchivePreference error type: %1%") %
                 (iq.error() ? static_cast<int>(iq.error()->type()) : 0))
                    .str(),
                0);
        return;
    }
    const auto* preferences = iq.findExtension<MessageArchivePreference>(kExtArchivePreference);
    if (!preferences || !preferences->valid()) {
        zumiLog("Receive archive preference but it is not valid", 1);
        return;
    }
    zumiLog((ZumiFormat("Receive archive preference default policy: %1%") % preferences->defaultPolicy()).str(), 2);
    sink_.OnArchivePreferences(*preferences);
}

void MessageArchive::OnFin(const gloox::IQ& iq) {
    ArchivePageEnd end;
    const auto* fin = iq.findExtension<MsgArchiveMessageFin>(kExtArchiveFin);
    // An answer without <fin/> counts as failed even if its type is not error; `forbidden` and
    // `error` then keep their defaults. The sink is told in either case, so a query's accepted
    // answer leads to one page end.
    if (iq.subtype() == gloox::IQ::Error || !fin) {
        zumiLog((ZumiFormat("XMPP::MessageArchive: query %1% failed") % iq.id()).str(), 1);
        end.failed = true;
        if (const gloox::Error* error = iq.error()) {
            end.forbidden = error->type() == gloox::StanzaErrorTypeAuth && error->error() == gloox::StanzaErrorForbidden;
            end.error = error->text();
        }
    } else {
        const ResultSet& set = fin->set();
        end.complete = fin->complete();
        // Each value is asked for with has() first, so an absent one becomes an empty id or a
        // count of 0. A count of 0 therefore does not prove that the archive is empty.
        end.first = set.has(ResultSet::kFirst) ? set.first() : std::string();
        end.last = set.has(ResultSet::kLast) ? set.last() : std::string();
        end.count = set.has(ResultSet::kCount) ? set.count() : 0;
        zumiLog((ZumiFormat("Received message archive finish message id: %1% count:%2%") % iq.id() % end.count).str(),
                2);
    }
    sink_.OnArchivePageEnd(iq.id(), end);
}

void MessageArchive::OnDelete(const gloox::IQ& iq, const std::string& peer) {
    const auto* answer = iq.findExtension<MsgArchiveDelete>(kExtArchiveDelete);
    // A deletion can fail in two ways: as an IQ error, or as an ordinary answer whose payload
    // holds <error/>.
    if (iq.subtype() == gloox::IQ::Error || (answer && answer->isError())) {
        zumiLog((ZumiFormat("xmpp_mam_delete: Error deleting chat %1%") % (answer ? answer->error() : std::string()))
                    .str(),
                0);
        sink_.OnChatDeleted(peer, false, "");
        return;
    }
    // An answer without a payload is still a success, with an empty count. The count stays the
    // server's text and is not parsed as a number.
    const std::string count = answer ? answer->deleted() : std::string();
    zumiLog((ZumiFormat("xmpp_mam_delete: Deleted %1% chat msgs with %2%") % count % peer).str(), 2);
    sink_.OnChatDeleted(peer, true, count);
}

}  // namespace XMPP
