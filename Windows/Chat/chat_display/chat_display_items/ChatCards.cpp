/*
 * Implements the two cards a bubble can hold, one for a file and one for a picture. The file card
 * takes its input through its own signals, which the constructor wires to private slots, and
 * passes button presses on as further signals. The picture card keeps a few fields that its
 * setters change, and paintEvent draws everything from them in layers. Both cards recognise a
 * click the same way: press grabs the mouse, moving too far gives the grab up, and a release that
 * still holds it emits OnClick.
 */
#include "Windows/Chat/chat_display/chat_display_items/ChatCards.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtText.h"

QString FormatChatFileSize(int64_t bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    // 1536 bytes become 1.5 and unit 1, printed without decimals as "2KB"; 1572864 bytes give
    // "1.5MB". The loop stops at TB, so larger sizes just show a larger number.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // Whole values drop the decimal: exactly 2 MB reads "2MB", while 2100000 bytes read "2.0MB".
    const bool fraction = value != double(int64_t(value));
    const QString number = fraction && unit >= 2 ? QString::asprintf("%1.1f", value) : QString::asprintf("%1.0f", value);
    return number + QLatin1String(units[unit]);
}

CFileWidget::CFileWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FileWidget"));
    setStyleSheet(QStringLiteral("QWidget {\n\tbackground-color: transparent;\n}"));
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(10, 5, 10, 5);
    auto* top = new QHBoxLayout();
    labFileExt = new QLabel(QStringLiteral("TXT"), this);
    labFileExt->setObjectName(QStringLiteral("labFileExt"));
    labFileExt->setMinimumSize(37, 50);
    labFileExt->setMaximumHeight(50);
    labFileExt->setAlignment(Qt::AlignCenter);
    labFileExt->setTextFormat(Qt::PlainText);
    labFileExt->setStyleSheet(QStringLiteral("QLabel {\nborder: 1px solid #9A9A9A;\nborder-radius: 3px;\ncolor:black;\n}"));
    auto* names = new QVBoxLayout();
    labFilename = new QLabel(this);
    labFilename->setObjectName(QStringLiteral("labFilename"));
    labFilename->setTextFormat(Qt::PlainText);
    labFilename->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    // A minimum of 1 px lets the layout make the label narrower than its text; ElideFileName then
    // fits the name to the width it was given.
    labFilename->setMinimumWidth(1);
    labFileSize = new QLabel(this);
    labFileSize->setObjectName(QStringLiteral("labFileSize"));
    labFileSize->setTextFormat(Qt::PlainText);
    names->addWidget(labFilename);
    names->addWidget(labFileSize);
    top->addWidget(labFileExt);
    top->addLayout(names, 1);
    outer->addLayout(top);
    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("bottomPanel"));
    // The buttons have a face of their own: the card's clear background reaches them too, and
    // a bevel drawn in a clear button colour comes out black, their labels black on it.
    bottom->setStyleSheet(QStringLiteral(
        "QPushButton { padding: 5px; color: black; background-color: #F5F5F5; border: 1px solid #B2B2B2; border-radius: 3px; }\n"
        "QPushButton:hover { background-color: #E5F1FB; border-color: #0078D7; }\n"
        "QPushButton:pressed { background-color: #CCE4F7; border-color: #005499; }"));
    auto* row = new QHBoxLayout(bottom);
    row->setSpacing(2);
    row->setContentsMargins(0, 0, 0, 0);
    // Each call adds its button at the right end of the row, so the order of the calls is the
    // order on screen. The progress bar goes in between "Download as..." and "Cancel" for the same
    // reason.
    auto button = [&](const char* name, const char* text) {
        auto* b = new QPushButton(QCoreApplication::translate("CFileWidget", text), bottom);
        b->setObjectName(QLatin1String(name));
        b->setProperty("theme", QString::fromStdString(UIThemeName()));
        row->addWidget(b);
        return b;
    };
    btnOpenFolder = button("btnOpenFolder", "Open Folder");
    btnOpen = button("btnOpen", "Open");
    btnDownload = button("btnDownload", "Download");
    btnDownloadAs = button("btnDownloadAs", "Download as...");
    progressBar = new QProgressBar(bottom);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    progressBar->setAlignment(Qt::AlignCenter);
    // A face of its own too, like the buttons': the card's clear background reaches the bar.
    progressBar->setStyleSheet(QStringLiteral("QProgressBar {\n    border:1px solid #C5C5C5;\n\tcolor:black;\n}\n\n"
                                              "QProgressBar::chunk {\n    background-color: #6BC9E1;\n    width:1px;\n}"));
    row->addWidget(progressBar);
    btnCancel = button("btnCancel", "Cancel");
    // In the buttons' place: a file that was not sent has none.
    labError = new QLabel(bottom);
    labError->setObjectName(QStringLiteral("labError"));
    labError->setTextFormat(Qt::PlainText);
    labError->setWordWrap(true);
    labError->setStyleSheet(QStringLiteral("QLabel { color: #FF0000; }"));
    labError->hide();
    row->addWidget(labError, 1);
    outer->addWidget(bottom);
    setProperty("theme", QString::fromStdString(UIThemeName()));
    // A plain QWidget subclass paints its style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    // These signals are the card's inputs. Emitted on the card's thread, state, info and error
    // take effect at once, and from another thread they are queued. The percentage is queued in
    // both cases, so on the GUI thread it is applied after a state emitted in the same turn of the
    // event loop.
    connect(this, &CFileWidget::SetFileContentState, this, &CFileWidget::p_SetFileContentState);
    connect(this, &CFileWidget::SetLoadingPercentage, this, &CFileWidget::p_SetLoadingPercentage, Qt::QueuedConnection);
    connect(this, &CFileWidget::SetFileInfo, this, &CFileWidget::p_SetFileInfo);
    connect(this, &CFileWidget::SetFileError, this, &CFileWidget::p_SetFileError);
    connect(btnOpenFolder, &QPushButton::clicked, this, &CFileWidget::OnBtnOpenFolder);
    connect(btnOpen, &QPushButton::clicked, this, &CFileWidget::OnBtnOpen);
    connect(btnDownload, &QPushButton::clicked, this, &CFileWidget::OnBtnDownload);
    connect(btnDownloadAs, &QPushButton::clicked, this, &CFileWidget::OnBtnDownloadAs);
    connect(btnCancel, &QPushButton::clicked, this, &CFileWidget::OnBtnCancel);
    labFilename->installEventFilter(this);
}

// States 2 and 4 show the open buttons, 0 the download buttons, 1 and 3 the bar with Cancel;
// another value hides them all. The bar goes back to zero in state 0 only, so a change between 1
// and 3 keeps the value it had.
void CFileWidget::p_SetFileContentState(int state) {
    const bool open = state == 2 || state == 4;
    const bool download = state == 0;
    const bool progress = state == 1 || state == 3;
    if (state == 0) progressBar->setValue(0);
    btnOpenFolder->setVisible(open);
    btnOpen->setVisible(open);
    btnDownload->setVisible(download);
    btnDownloadAs->setVisible(download);
    btnCancel->setVisible(progress);
    progressBar->setVisible(progress);
}

void CFileWidget::p_SetLoadingPercentage(int n) { progressBar->setValue(n); }

// Touches only the error label. Which buttons show still depends on the last content state.
void CFileWidget::p_SetFileError(const QString& text) {
    labError->setText(text);
    labError->setVisible(!text.isEmpty());
}

void CFileWidget::p_SetFileInfo(const std::string& name, const std::string& type, int64_t size) {
    labFileExt->setText(QString::fromStdString(type));
    m_fullName = QString::fromStdString(name);
    // The sender's name for the file, shown as written: escaped only where the tip reads markup.
    labFilename->setToolTip(zumiqt::PlainToolTip(m_fullName));
    // The label may not have its final width yet, so the name is cut now and again once pending
    // layout has run. With the card as the timer's context, the call is dropped if the card is
    // destroyed first.
    QTimer::singleShot(0, this, &CFileWidget::ElideFileName);
    ElideFileName();
    labFileSize->setText(FormatChatFileSize(size));
}

// Cuts from m_fullName and not from the label's text, so a card that grows wider gets back letters
// it had lost. The cut is in the middle, which keeps the file's extension readable. Without a
// width nothing is done; the label's next resize comes back here.
void CFileWidget::ElideFileName() {
    if (m_fullName.isEmpty()) return;
    const int width = labFilename->contentsRect().width();
    if (width < 1) return;
    labFilename->setText(labFilename->fontMetrics().elidedText(m_fullName, Qt::ElideMiddle, width));
}

bool CFileWidget::eventFilter(QObject* watched, QEvent* event) {
    // The label's width can change without a new name, so each resize cuts it afresh. The event
    // itself is passed on.
    if (watched == labFilename && event->type() == QEvent::Resize) ElideFileName();
    return QWidget::eventFilter(watched, event);
}

void CFileWidget::mousePressEvent(QMouseEvent* event) {
    m_pressPos = event->position().toPoint();
    // The grab also serves as the mark that this press can still become a click.
    grabMouse();
}

void CFileWidget::mouseMoveEvent(QMouseEvent* event) {
    // Manhattan length adds both axes: 6 px right and 5 px down count as 11, enough to cancel when
    // the drag distance is 10.
    if (mouseGrabber() == this && (event->position().toPoint() - m_pressPos).manhattanLength() > QApplication::startDragDistance())
        releaseMouse();
}

void CFileWidget::mouseReleaseEvent(QMouseEvent*) {
    if (mouseGrabber() != this) return;
    releaseMouse();
    emit OnClick();
}

// The first press and release of a double click have already emitted OnClick, so a receiver of
// both signals gets both.
void CFileWidget::mouseDoubleClickEvent(QMouseEvent*) { emit OnDoubleClick(); }

CImageWidget::CImageWidget(QWidget* parent) : QLabel(parent) { setAttribute(Qt::WA_StyledBackground); }

void CImageWidget::SetProgressVisible(bool visible) {
    // Off the card's thread the call posts itself with its value copied and returns, so the fields
    // need no lock. The posted call is dropped if the card is gone by then.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, visible] { SetProgressVisible(visible); }, Qt::QueuedConnection);
        return;
    }
    m_progressVisible = visible;
    update();
}

void CImageWidget::SetUnavailable(bool unavailable) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, unavailable] { SetUnavailable(unavailable); }, Qt::QueuedConnection);
        return;
    }
    if (m_unavailable == unavailable) return;
    m_unavailable = unavailable;
    // A failure text owns the tool tip while it is set. SetFailureText restores this one when the
    // text is cleared, so the two methods must agree on the wording.
    if (m_failureText.isEmpty())
        setToolTip(unavailable ? QCoreApplication::translate("CImageWidget", "Picture unavailable") : QString());
    update();
}

void CImageWidget::SetFailureText(const QString& text) {
    if (m_failureText == text) return;
    m_failureText = text;
    // The tool tip carries the whole reason where the band over a small picture cuts it.
    if (!text.isEmpty())
        setToolTip(text);
    else
        setToolTip(m_unavailable ? QCoreApplication::translate("CImageWidget", "Picture unavailable") : QString());
    update();
}

void CImageWidget::SetProgress(int percent) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, percent] { SetProgress(percent); }, Qt::QueuedConnection);
        return;
    }
    // paintEvent turns this number into arc lengths, which only add up to a full circle between 0
    // and 100.
    m_progress = std::clamp(percent, 0, 100);
    update();
}

// Layers go from back to front: the label's own picture, the placeholder when there is none, the
// "unavailable" text, the progress ring, and last the failure band, which must cover the others.
void CImageWidget::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    QPainter painter(this);
    painter.save();
    if (pixmap().isNull()) {
        // Loaded at the first paint without a picture. The flag keeps a failed load from being
        // repeated on each paint.
        if (m_placeholder.isNull() && !m_placeholderTried) {
            m_placeholderTried = true;
            m_placeholder.load(QStringLiteral(":/images/images/chat_image_placeholder.png"));
        }
        if (!m_placeholder.isNull())
            painter.drawPixmap((width() - m_placeholder.width()) / 2, (height() - m_placeholder.height()) / 2, m_placeholder);
    }
    if (m_unavailable && pixmap().isNull()) {
        QRect textRect = rect();
        // Starts the text 4 px below the centred placeholder: a card 200 high with a 60 high
        // placeholder gives (200 + 60) / 2 + 4 = 134.
        if (!m_placeholder.isNull()) textRect.setTop(textRect.top() + (height() + m_placeholder.height()) / 2 + 4);
        painter.setPen(QColor(QStringLiteral("#828282")));
        painter.drawText(textRect, Qt::AlignHCenter | (m_placeholder.isNull() ? Qt::AlignVCenter : Qt::AlignTop),
                         QCoreApplication::translate("CImageWidget", "Picture unavailable"));
    }
    if (m_progressVisible) {
        QRect textRect = rect();
        QRect ring(width() / 2 - 15, height() / 2 - 15, 30, 30);
        // Once loaded, the placeholder sets the ring's size even if a picture has arrived since;
        // otherwise a 30 x 30 square in the middle is used.
        if (!m_placeholder.isNull()) {
            textRect.setTop(textRect.top() + m_placeholder.height() + 15);
            ring = QRect((width() - m_placeholder.width()) / 2, (height() - m_placeholder.height()) / 2,
                         m_placeholder.width(), m_placeholder.height());
        }
        painter.drawText(textRect, Qt::AlignCenter, QString::number(m_progress) + QLatin1Char('%'));
        ring.adjust(-20, -20, 20, 20);
        painter.setRenderHint(QPainter::Antialiasing);
        // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock: 5760 is a
        // full circle and 1440 is twelve o'clock. At 25 percent the light arc runs 4320 from the
        // top round to three o'clock and the dark one covers the last 1440 back to the top, so the
        // dark part seems to grow clockwise.
        const int light = (100 - m_progress) * 5760 / 100;
        painter.setPen(QPen(QColor(QStringLiteral("#ABABAB")), 2));
        painter.drawArc(ring, 1440, light);
        painter.setPen(QPen(QColor(QStringLiteral("#828282")), 5));
        painter.drawArc(ring, 1440 + light, m_progress * 5760 / 100);
    }
    if (!m_failureText.isEmpty()) {
        // A band along the picture's foot, so the reason reads over any picture.
        const int flags = Qt::AlignCenter | Qt::TextWordWrap;
        const QRect area = rect().adjusted(6, 0, -6, 0);
        // Measured at the width the text is drawn in, 6 px free on each side, plus 8 px of height.
        // The band never grows taller than the card.
        const int textHeight =
            std::min(height(), painter.fontMetrics().boundingRect(area, flags, m_failureText).height() + 8);
        const QRect band(0, height() - textHeight, width(), textHeight);
        painter.fillRect(band, QColor(0, 0, 0, 160));
        painter.setPen(QColor(QStringLiteral("#FFFFFF")));
        painter.drawText(band.adjusted(6, 0, -6, 0), flags, m_failureText);
    }
    painter.restore();
}

void CImageWidget::mousePressEvent(QMouseEvent* event) {
    // Same click handling as the file card: the grab taken here must survive until release.
    m_pressPos = event->position().toPoint();
    grabMouse();
}

void CImageWidget::mouseMoveEvent(QMouseEvent* event) {
    if (mouseGrabber() == this && (event->position().toPoint() - m_pressPos).manhattanLength() > QApplication::startDragDistance())
        releaseMouse();
}

void CImageWidget::mouseReleaseEvent(QMouseEvent*) {
    if (mouseGrabber() != this) return;
    releaseMouse();
    emit OnClick();
}

void CImageWidget::mouseDoubleClickEvent(QMouseEvent*) { emit OnDoubleClick(); }
