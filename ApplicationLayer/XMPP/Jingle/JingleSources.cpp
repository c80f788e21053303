/*
 * Reads and writes the plugins that describe media sources. A constructor reads an element into
 * fields, tag() builds the element again from them, and BuildFilter gives the path under which the
 * element is looked for. A null element, or one of another name, raises no error and leaves the
 * fields at their empty defaults. Only a source goes further down, to the plugins nested in it,
 * through parseChildren and appendChildTags.
 */
#include "ApplicationLayer/XMPP/Jingle/JingleSources.h"

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "ApplicationLayer/XMPP/Jingle/JingleText.h"

namespace XMPP::Jingle {

// ---- Source ----

std::string Source::BuildFilter() { return "description/source"; }

Source::Source(const gloox::Tag* element, const PluginFactory* factory) {
    if (!element || element->name() != "source") return;
    // An ssrc that cannot be read becomes 0, the value for none, and tag() then leaves the
    // attribute out: a source with only the rid "1" is written back with that rid alone.
    ssrc_ = ReadLenientUnsigned32(element->findAttribute("ssrc")).value_or(0);
    name_ = element->findAttribute("name");
    videoType_ = element->findAttribute("videoType");
    rid_ = element->findAttribute("rid");
    ReadParameters(*element, parameters_);
    parseChildren(*element, factory);
}

Source::Source(std::string rid) : rid_(std::move(rid)) {}

// Returns a copy. An empty result can also mean a parameter stored with an empty value;
// parameters() tells the two cases apart.
std::string Source::findParameter(const std::string& name) const {
    const auto it = parameters_.find(name);
    return it == parameters_.end() ? std::string() : it->second;
}

std::unique_ptr<gloox::Tag> Source::tag() const {
    auto t = NewElement("source", XMLNS_JINGLE_SSMA);
    if (ssrc_ != 0) t->addAttribute("ssrc", std::to_string(ssrc_));
    AddAttributeIfNotEmpty(*t, "rid", rid_);
    AddAttributeIfNotEmpty(*t, "name", name_);
    AddAttributeIfNotEmpty(*t, "videoType", videoType_);
    WriteParameters(*t, parameters_);
    // Writes the nested plugins that parseChildren found, after the parameters.
    appendChildTags(*t);
    return t;
}

// ---- SSRC group ----

std::string SourceGroup::BuildFilter() { return "description/ssrc-group"; }

SourceGroup::SourceGroup(const gloox::Tag* element, const PluginFactory*) {
    if (!element || element->name() != "ssrc-group") return;
    semantics_ = element->findAttribute("semantics");
    // Order and duplicates are kept, and a source whose ssrc cannot be read is skipped: 10, an
    // unreadable one and 20 give the list 10, 20.
    for (const gloox::Tag* s : element->children())
        if (s->name() == "source")
            if (auto ssrc = ReadLenientUnsigned32(s->findAttribute("ssrc"))) ssrcs_.push_back(*ssrc);
}

SourceGroup::SourceGroup(std::string semantics, std::vector<uint32_t> ssrcs)
    : semantics_(std::move(semantics)), ssrcs_(std::move(ssrcs)) {}

std::unique_ptr<gloox::Tag> SourceGroup::tag() const {
    auto t = NewElement("ssrc-group", XMLNS_JINGLE_SSMA);
    AddAttributeIfNotEmpty(*t, "semantics", semantics_);
    // The parent passed to the constructor takes ownership of the new tag and deletes it with
    // itself, so the bare new does not leak.
    for (uint32_t ssrc : ssrcs_)
        new gloox::Tag(t.get(), "source", "ssrc", std::to_string(ssrc));
    return t;
}

// ---- RID group ----

std::string RIDGroup::BuildFilter() { return "description/rid-group"; }

RIDGroup::RIDGroup(const gloox::Tag* element, const PluginFactory*) {
    if (!element || element->name() != "rid-group") return;
    semantics_ = element->findAttribute("semantics");
    // Unlike the SSRC group, a source without a rid is not skipped but adds an empty text, so the
    // list has one entry per source child.
    for (const gloox::Tag* s : element->children())
        if (s->name() == "source") rids_.push_back(s->findAttribute("rid"));
}

RIDGroup::RIDGroup(std::string semantics, std::vector<std::string> rids)
    : semantics_(std::move(semantics)), rids_(std::move(rids)) {}

std::unique_ptr<gloox::Tag> RIDGroup::tag() const {
    auto t = NewElement("rid-group", XMLNS_JINGLE_SSMA);
    AddAttributeIfNotEmpty(*t, "semantics", semantics_);
    for (const auto& rid : rids_) {
        auto* s = new gloox::Tag(t.get(), "source");
        // An empty rid still gives a source element, only without the attribute, so the number and
        // positions of the entries survive writing and reading.
        AddAttributeIfNotEmpty(*s, "rid", rid);
    }
    return t;
}

// ---- Source info ----

std::string SourceInfo::BuildFilter() { return "source/ssrc-info"; }

SourceInfo::SourceInfo(const gloox::Tag* element, const PluginFactory*) {
    if (element && element->name() == "ssrc-info") owner_ = element->findAttribute("owner");
}

SourceInfo::SourceInfo(std::string owner) : owner_(std::move(owner)) {}

// The element gets a namespace of its own, not the one Source::tag() gives the source around it.
std::unique_ptr<gloox::Tag> SourceInfo::tag() const {
    auto t = NewElement("ssrc-info", XMLNS_JITSI_JITMEET);
    AddAttributeIfNotEmpty(*t, "owner", owner_);
    return t;
}

// ---- Media stream id ----

std::string MediaStreamId::BuildFilter() { return "description/stream[@xmlns='" + XMLNS_JINGLE_RTP_MSID + "']"; }

MediaStreamId::MediaStreamId(const gloox::Tag* element, const PluginFactory*) {
    // Only the name is checked here; the namespace is a condition of the filter.
    if (!element || element->name() != "stream") return;
    id_ = element->findAttribute("id");
    track_ = element->findAttribute("track");
}

MediaStreamId::MediaStreamId(std::string id, std::string track) : id_(std::move(id)), track_(std::move(track)) {}

std::unique_ptr<gloox::Tag> MediaStreamId::tag() const {
    auto t = NewElement("stream", XMLNS_JINGLE_RTP_MSID);
    AddAttributeIfNotEmpty(*t, "id", id_);
    AddAttributeIfNotEmpty(*t, "track", track_);
    return t;
}

}  // namespace XMPP::Jingle
