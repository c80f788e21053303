// The bridge components' JSON messages as the session reads them: the json-message text is
// parsed as the extension parses it and handed to the dispatch (from the breakout-rooms or
// the metadata component, or from a user, by the first byte), with every meeting hook set and
// the clock and room chosen by the next bytes; the room layout reader sees every value too.
// Nothing may crash, throw or leak, whatever the text.
#include <cstdint>
#include <string>
#include <string_view>

#include "ApplicationLayer/Meeting/BreakoutRoomsUpdate.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppBridgeMessages.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "Tools/Localization/CLocalizedStringManager.h"

// The texts themselves are not what is fuzzed here.
std::string tr(std::string_view text, std::string_view) { return std::string(text); }

namespace {

int g_sink = 0;

void SetHooks() {
    XMPP::MeetingHooks hooks;
    hooks.isInMeeting = [] { return (g_sink & 1) != 0; };
    hooks.meetingJid = [] { return std::string((g_sink & 2) ? "m__jitsi@conference.zumi.test" : "m_jitsi@conference.zumi.test"); };
    hooks.moveToRoom = [](const std::string& room) { g_sink += static_cast<int>(room.size()); };
    hooks.owners = [] { return std::set<std::string>{"owner@zumi.test"}; };
    hooks.carryRoomInfo = [](const std::string& room) { g_sink += static_cast<int>(room.size()); };
    hooks.breakoutRoomsUpdate = [](const BreakoutRoomsMap& rooms) {
        for (const auto& [jid, room] : rooms) g_sink += static_cast<int>(room->participants.size());
    };
    hooks.isBreakoutModerator = [](const std::string& jid) { return jid.size() % 2 == 0; };
    hooks.breakoutRoomDisplayName = [](const std::string& room) { return room; };
    hooks.showBreakoutRoomsNotification = [](const std::string& name) { g_sink += static_cast<int>(name.size()); };
    hooks.isCallAutoAccepted = [](const std::string& account) { return account == "friend"; };
    hooks.userInCall = [] { return (g_sink & 4) != 0; };
    hooks.setRoomMetaData = [](const Json::Value& v) { g_sink += static_cast<int>(v.size()); };
    hooks.hasMoveRequest = [](const std::string&, const std::string&) { return true; };
    hooks.failMoveRequest = [](const std::string&, const std::string&, const std::string&) {};
    hooks.trackedUserName = [](const std::string& account) -> std::optional<std::string> { return account; };
    hooks.showCallFailedBox = [](const std::string& text, const std::string&) { g_sink += static_cast<int>(text.size()); };
    hooks.hiddenDomain = [] { return std::string("hidden.zumi.test"); };
    XMPP::MeetingHooks::Set(hooks);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetHooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t sender = data[0], state = data[1];
    gloox::Tag element("json-message");
    element.setXmlns("http://jitsi.org/jitmeet");
    element.setCData(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
    const XMPP::JitsiJsonMessage json(&element);
    g_sink = state;
    XMPP::BridgeMessageContext context;
    context.from = gloox::JID(sender % 3 == 0 ? "breakout.zumi.test" : sender % 3 == 1 ? "metadata.zumi.test" : "user@zumi.test/pc");
    context.nowSeconds = 1'800'000'000;
    context.delaySeconds = (state & 8) ? context.nowSeconds - (state >> 4) * 8 : 0;
    context.ownJid = "me@zumi.test/pc";
    context.breakoutHost = "breakout.zumi.test";
    context.metadataHost = "metadata.zumi.test";
    context.conferenceHost = "conference.zumi.test";
    context.hiddenDomain = "hidden.zumi.test";
    context.maxBreakoutRooms = 20;
    context.rejectMove = [](const std::string& a, const std::string& b, const std::string& c) {
        g_sink += static_cast<int>(a.size() + b.size() + c.size());
    };
    context.post = [](std::function<void()> work) { work(); };
    context.dropAffiliation = [](const std::string&, const std::string&) {};
    XMPP::HandleBridgeJsonMessage(json.value(), context);
    std::string why;
    if (auto update = BreakoutRoomsUpdate_t::Parse(json.value(), context.hiddenDomain, sender % 30, &why))
        g_sink += static_cast<int>(update->rooms.size());
    return 0;
}
