// The sections webrtcbin refuses when it answers a remote offer.
#pragma once

#include <string>
#include <vector>

namespace zrtc {

// webrtcbin 1.22 answers a section it refuses (no transceiver direction meets the offer's, no
// codec of its own, a setup it cannot take) with a copy of the offer's section at port 0, the
// offer's fingerprint included, and then refuses its own answer: every section of a
// description must carry the same fingerprint. The whole negotiation fails for one section,
// and with it the peer connection. Returns `answerSdp` with each refused section carrying the
// fingerprint of the answer's accepted ones; `refusedMids` (when given) gets their media ids
// ("?" for a section without one). Unchanged when no section is refused or none is accepted.
std::string GstPcOwnFingerprintOnRefusedSections(const std::string& answerSdp, std::vector<std::string>* refusedMids);

}  // namespace zrtc
