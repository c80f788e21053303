#pragma once
// The media of a video-bridge conference: the focus's Jingle session, the negotiation of the
// conference endpoint with it, the remote tracks handed to their participants, and the local
// audio track sent to the bridge.
namespace XMPP {

// Once per process, with the meeting link.
void RegisterConferenceMedia();

}  // namespace XMPP
