#pragma once
// Paragraph-like layout, focus-change watcher and a west-side tab bar with upright labels.
#include <QLayout>
#include <QList>
#include <QStyle>
#include <QTabBar>

class FlowLayout : public QLayout {
public:
    FlowLayout(int margin, int verticalSpacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;

    int horizontalSpacing() const;
    int verticalSpacing() const;

    // Set directly by the owner before the layout is installed.
    int m_fromRight = 0;                // 1: rows start at the right edge
    Qt::Alignment m_alignment = {};     // only Qt::AlignHCenter has an effect

private:
    struct Row;
    int p_DoLayout(const QRect& rect, bool testOnly) const;
    void p_FinishRow(const QList<QLayoutItem*>& items, const Row& row) const;
    void p_StretchSpacers(const QList<QLayoutItem*>& items, const Row& row) const;
    int p_SmartSpacing(QStyle::PixelMetric metric) const;

    QList<QLayoutItem*> m_items;
    int m_horizontalSpacing = 6;
    int m_verticalSpacing;
};

class FocusWatcher : public QObject {
    Q_OBJECT
public:
    explicit FocusWatcher(QObject* parent = nullptr) : QObject(parent) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void focusChanged(bool in);
};

class TabBar : public QTabBar {
public:
    using QTabBar::QTabBar;
    QSize tabSizeHint(int index) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
