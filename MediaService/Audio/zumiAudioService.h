#pragma once
// The one owner of the local audio path: starts and stops the voice engine (the device
// module's playout and recording) for the purposes that want it, keeps one audio record per
// user with the channel that carries our audio to them, and runs every audio command one at
// a time on the WebRTC worker thread.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "Network/ZumiNetUID.h"
#include "Platform/WebRTC/RefCount.h"
#include "Tools/Service/ZumiService.h"
#include "UIAbstraction/IUIQueryInterface.h"

namespace zrtc {
class AudioMixer;
class DefaultSpeakerSound;
class AudioTrackInterface;
}

class ZumiAudioDevices;
class ZumiAudioProcessingControl;
class ZumiMicrophoneInfoSender;
class ZumiProtoBufTransportInterface;
class ZumiAudioFilePlayback;
class ZumiAudioFilePlayer;
class ZumiAudioNetProcessor;
class ZumiCaptureWatchdog;
class ZumiMicAudioTracker;
class ZumiMicFeedSwitch;
class ZumiMicMute;
class ZumiModuleAlertPlayout;
class ZumiModuleDeviceCalls;
class ZumiTalkWhenMutedDetector;
class ZumiCallbackEvent;
class ZumiCallbackEventSource;
class ZumiWebrtcAudioSend;
class ZumiWebrtcAudioReceiver;
class ZumiAVRecorder;
class zumiWebRtcMediaProcessAudio;

// Why the channel carries our audio: 0 none, 1 own pack transport (no audio sent here),
// 2 WebRTC, 3 bridge broadcast.
enum AudioChannelType : int { AUDIO_CHANNEL_NONE = 0, AUDIO_CHANNEL_ZUMI = 1, AUDIO_CHANNEL_WEBRTC = 2, AUDIO_CHANNEL_JITSI_BROADCAST = 3 };
// "webrtc", "jtisi_broadcast", else "unknown".
const char* AudioSendMethodText(int type);

// A user's key: all local ids (null, own, the local pseudo id) are one entry.
struct AudioUserKey {
    ZumiNetUID Uid = 0;
    bool Local = false;
    explicit AudioUserKey(ZumiNetUID uid);
    std::string ToString() const;
    friend bool operator<(const AudioUserKey& a, const AudioUserKey& b) {
        if (a.Local != b.Local) return a.Local;
        return !a.Local && a.Uid < b.Uid;
    }
};

// Serial task queue on the WebRTC worker thread.
class AudioServiceMessageHandler {
public:
    void QueueTask(const std::function<void()>& task);
    void Stop();

private:
    // Held by every drain posted to the worker too: a drain that comes after the handler is
    // gone finds the queue stopped and empty, never freed memory.
    struct State {
        std::recursive_mutex QueueLock;
        std::recursive_mutex ExecLock;
        std::vector<std::function<void()>> Pending;
        bool Stopped = false;
    };
    static void Drain(const std::shared_ptr<State>& state);
    const std::shared_ptr<State> Queue = std::make_shared<State>();
};

class ZumiAudioService : public ZumiService<ZumiAudioService> {
public:
    enum Purpose { PurposeLocalVideo = 1, PurposeSetupWizard = 2, PurposeAudioSettings = 3, PurposeMeeting = 4 };
    enum DeviceType { DeviceMicrophone = 1, DeviceSpeaker = 2 };

    struct LocalMicState_t {
        int AudioLayer = 0;
        bool Muted = false;
        int MicVolume = 128;
    };
    struct AudioUser {
        int ChannelType = AUDIO_CHANNEL_NONE;
        int SavedVolume = -1;
        // The microphone feeds the user offers us and the one they send.
        MicState RemoteMicState;
        std::shared_ptr<zumiWebRtcMediaProcessAudio> MediaProcessor;
    };
    // What a meter shows of a user: the momentary level (below 50 shown as 0) and the
    // playout gain that applies to it.
    struct AudioLevel {
        uint16_t Level = 0;
        float Gain = 0.0f;
    };

    ZumiAudioService();
    ~ZumiAudioService() override;

    void QueueTask(const std::function<void()>& task);
    void StartVoiceEngine(Purpose purpose);
    void StopVoiceEngine(Purpose purpose);
    bool HasPurposes();
    void SetSuppressAudio(bool suppress);
    // The computer audio is disconnected (the user joined the meeting's audio by phone).
    bool IsAudioSuppressed() const { return AudioSuppressed.load(); }
    void CreateChannelForUser(ZumiNetUID uid, int type);
    void MoveUserToChannel(ZumiNetUID uid, int type);
    void StopSendingAudioToUser(ZumiNetUID uid);
    // The audio settings' switches of the main microphone: stored in the settings, then the
    // active feed's capture processing follows them (queued; nothing while the engine is stopped).
    void EnableAGC(bool enable);
    void EnableAEC(bool enable);
    // A feed's processing switch as a whole: off, the active feed runs without gain control,
    // echo cancellation and noise suppression, whatever their own switches say.
    void EnableAudioProcessing(uint8_t feed, bool enable);
    // The microphone's own volume on the sound server, 0..255. Queued.
    void SetMicVolume(int level);
    // The user's peer connection was made anew: the microphone track goes onto the new one. Queued.
    void OnWebRTCTransportRecreated(ZumiNetUID uid);
    // Every user's channel and record go (sign-out, the service's stop); waits for the worker.
    void Reset();
    // A peer's audio track, mixed into playout while the user has a channel. Queued.
    void AddRemoteAudioTrack(ZumiNetUID uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track);
    void RemoveRemoteAudioTrack(ZumiNetUID uid, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track);
    // The user's received audio goes into the recorder as well (also a track that comes
    // later), until StopRecord detaches every recorder. Both queued.
    void StartRecord(ZumiNetUID uid, const std::shared_ptr<ZumiAVRecorder>& recorder);
    void StopRecord();
    // Tests: the users whose audio a recorder takes now.
    std::vector<ZumiNetUID> RecordedUsersForTesting();
    bool HasChannel(ZumiNetUID uid);
    // A remote user's playout volume, 0..60 (30 is about unity gain); queued, and nothing
    // while the voice engine is stopped. The choice is kept with the user's audio record:
    // a track that comes later starts at it.
    void SetVolume(ZumiNetUID uid, int volume);
    // The volume chosen for the user; -1 when none was, or the user has no audio record.
    int GetUserVolume(ZumiNetUID uid);
    // The level the meters show: the processed capture level for the own user (gain 0
    // while muted), twice the received level for another user; {0, 0} without a record.
    AudioLevel GetAudioLevel(ZumiNetUID uid);
    // What the user announced of their microphones; kept only for a user with a record.
    void RemoteMicStateUpdate(ZumiNetUID uid, const MicState& state);
    MicState GetRemoteMicState(ZumiNetUID uid);
    // Asks the user's client to send from this microphone feed (0 is its main one). Only
    // a peer that takes media messages is asked; the send runs on the global sequential
    // queue.
    void SwitchRemoteUserActiveMicFeed(ZumiNetUID uid, uint8_t feedId);
    // The stethoscope switch: to the user's first announced external feed, or back to 0.
    void SwitchRemoteUserActiveMicFeed(ZumiNetUID uid, bool toAuxiliary);
    std::vector<ZumiNetUID> UsersWithChannel();
    bool IsInputMuted();
    // The user's mute of the local microphone; queued.
    void MuteLocal(bool mute);
    // The talk-while-muted alert stays off until the current meeting ends; queued.
    void DisableTalkWhenMutedForMeeting();
    // The microphone the engine records: 0 is the main one, 1 and up the auxiliary feeds of
    // the settings. The switch is queued; with the engine stopped only the id is kept.
    void SwitchActiveMicFeedId(uint8_t feed);
    uint8_t ActiveMicFeedId() const;
    // The settings removed a feed: the active one falls back to the main microphone.
    void RemoveMicFeed(uint8_t feed);
    // The settings added a microphone feed: those who follow the feeds hear of it.
    void AnnounceMicFeedAdded(uint8_t feed);
    // A feed's device from the settings; a feed that had that device loses it.
    void SetMicrophoneDevice(uint8_t feed, const std::string& deviceId, const std::string& deviceName);
    bool IsAnyAuxMicrophoneConfigured() const;
    // Meeting peers learn which auxiliary microphone feeds they may switch us to and which
    // one we record from: every participant, or one. The sends run on the global sequential
    // queue.
    void SendMicrophoneDeviceInfo();
    void SendMicrophoneDeviceInfo(ZumiNetUID uid);
    // The auxiliary feeds a meeting participant is offered now: shared with his role in the
    // settings and with their device plugged in; none for somebody outside the meeting.
    std::set<uint8_t> OfferedMicFeeds(ZumiNetUID participant);
    // Once after the start: a participant whose call comes up is told about our microphones.
    void InitObservers();
    // The meeting's participants (their ids and roles) and the sender of the media messages.
    struct MeetingPeers {
        std::function<std::vector<std::pair<ZumiNetUID, int>>()> participants;
        std::function<std::optional<int>(ZumiNetUID)> participantRole;
        std::function<std::shared_ptr<ZumiProtoBufTransportInterface>()> transport;
        // Whether a peer's client takes media messages; others would get unknown data.
        std::function<bool(ZumiNetUID)> takesMediaMessages;
        // In a bridge conference the conference's own signalling carries the mute.
        std::function<bool()> bridgeConnected;
    };
    // Tests: these instead of the meeting and the network manager, for services made after.
    static void SetMeetingPeersForTesting(std::optional<MeetingPeers> peers);
    // A sound of the sound folder ("<name>.pcm") on the alert device under id (the alert
    // kind), its samples times level; an id that plays already keeps playing. Queued.
    void PlayFile(const std::string& name, int id, bool loop, float level);
    void StopFile(int id);
    // The same sound once more on the sound server's default speaker, beside the alert
    // device (a new one replaces one still playing); the stream closes a second after the
    // sound's end. Queued.
    void PlayFileOnDefaultSpeaker(const std::string& name, float level);
    // The speaker the alerts play on is the sound server's default one: the speaker in use,
    // else the configured one, else the default itself.
    bool AlertSpeakerIsDefault();
    // Where the alert sounds' "<name>.pcm" files are (raw 16 kHz mono).
    static void SetAlertSoundFolder(const std::string& folder);
    // The device selection over the main module; null without one.
    ZumiAudioDevices* Devices() { return DeviceSelection.get(); }
    ZumiTalkWhenMutedDetector* TalkDetectorForTesting() { return TalkDetector.get(); }
    LocalMicState_t GetLocalMicState();
    bool VoiceEngineIsRunning() const { return VoiceEngineRunning; }
    ZumiCallbackEventSource* GetEvents() { return Events.get(); }
    // The int an event of this service carries (a flag, an index, a level or a feed id).
    static int EventValue(ZumiCallbackEvent* event);
    // Tests: the entries of the users' map, in key order.
    std::vector<std::pair<AudioUserKey, AudioUser>> UsersForTesting();
    ZumiWebrtcAudioSend* AudioSendForTesting() { return AudioSend.get(); }
    // Tests: waits (bounded) until every task queued so far has run.
    bool FlushForTesting();

    // The mute flag of the running service; false without one.
    static bool IsInputMutedNow();

    // GetAudioLevel in the out-parameters the set-up wizard's meters take (zumiAVSetupAudio.cpp).
    void UserAudioLevel(ZumiNetUID uid, uint16_t* level, float* gain);
    // Twice the loudest sound playing out now; 0 while the voice engine is off.
    uint16_t SpeakerLevel();

protected:
    void OnStop() override;

private:
    void StartBody();
    void StopBody();
    void InitAudioUser(const AudioUserKey& key);
    // Tells the connected local program of a user's audio channel; never under a lock of this service.
    static void NotifyLocalPrograms(const std::string& notification, ZumiNetUID uid, int type);
    // Tells every user with an audio record whether the microphone is muted. Runs on the
    // worker thread; the message goes out from the global sequential queue.
    void p_NotifyAudioState();
    void DeleteAllChannels();
    void p_SignalInitialized();
    void Raise(int event, int value);
    // The parts over the engine's device modules, made once the engine has them.
    void MakeDeviceParts();
    void RegisterMicTracker();
    // The device ids of the microphones there are now; none before the engine has devices.
    std::set<std::string> PluggedMicrophoneIds();

    std::recursive_mutex DeviceLock;
    std::unordered_set<int> Purposes;
    std::recursive_mutex MicStateLock;
    LocalMicState_t LocalMicState;
    std::atomic<bool> VoiceEngineRunning{false};
    std::recursive_mutex UsersLock;
    std::map<AudioUserKey, AudioUser> UsersMap;
    std::unique_ptr<ZumiAudioNetProcessor> NetProcessor;
    std::recursive_mutex ReceiversLock;
    std::map<ZumiNetUID, std::shared_ptr<ZumiWebrtcAudioReceiver>> Receivers;
    // Under ReceiversLock: the recorder of each recorded user.
    std::map<ZumiNetUID, std::weak_ptr<ZumiAVRecorder>> Recordings;
    std::unique_ptr<ZumiWebrtcAudioSend> AudioSend;
    std::unique_ptr<AudioServiceMessageHandler> MessageHandler;
    std::unique_ptr<ZumiCallbackEventSource> Events;
    std::atomic<bool> AudioSuppressed{false};
    // The one owner of the active feed id.
    std::unique_ptr<ZumiMicFeedSwitch> MicFeeds;
    std::unique_ptr<ZumiAudioProcessingControl> Processing;
    std::unique_ptr<ZumiMicrophoneInfoSender> MicInfo;
    MeetingPeers Peers;
    int MeetingCallbackId = 0;
    int RoleChangeCallbackId = 0;
    int BridgeWatchId = 0;
    bool TalkWhenMutedOffForMeeting = false;
    std::atomic<int> PacketsCaptured{0};
    // The alert mixer the file player's sources are in, kept while the player lives (the
    // engine's clean-up may come first).
    zrtc::scoped_refptr<zrtc::AudioMixer> AlertMixer;
    std::unique_ptr<ZumiMicAudioTracker> MicTracker;
    // The tracker as the meters read it from their thread; set once, lives with the service.
    std::atomic<ZumiMicAudioTracker*> MicTrackerForMeters{nullptr};
    std::unique_ptr<ZumiModuleDeviceCalls> ModuleCalls;
    std::unique_ptr<ZumiModuleAlertPlayout> AlertPlayout;
    std::unique_ptr<ZumiMicMute> Mute;
    // After the mute it reads: it goes first, and its end waits for a check in progress,
    // which reads the mute's time from a global queue.
    std::unique_ptr<ZumiTalkWhenMutedDetector> TalkDetector;
    std::unique_ptr<ZumiCaptureWatchdog> Watchdog;
    std::unique_ptr<ZumiAudioDevices> DeviceSelection;
    // The selection as the peers' messages read it from other threads; set once it exists.
    std::atomic<ZumiAudioDevices*> DevicesForPeers{nullptr};
    std::unique_ptr<ZumiAudioFilePlayer> FilePlayer;
    std::unique_ptr<ZumiAudioFilePlayback> FilePlayback;
    // The service's queue only: the default speaker's sound, and the count of its plays (a
    // close meant for an earlier play leaves a later one alone).
    std::unique_ptr<zrtc::DefaultSpeakerSound> DefaultSpeakerChime;
    uint64_t DefaultSpeakerPlays = 0;
};
