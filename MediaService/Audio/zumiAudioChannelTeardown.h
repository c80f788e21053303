#pragma once
// Dropping every user's audio channel (logout, the service's stop and its end). Each user is
// stopped inside the loop, while the entry still says whether a channel was open, so that
// "audio sending stop" goes out for it; only then is the entry erased.
#include <string>

#include "MediaService/Audio/zumiAudioLog.h"

// users: an ordered map, local entry first. stopSending(key) stops sending to that user now
// (the work of StopSendingAudioToUser, which finds the entry in users and tells the local
// API when its channel was open). keyText(key) is the key's text form for the log.
template <class UsersMap, class StopSending, class KeyText>
void ZumiDeleteAllChannels(UsersMap& users, StopSending&& stopSending, KeyText&& keyText) {
    while (!users.empty()) {
        auto it = users.begin();
        ZumiAudioLog(ZumiFormat("ZumiAudioService::DeleteAllChannels() stopping for %1%") % keyText(it->first), 2);
        stopSending(it->first);
        users.erase(it);
    }
}
