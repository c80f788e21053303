#include "ApplicationLayer/Mesh/Jingle/ZumiMeshContentChanges.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSdp.h"

using namespace zrtc;
namespace J = XMPP::Jingle;

namespace {

const J::Content* ContentChangeAsContent(const J::Plugin* p) {
    return p && p->pluginType() == J::Content::kType ? dynamic_cast<const J::Content*>(p) : nullptr;
}

void ContentChangeRefuse(std::string* error, std::string why) {
    if (error) *error = std::move(why);
}

std::unique_ptr<SessionDescription> ContentChangeCopy(const SessionDescriptionInterface& d) {
    return d.description() ? std::make_unique<SessionDescription>(*d.description()) : nullptr;
}

// The candidates `source` holds for one of its sections, given to the section of the same
// name in `target`.
void ContentChangeKeepCandidates(const SessionDescriptionInterface& source, size_t sourceIndex,
                                 JsepSessionDescription& target) {
    for (auto& c : source.candidates(sourceIndex)) {
        JsepIceCandidate copy(c.sdp_mid(), c.sdp_mline_index(), c.candidate());
        target.AddCandidate(&copy);
    }
}

}  // namespace

std::vector<std::string> NewContentNames(const SessionDescriptionInterface& offer, const SessionDescriptionInterface* known) {
    std::vector<std::string> names;
    const SessionDescription* o = offer.description();
    const SessionDescription* k = known ? known->description() : nullptr;
    if (!o) return names;
    for (auto& c : o->contents) {
        if (c.rejected) continue;
        if (k && k->GetContentByName(c.name)) continue;
        names.push_back(c.name);
    }
    return names;
}

J::PluginList JingleContentsNamed(const SessionDescriptionInterface& description, JingleRole writer,
                                  const std::vector<std::string>& names,
                                  const std::function<J::Content::Creator(const std::string&)>& creators) {
    J::PluginList out;
    for (auto& plugin : SessionDescriptionToJingle(description, writer)) {
        const J::Content* c = ContentChangeAsContent(plugin.get());
        if (!c || std::find(names.begin(), names.end(), c->name()) == names.end()) continue;
        J::PluginList children;
        for (auto& child : c->plugins())
            if (auto copy = child->clone()) children.push_back(std::move(copy));
        const J::Content::Creator creator = creators ? creators(c->name()) : J::Content::CInitiator;
        out.push_back(std::make_unique<J::Content>(c->name(), std::move(children), creator, c->senders(),
                                                   c->disposition()));
    }
    return out;
}

std::vector<ZumiJingleContentRef> JingleContentRefs(const J::PluginList& plugins) {
    std::vector<ZumiJingleContentRef> refs;
    for (auto& p : plugins)
        if (const J::Content* c = ContentChangeAsContent(p.get()))
            refs.push_back({c->name(), c->creator() == J::Content::CResponder ? J::Content::CResponder
                                                                              : J::Content::CInitiator});
    return refs;
}

ZumiSdpPtr DescriptionWithJingleContents(const ZumiSdpPtr& base, const J::PluginList& contents, JingleRole writer,
                                         SdpType type, std::string* error) {
    if (!base || !base->description()) {
        ContentChangeRefuse(error, "no description to add to");
        return nullptr;
    }
    std::string why;
    if (!JingleWithinBounds(contents, &why)) {
        ContentChangeRefuse(error, why);
        return nullptr;
    }
    std::unique_ptr<SessionDescription> d = ContentChangeCopy(*base);
    const size_t kept = d->contents.size();
    const ContentGroup* bundle = d->GetGroupByName("BUNDLE");
    const TransportInfo* shared =
        bundle && !bundle->content_names.empty() ? d->GetTransportInfoByName(bundle->content_names.front()) : nullptr;
    const std::optional<TransportInfo> groupTransport = shared ? std::optional<TransportInfo>(*shared) : std::nullopt;
    std::vector<JsepIceCandidate> candidates;
    std::vector<std::string> added;
    for (auto& p : contents) {
        const J::Content* c = ContentChangeAsContent(p.get());
        if (!c) continue;
        if (c->name().empty() || d->GetContentByName(c->name())) {
            ContentChangeRefuse(error, "content \"" + c->name() + "\" is not a new content");
            return nullptr;
        }
        const size_t before = d->contents.size();
        AddJingleContent(*d, *c, writer);
        if (d->contents.size() != before + 1 || d->contents.back().name != c->name()) {
            ContentChangeRefuse(error, "content \"" + c->name() + "\" does not read as one media section");
            return nullptr;
        }
        std::vector<TransportInfo> infos;
        std::string missing;
        AddJingleTransport(static_cast<int>(before), *c, infos, candidates, &missing);
        const bool own = !infos.empty() && missing.empty() && infos.front().description.identity_fingerprint;
        // A content on the group's own ICE transport is bundled into it: it takes the group's
        // transport as negotiated, DTLS role included (an offer writes actpass, but the roles
        // of a bundle were settled by the first exchange and do not change).
        const bool bundled =
            groupTransport && (!own || infos.front().description.ice_ufrag == groupTransport->description.ice_ufrag);
        if (own && !bundled) {
            d->transport_infos.push_back(std::move(infos.front()));
        } else if (groupTransport) {
            TransportInfo joined = *groupTransport;
            joined.content_name = c->name();
            d->transport_infos.push_back(std::move(joined));
        } else {
            ContentChangeRefuse(error, "content \"" + c->name() + "\" has no transport and no group to join");
            return nullptr;
        }
        added.push_back(c->name());
    }
    if (added.empty()) {
        ContentChangeRefuse(error, "no content to add");
        return nullptr;
    }
    if (bundle) {
        ContentGroup grown = *bundle;
        for (auto& name : added)
            if (!grown.HasContentName(name)) grown.content_names.push_back(name);
        d->RemoveGroupByName("BUNDLE");
        d->content_groups.push_back(std::move(grown));
    }
    auto result = std::make_shared<JsepSessionDescription>(type, std::move(d), base->session_id(), base->session_version());
    for (size_t i = 0; i < kept; ++i) ContentChangeKeepCandidates(*base, i, *result);
    for (auto& c : candidates) result->AddCandidate(&c);
    return result;
}

ZumiSdpPtr AnswerWithAcceptedContents(const ZumiSdpPtr& peer, const J::PluginList& accepted, JingleRole writer,
                                      const SessionDescriptionInterface& offer, ConnectionRole peerRole,
                                      std::string* error) {
    const SessionDescription* o = offer.description();
    if (!o || !peer || !peer->description()) {
        ContentChangeRefuse(error, "no description to answer from");
        return nullptr;
    }
    // The other side's sections as it stands, the accepted ones appended.
    ZumiSdpPtr grown = peer;
    if (!JingleContentRefs(accepted).empty()) {
        grown = DescriptionWithJingleContents(peer, accepted, writer, SdpType::kAnswer, error);
        if (!grown) return nullptr;
    }
    const SessionDescription& g = *grown->description();
    auto d = std::make_unique<SessionDescription>(g);
    d->contents.clear();
    d->transport_infos.clear();
    d->content_groups.clear();
    std::vector<std::pair<size_t, size_t>> keepCandidates;  // section of `grown`, section of the answer
    ContentGroup bundle{"BUNDLE", {}};
    for (auto& oc : o->contents) {
        const ContentInfo* theirs = g.GetContentByName(oc.name);
        if (!theirs || oc.rejected) {
            // Not in the session: the offer's section, refused.
            ContentInfo refused = oc;
            refused.rejected = true;
            refused.bundle_only = false;  // port 0 with bundle-only reads as a bundled section
            if (auto* m = refused.media_description()) {
                m->port = 0;
                m->direction = RtpTransceiverDirection::kInactive;
                m->streams.clear();
            }
            // webrtcbin reads the DTLS lines of every section, a refused one too: it gets
            // those of the other side's first section, which the offer's bundle runs on.
            if (!g.transport_infos.empty()) {
                TransportInfo info = g.transport_infos.front();
                info.content_name = oc.name;
                if (info.description.connection_role == ConnectionRole::ACTPASS ||
                    info.description.connection_role == ConnectionRole::NONE)
                    info.description.connection_role = peerRole;
                d->transport_infos.push_back(std::move(info));
            }
            d->contents.push_back(std::move(refused));
            continue;
        }
        ContentInfo section = *theirs;
        MediaContentDescription* m = section.media_description();
        const MediaContentDescription* om = oc.media_description();
        if (!m || !om || m->type != om->type) {
            ContentChangeRefuse(error, "section \"" + oc.name + "\" is of another media than offered");
            return nullptr;
        }
        if (!section.rejected && m->type != MEDIA_TYPE_DATA) {
            const bool send = m->is_sending() && om->is_receiving();
            const bool recv = m->is_receiving() && om->is_sending();
            m->direction = send && recv ? RtpTransceiverDirection::kSendRecv
                           : send       ? RtpTransceiverDirection::kSendOnly
                           : recv       ? RtpTransceiverDirection::kRecvOnly
                                        : RtpTransceiverDirection::kInactive;
        }
        if (const TransportInfo* t = g.GetTransportInfoByName(oc.name)) {
            TransportInfo info = *t;
            if (info.description.connection_role == ConnectionRole::ACTPASS ||
                info.description.connection_role == ConnectionRole::NONE)
                info.description.connection_role = peerRole;
            d->transport_infos.push_back(std::move(info));
        }
        if (!section.rejected) bundle.content_names.push_back(oc.name);
        for (size_t i = 0; i < g.contents.size(); ++i)
            if (g.contents[i].name == oc.name) keepCandidates.emplace_back(i, d->contents.size());
        d->contents.push_back(std::move(section));
    }
    if (!bundle.content_names.empty() && g.HasGroup("BUNDLE")) d->content_groups.push_back(std::move(bundle));
    auto result =
        std::make_shared<JsepSessionDescription>(SdpType::kAnswer, std::move(d), grown->session_id(), grown->session_version());
    for (auto& [from, to] : keepCandidates)
        for (auto& c : grown->candidates(from)) {
            JsepIceCandidate copy(o->contents[to].name, static_cast<int>(to), c.candidate());
            result->AddCandidate(&copy);
        }
    return result;
}
