/*
 * Builds a small tabbed window whose pages are pictures painted in code, and keeps at most one
 * current guide through gGuide. openStartupGuide posts its work to the Qt thread, where it creates
 * the window if gGuide is null and then selects the page asked for. A page change from a tab, from
 * Back or Next, or from openStartupGuide ends in the tab widget's currentChanged signal, which
 * decides the buttons to show. Closing clears gGuide through OnClose and leaves the deletion to
 * the event loop.
 */
#include "Windows/main/QuickStartupGuide.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtText.h"
#include "Windows/QtGUI/QtGUIThread.h"

namespace {

using zumiqt::Q;

constexpr const char* kGuideWindowStyle = "*\n{\n\tfont-family:Arial, \"Microsoft YaHei\";\n}";
constexpr const char* kGuideCentralStyle = "#centralwidget\n{\n\tborder:1px solid #B2B2B2;\n}";
constexpr const char* kGuideWidgetStyle = "#widget\n{\n\tbackground: #C0C0C0;\n}";
// The theme selectors match the dynamic property that p_SetTheme sets on the widget. A theme name
// without a rule here falls back to the plain rules, so the pane stays white.
constexpr const char* kGuideTabStyle = R"(
QTabWidget::pane { background: white; border: none; border-top: 1px solid #A5A5A5; }
QTabWidget::pane[theme="darkBlue"] { background: #222222; }
QTabBar::tab { background: #D5D5D7; border: 1px solid #A5A5A5; min-width: 7em; max-width: 20em; padding: 8px;
               font-size: 9pt; }
QTabBar::tab:selected, QTabBar::tab:hover { background: white; }
QTabBar::tab:selected { font-weight: bold; border-bottom-color: white; }
)";
constexpr const char* kGuideCloseStyle = R"(
#btnClose { border-image: url(:/images/images/buttons/close-normal.svg); }
#btnClose:hover { border-image: url(:/images/images/buttons/close-pressed.svg); background: #D8D8D8; }
#btnClose:pressed { border-image: url(:/images/images/buttons/close-pressed.svg); }
)";
constexpr const char* kGuideBottomStyle = R"(
#panelBottom { background: #FFF; }
#panelBottom[theme="darkBlue"] { background: #222222; }
#panelBottom QPushButton { border: none; background: transparent; color: #7FB51F; font-weight: bold;
                           font-size: 11pt; padding: 5px 15px 5px 15px; }
#panelBottom QPushButton:hover { color: #8AC122; text-decoration: underline; }
)";
// Set on each button itself, so its colours win over the green that kGuideBottomStyle gives from
// the parent. With a theme name other than these two, the green stays.
constexpr const char* kGuideButtonStyle = R"(
QPushButton { font-size: 11pt; background: transparent; }
QPushButton[theme="lightBlue"] { color: #155197; }
QPushButton[theme="darkBlue"] { color: #2477BD; }
)";

// A QPointer turns null by itself when the window is destroyed. OnClose clears it earlier still,
// so an open request that arrives between the close and the deletion builds a new guide instead of
// reusing the dying one.
QPointer<QuickStartupGuide> gGuide;

// The pages' pictures, drawn at their label's size: a contact row with its call button, and a
// call window with a shared screen.
QPixmap GuidePagePicture(bool share) {
    // Keep this size equal to the one in GuidePictureLabel: the label does not scale its pixmap,
    // and the coordinates below are absolute.
    QPixmap picture(707, 341);
    picture.fill(QColor("#F4F7FA"));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent("#7FB51F"), frame("#B2B2B2"), ink("#155197");
    p.setPen(QPen(frame, 2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(40, 30, 260, 280), 8, 8);
    for (int row = 0; row < 4; ++row) {
        // The rows start at y = 60, 120, 180 and 240, each on a band 50 high that begins 10 above.
        // Row 1, the highlighted one, therefore covers 110 to 160, which is where the call button
        // at y = 112 has to fit.
        const qreal y = 60 + row * 60;
        p.setBrush(row == 1 ? QColor("#E3EEF9") : QColor(Qt::white));
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(42, y - 10, 256, 50));
        p.setBrush(QColor("#9BB7D4"));
        p.drawEllipse(QRectF(56, y, 30, 30));
        p.setBrush(QColor("#C9D3DD"));
        p.drawRoundedRect(QRectF(98, y + 6, 120, 8), 4, 4);
        p.drawRoundedRect(QRectF(98, y + 20, 80, 6), 3, 3);
    }
    if (!share) {
        // The call button of the highlighted row, and the window it opens.
        p.setBrush(accent);
        p.drawEllipse(QRectF(250, 112, 34, 34));
        p.setPen(QPen(Qt::white, 3));
        // Qt takes arc angles in sixteenths of a degree, counter-clockwise from three o'clock:
        // this one starts at 200 degrees and spans 140, which gives the lower curve of a handset.
        p.drawArc(QRectF(259, 121, 16, 16), 200 * 16, 140 * 16);
        p.setPen(QPen(ink, 3, Qt::DashLine));
        p.drawLine(QPointF(290, 129), QPointF(390, 129));
        p.setPen(QPen(frame, 2));
        p.setBrush(QColor("#2B2F33"));
        p.drawRoundedRect(QRectF(400, 60, 260, 200), 8, 8);
        p.setBrush(QColor("#9BB7D4"));
        p.drawEllipse(QRectF(500, 110, 60, 60));
        p.drawRoundedRect(QRectF(485, 175, 90, 50), 20, 20);
    } else {
        // A call window whose screen is shown on the other side.
        p.setPen(QPen(frame, 2));
        p.setBrush(QColor("#2B2F33"));
        p.drawRoundedRect(QRectF(400, 40, 270, 220), 8, 8);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(415, 60, 240, 150));
        p.setBrush(QColor("#C9D3DD"));
        p.setPen(Qt::NoPen);
        // The bars are alternately 150 and 200 wide and 25 apart; the last one ends at y = 185,
        // inside the white screen that ends at 210.
        for (int line = 0; line < 5; ++line) p.drawRect(QRectF(430, 75 + line * 25, 150 + (line % 2) * 50, 10));
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(490, 222, 90, 26), 6, 6);
        p.setPen(QPen(ink, 3, Qt::DashLine));
        p.drawLine(QPointF(300, 170), QPointF(395, 150));
    }
    p.setPen(ink);
    QFont font("Arial");
    font.setPointSize(14);
    font.setBold(true);
    p.setFont(font);
    // The caption is painted into the pixmap, so it has the language in force when the window is
    // built; p_LocalizeUIString does not redraw it.
    p.drawText(QRectF(0, 300, 707, 36), Qt::AlignCenter, Q(share ? ::tr("Share Screen", "") : ::tr("Make a Call", "")));
    return picture;
}

QLabel* GuidePictureLabel(QWidget* page, const char* name, bool share) {
    auto* label = new QLabel(page);
    label->setObjectName(name);
    // The page has no layout, so the position is absolute: 20 + 707 leaves a margin of 20 on the
    // right of the 747 wide tab widget.
    label->setGeometry(20, 20, 707, 341);
    label->setFixedSize(707, 341);
    label->setPixmap(GuidePagePicture(share));
    return label;
}

QIcon GuideArrowIcon(bool forward) {
    // The forward and back arrows follow the application's layout direction, so they swap sides in
    // a right-to-left language.
    return QApplication::style()->standardIcon(forward ? QStyle::SP_ArrowForward : QStyle::SP_ArrowBack);
}

}  // namespace

QuickStartupGuide::QuickStartupGuide() {
    setObjectName("QuickStartupGuide");
    // The width is the 747 of the fixed upper part plus a pixel of margin on each side; the height
    // leaves 46 for the button row (449 - 2 - 401).
    resize(749, 449);
    setWindowIcon(QIcon(":/images/images/zumi.ico"));
    setStyleSheet(kGuideWindowStyle);
    setWindowTitle("Quick Startup Guide");

    centralwidget = new QWidget(this);
    centralwidget->setObjectName("centralwidget");
    centralwidget->setStyleSheet(kGuideCentralStyle);
    centralwidget->setAttribute(Qt::WA_StyledBackground);
    auto* verticalLayout = new QVBoxLayout(centralwidget);
    // The one-pixel margin keeps the children off the border that kGuideCentralStyle draws;
    // without it they would cover it.
    verticalLayout->setContentsMargins(1, 1, 1, 1);
    verticalLayout->setSpacing(0);

    widget = new QWidget(centralwidget);
    widget->setObjectName("widget");
    widget->setFixedSize(747, 401);
    widget->setStyleSheet(kGuideWidgetStyle);
    widget->setAttribute(Qt::WA_StyledBackground);
    tabWidget = new QTabWidget(widget);
    tabWidget->setObjectName("tabWidget");
    // Two pixels above the parent's top, which clips them; at 403 high, the bottom still meets the
    // parent's at 401.
    tabWidget->setGeometry(0, -2, 747, 403);
    tabWidget->setFixedSize(747, 403);
    tabWidget->setFont(QFont("Arial"));
    tabWidget->setStyleSheet(kGuideTabStyle);
    // Created without a parent: addTab below hands the page to the tab widget, which then owns it.
    tabMakeACall = new QWidget;
    tabMakeACall->setObjectName("tabMakeACall");
    imgMakeACall = GuidePictureLabel(tabMakeACall, "imgMakeACall", false);
    tabShareScreen = new QWidget;
    tabShareScreen->setObjectName("tabShareScreen");
    imgShareScreen = GuidePictureLabel(tabShareScreen, "imgShareScreen", true);
    tabWidget->addTab(tabMakeACall, "Make a Call");
    tabWidget->addTab(tabShareScreen, "Share Screen");
    btnClose = new QPushButton(widget);
    btnClose->setObjectName("btnClose");
    btnClose->setGeometry(719, 3, 25, 25);
    btnClose->setFixedSize(25, 25);
    btnClose->setStyleSheet(kGuideCloseStyle);
    // The button is a sibling of the tab widget and lies over its top right corner, so it has to
    // stay on top to be seen and clicked.
    btnClose->raise();
    verticalLayout->addWidget(widget);

    panelBottom = new QWidget(centralwidget);
    panelBottom->setObjectName("panelBottom");
    panelBottom->setStyleSheet(kGuideBottomStyle);
    panelBottom->setAttribute(Qt::WA_StyledBackground);
    auto* horizontalLayout = new QHBoxLayout(panelBottom);
    horizontalLayout->setContentsMargins(10, 5, 10, 10);
    horizontalLayout->setSpacing(0);
    btnBack = new QPushButton(GuideArrowIcon(false), "Back", panelBottom);
    btnBack->setObjectName("btnBack");
    btnNext = new QPushButton(GuideArrowIcon(true), "Next", panelBottom);
    btnNext->setObjectName("btnNext");
    // Reversing the direction of this one button puts its arrow after the text.
    btnNext->setLayoutDirection(Qt::RightToLeft);
    btnDone = new QPushButton("Done", panelBottom);
    btnDone->setObjectName("btnDone");
    for (QPushButton* b : {btnBack, btnNext, btnDone}) b->setStyleSheet(kGuideButtonStyle);
    horizontalLayout->addWidget(btnBack);
    // The stretch pushes Back to the left edge and the others to the right. Next and Done are not
    // shown together, and a hidden button takes no room, so both appear in the same corner.
    horizontalLayout->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout->addWidget(btnNext);
    horizontalLayout->addWidget(btnDone);
    verticalLayout->addWidget(panelBottom);
    setCentralWidget(centralwidget);

    // Both calls use the tabs and buttons without a null check, so they have to come after all of
    // these are created. The first replaces the English texts given above.
    p_LocalizeUIString();
    p_SetTheme();
    // No title bar of the desktop's, and showing it takes no focus from what the user types in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Has to come before the window is shown, since changing the flags of a visible window hides
    // it.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);

    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(btnDone, &QPushButton::clicked, this, &QWidget::close);
    connect(btnBack, &QPushButton::clicked, this, &QuickStartupGuide::p_OnBtnBack);
    connect(btnNext, &QPushButton::clicked, this, &QuickStartupGuide::p_OnBtnNext);
    connect(tabWidget, &QTabWidget::currentChanged, this, &QuickStartupGuide::p_TabIndexChanged);
    // The first tab is already current after addTab, so this emits no currentChanged, and the
    // buttons' starting state is set by hand below.
    tabWidget->setCurrentIndex(0);
    btnBack->hide();
    btnNext->show();
    btnDone->hide();
}

QuickStartupGuide::~QuickStartupGuide() = default;

void QuickStartupGuide::setForeground() {
    raise();
    activateWindow();
    showNormal();
}

// The new index reaches the buttons through currentChanged. Next is hidden on the last page and
// Back on the first, so a click cannot step outside the tabs.
void QuickStartupGuide::p_OnBtnNext() { tabWidget->setCurrentIndex(tabWidget->currentIndex() + 1); }

void QuickStartupGuide::p_OnBtnBack() { tabWidget->setCurrentIndex(tabWidget->currentIndex() - 1); }

// The cast works because the tabs are added in the order of the enum's values; a new or moved page
// needs both changed together.
void QuickStartupGuide::p_TabIndexChanged(int nIndex) { p_InitButtonForTab(static_cast<EQuickStartupGuideTab>(nIndex)); }

// The call page shows Next alone; the sharing page shows Back and Done.
void QuickStartupGuide::p_InitButtonForTab(EQuickStartupGuideTab tab) {
    btnBack->setVisible(tab != kGuideMakeACall);
    btnNext->setVisible(tab != kGuideShareScreen);
    btnDone->setVisible(tab == kGuideShareScreen);
}

void QuickStartupGuide::p_LocalizeUIString() {
    btnBack->setText(Q(::tr("Back", "")));
    btnNext->setText(Q(::tr("Next", "")));
    btnDone->setText(Q(::tr("Done", "")));
    tabMakeACall->setWindowTitle(Q(::tr("Make a Call", "")));
    tabShareScreen->setWindowTitle(Q(::tr("Share Screen", "")));
    // The page titles serve to carry the texts to the tabs; the indexes are again those of the
    // addTab order.
    tabWidget->setTabText(0, tabMakeACall->windowTitle());
    tabWidget->setTabText(1, tabShareScreen->windowTitle());
}

void QuickStartupGuide::p_SetTheme() {
    const QString theme = Q(UIThemeName());
    for (QWidget* w : {static_cast<QWidget*>(tabWidget), panelBottom}) {
        w->setProperty("theme", theme);
        w->ensurePolished();
    }
    for (QPushButton* b : {btnBack, btnNext, btnDone}) {
        b->setProperty("theme", theme);
        // Qt does not re-evaluate a style sheet when a dynamic property changes; taking the style
        // off and putting it on again makes the theme selectors match the new value.
        b->style()->unpolish(b);
        b->style()->polish(b);
    }
}

void QuickStartupGuide::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    emit OnClose();
    // Deferred, because close can be running inside the click handler of one of this window's own
    // buttons, which an immediate delete would destroy under it.
    deleteLater();
}

QuickStartupGuide* OpenStartupGuide() { return gGuide.data(); }

void openStartupGuide(const std::string& tab) {
    // The tab name is captured by value, since the caller's string may be gone when the event
    // runs.
    QtGUIThread::PostEvent([tab] {
        if (!gGuide) {
            auto* guide = new QuickStartupGuide();
            gGuide = guide;
            if (QScreen* screen = QGuiApplication::primaryScreen())
                guide->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, guide->size(),
                                                       screen->availableGeometry()));
            QObject::connect(guide, &QuickStartupGuide::OnClose, [] { gGuide = nullptr; });
            guide->show();
            zumiLog("Quick start guide shown", 2);
        }
        // Runs for a new and for an already open guide, so a second request also switches the
        // page.
        gGuide->tabWidget->setCurrentIndex(tab == "share" ? kGuideShareScreen : kGuideMakeACall);
        gGuide->activateWindow();
        gGuide->raise();
    });
}
