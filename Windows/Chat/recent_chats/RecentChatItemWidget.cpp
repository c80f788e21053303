#include "Windows/Chat/recent_chats/RecentChatItemWidget.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDateTime>
#include <QEnterEvent>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/Chat/recent_chats/RecentChatListModel.h"
#include "Windows/QtGUI/DateTexts.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/Chat/ContactStatusIcon.h"

namespace {

const char* const kRecentRowUnreadStyle =
    "QLabel {\nborder-radius: 3px;\nbackground-color:#D10000;\ncolor: white;\npadding-left:2px;\npadding-right: "
    "2px;\npadding-top:0px;\npadding-bottom:0px;\nmargin-top:1px;\nmargin-bottom:2px;\n}\n\nQLabel[theme=\"lightBlue\"] "
    "{ background: #2477BD; }\nQLabel[theme=\"darkBlue\"] { background: #2477BD; }";
const char* const kRecentRowCloseStyle =
    "QPushButton\n{\n\tborder-radius: 4px;\n\tborder:none;\n\tmargin:0px;\n \tpadding:0px;\n\tborder-image:url(:/images/"
    "images/CloseChat.png);\n\tbackground-color: transparent;\n}\n\nQPushButton:hover\n{\n\tborder-image:url(:/images/"
    "images/CloseChat_Background.png);\n\tbackground-color:#E81123;\n}\n\nQPushButton:pressed\n{\n\tborder-image:url(:/"
    "images/images/CloseChat.png);\n}\n";

size_t g_recentRowIconRenders = 0;

// Every row shows the same few pictures: each is drawn from its file once per size and pixel
// ratio and shared by all rows (pixmap copies share their data). GUI thread only.
QPixmap RecentRowIcon(const std::string& path, const QSize& size, double devicePixelRatio) {
    static QHash<QString, QPixmap> icons;
    const QString key = QStringLiteral("%1|%2x%3|%4")
                            .arg(QString::fromStdString(path))
                            .arg(size.width())
                            .arg(size.height())
                            .arg(devicePixelRatio);
    if (const auto found = icons.constFind(key); found != icons.constEnd()) return *found;
    ++g_recentRowIconRenders;
    const QPixmap icon = LoadSvgPixmap(path, size, devicePixelRatio);
    icons.insert(key, icon);
    return icon;
}

// The in-call chat's icon: live during a meeting, else inactive.
std::string RecentInCallIconPath() {
    const auto& active = GetRecentChatPaneHooks().inCallActive;
    return active && active() ? ":/images/images/statusInCall.svg" : ":/images/images/statusInCallInactive.svg";
}

QSpacerItem* RecentRowExpandingV() { return new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding); }

}  // namespace

RecentChatItemWidget::RecentChatItemWidget(QWidget* parent)
    : QWidget(parent), liveToken(std::make_shared<RecentChatItemWidget*>(this)) {
    setObjectName("RecentChatItemWidget");
    resize(392, 44);
    setStyleSheet(
        "#RecentChatItemWidget\n{\n    background-color: transparent;\n    background-image: none;\n    "
        "background-repeat: none;\n    border: none;\n\tpadding:0;\n    margin:0;\n}");
    auto* horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(15, 0, 3, 0);

    labStatus = new QLabel(this);
    labStatus->setObjectName("labStatus");
    labStatus->setStyleSheet("QLabel {\n\tbackground: transparent;\n}");
    labStatus->setTextInteractionFlags(Qt::NoTextInteraction);
    horizontalLayout->addWidget(labStatus);

    auto* verticalLayout4 = new QVBoxLayout();
    verticalLayout4->setObjectName("verticalLayout_4");
    verticalLayout4->setSpacing(0);
    verticalLayout4->setContentsMargins(10, -1, 10, -1);
    verticalLayout4->addItem(RecentRowExpandingV());
    labUserDisplayName = new QLabel(this);
    labUserDisplayName->setObjectName("labUserDisplayName");
    labUserDisplayName->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont nameFont("Arial");
    nameFont.setPointSize(9);
    labUserDisplayName->setFont(nameFont);
    labUserDisplayName->setStyleSheet("QLabel {\n\tbackground: transparent;\n\tfont-size: 9pt;\n}");
    labUserDisplayName->setTextFormat(Qt::PlainText);
    labUserDisplayName->setIndent(0);
    labUserDisplayName->setTextInteractionFlags(Qt::NoTextInteraction);
    verticalLayout4->addWidget(labUserDisplayName);
    labLatestChat = new QLabel(this);
    labLatestChat->setObjectName("labLatestChat");
    labLatestChat->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    labLatestChat->setMaximumSize(16777215, 16);
    labLatestChat->setStyleSheet("QLabel {\n\tbackground: transparent;\n\tcolor: grey;\n\tpadding-top:2px;\n}");
    labLatestChat->setIndent(0);
    // Message text from outside: never rich text (an <img> would read local files).
    labLatestChat->setTextFormat(Qt::PlainText);
    verticalLayout4->addWidget(labLatestChat);
    verticalLayout4->addItem(RecentRowExpandingV());
    horizontalLayout->addLayout(verticalLayout4);

    dateAndUnread = new QWidget(this);
    dateAndUnread->setObjectName("dateAndUnread");
    dateAndUnread->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    dateAndUnread->setMouseTracking(true);
    dateAndUnread->setStyleSheet("QWidget {\n\tbackground: transparent;\n}");
    auto* verticalLayout = new QVBoxLayout(dateAndUnread);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 3, 0);
    verticalLayout->addItem(RecentRowExpandingV());
    auto* horizontalLayout4 = new QHBoxLayout();
    horizontalLayout4->setObjectName("horizontalLayout_4");
    horizontalLayout4->addItem(new QSpacerItem(0, 1, QSizePolicy::Preferred, QSizePolicy::Minimum));
    labDatetime = new QtDateTimeLabel(dateAndUnread);
    labDatetime->setObjectName("labDatetime");
    labDatetime->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    labDatetime->setStyleSheet("color: grey;\npadding-top:2px;\npadding-bottom:2px;\nfont-size: 7pt;");
    labDatetime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    horizontalLayout4->addWidget(labDatetime);
    verticalLayout->addLayout(horizontalLayout4);
    auto* horizontalLayout5 = new QHBoxLayout();
    horizontalLayout5->setObjectName("horizontalLayout_5");
    horizontalLayout5->addItem(new QSpacerItem(0, 1, QSizePolicy::Preferred, QSizePolicy::Minimum));
    labNotificationsMuted = new QLabel(dateAndUnread);
    labNotificationsMuted->setObjectName("labNotificationsMuted");
    labNotificationsMuted->setMaximumSize(13, 14);
    labNotificationsMuted->setPixmap(RecentRowIcon(":/images/images/notification_muted.svg", QSize(13, 14), 0));
    labNotificationsMuted->setScaledContents(true);
    horizontalLayout5->addWidget(labNotificationsMuted);
    horizontalLayout5->addItem(new QSpacerItem(3, 20, QSizePolicy::Preferred, QSizePolicy::Minimum));
    labMention = new QLabel(dateAndUnread);
    labMention->setObjectName("labMention");
    labMention->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    labMention->setMaximumSize(16, 16);
    labMention->setScaledContents(true);
    horizontalLayout5->addWidget(labMention);
    labUnread = new QLabel(dateAndUnread);
    labUnread->setObjectName("labUnread");
    labUnread->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    labUnread->setMinimumSize(0, 20);
    QFont unreadFont = labUnread->font();
    unreadFont.setPointSize(8);
    labUnread->setFont(unreadFont);
    labUnread->setStyleSheet(kRecentRowUnreadStyle);
    labUnread->setTextFormat(Qt::PlainText);
    horizontalLayout5->addWidget(labUnread);
    verticalLayout->addLayout(horizontalLayout5);
    verticalLayout->addItem(RecentRowExpandingV());
    horizontalLayout->addWidget(dateAndUnread);

    horizontalLayout->addItem(new QSpacerItem(3, 1, QSizePolicy::Fixed, QSizePolicy::Minimum));
    auto* verticalLayout2 = new QVBoxLayout();
    verticalLayout2->setObjectName("verticalLayout_2");
    verticalLayout2->setSpacing(0);
    verticalLayout2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    btnClose = new QPushButton(this);
    btnClose->setObjectName("btnClose");
    btnClose->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    btnClose->setMinimumSize(20, 20);
    btnClose->setMaximumSize(20, 20);
    btnClose->setStyleSheet(kRecentRowCloseStyle);
    verticalLayout2->addWidget(btnClose);
    verticalLayout2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout->addLayout(verticalLayout2);

    labLatestChat->setText(QCoreApplication::translate("RecentChatItemWidget", "latest chat"));
    labDatetime->setText(QCoreApplication::translate("RecentChatItemWidget", "datetime"));
    labUnread->setText(QCoreApplication::translate("RecentChatItemWidget", "unread"));

    labDatetime->hide();
    btnClose->hide();
    latestChatStyle = labLatestChat->styleSheet();
    displayNameStyle = labUserDisplayName->styleSheet();
    connect(btnClose, &QPushButton::clicked, this, &RecentChatItemWidget::p_onCloseClick);
    connect(this, &RecentChatItemWidget::UpdateStatusIcon, this, &RecentChatItemWidget::p_RefreshInCallIcon,
            Qt::QueuedConnection);
    labDatetime->m_format = kDateTimeList;
    const Qt::Alignment align =
        (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
    labLatestChat->setAlignment(align | Qt::AlignVCenter);
    labUserDisplayName->setAlignment(align | Qt::AlignVCenter);
    labUnread->setProperty("theme", QString::fromStdString(UIThemeName()));
    labUnread->style()->unpolish(labUnread);
    labUnread->style()->polish(labUnread);
}

RecentChatItemWidget::~RecentChatItemWidget() {
    // Callbacks still holding the token find no widget.
    *liveToken = nullptr;
}

size_t RecentChatItemWidget::IconRenderCount() { return g_recentRowIconRenders; }

QString RecentChatItemWidget::SingleLinePreview(const std::string& text) {
    QString line = QString::fromStdString(text);
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar c : {QChar('\n'), QChar('\r'), QChar(0x2029), QChar(0x2028)}) line.replace(c, QChar(' '));
    return line;
}

void RecentChatItemWidget::Init(const QModelIndex& modelIndex, QAbstractItemView*) {
    index = modelIndex;
    if (!modelIndex.isValid()) return;
    const recentChatItemInfoPtr_t item = modelIndex.data(RecentChatItemRole).value<recentChatItemInfoPtr_t>();
    if (!item) return;
    chatId.type = item->type;
    if (item->type == ChatTypeNewMessage) {
        btnClose->show();
    } else {
        // The label turns its text over at midnight by itself.
        if (!shown.valid || shown.time != item->lastMessageTime) {
            labDatetime->SetDateTime(QDateTime::fromMSecsSinceEpoch(item->lastMessageTime, Qt::UTC).toLocalTime());
            shown.time = item->lastMessageTime;
        }
        canClose = !item->isArchived;
        if (!canClose) btnClose->hide();
    }
    labUnread->setVisible(item->unreadCount != 0);
    if (!shown.valid || shown.unread != item->unreadCount) {
        labUnread->setText(QString::number(item->unreadCount));
        labUnread->resize(labUnread->sizeHint());
        shown.unread = item->unreadCount;
    }
    chatId.uid = item->uid;

    const QSize iconSize(16, 16);
    QPixmap icon;
    switch (item->type) {
    case ChatTypeSingle:
        if (auto book = CAddressBookModel::Instance(); book && item->uid.jid())
            icon = RecentRowIcon(ContactStatusIconPath(static_cast<int>(book->GetStatus(
                                     item->uid.account_name(), item->uid.server()))),
                                 iconSize, devicePixelRatioF());
        break;
    case ChatTypeGroup:
    case ChatTypeVisit: {
        const bool visit = item->type == ChatTypeVisit;
        const auto& active = GetRecentChatPaneHooks().roomActive;
        const bool on = active && active(item->uid);
        icon = RecentRowIcon(visit ? (on ? ":/images/images/statusVisit.svg" : ":/images/images/statusVisitInactive.svg")
                                   : (on ? ":/images/images/statusGroup.svg" : ":/images/images/statusGroupInactive.svg"),
                             iconSize, devicePixelRatioF());
        break;
    }
    case ChatTypeInCall:
        icon = RecentRowIcon(RecentInCallIconPath(), iconSize, devicePixelRatioF());
        break;
    default:
        break;
    }
    std::string name = GetRecentChatDisplayName(*item);
    const bool textsChanged = !shown.valid || name != shown.name || item->latestText != shown.latest;
    if (textsChanged) {
        displayName = name;
        latestTextWide = SingleLinePreview(item->latestText);
        shown.name = std::move(name);
        shown.latest = item->latestText;
    }
    newPriorityCount = item->newPriorityCount;
    // Icons come from a shared cache: the same picture has the same key.
    if (!shown.valid || icon.cacheKey() != shown.statusIcon) {
        labStatus->setPixmap(icon);
        shown.statusIcon = icon.cacheKey();
    }
    const QPixmap mention = RecentRowIcon(":/images/mentionBadge.svg", iconSize, devicePixelRatioF());
    if (!shown.valid || mention.cacheKey() != shown.mentionIcon) {
        labMention->setPixmap(mention);
        shown.mentionIcon = mention.cacheKey();
    }
    labMention->setVisible(item->unreadMentionCount != 0);
    labLatestChat->setVisible(!item->latestText.empty() || item->unreadCount != 0);
    labNotificationsMuted->setVisible(item->muted);
    const int bold = item->unreadCount != 0 ? 1 : 0;
    const bool boldChanged = bold != shown.bold;
    if (boldChanged) {
        if (bold) {
            // A rule of its own: declarations after the form's block would not be read.
            const QString boldRule = "\nQLabel { color:black; font-weight:bold; }";
            labLatestChat->setStyleSheet(latestChatStyle + boldRule);
            labUserDisplayName->setStyleSheet(displayNameStyle + boldRule);
        } else {
            labLatestChat->setStyleSheet(latestChatStyle);
            labUserDisplayName->setStyleSheet(displayNameStyle);
        }
        shown.bold = bold;
    }
    shown.valid = true;
    // A bold font is wider: the texts are elided again for it.
    if (textsChanged || boldChanged) ElideTexts();
}

void RecentChatItemWidget::p_RefreshInCallIcon() {
    if (chatId.type != ChatTypeInCall) {
        labStatus->setPixmap(QPixmap());
        return;
    }
    labStatus->setPixmap(RecentRowIcon(RecentInCallIconPath(), QSize(16, 16), devicePixelRatioF()));
}

void RecentChatItemWidget::ElideTexts() {
    const QString name = QString::fromStdString(displayName);
    labUserDisplayName->setText(
        labUserDisplayName->fontMetrics().elidedText(name, Qt::ElideRight, labUserDisplayName->width()));
    labLatestChat->setText(labLatestChat->fontMetrics().elidedText(latestTextWide, Qt::ElideRight, labLatestChat->width()));
}

void RecentChatItemWidget::p_SetHover(bool over) {
    labDatetime->setVisible(over);
    if (canClose) btnClose->setVisible(over);
    if (chatId.type == ChatTypeNewMessage) btnClose->show();
    QTimer::singleShot(0, this, &RecentChatItemWidget::ElideTexts);
}

void RecentChatItemWidget::mouseReleaseEvent(QMouseEvent* event) { QWidget::mouseReleaseEvent(event); }

void RecentChatItemWidget::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    p_SetHover(true);
}

void RecentChatItemWidget::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    p_SetHover(false);
}

void RecentChatItemWidget::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The list scrolled under a resting pointer: Qt's own hover state, not the cursor position
    // (which some platforms do not report).
    const bool over = underMouse();
    if (over != labDatetime->isVisible()) p_SetHover(over);
}

void RecentChatItemWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    QTimer::singleShot(0, this, &RecentChatItemWidget::ElideTexts);
}

void RecentChatItemWidget::p_onCloseClick() {
    if (newPriorityCount == 0) {
        if (const auto& close = GetRecentChatPaneHooks().closeChat) close(chatId);
        return;
    }
    QPointer<QWidget> owner(window());
    QTimer::singleShot(0, this, [owner] {
        auto* box = new QtFramelessMessageBox(owner);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
        box->setStyleSheet(
            "QDialog{border:1px solid #DDD;} QDialog::title { height: 40px; font-weight: bold; color: #000000; "
            "background: white;} QPushButton{background-color:transparent; border: none; padding:6px; "
            "padding-left:12px; padding-right:12px;} QPushButton:hover{border: 1px solid #CCC;}");
        box->setObjectName("RecentChatCloseConfirmation");
        box->setWindowTitle(QCoreApplication::translate("RecentChatItemWidget", "Close confirmation"));
        box->setText(QCoreApplication::translate(
            "RecentChatItemWidget", "There are unacknowledged priority messages\n Please acknowledge before closing."));
        box->setStandardButtons(QMessageBox::Ok);
        box->show();
    });
}
