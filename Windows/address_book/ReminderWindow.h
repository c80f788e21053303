#pragma once
// A small frameless notice: a title bar, one message and OK. It deletes itself when closed.
#include <QMainWindow>

class QLabel;
class QPushButton;

class ReminderWindow : public QMainWindow {
    Q_OBJECT
public:
    ReminderWindow();

    QLabel* labMessage;
    QPushButton* btnClose;
    QPushButton* btnOK;

signals:
    void OnClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};
