// The conference presence elements: each written form, how received ones are read (the texts
// that count as "true", numbers that do not read, mode names), that a presence's elements are
// found by a client with the registered prototypes, and the reading back from a presence
// record's texts.
#include <gtest/gtest.h>

#include <optional>

#include <gloox/presence.h>
#include <gloox/presencehandler.h>

#include <memory>
#include <set>
#include <string>

#include "ApplicationLayer/XMPP/Extensions/JitsiPresence.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "xmpp-rig/OfflineHarness.h"
#include "xmpp-rig/XmlText.h"

namespace {

using namespace XMPP;
using xmpprig::ParseExtension;
using xmpprig::Xml;

TEST(JitsiPresence, WrittenForms) {
    const struct {
        const char* what;
        // Held through the gloox base class, so one loop serves element types with different
        // constructors. A unique_ptr cannot be copied, hence the walk by reference below.
        std::unique_ptr<gloox::StanzaExtension> member;
        // An empty string drops its attribute or text but not the element: region "" has no id,
        // language "" has no content, and the middle one of the three features is written without
        // var. Numbers are written even when 0. An empty JID gives no interact child, and mode
        // value 9, which has no name, is written as normal.
        const char* xml;
    } cases[] = {
        {"region", std::make_unique<JitsiRegion>("eu-1"), "<region xmlns='http://jitsi.org/jitsi-meet' id='eu-1'/>"},
        {"empty region", std::make_unique<JitsiRegion>(""), "<region xmlns='http://jitsi.org/jitsi-meet'/>"},
        {"participant region", std::make_unique<JitsiParticipantRegion>("eu-1"),
         "<jitsi_participant_region>eu-1</jitsi_participant_region>"},
        {"transcription", std::make_unique<JitsiParticipantRequestTranscription>(true),
         "<jitsi_participant_requestingTranscription>true</jitsi_participant_requestingTranscription>"},
        {"no transcription", std::make_unique<JitsiParticipantRequestTranscription>(false),
         "<jitsi_participant_requestingTranscription>false</jitsi_participant_requestingTranscription>"},
        {"empty language", std::make_unique<JitsiParticipantTranslationLanguage>(""),
         "<jitsi_participant_translation_language/>"},
        {"language", std::make_unique<JitsiParticipantTranslationLanguage>("de"),
         "<jitsi_participant_translation_language>de</jitsi_participant_translation_language>"},
        {"audio muted", std::make_unique<JitsiAudioMute>(true),
         "<audiomuted xmlns='http://jitsi.org/jitmeet/audio'>true</audiomuted>"},
        {"video on", std::make_unique<JitsiVideoMute>(false),
         "<videomuted xmlns='http://jitsi.org/jitmeet/video'>false</videomuted>"},
        {"video type", std::make_unique<JitsiVideoType>("desktop"),
         "<videoType xmlns='http://jitsi.org/jitmeet/video'>desktop</videoType>"},
        {"capabilities", std::make_unique<ZumiJitsiVideoCapabilities>(2, 3),
         "<videoCapabilities xmlns='http://jitsi.org/jitmeet/video' feedid='2' cap='3'/>"},
        {"negative capability", std::make_unique<ZumiJitsiVideoCapabilities>(0, -7),
         "<videoCapabilities xmlns='http://jitsi.org/jitmeet/video' feedid='0' cap='-7'/>"},
        {"source info", std::make_unique<JitsiSourceInfo>("{\"a\":1}"), "<SourceInfo>{&quot;a&quot;:1}</SourceInfo>"},
        {"single stream", std::make_unique<JitsiSingleStream>(), "<SingleStream/>"},
        {"features", std::make_unique<ZumiJitsiFeatures>(std::vector<std::string>{"urn:a", "", "urn:c"}),
         "<features><feature var='urn:a'/><feature/><feature var='urn:c'/></features>"},
        {"observer", std::make_unique<JitsiMode>(JitsiModeType::observer, gloox::JID()), "<mode type='observer'/>"},
        {"monitored with interact",
         std::make_unique<JitsiMode>(JitsiModeType::monitored, gloox::JID("doc@zumi.test/pc")),
         "<mode type='monitored'><interact>doc@zumi.test/pc</interact></mode>"},
        {"unnamed mode", std::make_unique<JitsiMode>(static_cast<JitsiModeType>(9), gloox::JID()),
         "<mode type='normal'/>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Xml(*c.member), c.xml) << c.what;
}

// The received text is compared exactly, with no trimming or case folding, so " true" and "1" read
// as not muted. Such an element still parses: the result is an object holding false, not a missing
// object, and this is asserted before anything is dereferenced.
TEST(JitsiPresence, ReceivedMuteTextsCountOnlyWhenExactlyTrue) {
    const struct {
        const char* text;
        bool muted;
    } cases[] = {{"true", true}, {"True", false}, {"TRUE", false}, {"1", false}, {"", false}, {" true", false}};
    for (const auto& c : cases) {
        auto audio = ParseExtension<JitsiAudioMute>(std::string("<presence><audiomuted xmlns='http://jitsi.org/jitmeet/audio'>") +
                                                    c.text + "</audiomuted></presence>");
        ASSERT_TRUE(audio) << c.text;
        EXPECT_EQ(audio->muted, c.muted) << c.text;
        auto video = ParseExtension<JitsiVideoMute>(std::string("<presence><videomuted xmlns='http://jitsi.org/jitmeet/video'>") +
                                                    c.text + "</videomuted></presence>");
        ASSERT_TRUE(video) << c.text;
        EXPECT_EQ(video->muted, c.muted) << c.text;
    }
    // Another namespace is not this element: it keeps its namespace, and nothing reads it as a mute.
    auto other = ParseExtension<JitsiAudioMute>("<presence><audiomuted xmlns='urn:other'>true</audiomuted></presence>");
    ASSERT_TRUE(other);
    // Parsing accepted the foreign element, so its namespace is judged when the rewritten text is
    // read back. has_value() matters here: an ignored element leaves the mute unset, which is a
    // different answer from a mute that was read as false.
    EXPECT_FALSE(ReadConferencePresence({Xml(*other)}).audioMuted.has_value()) << Xml(*other);
}

// Reading goes feedid first, then cap, whatever the order of the attributes, and stops at the
// first one that is missing or unreadable; what was not reached stays 0. So feedid 2 with cap x
// gives 2 and 0, while feedid x with cap 3 gives 0 and 0, the good cap being lost.
TEST(JitsiPresence, ReceivedCapabilitiesKeepWhatReadBeforeABadNumber) {
    const struct {
        const char* attributes;
        // A leading blank and trailing characters are tolerated: " 4abc" reads as 4 and "-5z" as
        // -5. 99999999999 is beyond the int32_t maximum of 2147483647, so it counts as unreadable
        // and the cap of 1 after it is not taken.
        int32_t feed, cap;
    } cases[] = {
        {"feedid='2' cap='3'", 2, 3},    {"feedid='2' cap='x'", 2, 0},          {"cap='3'", 0, 0},
        {"feedid='x' cap='3'", 0, 0},    {"feedid=' 4abc' cap='-5z'", 4, -5},   {"feedid='99999999999' cap='1'", 0, 0},
        {"cap='3' feedid='255'", 255, 3},
    };
    for (const auto& c : cases) {
        auto caps = ParseExtension<ZumiJitsiVideoCapabilities>(
            std::string("<presence><videoCapabilities xmlns='http://jitsi.org/jitmeet/video' ") + c.attributes +
            "/></presence>");
        ASSERT_TRUE(caps) << c.attributes;  // still present
        EXPECT_EQ(caps->feedId, c.feed) << c.attributes;
        EXPECT_EQ(caps->capability, c.cap) << c.attributes;
    }
}

// Mode names match by exact case, and an unknown or absent type falls back to normal instead of
// failing the parse. "Observer" therefore gives normal, though the element is present.
TEST(JitsiPresence, ReceivedModeAndMarker) {
    const struct {
        const char* xml;
        JitsiModeType mode;
        const char* interact;
    } cases[] = {
        {"<mode type='observer'/>", JitsiModeType::observer, ""},
        {"<mode type='Observer'/>", JitsiModeType::normal, ""},
        {"<mode/>", JitsiModeType::normal, ""},
        {"<mode type='monitored'><interact>doc@zumi.test/pc</interact></mode>", JitsiModeType::monitored,
         "doc@zumi.test/pc"},
    };
    for (const auto& c : cases) {
        auto mode = ParseExtension<JitsiMode>(std::string("<presence>") + c.xml + "</presence>");
        ASSERT_TRUE(mode) << c.xml;
        EXPECT_EQ(mode->mode, c.mode) << c.xml;
        EXPECT_EQ(mode->interact.full(), c.interact) << c.xml;
    }
    auto marker = ParseExtension<JitsiSingleStream>("<presence><SingleStream a='1'>text<x/></SingleStream></presence>");
    ASSERT_TRUE(marker);
    // The marker says everything by being there: the attribute, text and child it came with do not
    // survive, so it is written back bare.
    EXPECT_EQ(Xml(*marker), "<SingleStream/>");
    auto source = ParseExtension<JitsiSourceInfo>("<presence><SourceInfo>{&quot;s&quot;:{}}</SourceInfo></presence>");
    ASSERT_TRUE(source);
    // The entities are decoded while parsing, so the member holds plain JSON text; writing escapes
    // the quotes again, as the source info row of WrittenForms shows.
    EXPECT_EQ(source->sourceInfo, "{\"s\":{}}");
}

// A client with the registered prototypes finds each received member in a presence; the
// outgoing-only ones are not parsed.
TEST(JitsiPresence, RegisteredMembersAreAttachedToAReceivedPresence) {
    xmpprig::OfflineHarness harness;
    ExtensionRegistry registry(harness.client());
    RegisterJitsiPresenceExtensions(registry);
    for (int type : {kExtAudioMute, kExtVideoMute, kExtVideoType, kExtVideoCapabilities, kExtSourceInfo,
                     kExtSingleStream, kExtMode})
        EXPECT_TRUE(registry.Has(type)) << type;
    for (int type : {kExtRegion, kExtParticipantRegion, kExtTranscriptionRequest, kExtTranslationLanguage, kExtFeatures})
        EXPECT_FALSE(registry.Has(type)) << type;
    // Notes the type number of each extension on a received presence. A multiset keeps repeats,
    // which the two videoCapabilities elements need. The extensions belong to the presence, which
    // is lent for the call, so numbers are copied out and no pointer is kept.
    struct Seen : gloox::PresenceHandler {
        std::multiset<int> types;
        void handlePresence(const gloox::Presence& presence) override {
            for (const gloox::StanzaExtension* e : presence.extensions()) types.insert(e->extensionType());
        }
    } seen;
    // The prototypes and this handler have to be in place before Feed, as gloox builds the
    // extensions from the prototypes it knows when the stanza comes in.
    harness.client().registerPresenceHandler(&seen);
    harness.Feed(
        "<presence from='room@conference.zumi.test/bob'>"
        "<audiomuted xmlns='http://jitsi.org/jitmeet/audio'>true</audiomuted>"
        "<videomuted xmlns='http://jitsi.org/jitmeet/video'>false</videomuted>"
        "<videoType xmlns='http://jitsi.org/jitmeet/video'>camera</videoType>"
        "<videoCapabilities xmlns='http://jitsi.org/jitmeet/video' feedid='0' cap='1'/>"
        "<videoCapabilities xmlns='http://jitsi.org/jitmeet/video' cap='1'/>"
        "<SourceInfo>{}</SourceInfo><SingleStream>x</SingleStream><mode type='observer'/>"
        "<region xmlns='http://jitsi.org/jitsi-meet' id='eu'/><features><feature var='a'/></features>"
        "<jitsi_participant_region>eu</jitsi_participant_region></presence>");
    // The client keeps a bare pointer to seen and lives longer than it, so the handler is taken
    // off before the scope ends.
    harness.client().removePresenceHandler(&seen);
    for (int type : {kExtAudioMute, kExtVideoMute, kExtVideoType, kExtSourceInfo, kExtSingleStream, kExtMode})
        EXPECT_EQ(seen.types.count(type), 1u) << type;
    EXPECT_EQ(seen.types.count(kExtVideoCapabilities), 2u);
    // Covers just the outgoing-only types that the fed presence contains; a count of 0 for the
    // transcription request or the translation language would prove nothing, since neither was
    // sent.
    for (int type : {kExtRegion, kExtParticipantRegion, kExtFeatures}) EXPECT_EQ(seen.types.count(type), 0u) << type;
}

TEST(JitsiPresence, ReadBackFromARecordsTexts) {
    const std::vector<std::string> texts = {
        "<audiomuted xmlns='http://jitsi.org/jitmeet/audio'>true</audiomuted>",
        "<videomuted xmlns='http://jitsi.org/jitmeet/video'>false</videomuted>",
        "<videoType xmlns='http://jitsi.org/jitmeet/video'>camera</videoType>",
        "<videoCapabilities xmlns='http://jitsi.org/jitmeet/video' feedid='0' cap='3'/>",
        "<videoCapabilities xmlns='http://jitsi.org/jitmeet/video' feedid='1' cap='x'/>",
        "<SourceInfo>{}</SourceInfo>",
        "<mode type='monitored'><interact>doc@zumi.test/pc</interact></mode>",
        "<SingleStream/>",
        "<audiomuted xmlns='urn:other'>false</audiomuted>",
        "<nick xmlns='http://jabber.org/protocol/nick'>Bob</nick>",
        "not xml",
        "<a/><b/>",
    };
    // The nick, the text that is not XML and the one with two top elements are passed over without
    // spoiling the rest. The foreign audiomuted, which says false and comes later in the list,
    // must not overwrite the true from the first text.
    const ConferencePresence read = ReadConferencePresence(texts);
    EXPECT_EQ(read.audioMuted, true);
    EXPECT_EQ(read.videoMuted, false);
    EXPECT_EQ(read.videoType, "camera");
    EXPECT_EQ(read.sourceInfo, "{}");
    // Repeated elements collect as pairs of feed and capability in the order of the texts; the
    // unreadable cap of feed 1 gives 0, and the pair is kept.
    EXPECT_EQ(read.videoCapabilities, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {1, 0}}));
    EXPECT_TRUE(read.singleStream);
    EXPECT_EQ(read.mode, JitsiModeType::monitored);
    EXPECT_EQ(read.interact.full(), "doc@zumi.test/pc");
    const ConferencePresence none = ReadConferencePresence({});
    // Tests whether the mutes are set, not what they say: one read as false would fail here too.
    EXPECT_FALSE(none.audioMuted || none.videoMuted || none.mode || none.singleStream);
}

// The browser clients of the conference write the mutes and the video type in no namespace of
// their own; another namespace is still not theirs.
TEST(JitsiPresence, ReadsTheMutesAndTheVideoTypeInNoNamespace) {
    struct Row {
        std::vector<std::string> texts;
        // Three answers are told apart: true, false, and nullopt for an element that is absent or
        // not accepted.
        std::optional<bool> audio, video;
        std::optional<std::string> type;
    };
    // A jabber:client element is accepted like a bare one, because that is the stream's default
    // namespace, which a child without xmlns inherits.
    const Row rows[] = {
        {{"<audiomuted>true</audiomuted>", "<videomuted>false</videomuted>", "<videoType>desktop</videoType>"}, true, false,
         "desktop"},
        {{"<audiomuted>false</audiomuted>", "<videomuted>true</videomuted>"}, false, true, std::nullopt},
        {{"<audiomuted xmlns='jabber:client'>false</audiomuted>", "<videoType xmlns='jabber:client'>camera</videoType>"},
         false, std::nullopt, "camera"},
        // zumi's own form.
        {{"<videoType xmlns='http://jitsi.org/jitmeet/video'>desktop</videoType>"}, std::nullopt, std::nullopt, "desktop"},
        {{"<audiomuted xmlns='urn:other'>false</audiomuted>", "<videomuted xmlns='urn:other'>true</videomuted>",
          "<videoType xmlns='urn:other'>desktop</videoType>"},
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        const ConferencePresence read = ReadConferencePresence(row.texts);
        EXPECT_EQ(read.audioMuted, row.audio) << row.texts[0];
        EXPECT_EQ(read.videoMuted, row.video) << row.texts[0];
        EXPECT_EQ(read.videoType, row.type) << row.texts[0];
    }
    // Taken off a received presence in either form, and read back as its record keeps it.
    for (const Row& row : rows) {
        std::vector<std::string> kept;
        for (const std::string& text : row.texts) {
            // Wrapping the text in a presence whose default namespace is jabber:client makes a
            // bare element inherit it, as on a real stream. Each text is offered to the three
            // types, and what parses is written out again as the text to be read.
            const std::string presence = "<presence xmlns='jabber:client'>" + text + "</presence>";
            if (auto audio = ParseExtension<JitsiAudioMute>(presence)) kept.push_back(Xml(*audio));
            if (auto video = ParseExtension<JitsiVideoMute>(presence)) kept.push_back(Xml(*video));
            if (auto type = ParseExtension<JitsiVideoType>(presence)) kept.push_back(Xml(*type));
        }
        // The expectations are those of the direct read, so parsing and rewriting must neither
        // lose a foreign namespace nor turn it into an accepted one: a urn:other mute can be
        // parsed and kept above, but it still has to be refused here.
        const ConferencePresence read = ReadConferencePresence(kept);
        EXPECT_EQ(read.audioMuted, row.audio) << row.texts[0];
        EXPECT_EQ(read.videoMuted, row.video) << row.texts[0];
        EXPECT_EQ(read.videoType, row.type) << row.texts[0];
    }
}

}  // namespace
