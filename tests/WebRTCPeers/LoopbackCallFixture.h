#pragma once
// A call of one process with itself: a private sound server (a 440 Hz microphone, a null
// speaker), the WebRTC engine and the audio service with a running voice engine, and two
// loopback transports: a carries our call with bob, b receives it as the call with alice.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ApplicationLayer/Media/zumiPeerCallMedia.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/Media/zumiAudioRegistration.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "Network/WebRTC/ZumiWebrtcEngine.h"
#include "TransportPair.h"
#include "support/PulseRig.h"

class LoopbackCallFixture : public ::testing::Test {
protected:
    // The sound server, the engine and the voice engine; run first in SetUp, under ASSERT_NO_FATAL_FAILURE.
    void StartAudio() {
        ASSERT_TRUE(pulse.Start()) << pulse.Error();
        ASSERT_GE(pulse.AddNullSink("spk"), 0);
        ASSERT_GE(pulse.AddSineSource("mic440", 440), 0);
        ASSERT_TRUE(pulse.SetDefaultSink("spk"));
        ASSERT_TRUE(pulse.SetDefaultSource("mic440"));
        InitWebrtc();
        ASSERT_TRUE(g_peerConnectionFactory);
        RegisterCallAudio();
        RegisterAudioServiceHooks();
        ZumiAudioService::StartService();
        audio = ZumiAudioService::Instance();
        ASSERT_TRUE(audio);
        audio->StartVoiceEngine(ZumiAudioService::PurposeMeeting);
    }
    // Signs in as self and connects the two transports, which the call's lookup finds by peer.
    // `aSends`, when given, changes every description a sends to b.
    void ConnectCall(std::function<std::string(ZumiTransportWebrtcNegotiationHandlerInterface::SDP_TYPE,
                                               const std::string&)> aSends = {}) {
        UID::SetMyself(self);
        pair = std::make_unique<transportpair::Pair>();
        pair->stack.factory = g_peerConnectionFactory;
        pair->signalA->rewriteAll = std::move(aSends);
        ZumiTransportWebRTC* a = pair->a;
        ZumiTransportWebRTC* b = pair->b;
        ZumiSetPeerCallTransportLookup([this, a, b](const UID& u) -> ZumiTransportWebRTC* {
            return u == bob ? a : u == alice ? b : nullptr;
        });
        pair->b->SetInitiator(false);
        pair->b->Connect();
        pair->a->Connect();
        ASSERT_TRUE(pair->BothConnected());
    }
    // TearDown: first the calls' media ends, then (after the test's own services) StopCall
    // takes down what the two steps made.
    void EndCallMedia() {
        if (pair) pair->b->SetReceiveStreamObserver(nullptr);
        for (const UID& u : {alice, bob}) ZumiPeerCallMediaEnded(u);
    }
    void StopCall() {
        if (audio) audio->StopService();
        audio.reset();
        pair.reset();
        ZumiSetPeerCallTransportLookup({});
        CleanupWebrtc();
        UID::SetMyself(UID());
    }

    zumi_test::PulseRig pulse;
    UID self{"self", "zumi.com", "desk"};
    UID alice{"alice", "zumi.com", "desk"};
    UID bob{"bob", "zumi.com", "desk"};
    std::shared_ptr<ZumiAudioService> audio;
    std::unique_ptr<transportpair::Pair> pair;
};
