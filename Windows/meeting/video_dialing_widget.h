#pragma once
// The black tile the main meeting window shows for a participant being dialled: name,
// status line, and cancel, call-again and remove buttons. The window fills the texts and
// picks the buttons; the buttons act on the dialled account directly. Qt thread only.
#include <QWidget>
#include <string>

class QLabel;
class QPushButton;

class CVideoDialingWidget : public QWidget {
    Q_OBJECT
public:
    explicit CVideoDialingWidget(QWidget* parent = nullptr);
    ~CVideoDialingWidget() override;

    std::string m_accountName;
    std::string m_displayName;

    QLabel* labDisplayname = nullptr;
    QLabel* labDialingStatus = nullptr;
    QPushButton* btnEndCall = nullptr;
    QPushButton* btnRedial = nullptr;
    QPushButton* btnRemove = nullptr;

private slots:
    void p_OnBtnEndCall();
    void p_OnBtnRedial();
    void p_OnBtnRemove();
};
