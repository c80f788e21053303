#include "Windows/meeting/MeetingMenus.h"

#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

void AddMenuSectionHeader(QMenu* menu, const QString& text) {
    auto* label = new QLabel(text, menu);
    label->setObjectName("menuSectionHeader");
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet("QLabel { font-weight: bold; color: #808080; padding: 4px 12px; background: transparent; }");
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(label);
    action->setText(text);
    // A header is not an item: it takes no hover, no click and no keyboard focus.
    action->setEnabled(false);
    menu->addAction(action);
}

std::vector<MoreMenuEntry> MoreMenuEntries(const MoreMenuState& s) {
    std::vector<MoreMenuEntry> items;
    const auto add = [&items](MoreMenuItem item, bool enabled = true) { items.push_back({item, enabled}); };
    if (s.narrow) {
        if (s.chatAllowed) add(MoreMenuItem::Chat);
        add(MoreMenuItem::ScreenShare);
    }
    if (s.meetingKind == 0 && !s.roomInfoFlag && s.invitationControlsVisible) add(MoreMenuItem::AddParticipant);
    if (s.requestingSubtitle)
        add(MoreMenuItem::TurnOffCaptions);
    else if (s.conferenceJoined && s.conferenceParticipants >= 2 &&
             (s.alwaysAllowToggleSubtitle || s.metadataAllowsSubtitle))
        add(MoreMenuItem::TurnOnCaptions);
    if (s.allowLocalTranscribing && s.ownRole == 3 && s.conferenceJoined)
        add(s.requestingTranscribing ? MoreMenuItem::StopTranscribing : MoreMenuItem::StartTranscribing);
    if (s.meetingKind == 0 && !s.breakoutRoomsOff && s.breakoutRoomsHostKnown && s.moderator)
        add(MoreMenuItem::BreakoutRooms);
    bool dialOut = false;
    if (s.meetingKind == 0 && s.moderator && !s.disableDialOut) {
        dialOut = true;
        add(MoreMenuItem::Separator);
        add(MoreMenuItem::DialPhone);
        add(MoreMenuItem::DialKeypad, s.inMeeting && s.phoneBridgeInMeeting);
    }
    if (s.meetingKind == 0 && s.meetingJidKnown && s.enablePhoneBridge) {
        if (!dialOut) add(MoreMenuItem::Separator);
        add(MoreMenuItem::JoinViaPhone);
        add(MoreMenuItem::Separator);
    }
    if (s.cloudRecordingAvailable)
        add(s.cloudRecordingRunning ? MoreMenuItem::StopRecording : MoreMenuItem::StartRecording);
    if (s.meetingKind != 1 && s.ownRole == 3) add(MoreMenuItem::MuteAll);
    if (!s.statisticsDisabled) {
        add(MoreMenuItem::Separator);
        add(MoreMenuItem::NetworkStatistics);
    }
    return items;
}

int FrameRateChoice(std::optional<float> rate) {
    const float f = rate.value_or(30.0f);
    if (f <= 5) return 0;
    if (f <= 10) return 1;
    if (f <= 15) return 2;
    if (f <= 20) return 3;
    if (f <= 30) return 4;
    return -1;
}

int BandwidthScaleChoice(std::optional<float> scale) {
    const float s = scale.value_or(1.0f);
    if (s <= 1) return 0;
    if (s <= 2) return 1;
    return -1;
}

int DeviceSelectionIndex(const DeviceList& devices) {
    if (devices.configuredEmpty) return 0;
    if (devices.inUse >= 0) return devices.inUse + 1;
    return devices.systemDefault + 1;
}
