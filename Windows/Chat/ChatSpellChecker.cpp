/*
 * Finds misspelt words in a text with Enchant and underlines them while a text document is laid
 * out. ChatSpellChecker owns the Enchant broker and dictionary; ZumiSyntaxHighlighter borrows a
 * checker, asks it about each block Qt hands over, and then paints the mentions on top. A checker
 * without a dictionary still works and answers with empty lists.
 */
#include "Windows/Chat/ChatSpellChecker.h"

#include <enchant.h>

#include <QLocale>
#include <QTextBoundaryFinder>
#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextCharFormat>
#include <algorithm>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"

std::string ChatSpellLanguage() {
    // The language the strings settled on ("de-DE"); before that, the system's.
    std::string language = GetPreferredLanguage();
    if (language.empty()) language = QLocale().name().toStdString();
    for (char& c : language)
        if (c == '-') c = '_';
    return language;
}

ChatSpellChecker::ChatSpellChecker(std::string language)
    : m_language(language.empty() ? std::string("en_US") : std::move(language)) {
    m_broker = enchant_broker_init();
    if (!m_broker) return;
    // Without a dictionary m_dict stays null; HasEngine reports that, and Check and Suggest return
    // empty.
    if (enchant_broker_dict_exists(m_broker, m_language.c_str()) > 0)
        m_dict = enchant_broker_request_dict(m_broker, m_language.c_str());
}

ChatSpellChecker::~ChatSpellChecker() {
    // The dictionary belongs to the broker, so it has to be released first.
    if (m_dict) enchant_broker_free_dict(m_broker, m_dict);
    if (m_broker) enchant_broker_free(m_broker);
}

std::vector<std::pair<int, int>> ChatSpellChecker::Check(const QString& text) const {
    std::vector<std::pair<int, int>> misspelt;
    if (!m_dict) return misspelt;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    // -1 means that no word is open.
    qsizetype start = -1;
    for (qsizetype p = finder.position(); p >= 0; p = finder.toNextBoundary()) {
        const auto reasons = finder.boundaryReasons();
        // The end is handled before the start, because one boundary can close a word and open the
        // next. With neither word in the dictionary, "helo wrld 42" gives (0, 4) and (5, 4); "42"
        // has no letter and is not looked up.
        if ((reasons & QTextBoundaryFinder::EndOfItem) && start >= 0) {
            const QString word = text.mid(start, p - start);
            bool letters = false;
            for (QChar c : word)
                if (c.isLetter()) letters = true;
            if (letters) {
                const QByteArray utf8 = word.toUtf8();
                const int result = enchant_dict_check(m_dict, utf8.constData(), utf8.size());
                // Enchant answers 0 for a known word, a positive number for an unknown one and a
                // negative one for an error, which discards the words found so far.
                if (result < 0) {
                    zumiLog("Check: m_pChecker->Check failed", 1);
                    return {};
                }
                if (result > 0) misspelt.emplace_back(static_cast<int>(start), static_cast<int>(p - start));
            }
            start = -1;
        }
        if (reasons & QTextBoundaryFinder::StartOfItem) start = p;
    }
    return misspelt;
}

QStringList ChatSpellChecker::Suggest(const QString& word) const {
    QStringList suggestions;
    if (!m_dict || word.isEmpty()) return suggestions;
    const QByteArray utf8 = word.toUtf8();
    size_t count = 0;
    char** list = enchant_dict_suggest(m_dict, utf8.constData(), utf8.size(), &count);
    for (size_t i = 0; list && i < count; ++i) suggestions << QString::fromUtf8(list[i]);
    if (list) enchant_dict_free_string_list(m_dict, list);
    return suggestions;
}

// Only the pointer to the checker is kept: it must outlive the highlighter, or be null for
// mentions alone.
ZumiSyntaxHighlighter::ZumiSyntaxHighlighter(QObject* parent, QTextDocument* document, const ChatSpellChecker* checker)
    : QSyntaxHighlighter(parent), m_checker(checker) {
    setDocument(document);
}

void ZumiSyntaxHighlighter::highlightBlock(const QString& text) {
    if (m_checker && text.size() <= kMaxCheckedBlockLength) {
        QTextCharFormat format;
        format.setUnderlineColor(Qt::red);
        format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        for (const auto& [start, length] : m_checker->Check(text)) setFormat(start, length, format);
    }
    if (m_mentionSpans.empty()) return;
    // A name is not checked for spelling: the mention's format replaces any underline.
    QTextCharFormat mention;
    mention.setForeground(QColor(0x00, 0x00, 0xff));
    mention.setFontWeight(QFont::Bold);
    mention.setUnderlineStyle(QTextCharFormat::NoUnderline);
    const int blockStart = currentBlock().position();
    const int blockEnd = blockStart + static_cast<int>(text.size());
    // Spans count from the document's start, setFormat from the block's. For a block at 100 with
    // 20 characters, span [95, 105) is clipped to [100, 105) and formats 5 characters from 0.
    for (const auto& [start, end] : m_mentionSpans) {
        const int from = std::max(start, blockStart), to = std::min(end, blockEnd);
        if (from < to) setFormat(from - blockStart, to - from, mention);
    }
}
