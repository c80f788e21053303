// The flag-word message box: built from the platform's mapping, shown on the Qt thread and
// reached from other threads through zplat::MessageBox.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <thread>

#include "Platform/MessageBox.h"
#include "QtGUITestSupport.h"
#include "Windows/QtGUI/ZumiMessageBox.h"

namespace {
using B = QMessageBox::StandardButton;
using namespace zplat;

// Returns the box's standard buttons in sorted order, because the order in which a box lists them
// is a matter of its layout and not of the flags.
QList<B> Buttons(QMessageBox& box) {
    QList<B> result;
    for (QAbstractButton* b : box.buttons()) result.append(box.standardButton(b));
    std::sort(result.begin(), result.end());
    return result;
}

// Runs each test with the Qt service up and a hook that can answer boxes in place of a user. The
// hook is called with the box once it is showing, and whatever it clicks becomes the answer.
class FlagMessageBoxTest : public QtGUIFixture {
protected:
    void TearDown() override {
        // The hook refers to this fixture or to a test's locals, so it is removed before the
        // service goes down and the fixture dies.
        SetFlagMessageBoxHook(nullptr);
        QtGUIFixture::TearDown();
    }
    // Answers the next boxes by pressing this button, recording what they showed.
    void AnswerWith(B button) {
        SetFlagMessageBoxHook([this, button](QMessageBox& box) {
            // Both conditions go into one flag: the hook must run on the Qt thread and the box
            // must already be visible.
            shownOnQtThread = IsInQtThread() && box.isVisible();
            shownText = box.text();
            // button() is null when the box has no such button, and then nothing is clicked.
            if (QAbstractButton* b = box.button(button)) b->click();
        });
    }
    // Written by the hook on the Qt thread. A test reads these after the call that showed the box
    // has returned, so the two threads do not meet here.
    bool shownOnQtThread = false;
    QString shownText;
};

TEST_F(FlagMessageBoxTest, FlagWordBuildsButtonsIconAndDefault) {
    // Each row is a flag word with the buttons, icon and default button it must produce. Yes/No
    // with the second button as default gives No, while a default position beyond the last button
    // falls back to the first: the fourth of Yes, No, Cancel gives Yes.
    struct Case {
        unsigned flags;
        QList<B> buttons;
        QMessageBox::Icon icon;
        B defaultButton;
    } cases[] = {
        {0, {B::Ok}, QMessageBox::NoIcon, B::Ok},
        {kBoxOkCancel, {B::Ok, B::Cancel}, QMessageBox::NoIcon, B::Ok},
        {kBoxOkCancel | kBoxIconInformation, {B::Ok, B::Cancel}, QMessageBox::Information, B::Ok},
        {kBoxOkCancel | kBoxRetryCancel, {B::Retry, B::Cancel}, QMessageBox::NoIcon, B::Retry},  // 0x4 wins
        {kBoxYesNo | kBoxDefaultButton2, {B::Yes, B::No}, QMessageBox::NoIcon, B::No},
        {kBoxYesNo | kBoxDefaultButton2 | kBoxIconWarning, {B::Yes, B::No}, QMessageBox::Warning, B::No},
        {kBoxYesNoCancel | kBoxIconError, {B::Yes, B::No, B::Cancel}, QMessageBox::Critical, B::Yes},
        {kBoxYesNoCancel | kBoxIconError | kBoxDefaultButton4, {B::Yes, B::No, B::Cancel}, QMessageBox::Critical,
         B::Yes},
        {kBoxIconWarning, {B::Ok}, QMessageBox::Warning, B::Ok},
        {kBoxIconInformation, {B::Ok}, QMessageBox::Information, B::Ok},
        {kBoxIconError | kBoxIconWarning, {B::Ok}, QMessageBox::Warning, B::Ok},  // styles OR-ed
        {kBoxOkCancel | kBoxDefaultButton4, {B::Ok, B::Cancel}, QMessageBox::NoIcon, B::Ok},  // no fourth button
    };
    OnQt([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.flags);
            auto box = BuildFlagMessageBox(c.flags, "text", "caption");
            // The lines below dereference the box, and a failed assertion here leaves the closure
            // before they run.
            ASSERT_TRUE(box);
            QList<B> expected = c.buttons;
            // Sorted like the result of Buttons, so the rows can list buttons in reading order.
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Buttons(*box), expected);
            EXPECT_EQ(box->icon(), c.icon);
            ASSERT_TRUE(box->defaultButton());
            EXPECT_EQ(box->standardButton(box->defaultButton()), c.defaultButton);
            EXPECT_EQ(box->text(), "text");
            EXPECT_EQ(box->windowTitle(), "caption");
        }
    });
}

TEST_F(FlagMessageBoxTest, FlagWordModalityAndDirection) {
    OnQt([] {
        auto box = BuildFlagMessageBox(kBoxSystemModal | kBoxRightToLeft, "t", "c");
        ASSERT_TRUE(box);
        // The system-modal flag becomes application modality in Qt.
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(box->layoutDirection(), Qt::RightToLeft);
        // The control: without the flag the direction stays left to right.
        EXPECT_EQ(BuildFlagMessageBox(0, "t", "c")->layoutDirection(), Qt::LeftToRight);
    });
}

TEST_F(FlagMessageBoxTest, ButtonBitsNamingNoSetCannotBeShown) {
    // Yes/No plus Yes/No/Cancel add up to a style with no buttons.
    OnQt([] {
        EXPECT_EQ(BuildFlagMessageBox(kBoxYesNo | kBoxYesNoCancel, "t", "c"), nullptr);
        // The same flag word is tried at each level: building gives null, and showing turns that
        // into kAnswerNone. No hook is set, since there is no box to answer.
        EXPECT_EQ(ShowFlagMessageBox(kBoxYesNo | kBoxYesNoCancel, "t", "c"), kAnswerNone);
    });
    // This call comes from the test's own thread and must give the same answer through the
    // platform entry point.
    EXPECT_EQ(zplat::MessageBox(kBoxYesNo | kBoxYesNoCancel, "bad", "Zumi"), kAnswerNone);
}

TEST_F(FlagMessageBoxTest, ShownBoxAnswersWithTheClickedButton) {
    // Each row clicks one button and names the platform answer it must be translated to.
    struct Case { unsigned flags; B click; int answer; } cases[] = {
        {0, B::Ok, kAnswerOk},
        {kBoxOkCancel, B::Cancel, kAnswerCancel},
        {kBoxRetryCancel, B::Retry, kAnswerRetry},
        {kBoxYesNo, B::Yes, kAnswerYes},
        {kBoxYesNoCancel, B::No, kAnswerNo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // The hook has to be in place before the box opens, because ShowFlagMessageBox returns
        // only once the box is answered.
        AnswerWith(c.click);
        OnQt([&] { EXPECT_EQ(ShowFlagMessageBox(c.flags, "Proceed?", "Zumi"), c.answer); });
    }
}

TEST_F(FlagMessageBoxTest, EscapeOnOkCancelAnswersCancel) {
    SetFlagMessageBoxHook([](QMessageBox& box) {
        // No button is clicked here. The box itself has to map Escape to its Cancel button.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&box, &esc);
    });
    OnQt([] { EXPECT_EQ(ShowFlagMessageBox(kBoxOkCancel, "t", "c"), kAnswerCancel); });
}

TEST_F(FlagMessageBoxTest, ACoreThreadsBoxIsShownOnTheQtThreadAndAnswered) {
    AnswerWith(B::No);
    // Starts at -1, so that an answer that was never stored does not pass for a real one.
    int answer = -1;
    std::thread core([&] { answer = zplat::MessageBox(kBoxYesNo | kBoxIconWarning, "Delete it?", "Zumi"); });
    // Waiting here does not block the box, which lives on the service's Qt thread and not on this
    // one.
    core.join();
    EXPECT_TRUE(shownOnQtThread);
    EXPECT_EQ(shownText, "Delete it?");
    EXPECT_EQ(answer, kAnswerNo);
}

// A core thread's box carries a patient's name as the clinic holds it: its words are shown
// as they came, also words that read as markup.
TEST_F(FlagMessageBoxTest, TheTextIsShownLetterForLetter) {
    // The first text is plain and the second contains tags, which a label that guesses its format
    // would render instead of showing.
    for (const std::string& text : {std::string("User Ann Lee can not accept your call."),
                                   std::string("User <b>Ann</b> <img src=\"/etc/zumi.png\"> can not accept your call.")}) {
        QString shown;
        // Starts as true, so the test fails if the label is not found.
        bool asMarkup = true;
        SetFlagMessageBoxHook([&](QMessageBox& box) {
            // This is the object name QMessageBox gives to the label that holds its text.
            if (const auto* label = box.findChild<QLabel*>("qt_msgbox_label")) {
                shown = label->text();
                // AutoText decides by content, so it counts as markup only when Qt would take this
                // text for rich text. With the tagged text that would hide the tags.
                asMarkup = label->textFormat() == Qt::RichText ||
                           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            }
            // Clicked even when the label was not found, since otherwise the box would stay open
            // and the join below would never return.
            if (QAbstractButton* ok = box.button(B::Ok)) ok->click();
        });
        int answer = -1;
        std::thread core([&] { answer = zplat::MessageBox(kBoxForeground, text, "Call Failed"); });
        core.join();
        EXPECT_EQ(kAnswerOk, answer);
        EXPECT_EQ(text, shown.toStdString());
        EXPECT_FALSE(asMarkup) << text;
    }
}

TEST_F(FlagMessageBoxTest, AfterStopTheHeadlessSinkAnswersAgain) {
    QtGUI::Instance()->StopService();
    // Set to an answer the test can recognise, which shows that the call no longer goes to a Qt
    // box.
    SetHeadlessMessageBoxAnswer(kAnswerOk);
    EXPECT_EQ(zplat::MessageBox(0, "text", "caption"), kAnswerOk);
    // The setting outlives this test, so it is put back for the ones that follow.
    SetHeadlessMessageBoxAnswer(kAnswerNone);
}
}  // namespace
