// The emoji table from the shipped resource and from fixtures, and the picker's recents on a
// real settings file.
#include <gtest/gtest.h>
#include <json/json.h>

#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QTabWidget>
#include <filesystem>
#include <set>

#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/SecretBox.h"
#include "Windows/Chat/EmojiPicker.h"
#include "Windows/Chat/EmojiTable.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "support/LogCapture.h"
#include "support/TestFolders.h"

namespace fs = std::filesystem;

namespace {

QString EmojiFixture(const char* name) { return QString(ZUMI_TEST_DATA_DIR "/emoji/") + name; }

class EmojiTest : public QtTest {};

TEST_F(EmojiTest, TheShippedTableLoadsWithoutRefusedEntries) {
    // The resource is also parsed here without the loader, so the expected size comes from the
    // data and not from a fixed number. Codes go into a set because the table is keyed by emoji
    // and holds a repeated one once.
    QFile file(":/json/emoji.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(bytes.toStdString(), root));
    std::set<std::string> distinct;
    for (const Json::Value& entry : root) distinct.insert(entry["unified"].asString());

    EmojiTableMap table;
    // Starts at -1, so a loader that never writes the count fails the check for 0.
    int refused = -1;
    ASSERT_TRUE(LoadEmojiTableInto(table, ":/json/emoji.json", &refused));
    EXPECT_EQ(0, refused);
    EXPECT_EQ(static_cast<qsizetype>(distinct.size()), table.size());
    std::set<QString> categories;
    for (const EmojiInfo& info : table) categories.insert(info.category);
    // A category without an entry in the table would give the picker an empty tab.
    for (const auto& [category, symbol] : EmojiCategories()) EXPECT_TRUE(categories.count(category)) << category.toStdString();

    LoadEmojiTable(":/json/emoji.json");
    EXPECT_EQ(table.size(), GetEmojiTable().size());
    // The capture starts after the first load, so it sees the second call alone.
    zumi_test::LogCapture log;
    LoadEmojiTable("/nonexistent/emoji.json");  // loaded once: the file is not opened again
    EXPECT_FALSE(log.Has("Failed to open"));
}

TEST_F(EmojiTest, BadDocumentsLeaveTheTableEmptyWithOneLogLine) {
    struct Row {
        const char* file;
        const char* line;
    };
    const Row rows[] = {{"malformed.json", "Failed to parse emoji.json: "},
                        {"deep.json", "Failed to parse emoji.json: "},
                        {"missing.json", "Failed to open "}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        zumi_test::LogCapture log;
        EmojiTableMap table;
        EXPECT_FALSE(LoadEmojiTableInto(table, EmojiFixture(row.file)));
        EXPECT_TRUE(table.isEmpty());
        // Exactly one line: both a silent failure and a repeated message fail the row.
        EXPECT_EQ(1u, log.Count(row.line)) << log.Text();
    }
}

TEST_F(EmojiTest, EntriesFollowTheDrawingRules) {
    EmojiTableMap table;
    int refused = 0;
    ASSERT_TRUE(LoadEmojiTableInto(table, EmojiFixture("rules.json"), &refused));
    EXPECT_EQ(3, refused);  // beyond U+1F6D5, a joiner sequence, no code at all
    ASSERT_EQ(4, table.size());
    // Both lengths are 2 for different reasons: the heart is two code points of one unit each, the
    // grin is one code point stored as a surrogate pair.
    const QString heart = QString::fromUcs4(U"\u2764\uFE0F");
    ASSERT_TRUE(table.contains(heart));
    EXPECT_EQ(2, heart.size());
    const QString grin = QString::fromUcs4(U"\U0001F600");
    EXPECT_EQ(2, grin.size());
    EXPECT_EQ("grinning face again", table[grin].name);
    EXPECT_EQ(4, table[grin].order);  // the later entry, with its later number
    // A hand with a skin tone is two code points and stays one entry under the joined string.
    EXPECT_TRUE(table.contains(QString::fromUcs4(U"\U0001F44B\U0001F3FB")));
    EXPECT_EQ(QString::fromUcs4(U"\U0001F1FF\U0001F1FC"), HexSequenceToString({"1F1FF", "1F1FC"}));
    // Parts that give no character are skipped and the rest is kept: 110000 is one past the last
    // Unicode code point, "xyz" is not hexadecimal and the last is empty.
    EXPECT_EQ(QString("A"), HexSequenceToString({"41", "110000", "xyz", ""}));
    EXPECT_EQ(QString::fromUcs4(U"\U0001F44B"), EmojiCategories()[1].second);
}

TEST_F(EmojiTest, RecentsLiveInTheUserSettingsFile) {
    LoadEmojiTable(":/json/emoji.json");
    zumi_test::TempFolder root("zumi-emoji-recents");
    // Set before the first config is made, so that the key file lies in the test's own folder.
    zplat::SetSecretKeyFileForTesting(root.path() + "/keys/secretbox.key");
    ZumiRuntimeSettings runtime;
    runtime.userName = "ann";
    const std::string data = root.path() + "/data", env = root.path() + "/data/env";
    fs::create_directories(env);
    // Makes a new config over the same folder for each block, so what a later block finds after
    // Load can only have come through the file.
    auto makeConfig = [&] {
        auto config = std::make_unique<ZumiConfigUser>(runtime, [data] { return data; }, [env] { return env; });
        config->saveDelayMs = 1;
        config->Load();
        return config;
    };
    const QString wave = QString::fromUcs4(U"\U0001F44B"), grin = QString::fromUcs4(U"\U0001F600");
    {
        auto config = makeConfig();
        EmojiPicker picker(nullptr, config.get());
        // Without recents there is no recents view, and tab 0 is the first category. The next
        // block finds the recents at tab 0 instead.
        EXPECT_EQ(nullptr, picker.RecentView());
        EXPECT_EQ(QString::fromUcs4(U"\u263A"), picker.Tabs()->tabText(0));
        auto* smileys = picker.Tabs()->widget(0)->findChild<QListView*>();
        ASSERT_NE(nullptr, smileys);
        EXPECT_EQ("grinning face", smileys->model()->index(0, 0).data(Qt::ToolTipRole).toString());
        picker.Choose(smileys, smileys->model()->index(0, 0));
        // Has to succeed before the config goes away, since the next block reads the choice from
        // disk.
        ASSERT_TRUE(config->Flush());
    }
    {
        auto config = makeConfig();
        EXPECT_EQ(grin.toStdString(), config->recentEmojis);
        // The list is one string joined by semicolons, newest first. Choosing row 1, the grin,
        // moves it to the front without a second copy: wave;grin becomes grin;wave.
        config->recentEmojis = (wave + ";" + grin).toStdString();
        EmojiPicker picker(nullptr, config.get());
        ASSERT_NE(nullptr, picker.RecentView());
        EXPECT_EQ(0, picker.Tabs()->currentIndex());
        EXPECT_EQ(picker.RecentView(), picker.Tabs()->widget(0)->findChild<QListView*>());
        picker.Choose(picker.RecentView(), picker.RecentView()->model()->index(1, 0));
        EXPECT_EQ((grin + ";" + wave).toStdString(), config->recentEmojis);
    }
    {
        auto config = makeConfig();
        QStringList stored;
        for (const EmojiInfo& info : GetEmojiTable()) {
            if (stored.size() == 55) break;
            // The grin is left out so that choosing it below adds a new entry and does not just
            // move an old one.
            if (info.emoji != grin) stored << info.emoji;
        }
        config->recentEmojis = stored.join(';').toStdString();
        EmojiPicker picker(nullptr, config.get());
        EXPECT_EQ(55, picker.RecentEmojis().size());  // loading keeps a longer list
        // Upper case finds the lower-case name, and the tabs are hidden while results show.
        picker.SearchBox()->setText("GRINNING FACE");
        ASSERT_GT(picker.ResultsView()->model()->rowCount(), 0);
        EXPECT_TRUE(picker.Tabs()->isHidden());
        picker.Choose(picker.ResultsView(), picker.ResultsView()->model()->index(0, 0));
        // 55 stored, one added in front and the last one dropped gives 55 again: a choice neither
        // lengthens the list nor cuts it down.
        EXPECT_EQ(55, picker.RecentEmojis().size());
        EXPECT_EQ(grin, picker.RecentEmojis().front());
        EXPECT_FALSE(picker.RecentEmojis().contains(stored.last()));
    }
    zplat::SetSecretKeyFileForTesting("");
}

TEST_F(EmojiTest, SearchFindsByNameInTableOrderAndClearingBringsTheTabsBack) {
    LoadEmojiTable(":/json/emoji.json");
    zumi_test::TempFolder root("zumi-emoji-search");
    ZumiRuntimeSettings runtime;
    ZumiConfigUser config(runtime, [] { return std::string(); }, [] { return std::string(); });
    const std::string theme = UIThemeName();
    // The theme name is global, so it is put back as soon as the picker is built. The properties
    // checked next still say darkBlue, which shows that they were set during construction.
    SetUIThemeName("darkBlue");
    EmojiPicker picker(nullptr, &config);
    SetUIThemeName(theme);
    EXPECT_EQ("darkBlue", picker.property("theme").toString());
    EXPECT_EQ("darkBlue", picker.SearchBox()->property("theme").toString());
    // Any tab but the first will do: coming back to 3 cannot be mistaken for a reset to 0.
    picker.Tabs()->setCurrentIndex(3);
    struct Row {
        const char* text;
        int minimum;
    };
    for (const Row& row : {Row{"HeArT", 10}, Row{"flag", 200}}) {
        SCOPED_TRACE(row.text);
        picker.SearchBox()->setText(row.text);
        const QAbstractItemModel* results = picker.ResultsView()->model();
        ASSERT_GE(results->rowCount(), row.minimum);
        QString previous;
        for (int i = 0; i < results->rowCount(); ++i) {
            const QModelIndex index = results->index(i, 0);
            EXPECT_TRUE(index.data(Qt::ToolTipRole).toString().contains(row.text, Qt::CaseInsensitive));
            // Table order is ascending order of the emoji strings. The strict comparison also
            // refuses the same emoji twice, and the first row is compared with an empty string.
            EXPECT_LT(previous, index.data().toString());
            previous = index.data().toString();
        }
    }
    picker.SearchBox()->clear();
    EXPECT_TRUE(picker.ResultsView()->isHidden());
    EXPECT_FALSE(picker.Tabs()->isHidden());
    EXPECT_EQ(3, picker.Tabs()->currentIndex());
}

}  // namespace
