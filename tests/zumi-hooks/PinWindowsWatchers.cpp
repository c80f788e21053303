// The test build's watcher of the PIN lock (ZUMI_TEST_PIN): each change is one "PIN windows:"
// line: the client's visible top-level windows by title, then the open lock and set-PIN
// windows with where a pointer reaches their fields and buttons, what their status lines say
// and how many wrong PINs are still allowed.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <cstdlib>
#include <string>

#include "Windows/main/PINWindows.h"
#include "zumi-hooks/PageWatchers.h"

namespace {
std::string PinAt(QWidget* w) {
    const QPoint at = w->mapToGlobal(w->rect().center());
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}
std::string Shown(const char* name, QLabel* label) {
    return label->isVisible() ? std::string(" ") + name + " \"" + label->text().toStdString() + "\";" : std::string();
}
std::string Button(const char* name, QPushButton* b) {
    if (!b->isVisible()) return {};
    return std::string(" ") + name + (b->isEnabled() ? " on" : " off") + " at " + PinAt(b) + ";";
}
}  // namespace

void WatchPinWindowsForTest(QObject* owner) {
    if (!std::getenv("ZUMI_TEST_PIN")) return;
    LogEachNewLineForTest(owner, 100, []() -> std::string {
        std::string line = "PIN windows: visible";
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && !qobject_cast<QMenu*>(top) && top->windowType() != Qt::ToolTip &&
                top->windowType() != Qt::Popup)
                line += " \"" + top->windowTitle().toStdString() + "\"";
        line += ";";
        if (PINLockWindow* lock = OpenPINLockWindow(); lock && lock->isVisible()) {
            line += " lock field at " + PinAt(lock->lineEditPIN) + " holding " +
                    std::to_string(lock->lineEditPIN->text().size()) + ";";
            line += Button("lock ok", lock->btnOk) + Button("lock close", lock->btnClose) +
                    Button("lock logout", lock->btnLogout);
            line += Shown("lock status", lock->labelStatus) + Shown("lock attempts", lock->labelAttemptsLeft);
        }
        if (PINSetWindow* set = OpenPINSetWindow(); set && set->isVisible()) {
            line += std::string(" set ") + (set->Mandatory() ? "mandatory" : "optional") + ";";
            line += " set enter at " + PinAt(set->lineEditEnterPIN) + " holding " +
                    std::to_string(set->lineEditEnterPIN->text().size()) + ";";
            line += " set confirm at " + PinAt(set->lineEditConfirmPIN) + " holding " +
                    std::to_string(set->lineEditConfirmPIN->text().size()) + ";";
            line += Button("set save", set->btnSavePIN) + Button("set close", set->btnClose) +
                    Button("set logout", set->btnLogout) + Shown("set status", set->labelStatus);
        }
        line += " attempts left " + std::to_string(PinAttemptsLeft()) + ";";
        return line;
    });
}
