#pragma once
// What the audio service reads from the program above it and tells it: who a user is, the
// meeting's participants, the senders of the network, each user's call transport, the stored
// device choices and the call-quality counters. The application layer fills the table before
// the service starts; an empty slot reads as nobody, nothing stored and nothing counted.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MediaService/Audio/zumiAudioLevels.h"
#include "MediaService/Audio/zumiMicrophoneInfo.h"
#include "Network/ZumiNetUID.h"
#include "Network/ZumiTransportInterface.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "UIAbstraction/IUIQueryInterface.h"

class ZumiConnectionInterface;
class ZumiNetProcessor;
class ZumiProtoBufTransportInterface;
class ZumiTransportWebRTC;

// The local user's stand-in id while no account is signed in: a fixed id the registry of
// users never hands out.
constexpr ZumiNetUID kZumiAudioLocalPseudoId = 0xFFFF0A01ull;

struct ZumiAudioServiceHooks : RegisteredHooks<ZumiAudioServiceHooks> {
    // The signed-in user's id; 0 before the first sign-in.
    std::function<ZumiNetUID()> ownUid;
    // A user as the log names him, and his address ("account@server"); no address for an
    // id this process does not know.
    std::function<std::string(ZumiNetUID)> userText;
    std::function<std::optional<std::string>(ZumiNetUID)> userAddress;
    // The running meeting's participants with their roles, and one participant's role.
    std::function<std::vector<std::pair<ZumiNetUID, int>>()> participants;
    std::function<std::optional<int>(ZumiNetUID)> participantRole;
    // Calls back with each participant whose call comes up in the running meeting; returns
    // the watch's id for stopWatchingParticipants (0: no meeting service to watch).
    std::function<int(std::function<void(ZumiNetUID)>)> watchParticipants;
    std::function<void(int)> stopWatchingParticipants;
    // Calls back with each other participant whose meeting role changed (a promotion to
    // moderator opens feeds to him); returns the watch's id for stopWatchingRoleChanges.
    std::function<int(std::function<void(ZumiNetUID)>)> watchRoleChanges;
    std::function<void(int)> stopWatchingRoleChanges;
    // Calls back when a conference participant's bridge channel comes up, and when the
    // bridge connection has settled (everyone can take media messages then); returns the
    // watch's id for stopWatchingBridge (0: no conference service to watch).
    std::function<int(std::function<void(ZumiNetUID)> connected, std::function<void()> stabilized)> watchBridge;
    std::function<void(int)> stopWatchingBridge;
    // The sender of media messages, and the feature flags of a peer's equipment record.
    std::function<std::shared_ptr<ZumiProtoBufTransportInterface>()> transport;
    std::function<uint16_t(ZumiNetUID)> equipmentFlags;
    // Whether a bridge conference is connected (its own signalling then carries the mute).
    std::function<bool()> bridgeConnected;
    // The receiver of one channel of packs, and its removal when it is still the one.
    std::function<bool(uint8_t channel, ZumiNetProcessor*)> setChannelProcessor;
    std::function<void(uint8_t channel, ZumiNetProcessor*)> removeChannelProcessor;
    // A user's connection (a reference the caller owns; null for none) and his call's
    // WebRTC transport.
    std::function<ZumiConnectionInterface*(ZumiNetUID)> userConnection;
    std::function<ZumiAutoRef<ZumiTransportWebRTC>(ZumiNetUID)> peerCallTransport;
    // A peer's microphones as his media messages tell them, shown in his window.
    std::function<void(ZumiNetUID, const MicState&)> showRemoteMicState;
    // The stored microphone feeds: what each shares, how it is processed, its device.
    std::function<ZumiMicFeedSharingMap()> feedSharing;
    std::function<std::optional<ZumiFeedProcessingSettings>(uint8_t feed)> feedProcessing;
    std::function<std::map<uint8_t, std::string>()> feedDeviceIds;
    std::function<std::string(uint8_t feed)> storedMicrophone;
    std::function<void(uint8_t feed, const std::string& id, const std::string& name)> storeMicrophone;
    std::function<void(uint8_t feed, bool on)> storeGainControl;
    std::function<void(uint8_t feed, bool on)> storeEchoCancellation;
    std::function<void(uint8_t feed, bool on)> storeAudioProcessing;
    // The microphone level (0..255) the user last set, kept across runs.
    std::function<void(int level)> storeMicVolume;
    // The stored speaker's device id.
    std::function<std::string()> storedSpeaker;
    std::function<void(const std::string& id)> storeSpeaker;
    // The call-quality counters: a changed setting, the device names of a kind (1 microphone,
    // 2 speaker), the device in use, the device layer, a user's playback volume, how long the
    // last start of the voice engine took (ms).
    std::function<void(int setting, int value)> countSetting;
    std::function<void(const std::set<std::string>& names, int kind)> countDeviceNames;
    std::function<void(const std::string& name, int kind)> countDeviceName;
    std::function<void(const std::string& layer)> countAudioLayer;
    // A remote user's playback level as set, in percent of the received sound.
    std::function<void(ZumiNetUID, int percent)> countUserVolume;
    // How long the voice engine's last start took, ms.
    std::function<void(int ms)> countStartupTime;
    // The connected local program hears that a user's audio channel came, changed its kind or
    // went ("audio sending start", "audio sending method change", "audio sending stop").
    std::function<void(const std::string& notification, ZumiNetUID, int channelType)> notifyLocalPrograms;

    ZUMI_SLOTS(ZumiAudioServiceHooks, ownUid, userText, userAddress, participants, participantRole,
               watchParticipants, stopWatchingParticipants, watchRoleChanges, stopWatchingRoleChanges, watchBridge, stopWatchingBridge, transport, equipmentFlags, bridgeConnected,
               setChannelProcessor, removeChannelProcessor, userConnection, peerCallTransport,
               showRemoteMicState, feedSharing, feedProcessing, feedDeviceIds, storedMicrophone,
               storeMicrophone, storeGainControl, storeEchoCancellation, storeAudioProcessing,
               storeMicVolume, storedSpeaker, storeSpeaker,
               countSetting, countDeviceNames, countDeviceName, countAudioLayer, countUserVolume,
               countStartupTime, notifyLocalPrograms)
};
