#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"

#include <gloox/tag.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"

namespace XMPP {

namespace {
const std::string kShareDesktop = "sharedesktop";
}

std::string ShareDesktopRequest::BuildFilter() { return Filter("iq", kShareDesktop, XMLNS_ZUMI_SHAREDESKTOP_REQUEST); }

ShareDesktopRequest::ShareDesktopRequest(const gloox::Tag* tag) {
    if (tag) cancel_ = !tag->findAttribute("cancel").empty();
}

gloox::Tag* ShareDesktopRequest::tag() const {
    gloox::Tag* t = NewElement(kShareDesktop, XMLNS_ZUMI_SHAREDESKTOP_REQUEST);
    if (cancel_) t->addAttribute("cancel", "1");
    return t;
}

std::string ShareDesktopResponse::BuildFilter() {
    return Filter("iq", kShareDesktop, XMLNS_ZUMI_SHAREDESKTOP_RESPONSE);
}

ShareDesktopResponse::ShareDesktopResponse(const gloox::Tag* tag) {
    if (tag) accept_ = !tag->findAttribute("accept").empty();
}

gloox::Tag* ShareDesktopResponse::tag() const {
    gloox::Tag* t = NewElement(kShareDesktop, XMLNS_ZUMI_SHAREDESKTOP_RESPONSE);
    t->addAttribute(accept_ ? "accept" : "decline", "1");
    return t;
}

std::string MeetingLeave::BuildFilter() { return Filter("iq", "query", XMLNS_ZUMI_MEETING_LEAVE); }

MeetingLeave::MeetingLeave(const gloox::Tag* tag) {
    if (!tag) return;
    meetingId_ = ChildText(*tag, "meetingid");
    sessionId_ = ChildText(*tag, "sessionid");
}

gloox::Tag* MeetingLeave::tag() const {
    gloox::Tag* t = NewElement("query", XMLNS_ZUMI_MEETING_LEAVE);
    new gloox::Tag(t, "meetingid", meetingId_);
    new gloox::Tag(t, "sessionid", sessionId_);
    return t;
}

std::string JitsiJsonMessage::BuildFilter() { return Filter("message", FocusNames::kJsonMessage, XMLNS_JITSI_JITMEET); }

JitsiJsonMessage::JitsiJsonMessage(const gloox::Tag* tag) {
    if (tag) json_ = tag->cdata();
}

gloox::Tag* JitsiJsonMessage::tag() const {
    gloox::Tag* t = NewElement(FocusNames::kJsonMessage, XMLNS_JITSI_JITMEET);
    t->setCData(SanitizeOutgoingText(json_, "json-message"));
    return t;
}

}  // namespace XMPP
