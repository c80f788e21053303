#pragma once
// What a participant of a video-bridge conference says about itself in its room presence:
// bridge region, captions, audio and video mute, media sources, per-feed video capabilities,
// supported features and meeting mode. One small extension per element; the received ones are
// registered (RegisterJitsiPresenceExtensions), the others are only ever sent.
#include <gloox/jid.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"

namespace XMPP {

class ExtensionRegistry;

// <region xmlns='http://jitsi.org/jitsi-meet' id='…'/>; sent only.
class JitsiRegion : public Extension<JitsiRegion, kExtRegion> {
public:
    static constexpr const char* kName = "XMPP::JitsiRegion";
    static std::string BuildFilter();
    explicit JitsiRegion(const gloox::Tag* tag = nullptr);
    explicit JitsiRegion(std::string r) : region(std::move(r)) {}
    gloox::Tag* tag() const override;
    std::string region;
};

// <jitsi_participant_region>…</jitsi_participant_region>; sent only.
class JitsiParticipantRegion : public Extension<JitsiParticipantRegion, kExtParticipantRegion> {
public:
    static constexpr const char* kName = "XMPP::JitsiParticipantRegion";
    static std::string BuildFilter();
    explicit JitsiParticipantRegion(const gloox::Tag* tag = nullptr);
    explicit JitsiParticipantRegion(std::string r) : region(std::move(r)) {}
    gloox::Tag* tag() const override;
    std::string region;
};

// <jitsi_participant_requestingTranscription>true|false</…>; sent only.
class JitsiParticipantRequestTranscription
    : public Extension<JitsiParticipantRequestTranscription, kExtTranscriptionRequest> {
public:
    static constexpr const char* kName = "XMPP::JitsiParticipantRequestTranscription";
    static std::string BuildFilter();
    explicit JitsiParticipantRequestTranscription(const gloox::Tag* tag = nullptr);
    explicit JitsiParticipantRequestTranscription(bool r) : requesting(r) {}
    gloox::Tag* tag() const override;
    bool requesting = false;
};

// <jitsi_participant_translation_language>…</…>; sent only.
class JitsiParticipantTranslationLanguage
    : public Extension<JitsiParticipantTranslationLanguage, kExtTranslationLanguage> {
public:
    static constexpr const char* kName = "XMPP::JitsiParticipantTranslationLanguage";
    static std::string BuildFilter();
    explicit JitsiParticipantTranslationLanguage(const gloox::Tag* tag = nullptr);
    explicit JitsiParticipantTranslationLanguage(std::string l) : language(std::move(l)) {}
    gloox::Tag* tag() const override;
    std::string language;
};

// <audiomuted xmlns='http://jitsi.org/jitmeet/audio'>true|false</audiomuted>, written so; read
// in that namespace or in none (the conference's browser clients). Read as muted only for the
// exact text "true".
class JitsiAudioMute : public Extension<JitsiAudioMute, kExtAudioMute> {
public:
    static constexpr const char* kName = "XMPP::JitsiAudioMute";
    static std::string BuildFilter();
    explicit JitsiAudioMute(const gloox::Tag* tag = nullptr);
    explicit JitsiAudioMute(bool m) : muted(m) {}
    gloox::Tag* tag() const override;
    bool muted = false;
    std::string foreignNamespace;  // a received element's namespace when it is neither this one nor none
};

// <videomuted xmlns='http://jitsi.org/jitmeet/video'>true|false</videomuted>.
class JitsiVideoMute : public Extension<JitsiVideoMute, kExtVideoMute> {
public:
    static constexpr const char* kName = "XMPP::JitsiVideoMute";
    static std::string BuildFilter();
    explicit JitsiVideoMute(const gloox::Tag* tag = nullptr);
    explicit JitsiVideoMute(bool m) : muted(m) {}
    gloox::Tag* tag() const override;
    bool muted = false;
    std::string foreignNamespace;  // as the audio mute's
};

// <videoType xmlns='http://jitsi.org/jitmeet/video'>camera|desktop…</videoType>, read in no
// namespace as well.
class JitsiVideoType : public Extension<JitsiVideoType, kExtVideoType> {
public:
    static constexpr const char* kName = "XMPP::JitsiVideoType";
    static std::string BuildFilter();
    explicit JitsiVideoType(const gloox::Tag* tag = nullptr);
    explicit JitsiVideoType(std::string t) : videoType(std::move(t)) {}
    gloox::Tag* tag() const override;
    std::string videoType;
    std::string foreignNamespace;  // as the audio mute's
};

// <videoCapabilities xmlns='http://jitsi.org/jitmeet/video' feedid='2' cap='3'/>. A number that
// does not read ends the reading there: what was read before stays, the element still counts.
class ZumiJitsiVideoCapabilities : public Extension<ZumiJitsiVideoCapabilities, kExtVideoCapabilities> {
public:
    static constexpr const char* kName = "XMPP::ZumiJitsiVideoCapabilities";
    static std::string BuildFilter();
    explicit ZumiJitsiVideoCapabilities(const gloox::Tag* tag = nullptr);
    ZumiJitsiVideoCapabilities(int32_t feed, int32_t cap) : capability(cap), feedId(feed) {}
    gloox::Tag* tag() const override;
    int32_t capability = 0;
    int32_t feedId = 0;
};

// <SourceInfo>{json}</SourceInfo>: the sources as JSON text, kept as text.
class JitsiSourceInfo : public Extension<JitsiSourceInfo, kExtSourceInfo> {
public:
    static constexpr const char* kName = "XMPP::JitsiSourceInfo";
    static std::string BuildFilter();
    explicit JitsiSourceInfo(const gloox::Tag* tag = nullptr);
    explicit JitsiSourceInfo(std::string s) : sourceInfo(std::move(s)) {}
    gloox::Tag* tag() const override;
    std::string sourceInfo;
};

// <SingleStream/>: a marker, its content ignored.
class JitsiSingleStream : public Extension<JitsiSingleStream, kExtSingleStream> {
public:
    static constexpr const char* kName = "XMPP::JitsiSingleStream";
    static std::string BuildFilter();
    explicit JitsiSingleStream(const gloox::Tag* tag = nullptr);
    gloox::Tag* tag() const override;
};

// <features><feature var='…'/>…</features>; sent only.
class ZumiJitsiFeatures : public Extension<ZumiJitsiFeatures, kExtFeatures> {
public:
    static constexpr const char* kName = "XMPP::ZumiJitsiFeatures";
    static std::string BuildFilter();
    // Never read: any element gives the empty list.
    explicit ZumiJitsiFeatures(const gloox::Tag* tag = nullptr);
    explicit ZumiJitsiFeatures(std::vector<std::string> f) : features(std::move(f)) {}
    gloox::Tag* tag() const override;
    std::vector<std::string> features;
};

enum class JitsiModeType : int { normal = 0, monitored = 1, observer = 2 };
const char* JitsiModeName(JitsiModeType mode);  // "normal" for any value not named

// <mode type='normal|monitored|observer'><interact>jid</interact></mode>. A type named otherwise
// (case counts) reads as normal.
class JitsiMode : public Extension<JitsiMode, kExtMode> {
public:
    static constexpr const char* kName = "XMPP::JitsiMode";
    static std::string BuildFilter();
    explicit JitsiMode(const gloox::Tag* tag = nullptr);
    JitsiMode(JitsiModeType m, gloox::JID who) : interact(std::move(who)), mode(m) {}
    gloox::Tag* tag() const override;
    gloox::JID interact;
    JitsiModeType mode = JitsiModeType::normal;
};

// The members the session parses out of every received presence.
void RegisterJitsiPresenceExtensions(ExtensionRegistry& registry);

// A conference participant's presence elements read back from their XML texts (as a room
// presence record keeps them). Texts that are not one of these elements are skipped.
struct ConferencePresence {
    std::optional<bool> audioMuted;
    std::optional<bool> videoMuted;
    std::optional<std::string> videoType;
    std::optional<std::string> sourceInfo;
    std::vector<std::pair<int32_t, int32_t>> videoCapabilities;  // feed id, capability, in order
    bool singleStream = false;
    std::optional<JitsiModeType> mode;
    gloox::JID interact;
};
ConferencePresence ReadConferencePresence(const std::vector<std::string>& extensionTexts);

}  // namespace XMPP
