/*
 * Drives QtMessageBox and QtFramelessMessageBox directly and checks what a user would notice:
 * which roles close the box, where the buttons stand, when the icon shows, what keypad Enter and
 * dragging do. TestBox hands made-up key and mouse events straight to the protected handlers and
 * counts window moves instead of starting them, so the outcome depends on no real input. Tests
 * that compare positions first show the box and let its layout run.
 */
#include "Windows/QtGUI/ZumiMessageBox.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

#include "QtTestApplication.h"
#include "Windows/QtGUI/FlowLayout.h"

namespace {
using B = QMessageBox::StandardButton;

class MessageBoxTest : public QtTest {
protected:
    // QSignalSpy can record a signal's argument only if its type is known to the meta-object
    // system, so the button pointer type is registered before each test.
    void SetUp() override { qRegisterMetaType<QAbstractButton*>(); }
};

// Counts the window moves it is asked to start.
class TestBox : public QtMessageBox {
public:
    using QtMessageBox::QtMessageBox;
    int moves = 0;
    void Key(int key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        keyPressEvent(&e);
    }
    void Mouse(QEvent::Type type, QPoint p) {
        // The left button is reported as held for every event type, even for a move after the
        // release. Such a move is ignored only if the box itself remembers that the press has
        // ended.
        QMouseEvent e(type, p, mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        if (type == QEvent::MouseButtonPress) mousePressEvent(&e);
        else if (type == QEvent::MouseMove) mouseMoveEvent(&e);
        else mouseReleaseEvent(&e);
    }

protected:
    bool p_BeginSystemMove() override { return ++moves, true; }
};

TEST_F(MessageBoxTest, RolesDecideWhoClosesTheBox) {
    TestBox box(QPixmap(), "Start chat", "With the selected contacts?");
    QPushButton* cancel = box.p_CreateButton("Cancel", QtMessageBox::kRoleCancel);
    QPushButton* confirm = box.p_CreateButton("Start", QtMessageBox::kRoleConfirm);
    QPushButton* extra = box.p_CreateButton("More", 2);
    EXPECT_EQ(cancel->objectName(), "cancelBtn");
    EXPECT_EQ(confirm->styleSheet(), "color:#FF5454;");
    EXPECT_EQ(extra->minimumWidth(), 70);
    QSignalSpy spy(&box, &QtMessageBox::buttonClicked);

    box.show();
    // A button with role 2 is signalled and recorded like the others but leaves the box open.
    extra->click();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(box.ClickedButton(), extra);
    EXPECT_TRUE(box.isVisible());
    confirm->click();
    EXPECT_EQ(box.ClickedButton(), confirm);
    EXPECT_FALSE(box.isVisible());
    // Confirm has hidden the box, so it is shown again; otherwise the check after the cancel click
    // would pass without the click doing anything.
    box.show();
    cancel->click();
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(MessageBoxTest, ButtonsStandRightToLeftCancellingRightmost) {
    TestBox box(QPixmap(), "title", "description");
    QPushButton* cancel = box.p_CreateButton("Cancel", QtMessageBox::kRoleCancel);
    QPushButton* confirm = box.p_CreateButton("OK", QtMessageBox::kRoleConfirm);
    box.show();
    // Button positions are settled only once the layout has run, so x() is compared after this and
    // the event pass.
    box.adjustSize();
    QApplication::processEvents();
    EXPECT_GT(cancel->x(), confirm->x());
    box.hide();

    // The direction is switched only while the box is built and restored at once, so later tests
    // are not affected.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    TestBox rtl(QPixmap(), "title", "description");
    QApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(rtl.ButtonRow()->m_fromRight, 0);
    EXPECT_TRUE(rtl.Form().labTitle->alignment() & Qt::AlignRight);
    QPushButton* rtlCancel = rtl.p_CreateButton("Cancel", QtMessageBox::kRoleCancel);
    QPushButton* rtlConfirm = rtl.p_CreateButton("OK", QtMessageBox::kRoleConfirm);
    rtl.show();
    rtl.adjustSize();
    QApplication::processEvents();
    EXPECT_LT(rtlCancel->x(), rtlConfirm->x());  // buttons start at the left
}

TEST_F(MessageBoxTest, IconLabelShownOnlyForAnIcon) {
    TestBox plain(QPixmap(), "t", "d");
    // The box is never shown here, so isVisible() would be false for any label; isHidden() tells
    // whether the label itself was hidden.
    EXPECT_TRUE(plain.Form().labIcon->isHidden());
    QPixmap icon(20, 20);
    icon.fill(Qt::red);
    TestBox withIcon(icon, "t", "d");
    EXPECT_FALSE(withIcon.Form().labIcon->isHidden());
    EXPECT_EQ(withIcon.Form().labTitle->text(), "t");
    EXPECT_EQ(withIcon.windowTitle(), "t");
    EXPECT_EQ(withIcon.Form().labDescription->text(), "d");
}

TEST_F(MessageBoxTest, KeypadEnterTriggersEnterButtonReturnDoesNot) {
    TestBox box(QPixmap(), "t", "d");
    QPushButton* extra = box.p_CreateButton("More", 2);
    QPushButton foreign("elsewhere");
    box.SetEnterButton(&foreign);  // not one of the box's buttons: ignored
    box.Key(Qt::Key_Enter);
    EXPECT_EQ(box.ClickedButton(), nullptr);

    box.SetEnterButton(extra);
    // Return is tried while no button has been clicked yet, so a null ClickedButton() proves it
    // pressed nothing.
    box.Key(Qt::Key_Return);
    EXPECT_EQ(box.ClickedButton(), nullptr);
    box.Key(Qt::Key_Enter);
    EXPECT_EQ(box.ClickedButton(), extra);
}

TEST_F(MessageBoxTest, DragStartsMoveOnlyPastStartDistance) {
    TestBox box(QPixmap(), "t", "d");
    const int d = QApplication::startDragDistance();
    box.Mouse(QEvent::MouseButtonPress, QPoint(10, 10));
    // The start distance itself counts as a drag: with d = 10 a move to x = 19 starts nothing, and
    // one to x = 20 does.
    box.Mouse(QEvent::MouseMove, QPoint(10 + d - 1, 10));
    EXPECT_EQ(box.moves, 0);
    box.Mouse(QEvent::MouseMove, QPoint(10 + d, 10));
    EXPECT_EQ(box.moves, 1);
    box.Mouse(QEvent::MouseButtonRelease, QPoint(10 + d, 10));
    box.Mouse(QEvent::MouseMove, QPoint(50, 50));
    EXPECT_EQ(box.moves, 1);
}

TEST_F(MessageBoxTest, FramelessTitleMovesLeftInRightToLeft) {
    QtFramelessMessageBox ltr;
    QtFramelessMessageBox rtl;
    rtl.setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(ltr.TitleTextRect(20).left(), 30);
    EXPECT_EQ(rtl.TitleTextRect(20).left(), -30);
    // QRect::bottom() is top + height - 1, so a top of 0 and a height of 30 give 29.
    EXPECT_EQ(ltr.TitleTextRect(20).bottom(), 29);
    ltr.setWindowTitle("Close chat?");
    ltr.resize(300, 150);
    QImage image = ltr.grab().toImage();  // paints through the frameless title bar
    EXPECT_FALSE(image.isNull());
}
}  // namespace
