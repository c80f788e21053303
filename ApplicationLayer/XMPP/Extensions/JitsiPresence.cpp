#include "ApplicationLayer/XMPP/Extensions/JitsiPresence.h"

#include <gloox/tag.h>

#include <memory>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"

namespace XMPP {

namespace {

const std::string kRegionName = "region";
const std::string kParticipantRegionName = "jitsi_participant_region";
const std::string kRequestTranscriptionName = "jitsi_participant_requestingTranscription";
const std::string kTranslationLanguageName = "jitsi_participant_translation_language";
const std::string kAudioMutedName = "audiomuted";
const std::string kVideoMutedName = "videomuted";
const std::string kVideoTypeName = "videoType";
const std::string kVideoCapabilitiesName = "videoCapabilities";
const std::string kSourceInfoName = "SourceInfo";
const std::string kSingleStreamName = "SingleStream";
const std::string kFeaturesName = "features";
const std::string kModeName = "mode";

std::string PresenceChild(const std::string& name) { return "/presence/" + name; }

gloox::Tag* TextElement(const std::string& name, const std::string& ns, const std::string& text, const char* what) {
    auto* t = new gloox::Tag(name);
    if (!ns.empty()) t->setXmlns(ns);
    if (!text.empty()) t->setCData(SanitizeOutgoingText(text, what));
    return t;
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

// ---- Sent only ----

std::string JitsiRegion::BuildFilter() { return Filter("presence", kRegionName, XMLNS_JITSI_MEET); }
JitsiRegion::JitsiRegion(const gloox::Tag*) {}
gloox::Tag* JitsiRegion::tag() const {
    gloox::Tag* t = NewElement(kRegionName, XMLNS_JITSI_MEET);
    AddAttributeIfNotEmpty(*t, "id", SanitizeOutgoingText(region, "region"));
    return t;
}

std::string JitsiParticipantRegion::BuildFilter() { return PresenceChild(kParticipantRegionName); }
JitsiParticipantRegion::JitsiParticipantRegion(const gloox::Tag*) {}
gloox::Tag* JitsiParticipantRegion::tag() const {
    return TextElement(kParticipantRegionName, {}, region, "participant region");
}

std::string JitsiParticipantRequestTranscription::BuildFilter() { return PresenceChild(kRequestTranscriptionName); }
JitsiParticipantRequestTranscription::JitsiParticipantRequestTranscription(const gloox::Tag*) {}
gloox::Tag* JitsiParticipantRequestTranscription::tag() const {
    return TextElement(kRequestTranscriptionName, {}, TrueFalse(requesting), "transcription request");
}

std::string JitsiParticipantTranslationLanguage::BuildFilter() { return PresenceChild(kTranslationLanguageName); }
JitsiParticipantTranslationLanguage::JitsiParticipantTranslationLanguage(const gloox::Tag*) {}
gloox::Tag* JitsiParticipantTranslationLanguage::tag() const {
    return TextElement(kTranslationLanguageName, {}, language, "translation language");
}

std::string ZumiJitsiFeatures::BuildFilter() { return PresenceChild(kFeaturesName); }
ZumiJitsiFeatures::ZumiJitsiFeatures(const gloox::Tag*) {}
gloox::Tag* ZumiJitsiFeatures::tag() const {
    auto* t = new gloox::Tag(kFeaturesName);
    for (const std::string& feature : features) {
        auto* child = new gloox::Tag(t, "feature");
        AddAttributeIfNotEmpty(*child, "var", SanitizeOutgoingText(feature, "feature"));
    }
    return t;
}

// ---- Received too ----

// The mutes are taken in their namespaces, as zumi writes them, and in none, as the
// conference's browser clients write them; an element of another namespace keeps it, so that
// its reading (ReadConferencePresence) passes it by.
namespace {
std::string ForeignNamespace(const gloox::Tag* tag, const std::string& own) {
    const std::string ns = tag ? tag->xmlns() : std::string();
    return ns == own || ns.empty() || ns == "jabber:client" ? std::string() : ns;
}
}  // namespace

std::string JitsiAudioMute::BuildFilter() { return PresenceChild(kAudioMutedName); }
JitsiAudioMute::JitsiAudioMute(const gloox::Tag* tag) : foreignNamespace(ForeignNamespace(tag, XMLNS_JITSI_AUDIO)) {
    if (tag) muted = tag->cdata() == "true";
}
gloox::Tag* JitsiAudioMute::tag() const {
    return TextElement(kAudioMutedName, foreignNamespace.empty() ? XMLNS_JITSI_AUDIO : foreignNamespace, TrueFalse(muted),
                       "audio mute");
}

std::string JitsiVideoMute::BuildFilter() { return PresenceChild(kVideoMutedName); }
JitsiVideoMute::JitsiVideoMute(const gloox::Tag* tag) : foreignNamespace(ForeignNamespace(tag, XMLNS_JITSI_VIDEO)) {
    if (tag) muted = tag->cdata() == "true";
}
gloox::Tag* JitsiVideoMute::tag() const {
    return TextElement(kVideoMutedName, foreignNamespace.empty() ? XMLNS_JITSI_VIDEO : foreignNamespace, TrueFalse(muted),
                       "video mute");
}

// The video type too: the conference's browser clients write it in no namespace.
std::string JitsiVideoType::BuildFilter() { return PresenceChild(kVideoTypeName); }
JitsiVideoType::JitsiVideoType(const gloox::Tag* tag) : foreignNamespace(ForeignNamespace(tag, XMLNS_JITSI_VIDEO)) {
    if (tag) videoType = tag->cdata();
}
gloox::Tag* JitsiVideoType::tag() const {
    return TextElement(kVideoTypeName, foreignNamespace.empty() ? XMLNS_JITSI_VIDEO : foreignNamespace, videoType,
                       "video type");
}

std::string ZumiJitsiVideoCapabilities::BuildFilter() {
    return Filter("presence", kVideoCapabilitiesName, XMLNS_JITSI_VIDEO);
}
ZumiJitsiVideoCapabilities::ZumiJitsiVideoCapabilities(const gloox::Tag* tag) {
    if (!tag) return;
    const auto feed = ReadLenientInt32(tag->findAttribute("feedid"));
    if (!feed) return;
    feedId = *feed;
    if (const auto cap = ReadLenientInt32(tag->findAttribute("cap"))) capability = *cap;
}
gloox::Tag* ZumiJitsiVideoCapabilities::tag() const {
    gloox::Tag* t = NewElement(kVideoCapabilitiesName, XMLNS_JITSI_VIDEO);
    t->addAttribute("feedid", std::to_string(feedId));
    t->addAttribute("cap", std::to_string(capability));
    return t;
}

std::string JitsiSourceInfo::BuildFilter() { return PresenceChild(kSourceInfoName); }
JitsiSourceInfo::JitsiSourceInfo(const gloox::Tag* tag) {
    if (tag) sourceInfo = tag->cdata();
}
gloox::Tag* JitsiSourceInfo::tag() const { return TextElement(kSourceInfoName, {}, sourceInfo, "source info"); }

std::string JitsiSingleStream::BuildFilter() { return PresenceChild(kSingleStreamName); }
JitsiSingleStream::JitsiSingleStream(const gloox::Tag*) {}
gloox::Tag* JitsiSingleStream::tag() const { return new gloox::Tag(kSingleStreamName); }

const char* JitsiModeName(JitsiModeType mode) {
    switch (mode) {
        case JitsiModeType::monitored: return "monitored";
        case JitsiModeType::observer: return "observer";
        default: return "normal";
    }
}

std::string JitsiMode::BuildFilter() { return PresenceChild(kModeName); }
JitsiMode::JitsiMode(const gloox::Tag* tag) {
    if (!tag) return;
    if (const gloox::Tag* who = tag->findChild("interact")) interact = gloox::JID(who->cdata());
    const std::string type = tag->findAttribute("type");
    if (type == "monitored")
        mode = JitsiModeType::monitored;
    else if (type == "observer")
        mode = JitsiModeType::observer;
}
gloox::Tag* JitsiMode::tag() const {
    auto* t = new gloox::Tag(kModeName);
    t->addAttribute("type", JitsiModeName(mode));
    if (!interact.full().empty()) new gloox::Tag(t, "interact", interact.full());
    return t;
}

void RegisterJitsiPresenceExtensions(ExtensionRegistry& registry) {
    registry.Register<JitsiAudioMute>();
    registry.Register<JitsiVideoMute>();
    registry.Register<JitsiVideoType>();
    registry.Register<ZumiJitsiVideoCapabilities>();
    registry.Register<JitsiSourceInfo>();
    registry.Register<JitsiSingleStream>();
    registry.Register<JitsiMode>();
}

ConferencePresence ReadConferencePresence(const std::vector<std::string>& extensionTexts) {
    ConferencePresence read;
    for (const std::string& text : extensionTexts) {
        const auto element = ParseOneElement(text);
        if (!element) continue;
        const std::string& name = element->name();
        const std::string ns = element->xmlns();
        // The mutes and the video type in their namespaces, as zumi writes them, or in none, as
        // the browser clients of the conference write them.
        const bool plain = ns.empty() || ns == "jabber:client";
        if (name == kAudioMutedName && (ns == XMLNS_JITSI_AUDIO || plain))
            read.audioMuted = JitsiAudioMute(element.get()).muted;
        else if (name == kVideoMutedName && (ns == XMLNS_JITSI_VIDEO || plain))
            read.videoMuted = JitsiVideoMute(element.get()).muted;
        else if (name == kVideoTypeName && (ns == XMLNS_JITSI_VIDEO || plain))
            read.videoType = JitsiVideoType(element.get()).videoType;
        else if (name == kVideoCapabilitiesName && ns == XMLNS_JITSI_VIDEO) {
            const ZumiJitsiVideoCapabilities caps(element.get());
            read.videoCapabilities.emplace_back(caps.feedId, caps.capability);
        } else if (name == kSourceInfoName && ns.empty())
            read.sourceInfo = JitsiSourceInfo(element.get()).sourceInfo;
        else if (name == kSingleStreamName && ns.empty())
            read.singleStream = true;
        else if (name == kModeName && ns.empty()) {
            const JitsiMode mode(element.get());
            read.mode = mode.mode;
            read.interact = mode.interact;
        }
    }
    return read;
}

}  // namespace XMPP
