#pragma once
// The signalling of one-to-one calls over the session's Jingle sessions: the calls by peer with
// their WebRTC transports, the sending of their actions through the Processor, and the received
// actions, which reach a call only from its peer and only past the contact check.
#include "ApplicationLayer/UID/UID.h"

namespace XMPP {

// Once per process, with the mesh link.
void RegisterMeshJingle();

// The peer's call link: opened by the caller, or by the callee's handler on the offer; the
// local acceptance answers the offer; the end sends the cause and forgets the link.
void MeshJingleOpen(const UID& peer, bool initiator);
void MeshJingleAccept(const UID& peer);
void MeshJingleEnd(const UID& peer, int endCause);
// The link's connection starts over: its negotiation forgotten, its transport disconnected and
// connected again. Nothing without a link.
void MeshJingleReset(const UID& peer);
// The link's connection prefers RED (`prefer`) or opus for the audio it sends the peer; a
// change renegotiates it. Nothing without a link.
void MeshJinglePreferAudioRed(const UID& peer, bool prefer);
// Returns once what the links' queue holds now has run (at most 2 s).
void MeshJingleFlush();
// The status of the call's WebRTC transport (100: connected; 0 without a link).
int MeshJingleTransportStatus(const UID& peer);

}  // namespace XMPP
