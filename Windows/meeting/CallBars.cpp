/*
 * Builds the two button bars of a one-to-one call and turns their clicks into calls on the mesh.
 * Both bars keep just the user's id and look the mesh or the peer up at each click, so a click
 * does nothing when the lookup finds none. Each bar has a wide and a narrow form: the accept and
 * decline bar changes the texts of its two buttons when AdjustToWidth is called, while the redial
 * bar holds two pairs of buttons and shows one pair according to its own width.
 */
#include "Windows/meeting/CallBars.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Mesh/ZumiMeshUser.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"

namespace {
// The first width at which the redial bar shows its large pair: 256 shows the texts, 255 the round
// icons.
constexpr int kRedialLargeWidth = 256;

// Goes to the global ::tr; a bare tr inside the widget classes would find QObject::tr instead.
QString BarText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

// The caller adds the button to a layout, sets its size and, where wanted, its text; the parent
// owns it.
QPushButton* MakeBarButton(QWidget* parent, const char* name, const char* icon, QSize iconSize, const QString& style) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    QFont font = button->font();
    font.setPointSize(10);
    font.setBold(true);
    button->setFont(font);
    button->setIcon(QIcon(icon));
    button->setIconSize(iconSize);
    button->setStyleSheet(style);
    return button;
}

// The radius of 18 is half of the 36-pixel minimum height the accept and decline buttons get, so
// their ends are full half circles at that height. The pressed state gives up a pixel on each side
// and takes a smaller radius to match.
QString RoundStyle(const char* background, const char* pressed, const char* hover) {
    return QString("QPushButton{background-color:%1; color:#FFF; border:none; padding:3px 21px 3px 21px; "
                   "border-radius:18px; font-size:10pt;}"
                   "QPushButton:pressed{background-color:%2; margin:1px; border-radius:16px;}"
                   "QPushButton:hover{background-color:%3;}")
        .arg(background, pressed, hover);
}

// The same three-colour scheme as RoundStyle, but the first colour goes to the border and the
// inside stays transparent until the button is hovered or pressed.
QString OutlineStyle(const char* border, const char* pressed, const char* hover) {
    return QString("QPushButton{background:transparent; border:1px solid %1; color:#FFF; padding:3px 21px 3px 21px; "
                   "border-radius:15px;}"
                   "QPushButton:pressed{background-color:%2; margin:1px;}"
                   "QPushButton:hover{background-color:%3;}")
        .arg(border, pressed, hover);
}

// Null when there is no mesh service or the mesh returns no such user, so callers test the result
// before using it.
std::shared_ptr<ZumiMeshUser> CallPeerOf(const UID& user) {
    auto mesh = ZumiService<ZumiMesh>::Instance();
    return mesh ? mesh->GetUser(user) : nullptr;
}
}  // namespace

VideoCallAcceptDeclineWidget::VideoCallAcceptDeclineWidget(const UID& user, QWidget* parent)
    : QWidget(parent), m_user(user) {
    setObjectName("VideoCallAcceptDeclineWidget");
    resize(318, 52);
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName("horizontalLayout");
    outer->setSpacing(0);
    outer->setSizeConstraint(QLayout::SetMinimumSize);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(this);
    container->setObjectName("container");
    container->setAttribute(Qt::WA_StyledBackground);
    container->setStyleSheet("#container\n{\n\tbackground-color: rgba(184, 184, 184, 0.5);\n\tborder-radius: 15px;\n}");
    auto* inner = new QHBoxLayout(container);
    inner->setObjectName("horizontalLayout_2");
    inner->setSpacing(6);
    // The container follows its buttons' size hint, so it shrinks and grows as the texts are
    // removed and put back.
    inner->setSizeConstraint(QLayout::SetFixedSize);
    inner->setContentsMargins(18, 8, 18, 8);
    m_btnAccept = MakeBarButton(container, "btnAccept", ":/images/images/video_window/accept.svg", QSize(21, 21),
                                RoundStyle("#74A433", "#8AC72C", "#83B73A"));
    m_btnAccept->setMinimumSize(36, 36);
    // Widens the gap between the buttons while they show icons alone; with the texts on it is
    // hidden and takes no room.
    m_noTextSpacer = new QWidget(container);
    m_noTextSpacer->setObjectName("noTextSpacer");
    m_noTextSpacer->setMinimumSize(20, 0);
    m_btnDecline = MakeBarButton(container, "btnDecline", ":/images/images/video_window/decline.svg", QSize(27, 9),
                                 RoundStyle("#EA0000", "#E5453F", "#FF0000"));
    m_btnDecline->setMinimumSize(36, 36);
    inner->addWidget(m_btnAccept);
    inner->addWidget(m_noTextSpacer);
    inner->addWidget(m_btnDecline);
    outer->addWidget(container);
    connect(m_btnAccept, &QPushButton::clicked, this, &VideoCallAcceptDeclineWidget::p_OnBtnAccept);
    connect(m_btnDecline, &QPushButton::clicked, this, &VideoCallAcceptDeclineWidget::p_OnBtnDecline);
    // The natural width is measured with the texts on and the spacer hidden, the form it stands
    // for. Measured in another state, it would make AdjustToWidth switch at the wrong width.
    p_SetButtonTexts();
    m_noTextSpacer->hide();
    adjustSize();
    m_naturalWidth = width();
}

void VideoCallAcceptDeclineWidget::p_SetButtonTexts() {
    m_btnAccept->setText(BarText("Accept"));
    m_btnDecline->setText(BarText("Decline"));
}

void VideoCallAcceptDeclineWidget::AdjustToWidth(int available) {
    // Compares with the width measured once in the constructor and not the current one, so the
    // bar's own shrinking cannot flip it back. The test is strict: with a natural width of 260,
    // 261 available keeps the texts and 260 goes to icons.
    if (m_naturalWidth < available) {
        for (QPushButton* b : {m_btnAccept, m_btnDecline}) {
            // Lifts the cap set by the narrow form; without this the returning text would be
            // squeezed into a button as wide as it is high.
            b->setMaximumWidth(QWIDGETSIZE_MAX);
            b->setToolTip(QString());
        }
        p_SetButtonTexts();
        m_noTextSpacer->hide();
    } else {
        const std::pair<QPushButton*, const char*> buttons[] = {{m_btnAccept, "Accept"}, {m_btnDecline, "Decline"}};
        for (const auto& [b, name] : buttons) {
            // The tooltip takes over the text, so the icon can still be read.
            b->setText(QString());
            b->setToolTip(BarText(name));
            // Caps the width at the height, which with the round style turns a 36-pixel button
            // into a circle.
            b->setMaximumWidth(b->height());
        }
        m_noTextSpacer->show();
    }
    adjustSize();
}

void VideoCallAcceptDeclineWidget::p_OnBtnAccept() {
    WatchdogScope watchdog("GuiAcceptCall", 0);
    // Logged before the lookup, so the click leaves a trace even when there is no peer to accept.
    zumiLog((ZumiFormat("Call bar: accept %1%") % m_user.ToString()).str(), 2);
    if (auto peer = CallPeerOf(m_user)) peer->AcceptCall();
}

void VideoCallAcceptDeclineWidget::p_OnBtnDecline() {
    WatchdogScope watchdog("GuiRejectCall", 0);
    zumiLog((ZumiFormat("Call bar: decline %1%") % m_user.ToString()).str(), 2);
    if (auto peer = CallPeerOf(m_user)) peer->RejectCall();
}

VideoCallRedialWidget::VideoCallRedialWidget(const UID& user, QWidget* parent) : QWidget(parent), m_user(user) {
    setObjectName("VideoCallRedialWidget");
    resize(376, 63);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(this);
    container->setObjectName("container");
    container->setAttribute(Qt::WA_StyledBackground);
    container->setStyleSheet("#container\n{\n\tbackground-color: rgba(11, 11, 11, 0.5);\n\tborder-radius: 15px;\n}");
    auto* row = new QHBoxLayout(container);
    row->setObjectName("horizontalLayout_2");
    row->setSpacing(10);
    row->setContentsMargins(0, 0, 0, 0);
    // This stretch and the one after the buttons keep the visible pair centred.
    row->addStretch();
    m_btnRedialLarge = MakeBarButton(container, "btnRedialLarge", ":/images/images/video_window/accept.svg",
                                     QSize(21, 21), OutlineStyle("#74A433", "#8AC72C", "#83B73A"));
    m_btnRedialLarge->setMinimumSize(98, 35);
    m_btnRedialLarge->setText(BarText("Redial", "button - redial"));
    m_btnEndCallLarge = MakeBarButton(container, "btnEndCallLarge", ":/images/images/video_window/decline.svg",
                                      QSize(27, 9), OutlineStyle("#686868", "#E5453F", "#FF0000"));
    m_btnEndCallLarge->setMinimumSize(98, 35);
    m_btnEndCallLarge->setText(BarText("End call", "button - end call"));
    const QString round = "QPushButton{border:none; padding:0px; background-position:center; background-repeat:none;}"
                          "QPushButton:hover{background-color:#686868; border-radius:20px;}"
                          "QPushButton:pressed{background-color:#333333;}";
    m_btnRedial = MakeBarButton(container, "btnRedial", ":/images/images/video_window/accept.svg", QSize(21, 21), round);
    m_btnRedial->setFixedSize(40, 40);
    m_btnEndCall = MakeBarButton(container, "btnEndCall", ":/images/images/video_window/decline.svg", QSize(27, 9), round);
    m_btnEndCall->setFixedSize(40, 40);
    // All four buttons share one row; the hidden pair takes no space in it, so the row looks as if
    // it held two.
    for (QPushButton* b : {m_btnRedialLarge, m_btnEndCallLarge, m_btnRedial, m_btnEndCall}) row->addWidget(b);
    row->addStretch();
    outer->addWidget(container);
    connect(m_btnRedial, &QPushButton::clicked, this, &VideoCallRedialWidget::p_OnBtnRedial);
    connect(m_btnRedialLarge, &QPushButton::clicked, this, &VideoCallRedialWidget::p_OnBtnRedial);
    connect(m_btnEndCall, &QPushButton::clicked, this, &VideoCallRedialWidget::p_OnBtnEndCall);
    connect(m_btnEndCallLarge, &QPushButton::clicked, this, &VideoCallRedialWidget::p_OnBtnEndCall);
    // The round buttons have no text, so the tooltips name them.
    m_btnRedial->setToolTip(BarText("Redial", "button - redial"));
    m_btnEndCall->setToolTip(BarText("End call", "button - end call"));
}

void VideoCallRedialWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Uses the width the bar was given, so the host chooses the form by resizing it. Two large
    // buttons of at least 98 and the gap of 10 need 206, which fits at the threshold.
    const bool large = event->size().width() >= kRedialLargeWidth;
    m_btnRedialLarge->setVisible(large);
    m_btnEndCallLarge->setVisible(large);
    m_btnRedial->setVisible(!large);
    m_btnEndCall->setVisible(!large);
}

void VideoCallRedialWidget::p_OnBtnRedial() {
    // Asks the mesh itself, as a new call does not depend on finding the user's peer here first.
    if (auto mesh = ZumiService<ZumiMesh>::Instance()) mesh->CallUser(m_user);
}

void VideoCallRedialWidget::p_OnBtnEndCall() {
    // Hanging up acts on an existing peer; without one there is nothing to end.
    if (auto peer = CallPeerOf(m_user)) peer->HangUp();
}
