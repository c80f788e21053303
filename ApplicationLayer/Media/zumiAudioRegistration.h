#pragma once
#include <cstdint>

#include "ApplicationLayer/UID/UID.h"

class ZumiCallbackEventSource;

// Puts the audio service into the program's service table.
void RegisterAudioService();
// What the audio service reads of the program (part of the above; tests that make the
// service call it alone).
void RegisterAudioServiceHooks();
// The process's stand-in id for the local user when no account is signed in.
UID ZumiLocalPseudoUID();
// Lets the calls' media reach the audio service (part of the above; tests call it alone).
void RegisterCallAudio();
// The meter level of a user from the running audio service; false (and zeros) without one.
bool ZumiAudioMeterLevel(const UID& user, uint16_t* level, float* gain);
// The remote window's volume and microphone switch reach the running audio service.
void RegisterRemoteParticipantAudio();
// A local recording's files and the audio service's record and stop.
void RegisterRecordingAudio();
// The meeting window's microphone switch follows the audio service's microphone feed events
// (part of the service's start).
void FollowMicFeedsInMeetingWindow(ZumiCallbackEventSource& events, const void* subscriber);
