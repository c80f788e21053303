#pragma once
// Contents added to a peer call's session once its first exchange is over (XEP-0166
// content-add, answered with content-accept or content-reject). A content-add names only the
// new contents, so each side keeps the other's description as it stands and appends what is
// added to it; what these functions build from that is the other side's own description (its
// session-initiate or session-accept and the contents it accepted or added), never one made
// up for it.
#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSdp.h"
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JinglePlugin.h"
#include "Network/WebRTC/ZumiSdpConversions.h"

// The media sections of `offer` that the other side has not had: named in neither `known`
// (the last description of ours it got; none: every section) nor rejected, in offer order.
std::vector<std::string> NewContentNames(const zrtc::SessionDescriptionInterface& offer,
                                         const zrtc::SessionDescriptionInterface* known);

// The contents of `description` (ours, this side being `writer` in the session) named in
// `names`, in its order, as a content-add or a content-accept carries them: description and
// transport, no groups. Each gets the creator `creators` gives for its name (XEP-0166: the
// party that added the content), initiator when it gives none.
XMPP::Jingle::PluginList JingleContentsNamed(
    const zrtc::SessionDescriptionInterface& description, JingleRole writer, const std::vector<std::string>& names,
    const std::function<XMPP::Jingle::Content::Creator(const std::string&)>& creators);

// The contents of an action, by name and creator, in document order.
struct ZumiJingleContentRef {
    std::string name;
    XMPP::Jingle::Content::Creator creator = XMPP::Jingle::Content::CInitiator;
};
std::vector<ZumiJingleContentRef> JingleContentRefs(const XMPP::Jingle::PluginList& plugins);

// `base` (the other side's description) with the media sections of `contents` appended, as
// `type`. A content without a transport that carries a fingerprint, or one on the ICE
// transport of the BUNDLE group `base` has, takes that group's transport as it stands (RFC
// 8843: a bundled section uses the group's transport), and every added section joins the
// group. Null, with `error` set, when a content does not read,
// its name is already taken, or it has no transport of its own and there is no group to join.
// `writer`: the other side's role in the session, which wrote the contents.
ZumiSdpPtr DescriptionWithJingleContents(const ZumiSdpPtr& base, const XMPP::Jingle::PluginList& contents,
                                         JingleRole writer, zrtc::SdpType type, std::string* error);

// The other side's answer to our offer `offer` once it accepted `accepted` (the contents of
// its content-accept): its description `peer` as it stands with the accepted sections, in
// the offer's order. Each section keeps what the other side said of it and only the direction
// the offer allows (an answer may not send what the offer does not receive). A section of the
// offer that the other side has neither had nor accepted stays out of the session (rejected,
// port 0). An actpass DTLS role (as a received offer carries it) becomes the one the other
// side took in the first exchange, `peerRole`. Null, with `error` set, as above.
ZumiSdpPtr AnswerWithAcceptedContents(const ZumiSdpPtr& peer, const XMPP::Jingle::PluginList& accepted,
                                      JingleRole writer, const zrtc::SessionDescriptionInterface& offer,
                                      zrtc::ConnectionRole peerRole, std::string* error);
