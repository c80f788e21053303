/*
 * Lays out a translucent bar with a title label and a pop-out button and ties it to one shared
 * window at a time. SetAppShareWindow moves an event filter to that window; its title changes then
 * come through eventFilter to p_ShowTitle. The button calls back into the window by slot name, so
 * the bar needs no knowledge of its class. Each show event starts the timer that hides the bar
 * again.
 */
#include "Windows/meeting/AppShareHoverWidget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QShowEvent>
#include <QSizePolicy>

#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/QtGUI/SvgPixmap.h"

namespace {
constexpr int kAppShareBarHideMs = 3000;
constexpr int kAppShareTitleDelayMs = 1000;
const char* const kAppSharePopoutIcon = ":/images/images/video_window/pop_out.svg";
}  // namespace

AppShareHoverWidget::AppShareHoverWidget(QWidget* parent) : QWidget(parent) {
    // A name given before stays; the background rule below selects this one only.
    if (objectName().isEmpty()) setObjectName("AppShareHoverWidget");
    resize(403, 25);
    setStyleSheet("#AppShareHoverWidget\n{\n\tbackground: rgba(0,0,0, 0.75);\n}");
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout");
    // The -1 leaves the left margin to the widget style.
    layout->setContentsMargins(-1, 0, 3, 0);

    m_labSharedBy = new QLabel(this);
    m_labSharedBy->setObjectName("labSharedBy");
    QSizePolicy labelPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    labelPolicy.setHorizontalStretch(0);
    labelPolicy.setVerticalStretch(0);
    labelPolicy.setHeightForWidth(m_labSharedBy->sizePolicy().hasHeightForWidth());
    m_labSharedBy->setSizePolicy(labelPolicy);
    QFont font;
    font.setPointSize(9);
    m_labSharedBy->setFont(font);
    m_labSharedBy->setStyleSheet("#labSharedBy\n{\ncolor: white;\npadding-right:5px;\n}");
    // Window titles come from other programs: shown as typed.
    m_labSharedBy->setTextFormat(Qt::PlainText);
    layout->addWidget(m_labSharedBy);

    m_btnPopout = new QPushButton(this);
    m_btnPopout->setObjectName("btnPopout");
    QSizePolicy buttonPolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    buttonPolicy.setHorizontalStretch(0);
    buttonPolicy.setVerticalStretch(0);
    buttonPolicy.setHeightForWidth(m_btnPopout->sizePolicy().hasHeightForWidth());
    m_btnPopout->setSizePolicy(buttonPolicy);
    m_btnPopout->setMinimumSize(20, 20);
    m_btnPopout->setMaximumSize(20, 20);
    m_btnPopout->setStyleSheet(
        "QPushButton\n{\n\tbackground-color:transparent;\n    margin:0;\n\tpadding:0;\n\tborder:0;\n}\n\n"
        "QPushButton:hover\n{\n\tbackground-color:#878787;\n}\n\nQPushButton:pressed\n{\n\tbackground-color:#7F7F7F;\n}");
    QIcon designIcon;
    designIcon.addFile(kAppSharePopoutIcon, {}, QIcon::Normal, QIcon::On);
    m_btnPopout->setIcon(designIcon);
    m_btnPopout->setIconSize(QSize(24, 24));
    layout->addWidget(m_btnPopout);

    setWindowTitle(QCoreApplication::translate("AppShareHoverWidget", "Form"));
    m_labSharedBy->setText(QCoreApplication::translate("AppShareHoverWidget", "Shared by xxx"));
    QMetaObject::connectSlotsByName(this);

    // A QWidget subclass doesn't paint its style sheet background without this attribute, and the
    // bar would lose its dark ground.
    setAttribute(Qt::WA_StyledBackground);
    connect(m_btnPopout, &QPushButton::clicked, this, &AppShareHoverWidget::p_OnBtnPopout);
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(kAppShareBarHideMs);
    connect(&m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
    m_btnPopout->setToolTip(QString::fromStdString(::tr("Pop out", "")));
    // The design icon is larger than the button: a picture of the button's own size.
    m_btnPopout->setIcon(QIcon(LoadSvgPixmap(kAppSharePopoutIcon, m_btnPopout->size(), devicePixelRatioF())));
}

AppShareHoverWidget::~AppShareHoverWidget() {
    if (m_window) m_window->removeEventFilter(this);
}

void AppShareHoverWidget::SetAppShareWindow(QWidget* window) {
    // The former window's filter goes first, or its title changes would still arrive here. A
    // window set twice ends up with one filter.
    if (m_window) m_window->removeEventFilter(this);
    m_window = window;
    if (window) window->installEventFilter(this);
    // The title is read when the timer fires, not now. With calls at 0 and 400 ms both timers, at
    // 1000 and 1400, show the second window's title. Null leaves the old text on the label.
    QTimer::singleShot(kAppShareTitleDelayMs, this, &AppShareHoverWidget::p_ShowTitle);
}

void AppShareHoverWidget::p_ShowTitle() {
    if (m_window) m_labSharedBy->setText(m_window->windowTitle());
}

bool AppShareHoverWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::WindowTitleChange) p_ShowTitle();
    // The filter only listens: the event goes on to the window.
    return QWidget::eventFilter(watched, event);
}

void AppShareHoverWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Starting a running timer begins the 3 s anew: hidden and shown again at 2 s, the bar leaves
    // at 5 s. Calling show() on a visible bar sends no show event and gains no time.
    m_hideTimer.start();
}

void AppShareHoverWidget::p_OnBtnPopout() {
    // The slot is looked up by name and argument type at run time, so renaming it in the window
    // compiles but leaves the button without effect.
    if (m_window) QMetaObject::invokeMethod(m_window, "p_SetDocked", Q_ARG(bool, false));
}
