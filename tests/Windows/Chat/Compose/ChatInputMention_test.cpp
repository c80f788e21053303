// Mentions in the input box with real key events: "@" opens the room's members narrowed by the
// query, a choice writes the mention and its record, edits keep every record on its own text,
// and the bar sends the records as the message's mention ranges.
#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <functional>
#include <set>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ComposeTestSupport.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_widget/MentionList.h"

namespace {

using Record = std::tuple<std::string, int, int>;  // account, start, end

// Drives the chat input bar with synthetic key, mouse and input-method events, then checks what
// the box holds, what it draws bold and what the conversation receives. The fixture signs in
// alice, installs an address book and gives the box a four-person room. Typing "@" opens the
// popup, Return on a row writes a name with its records, and the next Return sends the message.
// The helpers show one mention from several sides: the popup's rows, the box's records and the
// bold ranges in the layout. Offsets are QString positions with the end excluded.
class MentionInputTest : public QtTest {
protected:
    void SetUp() override {
        SetCurrentXmppDomain("localhost");
        // The default user domain follows the XMPP domain only while nobody is signed in: read
        // before signing in, or a domain an earlier test of the process left would stay.
        ASSERT_EQ(GetDefaultUserDomain(), "localhost");
        UID::SetMyself(UID("alice", "localhost", "desk"));
        book = std::make_shared<CAddressBookModel>();
        CAddressBookModel::SetInstance(book);
        // The names expected in the popup come from these parts: "bob" and "Stone" show as "bob
        // Stone", and an empty last name leaves "Ann" with no trailing blank. Alice is added too,
        // so she is missing from the popup as the signed-in user and not as an unknown contact.
        for (auto [account, first, last] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"alice", "Alice", "Me"}, {"ann", "Ann", ""}, {"bob", "bob", "Stone"}, {"carl", "Carl", "Lane"}})
            book->AddContactLocal(account, GetDefaultUserDomain(), first, last, "", true);
        members = std::make_unique<MUCChatMemberListModel>(UIDBare("team_chat", GetDefaultConferenceDomain()));
        // The order given here differs from the one the popup test expects (Ann, bob Stone, Carl
        // Lane), so that test notices a list left unsorted. A byte-wise sort of the names would
        // put the lower-case "bob" last and fail as well.
        members->SetParticipants({U("alice"), U("carl"), U("ann"), U("bob")});
        for (const char* a : {"alice", "ann", "bob", "carl"}) members->SetMemberStatus(U(a), 1);

        bar = std::make_unique<ChatInputBoxBar>(&conversation);
        conversation.layout()->addWidget(bar.get());
        bar->SetChatSendInterface(&conversation);
        box()->SetConnected(true);
        box()->SetMentionMemberModel(members.get());
        conversation.resize(600, 200);
        conversation.show();
        box()->setFocus();
    }
    // The bar goes first, while the address book and the signed-in user are still in place.
    // Deleting a child widget takes it out of its parent, so conversation does not delete it
    // again. Signing out matters to the next SetUp, which reads the default domain before it signs
    // in.
    void TearDown() override {
        bar.reset();
        CAddressBookModel::SetInstance(nullptr);
        UID::SetMyself(UID());
    }
    static UIDBare U(const std::string& account) { return UIDBare(account, GetDefaultUserDomain()); }
    static std::string Bare(const std::string& account) { return account + "@" + GetDefaultUserDomain(); }
    ChatInputBox* box() { return bar->inputbox; }

    // The popup's rows as shown, "[All]" for the everybody row.
    std::vector<std::string> Shown() {
        std::vector<std::string> names;
        QAbstractItemModel* model = box()->MentionPopup()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            // value() gives a null pointer when the variant holds no such type, which is how the
            // everybody row is told from a member's row.
            auto member = model->index(row, 0).data(MUCMemberRole).value<std::shared_ptr<MUCUserUIData>>();
            names.push_back(member ? member->GetDisplayName() : "[All]");
        }
        return names;
    }
    // Keeps the order of m_mentions. A test that expects several records on one span puts the
    // result in a set before comparing.
    std::vector<Record> Records() {
        std::vector<Record> records;
        for (const ChatMention& m : box()->m_mentions) records.emplace_back(m.account, m.start, m.end);
        return records;
    }
    // Ranges drawn as mentions (bold blue), in document positions.
    std::vector<std::pair<int, int>> Drawn() {
        std::vector<std::pair<int, int>> spans;
        // Layout formats count from the start of their block, so block.position() is added to get
        // the document positions that the records use. formats() lists the layout's additional
        // formats, so bold set as a character format of the document itself would not be found
        // here.
        for (QTextBlock block = box()->document()->begin(); block.isValid(); block = block.next())
            for (const QTextLayout::FormatRange& range : block.layout()->formats())
                if (range.format.fontWeight() == QFont::Bold)
                    spans.emplace_back(block.position() + range.start, block.position() + range.start + range.length);
        return spans;
    }
    void Keys(const std::vector<Qt::Key>& keys) {
        for (Qt::Key key : keys) QTest::keyClick(box(), key);
    }

    // Fields are destroyed in reverse order: this scope outlives everything below it, and the bar
    // goes before the conversation it sends through. Keep that order when adding a field.
    ComposeSettingsScope scope;
    std::shared_ptr<CAddressBookModel> book;
    std::unique_ptr<MUCChatMemberListModel> members;
    RecordingConversation conversation;
    std::unique_ptr<ChatInputBoxBar> bar;
};

TEST_F(MentionInputTest, AtOpensThePopupNarrowedByTheQueryUntilTheAtIsGone) {
    QTest::keyClicks(box(), "hi @");
    ASSERT_NE(nullptr, box()->MentionPopup());
    EXPECT_TRUE(box()->MentionPopup()->isVisible());
    // The room has four participants, but alice is signed in and gets no row; the everybody row
    // makes up the fourth.
    EXPECT_EQ(Shown(), (std::vector<std::string>{"[All]", "Ann", "bob Stone", "Carl Lane"}));
    EXPECT_EQ(0, box()->MentionPopup()->currentIndex().row());

    QTest::keyClicks(box(), "ca");
    // The query filters the everybody row as well, so one row is left. Deleting both letters
    // brings back all four.
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Carl Lane"}));
    Keys({Qt::Key_Backspace, Qt::Key_Backspace});
    EXPECT_EQ(4u, Shown().size());
    QTest::keyClicks(box(), "x");
    EXPECT_TRUE(Shown().empty());
    // A query without a match empties the popup but leaves it open, so deleting the "x" could
    // still bring rows back.
    EXPECT_TRUE(box()->MentionPopup()->isVisible());
    // With no row left, Return sends the text as it is and the popup goes.
    QTest::keyClick(box(), Qt::Key_Return);
    ASSERT_EQ(1u, conversation.texts.size());
    EXPECT_EQ("hi @x", conversation.texts[0].text);
    EXPECT_FALSE(box()->MentionPopup()->isVisible());
    EXPECT_FALSE(box()->IsMentioning());

    QTest::keyClicks(box(), "@b");
    EXPECT_TRUE(box()->MentionPopup()->isVisible());
    QTest::keyClick(box(), Qt::Key_Escape);
    EXPECT_FALSE(box()->MentionPopup()->isVisible());
    EXPECT_FALSE(box()->IsMentioning());
    QTest::keyClicks(box(), " @");
    EXPECT_TRUE(box()->MentionPopup()->isVisible());
    QTest::keyClick(box(), Qt::Key_Backspace);
    EXPECT_FALSE(box()->MentionPopup()->isVisible());
    EXPECT_FALSE(box()->IsMentioning());

    // Several characters at once (a paste) open nothing.
    box()->textCursor().insertText("@bob");
    EXPECT_FALSE(box()->MentionPopup()->isVisible());
    QTest::keyClick(box(), Qt::Key_Return);
    ASSERT_EQ(2u, conversation.texts.size());
    // This text is what the steps above left: "@b" from the mention closed with Escape, the blank
    // of " @" whose "@" was deleted, and the inserted "@bob". Neither name was chosen from the
    // popup, so no range is sent.
    EXPECT_EQ("@b @bob", conversation.texts[1].text);
    EXPECT_TRUE(conversation.texts[1].markup.mentions.empty());
}

TEST_F(MentionInputTest, AChoiceWritesTheMentionAndTheBarSendsItsRange) {
    // In the second row the popup lists everybody, Ann, bob Stone and Carl Lane, so two Downs from
    // row 0 reach bob. His record 0..10 covers the ten characters of "@bob Stone" and leaves out
    // the blank written after them.
    const struct {
        const char* typed;
        std::vector<Qt::Key> keys;  // then Return picks the current row
        const char* text;           // the box afterwards, caret at its end
        std::set<Record> records;
        const char* sent;  // after typing "ok" and Return
    } cases[] = {
        {"hi @an", {}, "hi @Ann ", {{Bare("ann"), 3, 7}}, "hi @Ann ok"},
        {"@", {Qt::Key_Down, Qt::Key_Down}, "@bob Stone ", {{Bare("bob"), 0, 10}}, "@bob Stone ok"},
        {"x @ca", {Qt::Key_Up}, "x @Carl Lane ", {{Bare("carl"), 2, 12}}, "x @Carl Lane ok"},
        // Everybody but the signed-in user, all on one span.
        {"@", {}, "@All ", {{Bare("ann"), 0, 4}, {Bare("bob"), 0, 4}, {Bare("carl"), 0, 4}}, "@All ok"},
        // Leading blanks are trimmed: the ranges follow the sent text.
        {"   hello @A", {Qt::Key_Down}, "   hello @Ann ", {{Bare("ann"), 9, 13}}, "hello @Ann ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        conversation.texts.clear();
        QTest::keyClicks(box(), c.typed);
        Keys(c.keys);
        QTest::keyClick(box(), Qt::Key_Return);
        EXPECT_EQ(QString::fromUtf8(c.text), box()->toPlainText());
        EXPECT_EQ(box()->toPlainText().size(), box()->textCursor().position());
        EXPECT_FALSE(box()->MentionPopup()->isVisible());
        const std::vector<Record> records = Records();
        EXPECT_EQ(c.records, std::set<Record>(records.begin(), records.end()));
        ASSERT_FALSE(records.empty());
        // The everybody choice makes three records on one span, which is drawn once, so the first
        // record is enough to tell the expected range.
        EXPECT_EQ(Drawn(), (std::vector<std::pair<int, int>>{{std::get<1>(records[0]), std::get<2>(records[0])}}));
        // The Return that picks a row must be used up by the popup; only the next one sends.
        EXPECT_TRUE(conversation.texts.empty());

        QTest::keyClicks(box(), "ok");
        QTest::keyClick(box(), Qt::Key_Return);
        ASSERT_EQ(1u, conversation.texts.size());
        EXPECT_EQ(c.sent, conversation.texts[0].text);
        // Sent ranges count from the start of the trimmed text, the expected records from the
        // start of the box. lead is where the sent text begins in the box: 3 for "   hello @Ann ",
        // so a sent range 6..10 is compared as 9..13. In the other rows it is 0.
        const int lead = static_cast<int>(QString::fromUtf8(c.text).indexOf(QString::fromUtf8(c.sent).left(1)));
        std::set<Record> sent;
        for (const auto& m : conversation.texts[0].markup.mentions) sent.emplace(m.jid, m.begin + lead, m.end + lead);
        EXPECT_EQ(c.records, sent);
        EXPECT_TRUE(box()->toPlainText().isEmpty());
        // A record that outlived its text would cover letters of the next message.
        EXPECT_TRUE(box()->m_mentions.empty());
        // Text typed after sending is plain.
        QTest::keyClicks(box(), "plain");
        EXPECT_TRUE(Drawn().empty());
        box()->clear();
    }
}

// A member's name comes from the directory or the peer: a line break in it never reaches the
// message; the mention keeps the name's length and the rest of the name's letters.
TEST_F(MentionInputTest, ANameWithLineBreaksIsWrittenOnOneLine) {
    // Each break or tab becomes one blank, so the length is kept: "\r\n\t" gives three blanks. In
    // the last row the next-line character becomes a blank at the end of the name, and the blank
    // written after every mention follows it.
    const struct {
        const char* name;
        const char* text;  // the box after the choice
    } cases[] = {
        {"Ann", "hi @Ann "},  // beside them: a plain name
        {"Zo\xc3\xab \xf0\x9f\x98\x80", "hi @Zo\xc3\xab \xf0\x9f\x98\x80 "},
        {"Dana\nRoe", "hi @Dana Roe "},
        {"Dana\r\n\tRoe", "hi @Dana   Roe "},
        {"Dana\xe2\x80\xa8Roe\xc2\x85", "hi @Dana Roe  "},  // line separator, next line
    };
    for (const auto& c : cases) {
        box()->clear();
        box()->m_mentions.clear();
        QTest::keyClicks(box(), "hi @");
        ASSERT_TRUE(box()->IsMentioning()) << c.name;
        // Nobody in the room is called dana, so the handler is called directly with the name under
        // test instead of picking a popup row.
        box()->p_OnMentionParticipantSelected(Bare("dana"), c.name);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(text, box()->toPlainText()) << c.name;
        ASSERT_EQ(Records().size(), 1u) << c.name;
        const int start = std::get<1>(Records()[0]), end = std::get<2>(Records()[0]);
        EXPECT_EQ(start, 3) << c.name;
        // Positions count UTF-16 units. In the second row the emoji takes two, so the text has 11
        // units and the record runs from 3 to 10.
        EXPECT_EQ(end, text.size() - 1) << c.name << ": the record covers \"@\" and the whole name";
        QTest::keyClick(box(), Qt::Key_Return);
        ASSERT_FALSE(conversation.texts.empty());
        // Sending trims the text, so the expected value is trimmed too. The list of sent messages
        // grows from row to row, which is why the last one is read.
        EXPECT_EQ(QString::fromUtf8(c.text).trimmed().toStdString(), conversation.texts.back().text) << c.name;
        EXPECT_EQ(conversation.texts.back().text.find('\n'), std::string::npos) << c.name;
    }
}

// Each row rebuilds the same box, makes one edit and compares text, records and bold ranges. An
// edit that touches the mention drops its record, an edit before it shifts the record by the
// length changed, and an edit after it changes nothing. Removing the mention leaves its trailing
// blank, hence the two blanks in "hi  ok".
TEST_F(MentionInputTest, EditsKeepEveryRecordOnItsOwnText) {
    auto caretAt = [](int position) {
        return [position](ChatInputBox* b) {
            QTextCursor cursor = b->textCursor();
            cursor.setPosition(position);
            b->setTextCursor(cursor);
        };
    };
    // Both steps are captured by value, because the closures passed in are temporaries that are
    // gone when the row runs.
    auto then = [](std::function<void(ChatInputBox*)> first, std::function<void(ChatInputBox*)> second) {
        return [first, second](ChatInputBox* b) {
            first(b);
            second(b);
        };
    };
    auto key = [](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        return [k, mods](ChatInputBox* b) { QTest::keyClick(b, k, mods); };
    };
    auto type = [](const char* text) { return [text](ChatInputBox* b) { QTest::keyClicks(b, text); }; };
    // A separate cursor finds the point, so the box's own caret stays where it was until the
    // click. cursorRect() gives viewport coordinates, so the click goes to the viewport.
    auto click = [](int position) {
        return [position](ChatInputBox* b) {
            QTextCursor at(b->document());
            at.setPosition(position);
            QTest::mouseClick(b->viewport(), Qt::LeftButton, Qt::NoModifier, b->cursorRect(at).center());
        };
    };
    // Composes as an input method does: the first event shows uncommitted text, the second
    // replaces it with the committed string. Only the committed text may move a record, here by
    // one character from 3..7 to 4..8, and not by the two letters of "ni".
    auto compose = [](const char* commit) {
        return [commit](ChatInputBox* b) {
            QInputMethodEvent preedit("ni", {});
            QApplication::sendEvent(b, &preedit);
            QInputMethodEvent done;
            done.setCommitString(QString::fromUtf8(commit));
            QApplication::sendEvent(b, &done);
        };
    };
    // Starting from "hi @Ann ok" with Ann's record on 3..7.
    const struct {
        const char* name;
        std::function<void(ChatInputBox*)> edit;
        const char* text;  // nullptr: not checked
        std::vector<Record> records;
    } cases[] = {
        {"backspace after the mention", then(caretAt(7), key(Qt::Key_Backspace)), "hi  ok", {}},
        {"delete at its start", then(caretAt(3), key(Qt::Key_Delete)), "hi  ok", {}},
        {"click inside selects it whole", then(click(5), key(Qt::Key_Backspace)), "hi  ok", {}},
        {"typing over a click inside", then(click(4), type("Z")), "hi Z ok", {}},
        {"backspace before it moves it", then(caretAt(2), key(Qt::Key_Backspace)), "h @Ann ok", {{Bare("ann"), 2, 6}}},
        {"typing before it moves it", then(caretAt(0), type("so ")), "so hi @Ann ok", {{Bare("ann"), 6, 10}}},
        {"typing after it leaves it", then(caretAt(10), type("!")), "hi @Ann ok!", {{Bare("ann"), 3, 7}}},
        {"a word deleted out of it", then(caretAt(7), key(Qt::Key_Backspace, Qt::ControlModifier)), nullptr, {}},
        {"composed text before it moves it", then(caretAt(0), compose("好")), "好hi @Ann ok", {{Bare("ann"), 4, 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        box()->clear();
        box()->m_mentions.clear();
        QTest::keyClicks(box(), "hi @an");
        QTest::keyClick(box(), Qt::Key_Return);
        QTest::keyClicks(box(), "ok");
        ASSERT_EQ("hi @Ann ok", box()->toPlainText());
        ASSERT_EQ(Records(), (std::vector<Record>{{Bare("ann"), 3, 7}}));

        c.edit(box());
        if (c.text) {
            EXPECT_EQ(QString::fromUtf8(c.text), box()->toPlainText());
        }
        EXPECT_EQ(Records(), c.records);
        // Every record still covers "@" and the name.
        for (const auto& [account, start, end] : Records())
            EXPECT_EQ("@Ann", box()->toPlainText().mid(start, end - start));
        std::vector<std::pair<int, int>> expectedDrawn;
        for (const auto& [account, start, end] : c.records) expectedDrawn.emplace_back(start, end);
        // Rows that lose their record expect no bold range at all, so formatting left behind on
        // plain text fails here.
        EXPECT_EQ(Drawn(), expectedDrawn);
    }
}

}  // namespace
