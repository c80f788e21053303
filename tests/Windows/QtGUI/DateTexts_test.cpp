#include "Windows/QtGUI/DateTexts.h"

#include <QLocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "QtTestApplication.h"
#include "Tools/Debug/zumiAssert.h"

namespace {
class DateTextsTest : public QtTest {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ZumiSetAssertMode(0);
    }
    void TearDown() override { SetDateTimeClockForTesting(nullptr); }
    // Wednesday, 12 June 2024, 15:00 local time.
    const QDateTime now_{QDate(2024, 6, 12), QTime(15, 0)};
    static QDateTime At(int y, int m, int d, int h = 9, int min = 5) { return QDateTime(QDate(y, m, d), QTime(h, min)); }
};

TEST_F(DateTextsTest, FormatsByDistanceFromNow) {
    const QString t = QLocale().toString(QTime(9, 5), QLocale::ShortFormat);
    struct Case { QDateTime when; int format; QString text; } cases[] = {
        {At(2024, 6, 12), 0, t},
        {At(2024, 6, 12), 1, t},
        {At(2024, 6, 12), 2, "Today " + t},
        {At(2024, 6, 11), 0, "Tue " + t},
        {At(2024, 6, 11), 1, "Yesterday " + t},
        {At(2024, 6, 11), 2, "Yesterday " + t},
        {At(2024, 6, 6), 0, "Thu " + t},  // six days back
        {At(2024, 6, 6), 1, "Thu " + t},
        {At(2024, 6, 6), 2, "Thursday " + t},
        {At(2024, 6, 5), 0, "Jun 5"},  // seven days back
        {At(2024, 6, 5), 1, "Jun 5, " + t},
        {At(2024, 6, 5), 2, "Jun 5, " + t},
        {At(2023, 12, 31), 0, "Dec 31, 2023"},
        {At(2023, 12, 31), 1, "Dec 31, 2023"},
        {At(2023, 12, 31), 2, "Dec 31, 2023"},
        {At(2024, 6, 13), 0, "Thu " + t},  // tomorrow: weekday, never "Today"
        {At(2024, 6, 13), 2, "Thursday " + t},
        {At(2024, 6, 12), 3, QLocale().toString(At(2024, 6, 12), QLocale::ShortFormat)},
        {At(2020, 1, 2), 3, QLocale().toString(At(2020, 1, 2), QLocale::ShortFormat)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QString::fromStdString(QtDateTimeToString(c.when, c.format, now_)), c.text)
            << c.when.toString(Qt::ISODate).toStdString() << " format " << c.format;
}

TEST_F(DateTextsTest, UnknownFormatGivesEmptyText) {
    EXPECT_EQ(QtDateTimeToString(now_, 4, now_), "");
    EXPECT_EQ(QtDateTimeToString(now_, -1, now_), "");
}

TEST_F(DateTextsTest, MidnightIsOneSecondPastTheDayChange) {
    EXPECT_EQ(MsecsToNextMidnight(QDateTime(QDate(2024, 6, 12), QTime(23, 59, 59))), 2000);
    EXPECT_EQ(MsecsToNextMidnight(QDateTime(QDate(2024, 6, 12), QTime(0, 0))), 86400000 + 1000);
}

// The process's local time zone for a scope.
class LocalTimeZone {
public:
    explicit LocalTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalTimeZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// Where the clocks skip midnight (Havana goes from 23:59:59 to 01:00 on 10 March 2024), the
// next day starts at its first moment: without it the labels were told to look again every
// second for the whole day before. The day after is the control.
TEST_F(DateTextsTest, ADayWithoutAMidnightIsWaitedForUntilItsFirstMoment) {
    LocalTimeZone havana("America/Havana");
    constexpr qint64 kHour = 3600 * 1000;
    const struct {
        QDateTime now;
        qint64 wait;
    } cases[] = {
        {QDateTime(QDate(2024, 3, 9), QTime(23, 59, 59)), 1000 + 1000},
        {QDateTime(QDate(2024, 3, 9), QTime(12, 0)), 12 * kHour + 1000},
        {QDateTime(QDate(2024, 3, 10), QTime(12, 0)), 12 * kHour + 1000},
    };
    for (const auto& c : cases) EXPECT_EQ(MsecsToNextMidnight(c.now), c.wait) << c.now.toString(Qt::ISODate).toStdString();
}

TEST_F(DateTextsTest, LabelTurnsTodayIntoYesterdayAfterMidnight) {
    QDateTime clock(QDate(2024, 6, 12), QTime(23, 59, 30));
    SetDateTimeClockForTesting([&clock] { return clock; });
    QtDateTimeLabel label;
    label.m_format = 1;
    label.SetDateTime(At(2024, 6, 12, 22, 15));
    const QString t = QLocale().toString(QTime(22, 15), QLocale::ShortFormat);
    EXPECT_EQ(label.text(), t);
    EXPECT_TRUE(label.RefreshTimer().isActive());
    EXPECT_EQ(label.RefreshTimer().interval(), 31000);

    clock = QDateTime(QDate(2024, 6, 13), QTime(0, 0, 30));
    QMetaObject::invokeMethod(const_cast<QTimer*>(&label.RefreshTimer()), "timeout");
    EXPECT_EQ(label.text(), "Yesterday " + t);
    EXPECT_TRUE(label.RefreshTimer().isActive());
}

// A chat row's widgets are filled again whenever the row changes: the same time in the same
// form leaves the label as it is (each reading of the local time costs a look at the time zone
// file), while another time, another form or the midnight refresh still renders.
TEST_F(DateTextsTest, LabelRendersTheSameTimeOnlyOnce) {
    int readings = 0;
    QDateTime clock(QDate(2024, 6, 12), QTime(12, 0));
    SetDateTimeClockForTesting([&] {
        ++readings;
        return clock;
    });
    QtDateTimeLabel label;
    label.SetDateTime(At(2024, 6, 12, 10, 5));
    const int once = readings;
    EXPECT_GT(once, 0);
    for (int i = 0; i < 5; ++i) label.SetDateTime(At(2024, 6, 12, 10, 5));
    EXPECT_EQ(readings, once);
    EXPECT_EQ(label.text(), QLocale().toString(QTime(10, 5), QLocale::ShortFormat));

    label.SetDateTime(At(2024, 6, 12, 10, 6));
    EXPECT_EQ(label.text(), QLocale().toString(QTime(10, 6), QLocale::ShortFormat));
    const int afterNewTime = readings;
    EXPECT_GT(afterNewTime, once);
    label.m_format = kDateTimeDetailed;
    label.SetDateTime(At(2024, 6, 12, 10, 6));
    EXPECT_GT(readings, afterNewTime);

    clock = QDateTime(QDate(2024, 6, 13), QTime(0, 0, 30));
    label.m_format = kDateTimeListYesterday;
    label.SetDateTime(At(2024, 6, 12, 10, 6));
    QMetaObject::invokeMethod(const_cast<QTimer*>(&label.RefreshTimer()), "timeout");
    EXPECT_TRUE(label.text().startsWith("Yesterday")) << label.text().toStdString();
}

TEST_F(DateTextsTest, LabelStaysEmptyForEpochAndUnsetTimes) {
    QtDateTimeLabel label;
    EXPECT_FALSE(label.RefreshTimer().isActive());
    label.SetDateTime(QDateTime(QDate(1970, 1, 1), QTime(12, 0)));
    EXPECT_EQ(label.text(), "");
    label.SetDateTime(QDateTime());
    EXPECT_EQ(label.text(), "");
}
}  // namespace
