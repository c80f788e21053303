/*
 * Checks how message box flags become a Qt box style, and how a question asked on one thread is
 * answered through a box on the Qt thread. The style cases call the conversion directly, while the
 * presenter cases go through zplat::MessageBox with the service running, then with it stopped.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <atomic>
#include <thread>

#include "Platform/MessageBox.h"
#include "QtGUITestSupport.h"
#include "Windows/QtGUI/QtMessageBox.h"

using namespace QtMessageBoxFlags;

TEST(QtMessageBoxStyle, FromFlags) {
    struct Case {
        unsigned flags;
        bool valid;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::Icon icon;
    };
    // Combined flags need a rule: OkCancel with RetryCancel gives Retry and Cancel, YesNo with
    // YesNoCancel is invalid, and default button 4 of three falls back to the first, Yes.
    const Case cases[] = {
        {0, true, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::NoIcon},
        {kOkCancel | kIconInformation, true, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok,
         QMessageBox::Information},
        {kOkCancel | kRetryCancel, true, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry,
         QMessageBox::NoIcon},
        {kYesNo | kDefaultButton2 | kIconWarning, true, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
         QMessageBox::Warning},
        {kYesNoCancel | kIconError | kDefaultButton4, true, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         QMessageBox::Yes, QMessageBox::Critical},
        {kYesNo | kYesNoCancel, false, {}, QMessageBox::NoButton, QMessageBox::NoIcon},
    };
    for (const Case& c : cases) {
        const QtMessageBoxStyle s = QtMessageBoxStyleFromFlags(c.flags);
        EXPECT_EQ(s.valid, c.valid) << std::hex << c.flags;
        // The remaining columns of an invalid row are fillers, so they are not compared.
        if (!c.valid) continue;
        EXPECT_EQ(s.buttons, c.buttons) << std::hex << c.flags;
        EXPECT_EQ(s.defaultButton, c.defaultButton) << std::hex << c.flags;
        EXPECT_EQ(s.icon, c.icon) << std::hex << c.flags;
    }
    EXPECT_TRUE(QtMessageBoxStyleFromFlags(kRightToLeft).rightToLeft);
    EXPECT_TRUE(QtMessageBoxStyleFromFlags(kSystemModal).applicationModal);
}

using QtMessageBoxPresenter = QtGUIFixture;

TEST_F(QtMessageBoxPresenter, ABoxFromAnyThreadIsShownOnTheQtThreadAndAnswered) {
    // Presses "No" on the box once it is up.
    std::atomic<bool> clicked{false};
    // Tries again every 10 ms until a box is visible. Each timer holds a copy that refers back to
    // this local, which must therefore outlive the last retry.
    std::function<void()> pressNo = [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible()) {
                EXPECT_EQ(box->text(), "Delete it?");
                box->button(QMessageBox::No)->click();
                clicked = true;
                return;
            }
        }
        QTimer::singleShot(10, pressNo);
    };
    // Posted because a single-shot timer fires on the thread that starts it, and widgets may be
    // touched only on the Qt thread.
    QtGUIThread::PostEvent([&] { QTimer::singleShot(10, pressNo); });
    int answer = -1;
    std::thread asker([&] { answer = zplat::MessageBox(kYesNo | kIconWarning, "Delete it?", "Zumi"); });
    asker.join();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(answer, zplat::kAnswerNo);
    // No presser is armed any more, so this must return without waiting for a click.
    EXPECT_EQ(zplat::MessageBox(kYesNo | kYesNoCancel, "bad", "Zumi"), zplat::kAnswerNone);
}

TEST_F(QtMessageBoxPresenter, AfterStopTheHeadlessSinkAnswersAgain) {
    QtGUI::Instance()->StopService();
    zplat::SetHeadlessMessageBoxAnswer(zplat::kAnswerOk);
    EXPECT_EQ(zplat::MessageBox(0, "text", "caption"), zplat::kAnswerOk);
    // Put back so that the Ok set above does not answer boxes in later tests.
    zplat::SetHeadlessMessageBoxAnswer(zplat::kAnswerNone);
}
