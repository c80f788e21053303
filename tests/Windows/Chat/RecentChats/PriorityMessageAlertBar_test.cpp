// The priority alert bar: its texts, its blinking while shown, and the acknowledgement click.
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Localization/LanguageResources.h"
#include "Windows/Chat/chat_widget/PriorityMessageAlertBar.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "support/LanguageTablesInUse.h"

namespace {

class PriorityAlertBarTest : public QtTest {};

TEST_F(PriorityAlertBarTest, TextNamesTheCount) {
    PriorityMessageAlertBar bar;
    // Only 1 takes the singular; 0 uses the plural text like 2 does.
    const struct {
        int count;
        const char* text;
    } cases[] = {
        {1, "You have 1 new priority message. Click here to acknowledge."},
        {2, "You have 2 new priority messages. Click here to acknowledge."},
        {0, "You have 0 new priority messages. Click here to acknowledge."},
    };
    for (const auto& c : cases) {
        bar.SetMessageCount(c.count);
        EXPECT_EQ(bar.AcknowledgeButton()->text().toStdString(), c.text);
        EXPECT_TRUE(bar.isHidden());  // the count alone shows nothing
    }
}

// The texts come from the client's language tables, the count put into the translation.
TEST_F(PriorityAlertBarTest, TheTextComesFromTheLanguageTables) {
    // Each entry pairs an English text with its translation. The English must match the bar's text
    // exactly, and %1% marks where the count goes.
    static constexpr std::string_view kGerman =
        R"([["You have %1% new priority message. Click here to acknowledge.", "", "%1% neue Vorrangnachricht"],)"
        R"( ["You have %1% new priority messages. Click here to acknowledge.", "", "%1% neue Vorrangnachrichten"]])";
    // The entry holds a bare pointer and a size, so the text behind it has to live as long as the
    // table; both are static.
    static const EmbeddedLanguageResource tables[] = {
        {"IDR_RCDATA_LANG_DE", reinterpret_cast<const unsigned char*>(kGerman.data()), kGerman.size()}};
    // Set up before the bar is made and kept to the end of the test, so both texts are looked up
    // in German.
    const zumi_test::LanguageTablesInUse inGerman(tables, "de");
    PriorityMessageAlertBar bar;
    bar.SetMessageCount(1);
    EXPECT_EQ(bar.AcknowledgeButton()->text().toStdString(), "1 neue Vorrangnachricht");
    bar.SetMessageCount(3);
    EXPECT_EQ(bar.AcknowledgeButton()->text().toStdString(), "3 neue Vorrangnachrichten");
}

TEST_F(PriorityAlertBarTest, BlinksWhileShownAndAcknowledgesOnce) {
    QWidget window;
    // The window is the parent and deletes the bar.
    auto* bar = new PriorityMessageAlertBar(&window);
    // Showing the window shows the bar with it, and that starts the timer.
    window.show();
    EXPECT_TRUE(bar->BlinkTimer().isActive());
    EXPECT_EQ(bar->BlinkTimer().interval(), 700);
    // Being shown sets no colour yet; the first one comes with the first tick.
    EXPECT_TRUE(bar->styleSheet().isEmpty());
    // Each timer tick (driven here) changes the colour, in this order.
    const char* expected[] = {"background-color:#F97800", "background-color:#FF8D00", "background-color:#F97800"};
    for (const char* colour : expected) {
        // QTimer's timeout is a private signal, so it is invoked by name. The direct connection
        // runs the handler before the call returns, with no wait for the 700 ms.
        QMetaObject::invokeMethod(&bar->BlinkTimer(), "timeout", Qt::DirectConnection);
        EXPECT_EQ(bar->styleSheet().toStdString(), colour);
    }
    QSignalSpy acknowledged(bar, &PriorityMessageAlertBar::OnBtnAcknowledge);
    QTest::mouseClick(bar->AcknowledgeButton(), Qt::LeftButton);
    // One click does three things: it emits the signal once, hides the bar and stops the blinking.
    EXPECT_EQ(acknowledged.count(), 1);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(bar->BlinkTimer().isActive());
    // Shown again, it goes on from the last colour.
    bar->show();
    // The third tick left #F97800, so the next is #FF8D00. Had hiding restarted the sequence,
    // #F97800 would come again.
    QMetaObject::invokeMethod(&bar->BlinkTimer(), "timeout", Qt::DirectConnection);
    EXPECT_EQ(bar->styleSheet().toStdString(), "background-color:#FF8D00");
}

}  // namespace
