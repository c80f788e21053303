#pragma once
// Two small panels: how to join the running meeting's audio from a telephone (the phone
// bridge's number and PIN, with a switch that disconnects the computer audio against echo),
// and the box that asks for a meeting id to join. Qt thread only.
#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class MeetingJoinViaPhoneWidget : public QWidget {
    Q_OBJECT
public:
    explicit MeetingJoinViaPhoneWidget(QWidget* parent = nullptr);
    ~MeetingJoinViaPhoneWidget() override;

    // The conference service's answers, on the Qt thread. A reply for another room than
    // the current one is dropped: a failure names the room it was asked for.
    void OnPhoneBridgeInfo(const std::string& room, const std::string& phone, const std::string& pin);
    void OnPhoneBridgeFailed(const std::string& askedRoom, const std::string& error);

    QLabel* Details() const { return labDetails; }
    QPushButton* DoneButton() const { return btnDone; }
    QPushButton* DisconnectButton() const { return btnDisconnectionComputerAudio; }
    QPushButton* JoinAudioButton() const { return btnJoinComputerAudio; }
    QLabel* SuppressInstruction() const { return labSuppressAudioInstruction; }
    QLabel* AudioDisconnected() const { return labAudioDisconnected; }

signals:
    void OnHide();

public slots:
    void p_OnBtnDone();
    void p_OnJoinComputerAudio();
    void p_OnSuppressAudio();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void p_BuildForm();
    void SetDetails(const QString& text);
    void FitHeightSoon();

    QLabel* labTitle = nullptr;
    QPushButton* btnDone = nullptr;
    QLabel* labInstructions = nullptr;
    QLabel* labDetails = nullptr;
    QLabel* labSuppressAudioInstruction = nullptr;
    QLabel* labAudioDisconnected = nullptr;
    QPushButton* btnDisconnectionComputerAudio = nullptr;
    QPushButton* btnJoinComputerAudio = nullptr;
};

class MeetingJoinWidget : public QWidget {
    Q_OBJECT
public:
    explicit MeetingJoinWidget(QWidget* parent = nullptr);
    ~MeetingJoinWidget() override;

    QLineEdit* MeetingIdEntry() const { return lineEditMeetingId; }
    QPushButton* JoinButton() const { return btnJoin; }
    QPushButton* CancelButton() const { return btnCancel; }

signals:
    void OnCancel();
    void OnJoinMeeting(std::string meeting);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* lineEditMeetingId = nullptr;
    QLabel* labErrMsg = nullptr;
    QPushButton* btnJoin = nullptr;
    QPushButton* btnCancel = nullptr;
};
