/*
 * Tests how JSON tables become translations. The fixture's manager starts without a table, Load
 * hands it JSON, and Get shows whether a text is translated or falls back to its English source.
 * The tests cover row shapes, placeholders that must match, broken or truncated input and the
 * return value of a load. The last group looks up the embedded tables and checks the content that
 * ships.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

#include "LanguageTestTables.h"

namespace {

// A manager with no table loaded (no preferred language, no user locale): English.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override { SetPreferredLanguage(""); }
    // The next test's manager is a fixture member, built before that test's SetUp runs, so the
    // preference already has to be empty when this test ends.
    void TearDown() override { SetPreferredLanguage(""); }
    bool Load(std::string_view json) { return manager.LoadTable(json.data(), json.size()); }
    std::string Get(std::string_view text) { return manager.GetString(text, "comment"); }

    // With an empty locale name and ISO name there is no candidate language, so the constructor
    // loads nothing and each test controls the content through Load.
    CLocalizedStringManager manager{langtest::Sources("", "")};
};

TEST_F(TableTest, RowsTranslateByExactSourceTextAndOtherShapesAreSkipped) {
    ASSERT_TRUE(Load(R"([
        ["Yes", "button", "Ja"],
        ["Yes", "later duplicate", "Jawohl"],
        ["Empty", "no translation yet", ""],
        ["Version %1%", "application version prefix", "Versi\u00f3n %1%"],
        ["short", "row"],
        ["long", "row", "lang", "extra"],
        ["number", 1, "Zahl"],
        [2, "", "zwei"],
        ["nested", "", ["x"]],
        "text", 5, null, {"a": "b"},
        ["No", "", "Nein"]
    ])"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Yes", "Ja"},                      // first row of a repeated source text wins
        {"No", "Nein"},                     // rows after malformed ones still load
        {"Empty", "Empty"},                 // empty translation shows the English text
        {"Version %1%", "Versi\xC3\xB3n %1%"},  // \u escapes become UTF-8
        {"yes", "yes"},                     // keys are case-sensitive
        {"Yes ", "Yes "},
        {"short", "short"},
        {"long", "long"},
        {"number", "number"},
        {"nested", "nested"},
        {"Unknown", "Unknown"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(expected, Get(text)) << text;
    EXPECT_EQ("Ja", manager.GetString("Yes", "a different comment"));  // the comment plays no part
}

TEST_F(TableTest, TranslationsWhosePlacesForValuesDifferShowInEnglish) {
    struct Case {
        const char* source;
        const char* translation;
        bool kept;
    };
    // Numbered places such as %1% may move within the sentence, because the number says which
    // value belongs there. Places like %d and %s take their arguments in sequence, so swapping
    // them would give a value the wrong type. In "100% sicher" the characters "% s" can be read as
    // a directive, which "Done" does not have.
    const std::vector<Case> cases = {
        {"Feed %1%", "Kanal %1%", true},                                     // control
        {"%1% has added you to the %2% group", "%2%: %1% hat Sie hinzugef\u00fcgt", true},  // reordered
        {"%1% done, 100%% sure", "%1% fertig, 100%% sicher", true},
        {"In %d %s...", "In %d %s ...", true},
        {"User %1% is no longer there.", "Der Benutzer ist nicht mehr da.", false},  // value lost
        {"Feed %1%", "Kanal %2%", false},                                    // renumbered
        {"Mute %1%?", "%1% %2% stummschalten?", false},                      // a value that is never given
        {"In %d %s...", "In %s %d ...", false},                              // printf order matters
        {"Upload for %1%", "Hochladen f\u00fcr %1", false},                 // not closed
        {"Done", "Fertig: 100% sicher", false},                              // a stray directive
    };
    for (const Case& c : cases) {
        Json::Value table(Json::arrayValue);
        Json::Value row(Json::arrayValue);
        row.append(c.source);
        row.append("");
        row.append(Json::Value(c.translation));
        table.append(row);
        Json::Value later(Json::arrayValue);  // a later row of the same text does not step in
        later.append(c.source);
        later.append("");
        later.append(c.source + std::string(" (later)"));
        table.append(later);
        // Writing the table through the JSON library takes care of quoting and escaping in the
        // source and translation texts.
        const std::string json = Json::writeString(Json::StreamWriterBuilder(), table);
        ASSERT_TRUE(Load(json)) << c.source;
        // A rejected row still claims its source text. For "Feed %1%" with "Kanal %2%" the answer
        // must be "Feed %1%" itself, not "Feed %1% (later)" from the second row.
        const std::string got = Get(c.source);
        if (c.kept)
            EXPECT_NE(c.source, got) << c.source << " -> " << c.translation;
        else
            EXPECT_EQ(c.source, got) << c.source << " -> " << c.translation;
    }
}

TEST_F(TableTest, ObjectRootTakesItsMemberValuesAsRows) {
    // The member names play no part, and a member that is not a row is skipped just as it would be
    // in an array.
    ASSERT_TRUE(Load(R"({"1": ["Yes", "", "Ja"], "2": "skipped", "3": ["No", "", "Nein"]})"));
    EXPECT_EQ("Ja", Get("Yes"));
    EXPECT_EQ("Nein", Get("No"));
}

TEST_F(TableTest, BrokenTablesFailAndLeaveEverythingInEnglish) {
    const std::vector<std::string> broken = {
        "",
        R"([["Yes", "", "Ja"])",
        R"([["Yes" "" "Ja"]])",
        std::string(5000, '[') + std::string(5000, ']'),  // deeper than the reader allows: it throws
    };
    for (const std::string& json : broken) {
        // Loading a good table first gives each broken one something to clear. Without it, the
        // English answer below would prove nothing.
        ASSERT_TRUE(Load(R"([["Yes", "", "Ja"]])"));
        EXPECT_FALSE(Load(json)) << json.substr(0, 40);
        EXPECT_EQ("Yes", Get("Yes")) << "a failed load must not keep the previous rows";
    }
    // A null pointer with length 0 must give an ordinary failure.
    EXPECT_FALSE(manager.LoadTable(nullptr, 0));
}

TEST_F(TableTest, ParsedTablesWithoutUsableRowsSucceedEmpty) {
    for (const char* json : {"[]", "{}", "\"Yes\"", "42", "null", R"([["Yes"]])"}) {
        ASSERT_TRUE(Load(R"([["Yes", "", "Ja"]])"));
        // The result tells only whether the text parsed, not whether any row was usable. A bare
        // string, number or null therefore succeeds, and it still replaces the previous rows.
        EXPECT_TRUE(Load(json)) << json;
        EXPECT_EQ("Yes", Get("Yes")) << json;
    }
}

TEST_F(TableTest, OnlyTheGivenLengthIsParsed) {
    // Resources carry no terminator: the byte count alone ends the text.
    const std::string text = R"([["Yes", "", "Ja"]])";
    // One byte less cuts off the closing bracket. That bracket is still in memory right behind the
    // given range, so a reader that ran past the length would wrongly succeed here.
    EXPECT_FALSE(manager.LoadTable(text.data(), text.size() - 1));
    EXPECT_EQ("Yes", Get("Yes"));
    EXPECT_TRUE(manager.LoadTable(text.data(), text.size()));
    EXPECT_EQ("Ja", Get("Yes"));
}

// ---- Embedded tables

TEST(EmbeddedLanguageTables, AreFoundByResourceNameInAnyLetterCase) {
    for (const char* name : {"IDR_RCDATA_LANG_DE", "IDR_RCDATA_LANG_de", "idr_rcdata_lang_De"}) {
        const auto bytes = FindLanguageResource(name);
        ASSERT_TRUE(bytes.has_value()) << name;
        EXPECT_FALSE(bytes->empty());
    }
    EXPECT_FALSE(FindLanguageResource("IDR_RCDATA_LANG_XX").has_value());
    // The whole name must match. A look-up by prefix could accept the bare prefix here, or take
    // "DEU" for "DE".
    EXPECT_FALSE(FindLanguageResource("IDR_RCDATA_LANG_").has_value());
    EXPECT_FALSE(FindLanguageResource("IDR_RCDATA_LANG_DEU").has_value());
}

// A shipped table that does not parse, or a row the service would skip, is a build defect.
TEST(EmbeddedLanguageTables, EveryShippedTableParsesAndHoldsOnlyRows) {
    // With no tables at all the loop below would pass without checking anything.
    ASSERT_FALSE(EmbeddedLanguageResources().empty());
    for (const EmbeddedLanguageResource& r : EmbeddedLanguageResources()) {
        SCOPED_TRACE(r.name);
        const char* begin = reinterpret_cast<const char*>(r.data);
        Json::CharReaderBuilder builder;
        // Makes the reader reject text after the end of the root value, which it would otherwise
        // ignore.
        builder["failIfExtra"] = true;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        ASSERT_TRUE(reader->parse(begin, begin + r.size, &root, &errors)) << errors;
        ASSERT_TRUE(root.isArray());
        for (const Json::Value& row : root) {
            // The service drops a malformed row without failing the load, so the loss would show
            // up only as an untranslated text. This check names the row instead.
            ASSERT_TRUE(row.isArray() && row.size() == 3) << row.toStyledString();
            for (const Json::Value& cell : row) EXPECT_TRUE(cell.isString()) << row.toStyledString();
        }
    }
}

TEST(EmbeddedLanguageTables, GermanTableTranslatesMessageBoxCaptions) {
    SetPreferredLanguage("de");
    CLocalizedStringManager manager;
    EXPECT_EQ("de", GetPreferredLanguage());
    EXPECT_EQ("ASSERT fehlgeschlagen", manager.GetString("ASSERT Failed", ""));
    EXPECT_EQ("Befehlszeile", manager.GetString("Command line", ""));
    // The literal is split after \xBC because a hex escape takes every hex digit that follows.
    // Unsplit, the "be" of the next word would become part of the escape.
    EXPECT_EQ("Ung\xC3\xBCltige Argumente \xC3\xBC" "bergeben. Anf\xC3\xBChrungszeichen fehlen.",
              manager.GetString("Invalid arguments passed. Missing quotes.", ""));
    SetPreferredLanguage("");
}

}  // namespace
