/*
 * Relays window operations to a WelcomeWindow by emitting its signals, so the widget itself is
 * created and changed by the Qt side. Initialize has to come first: until it has stored the
 * window, the other calls find a null pointer and are dropped, not kept for later. C strings are
 * turned into std::string before they are emitted, so a queued signal never depends on the
 * caller's buffer.
 */
#include "Windows/login/Welcome/WelcomeWindowGui.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <string>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/QtGUI/ScreenPlacement.h"
#include "Windows/WelcomeWindow.h"
#include "Windows/login/Welcome/WelcomeEvents.h"

namespace {
// A null C string arrives as an empty text rather than a crash.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }
}  // namespace

// deleteLater leaves the deletion to the event loop of the window's own thread, because this
// object may be destroyed on another one.
WelcomeWindowGui::~WelcomeWindowGui() {
    if (window) window->deleteLater();
}

bool WelcomeWindowGui::Initialize() {
    if (window) return true;
    QtGUIThread::SendEvent([this] {
        // Tested again on the Qt thread, where creations run one after another: a second caller
        // that passed the outer test early must not create a second window.
        if (window) return;
        window = new WelcomeWindow();
        // Stays a null rectangle when there is no primary screen.
        QRect area;
        if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
        window->setGeometry(CenteredRect(window->size(), area));
        window->ui->labLogo->setVisible(!ZumiRuntimeSettings::Instance().videoLogo);
    });
    return true;
}

void WelcomeWindowGui::Close() {
    if (window) emit window->Close();
}

void WelcomeWindowGui::Show() {
    if (window) emit window->Show();
}

void WelcomeWindowGui::SetToForeground() {
    if (window) emit window->SetToForeground();
}

void WelcomeWindowGui::Hide() {
    if (window) emit window->Hide();
}

void WelcomeWindowGui::ForceBringToForeground() {
    if (window) emit window->ForceBringToForeground();
}

void WelcomeWindowGui::SwitchPanel(EPanel newPanel) {
    if (window) emit window->SwitchPanel(newPanel);
}

void WelcomeWindowGui::SetStaySignedinChecked(bool checked) {
    if (window) emit window->SetStaySignedinChecked(checked);
}

void WelcomeWindowGui::SetUsername(const char* username) {
    if (window) emit window->SetUsername(Text(username));
}

void WelcomeWindowGui::SetPassword(const char* password) {
    if (window) emit window->SetPassword(Text(password));
}

void WelcomeWindowGui::SetVersionNr(const char* version) {
    if (window) emit window->SetVersionNr(Text(version));
}

void WelcomeWindowGui::SetConnectingInfo(const char* text) {
    if (window) emit window->SetConnectingInfo(Text(text));
}

void WelcomeWindowGui::SetWelcomeInfo(const char* text) {
    if (window) emit window->SetWelcomeInfo(Text(text));
}

// Texts of other events are dropped here, so the window only ever receives a message together with
// LoginFailed.
void WelcomeWindowGui::SetMessage(const char* text, int lastEvent) {
    if (window && lastEvent == WelcomeEvent::LoginFailed) emit window->SetMessage(Text(text), WelcomeEvent::LoginFailed);
}

void WelcomeWindowGui::ShowReconnectNowButton(bool show) {
    if (window) emit window->ShowReconnectNowButton(show);
}

void WelcomeWindowGui::ShowUpdatePasswordButton(bool show) {
    if (window) emit window->ShowUpdatePasswordButton(show);
}

void WelcomeWindowGui::StopLogin() {
    if (window) emit window->StopLogin();
}

IWelcomeWindow* WelcomeWindowGuiFactory::Create() { return new WelcomeWindowGui(); }
