#pragma once
// "Zumi Variables": the debugging window of "-vars" / "-vars_dialog" over ZumiVarsService.
// It lives on the Qt thread; the user cannot close it.
#include <QDialog>

class QComboBox;
class QLineEdit;
class QTableWidget;
class QTimer;

class ZumiVarsDialog : public QDialog {
public:
    ZumiVarsDialog();
    // One timer tick (also after a Set click).
    void Refresh();

    QTableWidget* objectList;
    QTableWidget* variableList;
    QComboBox* interval;
    QLineEdit* value;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}  // Escape does not close it either

private:
    void ApplyInterval(int index);
    QTimer* timer_;
};

// Opens the window on the Qt thread (the UI must run).
void OpenZumiVarsDialog();
