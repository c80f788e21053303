#pragma once
// The two bars that float over a one-to-one call's remote video: Accept and Decline for an
// incoming call, Redial and End call after an attempt. Each acts on the user's call peer in
// the mesh; neither hides itself. Qt thread only.
#include <QWidget>

#include "ApplicationLayer/UID/UID.h"

class QPushButton;

class VideoCallAcceptDeclineWidget : public QWidget {
    Q_OBJECT
public:
    VideoCallAcceptDeclineWidget(const UID& user, QWidget* parent);
    // Full texts when the natural width fits in `available`, round icon buttons otherwise.
    void AdjustToWidth(int available);
    int NaturalWidth() const { return m_naturalWidth; }
    QPushButton* AcceptButton() const { return m_btnAccept; }
    QPushButton* DeclineButton() const { return m_btnDecline; }
    QWidget* NoTextSpacer() const { return m_noTextSpacer; }

private slots:
    void p_OnBtnAccept();
    void p_OnBtnDecline();

private:
    void p_SetButtonTexts();

    QPushButton* m_btnAccept;
    QWidget* m_noTextSpacer;
    QPushButton* m_btnDecline;
    UID m_user;
    int m_naturalWidth = 0;
};

class VideoCallRedialWidget : public QWidget {
    Q_OBJECT
public:
    VideoCallRedialWidget(const UID& user, QWidget* parent);
    QPushButton* RedialLarge() const { return m_btnRedialLarge; }
    QPushButton* EndCallLarge() const { return m_btnEndCallLarge; }
    QPushButton* Redial() const { return m_btnRedial; }
    QPushButton* EndCall() const { return m_btnEndCall; }

private slots:
    void p_OnBtnRedial();
    void p_OnBtnEndCall();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* m_btnRedialLarge;
    QPushButton* m_btnEndCallLarge;
    QPushButton* m_btnRedial;
    QPushButton* m_btnEndCall;
    UID m_user;
};
