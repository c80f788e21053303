#pragma once
// Spelling for the chat input box through Enchant 2: one dictionary for the UI language,
// none when that language has no dictionary (no underline, no suggestions).
#include <QString>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <string>
#include <utility>
#include <vector>

struct str_enchant_broker;
struct str_enchant_dict;

class ChatSpellChecker {
public:
    // language: a tag such as "de_DE"; empty means "en_US".
    explicit ChatSpellChecker(std::string language);
    ~ChatSpellChecker();
    ChatSpellChecker(const ChatSpellChecker&) = delete;
    ChatSpellChecker& operator=(const ChatSpellChecker&) = delete;

    bool HasEngine() const { return m_dict != nullptr; }
    const std::string& Language() const { return m_language; }
    // Misspellings as (start, length) in UTF-16 code units of text.
    std::vector<std::pair<int, int>> Check(const QString& text) const;
    QStringList Suggest(const QString& word) const;

private:
    std::string m_language;
    str_enchant_broker* m_broker = nullptr;
    str_enchant_dict* m_dict = nullptr;
};

// The UI language as a dictionary tag ("de-DE" gives "de_DE").
std::string ChatSpellLanguage();

class ZumiSyntaxHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // Longer blocks are left unchecked: checking runs on the GUI thread at every keystroke.
    static constexpr int kMaxCheckedBlockLength = 10000;
    ZumiSyntaxHighlighter(QObject* parent, QTextDocument* document, const ChatSpellChecker* checker);

    // Mention ranges [start, end) in document positions, drawn blue and bold over the text
    // (a layout format: the text, its formats and the undo history stay as typed).
    void SetMentionSpans(std::vector<std::pair<int, int>> spans) { m_mentionSpans = std::move(spans); }

protected:
    void highlightBlock(const QString& text) override;

private:
    const ChatSpellChecker* m_checker;
    std::vector<std::pair<int, int>> m_mentionSpans;
};
