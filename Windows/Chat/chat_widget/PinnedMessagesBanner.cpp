/*
 * Mirrors a model of pinned messages into a fixed-height strip. SetModel ties the model's change
 * signals to p_Refresh, which picks the pin with the greatest pinnedAt and stores its full preview
 * and sender line in m_preview and m_sender. p_ElideTexts then cuts those strings to the label
 * widths, and a resize repeats just that last step without reading the model. With no model or no
 * pins the strip hides itself.
 */
#include "Windows/Chat/chat_widget/PinnedMessagesBanner.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/chat_display/PinnedChatProxyModel.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"

PinnedMessagesBanner::PinnedMessagesBanner(QWidget* parent) : QWidget(parent) {
    setObjectName("PinnedMessagesBanner");
    resize(400, 80);
    setFixedHeight(80);
    setStyleSheet("#PinnedMessagesBanner { background: #f7f7f7; }");
    // A QWidget subclass paints its style sheet background only with this attribute; without it
    // the grey fill would be missing.
    setAttribute(Qt::WA_StyledBackground);
    auto* mainLayout = new QHBoxLayout(this);
    mainLayout->setObjectName("mainLayout");
    mainLayout->setSpacing(0);
    mainLayout->setContentsMargins(10, 8, 12, 8);
    auto* leftLayout = new QHBoxLayout();
    leftLayout->setObjectName("leftLayout");
    leftLayout->setSpacing(15);
    auto* iconLabel = new QLabel(this);
    iconLabel->setObjectName("iconLabel");
    iconLabel->setFixedSize(24, 24);
    iconLabel->setScaledContents(true);
    iconLabel->setAlignment(Qt::AlignCenter);
    iconLabel->setPixmap(QIcon(":/images/images/chatMsg.svg").pixmap(24, 24));
    auto* labels = new QVBoxLayout();
    labels->setObjectName("labelsLayout");
    labels->setSpacing(8);
    previewLabel = new QLabel(tr("preview text"), this);
    previewLabel->setObjectName("previewLabel");
    previewLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    previewLabel->setStyleSheet("#previewLabel { color: #333; font-size: 18px; }");
    previewLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    // The preview holds a sender's text. Without PlainText, QLabel would guess the format and
    // could render markup typed in a message.
    previewLabel->setTextFormat(Qt::PlainText);
    senderLabel = new QLabel(tr("user's message"), this);
    senderLabel->setObjectName("senderLabel");
    senderLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    senderLabel->setStyleSheet("#senderLabel { color: #555; font-size: 14px; font-weight: bold; }");
    senderLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    senderLabel->setTextFormat(Qt::PlainText);
    labels->addWidget(previewLabel);
    labels->addWidget(senderLabel);
    leftLayout->addWidget(iconLabel);
    leftLayout->addLayout(labels, 1);
    auto* separator = new QFrame(this);
    separator->setObjectName("separator");
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Plain);
    separator->setFixedWidth(1);
    separator->setStyleSheet("background: #898989;");
    auto* rightLayout = new QHBoxLayout();
    rightLayout->setObjectName("rightLayout");
    rightLayout->setContentsMargins(12, 0, 0, 0);
    countButton = new QPushButton(tr("+ 0"), this);
    countButton->setObjectName("countButton");
    countButton->setFixedSize(85, 38);
    countButton->setCursor(Qt::PointingHandCursor);
    // Right-to-left layout puts the icon after the text instead of before it.
    countButton->setLayoutDirection(Qt::RightToLeft);
    countButton->setIcon(QIcon(":/images/images/breakout_rooms/expanded.svg"));
    countButton->setIconSize(QSize(28, 28));
    countButton->setStyleSheet(
        "QPushButton { background: transparent; border: 1px solid #9f9f9f; border-radius: 10px; padding: 4px 8px; "
        "color: #9f9f9f; font-size: 20px; } QPushButton:hover { background: rgba(159, 159, 159, 0.1); }");
    rightLayout->addWidget(countButton);
    mainLayout->addLayout(leftLayout, 1);
    mainLayout->addWidget(separator);
    mainLayout->addLayout(rightLayout);
    connect(countButton, &QPushButton::clicked, this, &PinnedMessagesBanner::viewAllClicked);
    hide();
}

PinnedMessagesBanner::~PinnedMessagesBanner() = default;

void PinnedMessagesBanner::SetModel(PinnedChatProxyModel* model) {
    // Drops the previous model's connections first; otherwise the old model would keep triggering
    // refreshes, and setting the same model twice would refresh twice per change.
    for (const auto& c : m_connections) disconnect(c);
    m_connections.clear();
    m_model = model;
    if (model) {
        m_connections.push_back(connect(model, &QAbstractItemModel::rowsInserted, this, [this] { p_Refresh(); }));
        m_connections.push_back(connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { p_Refresh(); }));
        m_connections.push_back(connect(model, &QAbstractItemModel::modelReset, this, [this] { p_Refresh(); }));
        m_connections.push_back(connect(model, &QAbstractItemModel::layoutChanged, this, [this] { p_Refresh(); }));
        m_connections.push_back(connect(model, &QAbstractItemModel::dataChanged, this, [this] { p_Refresh(); }));
    }
    // Runs for null too, which is how detaching hides the strip.
    p_Refresh();
}

void PinnedMessagesBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_ElideTexts();
}

void PinnedMessagesBanner::p_Refresh() {
    // m_model is a QPointer, so it reads null once the model is destroyed and this test also
    // covers that case.
    if (!m_model || m_model->rowCount() == 0) {
        hide();
        return;
    }
    std::vector<pinnedMessage> pins = m_model->pinnedMessages();
    // The list is fetched separately from rowCount, and max_element on an empty list returns end,
    // which must not be dereferenced below.
    if (pins.empty()) {
        hide();
        return;
    }
    // Of equal times the first in the list wins: 5, 9, 9 gives the first 9. The result points into
    // pins, so pins has to outlive its last use.
    const auto latest = std::max_element(pins.begin(), pins.end(), [](const pinnedMessage& a, const pinnedMessage& b) {
        return a.pinnedAt < b.pinnedAt;
    });
    m_preview = QString::fromStdString(latest->msgPreview);
    // The banner has one line for the preview: the breaks of a text of several lines (as the
    // sender typed them) read as single spaces, so the lines do not stack over the sender's name.
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]+"));
    // A whole run of breaks becomes one space: "a\r\n\nb" reads "a b".
    m_preview.replace(breaks, QStringLiteral(" "));
    if (m_preview.isEmpty())
        m_preview = latest->msgType == kPinnedImage ? "[Image]" : latest->msgType == kPinnedFile ? "[File]" : "[Message]";
    std::string account = latest->msgSender, server = GetDefaultUserDomain();
    if (const auto at = account.find('@'); at != std::string::npos) {
        server = account.substr(at + 1);
        account.resize(at);
        if (const auto slash = server.find('/'); slash != std::string::npos) server.resize(slash);
    }
    const bool self = !account.empty() && IsMyUID(UID(account, server));
    m_sender = QString::fromStdString(GetUserDisplayName(account, self, std::string()) + "'s message");
    // Needs both stored strings already updated, since it fills the two labels from them.
    p_ElideTexts();
    // The row count is shown as it is, without subtracting the pin on display: three rows read "+
    // 3".
    countButton->setText("+ " + QString::number(m_model->rowCount()));
    show();
}

void PinnedMessagesBanner::p_ElideTexts() {
    // Without any width there is nothing to fit the text to; the full strings stay stored for a
    // later resize.
    if (previewLabel->width() < 1) return;
    // Cuts from the stored string, not from the label's current text, so characters lost in a
    // narrow window come back when it widens.
    previewLabel->setText(previewLabel->fontMetrics().elidedText(m_preview, Qt::ElideRight, previewLabel->width()));
    senderLabel->setText(senderLabel->fontMetrics().elidedText(m_sender, Qt::ElideRight, senderLabel->width()));
}
