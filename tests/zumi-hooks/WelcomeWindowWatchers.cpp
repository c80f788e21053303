// ZUMI_TEST_WELCOME: the welcome window as the user sees it: its language code and where its
// language button is, and the texts of the Help button and the sign-in panel.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <cstdlib>

#include "zumi-hooks/PageWatchers.h"
#include "Windows/WelcomePanelLogin.h"
#include "Windows/WelcomeWindow.h"

void WatchWelcomeWindowForTest(QObject* owner) {
    if (!std::getenv("ZUMI_TEST_WELCOME")) return;
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        std::string line;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<WelcomeWindow*>(top);
            if (!window || !window->isVisible()) continue;
            line += "Welcome texts: language " + window->LanguageCode();
            if (QToolButton* button = window->ui->btnLanguage; button->isVisible()) {
                const QPoint c = button->mapToGlobal(button->rect().center());
                line += " at " + std::to_string(c.x()) + "," + std::to_string(c.y());
            }
            line += "; help \"" + window->ui->btnHelp->text().toStdString() + "\"";
            const WelcomePanelLoginForm* panel = window->ui->panelLogin->ui;
            line += "; stay \"" + panel->chkStaySignedIn->text().toStdString() + "\"";
            line += "; user \"" + panel->editUsername->placeholderText().toStdString() + "\"";
            line += "; continue \"" + panel->btnLogin->text().toStdString() + "\";";
        }
        return line;
    });
}
