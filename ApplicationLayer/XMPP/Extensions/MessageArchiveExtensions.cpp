/*
 * Converts the archive's XML elements to objects and back. Each class has a filter saying which
 * stanza child it matches, a constructor that reads a received tag (a null tag leaves the object
 * empty) and a tag() that builds the element. An archived message takes the longest path: its
 * constructor unwraps the forwarded message, ContentElement picks the element to believe, and
 * ReadContent copies its fields. Archive queries and chat deletions share the element name "query"
 * and are told apart by namespace alone.
 */
#include "ApplicationLayer/XMPP/Extensions/MessageArchiveExtensions.h"

#include <gloox/dataform.h>
#include <gloox/gloox.h>
#include <gloox/jid.h>
#include <gloox/message.h>
#include <gloox/tag.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPDataForms.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"

namespace XMPP {

namespace {

const std::string kArchiveQuery = "query";

// The first child element in namespace `ns` (declared on it or inherited).
const gloox::Tag* FirstChildIn(const gloox::Tag& parent, const std::string& ns) {
    // The child's name plays no part in the match, which is how ReadContent can take whichever
    // marker element is present and read its kind from the name.
    for (const gloox::Tag* child : parent.children())
        if (OwnOrInheritedNamespace(*child) == ns) return child;
    return nullptr;
}

// gloox keeps "xml:lang" as the attribute "lang" with the prefix "xml".
std::string XmlLang(const gloox::Tag& tag) {
    // Both parts are compared, so a plain "lang" attribute without the xml prefix is not taken for
    // the language.
    for (const gloox::Tag::Attribute* a : tag.attributes())
        if (a->name() == "lang" && a->prefix() == "xml") return a->value();
    return {};
}

// A missing type means normal, as XMPP defines it. Matching is exact, so "Chat" gives
// kUnknownKind, a value apart from the library's own types; the original word stays available
// through type().
uint32_t KindOf(const std::string& type) {
    if (type.empty() || type == "normal") return gloox::Message::Normal;
    if (type == "chat") return gloox::Message::Chat;
    if (type == "error") return gloox::Message::Error;
    if (type == "groupchat") return gloox::Message::Groupchat;
    if (type == "headline") return gloox::Message::Headline;
    return MsgArchiveMessageResult::kUnknownKind;
}

// A missing list adds nothing, and an address listed twice is kept once.
void Insert(const gloox::Tag* list, std::set<std::string>& into) {
    if (!list) return;
    for (const gloox::Tag* jid : list->findChildren("jid")) into.insert(jid->cdata());
}

// A tag constructed with a parent is attached to it and owned by it, so nothing here is deleted by
// hand. An empty set still produces an empty list element.
gloox::Tag* JidList(gloox::Tag* parent, const char* name, const std::set<std::string>& jids) {
    auto* list = new gloox::Tag(parent, name);
    for (const auto& jid : jids) new gloox::Tag(list, "jid", jid);
    return list;
}

}  // namespace

// ---- MessageArchivePreference ----

std::string MessageArchivePreference::BuildFilter() { return Filter("iq", "prefs", XMLNS_MAM); }

// Any <prefs/> element makes the object valid, even one without a default; the policy word is
// stored unchecked.
MessageArchivePreference::MessageArchivePreference(const gloox::Tag* tag) {
    if (!tag) return;
    m_valid = true;
    default_ = tag->findAttribute("default");
    Insert(tag->findChild("always"), always_);
    Insert(tag->findChild("never"), never_);
}

MessageArchivePreference::MessageArchivePreference(std::string defaultPolicy, std::set<std::string> always,
                                                   std::set<std::string> never)
    : always_(std::move(always)), never_(std::move(never)), default_(std::move(defaultPolicy)) {}

gloox::Tag* MessageArchivePreference::tag() const {
    gloox::Tag* t = NewElement("prefs", XMLNS_MAM);
    AddAttributeIfNotEmpty(*t, "default", default_);
    JidList(t, "always", always_);
    JidList(t, "never", never_);
    return t;
}

// ---- MsgArchiveMessageResult ----

std::string MsgArchiveMessageResult::BuildFilter() { return Filter("message", "result", XMLNS_MAM); }

// Returns a pointer into the given message, so it must not be deleted or outlive that tree. A
// missing step falls back to the message itself. Each step takes the first child of its name, so
// only the first item of an event is looked at.
const gloox::Tag* MsgArchiveMessageResult::ContentElement(const gloox::Tag& message) {
    const gloox::Tag* t = &message;
    for (const char* step : {"event", "items", "item", "message"}) {
        t = t->findChild(step);
        if (!t) return &message;
    }
    // Only the room itself relays its messages this way: an event from anyone else cannot
    // put words in another sender's mouth.
    const gloox::JID outer(message.findAttribute("from")), inner(t->findAttribute("from"));
    // Bare JIDs are compared so that a room's event matches an inner sender written as the room
    // plus a nickname. The empty check is needed because two missing senders would otherwise
    // compare as equal.
    if (outer.bare().empty() || inner.bare() != outer.bare()) return &message;
    return t;
}

// The ids are read before anything can return early, so an incomplete result still carries its
// query id, and MessageArchive can match it to a query before it checks valid(). Validity needs a
// forwarded message; a missing delay only leaves the stamp empty.
MsgArchiveMessageResult::MsgArchiveMessageResult(const gloox::Tag* tag) {
    if (!tag) return;
    archiveId_ = tag->findAttribute("id");
    queryId_ = tag->findAttribute("queryid");
    const gloox::Tag* forwarded = tag->findChild("forwarded");
    if (!forwarded) return;
    if (const gloox::Tag* delay = forwarded->findChild("delay")) delayStamp_ = delay->findAttribute("stamp");
    const gloox::Tag* message = forwarded->findChild("message");
    if (!message) return;
    m_valid = true;
    // The received tag belongs to its stanza, so a copy is kept for message() to return later.
    // This copy is the whole archived message, even when ContentElement chooses a relayed one
    // inside it for the fields.
    message_.reset(message->clone());
    ReadContent(*ContentElement(*message));
}

void MsgArchiveMessageResult::ReadContent(const gloox::Tag& content) {
    if (const gloox::Tag* marker = FirstChildIn(content, XMLNS_CHAT_MARKERS)) {
        hasMarker_ = true;
        markerName_ = marker->name();
        markerId_ = marker->findAttribute("id");
    }
    // The flag is separate from the list because an element with no reactions has a meaning of its
    // own: the sender has withdrawn the earlier ones. Reactions with empty text are skipped.
    if (const gloox::Tag* reactions = FirstChildIn(content, XMLNS_REACTIONS)) {
        hasReactions_ = true;
        reactionsId_ = reactions->findAttribute("id");
        for (const gloox::Tag* r : reactions->findChildren("reaction"))
            if (!r->cdata().empty()) reactions_.push_back(r->cdata());
    }
    // Keeps the markup of the whole body element, including its own tag, while body_ below holds
    // plain text.
    if (const gloox::Tag* html = content.findChild("html"))
        if (const gloox::Tag* body = html->findChild("body")) htmlBody_ = body->xml();
    from_ = content.findAttribute("from");
    to_ = content.findAttribute("to");
    language_ = XmlLang(content);
    messageId_ = content.findAttribute("id");
    body_ = ChildText(content, "body");
    type_ = content.findAttribute("type");
    messageKind_ = KindOf(type_);
    subject_ = ChildText(content, "subject");
    thread_ = ChildText(content, "thread");
    if (const gloox::Tag* priority = FirstChildIn(content, XMLNS_ZUMI_MESSAGE_PRIORITY)) {
        hasPriority_ = true;
        // An absent or unreadable interval becomes 0 while hasPriority_ stays true, so 0 does not
        // mean that the message has no priority.
        alertInterval_ = ReadStrictInt32(priority->findAttribute("alert_interval_sec")).value_or(0);
        priorityExpiry_ = priority->findAttribute("expire_at");
    }
    // There is no flag for this one: without the element, both texts stay empty.
    if (const gloox::Tag* waiting = FirstChildIn(content, XMLNS_ZUMI_MESSAGE_WAITING_ROOM)) {
        waitingRoomCallId_ = waiting->findAttribute("callUUID");
        waitingRoomExpiry_ = waiting->findAttribute("expireAt");
    }
}

// Written out because the owned tag in message_ cannot be copied by default; each copy clones its
// own tree. A field added to the class must be added here too, or copies silently lose it. The
// valid flag comes along with the base class.
MsgArchiveMessageResult::MsgArchiveMessageResult(const MsgArchiveMessageResult& other)
    : Extension(other), queryId_(other.queryId_), from_(other.from_), to_(other.to_),
      archiveId_(other.archiveId_), messageId_(other.messageId_), body_(other.body_), htmlBody_(other.htmlBody_),
      thread_(other.thread_), delayStamp_(other.delayStamp_), type_(other.type_), language_(other.language_),
      subject_(other.subject_), messageKind_(other.messageKind_),
      message_(other.message_ ? other.message_->clone() : nullptr), hasMarker_(other.hasMarker_),
      markerName_(other.markerName_), markerId_(other.markerId_), hasReactions_(other.hasReactions_),
      reactionsId_(other.reactionsId_), reactions_(other.reactions_), hasPriority_(other.hasPriority_),
      alertInterval_(other.alertInterval_), priorityExpiry_(other.priorityExpiry_),
      waitingRoomCallId_(other.waitingRoomCallId_), waitingRoomExpiry_(other.waitingRoomExpiry_) {}

gloox::Tag* MsgArchiveMessageResult::tag() const {
    gloox::Tag* t = NewElement("result", XMLNS_MAM);
    AddAttributeIfNotEmpty(*t, "queryid", queryId_);
    auto* forwarded = new gloox::Tag(t, "forwarded");
    forwarded->setXmlns(gloox::XMLNS_STANZA_FORWARDING);
    auto* delay = new gloox::Tag(forwarded, "delay");
    delay->setXmlns(gloox::XMLNS_DELAY);
    AddAttributeIfNotEmpty(*delay, "stamp", delayStamp_);
    // addChild takes ownership, so it is given a clone; passing message_ itself would have it
    // freed twice.
    if (message_) forwarded->addChild(message_->clone());
    return t;
}

// ---- MsgArchiveMessageFin ----

std::string MsgArchiveMessageFin::BuildFilter() { return Filter("iq", "fin", XMLNS_MAM); }

// Only the exact word "true" marks the last page; a missing attribute or "1" reads as not
// complete. Validity depends on <set/> alone, so `complete` can be true on an object that is not
// valid.
MsgArchiveMessageFin::MsgArchiveMessageFin(const gloox::Tag* tag) {
    if (!tag) return;
    complete_ = tag->findAttribute("complete") == "true";
    if (const gloox::Tag* set = tag->findChild("set")) {
        m_valid = true;
        set_ = ResultSet(set);
    }
}

gloox::Tag* MsgArchiveMessageFin::tag() const {
    gloox::Tag* t = NewElement("fin", XMLNS_MAM);
    t->addAttribute("complete", complete_ ? "true" : "false");
    t->addChild(set_.tag());
    return t;
}

// ---- MsgArchiveMessageQuery ----

std::string MsgArchiveMessageQuery::BuildFilter() { return Filter("iq", kArchiveQuery, XMLNS_MAM); }

// The form is optional and the <set/> decides validity. A query without a maximum gets 0 in the
// filter, the same value as an unset filter.
MsgArchiveMessageQuery::MsgArchiveMessageQuery(const gloox::Tag* tag) {
    if (!tag) return;
    queryId_ = tag->findAttribute("queryid");
    if (const gloox::Tag* x = tag->findChild("x")) {
        const gloox::DataForm form(x);
        filter_.start = FirstValue(form, "start");
        filter_.end = FirstValue(form, "end");
        filter_.with = FirstValue(form, "with");
        filter_.withText = FirstValue(form, "withtext");
        FirstValue(form, "onlymarker", &filter_.onlyMarker);
        FirstValue(form, "nomarker", &filter_.noMarker);
        FirstValue(form, "latest", &filter_.latest);
    }
    if (const gloox::Tag* set = tag->findChild("set")) {
        m_valid = true;
        set_ = ResultSet(set);
        filter_.max = set_.has(ResultSet::kMax) ? set_.max() : 0;
        filter_.beforeId = set_.before();
    }
}

// The limit and page position are copied into the result set here, once. tag() writes paging from
// set_, not from filter_, so the two must agree.
MsgArchiveMessageQuery::MsgArchiveMessageQuery(std::string queryId, const ArchiveQueryFilter& filter)
    : queryId_(std::move(queryId)), filter_(filter), set_(filter.max, filter.beforeId, true) {
    m_valid = true;
}

// Builds the form from the filter's conditions and adds paging as a separate <set/>. A filter with
// only `with` and `latest` set gives three fields in this order: FORM_TYPE, with, latest. Empty
// texts are left out, so they do not restrict the search.
gloox::Tag* MsgArchiveMessageQuery::tag() const {
    gloox::Tag* t = NewElement(kArchiveQuery, XMLNS_MAM);
    AddAttributeIfNotEmpty(*t, "queryid", queryId_);
    FormFields fields = {{"FORM_TYPE", XMLNS_MAM}};
    auto text = [&](const char* var, const std::string& value) {
        if (!value.empty()) fields.emplace_back(var, value);
    };
    // A flag is expressed by the field being there; when it is off, the field is omitted rather
    // than sent as false.
    auto flag = [&](const char* var, bool on) {
        if (on) fields.emplace_back(var, "");
    };
    text("with", filter_.with);
    text("end", filter_.end);
    text("start", filter_.start);
    flag("onlymarker", filter_.onlyMarker);
    flag("nomarker", filter_.noMarker);
    flag("latest", filter_.latest);
    text("withtext", filter_.withText);
    t->addChild(NewSubmitForm(fields));
    t->addChild(set_.tag());
    return t;
}

// ---- MsgArchiveDelete ----

std::string MsgArchiveDelete::BuildFilter() { return Filter("iq", kArchiveQuery, XMLNS_ZUMI_MAM_DELETE); }

// An <error/> child wins: the peer and count are then not read and stay empty. isError_ is kept
// apart from the text because the error element may be empty.
MsgArchiveDelete::MsgArchiveDelete(const gloox::Tag* tag) {
    if (!tag) return;
    if (tag->findChild("error")) {
        isError_ = true;
        error_ = ChildText(*tag, "error");
        return;
    }
    peer_ = ChildText(*tag, "peer");
    deleted_ = ChildText(*tag, "value");
}

// Writes the request form only; a count or error read from an answer is not written back.
gloox::Tag* MsgArchiveDelete::tag() const {
    gloox::Tag* t = NewElement(kArchiveQuery, XMLNS_ZUMI_MAM_DELETE);
    if (!peer_.empty()) new gloox::Tag(t, "peer", peer_);
    return t;
}

}  // namespace XMPP
