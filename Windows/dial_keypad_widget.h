#pragma once
// The meeting's telephone keypad: twelve keys that each play their tone here, show on the
// display line and go into the conference as a DTMF tone, so a user can drive a phone menu
// reached through the conference's phone bridge. A frameless panel of the main meeting window;
// Qt thread only.
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"

class QLabel;
class QPushButton;
class QSpacerItem;
class QToolButton;

// What the phone panels ask of the meeting. An empty member skips its step.
struct PhonePanelServices : RegisteredHooks<PhonePanelServices> {
    // One or more DTMF characters into the conference; durations in ms, 0 for the default.
    std::function<void(const std::string& tones, int duration, int gap)> insertDTMF;
    // The computer audio is disconnected (the user joined by phone).
    std::function<bool()> audioSuppressed;
    std::function<void(bool suppress)> setSuppressAudio;
    // The number as the user typed it; the meeting checks it again and dials it out.
    std::function<void(const std::string& number)> dialOut;

    ZUMI_SLOTS(PhonePanelServices, insertDTMF, audioSuppressed, setSuppressAudio, dialOut)
};

class DialKeypadWidget : public QWidget {
    Q_OBJECT
public:
    explicit DialKeypadWidget(QWidget* parent = nullptr);
    ~DialKeypadWidget() override;

    // The red warning replaces the display line while the computer audio is disconnected.
    void UpdateAudioWarning();

    // The alert kind of a key's tone; -1 for a character that has none.
    static int ToneOf(QChar key);
    // The display line after `key` is added to `shown`: the 16 latest keys after "..." once
    // there are more.
    static QString AppendKey(const QString& shown, QChar key);

    QLabel* KeysPressed() const { return labKeysPressed; }
    QLabel* ErrorLabel() const { return labError; }
    QToolButton* Key(QChar key) const;

signals:
    void OnHide();

public slots:
    void p_OnBtnClose();
    void p_OnBtnKeypad(QChar key);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void p_BuildForm();

    QPushButton* btnClose = nullptr;
    QLabel* labTitle = nullptr;
    QLabel* labError = nullptr;
    QLabel* labKeysPressed = nullptr;
    QSpacerItem* m_titleBalance = nullptr;
};

// A press on an empty part of a frameless panel lets the window system move it.
void StartPanelDrag(QWidget* panel);
