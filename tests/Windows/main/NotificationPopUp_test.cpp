/*
 * Exercises the popup windows used when no notification server can be reached: their stacking,
 * texts, buttons, pictures, close timer and clicks. The stacking test goes through the service,
 * the others drive a popup of their own. Widgets are touched only inside OnQt, which runs the code
 * on the Qt thread and waits for it, while the test thread does the sleeping and polling and reads
 * the action log.
 */
#include "Windows/main/NotificationPopUp.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <chrono>
#include <thread>

#include "NotificationTestSupport.h"
#include "support/ButtonText.h"

using namespace std::chrono_literals;

namespace {

class NotificationPopUps : public NotificationFixture {
protected:
    void SetUp() override { Start(Server::None); }

    // A popup of its own, outside the service; deletes itself when closed.
    NotificationPopUp* NewPopup() {
        // Has to be called on the Qt thread, as it makes a widget. Clicks run their list directly,
        // without the service. Callers hold the popup in a QPointer, which turns null once it has
        // deleted itself.
        return new NotificationPopUp([](const CNotificationActionList& list) { RunNotificationActions(list); });
    }
};

TEST_F(NotificationPopUps, ElevenStackInNumericOrderAndAClosedOneLeavesNoGap) {
    for (int i = 0; i < 11; ++i) {
        notificationUIItemInfo_t info = Record("popup " + std::to_string(i));
        // Odd popups get two lines of text and even ones none, so their heights can differ and
        // each position has to be reckoned from the popup's own height.
        info.text = i % 2 ? "two\nlines" : "";
        EXPECT_EQ(service_->AddNotificationUI(info), "zumi" + std::to_string(i));
    }
    QRect area;
    std::vector<int> tops;
    OnQt([&] {
        area = QGuiApplication::primaryScreen()->availableGeometry();
        const std::vector<NotificationPopUp*> stack = service_->StackedPopups();
        ASSERT_EQ(stack.size(), 11u);
        // The stack grows upwards from the bottom edge, each popup taking its height plus 20. With
        // a bottom of 799 and heights of 60 the tops would be 719, 639, 559 and so on.
        int y = area.bottom();
        for (size_t i = 0; i < stack.size(); ++i) {
            // Eleven popups reach "zumi10", which sorted as text would come right after "zumi1"
            // and not last.
            EXPECT_EQ(stack[i]->Info().notificationId, "zumi" + std::to_string(i));
            y -= stack[i]->height() + 20;
            // Those the screen has no room for wait, hidden, instead of going past its top.
            if (y < area.top()) {
                EXPECT_FALSE(stack[i]->isVisible()) << i;
                // Hidden popups are entered as well, so that the index into tops stays equal to
                // the number in the id.
                tops.push_back(y);
                continue;
            }
            EXPECT_EQ(stack[i]->pos(), QPoint(area.right() - stack[0]->width() - 20, y)) << i;
            EXPECT_TRUE(stack[i]->isVisible());
            tops.push_back(stack[i]->y());
        }
        service_->Popup("zumi5")->close();
    });
    size_t left = 0;
    // The service may drop the closed popup only later, so the test asks again until ten are left,
    // going through the Qt thread each time.
    ASSERT_TRUE(zumi_test::WaitUntil([&] {
        OnQt([&] { left = service_->StackedPopups().size(); });
        return left == 10;
    }));
    OnQt([&] {
        EXPECT_FALSE(service_->Holds("zumi5"));
        // Popups below the gap keep their place; only those above it move.
        EXPECT_EQ(service_->Popup("zumi4")->y(), tops[4]);
        NotificationPopUp* above = service_->Popup("zumi6");
        EXPECT_EQ(above->y(), tops[4] - above->height() - 20) << "the one above moved down into the gap";
    });
}

TEST_F(NotificationPopUps, TextIsShownLiterallyOnItsLinesWithButtonsInRecordOrder) {
    OnQt([&] {
        QPointer<NotificationPopUp> popup = NewPopup();
        notificationUIItemInfo_t info = Record("<b>Anna</b>", 3);
        info.text = "a & b\nsecond";
        popup->SetInfo(info);
        // Reading the label's HTML back as plain text shows what a user sees. Had the title's tags
        // not been escaped, they would have been taken as markup and be missing from the result.
        QTextDocument shown;
        shown.setHtml(popup->MessageLabel()->text());
        EXPECT_EQ(shown.toPlainText(), QString("<b>Anna</b>\na & b\nsecond"));
        ASSERT_EQ(popup->Buttons().size(), 3u);
        // Shown before the checks below, because isVisible() is false for children of a window
        // that is not shown, and the buttons get their final places with the layout.
        popup->show();
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(popup->Buttons()[i]->text().toStdString(), "<b>Anna</b> button " + std::to_string(i));
            EXPECT_GE(popup->Buttons()[i]->width(), 80);
            if (i > 0) {
                EXPECT_GT(popup->Buttons()[i]->x(), popup->Buttons()[i - 1]->x());
            }
        }
        EXPECT_TRUE(popup->ButtonRow()->isVisible());
        EXPECT_FALSE(popup->CloseButton()->isVisible());
        EXPECT_TRUE(popup->PictureLabel()->isHidden());

        // An update replaces the buttons and shows the close button.
        notificationUIItemInfo_t update;
        update.text = "cancelled";
        update.showCloseButton = true;
        popup->SetInfo(update);
        EXPECT_TRUE(popup->Buttons().empty());
        EXPECT_FALSE(popup->ButtonRow()->isVisible());
        EXPECT_TRUE(popup->CloseButton()->isVisible());
        popup->close();
    });
}

// Button labels carry names (a patient's, in a snapshot's upload offer): an ampersand in a
// name is shown as written and gives the button no keyboard shortcut; the button still works.
TEST_F(NotificationPopUps, AnAmpersandInAButtonsLabelIsShownAsWrittenNotTakenAsAShortcut) {
    // Covers an ampersand before a space and one right before a letter; Qt reads the latter in a
    // button's text as a shortcut, here Alt+J, unless it is escaped.
    const std::vector<std::string> labels = {"Upload for Tom & Jerry", "Upload for Tom &Jerry", "Discard"};
    OnQt([&] {
        QPointer<NotificationPopUp> popup = NewPopup();
        notificationUIItemInfo_t info = Record("names", int(labels.size()));
        for (size_t i = 0; i < labels.size(); ++i) info.buttons[i].label = labels[i];
        info.SetNotificationId("zumi7");
        popup->SetInfo(info);
        popup->show();
        ASSERT_EQ(popup->Buttons().size(), labels.size());
        for (size_t i = 0; i < labels.size(); ++i) {
            QPushButton* button = popup->Buttons()[i];
            EXPECT_EQ(ShownOnButton(button->text()).toStdString(), labels[i]);
            EXPECT_TRUE(button->shortcut().isEmpty()) << labels[i] << ": " << button->shortcut().toString().toStdString();
        }
        QTest::mouseClick(popup->Buttons()[1], Qt::LeftButton);
        // The click may already have closed and deleted the popup, hence the test of the QPointer.
        if (popup) popup->close();
    });
    // An empty round trip through the Qt thread, which gives work queued there by the click its
    // turn before the log is read.
    OnQt([] {});
    EXPECT_EQ(log_->Runs(), std::vector<std::string>{"names.b1@zumi7"});
}

TEST_F(NotificationPopUps, PicturesAreShrunkToTheirBoxAndUnreadableOnesShowNothing) {
    zumi_test::TempFolder folder("zumi-pictures");
    struct Case {
        std::string path;
        QSize shown;  // empty: no picture
    };
    const std::string large = folder.path() + "/large.png", small = folder.path() + "/small.png";
    ASSERT_TRUE(QImage(600, 400, QImage::Format_RGB32).save(QString::fromStdString(large)));
    ASSERT_TRUE(QImage(100, 80, QImage::Format_RGB32).save(QString::fromStdString(small)));
    const std::string data = ZUMI_TEST_DATA_DIR "/notifications/";
    // 600 x 400 becomes 225 x 150, both sides times 0.375, so the proportions stay. The 100 x 80
    // picture is not enlarged.
    for (const Case& c : {Case{large, QSize(225, 150)}, Case{small, QSize(100, 80)},
                          Case{data + "huge_dimensions.png", QSize()}, Case{data + "not_a_picture.png", QSize()},
                          Case{folder.path() + "/missing.png", QSize()}}) {
        OnQt([&] {
            QPointer<NotificationPopUp> popup = NewPopup();
            notificationUIItemInfo_t info;
            info.title = "snapshot";
            info.imagePath = c.path;
            popup->SetInfo(info);
            const QPixmap shown = popup->PictureLabel()->pixmap();
            // A null pixmap reports 0 x 0, whereas QSize() is -1 x -1, so the missing picture is
            // mapped to the table's empty value first.
            EXPECT_EQ(shown.isNull() ? QSize() : shown.size(), c.shown) << c.path;
            popup->close();
        });
    }
}

TEST_F(NotificationPopUps, OneCloseTimerFollowsTheLatestDuration) {
    QPointer<NotificationPopUp> popup;
    OnQt([&] {
        popup = NewPopup();
        notificationUIItemInfo_t info;
        info.text = "first";
        info.duration = 1;
        popup->SetInfo(info);
        info.duration = -1;
        popup->SetInfo(info);
        popup->show();
    });
    // Longer than the first record's one second, so a timer left over from it would have fired by
    // now.
    std::this_thread::sleep_for(1500ms);
    bool open = false;
    OnQt([&] { open = !popup.isNull() && popup->isVisible(); });
    EXPECT_TRUE(open) << "the first duration's timer must not close the updated popup";
    OnQt([&] {
        notificationUIItemInfo_t info;
        info.duration = 1;
        popup->SetInfo(info);
    });
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        bool gone = false;
        OnQt([&] { gone = popup.isNull(); });
        return gone;
    }));
}

TEST_F(NotificationPopUps, ABodyClickRunsTheClickListAndClosesUnlessItPersists) {
    for (bool persist : {false, true}) {
        QPointer<NotificationPopUp> popup;
        OnQt([&] {
            popup = NewPopup();
            notificationUIItemInfo_t info = Record(persist ? "persist" : "once");
            // Set on the record's own click list, so the two passes differ only in this flag and
            // in the tag that tells their log entries apart.
            info.clickActions->persistAfterClick = persist;
            info.SetNotificationId("zumi42");
            popup->SetInfo(info);
            popup->show();
            QTest::mouseClick(popup->MessageLabel(), Qt::LeftButton);
        });
        OnQt([] {});
        bool open = false;
        OnQt([&] { open = !popup.isNull() && popup->isVisible(); });
        EXPECT_EQ(open, persist);
        // The persisting popup is still open after its click and has to be closed here; the other
        // one is already gone.
        if (popup) OnQt([&] { popup->close(); });
    }
    EXPECT_EQ(log_->Runs(), (std::vector<std::string>{"once.click@zumi42", "persist.click@zumi42"}));
}

}  // namespace
