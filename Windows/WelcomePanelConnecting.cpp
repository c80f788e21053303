/*
 * Shows a status line and a spinner, with a button that asks XMPP to connect again. The
 * constructor builds the widgets, then sets texts, theme and spinner, and leaves the button
 * hidden. The show and hide events start and stop the animation, so it runs only while the panel
 * is on screen.
 */
#include "Windows/WelcomePanelConnecting.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Windows/WelcomeLoading.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/login/Welcome/WelcomeHooks.h"

namespace {
// Without a matching theme property the button is green. The theme rules weigh as much as the
// plain hover rule and win by coming later, so hover needs rules that name the theme: lightBlue
// goes from #155197 to #2477BD, darkBlue the other way. The pressed rules come last to win over
// hover.
const char* const kTryNowStyle =
    "QPushButton\n{\n\tborder: 0px;\n\tbackground-color: #86BF2E;\n\tcolor:#FFF;\n\tpadding:5 15 5 15;\n\tfont-weight: "
    "bold;\n}\n\nQPushButton:hover\n{\n\tbackground-color: #93CC33;\n}\n\nQPushButton[theme=\"lightBlue\"] { "
    "background-color: #155197; }\nQPushButton[theme=\"darkBlue\"] { background-color: #2477BD; "
    "}\nQPushButton:hover[theme=\"lightBlue\"] { background-color: #2477BD; }\nQPushButton:hover[theme=\"darkBlue\"] { "
    "background-color: #155197; }\nQPushButton:pressed[theme=\"lightBlue\"] { background-color: #DDE8F4; "
    "}\nQPushButton:pressed[theme=\"darkBlue\"] { background-color: #DDE8F4; }";
}  // namespace

// Widgets get the panel or a child of it as parent, so Qt deletes them with the panel and this
// struct only points to them.
void WelcomePanelConnectingForm::setupUi(QWidget* panel) {
    panel->setObjectName("WelcomePanelConnecting");
    panel->resize(276, 233);
    panel->setWindowTitle("Form");
    verticalLayout = new QVBoxLayout(panel);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));

    labConnectingMsg = new QLabel(panel);
    labConnectingMsg->setObjectName("labConnectingMsg");
    labConnectingMsg->setAlignment(Qt::AlignCenter);
    labConnectingMsg->setStyleSheet("QLabel { font-size: 11pt; background: transparent; }\n\n");
    // The status line can carry the service's own status message (its answer while it is
    // down): shown as it stands, never taken as markup.
    labConnectingMsg->setTextFormat(Qt::PlainText);
    verticalLayout->addWidget(labConnectingMsg);
    verticalLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));

    labLoading = new QLabel(panel);
    labLoading->setObjectName("labLoading");
    labLoading->setAlignment(Qt::AlignCenter);
    labLoading->setStyleSheet("QLabel { background: transparent; }\n");
    // Stands in until the constructor calls setMovie, which replaces the label's text.
    labLoading->setText("loading gif");
    verticalLayout->addWidget(labLoading);

    widget = new QWidget(panel);
    widget->setObjectName("widget");
    widget->setStyleSheet("QWidget { background: transparent; }");
    horizontalLayout = new QHBoxLayout(widget);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnTryNow = new QPushButton(widget);
    btnTryNow->setObjectName("btnTryNow");
    btnTryNow->setStyleSheet(kTryNowStyle);
    horizontalLayout->addWidget(btnTryNow);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addWidget(widget);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

WelcomePanelConnecting::WelcomePanelConnecting(QWidget* parent) : QWidget(parent), ui(new WelcomePanelConnectingForm) {
    ui->setupUi(this);
    ui->btnTryNow->setText(
        QString::fromStdString(::tr("Try Now", "try now button text on connecting welcome panel")));
    // The style sheet selects on this property, but Qt does not evaluate such selectors again when
    // a property changes. Unpolish and polish force it.
    ui->btnTryNow->setProperty("theme", QString::fromStdString(UIThemeName()));
    ui->btnTryNow->style()->unpolish(ui->btnTryNow);
    ui->btnTryNow->style()->polish(ui->btnTryNow);
    connect(ui->btnTryNow, &QPushButton::clicked, this, &WelcomePanelConnecting::p_OnClickReconnectBtn);
    // The label is the movie's parent and deletes it.
    movie = new QMovie(kLoadingAnimation, QByteArray(), ui->labLoading);
    ui->labLoading->setMovie(movie);
    // A hidden widget takes no room in the layout, so the spinner stands alone until the button is
    // shown.
    ui->btnTryNow->hide();
    ui->labConnectingMsg->setText(QString::fromStdString(::tr("Connecting...", "[connecting] Connecting Message")));
}

// Deletes the struct of pointers only; the QWidget destructor deletes the child widgets
// afterwards.
WelcomePanelConnecting::~WelcomePanelConnecting() { delete ui; }

void WelcomePanelConnecting::p_OnClickReconnectBtn() { XMPP::Reconnect(); }

void WelcomePanelConnecting::showEvent(QShowEvent* event) {
    movie->start();
    QWidget::showEvent(event);
}

void WelcomePanelConnecting::hideEvent(QHideEvent* event) {
    movie->stop();
    QWidget::hideEvent(event);
}
