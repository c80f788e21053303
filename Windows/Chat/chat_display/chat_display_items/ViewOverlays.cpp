/*
 * Builds the floating date label and the loading indicator, and formats the day text. The
 * indicator ties its movie to its own visibility through the show and hide events, so no frames
 * are played while it is hidden.
 */
#include "Windows/Chat/chat_display/chat_display_items/ViewOverlays.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QLocale>

namespace {
// The second rule applies when the label's dynamic "theme" property is "darkBlue"; Qt does not
// re-evaluate such a selector by itself when the property changes, so the label must then be
// polished again.
const char* const kOverlayDateSheet =
    "#labelDate\n{\nborder: 0px;\ncolor : #000000;\npadding-left:15px;\npadding-right:15px;\npadding-bottom:6px;\n"
    "padding-top:6px;\nborder-style: none;\nborder-radius:12px;\nbackground-color:#FBFBFB;\nfont-size:10pt;\n}\n\n"
    "#labelDate[theme=\"darkBlue\"] { background: #555555; color: white; }";
}  // namespace

MessageDateFloat::MessageDateFloat(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MessageDateFloat"));
    resize(352, 37);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setStyleSheet(QStringLiteral("QWidget {\n\tbackground-color: transparent;\n}"));
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(0, 2, 0, 2);
    // Equal stretches on both sides keep the label centred and only as wide as its text.
    row->addStretch(1);
    labelDate = new QLabel(this);
    labelDate->setObjectName(QStringLiteral("labelDate"));
    labelDate->setTextFormat(Qt::PlainText);
    labelDate->setAlignment(Qt::AlignCenter);
    labelDate->setTextInteractionFlags(Qt::NoTextInteraction);
    labelDate->setStyleSheet(QLatin1String(kOverlayDateSheet));
    row->addWidget(labelDate);
    row->addStretch(1);
}

HistoryLoadingIndicator::HistoryLoadingIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HistoryLoadingIndicator"));
    resize(94, 38);
    setStyleSheet(QStringLiteral("QWidget {\n\tbackground-color: transparent;\n}"));
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    labLoading = new QLabel(this);
    labLoading->setObjectName(QStringLiteral("labLoading"));
    row->addWidget(labLoading);
}

// The label becomes the movie's parent, so the movie is deleted with it. It starts here only if
// the indicator is already on screen; otherwise showEvent starts it.
void HistoryLoadingIndicator::SetMovie(QMovie* movie) {
    m_movie = movie;
    if (!movie) return;
    movie->setParent(labLoading);
    labLoading->setMovie(movie);
    if (isVisible()) movie->start();
}

void HistoryLoadingIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_movie) m_movie->start();
}

void HistoryLoadingIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_movie) m_movie->stop();
}

QString ChatDayText(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    // The years are compared in local time: 23:30 UTC on 31 December is already the new year two
    // hours further east.
    const bool thisYear = local.date().year() == QDate::currentDate().year();
    return QLocale().toString(local.date(), thisYear ? QStringLiteral("MMMM d") : QStringLiteral("MMMM d, yyyy"));
}
