/*
 * Keeps the number of the active feed and makes the recording device follow it. Changes are queued
 * as tasks bound to the life anchor, so one that outlives the switch does nothing. While the
 * engine is stopped, only the active number and the stored devices change.
 */
#include "MediaService/Audio/zumiMicFeedSwitch.h"

#include <utility>

#include "MediaService/Audio/zumiAudioLog.h"

void ZumiMicFeedSwitch::RecordFromActiveFeed() {
    if (env_.devicesListed) env_.devicesListed();
    if (ZumiAudioDevices* devices = env_.devices ? env_.devices() : nullptr)
        devices->SetRecordingDevice(devices->GetMicrophoneListWithConfigSelection(active_));
}

void ZumiMicFeedSwitch::SwitchActiveMicFeedId(uint8_t feed) {
    env_.queueTask(anchor_.Bind([feed](ZumiMicFeedSwitch& s) {
        s.active_ = feed;
        ZumiAudioLog(ZumiFormat("ZumiAudioService::SwitchActiveMicFeedId(%1%)") % int(feed), 2);
        if (!s.Running()) return;
        if (s.env_.processing) s.env_.processing->ApplyConfiguredProcessing();
        s.RecordFromActiveFeed();
        s.Raise(ActiveMicFeedChange, s.active_);
        if (s.env_.sendMicrophoneInfo) s.env_.sendMicrophoneInfo();
    }));
}

void ZumiMicFeedSwitch::RemoveMicFeed(uint8_t feed) {
    Raise(RemoveMicFeedEvent, feed);
    env_.queueTask(anchor_.Bind([feed](ZumiMicFeedSwitch& s) {
        // Compared when the task runs, so a switch that ran since the removal counts.
        if (s.active_ == feed) s.SwitchActiveMicFeedId(0);
    }));
}

void ZumiMicFeedSwitch::SetMicrophoneDevice(uint8_t feed, const std::string& deviceId, const std::string& deviceName) {
    uint8_t previous = kNoFeed;
    if (!deviceId.empty() && env_.feedDeviceIds) {
        // Looked up before the store below, after which the new feed would match as well.
        for (const auto& [f, id] : env_.feedDeviceIds())
            if (id == deviceId) {
                previous = f;
                break;
            }
    }
    if (env_.storeFeedDevice) {
        env_.storeFeedDevice(feed, deviceId, deviceName);
        // If feed 2 takes the device of feed 0, feed 0 is stored empty and both raise the change,
        // 0 first. A feed given the device it already has is not cleared and raises one event.
        if (previous != kNoFeed && previous != feed) env_.storeFeedDevice(previous, "", "");
    }
    env_.queueTask(anchor_.Bind([previous, feed](ZumiMicFeedSwitch& s) {
        if (!s.Running()) return;
        s.RecordFromActiveFeed();
        if (previous != feed && previous != kNoFeed) s.Raise(MicFeedDeviceChange, previous);
        s.Raise(MicFeedDeviceChange, feed);
        if (s.env_.sendMicrophoneInfo) s.env_.sendMicrophoneInfo();
    }));
}

bool ZumiMicFeedSwitch::IsAnyAuxMicrophoneConfigured() const {
    if (!env_.feedDeviceIds) return false;
    for (const auto& [f, id] : env_.feedDeviceIds())
        if (f != 0 && !id.empty()) return true;
    return false;
}
