// The sections a media stack refused when it answered a remote offer.
#pragma once

#include <string>
#include <vector>

namespace zrtc {

// The media ids ("?" for a section without one) of the sections `answerSdp` refuses: those at
// port 0, but for a bundle's own (a=bundle-only) with the answer's fingerprint. webrtcbin 1.22
// answers a section it cannot take (no transceiver direction meets the offer's, no codec of
// its own) with a copy of the offer's section at port 0, fingerprint and all, and then refuses
// its own answer, every section of a description needing the same fingerprint.
std::vector<std::string> GstPcRefusedSections(const std::string& answerSdp);

}  // namespace zrtc
