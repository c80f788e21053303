// zumiUninstall: see companion/Uninstaller.h. Questions are message boxes on a desktop; without
// one (a terminal session) they are asked on the terminal, and an unanswered question is No.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/MessageBox.h"
#include "companion/Uninstaller.h"

namespace {
bool HaveDesktop() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

int AskOnDesktop(unsigned style, const std::string& text) {
    const QString caption = QString::fromUtf8(kUninstallCaption);
    const QString body = QString::fromUtf8(text.c_str());
    if (!(style & zplat::kBoxYesNo)) {
        QMessageBox::information(nullptr, caption, body);
        return zplat::kAnswerOk;
    }
    const auto answer = QMessageBox::warning(nullptr, caption, body, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes ? zplat::kAnswerYes : zplat::kAnswerNo;
}

int AskOnTerminal(unsigned style, const std::string& text) {
    std::string shown = text;
    for (size_t at; (at = shown.find('\r')) != std::string::npos;) shown.erase(at, 1);
    if (!(style & zplat::kBoxYesNo)) {
        std::fprintf(stderr, "%s: %s\n", kUninstallCaption, shown.c_str());
        return zplat::kAnswerOk;
    }
    std::fprintf(stderr, "%s: %s [y/N] ", kUninstallCaption, shown.c_str());
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line)) return zplat::kAnswerNo;
    return line == "y" || line == "Y" || line == "yes" ? zplat::kAnswerYes : zplat::kAnswerNo;
}
}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::unique_ptr<QApplication> app;
    if (HaveDesktop()) app = std::make_unique<QApplication>(argc, argv);
    const UninstallOptions options = ParseUninstallArguments(args);
    return RunUninstall(options, DefaultUninstallEnvironment(app ? AskOnDesktop : AskOnTerminal));
}
