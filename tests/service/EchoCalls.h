#pragma once
// The echo contact's calls: it answers every Jingle RTP session (XEP-0166, XEP-0167, ICE-UDP
// XEP-0176, DTLS-SRTP XEP-0320, grouping XEP-0338, sources XEP-0339) on GStreamer's webrtcbin and
// sends the caller's own picture and sound back to her, decoded and encoded again, so a caller
// sees and hears herself. The Jingle elements become SDP and back here, written from the XEPs
// alone: the stand-in shares no code with the client it answers.
#include <gloox/tag.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace echocalls {

// The SDP offer a session-initiate's contents stand for, the names of its contents in order
// (the m-lines' mids); empty with `error` set when the contents cannot make one.
std::string JingleToSdpOffer(const gloox::Tag& jingle, std::vector<std::string>& mids, std::string& error);
// The contents (and BUNDLE group) of a session-accept for an SDP answer, added to `jingle`.
void SdpAnswerToJingle(const std::string& sdp, gloox::Tag& jingle);
// A candidate element's SDP attribute value ("candidate:..."), empty for one it cannot write.
std::string CandidateToSdp(const gloox::Tag& candidate);
// The candidate element for an SDP candidate ("candidate:..." or without the prefix), null
// for one it cannot read.
gloox::Tag* SdpToCandidate(const std::string& line);

class EchoCalls {
public:
    // `send` takes a stanza to send (and owns it); it is called from any thread.
    EchoCalls(std::string ownJid, std::function<void(gloox::Tag*)> send);
    ~EchoCalls();
    EchoCalls(const EchoCalls&) = delete;
    EchoCalls& operator=(const EchoCalls&) = delete;

    // A Jingle request from `from` (its <jingle/> element), after the IQ was acknowledged.
    // False with `error` set when it cannot be taken: the caller answers the IQ with an error.
    bool Handle(const std::string& from, const gloox::Tag& jingle, std::string& error);
    // Ends every call (session-terminate to each caller).
    void EndAll();

    struct Wire;
    struct Call;

private:
    void Start(const std::string& from, const gloox::Tag& jingle);
    void End(const std::string& sid, bool tellPeer);

    const std::string ownJid_;
    const std::function<void(gloox::Tag*)> send_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Call>> calls_;  // by session id
};

}  // namespace echocalls
