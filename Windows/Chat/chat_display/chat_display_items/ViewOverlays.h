#pragma once
// What the conversation view lays over its rows: the floating date of the messages at the
// top and the animated indicator shown while older history loads.
#include <QLabel>
#include <QMovie>
#include <QWidget>

class MessageDateFloat : public QWidget {
    Q_OBJECT
public:
    explicit MessageDateFloat(QWidget* parent = nullptr);
    QLabel* labelDate = nullptr;
};

class HistoryLoadingIndicator : public QWidget {
    Q_OBJECT
public:
    explicit HistoryLoadingIndicator(QWidget* parent = nullptr);
    // The movie's parent becomes the label; it runs only while the indicator is shown.
    void SetMovie(QMovie* movie);
    QMovie* Movie() const { return m_movie; }
    QLabel* labLoading = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QMovie* m_movie = nullptr;
};

// "MMMM d" in the current year, "MMMM d, yyyy" otherwise, in local time.
QString ChatDayText(const QDateTime& time);
