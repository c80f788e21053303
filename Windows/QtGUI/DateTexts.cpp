#include "Windows/QtGUI/DateTexts.h"

#include <QCoreApplication>
#include <QLocale>
#include <mutex>

#include "Tools/Debug/zumiAssert.h"

namespace {
std::mutex g_clockLock;
std::function<QDateTime()> g_clock;

QDateTime Now() {
    std::lock_guard<std::mutex> g(g_clockLock);
    return g_clock ? g_clock() : QDateTime::currentDateTime();
}

QString Tr(const char* text, const char* comment) {
    return QCoreApplication::translate("QtGUI", text, comment);
}
}  // namespace

void SetDateTimeClockForTesting(std::function<QDateTime()> clock) {
    std::lock_guard<std::mutex> g(g_clockLock);
    g_clock = std::move(clock);
}

std::string QtDateTimeToString(const QDateTime& dateTime, int format) { return QtDateTimeToString(dateTime, format, Now()); }

std::string QtDateTimeToString(const QDateTime& dateTime, int format, const QDateTime& now) {
    const QLocale locale;
    const QDateTime local = dateTime.toLocalTime();
    const QDate nowDate = now.toLocalTime().date();
    const QString time = locale.toString(local.time(), QLocale::ShortFormat);
    const qint64 days = local.date().daysTo(nowDate);
    const bool sameDay = local.date() == nowDate;
    const bool sameYear = local.date().year() == nowDate.year();
    auto fmt = [&](const char* pattern) { return locale.toString(local, QString::fromLatin1(pattern)); };

    QString text;
    switch (format) {
        case kDateTimeList:
            if (sameDay) text = time;
            else if (days > 6) text = sameYear ? fmt("MMM d") : fmt("MMM d, yyyy");
            else text = fmt("ddd") + ' ' + time;
            break;
        case kDateTimeListYesterday:
        case kDateTimeDetailed: {
            const bool detailed = format == kDateTimeDetailed;
            if (sameDay) text = detailed ? Tr("Today", "today") + ' ' + time : time;
            else if (days == 1) text = Tr("Yesterday", "yesterday") + ' ' + time;
            else if (days < 7) text = fmt(detailed ? "dddd" : "ddd") + ' ' + time;
            else if (sameYear) text = fmt("MMM d, ") + time;
            else text = fmt("MMM d, yyyy");
            break;
        }
        case kDateTimeShort:
            text = locale.toString(local, QLocale::ShortFormat);
            break;
        default:
            ZUMI_ASSERT_MSG(false, "unknown QtDateTimeToString format");
            return std::string();
    }
    return text.toStdString();
}

qint64 MsecsToNextMidnight() { return MsecsToNextMidnight(Now()); }

qint64 MsecsToNextMidnight(const QDateTime& now) {
    const QDateTime local = now.toLocalTime();
    // The next day's first moment: where the clocks skip midnight, 00:00 of that day does not
    // exist (an invalid time, none of whose distances is more than 0).
    const QDateTime midnight = local.date().addDays(1).startOfDay();
    return local.msecsTo(midnight) + 1000;
}

QtDateTimeLabel::QtDateTimeLabel(QWidget* parent) : QLabel(parent) {
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &QtDateTimeLabel::p_Refresh);
}

void QtDateTimeLabel::SetDateTime(const QDateTime& value) {
    // The same time in the same form again (a chat row's widgets are filled again whenever the
    // row changes): the text stands until the timer turns it over at midnight. Each reading of
    // the local time asks the C library, which looks at the time zone file every time.
    if (m_refreshTimer.isActive() && m_shownFormat == m_format && value == m_dateTime &&
        value.timeSpec() == m_dateTime.timeSpec())
        return;
    p_Show(value);
}

void QtDateTimeLabel::p_Show(const QDateTime& value) {
    const QDateTime now = Now();
    // The epoch or an unset time shows nothing.
    if (value.date().year() > 1970)
        setText(QString::fromStdString(QtDateTimeToString(value, m_format, now)));
    else
        setText(QString());
    m_dateTime = value;
    m_shownFormat = m_format;
    m_refreshTimer.setInterval(static_cast<int>(MsecsToNextMidnight(now)));
    m_refreshTimer.start();
}

void QtDateTimeLabel::p_Refresh() { p_Show(m_dateTime); }
