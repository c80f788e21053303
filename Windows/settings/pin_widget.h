#pragma once
// The General tab's idle PIN lock block: a check box switching the lock on and off and a
// link-styled "Modify PIN" button. The PIN and the switch live in the account's encrypted
// database; a PIN made compulsory by the service keeps the box checked and greyed.
#include <QWidget>
#include <functional>

class QCheckBox;
class QPushButton;

// The set-PIN window belongs to the application shell; the block opens it through here. Until
// the shell registers the window, asking for it logs once and opens nothing.
struct PinLockCalls {
    std::function<void(bool required)> createPINSetWindow;
    // Leaves the PIN lock when the client is locked; nothing otherwise.
    std::function<void()> unlockApp;
    static PinLockCalls& Get();
};

class PinWidget : public QWidget {
    Q_OBJECT
public:
    explicit PinWidget(QWidget* parent = nullptr);
    ~PinWidget() override;

    QCheckBox* chkEnablePIN = nullptr;
    QWidget* panelModifyPIN = nullptr;
    QPushButton* btnModifyPIN = nullptr;

private:
    void EnableToggled(bool checked);
};
