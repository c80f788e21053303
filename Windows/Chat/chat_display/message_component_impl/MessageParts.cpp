/*
 * Fills the parts of a chat bubble: text, name, time, corner style, reader markers, picture and
 * file. Each part holds pointers to widgets made elsewhere and skips the work when they are
 * missing. Pictures and files are fetched through monitors that are called on another thread; a
 * monitor posts its result to the part's thread, and the part detaches it before letting go. As a
 * part may be given another row meanwhile, late results are compared with the current address or
 * path. Picture sizes and file states are written back to the source model, through any proxies.
 */
#include "Windows/Chat/chat_display/message_component_impl/MessageParts.h"

#include <QCoreApplication>
#include <QAbstractProxyModel>
#include <QFileInfo>
#include <QPixmapCache>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <algorithm>
#include <climits>
#include <atomic>
#include <mutex>
#include <QRegularExpression>
#include <QStyle>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <QThread>
#include <QThreadPool>
#include <cstdio>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "Platform/OpenLocalFile.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/dispatch.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "Windows/Chat/ChatContentFetcher.h"
#include "Windows/Chat/OrientedImage.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_display/chat_display_items/ChatCards.h"
#include "Windows/Chat/chat_widget/ChatSendInterface.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/QtGUI/DateTexts.h"
#include "Windows/QtGUI/ScreenPlacement.h"
#include "Windows/main/ImageViewer.h"
#include "Windows/Chat/ChatContentPaths.h"
#include "Windows/Chat/ChatSaveDialog.h"
#include <QDir>
#include <filesystem>

namespace {

QString PartsTr(const char* text, const char* comment) {
    return QCoreApplication::translate("CMessageMarkerImpl", text, comment);
}

// The name of a reader: the address book's, or its placeholder for a reader it lacks; an
// identifier this process never registered has no name at all.
QString PartsReaderName(const UIDBare& user, std::string* accountOut) {
    const auto jid = user.jid();
    // Both callers skip an empty name, so such a reader is neither named nor counted. accountOut
    // stays untouched on this path.
    if (user.IsNull() || !jid) {
        zumiLog("Chat markers: reader " + std::to_string(user.id()) + " has no registered identifier", 2);
        return QString();
    }
    const std::string account = user.account_name();
    if (accountOut) *accountOut = account;
    return QString::fromStdString(GetUserDisplayName(account, IsMyUID(user), std::string()));
}

}  // namespace

ChatBubbleTextBrowser::ChatBubbleTextBrowser(QWidget* parent) : QTextBrowser(parent) {
    setDocument(new ChatPlainTextDocument(this));
    // With both ways of opening links off, a click does no more than emit anchorClicked, and the
    // connected slot decides what happens through OpenBubbleLink.
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

// Returns nothing for every resource, so images or sheets named in the HTML of a message are not
// read from disk or anywhere else.
QVariant ChatBubbleTextBrowser::loadResource(int, const QUrl&) { return QVariant(); }

// A document without a page size is not laid out as it changes.
void ChatBubbleTextBrowser::DeferLayoutWhileHidden() {
    // The null page size is also the mark that showEvent looks for. Both setters call this before
    // they touch the wrap mode or the text, since either change would otherwise lay a hidden
    // document out.
    if (!isVisible() && !document()->pageSize().isNull()) document()->setPageSize(QSizeF(0, 0));
}

void ChatBubbleTextBrowser::SetPlainTextLaidOutWhenShown(const QString& text) {
    DeferLayoutWhileHidden();
    // The wrap mode goes in before the text, so that the new words are laid out once, in their
    // final mode; an equal mode is not set again because setting it can cause a layout of the old
    // text.
    if (wordWrapMode() != ChatWrapModeFor(text)) setWordWrapMode(ChatWrapModeFor(text));
    setPlainText(text);
}

void ChatBubbleTextBrowser::SetHtmlLaidOutWhenShown(const QString& html) {
    DeferLayoutWhileHidden();
    if (wordWrapMode() != ChatWrapModeFor(html)) setWordWrapMode(ChatWrapModeFor(html));
    setHtml(html);
}

void ChatBubbleTextBrowser::showEvent(QShowEvent* event) {
    QTextBrowser::showEvent(event);
    // Shown at the width it had: no resize came to lay the text out, so it is laid out now,
    // the way a resize does it.
    if (document()->pageSize().isNull()) {
        // The old size is passed as invalid, so the width counts as changed and the base handler
        // gives the document its page size and layout.
        QResizeEvent resize(size(), QSize());
        QTextBrowser::resizeEvent(&resize);
    }
}

// Notices and message bodies both send their clicks here. The scheme is compared in lower case and
// anything but http and https, such as file, is logged and dropped. The log holds only scheme and
// host, not the path or query.
void OpenBubbleLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    zumiLog("Chat: link clicked, scheme \"" + scheme.toStdString() + "\" host \"" + url.host().toStdString() + "\"", 2);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        zumiLog("Chat: link not opened, only web addresses are", 2);
        return;
    }
    const std::string text = url.toString().toStdString();
    // Starting a browser may block; the GUI thread must not wait for it.
    QThreadPool::globalInstance()->start([text] { OpenLink(text); });
}

// A child that was never explicitly shown or hidden appears by itself when its parent does, so a
// request to show it under a hidden parent is skipped. A request to hide goes through in any case,
// as does showing a child that was hidden explicitly.
void ShowWithParent(QWidget* widget, bool shown) {
    if (!widget) return;
    if (shown && !widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->parentWidget() &&
        !widget->parentWidget()->isVisible())
        return;
    widget->setVisible(shown);
}

// Copies the text colour from the browser's sheet into the document's default sheet so that links
// take it too: a line "color:#333333;" becomes "a {color:#333333;}". The pattern wants white space
// before "color", which keeps "background-color" out. Call it before SetContentText, because a
// default sheet affects only HTML set after it.
void CMessageContentTextImpl::SetTextWidget(QTextBrowser* browser) {
    m_browser = browser;
    if (!browser) return;
    static const QRegularExpression colourDecl(QStringLiteral("[\\s\\n](color:.*;)"));
    const auto match = colourDecl.match(browser->styleSheet());
    if (match.hasMatch())
        browser->document()->setDefaultStyleSheet(QStringLiteral("a {") + match.captured(1) + QStringLiteral("}"));
    connect(browser, &QTextBrowser::anchorClicked, this, [](const QUrl& url) { OpenBubbleLink(url); });
}

void CMessageContentTextImpl::SetContentText(const std::string& html) {
    if (!m_browser) return;
    const QString linkSheet = m_browser->document()->defaultStyleSheet();
    // The link sheet is part of the comparison because ApplyPriorityText may have changed it
    // since: the same HTML must then be set again for its links to take the new colour.
    if (m_set && m_html == html && m_linkSheet == linkSheet) return;
    // Signals are held back while the content is replaced, so listeners don't take it for an edit.
    // The earlier state is put back rather than plain false, in case a caller had already blocked
    // them.
    const bool was = m_browser->blockSignals(true);
    if (auto* box = qobject_cast<ChatBubbleTextBrowser*>(m_browser))
        box->SetHtmlLaidOutWhenShown(QString::fromStdString(html));
    else
        m_browser->setHtml(QString::fromStdString(html));
    m_browser->blockSignals(was);
    m_set = true;
    m_html = html;
    m_linkSheet = linkSheet;
}

void CMessageDisplaynameImpl::SetDisplayname(const std::string& name) {
    if (m_label) m_label->setText(QString::fromStdString(name));
}

void CMessageDisplaynameImpl::SetDisplaynameVisible(bool visible) {
    if (m_label) m_label->setVisible(visible);
}

void CMessageTimestampImpl::SetTimestamp(const QDateTime& time) {
    // The label is given local time, whatever time spec the caller's value has.
    if (m_label) m_label->SetDateTime(time.toLocalTime());
}

void CMessageTimestampImpl::SetTimestampVisible(bool visible) {
    if (m_label) m_label->setVisible(visible);
}

namespace {
// The corner number used throughout the style code indexes both this array and the one below: 0
// top left, 1 top right, 2 bottom left, 3 bottom right. Their order must stay the same.
const char* const kStyleCornerProperties[] = {"cornerTopLeft", "cornerTopRight", "cornerBottomLeft",
                                              "cornerBottomRight"};
const char* const kStyleCornerNames[] = {"border-top-left-radius", "border-top-right-radius",
                                         "border-bottom-left-radius", "border-bottom-right-radius"};
// The radii a style gives a corner.
const char* const kStyleCornerRadii[] = {"0", "2", "11"};

// The format drops trailing zeros, so 11.0 becomes "11" and 2.0 becomes "2". These texts must
// equal the entries of kStyleCornerRadii, since the sheet's selectors compare the property as
// text.
QString StyleRadiusText(float radius) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", 9, double(radius));
    return QString::fromLatin1(text);
}
}  // namespace

// Writes one rule for each corner and radius, twelve in all, such as #body[cornerTopLeft="11"] {
// border-top-left-radius: 11px; } for a container named "body". With these in the sheet, a corner
// changes by setting a property instead of parsing a new sheet. A radius outside the list matches
// no rule.
QString CMessageStyleImpl::CornerRules(const QString& containerName) {
    QString rules;
    for (int corner = 0; corner < 4; ++corner)
        for (const char* radius : kStyleCornerRadii)
            rules += QStringLiteral("\n#%1[%2=\"%3\"] { %4: %3px; }")
                         .arg(containerName, QLatin1String(kStyleCornerProperties[corner]), QLatin1String(radius),
                              QLatin1String(kStyleCornerNames[corner]));
    return rules;
}

void CMessageStyleImpl::SetStyleWidgets(QWidget* container, QTextEdit* contentText, QWidget* priorityLabel) {
    m_container = container;
    m_contentText = contentText;
    m_priorityLabel = priorityLabel;
}

// Applies a style only if one of the five compared fields changed; m_applied lets the first call
// through even when it equals the default style. The label's sheet is edited as a draft in
// m_pending and set once at the end, while the container changes through properties and a single
// polish.
void CMessageStyleImpl::SetMessageStyle(const messageStyle_t& s) {
    if (m_applied && s.firstInGroup == m_style.firstInGroup && s.lastInGroup == m_style.lastInGroup &&
        s.roundSide == m_style.roundSide && s.messageType == m_style.messageType && s.styleExtra == m_style.styleExtra)
        return;
    m_applied = true;
    m_style = s;
    ++m_applyCount;
    // The label is made when a priority message that starts a group first needs it. It has to
    // exist before the draft below is taken, because SetCornerRadius ignores a widget that has no
    // draft.
    if (s.messageType == 1 && s.firstInGroup && !m_priorityLabel && m_makePriorityLabel) m_priorityLabel = m_makePriorityLabel();
    m_pending.clear();
    m_containerChanged = false;
    if (m_priorityLabel) m_pending[m_priorityLabel] = m_priorityLabel->styleSheet();
    // A corner is round (11) at the outer end of a group or on the side named by roundSide: 0
    // rounds the right corners, 1 the left. A normal message in the middle of a group with
    // roundSide 0 gets 2 on the left and 11 on the right.
    SetTopCornerRadius(0, s.firstInGroup || s.roundSide == 1);
    SetTopCornerRadius(1, s.firstInGroup || s.roundSide == 0);
    SetCornerRadius(m_container, 2, s.lastInGroup || s.roundSide == 1 ? 11 : 2);
    SetCornerRadius(m_container, 3, s.lastInGroup || s.roundSide == 0 ? 11 : 2);
    ApplyMessageType(s.messageType);
    // Each setStyleSheet parses the text again and re-polishes the widget's whole subtree: only
    // a changed text is set, and a widget not yet shown is polished once, when it is.
    for (auto& [widget, sheet] : m_pending)
        if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
    m_pending.clear();
    // Polished again, not unpolished first: unpolishing gives the body back its font and
    // palette from before the sheet, each change running through every widget inside.
    if (m_containerChanged && m_container->testAttribute(Qt::WA_WState_Polished)) {
        m_container->style()->polish(m_container);
        m_container->update();
    }
}

// On the first priority message of a group the label forms the top of the bubble: it takes the
// round corners and the container's top corners become 0, so the two join without a gap. Later
// priority messages have the label hidden, so the container rounds its own top as for a normal
// message.
void CMessageStyleImpl::SetTopCornerRadius(int corner, bool round) {
    const int type = m_style.messageType;
    if (type == 0 || (type == 1 && !m_style.firstInGroup)) {
        SetCornerRadius(m_container, corner, round ? 11 : 2);
    } else if (type == 1) {
        SetCornerRadius(m_priorityLabel, corner, round ? 11 : 2);
        SetCornerRadius(m_container, corner, 0);
    }
}

// The container takes the radius as a property, which the sheet's rules match; an equal value is
// left alone so that no polish follows. The other widget has its draft sheet edited, which
// replaces an existing declaration, such as "border-top-left-radius: 2px;" by
// "border-top-left-radius: 11px;", and adds none.
void CMessageStyleImpl::SetCornerRadius(QWidget* widget, int corner, float radius) {
    if (!widget || corner < 0 || corner > 3) return;
    if (widget == m_container) {
        const QString value = StyleRadiusText(radius);
        if (m_container->property(kStyleCornerProperties[corner]).toString() == value) return;
        m_container->setProperty(kStyleCornerProperties[corner], value);
        m_containerChanged = true;
        return;
    }
    auto it = m_pending.find(widget);
    if (it == m_pending.end()) return;
    // Compiled once: a bubble placed for the first time sets all four corners.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QLatin1String(kStyleCornerNames[0]) + QStringLiteral(": [0-9]+px;")),
        QRegularExpression(QLatin1String(kStyleCornerNames[1]) + QStringLiteral(": [0-9]+px;")),
        QRegularExpression(QLatin1String(kStyleCornerNames[2]) + QStringLiteral(": [0-9]+px;")),
        QRegularExpression(QLatin1String(kStyleCornerNames[3]) + QStringLiteral(": [0-9]+px;")),
    };
    it->second.replace(patterns[corner], QLatin1String(kStyleCornerNames[corner]) + QStringLiteral(": ") +
                                             StyleRadiusText(radius) + QStringLiteral("px;"));
}

// The body's sheet colours a priority message by the "type" property.
void CMessageStyleImpl::ApplyMessageType(int type) {
    // Types other than 0 and 1 leave the property, the label and the text colours as they were.
    if (!m_container || (type != 0 && type != 1)) return;
    const QString name = type == 1 ? QStringLiteral("priority") : QStringLiteral("normal");
    if (m_container->property("type").toString() != name) {
        m_container->setProperty("type", name);
        m_containerChanged = true;
    }
    if (type == 0) {
        if (m_priorityLabel) m_priorityLabel->hide();
    } else {
        if (m_priorityLabel) m_priorityLabel->setVisible(m_style.firstInGroup);
        ApplyPriorityText();
    }
}

void CMessageStyleImpl::ApplyPriorityText() {
    if (!m_contentText) return;
    // Inverted greediness makes the match stop at the first semicolon, so the declarations after
    // the colour survive: "\ncolor:grey;font-size:10pt;" becomes "color:#000000;font-size:10pt;".
    // The white space goes with the match, so a second run does not find the colour again and the
    // sheet is not set twice.
    static const QRegularExpression colour(QStringLiteral("[\\s\\n](color:.*;)"), QRegularExpression::InvertedGreedinessOption);
    QString textSheet = m_contentText->styleSheet();
    textSheet.replace(colour, QStringLiteral("color:#000000;"));
    if (textSheet != m_contentText->styleSheet()) m_contentText->setStyleSheet(textSheet);
    m_contentText->document()->setDefaultStyleSheet(QStringLiteral("a {color:#000000;}"));
}

// A text box handed over after the style was applied missed ApplyMessageType; for a priority
// message it gets its colours here, as SetMessageStyle would return early for the same style.
void CMessageStyleImpl::SetContentTextWidget(QTextEdit* contentText) {
    m_contentText = contentText;
    if (m_applied && m_style.messageType == 1 && m_container) ApplyPriorityText();
}

void CMessageMarkerImpl::SetWidgets(QWidget* container, QLabel* label, QWidget* deliveredIcon, QWidget* seenIcon) {
    m_container = container;
    m_label = label;
    m_delivered = deliveredIcon;
    m_seen = seenIcon;
}

// Forgets both reader lists, so the next SetDeliveryState may write its text again. The label's
// present text stays until then.
void CMessageMarkerImpl::ClearReaders() {
    m_displayed.clear();
    m_acknowledged.clear();
    if (m_label && !m_label->toolTip().isEmpty()) m_label->setToolTip(QString());
}

// The row is read from m_row on every call, so it follows rows being inserted or removed above;
// the number for testing is used only while no valid row is set.
int CMessageMarkerImpl::RowNumber() const { return m_row.isValid() ? m_row.row() : m_rowForTesting; }

// The state is always remembered, but reader texts outrank it on the label, except for 2, not
// delivered, which is shown over them.
void CMessageMarkerImpl::SetDeliveryState(int state) {
    m_deliveryState = state;
    if (m_label && (state == 2 || (m_acknowledged.empty() && m_displayed.empty()))) SetDeliveryText(state);
}

// Expects a label: SetDeliveryState tests for it before calling, and SetMarkers returns early
// without one. A state outside 0 to 3 leaves the text as it was, yet the icons are still updated.
void CMessageMarkerImpl::SetDeliveryText(int state) {
    m_deliveryState = state;
    QString colour;
    switch (state) {
    case 0: m_label->setText(QString()); break;
    case 1: m_label->setText(PartsTr("Delivered", "chat message delivered")); colour = QStringLiteral("#C7C7C7"); break;
    case 2: m_label->setText(PartsTr("!Not Delivered", "chat message not delivered")); colour = QStringLiteral("#FF0000"); break;
    case 3: m_label->setText(PartsTr("Sending...", "chat message sending")); colour = QStringLiteral("#C7C7C7"); break;
    default: break;
    }
    if (m_delivered) m_delivered->setVisible(state == 1);
    if (m_seen) m_seen->hide();
    SetMarkerColor(colour);
}

void CMessageMarkerImpl::ShowSeenIcon() {
    if (m_delivered) m_delivered->hide();
    if (m_seen) m_seen->show();
}

// Swaps the colour inside the label's own sheet; a sheet without a colour is left as it is, and an
// unchanged text is not set, which saves parsing it again. An empty colour, as for state 0, keeps
// the present one.
void CMessageMarkerImpl::SetMarkerColor(const QString& colour) {
    if (colour.isEmpty()) return;
    static const QRegularExpression re(QStringLiteral("(\\s\\n)*(color:.*;)"), QRegularExpression::InvertedGreedinessOption);
    QString sheet = m_label->styleSheet();
    const auto match = re.match(sheet);
    if (!match.hasMatch()) return;
    sheet.replace(re, match.captured(1) + QStringLiteral("color:") + colour + QStringLiteral(";"));
    if (sheet == m_label->styleSheet()) return;
    m_label->setStyleSheet(sheet);
    m_label->update();
}

// Decides between three texts in a fixed order: acknowledged, then the delivery state if nobody
// has seen the message or it was not delivered, then seen. A reader counts only if their marker
// points at this bubble's own row, so one marker shows up on one bubble; a marker that is not
// loaded has row -1 and matches none.
void CMessageMarkerImpl::SetMarkers(const MarkerLists& markers, bool isPriority, int chatKind) {
    auto pick = [&markers](const char* kind) {
        auto it = markers.find(kind);
        return it == markers.end() ? std::vector<markerEntry_t>() : it->second;
    };
    m_displayed = pick("displayed");
    m_acknowledged = pick("acknowledged");
    m_chatKind = chatKind;
    if (!m_label) return;
    // Only the readers shown now are named: a tooltip from an earlier list goes.
    if (!m_label->toolTip().isEmpty()) m_label->setToolTip(QString());
    const int r = RowNumber();
    bool ackAhead = false;
    auto showReaders = [this] {
        if (m_delivered) m_delivered->hide();
        if (m_seen) m_seen->setVisible(m_chatKind == 1);
    };
    if (!m_acknowledged.empty()) {
        if (chatKind == 1 && m_acknowledged.size() == 1) {
            // True once the other side has acknowledged this message or a later one. It is used
            // further down, where an unacknowledged priority message keeps its "Seen" text
            // although the seen marker has moved on.
            ackAhead = m_acknowledged[0].row >= r;
            if (m_acknowledged[0].row == r) {
                ShowSeenIcon();
                m_label->setText(PartsTr("Acknowledged", "message acknowledge"));
                SetMarkerColor(QStringLiteral("#3F4549"));
                return;
            }
        } else {
            QStringList names;
            int count = 0;
            for (const auto& e : m_acknowledged) {
                if (e.row != r) continue;
                const QString name = PartsReaderName(e.user, nullptr);
                if (name.isEmpty()) continue;
                ++count;
                names << name;
            }
            const QString joined = names.join(QStringLiteral(", "));
            if (!joined.isEmpty()) {
                showReaders();
                // The limit counts UTF-8 bytes, not characters. Two names of 130 bytes together
                // give "Acknowledged by 2 persons", while a single name is written out however
                // long it is.
                if (joined.toUtf8().size() <= 100 || count <= 1)
                    m_label->setText(PartsTr("Acknowledged by ", "message acknowledged by") + joined);
                else
                    m_label->setText(PartsTr("Acknowledged by %1% persons", "number of people who have acknowledged the message")
                                         .replace(QStringLiteral("%1%"), QString::number(count)));
                SetMarkerColor(QStringLiteral("#3F4549"));
                return;
            }
        }
    }
    if (m_displayed.empty() || m_deliveryState == 2) {
        SetDeliveryText(m_deliveryState);
        return;
    }
    if (chatKind == 1 && m_displayed.size() == 1) {
        // Take a priority message in row 5 with the seen marker in row 8. An acknowledgement in
        // row 3 leaves ackAhead false and "Seen" is shown; one in row 7 makes it true and the
        // label is blanked. A normal message shows "Seen" only in the marker's own row.
        if (m_displayed[0].row == r || (isPriority && !ackAhead)) {
            ShowSeenIcon();
            m_label->setText(PartsTr("Seen", "message seen"));
            SetMarkerColor(QStringLiteral("#828385"));
        } else {
            if (m_delivered) m_delivered->hide();
            if (m_seen) m_seen->hide();
            m_label->setText(QString());
        }
        return;
    }
    QStringList names;
    int count = 0;
    QString tip = PartsTr("Seen up to this message", "Seen up to this message");
    for (const auto& e : m_displayed) {
        // Several readers are gathered for this row only; the names go to the label and, with
        // account and time, to the tooltip.
        if (e.row != r) continue;
        std::string account;
        const QString name = PartsReaderName(e.user, &account);
        if (name.isEmpty()) continue;
        ++count;
        names << name;
        // Names come from other people: the tooltip is rich text, so they are escaped.
        tip += QStringLiteral("<br/>") + name.toHtmlEscaped() + QStringLiteral(" (") +
               QString::fromStdString(account).toHtmlEscaped() + QStringLiteral(") ") + e.time.toString(Qt::TextDate);
    }
    const QString joined = names.join(QStringLiteral(", "));
    // Nobody's marker is here, so the delivery state is shown instead. The text is blanked first
    // because SetDeliveryText leaves it alone for a state it does not know.
    if (joined.isEmpty()) {
        if (m_seen) m_seen->hide();
        m_label->setText(QString());
        SetDeliveryText(m_deliveryState);
        return;
    }
    m_label->setToolTip(tip);
    showReaders();
    // As for acknowledgements, but with a limit of 50 bytes: beyond it two or more readers become
    // a number, and the tooltip still lists each of them.
    if (joined.toUtf8().size() <= 50 || count <= 1)
        m_label->setText(QStringLiteral(" ") + joined + PartsTr(" seen till here ", "seen till this message"));
    else
        m_label->setText(PartsTr("%1% persons seen till here", "number of people who have seen till this message")
                             .replace(QStringLiteral("%1%"), QString::number(count)));
    SetMarkerColor(QStringLiteral("#828385"));
}

// Both go through ShowWithParent, so showing a marker inside a bubble that is still hidden does
// not force an explicit show on it.
void CMessageMarkerImpl::SetMarkerVisible(bool visible) {
    ShowWithParent(m_container, visible);
    ShowWithParent(m_label, visible);
}

namespace {
// Guards the replacement fetcher below. PartsPictureFetcher hands out a shared pointer copied
// under this lock, so a caller can go on using it after it has been replaced. The file parts get
// their fetcher there too.
std::mutex gPartsFetcherLock;
std::shared_ptr<CChatContentFetcher> gPartsFetcherForTesting;

std::shared_ptr<CChatContentFetcher> PartsPictureFetcher() {
    {
        std::lock_guard<std::mutex> g(gPartsFetcherLock);
        if (gPartsFetcherForTesting) return gPartsFetcherForTesting;
    }
    return CChatContentFetcher::Instance();
}
}  // namespace

void SetChatPictureFetcherForTesting(std::shared_ptr<CChatContentFetcher> fetcher) {
    std::lock_guard<std::mutex> g(gPartsFetcherLock);
    gPartsFetcherForTesting = std::move(fetcher);
}

// Called on the download thread: it touches nothing of the bubble there, it only posts to
// the part, which the part's destructor detaches under the lock first.
class CMessageImageFetchMonitor : public CChatImageFetchMonitor {
public:
    CMessageImageFetchMonitor(const std::shared_ptr<CChatContentFetcher>& fetcher, const std::string& url,
                              CMessageContentImageImpl* owner)
        : CChatImageFetchMonitor(fetcher, url), m_owner(owner) {}

    // Once this returns, no callback can post to the owner any more. Callbacks posted earlier are
    // caught by their QPointer, which is empty when the part is gone.
    void Detach() {
        std::lock_guard<std::mutex> g(m_lock);
        m_owner = nullptr;
    }
    bool Failed() const { return m_failed.load(); }

    void OnProgress(int64_t total, int64_t received) override {
        CChatImageFetchMonitor::OnProgress(total, received);
        // A total that is not known yet would divide by zero, and nothing received is not worth a
        // progress bar. With 50 of 200 bytes the percentage is 25.
        if (total <= 0 || received <= 0) return;
        const int percent = static_cast<int>(std::clamp<int64_t>(received * 100 / total, 0, 100));
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_owner) return;
        // The guard is made under the lock, while Detach can't have run and the owner is alive; it
        // is tested later on the owner's thread, just before use.
        QPointer<CMessageContentImageImpl> guard(m_owner);
        QMetaObject::invokeMethod(
            m_owner,
            [guard, percent] {
                if (!guard) return;
                guard->SetLoadingVisible(true);
                guard->SetLoadingPercentage(percent);
            },
            Qt::QueuedConnection);
    }
    void OnFetchFailed() override {
        // Set before the lock and even when detached: SetImageUrl reads it through Failed on its
        // own thread, and starts a new download for the same address instead of waiting for a dead
        // one.
        m_failed = true;
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_owner) return;
        QPointer<CMessageContentImageImpl> guard(m_owner);
        const QString key = QString::fromStdString(Url());
        QMetaObject::invokeMethod(
            m_owner,
            [guard, key] {
                if (guard) guard->p_PictureFailed(key);
            },
            Qt::QueuedConnection);
    }
    // The QImage itself is posted, since a QPixmap may only be made on the GUI thread;
    // p_PictureArrived converts it there.
    void OnImageFetched(const QImage& image) override {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_owner) return;
        QPointer<CMessageContentImageImpl> guard(m_owner);
        const QString key = QString::fromStdString(Url());
        QMetaObject::invokeMethod(
            m_owner,
            [guard, image, key] {
                if (guard) guard->p_PictureArrived(image, key);
            },
            Qt::QueuedConnection);
    }

private:
    std::mutex m_lock;
    CMessageContentImageImpl* m_owner;
    std::atomic<bool> m_failed{false};
};

// The viewer's own download of the full picture: it only posts to the viewer, which
// detaches it under the lock as it goes.
class CMessageFullImageFetchMonitor : public CChatImageFetchMonitor {
public:
    CMessageFullImageFetchMonitor(const std::shared_ptr<CChatContentFetcher>& fetcher, const std::string& url,
                                  ImageViewer* owner)
        : CChatImageFetchMonitor(fetcher, url), m_owner(owner) {}
    void Detach() {
        std::lock_guard<std::mutex> g(m_lock);
        m_owner = nullptr;
    }
    void OnImageFetched(const QImage& image) override {
        std::lock_guard<std::mutex> g(m_lock);
        // A failed or empty picture is dropped, so the viewer keeps the smaller one it opened
        // with.
        if (!m_owner || image.isNull()) return;
        QPointer<ImageViewer> guard(m_owner);
        const QString key = QString::fromStdString(Url());
        QMetaObject::invokeMethod(
            m_owner,
            [guard, image, key] {
                const QPixmap pixmap = QPixmap::fromImage(image);
                QPixmapCache::insert(key, pixmap);
                if (guard) guard->SetImage(pixmap);
            },
            Qt::QueuedConnection);
    }

private:
    std::mutex m_lock;
    ImageViewer* m_owner;
};

CMessageContentImageImpl::~CMessageContentImageImpl() { p_ReleaseMonitor(); }

// Detach comes before Cancel and reset because the fetcher may hold a reference of its own: the
// monitor can outlive this part and must no longer know it. With a viewer open, the full
// download's monitor is merely let go; the connection made in p_ImageClick keeps it alive and ends
// it with the window.
void CMessageContentImageImpl::p_ReleaseMonitor() {
    // The viewer's download goes on while its window is open; the window ends it.
    if (m_fullMonitor && !m_viewer) {
        m_fullMonitor->Detach();
        m_fullMonitor->Cancel();
    }
    m_fullMonitor.reset();
    if (!m_monitor) return;
    m_monitor->Detach();
    m_monitor->Cancel();
    m_monitor.reset();
}

// Empties the part before it serves another row. The monitors are released while m_viewer is still
// set; cleared first, an open window would lose its download. With m_url and m_localPath empty,
// results still on their way fail their comparison and are dropped.
void CMessageContentImageImpl::ClearForReuse() {
    p_ReleaseMonitor();
    m_viewer = nullptr;
    m_row = QPersistentModelIndex();
    m_url.clear();
    m_localPath.clear();
    m_pixmap = QPixmap();
    if (m_card) {
        m_card->setPixmap(m_pixmap);
        m_card->SetUnavailable(false);
        m_card->SetProgressVisible(false);
        m_card->SetProgress(0);
    }
}

void CMessageContentImageImpl::SetItemIndex(const QPersistentModelIndex& index, QAbstractItemView* view) {
    m_row = index;
    m_view = view;
}

// Ends in one of three ways: the picture comes from the cache, an equal download already running
// is left to finish, or a new one replaces the old. m_url is set first because arrivals are
// compared with it. An empty address only clears it and leaves the card's picture alone.
void CMessageContentImageImpl::SetImageUrl(const std::string& url) {
    if (url != m_url && m_card) m_card->SetUnavailable(false);
    m_url = url;
    if (url.empty()) return;
    const QString key = QString::fromStdString(url);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        p_ReleaseMonitor();
        SetImage(cached);
        SetLoadingVisible(false);
        // Not while the view is painting the editor that asked.
        QMetaObject::invokeMethod(this, &CMessageContentImageImpl::p_WriteSizeToRow, Qt::QueuedConnection);
        return;
    }
    // The same picture is still on its way: one download serves it.
    if (m_monitor && m_monitor->Url() == url && !m_monitor->Failed()) return;
    const std::shared_ptr<CChatContentFetcher> fetcher = PartsPictureFetcher();
    if (!fetcher) {
        // The flag is static, so the line is logged once in the life of the process rather than
        // for each bubble.
        static bool logged = false;
        if (!logged) {
            logged = true;
            zumiLog("Chat: picture download for bubbles not in this build", 2);
        }
        return;
    }
    // The monitor of the previous address is detached here; overwriting m_monitor alone would
    // leave it free to post to this part.
    p_ReleaseMonitor();
    m_monitor = std::make_shared<CMessageImageFetchMonitor>(fetcher, url, this);
    fetcher->Fetch(url, std::string(), kChatContentPicture, m_monitor, std::string());
}

void CMessageContentImageImpl::p_PictureArrived(const QImage& image, const QString& key) {
    if (image.isNull()) return;
    QPixmap pixmap = QPixmap::fromImage(image);
    // The picture is cached before the address is compared, so a download that ends after the
    // bubble got another row is still there for the next request.
    QPixmapCache::insert(key, pixmap);
    if (key.toStdString() != m_url) return;
    SetLoadingVisible(false);
    if (m_card) m_card->SetUnavailable(false);
    SetImage(pixmap);
    p_WriteSizeToRow();
}

// The row was sized for a placeholder: it takes the picture's size so the view lays it out
// again (and keeps its bottom, see the view).
// The message stays as it is; its card says that the picture cannot be had.
void CMessageContentImageImpl::p_PictureFailed(const QString& key) {
    // A late failure is ignored when the part has moved on to another address or already shows a
    // picture.
    if (key.toStdString() != m_url || !m_pixmap.isNull()) return;
    SetLoadingVisible(false);
    if (m_card) m_card->SetUnavailable(true);
}

// Reads the size from m_pixmap, so it has to run after SetImage. The proxies are peeled off one by
// one because SetImageSize belongs to the source model and needs an index of that model; with
// another kind of model nothing is written.
void CMessageContentImageImpl::p_WriteSizeToRow() {
    if (!m_row.isValid() || m_pixmap.isNull()) return;
    QModelIndex index(m_row);
    while (auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model())) index = proxy->mapToSource(index);
    auto* model = qobject_cast<ChatMessageListModel*>(const_cast<QAbstractItemModel*>(index.model()));
    if (!model) return;
    model->SetImageSize(index, m_pixmap.width(), m_pixmap.height());
}

void CMessageContentImageImpl::SetImage(QPixmap& pixmap) {
    // The swap leaves the previous picture in the caller's variable, so the argument can't be a
    // temporary.
    m_pixmap.swap(pixmap);
    p_UpdateImage();
}

void CMessageContentImageImpl::SetImageFile(const std::string& path) {
    if (path == m_localPath) return;
    // m_fileReadsPending goes up here and down in the posted function, both on the GUI thread, so
    // it needs no lock.
    ++m_fileLoads;
    ++m_fileReadsPending;
    m_localPath = path;
    // An own picture is read at full size: on a worker, so the conversation never waits for it.
    QPointer<CMessageContentImageImpl> self(this);
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "CMessageContentImageImpl::SetImageFile")
        .submit([self, path] {
            QImage image = LoadOrientedImage(path);
            // Posted to the application object rather than to this part, which may be gone by now.
            // The worker only carries the QPointer along; it is tested on the GUI thread, where
            // the pixmap is made too.
            QMetaObject::invokeMethod(
                qApp,
                [self, path, image = std::move(image)] {
                    if (!self) return;
                    --self->m_fileReadsPending;
                    // Given another file (or reused) meanwhile.
                    if (self->m_localPath != path) return;
                    QPixmap loaded = QPixmap::fromImage(image);
                    self->SetImage(loaded);
                    emit self->UpdateImage();
                },
                Qt::QueuedConnection);
        });
}

void CMessageContentImageImpl::SetLoadingVisible(bool visible) {
    if (m_card) m_card->SetProgressVisible(visible);
}

void CMessageContentImageImpl::SetLoadingPercentage(int percent) {
    if (m_card) m_card->SetProgress(percent);
}

void CMessageContentImageImpl::p_UpdateImage() {
    if (m_card) m_card->setPixmap(m_pixmap);
}

// Logs the number of visible cards marked unavailable, and the centre, in window coordinates, of
// the last visible card that has a picture.
void LogShownPictureForTest(QWidget* root) {
    if (!root) return;
    CImageWidget* last = nullptr;
    int unavailable = 0;
    for (CImageWidget* card : root->findChildren<CImageWidget*>(QStringLiteral("contentImg"))) {
        if (card->isVisible() && !card->pixmap().isNull()) last = card;
        if (card->isVisible() && card->Unavailable()) ++unavailable;
    }
    if (unavailable > 0) zumiLog("Chats page pictures unavailable: " + std::to_string(unavailable), 1);
    if (!last) return;
    const QPoint at = last->mapTo(last->window(), last->rect().center());
    zumiLog("Chats page picture at " + std::to_string(at.x()) + "," + std::to_string(at.y()), 1);
}

ImageViewer* CMessageContentImageImpl::Viewer() const { return m_viewer.data(); }

// Opens a viewer at once with the best picture at hand: the local file, then the cached download,
// then whatever the card shows. Only if the picture has an address, no local file and no cache
// entry is it fetched again, to replace the one in the window.
void CMessageContentImageImpl::p_ImageClick() {
    QPixmap picture;
    if (!m_localPath.empty()) {
        picture = LoadOrientedPixmap(m_localPath);
    } else if (m_url.empty() || !QPixmapCache::find(QString::fromStdString(m_url), &picture)) {
        // Never fetched, or the cache let it go: start with what the card shows.
        picture = m_pixmap;
    }
    if (picture.isNull()) return;
    auto* viewer = new ImageViewer();
    m_viewer = viewer;
    viewer->SetImage(picture);
    viewer->setWindowTitle(QStringLiteral("Zumi Image Viewer"));
    viewer->show();
    EnsureWidgetOnScreen(viewer);
    if (m_card) CenterWidgetOnScreenOf(viewer, m_card);
    zumiLog("Chat: picture shown in the image viewer, " + std::to_string(picture.width()) + "x" +
                std::to_string(picture.height()),
            2);
    QPixmap cached;
    if (!m_localPath.empty() || m_url.empty() || QPixmapCache::find(QString::fromStdString(m_url), &cached)) return;
    const std::shared_ptr<CChatContentFetcher> fetcher = PartsPictureFetcher();
    if (!fetcher) return;
    // An earlier viewer's download is stopped before its monitor is replaced, so this part has one
    // full download at a time.
    if (m_fullMonitor) {
        m_fullMonitor->Detach();
        m_fullMonitor->Cancel();
        m_fullMonitor.reset();
    }
    auto monitor = std::make_shared<CMessageFullImageFetchMonitor>(fetcher, m_url, viewer);
    // The lambda below holds a second reference to the monitor, so it lasts until the viewer is
    // destroyed even when this part has been reused or deleted.
    m_fullMonitor = monitor;
    // The download ends with its viewer, whoever holds the monitor then.
    connect(viewer, &QObject::destroyed, viewer,
            [monitor] {
                monitor->Detach();
                monitor->Cancel();
            },
            Qt::DirectConnection);
    fetcher->Fetch(m_url, std::string(), kChatContentPicture, monitor, std::string());
}

void CMessageImageUploadImpl::SetUploadingVisible(bool visible) {
    if (m_card) m_card->SetProgressVisible(visible);
}

void CMessageImageUploadImpl::SetUploadPercentage(int percent) {
    if (m_card) m_card->SetProgress(percent);
}

void CMessageImageUploadImpl::SetUploadError(const std::string& text) {
    if (m_card) m_card->SetFailureText(QString::fromStdString(text));
}

namespace {
// Guards the two openers below, which are read and replaced as a pair.
std::mutex gPartsOpenersLock;
bool gPartsOpenersReplaced = false;
ChatFileOpeners gPartsOpeners;

// Files from others: runnable ones are only shown in their folder, never started.
ChatFileOpeners PartsOpeners() {
    std::lock_guard<std::mutex> g(gPartsOpenersLock);
    // The platform's openers are used only while nothing has been set. Once either one is
    // replaced, the other is not filled in, so the click handlers test the opener they need.
    if (!gPartsOpenersReplaced) return ChatFileOpeners{&zplat::OpenLocalFile, &zplat::ShowInFolder};
    return gPartsOpeners;
}
}  // namespace

void SetChatFileOpeners(ChatFileOpeners openers) {
    std::lock_guard<std::mutex> g(gPartsOpenersLock);
    // Passing two empty openers brings the platform's own back.
    gPartsOpenersReplaced = static_cast<bool>(openers.open) || static_cast<bool>(openers.showInFolder);
    gPartsOpeners = std::move(openers);
}

// Called on the download thread: it only posts to the part, which detaches it under the
// lock before it goes.
class CMessageFileFetchMonitor : public CChatFileFetchMonitor {
public:
    CMessageFileFetchMonitor(const std::shared_ptr<CChatContentFetcher>& fetcher, const std::string& url,
                             CMessageContentFileImpl* owner)
        : CChatFileFetchMonitor(fetcher, url), m_owner(owner) {}
    void Detach() {
        std::lock_guard<std::mutex> g(m_lock);
        m_owner = nullptr;
    }
    void OnProgress(int64_t total, int64_t received) override {
        CChatFileFetchMonitor::OnProgress(total, received);
        if (total <= 0 || received <= 0) return;
        // Sizes beyond 2 GiB: 64-bit arithmetic, clamped.
        const int64_t scaled = total > INT64_MAX / 100 ? received / (total / 100) : received * 100 / total;
        const int percent = static_cast<int>(std::clamp<int64_t>(scaled, 0, 100));
        Post([percent](CMessageContentFileImpl& part) { part.SetLoadingPercentage(percent); });
    }
    void OnFetchFailed() override {
        // The path is cleared first, because p_ChangeState writes state and path to the row
        // together.
        Post([](CMessageContentFileImpl& part) {
            part.m_localPath.clear();
            part.p_ChangeState(kFileNotDownloaded);
        });
    }
    void OnFileFetched(const std::string& path) override {
        Post([path](CMessageContentFileImpl& part) { part.p_Fetched(path); });
    }

private:
    template <class F>
    void Post(F f) {
        // The lock covers only the posting. f runs later on the part's thread without it, so it
        // may release the monitor, which locks the same mutex in Detach, without a deadlock.
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_owner) return;
        QPointer<CMessageContentFileImpl> guard(m_owner);
        QMetaObject::invokeMethod(
            m_owner,
            [guard, f] {
                if (guard) f(*guard);
            },
            Qt::QueuedConnection);
    }
    std::mutex m_lock;
    CMessageContentFileImpl* m_owner;
};

CMessageContentFileImpl::~CMessageContentFileImpl() { p_ReleaseMonitor(); }

// Joins the card's buttons to the click handlers below. Each call connects again, so it should be
// made once for a card, or a click would run its handler twice.
void CMessageContentFileImpl::SetFileWidget(CFileWidget* card) {
    m_card = card;
    if (!card) return;
    connect(card, &CFileWidget::OnBtnDownload, this, &CMessageContentFileImpl::p_ClickDownload);
    connect(card, &CFileWidget::OnBtnDownloadAs, this, &CMessageContentFileImpl::p_ClickDownloadAs);
    connect(card, &CFileWidget::OnBtnCancel, this, &CMessageContentFileImpl::p_ClickCancel);
    connect(card, &CFileWidget::OnBtnOpen, this, &CMessageContentFileImpl::p_ClickOpenFile);
    connect(card, &CFileWidget::OnBtnOpenFolder, this, &CMessageContentFileImpl::p_ClickOpenFolder);
}

void CMessageContentFileImpl::NotInThisBuild() {
    static bool logged = false;
    if (!logged) {
        logged = true;
        zumiLog("Chat: file download from bubbles not in this build", 2);
    }
}

// Call it before SetFileContentState, which checks m_localPath on disk and may start a download
// with m_url and m_fileName. The state itself is not touched here.
void CMessageContentFileImpl::SetFileInfo(const std::string& url, const std::string& sourcePath,
                                          const std::string& fileName, const std::string& fileType, int64_t fileSize,
                                          const std::string& localPath) {
    m_url = url;
    m_sourcePath = sourcePath;
    m_fileName = fileName;
    m_fileType = fileType;
    m_fileSize = fileSize;
    m_localPath = localPath;
    if (m_card) emit m_card->SetFileInfo(fileName, fileType, fileSize);
}

void CMessageContentFileImpl::SetFileContentState(FileContentState state) {
    const FileContentState given = state;
    // "Downloaded" is believed only if the file is still there. For a row with a local path whose
    // file was deleted, the path is cleared, the state becomes kFileNotDownloaded, and as that
    // differs from the given one the row is corrected too.
    if (state == kFileDownloaded && !m_localPath.empty() && !QFileInfo::exists(QString::fromStdString(m_localPath))) {
        m_localPath.clear();
        state = kFileNotDownloaded;
    }
    // A file without a local copy still counts as downloaded if it has a source path, since the
    // open handlers prefer that path.
    if (state == kFileDownloaded && m_localPath.empty() && m_sourcePath.empty()) state = kFileNotDownloaded;
    m_state = state;
    // The row said otherwise: correct it, later, since the delegate may be filling this
    // bubble while the view paints.
    if (state != given) QMetaObject::invokeMethod(this, &CMessageContentFileImpl::p_WriteRowNow, Qt::QueuedConnection);
    if (m_card) emit m_card->SetFileContentState(state);
    // A bubble made again for a row whose download runs: join that download.
    if (state == kFileDownloading && !m_monitor) p_StartFetch();
}

// A change of the part's own (a click, a download's end): the row learns it at once, so a
// refresh from the row cannot undo it.
void CMessageContentFileImpl::p_ChangeState(FileContentState state) {
    SetFileContentState(state);
    p_WriteRowNow();
}

// Writes state and path in one call, through the proxies to the source model. Without a valid row,
// as after the message was removed, nothing is written.
void CMessageContentFileImpl::p_WriteRowNow() {
    if (!m_row.isValid()) return;
    QModelIndex index(m_row);
    while (auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model())) index = proxy->mapToSource(index);
    auto* model = qobject_cast<ChatMessageListModel*>(const_cast<QAbstractItemModel*>(index.model()));
    if (model) model->SetFileState(index, m_state, m_localPath);
}

void CMessageContentFileImpl::p_ReleaseMonitor() {
    if (!m_monitor) return;
    m_monitor->Detach();
    m_monitor->Cancel();
    m_monitor.reset();
}

// Starts a download and leaves its monitor in m_monitor, which the click handlers test afterwards
// before they change the state. A missing fetcher or an empty address ends in a log line.
void CMessageContentFileImpl::p_StartFetch(const std::string& target) {
    const std::shared_ptr<CChatContentFetcher> fetcher = PartsPictureFetcher();
    if (!fetcher || m_url.empty()) {
        NotInThisBuild();
        return;
    }
    p_ReleaseMonitor();
    m_monitor = std::make_shared<CMessageFileFetchMonitor>(fetcher, m_url, this);
    // Without a target the fetcher reserves a free name from the file name in the downloads
    // folder, so two files of one name from different addresses never share a file.
    fetcher->Fetch(m_url, m_fileName, kChatContentFile, m_monitor, target);
}

void CMessageContentFileImpl::p_ClickDownloadAs() {
    // A running download is not restarted by a second click.
    if (m_state == kFileDownloading) return;
    if (!PartsPictureFetcher() || m_url.empty()) {
        NotInThisBuild();
        return;
    }
    ChatSaveRequest request;
    const QString suggested = QString::fromStdString(MakeUniqueDownloadPath(m_fileName));
    // The folder is created beforehand so that the dialog can open in it.
    QDir().mkpath(QFileInfo(suggested).absolutePath());
    request.suggestedPath = suggested;
    request.defaultSuffix = QFileInfo(suggested).suffix();
    request.offerRememberFolder = true;
    // The dialog runs its own event loop: meanwhile the bubble may be scrolled away and deleted,
    // or pooled and filled with another row's file.
    const QPointer<CMessageContentFileImpl> self(this);
    const QPersistentModelIndex row = m_row;
    // A persistent index turns invalid when its row is removed, and two invalid ones compare
    // equal. If the message goes while the dialog is open, comparing the rows alone would see no
    // change; this flag does.
    const bool hadRow = row.isValid();
    const std::string url = m_url;
    const ChatSaveAnswer answer = ChooseChatSavePath(m_card, request);
    if (answer.path.isEmpty()) return;
    const std::string chosen = answer.path.toStdString();
    // The folder is remembered before the bubble is checked, so the user's choice holds even when
    // the download itself is dropped.
    if (answer.rememberFolder) RememberChatDownloadFolder(std::filesystem::path(chosen).parent_path().string());
    if (!self || self->m_row != row || row.isValid() != hadRow || self->m_url != url) {
        zumiLog("Chat: the file chosen to save to belongs to a bubble no longer shown, nothing is downloaded", 2);
        return;
    }
    // The dialog asked before replacing; the download never writes over a file itself.
    std::error_code ec;
    // symlink_status does not follow links, so only a regular file is removed; a link or a folder
    // of that name stays. Errors go to ec instead of being thrown.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(chosen, ec))) std::filesystem::remove(chosen, ec);
    m_localPath = chosen;
    p_StartFetch(chosen);
    // The state changes after the fetch has started: SetFileContentState starts one itself when it
    // sees kFileDownloading without a monitor, and would fetch to a default name instead of the
    // chosen path.
    if (m_monitor) p_ChangeState(kFileDownloading);
}

void CMessageContentFileImpl::p_ClickDownload() {
    if (m_state == kFileDownloading) return;
    // Clears the path of an earlier copy, so the row does not keep pointing at it while the new
    // download runs.
    m_localPath.clear();
    p_ReleaseMonitor();
    p_StartFetch();
    if (m_monitor) p_ChangeState(kFileDownloading);
}

// The download is over, so the monitor is dropped without a Cancel. The path must be set before
// the state, or SetFileContentState would find no file and turn it back to not downloaded.
void CMessageContentFileImpl::p_Fetched(const std::string& path) {
    m_monitor.reset();
    m_localPath = path;
    p_ChangeState(kFileDownloaded);
}

// The same button stops an upload or a download, by the current state; in other states it does
// nothing.
void CMessageContentFileImpl::p_ClickCancel() {
    if (m_state == kFileUploading) {
        // The conversation above the card holds the upload: it stops it and takes the row away.
        if (!m_row.isValid()) return;
        QModelIndex index(m_row);
        while (auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model())) index = proxy->mapToSource(index);
        const int row = index.row();
        // Climbs the parents to the first object that offers ChatSendInterface and gives it the
        // row of the source model, not the row as a proxy numbers it.
        for (QObject* o = parent(); o; o = o->parent())
            if (auto* send = dynamic_cast<ChatSendInterface*>(o)) {
                zumiLog("Chat: the upload of " + m_fileName + " is cancelled", 2);
                send->CancelFileUpload(row);
                return;
            }
        return;
    }
    if (m_state != kFileDownloading) return;
    // Detaching first keeps the cancelled download from posting any more progress or an end of its
    // own after the state has been reset.
    p_ReleaseMonitor();
    p_ChangeState(kFileNotDownloaded);
}

void CMessageContentFileImpl::p_ClickOpenFile() {
    // A source path, when there is one, wins over the downloaded copy.
    const std::string path = m_sourcePath.empty() ? m_localPath : m_sourcePath;
    const ChatFileOpeners openers = PartsOpeners();
    if (!openers.open) {
        NotInThisBuild();
        return;
    }
    if (!QFileInfo::exists(QString::fromStdString(path))) {
        // The file has been moved or deleted since: the card goes back to offering the download,
        // and the row learns it too.
        m_localPath.clear();
        p_ChangeState(kFileNotDownloaded);
        return;
    }
    // Opening may ask the file manager over the session bus, which can take seconds.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "CMessageContentFileImpl::p_ClickOpenFile")
        .submit([open = openers.open, path] { open(path); });
}

void CMessageContentFileImpl::p_ClickOpenFolder() {
    const std::string path = m_sourcePath.empty() ? m_localPath : m_sourcePath;
    const ChatFileOpeners openers = PartsOpeners();
    if (!openers.showInFolder) {
        NotInThisBuild();
        return;
    }
    if (!QFileInfo::exists(QString::fromStdString(path))) {
        m_localPath.clear();
        p_ChangeState(kFileNotDownloaded);
        return;
    }
    // The file manager is asked over the session bus (up to seconds); the answer comes back here.
    QPointer<CMessageContentFileImpl> self(this);
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "CMessageContentFileImpl::p_ClickOpenFolder")
        .submit([show = openers.showInFolder, path, self] {
            // True means the folder was shown and nothing is left to do. Otherwise the answer
            // returns to the GUI thread, where the state may be changed.
            if (show(path)) return;
            QMetaObject::invokeMethod(
                qApp,
                [self, path] {
                    // The part may have been deleted or given another file while the worker
                    // waited; the reset applies only if it still stands for the same path.
                    if (!self || (self->m_sourcePath.empty() ? self->m_localPath : self->m_sourcePath) != path) return;
                    self->m_localPath.clear();
                    self->p_ChangeState(kFileNotDownloaded);
                },
                Qt::QueuedConnection);
        });
}

void CMessageContentFileImpl::SetLoadingPercentage(int percent) {
    if (m_card) emit m_card->SetLoadingPercentage(percent);
}

void CMessageFileUploadImpl::SetUploadError(const std::string& text) {
    // The card is told by emitting its signal from here, as in the file part above; without a card
    // the call does nothing.
    if (m_card) emit m_card->SetFileError(QString::fromStdString(text));
}

void CMessageFileUploadImpl::SetUploadPercentage(int percent) {
    if (m_card) emit m_card->SetLoadingPercentage(percent);
}
