#pragma once
// What the calls' media need of the audio service, which lives in a library above this
// one: it registers itself here when it is put into the service table.
#include <memory>

#include "ApplicationLayer/UID/UID.h"
#include "Platform/WebRTC/Media.h"

class ZumiCallAudioInterface {
public:
    virtual ~ZumiCallAudioInterface() = default;
    virtual void CreateChannelForUser(const UID& uid, int channelType) = 0;
    virtual void MoveUserToChannel(const UID& uid, int channelType) = 0;
    virtual void StopSendingAudioToUser(const UID& uid) = 0;
    // The user's peer connection was made anew: the microphone track goes onto it.
    virtual void OnWebRTCTransportRecreated(const UID& uid) = 0;
    // A peer's remote audio track: played for that user while the user has a channel.
    virtual void AddRemoteAudioTrack(const UID& uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) = 0;
    virtual void RemoveRemoteAudioTrack(const UID& uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) = 0;
    // Sign-out: every user's audio channel goes; waits until it is done.
    virtual void Reset() = 0;
    // A remote user's playout volume, 0..60 (30 about unity gain).
    virtual void SetVolume(const UID& /*uid*/, int /*volume*/) {}

    static void Set(std::shared_ptr<ZumiCallAudioInterface> audio);
    static std::shared_ptr<ZumiCallAudioInterface> Get();
};
