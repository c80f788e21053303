// Received Jingle into descriptions of our WebRTC layer: any element (alone, or the first one in
// an IQ; the corpus starts from the stanza and Jingle fixtures) goes through the plugin factory
// and every conversion a call applies to it. No exception may escape and nothing may crash; a
// description that comes out must write SDP that our reader reads back to the same text, and
// must go back to Jingle and out again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSourceChanges.h"
#include "ApplicationLayer/XMPP/Jingle/JinglePlugins.h"
#include "xmpp-rig/XmlText.h"

namespace {

const XMPP::Jingle::PluginFactory& JingleFuzzFactory() {
    static const auto* factory = [] {
        auto* f = new XMPP::Jingle::PluginFactory();
        XMPP::Jingle::RegisterJinglePlugins(*f);
        return f;
    }();
    return *factory;
}

std::string JingleFuzzText(const zrtc::SessionDescriptionInterface& d) {
    std::string text;
    d.ToString(&text);
    return text;
}

void JingleFuzzCheckReadsBack(const ZumiSdpPtr& d) {
    const std::string text = JingleFuzzText(*d);
    zrtc::SdpParseError error;
    auto reread = zrtc::CreateSessionDescription(d->GetType(), text, &error);
    if (!reread || JingleFuzzText(*reread) != text) {
        std::fprintf(stderr, "jingle_sdp_fuzz: a converted description does not read back (%s: %s):\n%s\n",
                     error.line.c_str(), error.description.c_str(), text.c_str());
        if (reread) std::fprintf(stderr, "read back as:\n%s\n", JingleFuzzText(*reread).c_str());
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || data[0] != '<') return 0;
    auto tag = xmpprig::ParseXml(std::string(reinterpret_cast<const char*>(data), size));
    if (!tag) return 0;
    const gloox::Tag* element = tag->name() == "jingle" ? tag.get() : tag->findChild("jingle");
    if (!element) return 0;
    const XMPP::Jingle::Session::Jingle jingle(element, &JingleFuzzFactory());
    GetBridgeWebSocketUrl(jingle);
    JingleTransportCandidates(jingle);
    std::string error;
    ZumiSdpPtr offer = JingleToSessionDescription("offer", jingle, JingleRole::kInitiator, &error);
    if (!offer) return 0;
    JingleFuzzCheckReadsBack(offer);
    // Back to Jingle as a local description would go, and in again.
    auto contents = SessionDescriptionToJingle(*offer, JingleRole::kResponder);
    SetJitsiSourceNames("ep", contents);
    XMPP::Jingle::Session::Jingle sent(XMPP::Jingle::SessionAccept, gloox::JID("a@zumi.test/x"),
                                       gloox::JID("b@zumi.test/y"), std::move(contents), "fuzz");
    std::unique_ptr<gloox::Tag> wire(sent.tag());
    if (wire) {
        const XMPP::Jingle::Session::Jingle again(wire.get(), &JingleFuzzFactory());
        if (auto answer = JingleToSessionDescription("answer", again, JingleRole::kResponder, &error))
            JingleFuzzCheckReadsBack(answer);
    }
    // The element as a source change of its own description, then the per-stream rewriting.
    ZumiSdpPtr edited(offer->Clone());
    SdpAddSource(element, edited);
    SdpRemoveSource(element, edited);
    ApplyContentModifyDirections(edited, jingle, false);
    if (auto unified = ConvertToUnifiedPlan(edited, offer)) JingleFuzzCheckReadsBack(unified);
    SourceChangesToJingle(edited, offer, false);
    return 0;
}
