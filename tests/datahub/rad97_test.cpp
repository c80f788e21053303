// The Rad97 lines: which item fills which field, what the record keeps, and the JSON object.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "datahub/Rad97.h"

namespace {

// Feeds text lines to ParseRad97Line, then checks the string fields of the Rad97Readings record or
// the JSON that BuildRad97Json makes of it. After puts its lines into a single record, so later
// lines act on what earlier ones left, and Object returns the one array element built from that
// record. The record keeps numbers as received text ("097") while the JSON carries converted ones
// (97), so some cases look at both. The ItemCase table pairs a line with one field, and the last
// case checks ParseRad97Time under a time zone set for the whole process.
Json::Value Object(const Rad97Readings& record) {
    Json::Value document(Json::arrayValue);
    BuildRad97Json(document, record);
    EXPECT_EQ(document.size(), 1u);
    return document[0];
}

// Applies the lines in order to one record. EXPECT_TRUE is used because gtest's ASSERT macros
// cannot stand in a function that returns a value; a refused line is reported and the next one is
// still parsed.
Rad97Readings After(std::initializer_list<const char*> lines) {
    Rad97Readings record;
    for (const char* line : lines) EXPECT_TRUE(ParseRad97Line(line, record));
    return record;
}

constexpr const char* kExample =
    "01/02/24 10:11:12 SN=12345 SPO2=097% BPM=072 DESAT=000000 PI=01.23 PIDELTA=+-- ALARM=000000 EXC=000800";

TEST(Rad97Line, TheExampleLine) {
    const Rad97Readings record = After({kExample});
    EXPECT_EQ(record.serialNumber, "12345");
    EXPECT_EQ(record.spo2, "097");
    EXPECT_EQ(record.spo2Unit, "%");
    EXPECT_EQ(record.pulseRate, "072");
    EXPECT_EQ(record.perfusionIndex, "01.23");
    EXPECT_EQ(record.perfusionIndexDelta, "+--");
    const Json::Value o = Object(record);
    EXPECT_EQ(o["serialNumber"], "12345");
    EXPECT_EQ(o["data"]["vital_spo2"]["value"], 97);
    EXPECT_EQ(o["data"]["vital_spo2"]["unit"], "%");
    EXPECT_EQ(o["data"]["vital_hr"]["value"], 72);
    EXPECT_EQ(o["data"]["vital_hr"]["unit"], "bpm");
    // The perfusion index stays text in the JSON and only loses its leading zero, "01.23" to
    // "1.23", whereas SpO2 and pulse rate become integers. The EXC digits are passed on with their
    // zeros.
    EXPECT_EQ(o["data"]["vital_pi"]["value"], "1.23");
    EXPECT_EQ(o["data"]["vital_exc"]["EXC"], "000800");
    EXPECT_EQ(o["date"], "01/02/24");
    EXPECT_EQ(o["time"], "10:11:12");
}

TEST(Rad97Line, DashesKeepTheEarlierSpo2) {
    // The dashes hold no digits, so 97 and 72 can only come from the first line. The new time
    // shows that the second line was taken into the record and not skipped as a whole.
    const Rad97Readings record = After({kExample, "01/02/24 10:11:13 SN=12345 SPO2=---% BPM=---"});
    EXPECT_EQ(Object(record)["data"]["vital_spo2"]["value"], 97);
    EXPECT_EQ(Object(record)["data"]["vital_hr"]["value"], 72);
    EXPECT_EQ(record.time, "10:11:13");
}

TEST(Rad97Line, TheNibpPulseRateWinsOnceReceived) {
    Rad97Readings record = After({kExample, "01/02/24 10:12:00 nibpSYS=118mmhg nibpDIA=076mmhg nibpMAP=090mmhg nibpPR=080bpm"});
    EXPECT_EQ(Object(record)["data"]["vital_hr"]["value"], 80);
    // BPM=065 arrives last and still must not replace the 80: the choice goes by source, not by
    // age.
    ParseRad97Line("01/02/24 10:12:01 SN=12345 SPO2=098% BPM=065", record);
    const Json::Value o = Object(record);
    EXPECT_EQ(o["data"]["vital_hr"]["value"], 80);
    EXPECT_EQ(o["data"]["vital_bp"]["value"], "118/76");
    EXPECT_EQ(o["data"]["vital_bp"]["map"], 90);
    EXPECT_EQ(o["data"]["vital_bp"]["unit"], "mmhg");
}

TEST(Rad97Json, BeforeAnyLine) {
    // jsoncpp gives a null value for a missing member, which equals neither 0 nor an empty string,
    // so these checks also prove that the members exist before any reading.
    const Json::Value o = Object(Rad97Readings{});
    EXPECT_EQ(o["data"]["vital_bp"]["value"], "0/0");
    EXPECT_EQ(o["data"]["vital_bp"]["unit"], "mmHg");
    EXPECT_EQ(o["data"]["vital_pi"]["value"], "0.00");
    EXPECT_EQ(o["data"]["vital_spo2"]["value"], 0);
    EXPECT_EQ(o["data"]["vital_hr"]["value"], 0);
    EXPECT_EQ(o["data"]["vital_desat"]["value"], 0);
    for (const char* text : {"channel", "serialNumber", "date", "time"}) EXPECT_EQ(o[text], "") << text;
    for (const char* text : {"EXC", "EXC1", "EXC2", "nibpEXC", "ACSEXC"}) EXPECT_EQ(o["data"]["vital_exc"][text], "");
    EXPECT_EQ(o["timestamp"], 0);
}

// Items match where an item begins: the line's start or after a blank.
struct ItemCase {
    const char* line;
    // Pointer to the string member to look at, so one test body can check whichever field a row
    // names.
    std::string Rad97Readings::*field;
    const char* expected;
};
class Rad97Items : public ::testing::TestWithParam<ItemCase> {};
TEST_P(Rad97Items, MatchOnlyAtTheirOwnName) {
    const Rad97Readings record = After({GetParam().line});
    EXPECT_EQ(record.*GetParam().field, GetParam().expected) << GetParam().line;
}
// nibpEXC=, ACSEXC= and sysALARM= end in the names of shorter items. In the first row a plain
// search for "EXC=" would stop inside nibpEXC= and give 00000001 where 000800 is expected.
INSTANTIATE_TEST_SUITE_P(
    Table, Rad97Items,
    ::testing::Values(ItemCase{"01/02/24 10:11:12 nibpEXC=00000001 EXC=000800", &Rad97Readings::exception, "000800"},
                      ItemCase{"01/02/24 10:11:12 nibpEXC=00000001", &Rad97Readings::exception, ""},
                      ItemCase{"01/02/24 10:11:12 nibpEXC=00000001", &Rad97Readings::nibpException, "00000001"},
                      ItemCase{"01/02/24 10:11:12 ACSEXC=0A EXC=01", &Rad97Readings::acsException, "0A"},
                      ItemCase{"01/02/24 10:11:12 ACSEXC=0A", &Rad97Readings::exception, ""},
                      ItemCase{"01/02/24 10:11:12 sysALARM=000000 ALARM=000001", &Rad97Readings::alarm, "000001"},
                      ItemCase{"01/02/24 10:11:12 sysALARM=000000", &Rad97Readings::alarm, ""},
                      ItemCase{"01/02/24 10:11:12 sysALARM=000000", &Rad97Readings::systemAlarm, "000000"},
                      ItemCase{"01/02/24 10:11:12 nibpALARM=00000002", &Rad97Readings::alarm, ""},
                      ItemCase{"01/02/24 10:11:12 ALARM1=00000003", &Rad97Readings::alarm1, "00000003"},
                      ItemCase{"01/02/24 10:11:12 CHAN=2", &Rad97Readings::channel, "2"},
                      ItemCase{"01/02/24 10:11:12 SPO2=095Pct", &Rad97Readings::spo2Unit, "Pct"},
                      ItemCase{"01/02/24 10:11:12 SPO2=095Pct", &Rad97Readings::spo2, ""},
                      ItemCase{"01/02/24 10:11:12 PI=1.2", &Rad97Readings::perfusionIndex, ""},
                      ItemCase{"01/02/24 10:11:12 nibpMEASTIME=0930", &Rad97Readings::nibpMeasurementTime, "0930"},
                      ItemCase{"01/02/24 10:11:12 nibpPR=080BPM", &Rad97Readings::nibpPulseRateUnit, "BPM"},
                      ItemCase{"01/02/24 10:11:12 nibpPR=080BPM", &Rad97Readings::nibpPulseRate, ""},
                      ItemCase{"01/02/24\t10:11:12", &Rad97Readings::time, "10:11:12"}));

TEST(Rad97Json, ASystolicTooLargeForAnIntegerReadsAsAbsent) {
    // Twenty nines are about 1e20, beyond even an unsigned 64-bit integer (about 1.8e19). The
    // record keeps the text; the JSON shows 0 for it and leaves the diastolic 80 alone.
    const Rad97Readings record = After({"01/02/24 10:11:12 nibpSYS=99999999999999999999mmhg nibpDIA=080mmhg"});
    EXPECT_EQ(record.nibpSystolic, "99999999999999999999");
    const Json::Value o = Object(record);
    EXPECT_EQ(o["data"]["vital_bp"]["sys"], 0);
    EXPECT_EQ(o["data"]["vital_bp"]["value"], "0/80");
}

TEST(Rad97Time, IsTheLocalTimeWithTheZonesDaylightSaving) {
    // A zone with daylight saving: July is summer time there, January is not.
    const char* old = std::getenv("TZ");
    // Copied, because setenv may invalidate the text getenv points to.
    const std::string kept = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // The month comes first: read day first, this would be 7 January and winter time. Noon in
    // Berlin is 10:00 UTC in July (two hours ahead) and 11:00 UTC in January (one hour).
    EXPECT_EQ(ParseRad97Time("07/01/24", "12:00:00"), 1719828000);  // 10:00 UTC
    EXPECT_EQ(ParseRad97Time("01/01/24", "12:00:00"), 1704106800);  // 11:00 UTC
    EXPECT_EQ(ParseRad97Time("13/45/24", "12:00:00"), 0);
    EXPECT_EQ(ParseRad97Time("", ""), 0);
    // TZ belongs to the whole process, so later cases would otherwise run in Berlin time. A
    // variable that was not set is removed again, since the C library treats an empty TZ
    // differently from none.
    if (old)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
