/*
 * Builds the chat rows: message bubbles for both sides, the date line and the typing line. A
 * bubble's constructor sets up the frame and a set of part objects; text box, quote, picture, file
 * card, priority header, pin and hover buttons are made when first needed, handed to their part
 * and then kept. Content setters go through such an Ensure step before they reach the part, and
 * UpdateGeometry applies the sizes computed in BubbleSize.cpp. Bubbles are reused: Park lets go of
 * the old row, PrepareForRow clears what could show through, and SetItemIndex ties the bubble to
 * the next row. Timers of zero length place the floating reactions and pin after the layout has
 * settled.
 */
#include "Windows/Chat/chat_display/chat_display_items/MessageBubble.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <map>
#include <string>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/Chat/chat_display/chat_display_items/BubbleSize.h"
#include "Windows/Chat/chat_display/chat_display_items/ChatCards.h"
#include "Windows/Chat/chat_widget/ChatFonts.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/ChatSendInterface.h"
#include "Windows/QtGUI/DateTexts.h"
#include "Windows/QtGUI/QtGUI.h"

namespace {

// Both kinds of bubble translate in this one context. BubbleSize.cpp looks up "PRIORITY MESSAGE"
// in it too, so the width measured belongs to the text shown.
QString BubbleTr(const char* text, const char* comment = "") {
    return QCoreApplication::translate("CMessageFromRemote", text, comment);
}

// The two body sheets mirror each other: the rounded corners are on the side away from the
// window's edge. The priority rule comes after the theme rule with equal weight, so a priority
// message keeps its orange in the dark theme.
const char* const kBubbleBodyRemoteSheet =
    "#contentContainer { \nborder-style: none;\nborder-top-right-radius: 12px;\nborder-bottom-right-radius: 12px;\n"
    "border-top-left-radius: 0px;\nborder-bottom-left-radius: 0px;\nbackground-color: #EBEBEB;\ncolor:black;\n"
    "font-size:10pt;\n}\n\n#contentContainer[theme=\"darkBlue\"] { background-color: #555555; color: white; }\n"
    "#contentContainer[type=\"priority\"] { background-color: #FBC99C; color: black; }";
const char* const kBubbleBodySelfSheet =
    "#contentContainer { \nborder-style: none;\nborder-top-right-radius: 0px;\nborder-bottom-right-radius: 0px;\n"
    "border-top-left-radius: 12px;\nborder-bottom-left-radius: 12px;\nbackground-color: #D4F1DA;\ncolor:black;\n"
    "font-size:10pt;\n}\n\n#contentContainer[theme=\"darkBlue\"] { background-color: #2F6F9F; color: white; }\n"
    "#contentContainer[type=\"priority\"] { background-color: #FBC99C; color: black; }";
const char* const kBubblePrioritySheet =
    "#labPriority\n{\n\tpadding-left:5px;\n\tpadding-right:9px;\n\tpadding-top: 4px;\n\tpadding-bottom:4px;\n"
    "\tbackground-color:#FC891D;\n\tborder-style: none;\n\tborder-top-right-radius: 12px;\n"
    "\tborder-bottom-right-radius: 0px;\n\tborder-top-left-radius: 0px;\n\tborder-bottom-left-radius: 0px;\n"
    "\tcolor:#FFFBF7;\n}";
// The padding here, 16 px across and 4 px down, is what the size functions add around the text. A
// change must be made in both places.
const char* const kBubbleTextSheet =
    "QTextEdit { \npadding-left: 8px; \npadding-right: 8px; \npadding-top: 2px;\npadding-bottom: 2px;\nborder:none;\n"
    "background-color: transparent;\ncolor:black;\nfont-size:11pt;\n}\n\nQWidget[theme=\"darkBlue\"] { color: white; }";
const char* const kBubbleReplyTextSheet =
    "#replyText { \npadding-left: 8px; \npadding-right: 8px; \npadding-top: 2px;\npadding-bottom: 2px;\nborder:none;\n"
    "background-color: transparent;\ncolor:black;\nfont-size:11pt;\n}\n\n#replyText[theme=\"darkBlue\"] { color: white; }";
const char* const kBubbleMarkerSheet = "#labMessageMarker{\npadding-left:1px;\npadding-bottom:3px;\ncolor: #404143;\nfont-size:8pt;\n}\n";

// The box is sized beforehand to hold its whole text, so it needs no scroll bars. It follows no
// link by itself; clicks on links and the context menu are left to whoever listens to its signals.
void BubbleSetupBrowser(QTextBrowser* browser, const char* name, const char* sheet) {
    browser->setObjectName(QLatin1String(name));
    browser->setFocusPolicy(Qt::NoFocus);
    browser->setContextMenuPolicy(Qt::CustomContextMenu);
    browser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    browser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    browser->setUndoRedoEnabled(false);
    browser->setReadOnly(true);
    browser->setOpenExternalLinks(false);
    browser->setOpenLinks(false);
    browser->setStyleSheet(QLatin1String(sheet));
    browser->setFrameShape(QFrame::NoFrame);
}

// One icon per picture for all bubbles (GUI thread): making a QIcon from an SVG file parses
// the file. Kept to the end, never destroyed after the application.
const QIcon& BubbleSharedIcon(const char* picture) {
    static auto* icons = new std::map<std::string, QIcon>();
    auto it = icons->find(picture);
    if (it == icons->end()) it = icons->emplace(picture, QIcon(QLatin1String(picture))).first;
    return it->second;
}

QPushButton* BubbleRoundButton(QWidget* parent, const char* name, const char* icon) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    // SetKeepButtonSpace reserves these same 22 px while the buttons do not exist yet.
    b->setFixedSize(22, 22);
    b->setIcon(BubbleSharedIcon(icon));
    b->setIconSize(QSize(14, 14));
    b->setStyleSheet(QStringLiteral("#%1 { border: 1px solid darkgray; border-radius: 10px; padding: 0px; }\n"
                                    "#%1:hover { background-color: rgba(0, 0, 0, 20); }\n"
                                    "#%1:pressed { background-color: rgba(0, 0, 0, 80); }")
                         .arg(QLatin1String(name)));
    return b;
}

// The delivered and seen ticks: fixed small pictures, stretched to their label.
QLabel* BubbleTickLabel(QWidget* parent, const char* name, const char* picture, QSize size) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFixedSize(size);
    label->setScaledContents(true);
    label->setPixmap(QPixmap(QLatin1String(picture)));
    return label;
}

}  // namespace

// The persistent index follows the row when others are inserted or removed above it. A null view,
// or one without the selection interface, leaves m_selection null, and the refresh then does
// nothing.
void CChatItemBase::SetItemIndex(const QModelIndex& index, QAbstractItemView* view) {
    m_selection = dynamic_cast<ChatContentSelectionModelInterface*>(view);
    m_index = QPersistentModelIndex(index);
    m_view = view;
    RefreshContentSelection();
}

namespace {
// Row, then column, then internal id.
bool ChatItemOrdersBefore(const QModelIndex& a, const QModelIndex& b) {
    if (a.row() != b.row()) return a.row() < b.row();
    if (a.column() != b.column()) return a.column() < b.column();
    return a.internalId() < b.internalId();
}
}  // namespace

// Redraws this row's share of a selection that may span many rows. With start in row 3 and end in
// row 7, row 5 is selected whole, row 3 from startPos to its end, and row 7 from endPos back to 0.
// Dragged upwards, the same tests give the mirrored result.
void CChatItemBase::RefreshContentSelection() {
    if (!m_selection) return;
    const ChatContentSelection sel = m_selection->GetContentSelection();
    const QModelIndex item(m_index);
    const int r = item.isValid() ? item.row() : -1;
    const int s = sel.startIndex.isValid() ? sel.startIndex.row() : -1;
    const int e = sel.endIndex.isValid() ? sel.endIndex.row() : -1;
    for (QTextEdit* box : findChildren<QTextEdit*>()) {
        if (!(box->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard))) continue;
        // Setting the cursor would otherwise emit the box's selection signals as if the user had
        // selected. The earlier blocking state is put back at the end.
        const bool was = box->blockSignals(true);
        // characterCount includes the closing paragraph mark: "abc" counts 4 and its last cursor
        // position is 3.
        const int last = std::max(box->document()->characterCount() - 1, 0);
        QTextCursor cursor = box->textCursor();
        auto select = [&](int from, int to) {
            // The stored positions may lie beyond this box's text, and Qt refuses a position out
            // of range, so they are cut to the last one.
            cursor.setPosition(std::min(last, from));
            cursor.setPosition(std::min(last, to), QTextCursor::KeepAnchor);
            box->setTextCursor(cursor);
        };
        if ((s < r && r < e) || (e < r && r < s)) {
            box->selectAll();
        } else if (item == sel.startIndex) {
            // Start and end in the same row select between the two positions; otherwise the
            // selection runs to the side on which the other end lies.
            const int other = item == sel.endIndex ? sel.endPos : (ChatItemOrdersBefore(item, sel.endIndex) ? last : 0);
            select(sel.startPos, other);
        } else if (item == sel.endIndex) {
            select(sel.endPos, ChatItemOrdersBefore(item, sel.startIndex) ? last : 0);
        } else if (cursor.hasSelection()) {
            // Only a selection left over is cleared: setting the cursor again moves the text
            // to show it and repaints the box, for every row placed in a flood.
            cursor.clearSelection();
            box->setTextCursor(cursor);
        }
        box->blockSignals(was);
    }
}

CMessageBubble::CMessageBubble(bool own, QWidget* parent) : CChatItemBase(parent), m_own(own) {
    // The parts are made before any widget. Each gets its widget later, below or in the Ensure
    // method that builds it, so a part must not be fed before that.
    contentImagePart = new CMessageContentImageImpl(this);
    contentTextPart = new CMessageContentTextImpl(this);
    contentFilePart = new CMessageContentFileImpl(this);
    displaynamePart = new CMessageDisplaynameImpl(this);
    replyImagePart = new CMessageContentImageImpl(this);
    replyTextPart = new CMessageContentTextImpl(this);
    replyDisplaynamePart = new CMessageDisplaynameImpl(this);
    markerPart = new CMessageMarkerImpl(this);
    timestampPart = new CMessageTimestampImpl(this);
    stylePart = new CMessageStyleImpl(this);

    setObjectName(own ? QStringLiteral("MessageFromSelf") : QStringLiteral("MessageFromRemote"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The body's rules sit in the bubble's own sheet, which a style never changes: polishing the
    // body again then parses nothing.
    setStyleSheet(QStringLiteral("QWidget {\n\tbackground-color: transparent;\n}\n") +
                  QLatin1String(own ? kBubbleBodySelfSheet : kBubbleBodyRemoteSheet) +
                  CMessageStyleImpl::CornerRules(QStringLiteral("contentContainer")));
    // Grid rows from the top: sender name, space for the pin, body, space for the reactions, time
    // and markers. The empty sixth row takes spare height, so the others stay together at the top.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    displayname = new QLabel(this);
    displayname->setObjectName(own ? QStringLiteral("self") : QStringLiteral("displayname"));
    displayname->setTextFormat(Qt::PlainText);
    displayname->setStyleSheet(QStringLiteral("QLabel\n{\nfont-size:11pt;\ncolor:#565A5D;\npadding-left:6px;\npadding-right:6px;\npadding-bottom:0px;\npadding-top:3px;\n}"));
    displayname->setAlignment((own ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    displayname->setTextInteractionFlags(Qt::NoTextInteraction);
    grid->addWidget(displayname, 0, 0);
    pinnedSpacer = new QWidget(this);
    pinnedSpacer->setFixedHeight(12);
    grid->addWidget(pinnedSpacer, 1, 0);

    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    msgContainer = new QWidget(this);
    msgContainer->setObjectName(QStringLiteral("msgContainer"));
    auto* msgRow = new QHBoxLayout(msgContainer);
    msgRow->setContentsMargins(own ? 0 : 6, 0, own ? 6 : 0, 0);
    msgRow->setSpacing(4);
    auto* body = new QWidget(msgContainer);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    // The columns are kept because widgets made later are inserted into them: the priority header
    // above the content container, the quote above normalContent.
    m_bodyColumn = bodyColumn;
    contentContainer = new QWidget(body);
    contentContainer->setObjectName(QStringLiteral("contentContainer"));
    contentContainer->setAttribute(Qt::WA_StyledBackground);
    contentContainer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* contentColumn = new QVBoxLayout(contentContainer);
    contentColumn->setSizeConstraint(QLayout::SetMinimumSize);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);

    m_contentColumn = contentColumn;
    normalContent = new QWidget(contentContainer);
    normalContent->setObjectName(QStringLiteral("normalContent"));
    auto* normalColumn = new QVBoxLayout(normalContent);
    normalColumn->setContentsMargins(0, 0, 0, 0);
    m_normalColumn = normalColumn;
    contentColumn->addWidget(normalContent);
    bodyColumn->addWidget(contentContainer, 0, own ? Qt::AlignRight : Qt::AlignLeft);

    reactionWidget = new QWidget(msgContainer);
    reactionWidget->setObjectName(QStringLiteral("reactionWidget"));
    auto* buttons = new QVBoxLayout(reactionWidget);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    m_buttonColumn = buttons;
    // Own bubbles stand at the right edge with the buttons left of the body; the others mirror
    // this. Only own bubbles get a resend button here.
    if (own) {
        btnResend = new QPushButton(msgContainer);
        btnResend->setObjectName(QStringLiteral("btnResend"));
        btnResend->setFixedSize(27, 20);
        btnResend->setStyleSheet(QStringLiteral(
            "QPushButton {\nmargin-right:8px;\nborder-image: url(:/images/images/retry_normal.png);\n}\n\n"
            "QPushButton:hover {\nborder-image: url(:/images/images/retry_hover.png);\n}\n\n"
            "QPushButton:pressed {\nborder-image: url(:/images/images/retry_pressed.png);\n}"));
        btnResend->hide();
        msgRow->addWidget(btnResend, 0, Qt::AlignVCenter);
        msgRow->addWidget(reactionWidget);
        msgRow->addWidget(body);
    } else {
        msgRow->addWidget(body);
        msgRow->addWidget(reactionWidget);
    }
    if (own) row->addStretch(1);
    row->addWidget(msgContainer);
    if (!own) row->addStretch(1);
    grid->addLayout(row, 2, 0);

    reactionsSpacer = new QWidget(this);
    reactionsSpacer->setFixedHeight(0);
    grid->addWidget(reactionsSpacer, 3, 0);
    markerContainer = new QWidget(this);
    markerContainer->setObjectName(QStringLiteral("markerContainer"));
    auto* markerRow = new QHBoxLayout(markerContainer);
    markerRow->setContentsMargins(own ? 0 : 8, 0, own ? 8 : 0, 0);
    markerRow->setSpacing(3);
    labTimestamp = new QtDateTimeLabel(markerContainer);
    labTimestamp->setObjectName(QStringLiteral("labTimestamp"));
    labTimestamp->setTextFormat(Qt::PlainText);
    labTimestamp->setStyleSheet(QStringLiteral("QLabel\n{\nfont-size:8pt;\ncolor:#979797;\npadding-bottom:6px;\npadding-right:4px;\n}"));
    labMessageMarker = new QLabel(markerContainer);
    labMessageMarker->setObjectName(QStringLiteral("labMessageMarker"));
    labMessageMarker->setTextFormat(Qt::PlainText);
    labMessageMarker->setStyleSheet(QLatin1String(kBubbleMarkerSheet));
    labDelivered = BubbleTickLabel(markerContainer, "labDelivered", ":/images/images/delivered.png", QSize(10, 8));
    labSeen = BubbleTickLabel(markerContainer, "labSeen", ":/images/images/seen.png", QSize(14, 8));
    labDelivered->hide();
    labSeen->hide();
    if (own) markerRow->addStretch(1);
    markerRow->addWidget(labTimestamp);
    markerRow->addWidget(labMessageMarker);
    markerRow->addWidget(labDelivered);
    markerRow->addWidget(labSeen);
    if (!own) markerRow->addStretch(1);
    grid->addWidget(markerContainer, 4, 0);
    grid->setRowStretch(5, 1);

    displaynamePart->SetLabel(displayname);
    displayname->setFixedHeight(DisplaynameLineHeight());
    timestampPart->SetLabel(labTimestamp);
    // Text box and priority header do not exist yet, hence the nulls. The box is passed on in
    // ContentText, the header through the maker set next.
    stylePart->SetStyleWidgets(contentContainer, nullptr, nullptr);
    stylePart->SetPriorityLabelMaker([this] { return MakePriorityLabel(); });
    markerPart->SetWidgets(markerContainer, labMessageMarker, own ? labDelivered : nullptr, labSeen);
    if (!own) labDelivered->hide();

    reactionsBubble = new ReactionsBubbleWidget(this);
    reactionsBubble->hide();
    pinnedSpacer->hide();
    connect(reactionsBubble, &ReactionsBubbleWidget::clicked, this,
            [this](QPoint globalPos) { emit reactionsDetailsRequested(Index(), globalPos); });
    if (layoutDirection() == Qt::RightToLeft)
        displayname->setAlignment(own ? Qt::AlignLeft : (Qt::AlignRight | Qt::AlignAbsolute));
    SetKeepButtonSpace(true);
    ShowWithParent(reactionWidget, true);
    msgContainer->installEventFilter(this);
    // A Leave event that arrives while the pointer is still inside the container hides nothing, so
    // this timer looks again ten times a second while the hover buttons are shown.
    hoverTimer = new QTimer(this);
    hoverTimer->setInterval(100);
    connect(hoverTimer, &QTimer::timeout, this, &CMessageBubble::HoverCheck);
    setAttribute(Qt::WA_MouseTracking);
    // Properties the sheets select on are set before the first polish, which comes with show:
    // polishing here would make every later sheet above these widgets polish them all again.
    m_theme = QString::fromStdString(UIThemeName());
    contentContainer->setProperty("theme", m_theme);
}

// The text box comes after the body's style: a sheet set above a box polishes it and its
// scroll bars again, and those are polished as the box is made.
ChatBubbleTextBrowser* CMessageBubble::ContentText() {
    if (contentText) return contentText;
    contentText = new ChatBubbleTextBrowser(normalContent);
    BubbleSetupBrowser(contentText, "contentText", kBubbleTextSheet);
    // The size functions lay out in the chat font; the box must wrap the same way.
    contentText->setFont(GetChatMessageFont());
    contentText->setProperty("theme", m_theme);
    // Kind 0 or 1 shows text. A box first asked for while the bubble shows a picture or a file
    // must not appear beside it.
    if (contentKind != 0 && contentKind != 1) contentText->hide();
    // Always first in the column, so the order is text, picture, file, whichever was made first.
    m_normalColumn->insertWidget(0, contentText);
    contentTextPart->SetTextWidget(contentText);
    stylePart->SetContentTextWidget(contentText);
    ConnectLateTextBox(contentText);
    return contentText;
}

// Qt sends Polish before a widget is first shown. A bubble that was already given kind 2 or 3 by
// then does not build a text box here.
bool CMessageBubble::event(QEvent* event) {
    // Shown with no kind or as text: the box is part of the form.
    if (event->type() == QEvent::Polish && (contentKind == 0 || contentKind == 1)) ContentText();
    return CChatItemBase::event(event);
}

// The optional parts of a bubble are built when a row first needs them, then kept: a row
// without a quote, picture, file, priority header or pin pays for none of their widgets.
QWidget* CMessageBubble::MakePriorityLabel() {
    if (labPriority) return labPriority;
    labPriority = new QLabel(contentContainer->parentWidget());
    labPriority->setObjectName(QStringLiteral("labPriority"));
    // The size functions count these 21 px as the extra height of a priority message.
    labPriority->setFixedHeight(21);
    QFont small = labPriority->font();
    small.setPointSize(8);
    labPriority->setFont(small);
    labPriority->setStyleSheet(QLatin1String(kBubblePrioritySheet));
    labPriority->setText(BubbleTr("PRIORITY MESSAGE"));
    labPriority->hide();
    // A width of 0 or more means that UpdateGeometry has already run. It could not size a header
    // that did not exist, so the remembered width is applied now.
    if (m_bodyWidth >= 0) labPriority->setFixedWidth(m_bodyWidth);
    m_bodyColumn->insertWidget(0, labPriority);
    return labPriority;
}

void CMessageBubble::EnsureReplyWidgets() {
    // Builds the whole quote in one go, whatever its kind, and leaves it hidden; SetReplyKind then
    // picks what shows. Later calls return here, so references held by the parts stay valid.
    if (replyContent) return;
    replyContent = new QWidget(contentContainer);
    replyContent->setObjectName(QStringLiteral("replyContent"));
    replyContent->setAttribute(Qt::WA_StyledBackground);
    replyContent->setCursor(Qt::PointingHandCursor);
    replyContent->setStyleSheet(QStringLiteral("#replyContent { \nmargin: 10px;\nborder-style: none;\nborder-radius: 12px;\nbackground-color: #C0C0C0;\ncolor:white;\n}"));
    replyContent->setProperty("theme", m_theme);
    replyContent->hide();
    auto* replyRow = new QHBoxLayout(replyContent);
    replyRow->setContentsMargins(10, 10, 10, 10);
    replyImg = new CImageWidget(replyContent);
    // With the row's margins of 10 px, 80 becomes the 100 px of height and width that the size
    // functions reserve for a quoted picture. The file area below gives 80 and 75 in the same way.
    replyImg->setFixedSize(80, 80);
    replyImg->setScaledContents(true);
    // Lets a click on the thumbnail reach replyContent, as a click elsewhere in the quote does.
    replyImg->setAttribute(Qt::WA_TransparentForMouseEvents);
    replyImg->hide();
    replyFile = new QWidget(replyContent);
    replyFile->setFixedSize(55, 60);
    replyFile->hide();
    auto* replyColumn = new QVBoxLayout();
    replySender = new QLabel(replyContent);
    replySender->setObjectName(QStringLiteral("replySender"));
    replySender->setTextFormat(Qt::PlainText);
    replySender->setStyleSheet(QStringLiteral("#replySender\n{\nfont-size:11pt;\nfont: bold;\ncolor:black;\npadding-left:8px;\npadding-right:8px;\nbackground:transparent;\nborder:none;\n}"));
    replySender->setProperty("theme", m_theme);
    replySender->setFixedHeight(DisplaynameLineHeight());
    replyText = new ChatBubbleTextBrowser(replyContent);
    BubbleSetupBrowser(replyText, "replyText", kBubbleReplyTextSheet);
    replyText->setFont(GetChatMessageFont());
    replyText->setProperty("theme", m_theme);
    replyText->hide();
    replyColumn->addWidget(replySender);
    replyColumn->addWidget(replyText);
    replyRow->addWidget(replyImg);
    replyRow->addWidget(replyFile);
    replyRow->addLayout(replyColumn, 1);
    m_contentColumn->insertWidget(0, replyContent);
    if (m_bodyWidth >= 0) replyContent->setFixedWidth(m_bodyWidth);
    // UpdateGeometry may have run before the quote existed; its width and height were remembered
    // for this moment.
    if (m_replyHeight > 0) replyContent->setFixedHeight(m_replyHeight);
    replyImagePart->SetImageWidget(replyImg);
    replyTextPart->SetTextWidget(replyText);
    replyDisplaynamePart->SetLabel(replySender);
    ConnectLateTextBox(replyText);
}

void CMessageBubble::EnsureContentImage() {
    if (contentImg) return;
    contentImg = new CImageWidget(normalContent);
    contentImg->setObjectName(QStringLiteral("contentImg"));
    contentImg->setAlignment(Qt::AlignCenter);
    contentImg->hide();
    // The picture goes below the text box if there is one. A text box made later puts itself at
    // index 0 and pushes the picture down.
    m_normalColumn->insertWidget(contentText ? 1 : 0, contentImg);
    contentImagePart->SetImageWidget(contentImg);
    connect(contentImg, &CImageWidget::OnClick, contentImagePart, &CMessageContentImageImpl::p_ImageClick);
    // Lets an own bubble connect its upload part to the new card.
    ContentImageMade();
}

void CMessageBubble::EnsureContentFile() {
    if (contentFile) return;
    contentFile = new CFileWidget(normalContent);
    contentFile->setObjectName(QStringLiteral("contentFile"));
    contentFile->setProperty("theme", m_theme);
    contentFile->hide();
    m_normalColumn->addWidget(contentFile);
    contentFilePart->SetFileWidget(contentFile);
    ContentFileMade();
}

// Like the setters that follow, this makes the card first, because the part has no widget to work
// on before. The card stays hidden until SetContentKind selects it.
void CMessageBubble::SetImageUrl(const std::string& url) {
    EnsureContentImage();
    contentImagePart->SetImageUrl(url);
}

void CMessageBubble::SetImage(QPixmap& pixmap) {
    EnsureContentImage();
    contentImagePart->SetImage(pixmap);
}

void CMessageBubble::SetImageFile(const std::string& path) {
    EnsureContentImage();
    contentImagePart->SetImageFile(path);
}

void CMessageBubble::SetLoadingVisible(bool visible) {
    EnsureContentImage();
    contentImagePart->SetLoadingVisible(visible);
}

void CMessageBubble::SetFileInfo(const std::string& url, const std::string& sourcePath, const std::string& fileName,
                                 const std::string& fileType, int64_t fileSize, const std::string& localPath) {
    EnsureContentFile();
    contentFilePart->SetFileInfo(url, sourcePath, fileName, fileType, fileSize, localPath);
}

void CMessageBubble::SetFileContentState(FileContentState state) {
    EnsureContentFile();
    contentFilePart->SetFileContentState(state);
}

void CMessageBubble::SetLoadingPercentage(int percent) {
    // The kind decides which card gets the number, so it has to be set before progress arrives.
    // Kinds other than 3 count as a picture and build a picture card if there is none.
    if (contentKind == 3) {
        EnsureContentFile();
        contentFilePart->SetLoadingPercentage(percent);
    } else {
        EnsureContentImage();
        contentImagePart->SetLoadingPercentage(percent);
    }
}

// Shows one of text (1), picture (2) and file (3) and hides the others. A card is built only when
// its kind is chosen. Another value is stored but leaves the visible widgets as they are.
void CMessageBubble::SetContentKind(int kind) {
    if (kind == contentKind) return;
    if (kind >= 1 && kind <= 3) {
        if (kind == 2) EnsureContentImage();
        if (kind == 3) EnsureContentFile();
        // ContentText still sees the old kind here and may create its box hidden; the call around
        // it then shows it.
        if (kind == 1) ShowWithParent(ContentText(), true);
        else if (contentText) contentText->hide();
        if (contentImg) contentImg->setVisible(kind == 2);
        if (contentFile) contentFile->setVisible(kind == 3);
    }
    contentKind = kind;
}

// Kind 0 hides the quote and never builds one, so a plain row costs nothing here. The preview text
// shows for kinds 1 to 3, and kinds 2 and 3 add the thumbnail or the file area.
void CMessageBubble::SetReplyKind(int kind) {
    if (kind == replyKind) return;
    const bool any = kind >= 1 && kind <= 3;
    if (any) EnsureReplyWidgets();
    if (replyContent) {
        replyContent->setVisible(any);
        replyText->setVisible(any);
        replyImg->setVisible(kind == 2);
        replyFile->setVisible(kind == 3);
    }
    replyKind = kind;
}

void CMessageBubble::SetReply(int kind, const std::string& sender, const std::string& preview) {
    EnsureReplyWidgets();
    replyDisplaynamePart->SetDisplaynameVisible(true);
    replyDisplaynamePart->SetDisplayname(sender);
    // The full name is kept because UpdateGeometry replaces the label's text with a shortened one
    // and must start from the original each time.
    replySenderName = QString::fromStdString(sender);
    // Uses the same conversion as the size functions, so the preview takes the space that was
    // measured for it.
    replyTextPart->SetContentText(ReplyPreviewHtml(preview));
    SetReplyKind(kind);
    if (kind == 2) replyImagePart->SetImageUrl(std::string());
}

void CMessageBubble::SetReactionsAllowed(bool allowed) {
    // Remembered because the hover code and SetDeliveryState ask for it again later.
    reactionsAllowed = allowed;
    ShowWithParent(reactionWidget, allowed);
}

// bubbleSize already includes the quote: with a height of 129 and a quote of 74, normalContent
// gets 55. Widgets that do not exist yet are skipped and take the remembered width and quote
// height when they are made.
void CMessageBubble::UpdateGeometry(QSize bubbleSize, int replyHeight) {
    const int w = bubbleSize.width();
    const int h = bubbleSize.height();
    m_bodyWidth = w;
    for (QWidget* widget : {contentContainer, normalContent, replyContent, static_cast<QWidget*>(labPriority)})
        if (widget) widget->setFixedWidth(w);
    contentContainer->setMinimumHeight(0);
    // 16777215 is Qt's largest widget size, so this removes an earlier height limit.
    contentContainer->setMaximumHeight(16777215);
    normalContent->setFixedHeight(h - replyHeight);
    msgContainer->setFixedHeight(h);
    if (replyHeight > 0) {
        m_replyHeight = replyHeight;
        if (replyContent) replyContent->setFixedHeight(replyHeight);
    }
    if (replyKind == 2 || replyKind == 3) {
        // The name has the width that the thumbnail or file area leaves: in a bubble 300 wide that
        // is 300 - 80 - 36 = 184 beside a picture and 209 beside a file. replySender exists here,
        // because kinds 2 and 3 are only stored after the quote was built.
        const int available = std::max(w - (replyKind == 2 ? 80 : 55) - 36, 0);
        QFont bold = GetChatMessageFont();
        bold.setBold(true);
        replySender->setText(QFontMetrics(bold).elidedText(replySenderName, Qt::ElideRight, available));
    }
}

// Reserves 20 px below the body, the amount CalcRowExtraHeight counts, and places the floating
// widget one turn of the event loop later, when the body has its new position.
void CMessageBubble::SetReactions(const ReactionsByUser& reactionsByUser) {
    reactionsBubble->setReactions(reactionsByUser);
    reactionsBubble->adjustSize();
    reactionsBubble->hide();
    if (reactionsBubble->Total() > 0) {
        reactionsSpacer->setFixedHeight(20);
        QTimer::singleShot(0, this, [this] {
            // The bubble may have been given another row without reactions in the meantime.
            if (reactionsBubble->Total() < 1) return;
            PlaceReactions();
            reactionsBubble->show();
            reactionsBubble->raise();
        });
    } else {
        reactionsSpacer->setFixedHeight(0);
    }
}

void CMessageBubble::PlaceReactions() {
    if (reactionsBubble->Total() < 1) return;
    const QSize size = reactionsBubble->sizeHint();
    // The reactions float as a child of the whole bubble, outside its layout, so the body's
    // corners are first mapped to the bubble's coordinates.
    const QRect r(contentContainer->mapTo(this, contentContainer->rect().topLeft()),
                  contentContainer->mapTo(this, contentContainer->rect().bottomRight()));
    const int x = m_own ? r.right() - size.width() : r.left();
    // Starts 2 px above the body's lower edge, so that the two overlap slightly: a body ending at
    // 80 puts the reactions at 78.
    reactionsBubble->setGeometry(QRect(QPoint(x, r.bottom() - 2), size));
    reactionsBubble->raise();
}

void CMessageBubble::SetPinned(bool pinned) {
    // The marker is built at the first pin and then kept. Unpinning a bubble that never had one
    // only removes the space above the body.
    if (!pinMarker) {
        if (!pinned) {
            pinnedSpacer->setVisible(false);
            return;
        }
        pinMarker = new PinnedBubbleWidget(this);
        pinMarker->hide();
    }
    pinMarker->setPinned(pinned);
    pinnedSpacer->setVisible(pinned);
    QTimer::singleShot(0, this, [this] {
        // The pin can be taken off again before the timer fires.
        if (!pinMarker->isPinned()) return;
        PlacePinMarker();
        pinMarker->show();
        pinMarker->raise();
    });
}

void CMessageBubble::PlacePinMarker() {
    if (!pinMarker || !pinMarker->isPinned()) return;
    const QSize size = pinMarker->size();
    const QRect r(contentContainer->mapTo(this, contentContainer->rect().topLeft()),
                  contentContainer->mapTo(this, contentContainer->rect().bottomRight()));
    const int x = m_own ? std::max(r.right() - size.width(), 0) : std::max(r.left(), 0);
    // Three quarters of the marker stand above the body: 16 high over a body starting at 30, it
    // goes to 30 - 12 = 18. It is never moved out of the bubble's top.
    pinMarker->move(x, std::max(r.top() - size.height() * 3 / 4, 0));
    pinMarker->raise();
}

void CMessageBubble::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The floating widgets are in no layout and must follow the body by hand. Both calls return at
    // once when there is nothing to place.
    PlaceReactions();
    PlacePinMarker();
}

// The hover buttons come with the first pointer over the body; until then the column keeps
// their width, as the hidden buttons would.
void CMessageBubble::EnsureHoverButtons() {
    if (btnMore) return;
    btnMore = BubbleRoundButton(reactionWidget, "btnMore", ":/images/images/more2.svg");
    btnReaction = BubbleRoundButton(reactionWidget, "btnReaction", ":/images/images/emojiAdd.svg");
    // Inserted before the stretch that the constructor added, so both buttons sit at the top of
    // the column.
    m_buttonColumn->insertWidget(0, btnMore);
    m_buttonColumn->insertWidget(1, btnReaction);
    connect(btnMore, &QPushButton::clicked, this, &CMessageBubble::p_OnBtnMoreClicked);
    connect(btnReaction, &QPushButton::clicked, this, &CMessageBubble::p_OnBtnReactionClicked);
    btnMore->hide();
    btnReaction->hide();
    // The hidden buttons have to be told to keep their space; SetKeepButtonSpace could not do that
    // while they did not exist.
    SetKeepButtonSpace(m_keepButtonSpace);
}

// With keep set, hiding the buttons does not move the body, because both the column and the hidden
// buttons hold their room. Without it the column can shrink to nothing.
void CMessageBubble::SetKeepButtonSpace(bool keep) {
    m_keepButtonSpace = keep;
    reactionWidget->setMinimumWidth(keep ? 22 : 0);
    for (QPushButton* b : {btnMore, btnReaction}) {
        if (!b) continue;
        QSizePolicy p = b->sizePolicy();
        p.setRetainSizeWhenHidden(keep);
        b->setSizePolicy(p);
    }
}

bool CMessageBubble::eventFilter(QObject* watched, QEvent* event) {
    if (watched == msgContainer) {
        // Must come before the next test: the lines below use both buttons without a check.
        if (event->type() == QEvent::Enter) EnsureHoverButtons();
        // A bubble that offers resend shows no hover buttons. isHidden asks about the button's own
        // flag, so the answer does not depend on whether its parents are visible.
        if (event->type() == QEvent::Enter && !(btnResend && !btnResend->isHidden())) {
            btnMore->show();
            btnReaction->setVisible(reactionsAllowed);
            hoverTimer->start();
        } else if (event->type() == QEvent::Leave && btnMore) {
            // A Leave with the pointer still over the container does not end the hover; HoverCheck
            // ends it once the pointer is really outside.
            if (!msgContainer->rect().contains(msgContainer->mapFromGlobal(QCursor::pos()))) {
                btnMore->hide();
                btnReaction->hide();
                hoverTimer->stop();
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void CMessageBubble::HoverCheck() {
    if (!btnMore || msgContainer->rect().contains(msgContainer->mapFromGlobal(QCursor::pos()))) return;
    btnMore->hide();
    btnReaction->hide();
    hoverTimer->stop();
}

void CMessageBubble::p_OnBtnMoreClicked() { emit moreOptionsForMsg(Index()); }

void CMessageBubble::p_OnBtnReactionClicked() {
    // Passes the button's lower left corner in screen coordinates, so the selector can open right
    // under it.
    emit reactionSelectorRequested(Index(), btnReaction->mapToGlobal(QPoint(0, btnReaction->height())));
}

bool CMessageBubble::IsInReplyContent(const QPoint& globalPos) {
    // Also false while the bubble itself is hidden, since isVisible takes the parents into
    // account.
    if (!replyContent || !replyContent->isVisible()) return false;
    return replyContent->rect().contains(replyContent->mapFromGlobal(globalPos));
}

// Called when the bubble leaves its row: it gives up pictures and download, stops the hover timer
// and forgets the index.
void CMessageBubble::Park() {
    contentImagePart->ClearForReuse();
    replyImagePart->ClearForReuse();
    contentFilePart->ReleaseDownload();
    hoverTimer->stop();
    if (btnMore) {
        btnMore->hide();
        btnReaction->hide();
    }
    // Named with its class on purpose of reach: only the base's index and view are cleared. The
    // marker, picture and file parts keep their old index until the next SetItemIndex.
    CChatItemBase::SetItemIndex(QModelIndex(), nullptr);
}

// Kept bubbles were parked: their downloads, pictures and hover buttons are gone already.
void CMessageBubble::PrepareForRow() {
    // Clears what the next row might not set itself: quote, pin, reactions and readers. The
    // content kind stays, because SetContentKind compares with it to find what has to change.
    m_quotedId.clear();
    replySenderName.clear();
    SetReplyKind(0);
    // Pin and reactions are reset only if present, which spares plain rows the timer and the
    // relayout.
    if (pinMarker && pinMarker->isPinned()) SetPinned(false);
    if (reactionsBubble->Total() > 0) SetReactions(ReactionsByUser());
    markerPart->ClearReaders();
}

void CMessageBubble::SetItemIndex(const QModelIndex& index, QAbstractItemView* view) {
    // The base goes first, so Index() already gives the new row while the parts are told.
    CChatItemBase::SetItemIndex(index, view);
    markerPart->SetRow(QPersistentModelIndex(index));
    contentImagePart->SetItemIndex(QPersistentModelIndex(index), view);
    contentFilePart->SetItemIndex(QPersistentModelIndex(index));
}

CMessageFromRemote::CMessageFromRemote(QWidget* parent) : CMessageBubble(false, parent) {}

CMessageFromSelf::CMessageFromSelf(QWidget* parent) : CMessageBubble(true, parent) {
    // The base constructor makes no picture or file card, so these parts exist before
    // ContentImageMade or ContentFileMade can use them.
    imageUploadPart = new CMessageImageUploadImpl(this);
    fileUploadPart = new CMessageFileUploadImpl(this);
    displaynamePart->SetDisplayname(QCoreApplication::translate("CMessageFromSelf", "Me", "Me").toStdString());
    connect(btnResend, &QPushButton::clicked, this, &CMessageFromSelf::p_OnClickResendButton);
}

void CMessageFromSelf::PrepareForRow() {
    CMessageBubble::PrepareForRow();
    // Without a picture card no upload state can be showing, and the upload part has no widget
    // yet.
    if (contentImg) {
        imageUploadPart->SetUploadingVisible(false);
        imageUploadPart->SetUploadError(std::string());
    }
}

void CMessageFromSelf::ContentImageMade() { imageUploadPart->SetImageWidget(contentImg); }

void CMessageFromSelf::ContentFileMade() { fileUploadPart->SetFileWidget(contentFile); }

// State 2 offers resend. Only state 1 shows the button column and keeps its space; in the other
// states the column is hidden and gives its width back.
void CMessageFromSelf::SetDeliveryState(int state) {
    btnResend->setVisible(state == 2);
    markerPart->SetDeliveryState(state);
    if (state == 1) {
        ShowWithParent(reactionWidget, reactionsAllowed);
    } else {
        if (btnMore) btnMore->hide();
        reactionWidget->hide();
    }
    SetKeepButtonSpace(state == 1);
}

void CMessageFromSelf::SetUploadingVisible(bool visible) {
    EnsureContentImage();
    imageUploadPart->SetUploadingVisible(visible);
}

void CMessageFromSelf::SetUploadPercentage(int percent) {
    // Chooses the card by kind just as SetLoadingPercentage does, so the kind must be set first
    // here too.
    if (contentKind == 3) {
        EnsureContentFile();
        fileUploadPart->SetUploadPercentage(percent);
    } else {
        EnsureContentImage();
        imageUploadPart->SetUploadPercentage(percent);
    }
}

void CMessageFromSelf::p_OnClickResendButton() {
    // The bubble holds no pointer to its conversation. It climbs its parents to the nearest object
    // that can send and hands it the row's index.
    for (QObject* o = parent(); o; o = o->parent()) {
        if (auto* send = dynamic_cast<ChatSendInterface*>(o)) {
            send->ResendMessage(Index());
            return;
        }
    }
    // Logged once per run, so that repeated clicks do not fill the log.
    static bool logged = false;
    if (!logged) {
        logged = true;
        zumiLog("Chat: resend asked with no conversation above the bubble", 2);
    }
}

MessageDate::MessageDate(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MessageDate"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(15, 2, 15, 2);
    auto line = [this] {
        auto* l = new QWidget(this);
        l->setFixedHeight(1);
        l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        l->setStyleSheet(QStringLiteral("background: #E8E8E8;"));
        l->setAttribute(Qt::WA_StyledBackground);
        return l;
    };
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("labelDate"));
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("#labelDate\n{\nborder: 0px;\ncolor : #000000;\npadding-left:15px;\npadding-right:15px;\npadding-bottom:6px;\npadding-top:6px;\nborder-radius:12px;\nbackground-color:#FBFBFB;\nfont-size:10pt;\n}\n\n#labelDate[theme=\"darkBlue\"] { background: #555555; color: white; }"));
    label->setProperty("theme", QString::fromStdString(UIThemeName()));
    // The two lines share the free width equally, which keeps the date in the middle.
    row->addWidget(line(), 1);
    row->addWidget(label);
    row->addWidget(line(), 1);
}

void MessageDate::SetDate(const QDateTime& day) {
    // Converted first, because day and year can differ by time zone: 23:30 UTC is already the next
    // day at UTC+2.
    const QDateTime local = day.toLocalTime();
    const bool thisYear = local.date().year() == QDate::currentDate().year();
    label->setText(QLocale().toString(local.date(), thisYear ? QStringLiteral("MMMM d") : QStringLiteral("MMMM d, yyyy")));
}

ChatStateDisplay::ChatStateDisplay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ChatStateDisplay"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(0, 2, 0, 2);
    labChatState = new QLabel(this);
    labChatState->setObjectName(QStringLiteral("labChatState"));
    labChatState->setTextFormat(Qt::PlainText);
    labChatState->setStyleSheet(QStringLiteral("color: #525355;\nbackground-color: #E5E5E5;\nfont-size: 9pt;\nborder-top-right-radius: 12px;\nborder-bottom-right-radius: 12px;\nborder-top-left-radius: 12px;\nborder-bottom-left-radius: 3px;\npadding: 5px 7px;\nmargin-left: 10px;"));
    row->addWidget(labChatState);
    row->addStretch(1);
}

// Lists the names while they fit, otherwise gives only their number. The limit is 100 bytes of
// UTF-8 for the joined names, so letters outside ASCII use it up faster. Three names over the
// limit read "3 persons typing..."; a single name is written out however long it is, and no names
// give an empty text.
QString ChatStateDisplay::TypingText(const QStringList& names) {
    QString text = names.join(QStringLiteral(", "));
    if (text.isEmpty()) return text;
    if (text.toUtf8().size() <= 100 || names.size() == 1)
        return text + QCoreApplication::translate("ChatStateDisplay", " typing...", "typing status");
    // The mark is "%1%" with a closing percent sign. QString::arg would replace only "%1" and
    // leave that sign in the text.
    return QCoreApplication::translate("ChatStateDisplay", "%1% persons typing...", "number of people typing")
        .replace(QStringLiteral("%1%"), QString::number(names.size()));
}

void ChatStateDisplay::Update(const ChatStateData& row) {
    QStringList names;
    for (const auto& [account, entry] : row.states)
        if (entry.state == 2) {
            // The signed-in account reads "Me" when it has no name of its own.
            const bool own = IsMyUID(UIDBare(account, GetDefaultUserDomain()));
            names << QString::fromStdString(GetUserDisplayName(account, own, std::string()));
        }
    labChatState->setText(TypingText(names));
}
