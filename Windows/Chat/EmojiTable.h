#pragma once
// The process-wide emoji table of the picker, loaded once from a JSON array of
// {"unified", "name", "category"} records.
#include <QMap>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

struct EmojiInfo {
    QString emoji;
    QString name;
    QString category;
    int order = 0;  // among the accepted entries, from 1, in document order
};

using EmojiTableMap = QMap<QString, EmojiInfo>;

// Loads the process table once: later calls return at once after a load that gave entries.
void LoadEmojiTable(const QString& path);
const EmojiTableMap& GetEmojiTable();

// Fills table from the file; false (with one log line) when it cannot be read or parsed.
// refused, when given, counts the entries left out.
bool LoadEmojiTableInto(EmojiTableMap& table, const QString& path, int* refused = nullptr);

// "1F44B-1F3FB" parts as one string; parts that are not hexadecimal and values beyond
// U+10FFFF are dropped.
QString HexSequenceToString(const QStringList& parts);

// The categories that get a tab, in tab order, with their tab symbols.
const std::vector<std::pair<QString, QString>>& EmojiCategories();
// The page title of a category; empty for one without a tab.
QString EmojiCategoryTitle(const QString& category);
