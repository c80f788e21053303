#pragma once
// A view showing one child widget scaled inside it: centred while it fits, otherwise
// dragged with the mouse, zoomed with the wheel about the cursor or by a factor, between the
// scale that fits the view and 4x. GUI thread only.
#include <QSize>
#include <QWidget>

// What the view shows: the content's natural size and the widget placed for it.
class QZoomPanWidgetItem {
public:
    virtual ~QZoomPanWidgetItem() = default;
    virtual QSize size() = 0;
    virtual QWidget* widget() = 0;
};

class QtZoomPanWidget : public QWidget {
    Q_OBJECT
public:
    explicit QtZoomPanWidget(QWidget* parent = nullptr);

    // The owner keeps the item and makes its widget a child of this view.
    void SetItem(QZoomPanWidgetItem* item) { m_item = item; }
    QZoomPanWidgetItem* Item() const { return m_item; }

    void UpdateLayout();
    // A negative factor divides by its absolute value.
    void ZoomBy(float factor);
    // Keeps the point under the view's centre in place.
    void ZoomTo(float scale);
    float MinimumScale() const;
    bool CanPan() const;

    float Scale() const { return m_scale; }
    void SetScale(float scale) { m_scale = scale; }
    bool ZoomedByUser() const { return m_zoomedByUser; }
    void SetZoomedByUser(bool zoomed) { m_zoomedByUser = zoomed; }
    bool ShowHandCursor() const { return m_showHandCursor; }
    void SetBaseScale(float base) { m_baseScale = base; }
    void SetAlwaysFit(bool fit) { m_alwaysFit = fit; }
    QPointF Pan() const { return QPointF(m_panX, m_panY); }

signals:
    void OnZoomChanged();
    void SetShowHandCursor(bool show);
    void EnableMouseWheelZoom(bool enable);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void p_SetShowHandCursor(bool show);
    void p_EnableMouseWheelZoom(bool enable);
    // Scaled content size; 100 x 100 without an item or with an empty one.
    QSize ScaledSize(float scale) const;
    QPointF CentreOffset() const;
    void ClampPan();
    float Clamped(float scale) const;

    float m_baseScale = 1.0f;
    float m_scale = 1.0f;
    double m_panX = 0;
    double m_panY = 0;
    bool m_pressed = false;
    double m_pressX = 0;
    double m_pressY = 0;
    double m_panAtPressX = 0;
    double m_panAtPressY = 0;
    QZoomPanWidgetItem* m_item = nullptr;
    bool m_wheelZoomEnabled = true;
    bool m_zoomedByUser = false;
    bool m_showHandCursor = true;
    bool m_alwaysFit = false;
};
