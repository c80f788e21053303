#pragma once
// The blinking bar of a one-to-one conversation while the contact's priority messages wait
// for acknowledgement. The whole bar is one button; a click hides it and asks the
// conversation to acknowledge.
#include <QTimer>
#include <QWidget>

class QHBoxLayout;
class QPushButton;

class PriorityMessageAlertBar : public QWidget {
    Q_OBJECT
public:
    explicit PriorityMessageAlertBar(QWidget* parent = nullptr);
    ~PriorityMessageAlertBar() override;

    // Sets the text only; showing and hiding are the conversation's.
    void SetMessageCount(int count);

    QPushButton* AcknowledgeButton() const { return btnAcknowledge; }
    QTimer& BlinkTimer() { return blinkTimer; }

signals:
    void OnBtnAcknowledge();

public slots:
    void p_BtnAcknowledge();
    void p_Blink();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* btnAcknowledge = nullptr;
    QTimer blinkTimer;
    int blinkState = 1;
};
