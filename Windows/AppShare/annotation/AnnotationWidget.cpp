/*
 * Lets the user draw lines and type text over a shared picture, and paints the annotation items of
 * a model. SetAnnotationMode decides whether the canvas takes the mouse; eventFilter then turns
 * presses, moves and releases into BeginLine, AddPoint and EndLine, or into BeginText. Edits go to
 * the model, whose observer posts a repaint to the Qt thread, and paintEvent draws what Items
 * returns. Item coordinates are in picture units: mouse positions are divided by scale on the way
 * in, and the painter multiplies by it on the way out. Text being typed lives in a child box until
 * EndTextEditing.
 */
#include "Windows/AppShare/annotation/AnnotationWidget.h"

#include <QAbstractTextDocumentLayout>
#include <QCursor>
#include <QPixmap>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "Windows/QtGUI/QtGUIThread.h"

using namespace zmt::appshare::annotation;

namespace {

// The box's border and padding: its text starts this far from its corner.
constexpr int kTextOffsetX = 9;
constexpr int kTextOffsetY = 13;

// Every participant's items come with figures of the sender's choosing. Converted to whole
// units they must fit an int: a NaN or a figure beyond its range has no integer value, and the
// conversion would be undefined.
constexpr float kMaxUnits = 1e6f;
// Letters larger than this are taller than any shared picture.
constexpr float kMaxFontPixels = 4096.0f;

QColor FromArgb(uint32_t argb) { return QColor::fromRgba(argb); }

bool Drawable(const AnnotationPoint& position) { return std::isfinite(position.x) && std::isfinite(position.y); }

// Expects no NaN, which clamp would let through; DrawLine and DrawText test the position with
// Drawable first. A value of 2.5e7 becomes 1000000.
int WholeUnits(float value) { return int(std::clamp(value, -kMaxUnits, kMaxUnits)); }

QFont AnnotationFont(float pixels) {
    QFont f("DejaVu Sans Mono");
    f.setBold(true);
    // Qt wants a pixel size above zero: 0.4 becomes 1, 5000 becomes 4096, and NaN or infinity
    // becomes 1.
    f.setPixelSize(std::isfinite(pixels) ? int(std::clamp(pixels, 1.0f, kMaxFontPixels)) : 1);
    return f;
}

void DrawLine(QPainter& p, const CAnnotationLine& line) {
    if (line.points.empty() || !Drawable(line.position)) return;
    QPainterPath path(QPointF(line.points[0].x, line.points[0].y));
    // Point 0 is the start, then three points make one cubic curve and leftovers become straight
    // lines. With 8 points, 1 to 3 and 4 to 6 are curves and point 7 is a straight end.
    size_t i = 1;
    for (; i + 3 <= line.points.size(); i += 3)
        path.cubicTo(QPointF(line.points[i].x, line.points[i].y), QPointF(line.points[i + 1].x, line.points[i + 1].y),
                     QPointF(line.points[i + 2].x, line.points[i + 2].y));
    for (; i < line.points.size(); ++i) path.lineTo(QPointF(line.points[i].x, line.points[i].y));
    p.save();
    p.translate(WholeUnits(line.position.x), WholeUnits(line.position.y));
    // The width is at least 1 because a Qt pen of width 0 is cosmetic and would ignore the
    // painter's scale.
    p.setPen(QPen(FromArgb(line.color), std::max(1, line.width), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // A path with a start and no segment paints nothing, so a single click is drawn as a point,
    // which the round cap makes a dot.
    if (line.points.size() == 1)
        p.drawPoint(QPointF(line.points[0].x, line.points[0].y));
    else
        p.drawPath(path);
    p.restore();
}

void DrawText(QPainter& p, const CAnnotationText& text) {
    // A size that is no size (NaN, infinite, none or less) gives no letters to draw.
    if (!Drawable(text.position) || !std::isfinite(text.fontSize) || text.fontSize <= 0) return;
    // Outside text is text: a plain-text document that loads nothing.
    QTextDocument doc;
    doc.setDefaultFont(AnnotationFont(text.fontSize));
    // The length is passed along, so the text needs no terminating zero.
    doc.setPlainText(QString::fromUtf16(text.text.data(), qsizetype(text.text.size())));
    // Takes away the document's own margin, so the letters start at the item's position.
    doc.setDocumentMargin(0);
    p.save();
    p.translate(WholeUnits(text.position.x), WholeUnits(text.position.y));
    QAbstractTextDocumentLayout::PaintContext ctx;
    // Forces full opacity: 0x80FF0000 is drawn as 0xFFFF0000. Lines keep their alpha.
    ctx.palette.setColor(QPalette::Text, FromArgb(text.color | 0xFF000000u));
    doc.documentLayout()->draw(&p, ctx);
    p.restore();
}

}  // namespace

AnnotationTextWidget::AnnotationTextWidget(QWidget* parent) : QTextEdit(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAcceptRichText(false);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    connect(this, &QTextEdit::textChanged, this, &AnnotationTextWidget::p_TextChange);
    p_Style();
    // No text has changed yet, so the first size has to be set by hand.
    p_TextChange();
}

void AnnotationTextWidget::SetTextColor(const QColor& color) {
    m_color = color;
    setTextColor(color);
    p_Style();
}

void AnnotationTextWidget::SetFontPixelSize(float pixels) {
    m_fontPixels = pixels;
    p_Style();
}

void AnnotationTextWidget::p_Style() {
    setFont(AnnotationFont(m_fontPixels));
    // The document needs the font too, because p_TextChange takes the box size from the document.
    document()->setDefaultFont(AnnotationFont(m_fontPixels));
    // The border uses the colour without its alpha, so the box stays outlined even when the pen
    // colour is translucent.
    setStyleSheet(QString("background-color: rgba(255, 255, 255, 127); border: 1px solid rgb(%1, %2, %3); color: rgba(%1, %2, "
                          "%3, %4); padding: 7px 3px 7px 3px;")
                      .arg(m_color.red())
                      .arg(m_color.green())
                      .arg(m_color.blue())
                      .arg(m_color.alpha()));
}

void AnnotationTextWidget::p_TextChange() {
    // An emptied box gets the pen colour again, so the next letters typed don't fall back to
    // another one.
    if (toPlainText().isEmpty()) setTextColor(m_color);
    const QSizeF size = document()->size();
    // A document of 100 x 20 gives a box of 118 x 46, which leaves room for border and padding.
    resize(int(size.width()) + 2 + 16, int(size.height()) + 2 + 24);
}

void AnnotationTextWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!(event->modifiers() & Qt::ControlModifier)) {
            // The slot ends the editing and gives this box to deleteLater, so the object is still
            // alive for the two lines below.
            emit OnReturnPressed();
            event->ignore();
            return;
        }
        // Ctrl+Return is passed on as a plain Return, so the editor inserts a new line.
        QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ControlModifier, event->text());
        QTextEdit::keyPressEvent(&plain);
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// m_self holds a pointer to this widget; posted callbacks keep a weak reference to it and so can
// tell whether the widget still exists.
AnnotationWidget::AnnotationWidget(QWidget* parent) : QWidget(parent), m_self(std::make_shared<AnnotationWidget*>(this)) {
    setObjectName("annotationWidget");
    // The widget filters its own events, so the mouse handling sits in eventFilter.
    installEventFilter(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

AnnotationWidget::~AnnotationWidget() {
    // The observer goes first, so the model can't queue further callbacks for this widget.
    if (m_model && m_callbackId >= 0) m_model->RemoveObserver(m_callbackId);
    // Posts already queued now fail to lock their weak reference and do nothing.
    m_self.reset();
}

void WarnWhenSomeCannotSeeDrawings() {
    if (auto manager = zmt::appshare::CAppShareManager::Instance()) manager->CheckAnnotationWarning();
}

void AnnotationWidget::SetAnnotationModel(std::shared_ptr<CAnnotationModelInterface> model) {
    // The id belongs to the old model, so it is given back before m_model is replaced.
    if (m_model && m_callbackId >= 0) m_model->RemoveObserver(m_callbackId);
    m_callbackId = -1;
    m_model = std::move(model);
    if (!m_model) return;
    std::weak_ptr<AnnotationWidget*> weak = m_self;
    m_callbackId = m_model->AddObserver(
        [weak] {
            // Posted because painting and signals belong to the Qt thread, whichever thread the
            // model notifies from.
            QtGUIThread::PostEvent([weak] {
                if (auto self = weak.lock()) {
                    (*self)->update();
                    emit(*self)->itemsChanged();
                }
            });
        },
        nullptr);
    update();
}

void AnnotationWidget::SetAnnotationMode(int mode) {
    if (mode == m_mode) return;
    // Open work is closed while m_mode still names the old mode. EndLine gets no point because no
    // release took place.
    if (m_mode == kAnnotationPen) EndLine(std::nullopt);
    if (m_mode == kAnnotationText) EndTextEditing();
    unsetCursor();
    // Also emitted when switching from pen to text, where a start signal follows.
    emit OnAnnotationModeEnd();
    // Outside pen and text modes the mouse goes through the canvas to what lies below.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_mode = mode;
    if (mode == kAnnotationPen || mode == kAnnotationText) {
        emit OnAnnotationModeStart();
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        if (mode == kAnnotationPen) {
            const QPixmap pencil(":/app_share_cursor/images/pencil_cursor.png");
            // If the pencil image can't be loaded, a cross takes its place; the pencil's active
            // point is (5, 5).
            setCursor(pencil.isNull() ? QCursor(Qt::CrossCursor) : QCursor(pencil, 5, 5));
        } else {
            setCursor(Qt::ArrowCursor);
        }
    }
}

bool AnnotationWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != this) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!(e->buttons() & Qt::LeftButton)) return false;
        // Held by a pointer grab, the canvas hears presses outside itself: they end the mode.
        const bool onText = m_textBox && m_textBox->geometry().contains(e->position().toPoint());
        // Asks the owner, in screen coordinates, whether something that must stay clickable covers
        // this spot.
        const bool covered = notDrawnOn && notDrawnOn(e->globalPosition().toPoint());
        if ((!rect().contains(e->position().toPoint()) || covered) && !onText) {
            // Saved first, since SetAnnotationMode overwrites m_mode and pressedElsewhere needs
            // the mode that was ended.
            const int ended = m_mode;
            SetAnnotationMode(kAnnotationNone);
            if (pressedElsewhere) pressedElsewhere(e->globalPosition().toPoint(), ended);
            return true;
        }
        // Widget pixels to picture units: x = 300 at scale 1.5 is 200 in the picture.
        const QPointF at = e->position() / scale;
        if (m_mode == kAnnotationPen) BeginLine(at);
        if (m_mode == kAnnotationText) BeginText(at);
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (m_mode == kAnnotationPen && m_drawing && m_model && (e->buttons() & Qt::LeftButton)) {
            const QPointF at = e->position() / scale;
            // A point that AddPoint turns down causes neither a model update nor a repaint.
            if (m_line->AddPoint({float(at.x()), float(at.y())})) {
                m_model->UpdateLine(*m_line);
                update();
            }
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Called without testing for a drawn line; EndLine returns when none is open.
        if (m_mode == kAnnotationPen && e->button() == Qt::LeftButton) EndLine(e->position() / scale);
        return false;
    }
    default: return false;
    }
}

void AnnotationWidget::BeginLine(QPointF point) {
    if (!m_model) return;
    // An unfinished line is closed first, which also gives back its mouse grab before a new one is
    // taken.
    if (m_drawing) EndLine(std::nullopt);
    m_line = m_model->InsertLine(uint32_t(penColor.rgba()), captured);
    m_line->points.push_back({float(point.x()), float(point.y())});
    m_model->UpdateLine(*m_line);
    // The grab keeps moves and the release coming when the pointer leaves the canvas. When
    // holdsGrab is set, one is already held, and EndLine must not release it either.
    if (!holdsGrab) grabMouse();
    m_drawing = true;
    update();
}

void AnnotationWidget::EndLine(std::optional<QPointF> point) {
    if (!m_drawing || !m_model) return;
    m_drawing = false;
    if (!holdsGrab) releaseMouse();
    // The corner (0,0) is a point like any other: only a line ended without a release has none.
    if (point) m_line->AddPoint({float(point->x()), float(point->y())});
    // Sent even without an end point, so the model has the line's last state.
    m_model->UpdateLine(*m_line);
    update();
}

void AnnotationWidget::BeginText(QPointF point) {
    if (!m_model) return;
    if (m_editing) EndTextEditing();
    // The window has to be active for the box to receive the keyboard focus set below.
    window()->activateWindow();
    m_editing = true;
    m_textBox = new AnnotationTextWidget(this);
    m_textBox->setObjectName("annotationText");
    // At scale 1 a press at (100, 50) puts the box at (91, 37), so its text starts where the user
    // pressed.
    m_textBox->move(int((point.x() - kTextOffsetX) * scale), int((point.y() - kTextOffsetY) * scale));
    connect(m_textBox, &QTextEdit::textChanged, this, &AnnotationWidget::p_OnAnnotationTextChange);
    connect(m_textBox, &AnnotationTextWidget::OnReturnPressed, this, &AnnotationWidget::EndTextEditing);
    // The item must exist before the box can be typed in, because p_OnAnnotationTextChange writes
    // into m_text.
    m_text = m_model->InsertText({float(point.x()), float(point.y())}, uint32_t(penColor.rgba()), captured);
    m_textBox->SetTextColor(penColor);
    // A font size of 24 at scale 1.5 gives 36 pixels, matching the size paintEvent will draw.
    m_textBox->SetFontPixelSize(m_text->fontSize * scale);
    m_textBox->show();
    m_textBox->setFocus();
    update();
}

void AnnotationWidget::p_OnAnnotationTextChange() {
    if (!m_editing || !m_model || !m_textBox) return;
    const QString plain = m_textBox->toPlainText();
    m_text->text.assign(reinterpret_cast<const char16_t*>(plain.utf16()), size_t(plain.size()));
    // Runs on each change of the box, so the model follows the typing and not just the finished
    // text.
    m_model->UpdateText(*m_text);
}

void AnnotationWidget::EndTextEditing() {
    if (!m_editing || !m_model) return;
    // Cleared first, so a late text change or a second call returns at its guard.
    m_editing = false;
    // This may run inside the box's own key handler, through OnReturnPressed, so the box can't be
    // deleted on the spot.
    if (m_textBox) m_textBox->deleteLater();
    const QString trimmed = QString::fromUtf16(m_text->text.data(), qsizetype(m_text->text.size())).trimmed();
    // BeginText inserted the item before anything was typed, so one left empty or with nothing but
    // spaces is taken out again.
    if (trimmed.isEmpty()) m_model->DeleteItem(m_text->id);
    m_textBox = nullptr;
    update();
}

void AnnotationWidget::ClearAllItems() {
    if (!m_model) return;
    if (m_textBox) {
        // Emptying the box while m_editing is still set also empties m_text, so EndTextEditing
        // removes the item instead of keeping it.
        m_textBox->clear();
        EndTextEditing();
    }
    m_model->ClearAllItems();
    update();
}

void AnnotationWidget::DrawItems(QPainter& painter, const std::vector<std::shared_ptr<CAnnotationItem>>& items, bool drawAll) {
    for (const auto& item : items) {
        // Items marked bakedIn are left out unless the caller asks for them with drawAll.
        if (item->bakedIn && !drawAll) continue;
        // The type value is what makes the static_cast valid; items of other types are skipped.
        if (item->GetType() == CAnnotationItem::kLine)
            DrawLine(painter, static_cast<const CAnnotationLine&>(*item));
        else if (item->GetType() == CAnnotationItem::kText)
            DrawText(painter, static_cast<const CAnnotationText&>(*item));
    }
}

// Returns a list of its own, so removing the item being typed leaves the model untouched.
std::vector<std::shared_ptr<CAnnotationItem>> AnnotationWidget::Items() const {
    if (!m_model) return {};
    auto items = m_model->GetItems();
    // The text being typed shows in its box, not twice.
    if (m_editing && m_text)
        items.erase(std::remove_if(items.begin(), items.end(), [&](const auto& i) { return i->id == m_text->id; }),
                    items.end());
    return items;
}

void AnnotationWidget::paintEvent(QPaintEvent*) {
    if (!m_model) return;
    const auto items = Items();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // From here on items draw in picture units, the reverse of the division in eventFilter.
    p.scale(scale, scale);
    // For the user's own feed bakedIn items are drawn too; for another owner's feed they are left
    // out.
    DrawItems(p, items, m_model->GetFeedId().owner == UID::myself());
}
