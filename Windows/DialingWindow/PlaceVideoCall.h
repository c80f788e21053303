#pragma once
// What the video-call buttons of the chat window and the contacts page do: place the call
// through the mesh, which lists it in the dialing window as it starts calling. Qt thread.
class UID;

// False when no call could be placed (no call service, no user).
bool PlaceVideoCall(const UID& user);
