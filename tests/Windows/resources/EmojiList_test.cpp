/*
 * Checks the emoji list in the program's resources, which is read once, before any test runs, and
 * kept as raw bytes. Each test parses those bytes again, so none depends on another having run.
 * The tests go from the file as a whole, to the form and order of each entry, to the names that
 * belong to skin tones and flags.
 */
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

#include "Windows/ZumiUIStaticData.h"

namespace {

// Reads the list as the run starts, before any test can have made an application object.
class EarlyRead : public ::testing::Environment {
public:
    void SetUp() override {
        applicationExisted = QCoreApplication::instance() != nullptr;
        QFile file(":/json/emoji.json");
        opened = file.open(QIODevice::ReadOnly);
        if (opened) bytes = file.readAll();
    }
    // The starting values are the failing ones, so the first test cannot pass unless the read has
    // really taken place.
    bool applicationExisted = true;
    bool opened = false;
    QByteArray bytes;
};

// Registered while globals are set up, so that it runs ahead of the first test. The test framework
// owns the object, which is why nothing here deletes it.
EarlyRead* const g_early = static_cast<EarlyRead*>(::testing::AddGlobalTestEnvironment(new EarlyRead));

// The order matters: the index in this list is what the order check below compares.
const QStringList kCategories = {"Smileys & Emotion", "People & Body", "Component", "Animals & Nature",
                                 "Food & Drink",      "Travel & Places", "Activities", "Objects",
                                 "Symbols",           "Flags"};

struct Entry {
    QString unified, name, category;
    QList<uint> points;
};

// Splits each code into its numbers: "1F1FF-1F1FC" gives 0x1F1FF and 0x1F1FC. Even an empty code
// yields one part, read as 0, so the points are never empty and taking the first or last is valid.
QList<Entry> Entries() {
    QList<Entry> entries;
    for (const QJsonValue& v : QJsonDocument::fromJson(g_early->bytes).array()) {
        const QJsonObject o = v.toObject();
        Entry e{o["unified"].toString(), o["name"].toString(), o["category"].toString(), {}};
        for (const QString& part : e.unified.split('-')) e.points.append(part.toUInt(nullptr, 16));
        entries.append(e);
    }
    return entries;
}

TEST(EmojiList, OpensBeforeTheApplicationExists) {
    EXPECT_FALSE(g_early->applicationExisted);
    ASSERT_TRUE(g_early->opened);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(g_early->bytes, &error);
    ASSERT_EQ(QJsonParseError::NoError, error.error) << error.errorString().toStdString();
    ASSERT_TRUE(doc.isArray());
    ASSERT_GT(doc.array().size(), 1000);
}

// Every member the picker reads is there and nothing it would skip or cannot draw is.
TEST(EmojiList, EntriesMatchThePickerFormat) {
    // Upper-case hex parts without leading zeros, joined by hyphens: "A9-FE0F" fits, "00A9" and
    // "a9" do not. With one spelling per code, the duplicate check can compare plain strings.
    const QRegularExpression unified("^[1-9A-F][0-9A-F]*(-[1-9A-F][0-9A-F]*)*$");
    QSet<QString> seen;
    int lastCategory = 0;
    for (const QJsonValue& v : QJsonDocument::fromJson(g_early->bytes).array()) {
        const QJsonObject o = v.toObject();
        const std::string text = QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
        ASSERT_EQ(3, o.size()) << text;
        for (const char* key : {"unified", "name", "category"}) ASSERT_TRUE(o[key].isString()) << text;
        const QString code = o["unified"].toString();
        EXPECT_TRUE(unified.match(code).hasMatch()) << text;
        EXPECT_FALSE(o["name"].toString().isEmpty()) << text;
        EXPECT_TRUE(!seen.contains(code)) << text;
        seen.insert(code);
        const int category = kCategories.indexOf(o["category"].toString());
        // An unknown category has index -1 and fails even at the first entry, since the comparison
        // starts at 0. Indexes 0, 0, 1 pass; 1 followed by 0 means that a category was taken up
        // again.
        ASSERT_GE(category, lastCategory) << "category unknown or out of order: " << text;
        lastCategory = category;
        for (const QString& part : code.split('-')) {
            const uint cp = part.toUInt(nullptr, 16);
            // The highest code point let through is 0x1F6D5. The checks after it keep out
            // sequences built with the zero-width joiner, keycaps and tag characters.
            EXPECT_LT(cp, 0x1F6D6u) << text;
            EXPECT_NE(0x200Du, cp) << text;
            EXPECT_NE(0x20E3u, cp) << text;
            EXPECT_FALSE(cp >= 0xE0020 && cp <= 0xE007F) << text;
        }
    }
    EXPECT_EQ(kCategories.size() - 1, lastCategory);
    EXPECT_TRUE(seen.contains("A9-FE0F"));
    EXPECT_TRUE(seen.contains("AE-FE0F"));
    // Each icon must belong to a category spelled exactly as in the list; a category without an
    // icon is not reported here.
    for (const auto& [key, icon] : EmojiCategoryIcons) EXPECT_TRUE(kCategories.contains(key)) << key.toStdString();
}

// Skin-tone variants follow their plain form; Component holds the modifiers alone; regional
// flags are letter pairs.
TEST(EmojiList, SkinTonesComponentsAndFlags) {
    const QList<Entry> entries = Entries();
    // Filled before the checks, so that a variant can look up its plain form wherever that stands.
    QMap<QString, QString> names;
    for (const Entry& e : entries) names[e.unified] = e.name;
    const QStringList tones = {"light skin tone", "medium-light skin tone", "medium skin tone",
                               "medium-dark skin tone", "dark skin tone"};
    int variants = 0, components = 0, regions = 0;
    for (const Entry& e : entries) {
        const uint last = e.points.last();
        // Tested first, because a lone modifier also ends in the skin-tone range and would
        // otherwise count as a variant.
        if (e.category == "Component") {
            ++components;
            EXPECT_EQ(1, e.points.size());
            // An index outside the five tones gives an empty name here, so a stray entry fails the
            // comparison instead of reading past the list.
            EXPECT_EQ(tones.value(int(last) - 0x1F3FB), e.name) << e.unified.toStdString();
        } else if (last >= 0x1F3FB && last <= 0x1F3FF) {
            ++variants;
            // Cuts off the last part: "1F44B-1F3FD" becomes "1F44B". The tone is 0x1F3FD - 0x1F3FB
            // = 2, so the name must be the plain one followed by ": medium skin tone".
            const QString plain = e.unified.left(e.unified.lastIndexOf('-'));
            ASSERT_TRUE(names.contains(plain)) << e.unified.toStdString();
            EXPECT_EQ(names[plain] + ": " + tones[int(last) - 0x1F3FB], e.name) << e.unified.toStdString();
        } else if (e.points.first() >= 0x1F1E6 && e.points.first() <= 0x1F1FF) {
            ++regions;
            EXPECT_EQ("Flags", e.category);
            ASSERT_EQ(2, e.points.size()) << e.unified.toStdString();
            EXPECT_TRUE(e.points[1] >= 0x1F1E6 && e.points[1] <= 0x1F1FF) << e.unified.toStdString();
            EXPECT_TRUE(e.name.startsWith("flag: ")) << e.name.toStdString();
        }
    }
    EXPECT_EQ(5, components);
    // Plain forms come with all five tones, so a missing one breaks the multiple of five. Zero
    // would pass as well, hence the next check.
    EXPECT_EQ(0, variants % 5);
    EXPECT_GT(variants, 0);
    EXPECT_GT(regions, 200);
    // The two regional letters are Z and W, the country code of Zimbabwe.
    EXPECT_EQ("flag: Zimbabwe", names.value("1F1FF-1F1FC"));
}

}  // namespace
