/*
 * Keeps a short-lived table of captions and draws it as HTML rows in a read-only text box.
 * AddCaption stores a record under its message id, puts a new id into an expiry group and
 * schedules a redraw. BuildLines turns the stored records into speaker turns, both for the redraw
 * and to decide whether a new caption extends the last group. One timer serves the front group and
 * is armed again when that group leaves. A redraw sets the text box's height, and the event filter
 * passes it on to the widget and its parent.
 */
#include "Windows/meeting/AutoCaptionWidget.h"

#include <QEvent>
#include <QResizeEvent>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
// Cut at a character boundary, never inside a UTF-8 sequence.
void CaptionCutUtf8(std::string& text, size_t bytes) {
    // Past this test text[bytes] exists, so the loop can look at the first byte to be dropped.
    // With a two-byte character at offsets 2047 and 2048 and a limit of 2048, text[2048] is a
    // continuation byte, end steps back to 2047, and the whole character goes.
    if (text.size() <= bytes) return;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

// Names and texts go into the table's HTML, so a "<" in them has to show as a character and not
// start a tag.
QString CaptionEscaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }
}  // namespace

AutoCaptionWidget::AutoCaptionWidget(QWidget* parent, Clock clock) : QWidget(parent), m_clock(std::move(clock)) {
    setObjectName("AutoCaptionWidget");
    resize(396, 113);
    setWindowTitle("AutoCaptionWidget");
    setStyleSheet("QWidget {\n\tbackground: transparent;\n}");
    m_layout = new QVBoxLayout(this);
    m_layout->setObjectName("verticalLayout");
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(10, 10, 10, 10);
    m_textEdit = new QTextEdit(this);
    m_textEdit->setObjectName("textEdit");
    m_textEdit->setStyleSheet("QTextEdit {\n\tcolor: white;\n\tfont-size: 15px;\n}");
    m_textEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textEdit->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_textEdit->setReadOnly(true);
    m_layout->addWidget(m_textEdit);
    m_textEdit->installEventFilter(this);
    // The timer is both a member and a child. Members are destroyed before the QObject base
    // deletes its children, and the timer leaves the child list then, so it is not deleted twice.
    m_expiryTimer.setParent(this);
    m_expiryTimer.setSingleShot(true);
    connect(&m_expiryTimer, &QTimer::timeout, this, &AutoCaptionWidget::p_OnExpiry);
    m_refreshTimer.setParent(this);
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &AutoCaptionWidget::p_RefreshNow);
}

AutoCaptionWidget::~AutoCaptionWidget() { m_expiryTimer.stop(); }

int64_t AutoCaptionWidget::p_Now() const {
    if (m_clock) return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Sorts pointers to the records by timestamp; the map itself is ordered by message id, and that
// order decides between equal timestamps because the sort is stable.
std::vector<AutoCaptionWidget::Line> AutoCaptionWidget::BuildLines() const {
    std::vector<const CaptionRecord*> sorted;
    sorted.reserve(m_captions.size());
    for (const auto& [id, record] : m_captions) sorted.push_back(&record);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CaptionRecord* a, const CaptionRecord* b) { return a->timestamp < b->timestamp; });
    std::vector<Line> lines;
    for (const CaptionRecord* record : sorted) {
        // The extra 1 is the joining space: turns of 60 and 39 bytes make exactly 100 and are
        // joined, 60 and 40 make 101 and start a new line.
        if (!lines.empty() && lines.back().speakerId == record->speakerId &&
            lines.back().text.size() + record->text.size() + 1 <= kJoinBytes) {
            lines.back().text += " " + record->text;
            lines.back().timestamp = record->timestamp;
            continue;
        }
        lines.push_back({record->speakerId, record->speakerName, record->text, record->timestamp});
    }
    return lines;
}

// A known id replaces its record, a new one also joins or opens a group. At kMaxCaptions whole
// groups are dropped from the front first, so room is made before the new id is filed.
void AutoCaptionWidget::AddCaption(const std::string& messageId, CaptionRecord record) {
    CaptionCutUtf8(record.text, kMaxTextBytes);
    CaptionCutUtf8(record.speakerName, kMaxTextBytes);
    const int64_t now = p_Now();
    if (m_captions.count(messageId)) {
        if (!m_groups.empty()) m_groups.back().expiry = now + kExpiryMs;
    } else {
        while (m_captions.size() >= kMaxCaptions && !m_groups.empty()) p_DropFirstGroup();
        // Built before the new record is stored, so the last line is the turn that came before it.
        const std::vector<Line> lines = BuildLines();
        if (!lines.empty() && !m_groups.empty() && lines.back().speakerId == record.speakerId &&
            record.text.size() + lines.back().text.size() + 1 <= kJoinBytes) {
            m_groups.back().ids.insert(messageId);
            m_groups.back().expiry = now + kExpiryMs;
        } else {
            m_groups.push_back({now + kExpiryMs, {messageId}});
        }
    }
    // With a single group the front expiry may have just been set or extended, and the timer has
    // to follow it. With more, the change was to the last group, which the timer does not serve
    // yet.
    if (m_groups.size() == 1) p_ArmTimer();
    record.messageId = messageId;
    m_captions[messageId] = std::move(record);
    p_Refresh();
}

// Records and group leave together, which keeps each stored id in exactly one group. The callers
// check that there is a group.
void AutoCaptionWidget::p_DropFirstGroup() {
    for (const std::string& id : m_groups.front().ids) m_captions.erase(id);
    m_groups.erase(m_groups.begin());
}

void AutoCaptionWidget::p_ArmTimer() {
    if (m_groups.empty()) return;
    // An expiry 1800 ms ahead gives an interval of 1800; one already past gives 0, which fires on
    // the next pass of the event loop.
    m_expiryTimer.setInterval(static_cast<int>(std::max<int64_t>(m_groups.front().expiry - p_Now(), 0)));
    m_expiryTimer.start();
}

void AutoCaptionWidget::p_OnExpiry() {
    if (m_groups.empty()) return;
    p_DropFirstGroup();
    p_Refresh();
    p_ArmTimer();
}

void AutoCaptionWidget::p_Refresh() {
    if (!m_refreshTimer.isActive()) m_refreshTimer.start();
}

void AutoCaptionWidget::p_RefreshNow() {
    const std::vector<Line> lines = BuildLines();
    m_textEdit->clear();
    QWidget* box = parentWidget();
    if (lines.empty()) {
        if (box) box->hide();
        return;
    }
    QString html =
        "<style>table{width:100%;border-collapse:collapse}td{padding:2px;vertical-align:top}"
        ".name{text-align:right;font-weight:bold;}.caption{width:100%}</style><body><table>";
    // The lines run from oldest to newest, so with seven turns the first five show and the other
    // two wait until earlier ones leave.
    const size_t shown = std::min(lines.size(), static_cast<size_t>(kRows));
    for (size_t i = 0; i < shown; ++i)
        html += "<tr><td class='name'>" + CaptionEscaped(lines[i].name) + ":</td><td class='caption'>" +
                CaptionEscaped(lines[i].text) + "</td></tr>";
    html += "</table></body>";
    if (box) box->show();
    m_textEdit->insertHtml(html);
    // The text must be wrapped at the visible width before its height is read, as the height
    // depends on the line breaks.
    m_textEdit->document()->setTextWidth(m_textEdit->viewport()->width());
    m_textEdit->setFixedHeight(static_cast<int>(std::lround(m_textEdit->document()->size().height())));
}

bool AutoCaptionWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_textEdit && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        const QMargins margins = m_layout->contentsMargins();
        // A text box 40 high with margins of 10 and 10 gives 60. A parent that was 100 high then
        // moves down by 40.
        const int height = margins.top() + margins.bottom() + resize->size().height();
        if (QWidget* box = parentWidget()) {
            const int old = box->height();
            setFixedHeight(height);
            box->setFixedHeight(height);
            // The bottom edge stays: the panel grows and shrinks upwards.
            box->move(box->x(), box->y() + (old - height));
        } else {
            setFixedHeight(height);
        }
    }
    return QWidget::eventFilter(watched, event);
}
