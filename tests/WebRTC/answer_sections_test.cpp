// The sections an answer refuses, as the peer connection names them in its log: those at port
// 0, but for a bundle's own section there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/WebRTC/AnswerSections.h"

namespace zrtc {
namespace {

const std::string kOwn = "a=fingerprint:sha-256 F4:AA:3B";
const std::string kOffers = "a=fingerprint:sha-256 B7:1C:FF";

std::string Section(const std::string& kind, int port, const std::string& mid, const std::string& more) {
    return "m=" + kind + " " + std::to_string(port) + " UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n" + more +
           "\r\na=mid:" + mid + "\r\na=recvonly\r\n";
}

TEST(AnswerSections, TheRefusedSectionsAreThoseAtPortZeroButTheBundlesOwn) {
    const std::string head = "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 1\r\n";
    const std::string accepted = Section("video", 9, "1", kOwn);
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {head + Section("audio", 9, "0", kOwn) + accepted, {}},                          // the control
        {head + Section("audio", 0, "0", kOffers) + accepted, {"0"}},                    // webrtcbin's copy
        {head + accepted + Section("video", 0, "v", kOffers), {"v"}},                    // a later one
        {head + Section("audio", 0, "0", kOwn + "\r\na=bundle-only") + accepted, {}},    // the bundle's own
        {head + Section("audio", 0, "0", kOffers + "\r\na=bundle-only") + accepted, {"0"}},
        {"v=0\nm=audio 0 X 111\n" + kOffers + "\nm=video 9 X 100\n" + kOwn + "\n", {"?"}},  // bare newlines, no mid
        {"", {}},
    };
    for (const auto& [answer, refused] : rows) {
        SCOPED_TRACE(answer);
        EXPECT_EQ(GstPcRefusedSections(answer), refused);
    }
}

}  // namespace
}  // namespace zrtc
