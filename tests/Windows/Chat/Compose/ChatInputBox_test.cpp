// The input box with real key events: sending, line breaks, input-method text, pastes,
// heights, the state display, and spelling with the installed English dictionary.
#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>

#include "ComposeTestSupport.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/Chat/ChatSpellChecker.h"

namespace {

// Pastes without a clipboard: the box's own handler, called as paste() would.
struct PasteBox : ChatInputBox {
    using ChatInputBox::ChatInputBox;
    using ChatInputBox::insertFromMimeData;
};

// Tests the input box without its bar, from keys and input-method events to spelling marks and the
// context menu. The box prepares the text to send and signals it but does not empty itself, so a
// test can read both the signal and the text that stays. Most tests name the dictionary language
// outright, so the user's preferred language does not affect them. Spelling results are read from
// the document's layout formats, where the highlighter leaves them.
class InputBoxTest : public QtTest {
protected:
    ComposeSettingsScope scope;
};

// Underlined spans of a block, read back from the highlighter's formats.
std::vector<std::pair<int, int>> Underlines(const QTextBlock& block) {
    std::vector<std::pair<int, int>> spans;
    // Positions and lengths are in UTF-16 units from the start of the block, not of the document.
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
        if (range.format.underlineStyle() == QTextCharFormat::SingleUnderline)
            spans.emplace_back(range.start, range.length);
    return spans;
}

TEST_F(InputBoxTest, ReturnSendsTrimmedTextShiftEnterBreaksTheLine) {
    ChatInputBox box(nullptr, "en_US");
    box.SetConnected(true);
    box.show();
    box.setFocus();
    QSignalSpy sent(&box, &ChatInputBox::returnPressed);
    QSignalSpy keys(&box, &ChatInputBox::keyPressed);
    QTest::keyClicks(&box, "  hello");
    QTest::keyClick(&box, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&box, "world ");
    EXPECT_EQ(0, sent.count());
    EXPECT_EQ(15, keys.count());  // 13 letters and blanks, the Shift key, the line break
    EXPECT_EQ("  hello\nworld ", box.toPlainText());

    QTest::keyClick(&box, Qt::Key_Return);
    ASSERT_EQ(1, sent.count());
    // Only the outer blanks are trimmed; the line break inside the text is kept.
    EXPECT_EQ("hello\nworld", box.m_sendText);
    EXPECT_EQ("  hello\nworld ", box.toPlainText());  // the bar clears it, not the box
    // Enter on the keypad sends as Return does, even with Control held. The sending keys are not
    // reported through keyPressed, so the count grows by the Control key alone.
    QTest::keyClick(&box, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(2, sent.count());
    EXPECT_EQ(16, keys.count());  // the Control key only
}

TEST_F(InputBoxTest, AnInputMethodCommitHoldingAtIsPlainText) {
    ChatInputBox box(nullptr, "en_US");
    box.show();
    QSignalSpy changed(&box, &QTextEdit::textChanged);
    // Text being composed is not yet part of the document. The commit replaces it, so @an must not
    // remain beside the final text.
    QInputMethodEvent preedit("@an", {});
    QApplication::sendEvent(&box, &preedit);
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("@安"));
    QApplication::sendEvent(&box, &commit);
    EXPECT_EQ(QString::fromUtf8("@安"), box.toPlainText());
    EXPECT_TRUE(box.m_mentions.empty());
    // After the composition the box reports changes again.
    const int before = changed.count();
    QTest::keyClicks(&box, "x");
    EXPECT_GT(changed.count(), before);
}

TEST_F(InputBoxTest, HeightFollowsTheDocumentUpToEightySix) {
    ChatInputBox box(nullptr, "en_US");
    QSignalSpy updated(&box, &ChatInputBox::heightUpdated);
    // The height is the document's plus 6, without the fraction and with a ceiling of 86: 19.7
    // gives 25, 79.9 gives 85, and both 80 and 500 give 86.
    const std::pair<double, int> rows[] = {{0, 6}, {19.7, 25}, {79.9, 85}, {80, 86}, {500, 86}};
    for (const auto& [document, height] : rows) {
        SCOPED_TRACE(document);
        // The slot is called by its name in a string, so renaming it would still compile and fail
        // only when the test runs.
        QMetaObject::invokeMethod(&box, "updateInputHeight", Q_ARG(QSizeF, QSizeF(100, document)));
        // Equal minimum and maximum heights fix the box at that size, so a layout cannot stretch
        // or shrink it.
        EXPECT_EQ(height, box.minimumHeight());
        EXPECT_EQ(height, box.maximumHeight());
    }
    // One signal comes for each call, even for the last one, where the height stays at 86.
    EXPECT_EQ(5, updated.count());
    box.resize(300, 25);
    box.show();
    for (int i = 0; i < 12; ++i) box.append("line");
    EXPECT_EQ(86, box.maximumHeight());
}

TEST_F(InputBoxTest, PastesInsertTextButNotFilePathsAndAlwaysReportTheData) {
    PasteBox box(nullptr, "en_US");
    QSignalSpy reported(&box, &ChatInputBox::OnInsertFromMimeData);
    QMimeData file;
    // A copied file often brings its path along as text. Since the link is local, that text is not
    // inserted.
    file.setText("/home/u/report.pdf");
    file.setUrls({QUrl::fromLocalFile("/home/u/report.pdf")});
    box.insertFromMimeData(&file);
    QMimeData web;
    web.setText("https://example.com");
    web.setUrls({QUrl("https://example.com")});
    box.insertFromMimeData(&web);
    QMimeData rich;
    // When both forms are offered the plain text is taken, so the bold markup does not enter the
    // box.
    rich.setHtml("<b>bold</b>");
    rich.setText("bold");
    box.insertFromMimeData(&rich);
    QMimeData picture;
    picture.setImageData(QImage(2, 2, QImage::Format_RGB32));
    box.insertFromMimeData(&picture);
    // The two inserted texts stand side by side; the file and the picture added nothing between or
    // after them.
    EXPECT_EQ("https://example.combold", box.toPlainText());
    EXPECT_FALSE(box.toHtml().contains("<b>"));
    // Pastes that insert no text are reported too, which lets a listener turn their data into
    // previews.
    EXPECT_EQ(4, reported.count());
}

TEST_F(InputBoxTest, StateDisplayTable) {
    struct Row {
        bool chatSendDisabled;
        int connectedCall;  // -1 none, 0 false, 1 true
        int mode;
        bool enabled;
        const char* placeholder;
    };
    // Disabled chat wins over both the connection and the priority mode, and a missing connection
    // makes the box wait.
    const Row rows[] = {
        {false, 1, 0, true, "Type your messages here"},
        {false, 1, 1, true, "Type a priority message"},
        {false, 0, 0, false, "Connecting ... please wait"},
        {true, 1, 0, false, "Chat features are disabled."},
        {true, 0, 1, false, "Chat features are disabled."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.placeholder);
        ZumiRuntimeSettings::Instance().disableChatSend = row.chatSendDisabled;
        ChatInputBox box(nullptr, "en_US");
        box.m_messageMode = row.mode;
        if (row.connectedCall >= 0) box.SetConnected(row.connectedCall == 1);
        // The mode was assigned straight to the member, which updates nothing by itself, so the
        // display is refreshed here.
        box.UpdateInputState();
        EXPECT_EQ(row.enabled, box.isEnabled());
        EXPECT_EQ(row.placeholder, box.placeholderText());
    }
}

TEST_F(InputBoxTest, MisspellingsAreUnderlinedPerBlockWithTheRealDictionary) {
    ChatInputBox box(nullptr, "en_US");
    // Without an engine nothing would be underlined, and the checks for empty spans below would
    // pass for the wrong reason.
    ASSERT_TRUE(box.SpellChecker()->HasEngine()) << "hunspell-en-us is part of the project's setup";
    box.setPlainText("teh cat");
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 3}}), Underlines(box.document()->firstBlock()));
    box.setPlainText(QString::fromUtf8("good \xF0\x9F\x98\x80 words\nrecieve it"));
    EXPECT_TRUE(Underlines(box.document()->firstBlock()).empty());
    // The second line is a block of its own, so the misspelt word starts at 0 again.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 7}}), Underlines(box.document()->firstBlock().next()));
    box.setPlainText(QString::fromUtf8("\xF0\x9F\x98\x80 teh"));
    // The emoji takes two UTF-16 units, 0 and 1, and the blank is 2, so the word starts at 3.
    // Counting it as one character would shift the underline.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 3}}), Underlines(box.document()->firstBlock()));

    // Over the bound a block is left alone.
    QString huge;
    while (huge.size() <= ZumiSyntaxHighlighter::kMaxCheckedBlockLength) huge += "teh ";
    box.setPlainText(huge);
    EXPECT_TRUE(Underlines(box.document()->firstBlock()).empty());

    ChatInputBox unknown(nullptr, "xx_XX");
    EXPECT_FALSE(unknown.SpellChecker()->HasEngine());
    // The preferred language is shared state, so it is saved here and put back once the box made
    // from it has been checked.
    const std::string preferred = GetPreferredLanguage();
    SetPreferredLanguage("en-US");
    // Made without a language, the box takes the preferred one and turns en-US into the
    // dictionary's form en_US.
    ChatInputBox fromUi;
    EXPECT_EQ("en_US", fromUi.SpellChecker()->Language());
    EXPECT_TRUE(fromUi.SpellChecker()->HasEngine());
    SetPreferredLanguage(preferred);
    unknown.setPlainText("teh cat");
    EXPECT_TRUE(Underlines(unknown.document()->firstBlock()).empty());
}

TEST_F(InputBoxTest, ASuggestionReplacesTheWordAndUndoesInOneStep) {
    ChatInputBox box(nullptr, "en_US");
    box.resize(300, 60);
    box.show();
    box.setPlainText("a teh cat");
    // Position 3 lies inside "teh", which covers 2 to 5. Its rectangle gives a point over the
    // word, so the menu can be asked for without a mouse.
    const QRect word = box.cursorRect([&] {
        QTextCursor c(box.document());
        c.setPosition(3);
        return c;
    }());
    std::unique_ptr<QMenu> menu(box.CreateContextMenu(word.center()));
    QStringList texts;
    QAction* the = nullptr;
    // The texts are gathered as well, so a failure shows what the menu offered in place of the
    // expected word.
    for (QAction* action : menu->actions()) {
        texts << action->text();
        if (action->text() == "the") the = action;
    }
    ASSERT_NE(nullptr, the) << texts.join("|").toStdString();
    EXPECT_EQ("Undo", texts[0]);
    EXPECT_EQ("Select All", texts.last());
    the->trigger();
    EXPECT_EQ("a the cat", box.toPlainText());
    // A single undo brings the old word back, so removing it and inserting the suggestion have to
    // count as one edit.
    box.undo();
    EXPECT_EQ("a teh cat", box.toPlainText());

    ChatInputBox unknown(nullptr, "xx_XX");
    unknown.setPlainText("teh");
    // Without a dictionary there are no suggestions, and the menu holds just its standard entries.
    std::unique_ptr<QMenu> plain(unknown.CreateContextMenu(QPoint(2, 2)));
    EXPECT_EQ(9, plain->actions().size());  // undo, redo, separator, cut, copy, paste, delete, separator, select all
}

}  // namespace
