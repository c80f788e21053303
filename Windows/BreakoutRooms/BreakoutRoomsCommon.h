#pragma once
// What the breakout-rooms rows and tree share: reading a participant's JID, the phone
// bridge's account, the local user's moderation and localized texts.
#include <QString>
#include <gloox/jid.h>
#include <string>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Localization/CLocalizedStringManager.h"

namespace breakout {
// The account of the telephone bridge's participant: it cannot be moved or acted on.
inline constexpr char kPhoneBridgeAccount[] = "phonebridge";

// The user a participant's JID names; null for text that is no JID.
inline UID UidOfJid(const std::string& jid) {
    if (jid.empty()) return UID();
    const gloox::JID parsed(jid);
    return parsed ? UID(parsed) : UID();
}

inline bool IsPhoneBridge(const std::string& jid) {
    const UID uid = UidOfJid(jid);
    return !uid.IsNull() && uid.account_name() == kPhoneBridgeAccount;
}

inline bool LocalUserModerates() {
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    const UID self = UID::myself();
    return conference && !self.IsNull() && conference->IsUserModerator(self);
}

inline QString Tr(const char* text, const char* comment) { return QString::fromStdString(::tr(text, comment)); }
}  // namespace breakout
