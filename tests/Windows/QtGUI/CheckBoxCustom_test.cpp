// The settings card toggles once on a click anywhere, and the wheel-less combo box leaves the
// wheel to the page that scrolls around it.
#include "Windows/QtGUI/CheckBoxCustom.h"

#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "QtTestApplication.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtWheellessComboBox.h"

namespace {

using SettingsWidgets = QtTest;

TEST_F(SettingsWidgets, AClickOnTheDescriptionTogglesOnce) {
    CheckBoxCustom card;
    card.labText->setText("Title");
    card.labDescription->setText("A description long enough to wrap");
    card.show();
    QSignalSpy changed(&card, &CheckBoxCustom::stateChanged);
    QTest::mouseClick(card.labDescription, Qt::LeftButton);
    EXPECT_TRUE(card.chkBox->isChecked());
    EXPECT_EQ(changed.count(), 1);
    QTest::mouseClick(card.labText, Qt::LeftButton);
    EXPECT_FALSE(card.chkBox->isChecked());
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(SettingsWidgets, TheCardFollowsTheThemeOnlyWhenItIsDarkBlue) {
    struct Case {
        const char* theme;
        QRgb background, disabled;
    };
    for (const Case& c : {Case{"", 0xFBFBFB, 0xD1D1D1}, Case{"lightBlue", 0xFBFBFB, 0xD1D1D1}, Case{"darkBlue", 0x404040, 0xD1D1D1}}) {
        SCOPED_TRACE(c.theme);
        SetUIThemeName(c.theme);
        CheckBoxCustom card;
        card.resize(314, 79);
        const QPoint inside(6, 40);
        EXPECT_EQ(card.grab().toImage().pixel(inside) & 0xFFFFFF, c.background);
        card.setEnabled(false);
        EXPECT_EQ(card.grab().toImage().pixel(inside) & 0xFFFFFF, c.disabled);
    }
    SetUIThemeName("");
}

TEST_F(SettingsWidgets, TheWheelOverTheComboScrollsThePage) {
    QScrollArea area;
    area.resize(200, 200);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* combo = new QtWheellessComboBox(page);
    combo->addItems({"one", "two", "three"});
    column->addWidget(combo);
    column->addSpacing(2000);
    area.setWidget(page);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    const int before = area.verticalScrollBar()->value();
    const QPoint at = combo->rect().center();
    auto turn = [&](QWidget* target) {
        QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
        return wheel.isAccepted();
    };
    // A plain combo box would take the turn and change its selection.
    QComboBox plain;
    plain.addItems({"one", "two"});
    EXPECT_TRUE(turn(&plain));
    EXPECT_EQ(plain.currentIndex(), 1);
    // This one leaves it ignored, so the window system's event goes on to the page, which
    // scrolls (delivered there as Qt delivers an ignored wheel event to the parents).
    EXPECT_FALSE(turn(combo));
    EXPECT_EQ(combo->currentIndex(), 0);
    turn(area.viewport());
    EXPECT_GT(area.verticalScrollBar()->value(), before);
    EXPECT_EQ(combo->currentIndex(), 0);
}

}  // namespace
