#pragma once
// Message boxes of the platform layer, shown as QMessageBox on the Qt thread while it runs.
#include <QMessageBox>
#include <string>

// Bits of the program's message-box flag word.
namespace QtMessageBoxFlags {
constexpr unsigned kOkCancel = 0x2;  // only when kRetryCancel is clear
constexpr unsigned kRetryCancel = 0x4;
constexpr unsigned kYesNo = 0x8;
constexpr unsigned kYesNoCancel = 0x10;
constexpr unsigned kIconError = 0x1000;
constexpr unsigned kIconWarning = 0x2000;
constexpr unsigned kIconInformation = 0x4000;
constexpr unsigned kDefaultButton2 = 0x200000;
constexpr unsigned kDefaultButton4 = 0x400000;
constexpr unsigned kSystemModal = 0x2000000;
constexpr unsigned kForeground = 0x4000000;
constexpr unsigned kRightToLeft = 0x10000000;
constexpr unsigned kRightAligned = 0x20000000;
}  // namespace QtMessageBoxFlags

struct QtMessageBoxStyle {
    bool valid = false;  // false: the button bits name no known set, no box is shown
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool rightToLeft = false;
    bool rightAligned = false;
    bool applicationModal = false;
    bool foreground = false;
};

// Pure: the box a flag word stands for.
QtMessageBoxStyle QtMessageBoxStyleFromFlags(unsigned flags);
// The program's answer code for a pressed button (zplat::MessageBoxAnswer).
int MessageBoxAnswerFromButton(QMessageBox::StandardButton button);

// The presenter installed while the Qt thread runs: shows the box there and waits for the
// answer. kAnswerNone when no box could be shown.
int PresentMessageBoxOnQtThread(unsigned flags, const std::string& text, const std::string& caption);
