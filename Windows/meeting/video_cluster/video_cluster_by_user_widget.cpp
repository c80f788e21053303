/*
 * Shows one participant's camera feeds and shared screens together in a split view, with his chat
 * beside it and the control bar on top. Each added window or share is wrapped in a container and
 * recorded twice under the same id, in the split view and in this widget's maps, so adding and
 * removing must always treat both. Two flags, being in the window's spotlight and being under the
 * user's control, drive the border, the bar and the camera tools. Changes of layout, spotlight or
 * visibility lead to UpdateVideoConstraints, which tells the core what height each feed needs.
 */
#include "Windows/meeting/video_cluster/video_cluster_by_user_widget.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <gloox/jid.h>

#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/meeting/video_cluster/video_cluster_container_window.h"

#include "Windows/meeting/video_cluster/floating_options.h"
#include "Windows/meeting/video_cluster/video_cluster_hooks.h"
#include "Windows/meeting/video_cluster/video_cluster_manager.h"
#include "Windows/meeting/video_cluster/video_containter.h"
#include "Windows/meeting/video_cluster/video_tile_view.h"
#include "UIAbstraction/IUIQueryInterface.h"
#include "Windows/meeting/LevelIndicators.h"
#include "Windows/meeting/video_window_base.h"


namespace {
// Camera feeds are keyed by their feed number; shared screens ("share1") are not.
bool ByUserFeedNumber(const std::string& id, int& feed) {
    // The length check comes before stoi, which throws on numbers that do not fit. So "7" gives 7,
    // "300" is parsed but refused for being above 255, and "1000" or "share1" is refused unparsed.
    // Use feed only when the result is true.
    if (id.empty() || id.size() > 3 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    feed = std::stoi(id);
    return feed <= 255;
}
}  // namespace

// The group starts without a parent, so whoever creates it has to put it into a window or delete
// it. The constructor builds the widgets first, then connects them, and last takes over the state
// the meeting already has.
CVideoClusterByUserWidget::CVideoClusterByUserWidget(const UID& user, QWidget*) : QWidget(nullptr), m_user(user) {
    setObjectName("VideoClusterByUserWidget");
    resize(463, 341);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    m_border = new QWidget(this);
    m_border->setObjectName("widgetWithBorder");
    outer->addWidget(m_border);
    auto* inner = new QVBoxLayout(m_border);
    inner->setObjectName("verticalLayout_2");
    inner->setSpacing(0);
    inner->setContentsMargins(0, 0, 0, 0);
    auto* top = new QWidget(m_border);
    top->setObjectName("panelTop");
    top->setMaximumHeight(35);
    top->setStyleSheet("background-color:black;\ncolor:white;\nfont-size: 12pt;");
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setSpacing(0);
    topLayout->setContentsMargins(7, 2, 0, 2);
    m_labName = new QLabel(QStringLiteral("user name"), top);
    m_labName->setObjectName("labUserDisplayName");
    // A participant's name is outside text.
    m_labName->setTextFormat(Qt::PlainText);
    m_labName->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    topLayout->addWidget(m_labName);
    m_popInOut = new QWidget(top);
    m_popInOut->setObjectName("popInOutContainer");
    auto* popLayout = new QHBoxLayout(m_popInOut);
    popLayout->setSpacing(6);
    popLayout->setContentsMargins(6, 0, 6, 0);
    m_btnPopout = ClusterOverlayButton(m_popInOut, "btnPopout", ":/images/images/video_window/pop_out.svg");
    m_btnSnapIn = ClusterOverlayButton(m_popInOut, "btnSnapIn", ":/images/images/video_window/pop_in.svg");
    popLayout->addWidget(m_btnPopout);
    popLayout->addWidget(m_btnSnapIn);
    topLayout->addWidget(m_popInOut);
    inner->addWidget(top);
    auto* videoAndChat = new QWidget(m_border);
    videoAndChat->setObjectName("videoAndChatContainer");
    videoAndChat->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* videoLayout = new QHBoxLayout(videoAndChat);
    videoLayout->setSpacing(0);
    videoLayout->setContentsMargins(0, 0, 0, 0);
    m_videoAndChat = videoAndChat;
    auto* chatSplitter = new QSplitter(Qt::Horizontal, videoAndChat);
    chatSplitter->setObjectName("videoAndChatSplitter");
    // Neither side can be dragged to nothing. Together with the stretch factors below, extra width
    // goes to the video while the chat keeps its size.
    chatSplitter->setChildrenCollapsible(false);
    m_splitView = new VideoSplitView(chatSplitter);
    m_splitView->setObjectName("videoSplitView");
    m_splitView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_chatContainer = new QWidget(chatSplitter);
    m_chatContainer->setObjectName("chatContainer");
    m_chatContainer->setStyleSheet("#chatContainer{background:#FBFBFB;}");
    m_chatContainer->setMinimumWidth(250);
    m_chatContainer->hide();
    auto* chatLayout = new QHBoxLayout(m_chatContainer);
    chatLayout->setContentsMargins(0, 0, 0, 0);
    chatSplitter->addWidget(m_splitView);
    chatSplitter->addWidget(m_chatContainer);
    chatSplitter->setStretchFactor(0, 1);
    chatSplitter->setStretchFactor(1, 0);
    videoLayout->addWidget(chatSplitter);
    inner->addWidget(videoAndChat, 1);
    // The button and the unread count lie over the picture outside any layout, so the geometry
    // given here is provisional: RelayoutChatButton moves them whenever the group changes size.
    m_btnChat = new QPushButton(m_splitView);
    m_btnChat->setObjectName("btnChat");
    m_btnChat->setGeometry(340, 220, 41, 24);
    m_btnChat->setIcon(QIcon(":/images/images/video_window/video_chat.svg"));
    m_btnChat->setToolTip(QString::fromStdString(::tr("Chat", "")));
    m_btnChat->setStyleSheet("QPushButton{background-color:#3F3F3F; border-top-left-radius:10px; border:none;}"
                             "QPushButton:pressed{background-color:#565656;}"
                             "QPushButton:hover{background-color:#707070;}");
    m_labUnread = new QLabel(QStringLiteral("0"), m_splitView);
    m_labUnread->setObjectName("labChatUnreadCount");
    m_labUnread->setGeometry(310, 220, 16, 16);
    m_labUnread->setStyleSheet("#labChatUnreadCount{border-radius:3px; background-color:#D10000; color:white;"
                               " padding-left:2px; padding-right:2px; margin-top:1px; margin-bottom:2px;}"
                               "#labChatUnreadCount[theme=\"lightBlue\"], #labChatUnreadCount[theme=\"darkBlue\"]"
                               "{background-color:#2477BD;}");
    // The count overlaps the button, and without this it would swallow clicks meant for the chat.
    m_labUnread->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_labUnread->hide();

    m_hideTimer = new QTimer(this);
    m_hideTimer->setInterval(kHideMs);
    m_hideTimer->setSingleShot(true);
    // The timer does not hide the bar itself, it lets the conditions be checked again. Its
    // interval must not be shorter than the 3000 ms used there, or the last activity would still
    // count as recent and the bar would stay until something else triggers a check.
    connect(m_hideTimer, &QTimer::timeout, this, [this] { UpdateFloatingOptions(); });

    // Each animation step writes the borderColor property, which repaints the frame. The start and
    // end colours are equal, so the endless loop shows no jump; it runs until SetBorderMode stops
    // it.
    m_borderAnimation = new QPropertyAnimation(this, "borderColor", this);
    m_borderAnimation->setEasingCurve(QEasingCurve::SineCurve);
    m_borderAnimation->setStartValue(QColor(242, 105, 72, 255));
    m_borderAnimation->setKeyValueAt(0.5, QColor(160, 68, 48, 255));
    m_borderAnimation->setEndValue(QColor(242, 105, 72, 255));
    m_borderAnimation->setDuration(3000);
    m_borderAnimation->setLoopCount(-1);

    m_splitView->TileViewWidget()->SetBackgroundColor(QColor(0, 0, 0, 255));
    // The mode is set before the signals are connected, so this first choice does not run the
    // group's own handlers while it is half built.
    m_splitView->SetViewMode(VideoSplitView::SpotlightView);
    const auto hooks = VideoClusterHooks::Get();
    if (hooks.displayName) m_labName->setText(QString::fromStdString(hooks.displayName(user)));
    connect(m_splitView, &VideoSplitView::OnViewModeChanged, this, &CVideoClusterByUserWidget::OnViewModeChanged);
    connect(m_splitView, &VideoSplitView::OnSpotlightChanged, this,
            [this](std::string n, std::string o) { p_OnSpotlightChanged(n, o); });
    connect(this, &CVideoClusterByUserWidget::InteractUserChangeEvent, this,
            &CVideoClusterByUserWidget::p_OnInteractUserChange);
    connect(m_btnPopout, &QPushButton::clicked, this, [user] { VideoClusterManager::Instance()->PopOutUser(user); });
    connect(m_btnSnapIn, &QPushButton::clicked, this, [user] { VideoClusterManager::Instance()->SnapInUser(user); });
    if (hooks.participantMode) m_participantMode = hooks.participantMode(user);
    m_floatingOptions = new FloatingOptions(this, user);
    m_floatingOptions->hide();
    m_floatingOptions->raise();
    connect(m_floatingOptions, &FloatingOptions::OnSizeChanged, this, &CVideoClusterByUserWidget::PositionFloatingOptions);
    // A group made after the participant announced his cameras starts with them.
    if (hooks.remoteCameras) {
        CameraState cameras;
        cameras.cameras = hooks.remoteCameras(user);
        m_floatingOptions->UpdateRemoteCameras(cameras);
    }
    if (hooks.interactUser) {
        const UID interact = hooks.interactUser();
        // No change is signalled for a participant who was already under control when his group
        // was made, so the present state is applied by hand. The bar must exist by now, since its
        // buttons are switched here.
        p_OnInteractUserChange(interact, UID());
    }
    if (hooks.makeChat) {
        // The chat may call back after the group is gone; the guarded pointer turns that into
        // nothing. Otherwise closing the chat brings the chat button back.
        m_chat = hooks.makeChat(user, m_chatContainer, [self = QPointer<CVideoClusterByUserWidget>(this)] {
            if (!self) return;
            self->m_bChatOpen = false;
            self->RelayoutChatButton();
        });
        if (m_chat) chatLayout->addWidget(m_chat);
    }
    connect(m_btnChat, &QPushButton::clicked, this, &CVideoClusterByUserWidget::OpenChat);
    // The chats pane's unread counts of the participant's conversation.
    const UIDBare bare(user);
    // The hub reports every conversation, so each group picks out its own by the bare address. A
    // negative count is taken as 0.
    connect(&ChatsHub::Instance(), &ChatsHub::OnSetUnreadCount, this, [this, bare](UIDBare chat, int count) {
        if (chat != bare) return;
        m_unreadCount = std::max(0, count);
        UpdateUnreadBadge();
    });
    connect(&ChatsHub::Instance(), &ChatsHub::OnIncrementUnreadCount, this, [this, bare](UIDBare chat) {
        if (chat != bare) return;
        ++m_unreadCount;
        UpdateUnreadBadge();
    });
    // New tile sizes change both what height each feed should ask for and whether the chat button
    // covers a feed's traffic bars.
    connect(m_splitView, &VideoSplitView::OnLayoutChanged, this, [this] {
        UpdateVideoConstraints();
        for (const auto& [window, info] : m_videoFeeds) AdjustTrafficIndicator(window);
    });
    // The participant's split between his feeds is remembered under his address.
    connect(m_splitView, &VideoSplitView::OnSplitPositionChanged, this, [this] {
        const auto save = VideoClusterHooks::Get().saveLayout;
        // Until the first show the remembered split has not been restored yet, and saving now
        // would overwrite it with the default. Of the values stored here, showEvent reads back
        // only the split ratio.
        if (!m_bShownOnce || !save) return;
        ClusterWindowLayout layout;
        const QRect g = geometry();
        layout.x = g.x();
        layout.y = g.y();
        layout.width = g.width();
        layout.height = g.height();
        layout.splitterPos = m_splitView->GetSplitRatios();
        save(p_LayoutName(), layout);
    });
    m_popInOut->hide();
    UpdateBorder();
    UpdateFloatingOptions();
    UpdateVideoConstraints();
}

// The containers are deleted while the maps that name them still exist. A deleted child leaves its
// parent's list, so QWidget's destructor does not delete it a second time.
CVideoClusterByUserWidget::~CVideoClusterByUserWidget() {
    for (auto& [window, info] : m_videoFeeds) delete info.widget;
    for (auto& [share, info] : m_appShares) delete info.widget;
}

// Adding the same share twice has no effect. The number in the id only counts up, so a share that
// ends and starts again gets a new id and cannot be mistaken for the old one.
void CVideoClusterByUserWidget::AddAppShareWindow(IDockableAppShare* share) {
    if (!share || m_appShares.count(share)) return;
    auto* container = new AppshareVideoContainer(share);
    VideoUIInfo_t record;
    // Apart from the camera feeds' numbers, in the same text order after them.
    record.id = "share" + std::to_string(m_nextShareNumber++);
    record.widget = container;
    // The handler keeps its own copy of the record, since the local one ends with this method.
    connect(container, &AppshareVideoContainer::OnMouseDoubleClick, this, [this, record] {
        m_splitView->SetViewMode(VideoSplitView::SpotlightView);
        m_splitView->SetSpotlight(record);
    });
    m_splitView->AddVideo(record);
    // The map has to be filled before the spotlight changes: p_OnSpotlightChanged looks through
    // m_appShares to switch the tools of the new share. The share takes over the spotlight only if
    // something already holds it.
    m_appShares[share] = record;
    if (!m_splitView->SpotlightId().empty()) m_splitView->SetSpotlight(record);
}

void CVideoClusterByUserWidget::RemoveAppShareWindow(IDockableAppShare* share) {
    const auto it = m_appShares.find(share);
    if (it == m_appShares.end()) return;
    m_splitView->RemoveVideo(it->second.id);
    // The pointer is taken out first because erasing ends the iterator. The container is deleted
    // last, when neither the split view nor the map can lead anyone to it.
    QWidget* container = it->second.widget;
    m_appShares.erase(it);
    delete container;
}

void CVideoClusterByUserWidget::AddVideoWindow(CVideoWindowBase* window) {
    // A window without a central widget has no picture to take over, and one already in the group
    // must not get a second container.
    if (!window || !window->centralWidget() || m_videoFeeds.count(window)) return;
    auto* container = new VideoContainter(window);
    const auto feed = VideoClusterHooks::Get().windowFeed;
    VideoUIInfo_t record;
    // The id is the feed number as text, which ByUserFeedNumber later turns back into a number for
    // the core. Without the hook it is "0".
    record.id = std::to_string(feed ? feed(window) : 0);
    record.widget = container;
    connect(container, &VideoContainter::OnMouseDoubleClick, this, [this, record] {
        m_splitView->SetViewMode(VideoSplitView::SpotlightView);
        m_splitView->SetSpotlight(record);
    });
    m_splitView->AddVideo(record);
    m_videoFeeds[window] = record;
    AdjustTrafficIndicator(window);
}

// Takes the window's picture out of the group and deletes only the container; the window itself
// belongs to others. It must still exist, because it is used once more at the end.
void CVideoClusterByUserWidget::RemoveVideoWindow(CVideoWindowBase* window) {
    const auto it = m_videoFeeds.find(window);
    if (it == m_videoFeeds.end()) return;
    m_splitView->RemoveVideo(it->second.id);
    QWidget* container = it->second.widget;
    m_videoFeeds.erase(it);
    delete container;
    // The window is no longer in the map, so this call sets the margin back to 0 and the traffic
    // bars return to their usual place.
    AdjustTrafficIndicator(window);
}

// Moves a feed's traffic bars to the left when the chat button would cover them, by widening the
// right margin of the row they stand in. A window without such bars is left alone.
void CVideoClusterByUserWidget::AdjustTrafficIndicator(CVideoWindowBase* window) {
    if (!window) return;
    // QueryInterface hands back an untyped pointer, so it must first be cast to exactly the
    // interface that was asked for; only then can the dynamic cast find the widget behind it.
    auto* traffic = dynamic_cast<NetworkTrafficIndicatorWidget*>(
        static_cast<IUINetworkTrafficIndicator*>(window->QueryInterface(std::type_index(typeid(IUINetworkTrafficIndicator)))));
    if (!traffic || !traffic->parentWidget()) return;
    QWidget* row = traffic->parentWidget();
    QMargins margins = row->contentsMargins();
    int right = 0;
    // Only while the window's picture is in this group: back in its own window nothing covers it.
    if (m_videoFeeds.count(window) && traffic->isVisible() && m_btnChat->isVisible()) {
        // The 20 pixels around the bars keep the result stable. Say bars and a 41 pixel wide
        // button both end at x = 400: the margin becomes 44 and the bars then end at 356. Widened
        // to 376 they still meet the button, which starts at 359. Without the extra space the next
        // call would find no overlap, move them back, and so on.
        const QRect bars = QRect(traffic->mapTo(this, QPoint(0, 0)), traffic->size()).adjusted(-20, -20, 20, 20);
        const QRect button(m_btnChat->mapTo(this, QPoint(0, 0)), m_btnChat->size());
        if (bars.intersects(button)) right = m_btnChat->width() + 3;
    }
    // An unchanged margin is not set again, which spares the row a new layout on each call.
    if (margins.right() == right) return;
    margins.setRight(right);
    row->setContentsMargins(margins);
}

void CVideoClusterByUserWidget::SetSpotlit(bool spotlit) {
    // The flag has to be set first, since the border, the bar and the constraints below all read
    // it.
    m_bSpotlit = spotlit;
    m_popInOut->setVisible(spotlit);
    UpdateBorder();
    UpdateFloatingOptions();
    UpdateVideoConstraints();
}

void CVideoClusterByUserWidget::UpdateRemoteCameras(const CameraState& cameras) {
    if (m_floatingOptions) m_floatingOptions->UpdateRemoteCameras(cameras);
}

void CVideoClusterByUserWidget::UpdateMicState(const MicState& state) {
    if (m_floatingOptions) m_floatingOptions->UpdateMicState(state);
}

void CVideoClusterByUserWidget::RestartHideTimer() {
    // Starting a running timer begins its interval anew, so repeated calls push the check further
    // back.
    if (m_hideTimer) m_hideTimer->start();
}

// Control outranks the spotlight: a controlled participant has the pulsing frame even when his
// group is not in the spotlight.
void CVideoClusterByUserWidget::UpdateBorder() {
    if (m_bInteracting) {
        SetBorderMode(2);
    } else if (!m_bSpotlit) {
        SetBorderMode(0);
    } else {
        SetBorderMode(1);
    }
}

void CVideoClusterByUserWidget::SetBorderMode(int mode) {
    m_borderMode = mode;
    if (mode == 2) {
        // The 4 pixel margin makes room for the frame that paintEvent draws; without it the
        // content would cover the frame.
        m_border->setContentsMargins(4, 4, 4, 4);
        // A running animation is not started again. KeepWhenStopped matters because the same
        // object is reused; deleting it on stop would leave m_borderAnimation dangling.
        if (m_borderAnimation->state() != QAbstractAnimation::Running) m_borderAnimation->start(QAbstractAnimation::KeepWhenStopped);
    } else if (mode == 0 || mode == 1) {
        m_border->setContentsMargins(0, 0, 0, 0);
        setStyleSheet(QString());
        ensurePolished();
        m_borderAnimation->stop();
    }
    update();
}

void CVideoClusterByUserWidget::SetBorderColor(const QColor& colour) {
    m_borderColor = colour;
    update();
}

void CVideoClusterByUserWidget::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (m_borderMode != 2) return;
    QPainter painter(this);
    QPen pen(m_borderColor, 4, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its line, so the rectangle is drawn 2 pixels further in. On a 463 pixel
    // wide group the lines lie at x = 2 and x = 461, and the stroke fills exactly the outer 4
    // pixels on both sides.
    painter.drawRect(rect().adjusted(2, 2, -2, -2));
}

void CVideoClusterByUserWidget::p_OnInteractUserChange(UID newUid, UID) {
    // An empty UID means that nobody is controlled, so a group without a user must not match it.
    const bool interacting = !m_user.IsNull() && newUid == m_user;
    if (interacting == m_bInteracting) return;
    m_bInteracting = interacting;
    if (m_floatingOptions) {
        m_floatingOptions->PanelControlEnabled()->setVisible(interacting);
        m_floatingOptions->BtnStartControl()->setVisible(!interacting);
        m_floatingOptions->PanelControlEnabled()->adjustSize();
        m_floatingOptions->adjustSize();
    }
    // Only the container in the spotlight gets its tools switched here. The others receive theirs
    // from p_OnSpotlightChanged when they move into the spotlight.
    for (auto& [window, info] : m_videoFeeds)
        if (info.id == m_splitView->SpotlightId())
            if (auto* container = qobject_cast<VideoContainter*>(info.widget)) container->SetPTZEnabled(interacting);
    for (auto& [share, info] : m_appShares)
        if (info.id == m_splitView->SpotlightId())
            if (auto* container = qobject_cast<AppshareVideoContainer*>(info.widget))
                container->SetControlsVisible(interacting);
    UpdateBorder();
}

// Hands the tools over from the old spotlight to the new one. Both maps are searched because a
// spotlight can pass between a camera and a shared screen.
void CVideoClusterByUserWidget::p_OnSpotlightChanged(const std::string& newId, const std::string& oldId) {
    // A shared screen's tools are there only for the participant the user controls.
    for (auto& [share, info] : m_appShares) {
        auto* container = qobject_cast<AppshareVideoContainer*>(info.widget);
        if (!container) continue;
        if (info.id == newId) container->SetControlsVisible(m_bInteracting);
        else if (info.id == oldId) container->SetControlsVisible(false);
    }
    for (auto& [window, info] : m_videoFeeds) {
        auto* container = qobject_cast<VideoContainter*>(info.widget);
        if (!container) continue;
        if (info.id == newId) container->SetPTZEnabled(m_bInteracting);
        else if (info.id == oldId) container->SetPTZEnabled(false);
    }
    // Off stage first; the refresh puts it back while the group stands in the window's spotlight.
    const auto hooks = VideoClusterHooks::Get();
    int feed = 0;
    // A shared screen's id fails the number check, so only camera feeds are taken off the stage
    // here.
    if (hooks.setOnStage && ByUserFeedNumber(newId, feed)) hooks.setOnStage(m_user, feed, false);
    UpdateVideoConstraints();
}

// Translates what is on screen into requests to the core. A visible tile 180 pixels high asks for
// 180, and a hidden one, or one in a hidden window, asks for 0. The spotlit feed of a spotlit
// group sends -1 instead, which also replaces a 0.
void CVideoClusterByUserWidget::UpdateVideoConstraints() {
    const auto hooks = VideoClusterHooks::Get();
    if (!hooks.setSourceConstraint) return;
    for (const VideoRect& r : m_splitView->GetVideoRects()) {
        int feed = 0;
        if (!ByUserFeedNumber(r.id, feed)) continue;  // a shared screen asks for itself
        int height = m_bVisibleInWindow && r.visible ? r.rect.height() : 0;
        const bool onStage = m_bSpotlit && r.id == m_splitView->SpotlightId();
        if (onStage) height = -1;
        if (hooks.setOnStage) hooks.setOnStage(m_user, feed, onStage);
        hooks.setSourceConstraint(m_user, feed, height);
    }
}

// The group is first brought into its window's spotlight, as a small tile would be too narrow for
// video and chat together.
void CVideoClusterByUserWidget::OpenChat() {
    CVideoClusterContainerWindow* window = VideoClusterManager::Instance()->GetVideoContainerWindow(m_user);
    if (window) window->SetSpotlight(m_user);
    // This has to be set before the window is resized, because resizing the group runs
    // RelayoutChatButton, which reads it.
    m_bChatOpen = true;
    if (window) {
        // The window only grows: 800 by 600 becomes 949 by 600. With the other feeds held to a
        // fifth of the width, 949 leaves about 759 pixels for this group, just above the 750 that
        // RelayoutChatButton demands for an open chat.
        if (window->width() < 949 || window->height() < 500)
            window->resize(std::max(window->width(), 949), std::max(window->height(), 500));
        VideoSplitView* split = window->SplitView();
        if (split->Mode() == VideoSplitView::SpotlightView && split->SplitRatio() > 0.2f) {
            split->SetSplitRatio(0.2f);
            split->SetSizesPending(true);
            split->UpdateSplitter();
        }
    }
    RelayoutChatButton();
}

// Decides between the chat and its button. Below 750 pixels the button shows even if the chat was
// opened, but m_bChatOpen keeps the user's wish, so the chat returns once the group is wide enough
// again.
void CVideoClusterByUserWidget::RelayoutChatButton() {
    const bool narrow = width() < 750;
    const bool showButton = narrow || !m_bChatOpen;
    if (showButton) {
        m_chatContainer->hide();
        const QRect r = m_videoAndChat->contentsRect();
        // The position is computed in the coordinates of the area around the split view, though
        // the button is the split view's child. Both agree because the chat is hidden in this
        // branch and the split view then fills the whole area.
        m_btnChat->move(r.right() - m_btnChat->width(), r.bottom() - m_btnChat->height());
        m_labUnread->move(r.right() - m_labUnread->width() - 1, r.bottom() - m_btnChat->height() + 1);
    } else if (m_chatContainer->isHidden()) {
        m_chatContainer->show();
    }
    m_labUnread->setVisible(m_unreadCount > 0 && showButton);
    m_btnChat->setVisible(showButton);
    m_btnChat->raise();
    m_labUnread->raise();
    // The button may have moved, appeared or gone, so each feed's bars are checked against it
    // again.
    for (const auto& [window, info] : m_videoFeeds) AdjustTrafficIndicator(window);
}

void CVideoClusterByUserWidget::UpdateUnreadBadge() {
    m_labUnread->setText(QString::number(m_unreadCount));
    // The size must follow the new text before the layout runs, since the count is aligned by its
    // right edge: a wider "12" has to start further left than a "3".
    m_labUnread->resize(m_labUnread->sizeHint());
    RelayoutChatButton();
}

void CVideoClusterByUserWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The saved split is applied on the first show only; later shows keep what the user has set
    // since.
    if (!m_bShownOnce) {
        m_bShownOnce = true;
        ClusterWindowLayout saved;
        const auto find = VideoClusterHooks::Get().findLayout;
        // A ratio this small would leave the other feeds no room; it is a leftover, not a choice.
        if (find && find(p_LayoutName(), saved) && !saved.splitterPos.empty() && saved.splitterPos.front() > 0.05f) {
            m_splitView->SetSplitRatio(saved.splitterPos.front());
            m_splitView->SetSizesPending(true);
        }
    }
    RelayoutChatButton();
}

// The key contains the full address with its resource, so the same account on two devices has two
// remembered splits. Participants without an address share the bare prefix.
std::string CVideoClusterByUserWidget::p_LayoutName() const {
    const auto jid = m_user.jid();
    return "userGroupWindow" + (jid ? jid->full() : std::string());
}

void CVideoClusterByUserWidget::UpdateFloatingOptions() {
    if (!m_floatingOptions) return;
    const auto now = VideoClusterHooks::Get().nowMs;
    // Example for the wrap: a last activity at 4294967000 and a present time of 500 give 796 ms.
    // Without a clock the activity counts as just now.
    const uint32_t elapsed = now ? now() - m_lastMouseActivity : 0;  // wrap-safe in 32 bits
    const QSize options = m_floatingOptions->sizeHint();
    // The bar needs room, a spotlit group, participant mode 1 and recent mouse activity. For a bar
    // of 400 by 49 the group must be wider than 480 and higher than 147 pixels; a smaller one
    // would be largely covered by it.
    const bool show = width() > 1.2 * options.width() && options.height() * 3 < height() && m_bSpotlit &&
                      m_participantMode == 1 && elapsed < 3000;
    m_floatingOptions->setVisible(show);
    if (show) PositionFloatingOptions();
}

// Centres the bar 20 pixels above the lower edge: in a group 800 wide a bar of 400 starts at x =
// 200. A hidden bar is skipped, so this has to be called after showing it.
void CVideoClusterByUserWidget::PositionFloatingOptions() {
    if (!m_floatingOptions || !m_floatingOptions->isVisible()) return;
    m_floatingOptions->raise();
    m_floatingOptions->move((width() - m_floatingOptions->width()) / 2, height() - m_floatingOptions->height() - 20);
}

void CVideoClusterByUserWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize can hide a visible bar that no longer fits, but does not bring a hidden one back.
    if (m_floatingOptions && m_floatingOptions->isVisible()) {
        UpdateFloatingOptions();
        PositionFloatingOptions();
    }
    RelayoutChatButton();
}

void CVideoClusterByUserWidget::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    UpdateFloatingOptions();
    PositionFloatingOptions();
    emit OnMouseEnter();
}

void CVideoClusterByUserWidget::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // If the pointer left because it moved into the cameras menu, the bar must stay: its own
    // setVisible keeps it shown until the menu closes and only then carries out this hide().
    if (m_floatingOptions) m_floatingOptions->hide();
    emit OnMouseLeave();
}

void CVideoClusterByUserWidget::closeEvent(QCloseEvent* event) {
    // The keys are copied first, because each removal erases its entry from the map and would
    // invalidate a loop running over it. Removing the windows one by one also puts their traffic
    // bars back in place.
    std::vector<CVideoWindowBase*> windows;
    for (auto& [window, info] : m_videoFeeds) windows.push_back(window);
    for (CVideoWindowBase* window : windows) RemoveVideoWindow(window);
    std::vector<IDockableAppShare*> shares;
    for (auto& [share, info] : m_appShares) shares.push_back(share);
    for (IDockableAppShare* share : shares) RemoveAppShareWindow(share);
    QWidget::closeEvent(event);
}
