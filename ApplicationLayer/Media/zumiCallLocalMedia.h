#pragma once
// The local side of a call while the own user takes part (the call placed, or taken): the
// camera send feeds run for the meeting and the own camera shows in the local video window
// (mirrored unless the user chose otherwise). Both stop when the own user leaves. Nothing here
// runs while a call only rings.

// Posted to the global sequential queue; a second start without a stop changes nothing.
void ZumiStartCallLocalMedia();
void ZumiStopCallLocalMedia();
