#pragma once
// Which channel the local media take to one remote user: the conference bridge, a direct
// WebRTC connection, or the system's own pack transport; and the audio channel to match.
#include <cstdint>
#include <functional>
#include <memory>

#include "ApplicationLayer/Media/zumiVideoChannelType.h"
#include "ApplicationLayer/UID/UID.h"
#include "Network/ZumiConnectionInterface.h"

class ZumiMediaChannelSwitch : public std::enable_shared_from_this<ZumiMediaChannelSwitch> {
public:
    // What a user's connection offers the media.
    enum class Route { kNoConnection, kOwnTransport, kWebRTC, kEchoReady };

    // The services the switch asks and tells; those of this build by default. Conferences,
    // the audio service and the media manager are not in this build: their parts answer
    // "not connected" and do nothing until they are.
    struct Environment {
        std::function<bool()> conferenceConnected;
        std::function<bool(const UID&)> inConference;
        std::function<bool()> onlyUseMediaServer;
        std::function<Route(const UID&)> route;
        std::function<void(const UID&, int)> createAudioChannel;
        std::function<void(const UID&, int)> moveAudioChannel;
        std::function<void(const UID&)> reassignMediaSending;
        std::function<void(const UID&, int)> reportChannel;
    };
    static Environment DefaultEnvironment();

    class ConnectionObserver : public ZumiConnectionObserverInterface {
    public:
        explicit ConnectionObserver(std::weak_ptr<ZumiMediaChannelSwitch> owner) : owner_(std::move(owner)) {}
        void OnTransportConnectionStatusChange(ZumiTransportInterface* transport, connection_status_enum status) override;

    private:
        std::weak_ptr<ZumiMediaChannelSwitch> owner_;
    };

    explicit ZumiMediaChannelSwitch(const UID& user, Environment environment = DefaultEnvironment())
        : user_(user), env_(std::move(environment)) {}

    EVideoChannelType DetermineSendChannel(uint8_t feedId);
    EVideoChannelType SelectSendChannel(uint8_t feedId);
    void AssignUserAudioSendChannel();
    void ReassignUserAudioSendChannel();
    // Made once; the media user registers it for the user's connection.
    std::shared_ptr<ConnectionObserver> Observer();

private:
    UID user_;
    Environment env_;
    std::shared_ptr<ConnectionObserver> observer_;
};
