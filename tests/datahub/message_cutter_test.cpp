// Whole messages across reads: a stream cut at every offset gives each packet or line once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datahub/MessageCutter.h"
#include "tests/datahub/DataHubRig.h"

namespace {

using datahub_test::Bytes;
using datahub_test::PC303Packet;

// Feeds byte streams to the PC303 and Rad97 cutters in pieces, in stream order, and compares what
// their callbacks collected with the messages put in. The Identify tests give whole buffers to the
// two Holds functions instead. U lends a string's own storage as bytes, so the string must outlive
// the call and stay unchanged meanwhile.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(PC303Cutter, APacketCutAtEveryOffsetComesOutOnceAndWhole) {
    const auto a = PC303Packet(0x53, 0x01, {97, 72, 0, 25, 0});
    const auto b = PC303Packet(0x43, 0x01, {0x00, 120, 93, 80, 71});
    auto bad = PC303Packet(0x72, 0x01, {0x40, 0x02, 0x9A});
    bad.back() ^= 0xFF;
    // Two stray bytes lead, a packet with a wrong check sits between the good ones, and a lone
    // 0xAA ends the stream as a possible start that must yield nothing.
    const std::string stream = "\x01\x02" + Bytes(a) + Bytes(bad) + Bytes(b) + "\xAA";
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        // Three reads: up to cut, up to second, and the rest. When second equals cut the middle
        // read is empty.
        for (size_t second = cut; second <= stream.size(); second += 3) {
            PC303PacketCutter cutter;
            std::vector<std::vector<uint8_t>> out;
            const auto take = [&out](const std::vector<uint8_t>& p) { out.push_back(p); };
            cutter.Feed(U(stream), cut, take);
            cutter.Feed(U(stream) + cut, second - cut, take);
            cutter.Feed(U(stream) + second, stream.size() - second, take);
            ASSERT_EQ(out.size(), 2u) << cut << " " << second;
            EXPECT_EQ(out[0], a);
            EXPECT_EQ(out[1], b);
        }
    }
}

TEST(Rad97Cutter, ALineCutAtEveryOffsetComesOutOnceAndWhole) {
    const std::string one = "01/02/24 10:11:12 SN=12345 SPO2=097% BPM=072";
    const std::string two = "01/02/24 10:11:13 SN=12345 SPO2=098% BPM=071";
    const std::string stream = one + "\r\n" + two + "\r\n";
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        // A fresh cutter for each cut, so no carried bytes leak between rounds. One cut falls
        // between \r and \n, which must not add an empty line.
        Rad97LineCutter cutter;
        std::vector<std::string> out;
        const auto take = [&out](const std::string& line) { out.push_back(line); };
        cutter.Feed(U(stream), cut, take);
        cutter.Feed(U(stream) + cut, stream.size() - cut, take);
        ASSERT_EQ(out, (std::vector<std::string>{one, two})) << cut;
    }
}

TEST(Rad97Cutter, ALineLongerThanTheLimitIsDroppedToItsEnd) {
    Rad97LineCutter cutter;
    std::vector<std::string> out;
    const auto take = [&out](const std::string& line) { out.push_back(line); };
    const std::string junk(kDataHubCarryLimit + 100, 'x');
    cutter.Feed(U(junk), junk.size(), take);
    EXPECT_LE(cutter.Waiting(), kDataHubCarryLimit);
    // SN=1 still belongs to the overlong line, so it goes too; only the line after the first \r\n
    // comes out.
    const std::string rest = "SN=1\r\n01/02/24 10:11:12 SN=7\r\n";
    cutter.Feed(U(rest), rest.size(), take);
    EXPECT_EQ(out, (std::vector<std::string>{"01/02/24 10:11:12 SN=7"}));
}

TEST(Identify, ABadPacketBeforeAGoodOneStillIdentifies) {
    auto bad = PC303Packet(0x53, 0x01, {97, 72, 0, 25, 0});
    bad.back() ^= 0x5A;
    const std::string good = Bytes(PC303Packet(0x53, 0x01, {96, 70, 0, 20, 0}));
    const std::string both = Bytes(bad) + good;
    EXPECT_TRUE(HoldsPC303Packet(U(both), both.size()));
    // One byte short, the good packet lacks its check, and the bad one before it must not count.
    EXPECT_FALSE(HoldsPC303Packet(U(both), bad.size() + good.size() - 1));
    EXPECT_FALSE(HoldsPC303Packet(bad.data(), bad.size()));
}

TEST(Identify, ARad97RecordAtTheStartOfALine) {
    // The third has no digit after SN=, the fourth has an x before the date; the second matches on
    // its second line, in lower case.
    const std::string cases[] = {"01/02/24 10:11:12 SN=12345 SPO2=097%", "sn=7 tail\r\n01/02/24 10:11:12 sn=1",
                                 "01/02/24 10:11:12 SN=", "x01/02/24 10:11:12 SN=1"};
    const bool expected[] = {true, true, false, false};
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(HoldsRad97Record(U(cases[i]), cases[i].size()), expected[i]) << cases[i];
}

}  // namespace
