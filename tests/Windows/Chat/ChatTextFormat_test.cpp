/*
 * Checks how chat text becomes HTML, which mention ranges are accepted, what documents may load
 * and which addresses become links. The conversion cases come from a text file:
 * ChatFormatReadCases parses it, ChatFormatUnescape decodes its text and html fields, and the
 * golden test compares each result before loading it into a recording document. The other tests
 * carry their inputs inline or build them in a temporary folder.
 */
#include "Windows/Chat/chat_display/ChatTextFormat.h"

#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <QTextDocument>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "ChatTestSupport.h"

namespace {

// A document that notes every resource it is asked for and loads none.
class ChatFormatRecordingDocument : public QTextDocument {
public:
    std::vector<QUrl> requests;

protected:
    QVariant loadResource(int /*type*/, const QUrl& name) override {
        requests.push_back(name);
        return QVariant();
    }
};

std::string ChatFormatUnescape(const std::string& text) {
    QString out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            // Collect the UTF-8 run up to the next escape.
            size_t end = text.find('\\', i);
            // A lone backslash at the very end escapes nothing and stays in the run as plain text.
            if (end == std::string::npos || end + 1 >= text.size()) end = text.size();
            if (end == i) end = i + 1;
            // The run is decoded in one go, since the bytes of a multi-byte character decoded one
            // by one would turn into replacement characters.
            out += QString::fromUtf8(text.data() + i, static_cast<qsizetype>(end - i));
            i = end - 1;
            continue;
        }
        const char c = text[++i];
        if (c == 'n') out += u'\n';
        else if (c == 'r') out += u'\r';
        else if (c == 't') out += u'\t';
        else if (c == '\\') out += u'\\';
        else if (c == 'u' || c == 'U') {
            const size_t digits = c == 'u' ? 4 : 8;
            const char32_t code = static_cast<char32_t>(std::stoul(text.substr(i + 1, digits), nullptr, 16));
            // A code above U+FFFF becomes a surrogate pair, so one escape can add two QChars.
            out += QString::fromUcs4(&code, 1);
            i += digits;
        }
    }
    return out.toStdString();
}

struct ChatFormatCase {
    std::string name, text, html;
    std::vector<MentionRange> mentions;
    bool links = true, nbsp = false;
};

// The list starts with one empty case, so the first needs no "====" before it, while a separator
// after the last would add an empty case. A file that can't be opened also yields just that one.
std::vector<ChatFormatCase> ChatFormatReadCases() {
    std::ifstream in(std::string(ZUMI_TEST_DATA_DIR) + "/chat_html/cases.txt");
    std::vector<ChatFormatCase> cases(1);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "====") {
            cases.emplace_back();
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string field = line.substr(0, colon);
        // Skips the colon and the space after it: "text: hi" has its colon at 4 and its value from
        // 6. A bare "text:" is too short for that and gives an empty value, where substr would
        // throw.
        std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        auto& c = cases.back();
        if (field == "name") c.name = value;
        else if (field == "text") c.text = ChatFormatUnescape(value);
        else if (field == "html") c.html = ChatFormatUnescape(value);
        else if (field == "links") c.links = value == "1";
        else if (field == "nbsp") c.nbsp = value == "1";
        else if (field == "mentions") {
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ',')) {
                // For "x:0:2", a is 1 and b is 3, giving the name "x", begin 0 and end 2. A name
                // can hold neither a colon nor a comma.
                const size_t a = item.find(':'), b = item.find(':', a + 1);
                c.mentions.push_back({item.substr(0, a), std::stoi(item.substr(a + 1, b - a - 1)), std::stoi(item.substr(b + 1))});
            }
        }
    }
    return cases;
}

class ChatTextFormatTest : public ChatModelTest {};

TEST_F(ChatTextFormatTest, GoldenCasesAndNoResourceRequests) {
    const auto cases = ChatFormatReadCases();
    // Stops a missing or cut-off case file from passing with next to nothing compared.
    ASSERT_GE(cases.size(), 25u);
    for (const auto& c : cases) {
        const std::string html = ConvertToHtml(c.text, c.mentions, c.links, c.nbsp);
        EXPECT_EQ(html, c.html) << c.name;
        ChatFormatRecordingDocument document;
        document.setHtml(QString::fromStdString(html));
        document.toPlainText();
        EXPECT_TRUE(document.requests.empty()) << c.name;
    }
}

TEST_F(ChatTextFormatTest, BadMentionRangesAreDroppedWithOneLogLine) {
    // The literal is split because "c" and "d" are hex digits and would be read as part of the
    // \x80 escape.
    const QString text = QString::fromUtf8("ab\xF0\x9F\x98\x80" "cd");
    // Offsets count UTF-16 units: the emoji takes 2 and 3, and the length is 6. So {0, 3} and {3,
    // 5} cut the pair, {-1, 1} starts too early and {5, 7} ends too late. The two survivors come
    // back ordered by begin, not as given.
    const auto kept = ValidMentionRanges(text, {{"x", 0, 3}, {"x", 2, 4}, {"x", 3, 5}, {"x", -1, 1}, {"x", 5, 7}, {"x", 0, 2}});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].begin, 0);
    EXPECT_EQ(kept[0].end, 2);
    EXPECT_EQ(kept[1].begin, 2);
    EXPECT_EQ(kept[1].end, 4);
}

TEST_F(ChatTextFormatTest, PlainTextDocumentLoadsNoFile) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("secret.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("secret");
    file.close();
    ChatPlainTextDocument document;
    EXPECT_FALSE(document.resource(QTextDocument::StyleSheetResource, QUrl::fromLocalFile(path)).isValid());
    // The base document reads the file: the override is what keeps it out.
    QTextDocument plain;
    EXPECT_TRUE(plain.resource(QTextDocument::StyleSheetResource, QUrl::fromLocalFile(path)).isValid());

    // An image named by a plain path is not opened by Qt's own image handler either: laid out,
    // a FIFO there would block this thread for good.
    const QString fifo = folder.filePath("pipe");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    ChatPlainTextDocument html;
    html.setHtml(QString("<img src=\"%1\"><img src=\"%2\">x").arg(fifo, path));
    html.setTextWidth(200);
    // Asking for the size forces the layout, the point where images are fetched. Getting past this
    // line is the real check: an opened FIFO without a writer would hang the test, not fail it.
    EXPECT_GT(html.size().height(), 0);
}

TEST_F(ChatTextFormatTest, LinkifyLinksOnlyWebAddresses) {
    struct Case {
        const char* text;
        bool linked;
    } cases[] = {
        {"http://example.com/", true},   {"https://example.com/", true}, {"www.example.com", true},
        {"example.com/xy", true},         {"file:///etc/passwd", false}, {"smb://host/share", false},
        {"javascript:alert(1)", false},  {"mailto:a@example.com", false}, {"ftp://example.com/x", false},
    };
    for (const auto& c : cases) {
        QString text = QString::fromUtf8(c.text);
        Linkify(text);
        EXPECT_EQ(text.contains("<a href="), c.linked) << c.text << " -> " << text.toStdString();
    }
}

}  // namespace
