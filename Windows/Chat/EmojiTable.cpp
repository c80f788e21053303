/*
 * Turns a JSON file of emoji records into a map keyed by the emoji string, leaving out entries the
 * filter rejects. LoadEmojiTable fills one function-local static map, and GetEmojiTable hands out
 * a reference to it, so the map is empty until a load has succeeded. The category list is fixed
 * here and independent of what the file holds.
 */
#include "Windows/Chat/EmojiTable.h"

#include <QFile>

#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"

namespace {
EmojiTableMap& EmojiProcessTable() {
    static EmojiTableMap table;
    return table;
}

// Gives an empty string when JsonString yields no value, so a record without "unified" ends up
// skipped and one without "name" is still accepted.
QString EmojiMember(const Json::Value& entry, const char* key) {
    const auto text = zplat::JsonString(entry, key);
    return text ? QString::fromStdString(*text) : QString();
}
}  // namespace

QString HexSequenceToString(const QStringList& parts) {
    QString text;
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        if (!ok || value > 0x10FFFF) continue;
        if (value <= 0xFFFF) {
            text.append(QChar(static_cast<char16_t>(value)));
        } else {
            // Values above 0xFFFF need a surrogate pair: 1F44B gives 0xD800 + (0xF44B >> 10) =
            // D83D and 0xDC00 + 0x04B = DC4B. The low half can skip the subtraction because
            // 0x10000 has no bits in the low ten.
            text.append(QChar(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10))));
            text.append(QChar(static_cast<char16_t>(0xDC00 + (value & 0x3FF))));
        }
    }
    return text;
}

bool LoadEmojiTableInto(EmojiTableMap& table, const QString& path, int* refused) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        zumiLog((ZumiFormat("Failed to open %1%") % path.toStdString()).str(), 2);
        return false;
    }
    const QByteArray bytes = file.readAll();
    Json::Value root;
    std::string error;
    if (!zplat::ParseJson(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), root, &error)) {
        zumiLog((ZumiFormat("Failed to parse emoji.json: %1%") % error).str(), 2);
        return false;
    }
    // Any other JSON value counts as a file without entries; refused is not written here nor on
    // the failures above.
    if (!root.isArray() && !root.isObject()) return true;
    int accepted = 0;
    int skipped = 0;
    for (const Json::Value& entry : root) {
        if (!entry.isObject()) {
            ++skipped;
            continue;
        }
        const QString emoji = HexSequenceToString(EmojiMember(entry, "unified").split('-'));
        bool drawable = !emoji.isEmpty();
        // One refused code point drops the whole sequence: "1F44B-1F3FB" passes, while
        // "1F468-200D-1F469" fails because of the joiner 200D.
        for (char32_t cp : emoji.toUcs4())
            if (cp >= 0x1F6D6 || cp == 0x200D) drawable = false;
        if (!drawable) {
            ++skipped;
            continue;
        }
        // A repeated emoji replaces the earlier entry and takes the later number, so order can
        // have gaps.
        ++accepted;
        table.insert(emoji, EmojiInfo{emoji, EmojiMember(entry, "name"), EmojiMember(entry, "category"), accepted});
    }
    if (refused) *refused = skipped;
    return true;
}

void LoadEmojiTable(const QString& path) {
    EmojiTableMap& table = EmojiProcessTable();
    if (!table.isEmpty()) return;
    // Filled apart from the process table, so a failed load leaves that empty and a later call
    // tries again.
    EmojiTableMap loaded;
    if (LoadEmojiTableInto(loaded, path)) table = std::move(loaded);
}

const EmojiTableMap& GetEmojiTable() { return EmojiProcessTable(); }

const std::vector<std::pair<QString, QString>>& EmojiCategories() {
    // The people tab shows a waving hand: the emoji font has no picture for a private-use
    // symbol.
    static const std::vector<std::pair<QString, QString>> categories = {
        {"Smileys & Emotion", QString::fromUcs4(U"\u263A")}, {"People & Body", QString::fromUcs4(U"\U0001F44B")},
        {"Animals & Nature", QString::fromUcs4(U"\U0001F333")}, {"Food & Drink", QString::fromUcs4(U"\U0001F34E")},
        {"Activities", QString::fromUcs4(U"\u26BD")},          {"Travel & Places", QString::fromUcs4(U"\u2708")},
        {"Objects", QString::fromUcs4(U"\U0001F527")},          {"Symbols", QString::fromUcs4(U"\u262F")},
    };
    return categories;
}

QString EmojiCategoryTitle(const QString& category) {
    // The untranslated name is both the key compared and the text given to tr, so the title is
    // translated anew at each call.
    for (const auto& [name, symbol] : EmojiCategories())
        if (name == category) return QString::fromStdString(tr(name.toStdString(), ""));
    return {};
}
