#pragma once
// Compact, relative date-time texts for chat lists, bubbles, history and notifications.
#include <QDateTime>
#include <QLabel>
#include <QTimer>
#include <functional>
#include <string>

// 0 list form, 1 list form with "Yesterday", 2 detailed form, 3 full short form.
enum QtDateTimeFormat { kDateTimeList = 0, kDateTimeListYesterday = 1, kDateTimeDetailed = 2, kDateTimeShort = 3 };

std::string QtDateTimeToString(const QDateTime& dateTime, int format);
// The same against a given now.
std::string QtDateTimeToString(const QDateTime& dateTime, int format, const QDateTime& now);
// Milliseconds from now to the next local midnight, plus one second.
qint64 MsecsToNextMidnight();
qint64 MsecsToNextMidnight(const QDateTime& now);

// Tests only: the clock behind "now"; an empty function restores the system clock.
void SetDateTimeClockForTesting(std::function<QDateTime()> clock);

// A label showing a date-time text that stays right when the calendar day changes.
class QtDateTimeLabel : public QLabel {
    Q_OBJECT
public:
    explicit QtDateTimeLabel(QWidget* parent = nullptr);
    void SetDateTime(const QDateTime& value);

    int m_format = kDateTimeList;
    const QTimer& RefreshTimer() const { return m_refreshTimer; }

private:
    void p_Refresh();
    void p_Show(const QDateTime& value);

    QTimer m_refreshTimer;
    QDateTime m_dateTime;
    int m_shownFormat = -1;
};
