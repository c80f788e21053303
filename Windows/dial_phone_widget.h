#pragma once
// "Dial a Phone": an entry line for a US 10-digit number with Cancel and Call Now; Call Now
// asks the meeting to dial the number out through the conference's phone bridge. A frameless
// panel of the main meeting window; Qt thread only.
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

class DialPhoneWidget : public QWidget {
    Q_OBJECT
public:
    explicit DialPhoneWidget(QWidget* parent = nullptr);
    ~DialPhoneWidget() override;

    QLineEdit* PhoneEntry() const { return lineEditPhone; }
    QPushButton* CallNowButton() const { return btnCallNow; }
    QPushButton* CancelButton() const { return btnCancel; }

signals:
    void OnHide();

public slots:
    void p_OnBtnCallNow();
    void p_OnBtnCancel();
    void p_OnTextChanged(const QString& text);
    void p_OnReturnPressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void p_BuildForm();

    QPushButton* btnCancel = nullptr;
    QPushButton* btnCallNow = nullptr;
    QLabel* labTitle = nullptr;
    QLineEdit* lineEditPhone = nullptr;
    QLabel* labDetails = nullptr;
};
