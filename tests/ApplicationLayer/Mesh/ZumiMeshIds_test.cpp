// Call ids and call-request session ids.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "ApplicationLayer/Mesh/ZumiMeshIds.h"

namespace {

TEST(MeshIds, SessionIdsAreTwentySixAlphabetCharactersWithBiasedBytesDrawnAgain) {
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // 248..255 would favour the first eight characters: they are skipped.
    std::vector<uint8_t> bytes = {255, 248, 0, 61, 62, 247};
    size_t at = 0;
    // The source wraps round its six bytes because 26 characters need more draws than that. Each
    // round drops 255 and 248 and keeps four: 0 gives '0', 61 gives 'z', 62 wraps to '0', and 247
    // = 3 * 62 + 61 gives 'z' again.
    const std::string id = ZumiMeshCall::NewCallSessionId([&]() -> uint8_t { return bytes[at++ % bytes.size()]; });
    ASSERT_EQ(26u, id.size());
    EXPECT_EQ("0z0z", id.substr(0, 4));
    const std::string a = ZumiMeshCall::NewCallSessionId(), b = ZumiMeshCall::NewCallSessionId();
    EXPECT_EQ(26u, a.size());
    EXPECT_NE(a, b);
    EXPECT_EQ(std::string::npos, a.find_first_not_of(alphabet));
}

TEST(MeshIds, CallIdsDifferOneAfterTheOther) {
    std::set<uint32_t> seen;
    // The set drops duplicates, so a single repeated id would leave fewer than 1000 entries.
    for (int i = 0; i < 1000; ++i) seen.insert(ZumiMeshCall::GenerateCallId());
    EXPECT_EQ(1000u, seen.size());
}

}  // namespace
