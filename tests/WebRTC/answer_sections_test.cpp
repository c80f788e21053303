// An answer whose section the media stack refused: the refused section, a copy of the offer's
// with its port 0, takes the answer's own fingerprint, so that the answer can be applied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/WebRTC/AnswerSections.h"

namespace zrtc {
namespace {

const std::string kOwn = "a=fingerprint:sha-256 F4:AA:3B";
const std::string kOffers = "a=fingerprint:sha-256 B7:1C:FF";

std::string Section(const std::string& kind, int port, const std::string& mid, const std::string& fingerprint,
                    const std::string& direction) {
    return "m=" + kind + " " + std::to_string(port) + " UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n" + fingerprint +
           "\r\na=mid:" + mid + "\r\na=" + direction + "\r\n";
}

const std::string kHead = "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 1 2\r\n";

TEST(AnswerSections, ARefusedSectionTakesTheAnswersOwnFingerprintAndTheOthersStayAsTheyAre) {
    struct Row {
        const char* what;
        std::string answer, expected;
        std::vector<std::string> refused;
    };
    const std::string accepted = Section("video", 9, "1", kOwn, "sendonly") + Section("audio", 9, "2", kOwn, "recvonly");
    const std::vector<Row> rows = {
        // The control: nothing refused, nothing changed.
        {"none refused", kHead + Section("audio", 9, "0", kOwn, "sendonly") + accepted,
         kHead + Section("audio", 9, "0", kOwn, "sendonly") + accepted, {}},
        // The first section refused, as webrtcbin copies it from the offer.
        {"first refused", kHead + Section("audio", 0, "0", kOffers, "recvonly") + accepted,
         kHead + Section("audio", 0, "0", kOwn, "recvonly") + accepted, {"0"}},
        // A later one, with lines ending in a bare newline.
        {"last refused, bare newlines", "v=0\nm=audio 9 X 111\na=fingerprint:sha-256 F4:AA:3B\nm=video 0 X 100\n" + kOffers + "\na=mid:v\n",
         "v=0\nm=audio 9 X 111\na=fingerprint:sha-256 F4:AA:3B\nm=video 0 X 100\n" + kOwn + "\na=mid:v\n", {"v"}},
        // Refused with our own fingerprint already: named, not changed.
        {"refused, own fingerprint", kHead + Section("audio", 0, "0", kOwn, "recvonly") + accepted,
         kHead + Section("audio", 0, "0", kOwn, "recvonly") + accepted, {"0"}},
        // Every section refused: no fingerprint of ours to take, the answer as it was.
        {"all refused", kHead + Section("audio", 0, "0", kOffers, "recvonly"), kHead + Section("audio", 0, "0", kOffers, "recvonly"),
         {"0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> refused;
        EXPECT_EQ(GstPcOwnFingerprintOnRefusedSections(row.answer, &refused), row.expected);
        EXPECT_EQ(refused, row.refused);
    }
    EXPECT_EQ(GstPcOwnFingerprintOnRefusedSections("", nullptr), "");
}

}  // namespace
}  // namespace zrtc
