#pragma once
// The base of every stanza extension of ours and the table of their type numbers.
//
// An extension class derives from XMPP::Extension<Self, kExtXxx> and gives:
//   static constexpr const char* kName = "XMPP::Self";        // for log lines
//   static std::string BuildFilter();                         // explicit paths only, no "//"
//   explicit Self(const gloox::Tag* tag = nullptr);           // null: the empty prototype
//   gloox::Tag* tag() const override;
// The base supplies filterString() (built once, thread-safe), clone() (a copy of Self) and
// newInstance(), which never lets an exception out: a parse that throws, or that calls
// Reject("why"), attaches nothing and logs why.
#include <gloox/gloox.h>
#include <gloox/glooxversion.h>
#include <gloox/stanzaextension.h>
#include <gloox/tag.h>

#include <array>
#include <memory>
#include <string>

namespace XMPP {

// What the code relies on of the installed gloox.
static_assert(GLOOXVERSION == 0x010020, "built and tested against gloox 1.0.24");
static_assert(gloox::ExtUser == 49 && gloox::ExtJingle == 34 && gloox::ExtVersion == 16,
              "gloox's extension numbering changed");

// Type numbers of our extensions: the client and the readers find an extension by it.
enum ExtensionType : int {
    kExtJingle = 34,
    kExtMucSubscriptions = 49,
    kExtMucSubscription = 50,
    kExtReportService = 52,
    kExtCallLog = 53,
    kExtCallRequestLegacy = 54,
    kExtLoginToken = 56,
    kExtArchivePreference = 57,
    kExtArchiveResult = 58,
    kExtArchiveFin = 59,
    kExtArchiveQuery = 60,
    kExtTestResponder = 62,
    kExtInvalidateToken = 63,
    kExtPushReg = 64,
    kExtPushEnable = 65,
    kExtArchiveDelete = 66,
    kExtChatMarker = 67,
    kExtMessageHints = 68,
    kExtMessagePriority = 69,
    kExtCallReject = 70,
    kExtExternalServiceDiscovery = 71,
    kExtWaitingRoom = 73,
    kExtRecordingStart = 75,
    kExtRecordingStop = 76,
    kExtEntityTime = 81,
    kExtCallRequest = 82,
    kExtCallResponse = 83,
    kExtUnreadCount = 84,
    kExtCallRequestEnd = 85,
    kExtMeetingRequest = 93,
    kExtMeetingResponse = 94,
    kExtMeetingLeave = 96,
    kExtFocusConference = 111,
    kExtAudioMute = 112,
    kExtVideoMute = 113,
    kExtVideoType = 114,
    kExtRegion = 115,
    kExtParticipantRegion = 116,
    kExtRemoteMute = 117,
    kExtVideoCapabilities = 118,
    kExtSourceInfo = 119,
    kExtSingleStream = 120,
    kExtShareDesktopRequest = 121,
    kExtShareDesktopResponse = 122,
    kExtFeatures = 123,
    kExtTranscriptionRequest = 124,
    kExtTranslationLanguage = 125,
    kExtDialOut = 141,
    kExtDialInitiator = 142,
    kExtBreakoutRooms = 151,
    kExtJsonMessage = 161,
    kExtStanzaId = 171,
    kExtReactions = 181,
    kExtPin = 191,
    kExtPinItems = 192,  // the items of a pin node: a PubSub items answer or event
    kExtMode = 651,
    kExtMucSubEvent = 51,         // the PubSub event that carries a subscribed room's events
    kExtPresenceAdditions = 102,  // what a received presence carries beyond gloox's reading
    kExtRosterQuery = 103,        // the roster (the session's own roster manager)
    kExtPrivateStorage = 104,     // private XML storage (XEP-0049), read with the sender checked
    kExtMucAdmin = 201,           // a room's muc#admin query: affiliation and role items
    kExtMucOwner = 202,           // a room's muc#owner query: configuration form or destroy
    kExtMucStatus = 203,          // the status codes of a room's muc#user element (gloox drops 104)
    kExtChildRouter = 204,        // the registry's one filter for the stanza children it routes itself
    kExtVCardType = 205,          // the TYPE of a received vCard, which gloox's vCard reader drops
};

inline constexpr std::array kAllExtensionTypes = {
    kExtJingle, kExtMucSubscriptions, kExtMucSubscription, kExtReportService, kExtCallLog,
    kExtCallRequestLegacy, kExtLoginToken, kExtArchivePreference, kExtArchiveResult, kExtArchiveFin,
    kExtArchiveQuery, kExtTestResponder, kExtInvalidateToken, kExtPushReg, kExtPushEnable,
    kExtArchiveDelete, kExtChatMarker, kExtMessageHints, kExtMessagePriority, kExtCallReject,
    kExtExternalServiceDiscovery, kExtWaitingRoom, kExtRecordingStart, kExtRecordingStop, kExtEntityTime,
    kExtCallRequest, kExtCallResponse, kExtUnreadCount, kExtCallRequestEnd, kExtMeetingRequest,
    kExtMeetingResponse, kExtMeetingLeave, kExtFocusConference, kExtAudioMute, kExtVideoMute,
    kExtVideoType, kExtRegion, kExtParticipantRegion, kExtRemoteMute, kExtVideoCapabilities,
    kExtSourceInfo, kExtSingleStream, kExtShareDesktopRequest, kExtShareDesktopResponse, kExtFeatures,
    kExtTranscriptionRequest, kExtTranslationLanguage, kExtDialOut, kExtDialInitiator, kExtBreakoutRooms,
    kExtJsonMessage, kExtStanzaId, kExtReactions, kExtPin, kExtPinItems, kExtMode,
    kExtMucSubEvent, kExtPresenceAdditions, kExtRosterQuery, kExtPrivateStorage, kExtMucAdmin,
    kExtMucOwner, kExtMucStatus, kExtChildRouter, kExtVCardType,
};

constexpr bool AllDistinct(const decltype(kAllExtensionTypes)& types) {
    for (size_t i = 0; i < types.size(); ++i)
        for (size_t j = i + 1; j < types.size(); ++j)
            if (types[i] == types[j]) return false;
    return true;
}
static_assert(AllDistinct(kAllExtensionTypes), "two extensions share a type number");

// One line: "<name>::newInstance: not attached: <why>".
void LogNotAttached(const char* name, const std::string& why);

template <class Self, int Type>
class Extension : public gloox::StanzaExtension {
public:
    static constexpr int kType = Type;

    Extension() : gloox::StanzaExtension(Type) {}

    static const std::string& StaticFilter() {
        static const std::string filter = Self::BuildFilter();
        return filter;
    }

    const std::string& filterString() const final { return StaticFilter(); }

    gloox::StanzaExtension* newInstance(const gloox::Tag* tag) const final {
        if (!tag) return nullptr;
        try {
            auto parsed = std::make_unique<Self>(tag);
            if (!parsed->rejection_.empty()) {
                LogNotAttached(Self::kName, parsed->rejection_);
                return nullptr;
            }
            return parsed.release();
        } catch (const std::exception& e) {
            LogNotAttached(Self::kName, e.what());
        } catch (...) {
            LogNotAttached(Self::kName, "unknown exception");
        }
        return nullptr;
    }

    gloox::StanzaExtension* clone() const override { return new Self(static_cast<const Self&>(*this)); }

protected:
    // Called by a parsing constructor: the element is unusable and is not attached.
    void Reject(std::string why) { rejection_ = std::move(why); }

    // A new element named `name` in namespace `ns`, for tag().
    static gloox::Tag* NewElement(const std::string& name, const std::string& ns) {
        auto* t = new gloox::Tag(name);
        t->setXmlns(ns);
        return t;
    }

private:
    std::string rejection_;
};

}  // namespace XMPP
