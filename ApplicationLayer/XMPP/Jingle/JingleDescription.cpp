/*
 * Reads and writes the RTP description of a content, with its payload types, their feedback and
 * the header extensions. Payload types are not plugins: the description parses and writes them
 * itself, while the other children pass through the factory into the plugin list. When written,
 * the description also carries an SSRC worked out from the source and group plugins in that list;
 * it is not kept as a field and is not read back.
 */
#include "ApplicationLayer/XMPP/Jingle/JingleDescription.h"

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSources.h"
#include "ApplicationLayer/XMPP/Jingle/JingleText.h"

namespace XMPP::Jingle {

// ---- Description ----

std::string Description::BuildFilter() { return "content/description"; }

Description::Description(const gloox::Tag* element, const PluginFactory* factory) {
    if (!element || element->name() != "description") return;
    // Read before the loop, because the media decides which payload type is built for each child.
    media_ = element->findAttribute("media");
    rtcpMux_ = element->findChild("rtcp-mux") != nullptr;
    for (const gloox::Tag* pt : element->children()) {
        if (pt->name() != "payload-type") continue;
        std::shared_ptr<payload_t> payload;
        if (media_ == "audio") {
            auto audio = std::make_shared<audioPayload_t>();
            ReadInt(*pt, "channels", audio->channels);
            ReadInt(*pt, "bitrate", audio->bitrate);
            payload = std::move(audio);
        } else if (media_ == "video") {
            payload = std::make_shared<videoPayload_t>();
        } else {
            continue;
        }
        // Each number on its own: a bad clock rate does not cost the payload its id.
        ReadInt(*pt, "clockrate", payload->clockrate);
        // The reads from here on go through the base type, so audio and video share them; only the
        // channels and the bitrate need the audio object above.
        ReadInt(*pt, "id", payload->id);
        payload->name = pt->findAttribute("name");
        ReadParameters(*pt, payload->parameters);
        for (const gloox::Tag* fb : pt->children()) {
            if (fb->name() != "rtcp-fb") continue;
            // The plugin serves only as a parser here: its two strings are copied into the payload
            // and the object is dropped.
            RTPFeedback feedback(fb);
            payload->rtcpFeedback.emplace_back(feedback.type(), feedback.subtype());
        }
        // Document order is kept, and tag() writes the payloads in the same order.
        payloads_.push_back(std::move(payload));
    }
    // The filters start at the element itself, as in "description/rtp-hdrext", so the description
    // is passed as the context and not its children.
    parseChildren(*element, factory);
}

Description::Description(std::string media, PluginList plugins, bool rtcpMux)
    : media_(std::move(media)), rtcpMux_(rtcpMux) {
    for (auto& p : plugins)
        addPlugin(std::move(p));
}

void Description::addPayload(std::shared_ptr<payload_t> payload) {
    // Null is refused here because tag() dereferences each payload without a check.
    if (payload) payloads_.push_back(std::move(payload));
}

std::unique_ptr<gloox::Tag> Description::tag() const {
    auto t = NewElement("description", XMLNS_JINGLE_RTP);
    AddAttributeIfNotEmpty(*t, "media", media_);
    // The stream's own source on the description too: peers that read it from there alone
    // (StanzaJS) tie the retransmission source of the FID group to it only so, and without
    // that drop every retransmitted packet. The primary of the FID group, else the first source.
    uint32_t primary = 0;
    // A non-empty FID group ends the search and overrides a source seen earlier; a source counts
    // only while primary is still 0. With sources 111 and 222 followed by an FID group of 222 and
    // 111, primary goes from 0 to 111, stays there at the second source, and ends as 222. Without
    // the group it would stay 111. The casts rely on the pluginType() checks.
    for (const auto& plugin : plugins()) {
        if (plugin->pluginType() == SourceGroup::kType) {
            const auto* group = static_cast<const SourceGroup*>(plugin.get());
            if (group->semantics() == "FID" && !group->ssrcs().empty()) {
                primary = group->ssrcs().front();
                break;
            }
        } else if (plugin->pluginType() == Source::kType && primary == 0) {
            primary = static_cast<const Source*>(plugin.get())->ssrc();
        }
    }
    if (primary != 0) t->addAttribute("ssrc", std::to_string(primary));
    // A tag constructed with a parent is attached to it and freed with it, so the bare new does
    // not leak.
    if (rtcpMux_) new gloox::Tag(t.get(), "rtcp-mux");
    for (const auto& payload : payloads_) {
        auto* pt = new gloox::Tag(t.get(), "payload-type");
        // The cast can fail, since addPayload accepts any payload whatever the media; the audio
        // attributes are then left out.
        if (media_ == "audio")
            if (const auto* audio = dynamic_cast<const audioPayload_t*>(payload.get())) {
                if (audio->bitrate != 0) pt->addAttribute("bitrate", std::to_string(audio->bitrate));
                if (audio->channels != 0) pt->addAttribute("channels", std::to_string(audio->channels));
            }
        if (payload->clockrate != 0) pt->addAttribute("clockrate", std::to_string(payload->clockrate));
        AddAttributeIfNotEmpty(*pt, "name", payload->name);
        // Written even when 0, unlike the numbers above: 0 is a valid RTP payload type.
        pt->addAttribute("id", std::to_string(payload->id));
        WriteParameters(*pt, payload->parameters);
        for (const auto& [type, subtype] : payload->rtcpFeedback)
            pt->addChild(RTPFeedback(type, subtype).tag().release());
    }
    appendChildTags(*t);
    return t;
}

// ---- RTCP feedback ----

std::string RTPFeedback::BuildFilter() { return "payload-type/rtcp-fb"; }

RTPFeedback::RTPFeedback(const gloox::Tag* element, const PluginFactory*) {
    if (!element || element->name() != "rtcp-fb") return;
    type_ = element->findAttribute("type");
    subtype_ = element->findAttribute("subtype");
}

RTPFeedback::RTPFeedback(std::string type, std::string subtype)
    : type_(std::move(type)), subtype_(std::move(subtype)) {}

std::unique_ptr<gloox::Tag> RTPFeedback::tag() const {
    auto t = NewElement("rtcp-fb", XMLNS_JINGLE_RTCP_FB);
    AddAttributeIfNotEmpty(*t, "type", type_);
    AddAttributeIfNotEmpty(*t, "subtype", subtype_);
    return t;
}

// ---- RTP header extension ----

std::string RTPExt::BuildFilter() { return "description/rtp-hdrext"; }

RTPExt::RTPExt(const gloox::Tag* element, const PluginFactory*) {
    if (!element || element->name() != "rtp-hdrext") return;
    uri_ = element->findAttribute("uri");
    ReadInt(*element, "id", id_);
}

RTPExt::RTPExt(int32_t id, std::string uri) : uri_(std::move(uri)), id_(id) {}

std::unique_ptr<gloox::Tag> RTPExt::tag() const {
    auto t = NewElement("rtp-hdrext", XMLNS_JINGLE_RTP_HDREXT);
    // The id is written whatever its value, while an empty uri is left out.
    t->addAttribute("id", std::to_string(id_));
    AddAttributeIfNotEmpty(*t, "uri", uri_);
    return t;
}

}  // namespace XMPP::Jingle
