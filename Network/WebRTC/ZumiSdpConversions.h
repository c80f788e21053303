#pragma once
// Stateless helpers between our unified-plan descriptions and the plan-B layout that the
// call and conference signalling carry, and a short text form for the logs.
#include <memory>
#include <string>
#include <vector>

#include "Platform/WebRTC/Jsep.h"

using ZumiSdpPtr = std::shared_ptr<zrtc::SessionDescriptionInterface>;

// "-sdp_verbose": the summary is then the whole SDP text. Set once at start-up.
void SetSdpVerbose(bool verbose);

std::string MediaTypeName(zrtc::MediaType type);
std::string SummarizeSessionDescription(const zrtc::SessionDescriptionInterface* description);
// Through the SDP text; null when it does not read.
ZumiSdpPtr CloneSessionDescription(const zrtc::SessionDescriptionInterface* description);
void OrderCodecsLikeOffer(std::vector<zrtc::Codec>& codecs, const std::vector<zrtc::Codec>& offerCodecs);
// The same answer, changed to have the offer's sections; null on a media-type mismatch.
// `negotiated`, the other side's description the connection has now: a section it has that
// sends or receives keeps its direction there, unless the answer makes it inactive (the
// media stack refuses any other change of a negotiated section's direction).
ZumiSdpPtr EnsureUnifiedPlanMLinesMatchOffer(ZumiSdpPtr answer, const zrtc::SessionDescriptionInterface* offer,
                                             const zrtc::SessionDescriptionInterface* negotiated = nullptr);
ZumiSdpPtr ConvertToPlanB(const zrtc::SessionDescriptionInterface* description);
ZumiSdpPtr BuildMissingMediaSections(const zrtc::SessionDescriptionInterface* base,
                                     const zrtc::SessionDescriptionInterface* reference);

// The session version that a conversion derives from a version text: "1" when it reads as
// an unsigned 64-bit number (leading blanks and a sign allowed; reading stops at the first
// non-digit), "2" when it has no digits or is out of range.
std::string ConvertedSessionVersion(const std::string& version);

// The last steps of the conversion from plan B to unified plan: the result from the built
// description proper, the reference's candidates, then the re-created ones. A source that
// is not plan B is cloned instead (msid signalling 2).
ZumiSdpPtr FinishUnifiedPlanConversion(const zrtc::SessionDescriptionInterface* source,
                                       const zrtc::SessionDescriptionInterface* reference,
                                       std::unique_ptr<zrtc::SessionDescription> built,
                                       const std::vector<zrtc::JsepIceCandidate>& recreated);
