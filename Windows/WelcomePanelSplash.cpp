/*
 * Builds a centred column of welcome line, animation and status line, and runs the animation just
 * while the panel is shown. The constructor calls setupUi first, because the steps after it need
 * the labels. Later texts come from WelcomeWindow, which writes to the labels through the public
 * form. Its panel switch shows and hides this widget, and those events start and stop the movie.
 */
#include "Windows/WelcomePanelSplash.h"

#include <QLabel>
#include <QMovie>
#include <QVBoxLayout>

#include "Windows/WelcomeLoading.h"
#include "Tools/Localization/CLocalizedStringManager.h"

namespace {
}

void WelcomePanelSplashForm::setupUi(QWidget* panel) {
    panel->setObjectName("WelcomePanelSplash");
    panel->resize(277, 217);
    panel->setWindowTitle("Form");
    verticalLayout = new QVBoxLayout(panel);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));

    labWelcome = new QLabel(panel);
    labWelcome->setObjectName("labWelcome");
    labWelcome->setAlignment(Qt::AlignCenter);
    labWelcome->setStyleSheet("QLabel { font-size: 11pt; background: transparent; }");
    verticalLayout->addWidget(labWelcome);
    verticalLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));

    labLoading = new QLabel(panel);
    labLoading->setObjectName("labLoading");
    labLoading->setAlignment(Qt::AlignCenter);
    labLoading->setStyleSheet("QLabel { background: transparent; }");
    // Stands in until the constructor calls setMovie, which replaces a label's text.
    labLoading->setText("loading gif");
    verticalLayout->addWidget(labLoading);

    labConnectingMsg = new QLabel(panel);
    labConnectingMsg->setObjectName("labConnectingMsg");
    labConnectingMsg->setAlignment(Qt::AlignCenter);
    // font() returns a copy, so the new size takes effect only through setFont.
    QFont font = labConnectingMsg->font();
    font.setPointSize(10);
    labConnectingMsg->setFont(font);
    labConnectingMsg->setStyleSheet("QLabel { background: transparent; }");
    // The status line can carry the service's own status message (its answer while it is
    // down): shown as it stands, never taken as markup.
    labConnectingMsg->setTextFormat(Qt::PlainText);
    verticalLayout->addWidget(labConnectingMsg);
    // The one expanding spacer takes the spare height and so keeps the labels at the top.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

WelcomePanelSplash::WelcomePanelSplash(QWidget* parent) : QWidget(parent), ui(new WelcomePanelSplashForm) {
    ui->setupUi(this);
    ui->labWelcome->setText(QString::fromStdString(::tr("Welcome", "default welcome text splash screen")));
    // Parented to the label, so it is freed with it. It is not started here: showEvent does that.
    movie = new QMovie(kLoadingAnimation, QByteArray(), ui->labLoading);
    ui->labLoading->setMovie(movie);
}

// Frees the struct alone; the widgets and the layout are children of the panel and go with it.
WelcomePanelSplash::~WelcomePanelSplash() { delete ui; }

void WelcomePanelSplash::showEvent(QShowEvent* event) {
    // After a stop the movie begins again at its first frame; on a running movie start() does
    // nothing.
    movie->start();
    QWidget::showEvent(event);
}

void WelcomePanelSplash::hideEvent(QHideEvent* event) {
    movie->stop();
    QWidget::hideEvent(event);
}
