#pragma once
// One participant's group inside a merged meeting window: the name bar with pop-out and
// snap-in, the participant's camera feeds in a split view, and an orange border that pulses
// while the participant is the one we control. Qt thread only.
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "UIAbstraction/IUIQueryInterface.h"
#include "Windows/meeting/video_cluster/video_split_view.h"

class AppshareVideoContainer;
class CVideoWindowBase;
class FloatingOptions;
class IDockableAppShare;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QTimer;
class VideoContainter;

class CVideoClusterByUserWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor borderColor READ BorderColor WRITE SetBorderColor)
public:
    static constexpr int kHideMs = 3500;

    CVideoClusterByUserWidget(const UID& user, QWidget* parent = nullptr);
    ~CVideoClusterByUserWidget() override;

    void AddVideoWindow(CVideoWindowBase* window);
    void RemoveVideoWindow(CVideoWindowBase* window);
    // The participant's shared screen, which takes the group's spotlight while one is set.
    void AddAppShareWindow(IDockableAppShare* share);
    void RemoveAppShareWindow(IDockableAppShare* share);
    bool IsEmpty() const { return m_videoFeeds.empty() && m_appShares.empty(); }
    const std::map<IDockableAppShare*, VideoUIInfo_t>& AppShares() const { return m_appShares; }
    void SetSpotlit(bool spotlit);
    bool IsSpotlit() const { return m_bSpotlit; }
    void SetVisibleInWindow(bool visible) { m_bVisibleInWindow = visible; }
    void SetLastMouseActivity(uint32_t ms) { m_lastMouseActivity = ms; }
    void RestartHideTimer();
    void UpdateFloatingOptions();
    void PositionFloatingOptions();
    FloatingOptions* Options() const { return m_floatingOptions; }
    int ParticipantMode() const { return m_participantMode; }
    // What the bridge sends of each feed: the spotlit feed of a spotlit group without limit
    // and on stage, the others at their tile's height, hidden ones nothing.
    void UpdateVideoConstraints();
    // The participant's announced cameras and microphones reach the floating options.
    void UpdateRemoteCameras(const CameraState& cameras);
    void UpdateMicState(const MicState& state);
    void UpdateBorder();
    void SetBorderMode(int mode);
    int BorderMode() const { return m_borderMode; }
    bool IsInteracting() const { return m_bInteracting; }
    // The one-to-one chat with the participant, beside the video while the group is wide
    // enough; btnChat opens it (spotlighting the participant), its hide button folds it.
    void OpenChat();
    void RelayoutChatButton();
    // Keeps a feed's traffic bars clear of btnChat: while the button would cover them (with
    // 20 px to spare) their row ends left of it.
    void AdjustTrafficIndicator(CVideoWindowBase* window);
    void UpdateUnreadBadge();
    bool IsChatOpen() const { return m_bChatOpen; }
    int UnreadCount() const { return m_unreadCount; }
    QWidget* ChatContainer() const { return m_chatContainer; }
    QWidget* Chat() const { return m_chat; }
    QPushButton* BtnChat() const { return m_btnChat; }
    QLabel* UnreadBadge() const { return m_labUnread; }

    QColor BorderColor() const { return m_borderColor; }
    void SetBorderColor(const QColor& colour);

    const UID& User() const { return m_user; }
    VideoSplitView* SplitView() const { return m_splitView; }
    QPushButton* BtnPopout() const { return m_btnPopout; }
    QPushButton* BtnSnapIn() const { return m_btnSnapIn; }
    QWidget* PopInOutContainer() const { return m_popInOut; }
    QLabel* NameLabel() const { return m_labName; }
    const std::map<CVideoWindowBase*, VideoUIInfo_t>& VideoFeeds() const { return m_videoFeeds; }

signals:
    void OnViewModeChanged(VideoSplitView::ViewMode mode);
    void OnMouseEnter();
    void OnMouseLeave();
    void InteractUserChangeEvent(UID newUid, UID oldUid);

public slots:
    void p_OnInteractUserChange(UID newUid, UID oldUid);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void p_OnSpotlightChanged(const std::string& newId, const std::string& oldId);
    std::string p_LayoutName() const;

    UID m_user;
    QWidget* m_border = nullptr;
    QWidget* m_popInOut = nullptr;
    QLabel* m_labName = nullptr;
    QPushButton* m_btnPopout = nullptr;
    QPushButton* m_btnSnapIn = nullptr;
    VideoSplitView* m_splitView = nullptr;
    std::map<CVideoWindowBase*, VideoUIInfo_t> m_videoFeeds;
    std::map<IDockableAppShare*, VideoUIInfo_t> m_appShares;
    int m_nextShareNumber = 1;
    bool m_bSpotlit = false;
    bool m_bInteracting = false;
    bool m_bVisibleInWindow = false;
    QPropertyAnimation* m_borderAnimation = nullptr;
    QColor m_borderColor;
    int m_borderMode = 0;
    uint32_t m_lastMouseActivity = 0;
    FloatingOptions* m_floatingOptions = nullptr;
    int m_participantMode = 0;
    QPointer<QTimer> m_hideTimer;
    QWidget* m_videoAndChat = nullptr;
    QWidget* m_chatContainer = nullptr;
    QWidget* m_chat = nullptr;
    QPushButton* m_btnChat = nullptr;
    QLabel* m_labUnread = nullptr;
    bool m_bChatOpen = false;
    bool m_bShownOnce = false;
    int m_unreadCount = 0;
};
