/*
 * Checks the resource string in both directions: Parse() turns a prefix and base64 text into an
 * equipment record, and Generate() makes such a string from a description and saves it in the
 * config. Encoded() builds records with known bytes, so that parsed ones can be compared byte by
 * byte. The log lines are checked as well, since a rejected string yields the same empty record
 * whatever the cause.
 */
#include "ApplicationLayer/XMPP/Session/EquipmentResource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Text/TextEscape.h"
#include "support/LogCapture.h"
#include "support/TestFolders.h"

namespace {

// Byte i is i * 7 + 1, so 1, 8, 15 and so on, which makes a shifted or missing byte show. Byte 20
// is then overwritten with the kind.
std::string Encoded(size_t bytes, uint8_t kind = 0) {
    std::vector<uint8_t> record(bytes, 0);
    for (size_t i = 0; i < bytes; ++i) record[i] = static_cast<uint8_t>(i * 7 + 1);
    if (bytes > 20) record[20] = kind;
    return Base64Encode(record.data(), record.size());
}

TEST(EquipmentResourceParse, LengthsPrefixesAndBadCharacters) {
    const std::string r21 = Encoded(21);
    // 21 bytes are seven groups of three, hence 7 * 4 = 28 characters and no padding.
    ASSERT_EQ(r21.size(), 28u);
    std::string withSpace = r21;
    // The space leaves 27 usable characters, 162 bits, which is at most 20 whole bytes: one short
    // of a record.
    withSpace[9] = ' ';
    struct Case {
        std::string resource;
        bool parsed;          // else the empty record
        const char* logLine;  // null: nothing logged
    };
    // A longer record is accepted and its first 21 bytes are used, with a log line. The cut
    // strings fall short: 20 characters give 15 bytes, 26 with padding give 19. Prefixes are
    // compared with case, and "zumi-desktop" yields the empty record without a log line.
    const Case cases[] = {
        {"zumi-desktop", false, nullptr},
        {"zumi-" + r21, true, nullptr},
        {"zumiweb-" + r21, true, nullptr},
        {"zumimeet-" + Encoded(32), true, "is a newer version of EquipmentResource than this release"},
        {"zumi-" + r21.substr(0, 20), false, "Resource string too small"},
        {"zumi-" + withSpace, false, "Resource string too small"},
        {"zumi-" + r21.substr(0, 26) + "==", false, "Resource string too small"},
        {"zumimobile-" + r21, false, "is not a valid format for a zumi EquipmentResource string"},
        {"Zumi-" + r21, false, "is not a valid format for a zumi EquipmentResource string"},
        {"", false, "is not a valid format for a zumi EquipmentResource string"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so the counts below cover that case alone.
        zumi_test::LogCapture log;
        const EquipmentRecord record = EquipmentResource::Parse(c.resource);
        if (c.parsed) {
            for (size_t i = 0; i < EquipmentRecord::kSize; ++i)
                ASSERT_EQ(record.bytes[i], static_cast<uint8_t>(i == 20 ? 0 : i * 7 + 1)) << c.resource;
        } else {
            EXPECT_EQ(record, EquipmentRecord::Empty()) << c.resource;
            // The empty record's kind is 255, which keeps it apart from a real record of kind 0.
            EXPECT_EQ(record.kind(), 255) << c.resource;
        }
        if (c.logLine) {
            EXPECT_EQ(log.Count(c.logLine), 1u) << c.resource;
        } else {
            EXPECT_EQ(log.Text(), "") << c.resource;
        }
    }
}

// Kinds 2 and 3 are mobile whatever the prefix says. "zumi-desktop" parses to the empty record,
// whose kind 255 is not.
TEST(EquipmentResourceParse, MobileKindsOnly) {
    EXPECT_TRUE(EquipmentResource::IsMobile("zumiweb-" + Encoded(21, 2)));
    EXPECT_TRUE(EquipmentResource::IsMobile("zumi-" + Encoded(21, 3)));
    EXPECT_FALSE(EquipmentResource::IsMobile("zumi-" + Encoded(21, 0)));
    EXPECT_FALSE(EquipmentResource::IsMobile("zumi-desktop"));
    EXPECT_FALSE(EquipmentResource::IsMobile(EquipmentResource::TestResource()));
}

TEST(EquipmentResourceParse, TheTestResourceCarriesItsFixedDescription) {
    const EquipmentRecord record = EquipmentResource::Parse(EquipmentResource::TestResource());
    const EquipmentDescription d = record.description();
    EXPECT_EQ(d.screenWidth, 1280);
    EXPECT_EQ(d.screenHeight, 960);
    EXPECT_EQ(d.capabilities1, 0x00040002u);
    EXPECT_EQ(d.capabilities2, 0x001C0007u);
    EXPECT_EQ(d.flags, 0x0001);
    EXPECT_EQ(record.kind(), 0);
}

TEST(EquipmentResourceGenerate, SameDescriptionKeepsTheSavedResourceANewScreenMakesANewOne) {
    zumi_test::TempFolder folder("zumi-equipment");
    ZumiConfig config(folder.path() + "/config.json", ZumiRuntimeSettings::Instance());
    EquipmentDescription d{1920, 1080, 0xE004003B, 0x00FC001F, 0x0C00};

    const std::string first = EquipmentResource::Generate(d, config);
    // 5 characters of "zumi-" and 28 of base64 for the 21 bytes.
    ASSERT_EQ(first.size(), 33u);
    const EquipmentRecord parsed = EquipmentResource::Parse(first);
    EXPECT_EQ(parsed.description(), d);
    EXPECT_EQ(parsed.kind(), 0);
    EXPECT_EQ(config.resource, first);
    EXPECT_EQ(config.resourceCaps, d.Words());

    // Starts after the first Generate(), so the line found below comes from the second call.
    zumi_test::LogCapture log;
    EXPECT_EQ(EquipmentResource::Generate(d, config), first);
    // The resource is random base64: a "+" in it can make part of it look like an identifier the log scrubs.
    EXPECT_TRUE(log.Has(zumiLogScrub("Using saved EquipmentResource: " + first)));

    // One changed field is enough to make the saved string unfit.
    d.screenWidth = 3840;
    const std::string second = EquipmentResource::Generate(d, config);
    EXPECT_NE(second, first);
    EXPECT_EQ(EquipmentResource::Parse(second).description().screenWidth, 3840);
    EXPECT_EQ(config.resource, second);
    EXPECT_TRUE(config.Flush());
}

}  // namespace
