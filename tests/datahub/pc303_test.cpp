// The PC303 packets: their check, each kind's effect on the record, and the JSON object.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "datahub/PC303.h"
#include "tests/datahub/DataHubRig.h"

namespace {

using datahub_test::PC303Packet;

// Runs packets through the whole path from bytes to JSON: After checks them and applies them in
// order to one record, Object builds the JSON from that record, and a table case's check reads the
// result. Packets of one case share the record, so a case can also show what a later packet keeps
// or clears. One fixed time serves as both receipt time and present time, which makes the expected
// timestamps constant.
constexpr int64_t kReceived = 1700000000;  // 2023-11-14T22:13:20Z

Json::Value Object(const PC303Readings& record, std::time_t now = kReceived) {
    Json::Value document(Json::arrayValue);
    BuildPC303Json(document, record, now);
    // The builder appends to the array it is given, so one record must add exactly one element.
    EXPECT_EQ(document.size(), 1u);
    return document[0];
}

PC303Readings After(const std::vector<std::vector<uint8_t>>& packets) {
    PC303Readings record;
    for (const auto& packet : packets) {
        // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void. A
        // failed check is reported and the packet is still applied.
        EXPECT_TRUE(PC303PacketGood(packet.data(), packet.size()));
        ApplyPC303Packet(record, packet, kReceived);
    }
    return record;
}

TEST(PC303Check, IsCrc8MaximOverAllButTheLastByte) {
    const std::string check = "123456789";
    // 0xA1 is the standard check value of CRC-8/MAXIM for these nine digits, so this ties the
    // function to the published algorithm and not just to the packets built with it here.
    EXPECT_EQ(Crc8Maxim(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xA1);
    auto packet = PC303Packet(0x53, 0x01, {97, 72, 0, 25, 0});
    EXPECT_TRUE(PC303PacketGood(packet.data(), packet.size()));
    packet.back() ^= 0x01;
    EXPECT_FALSE(PC303PacketGood(packet.data(), packet.size()));
}

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct PacketCase {
    const char* name;
    std::vector<std::vector<uint8_t>> packets;
    std::function<void(const Json::Value&)> check;
};

class PC303Packets : public ::testing::TestWithParam<PacketCase> {};

TEST_P(PC303Packets, GiveTheirReadings) { GetParam().check(Object(After(GetParam().packets))); }

// The checks get a const value, where a missing member reads as null instead of being added.
// Comparisons respect the JSON type: a pulse is the number 80, a perfusion text the string "2.50".
const PacketCase kPacketCases[] = {
    {"ProbeOff", {PC303Packet(0x53, 0x01, {96, 80, 0, 25, 0x02})},
     [](const Json::Value& o) {
         // Data bytes in order: SpO2, pulse low byte, pulse high byte, perfusion in tenths,
         // status. 25 gives 2.5, written with four characters as "2.50"; status 0x02 turns the
         // probe of all three vitals to Off.
         EXPECT_EQ(o["data"]["vital_spo2"]["value"], 96);
         EXPECT_EQ(o["data"]["vital_spo2"]["unit"], "%");
         EXPECT_EQ(o["data"]["vital_hr"]["value"], 80);
         EXPECT_EQ(o["data"]["vital_pi"]["value"], "2.50");
         for (const char* vital : {"vital_hr", "vital_spo2", "vital_pi"}) EXPECT_EQ(o["data"][vital]["probe"], "Off");
     }},
    {"ProbeOnAndAPulseAbove255", {PC303Packet(0x53, 0x01, {99, 0x2C, 0x01, 123, 0x00})},
     [](const Json::Value& o) {
         // Low byte first: 0x2C + 0x01 * 256 = 300.
         EXPECT_EQ(o["data"]["vital_hr"]["value"], 300);
         EXPECT_EQ(o["data"]["vital_hr"]["probe"], "On");
         EXPECT_EQ(o["data"]["vital_pi"]["value"], "12.3");
     }},
    {"Systolic300", {PC303Packet(0x43, 0x01, {0x01, 0x2C, 93, 80, 71})},
     [](const Json::Value& o) {
         const Json::Value& bp = o["data"]["vital_bp"];
         // High byte first here, unlike the pulse: 0x01 * 256 + 0x2C = 300. The mean (93) comes
         // before the diastolic (80) in the packet.
         EXPECT_EQ(bp["sys"], 300);
         EXPECT_EQ(bp["dia"], 80);
         EXPECT_EQ(bp["map"], 93);
         EXPECT_EQ(bp["npr"], 71);
         EXPECT_EQ(bp["value"], "300/80");
         EXPECT_EQ(bp["unit"], "mmhg");
         // The time of receipt in UTC, marked as such.
         EXPECT_EQ(bp["timestamp"], "2023-11-14T22:13:20Z");
         EXPECT_FALSE(bp.isMember("error"));
     }},
    {"NibpErrorType2", {PC303Packet(0x43, 0x02, {0x13})},
     [](const Json::Value& o) {
         EXPECT_EQ(o["data"]["vital_bp"]["error"], "Error ! NIBP_type2[3]");
         // With no result received before the error, both pressures show as 0.
         EXPECT_EQ(o["data"]["vital_bp"]["value"], "0/0");
     }},
    {"NibpErrorOutsideTheTypes", {PC303Packet(0x43, 0x02, {0x17})},
     [](const Json::Value& o) { EXPECT_EQ(o["data"]["vital_bp"]["error"], "NIBP Error !"); }},
    {"AnErrorKeepsTheLastResult", {PC303Packet(0x43, 0x01, {0x00, 120, 93, 80, 71}), PC303Packet(0x43, 0x02, {0x13})},
     [](const Json::Value& o) {
         EXPECT_EQ(o["data"]["vital_bp"]["value"], "120/80");
         EXPECT_EQ(o["data"]["vital_bp"]["error"], "Error ! NIBP_type2[3]");
     }},
    {"GlucoseMmolPacked", {PC303Packet(0x73, 0x01, {0x00, 0x05, 0x63})},
     [](const Json::Value& o) {
         // Packed decimal: the digits of 0x05 0x63 read 0563, which gives 56.3. As a plain binary
         // number 0x0563 would be 1379.
         EXPECT_EQ(o["data"]["vital_glu"]["value"], "56.3");
         EXPECT_EQ(o["data"]["vital_glu"]["unit"], "mmol/L");
         EXPECT_EQ(o["data"]["vital_glu"]["grade"], "");
     }},
    {"GlucoseMgHigh", {PC303Packet(0xE2, 0x01, {0x21, 0x00, 0xC8})},
     [](const Json::Value& o) {
         // Plain binary this time: 0x00C8 = 200. The text stops at four characters, which leaves
         // the bare point.
         EXPECT_EQ(o["data"]["vital_glu"]["value"], "200.");
         EXPECT_EQ(o["data"]["vital_glu"]["unit"], "mg/dL");
         EXPECT_EQ(o["data"]["vital_glu"]["grade"], "High");
     }},
    {"Temperature36_6KeepsAnEarlierWarning",
     {PC303Packet(0x72, 0x01, {0x40, 0x0D, 0x00}), PC303Packet(0x72, 0x01, {0x40, 0x02, 0x9A})},
     [](const Json::Value& o) {
         // 0x029A = 666, and 30 + 666 / 100 = 36.66, cut and not rounded to 36.6. The first
         // packet's High stays although the second one brings no warning.
         EXPECT_EQ(o["data"]["vital_temp"]["value"], "36.6");
         EXPECT_EQ(o["data"]["vital_temp"]["warn"], "High");
         EXPECT_EQ(o["data"]["vital_temp"]["unit"], "celsius");
         EXPECT_EQ(o["data"]["vital_temp"]["timestamp"], "2023-11-14T22:13:20Z");
     }},
    {"Temperature63_2High", {PC303Packet(0x72, 0x01, {0x40, 0x0D, 0x00})},
     [](const Json::Value& o) {
         // 0x0D00 = 3328, and 30 + 33.28 = 63.28, again cut after four characters.
         EXPECT_EQ(o["data"]["vital_temp"]["value"], "63.2");
         EXPECT_EQ(o["data"]["vital_temp"]["warn"], "High");
     }},
    {"TemperatureOvertimeEmptiesTheText",
     {PC303Packet(0x72, 0x01, {0x20, 0x02, 0x9A}), PC303Packet(0x72, 0x01, {0x60, 0x00, 0x00})},
     [](const Json::Value& o) { EXPECT_FALSE(o["data"].isMember("vital_temp")); }},
    {"Versions", {PC303Packet(0xFF, 0x02, {0x12, 0x34, 0x00})},
     [](const Json::Value& o) {
         // Each half of a byte is one number: 0x12 gives 1.2. Versions stand beside data, which
         // stays null.
         EXPECT_EQ(o["swVersion"], "1.2");
         EXPECT_EQ(o["hwVersion"], "3.4");
         EXPECT_TRUE(o["data"].isNull());
     }},
    {"VersionsOfTheOtherPacket", {PC303Packet(0x51, 0x01, {0xA1, 0x0F, 0x00})},
     [](const Json::Value& o) {
         // Halves are written in decimal, so 0xA1 gives 10.1 and 0x0F gives 0.15.
         EXPECT_EQ(o["swVersion"], "10.1");
         EXPECT_EQ(o["hwVersion"], "0.15");
     }},
    {"Ids", {PC303Packet(0xFF, 0x01, {'P', 'C', '3', '0', '3'}), PC303Packet(0xFF, 0x10, {0x39, 0x30})},
     [](const Json::Value& o) {
         EXPECT_EQ(o["productID"], "PC303");
         // Low byte first: 0x39 + 0x30 * 256 = 12345, kept as text.
         EXPECT_EQ(o["customerID"], "12345");
     }},
    {"CustomerIdWithoutProductId", {PC303Packet(0xFF, 0x10, {0x01, 0x00})},
     [](const Json::Value& o) {
         EXPECT_EQ(o["customerID"], "1");
         EXPECT_FALSE(o.isMember("productID"));
     }},
    {"UricAcidAndCholesterol", {PC303Packet(0xE2, 0x02, {0x00, 0x00, 0x3F}), PC303Packet(0xE2, 0x03, {0x00, 0x07, 0xD0})},
     [](const Json::Value& o) {
         // Both are sent in tenths: 0x3F = 63 gives 6.30, and 0x07D0 = 2000 gives 200.
         EXPECT_EQ(o["data"]["vital_ua"]["value"], "6.30");
         EXPECT_EQ(o["data"]["vital_chol"]["value"], "200.");
         EXPECT_EQ(o["data"]["vital_chol"]["unit"], "mg/dL");
     }},
    {"EcgGainAlone", {PC303Packet(0x34, 0x01, {0x01, 0x02, 7})},
     [](const Json::Value& o) {
         // High byte first: 0x01 * 256 + 0x02 = 258. The gain appears without any measurement
         // having arrived.
         EXPECT_EQ(o["data"]["vital_ecg"]["gain"]["1mv"], 258);
         EXPECT_EQ(o["data"]["vital_ecg"]["gain"]["amp"], 7);
         EXPECT_FALSE(o["data"]["vital_ecg"].isMember("meas1"));
     }},
    {"WaveformsAndUnknownKindsChangeNothing",
     {PC303Packet(0x30, 0x01, {1, 2, 3}), PC303Packet(0x53, 0x02, {96, 80, 0, 25, 0}), PC303Packet(0x43, 0x01, {1})},
     [](const Json::Value& o) { EXPECT_TRUE(o["data"].isNull()); }},
};

// Names are cut to 60 characters, so two rows must differ within that length or their tests would
// collide.
INSTANTIATE_TEST_SUITE_P(Table, PC303Packets, ::testing::ValuesIn(kPacketCases),
                         [](const auto& info) { return std::string(info.param.name).substr(0, 60); });

TEST(PC303Json, BeforeAnyPacketHoldsOnlyTheTime) {
    const Json::Value o = Object(PC303Readings{}, kReceived);
    EXPECT_TRUE(o["data"].isNull());
    EXPECT_EQ(o["timestamp"].asInt64(), kReceived);
    // Member names come back sorted, so this list also proves that no other member is present.
    EXPECT_EQ(o.getMemberNames(), (std::vector<std::string>{"data", "date", "time", "timestamp"}));
    // Only the length of date and time is checked, not their text.
    EXPECT_EQ(o["date"].asString().size(), 8u);
    EXPECT_EQ(o["time"].asString().size(), 8u);
}

TEST(PC303NibpError, TextsOfTheStatusByte) {
    // The high half picks the type and the low half the number in brackets. The rows sit at the
    // edges of the ranges: type2 takes 1 but not 0, type0 and type1 take 14 but not 15, type3
    // takes 15.
    const std::pair<uint8_t, const char*> cases[] = {
        {0x11, "Error ! NIBP_type2[1]"}, {0x16, "Error ! NIBP_type2[6]"}, {0x10, "NIBP Error !"},
        {0x21, "Error ! NIBP_type3[1]"}, {0x2F, "Error ! NIBP_type3[15]"}, {0x00, "Error ! NIBP_type0[0]"},
        {0x0E, "Error ! NIBP_type0[14]"}, {0x0F, "NIBP Error !"}, {0x81, "Error ! NIBP_type1[1]"},
        {0x8E, "Error ! NIBP_type1[14]"}, {0x8F, "NIBP Error !"}, {0xC1, "NIBP Error !"}};
    for (const auto& [status, text] : cases) EXPECT_EQ(PC303NibpErrorText(status), text) << int(status);
}

TEST(PC303Packets, ShorterThanTheirKindIsIgnored) {
    PC303Readings record;
    // A customer-id packet with one data byte: its second byte would be the check.
    auto packet = PC303Packet(0xFF, 0x10, {0x01});
    ApplyPC303Packet(record, packet, kReceived);
    EXPECT_FALSE(record.customerId);
    // A length that disagrees with the bytes given.
    packet = PC303Packet(0x53, 0x01, {96, 80, 0, 25, 0});
    // Without its check the packet has 10 bytes while its length byte, 7, promises 11. All the
    // readings are there, yet none may reach the record.
    packet.pop_back();
    ApplyPC303Packet(record, packet, kReceived);
    EXPECT_FALSE(record.spo2);
}

}  // namespace
