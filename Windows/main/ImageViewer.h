#pragma once
// The picture window of chat pictures: zoom and pan, a zoom slider over the picture and
// "Save Image As ...". Top-level, no parent; it deletes itself when closed, so holders keep
// a QPointer. GUI thread only.
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include "Windows/QtGUI/QtZoomPanWidget.h"

class QPushButton;
class QVBoxLayout;
class ZoomScroll;

// The picture inside the view: a label scaling its pixmap to whatever size it is given.
class QZoomPanImage : public QLabel, public QZoomPanWidgetItem {
    Q_OBJECT
public:
    QZoomPanImage(const QPixmap& pixmap, QWidget* parent);
    void SetPicture(const QPixmap& pixmap);
    QSize size() override { return m_pixmap.size(); }
    QWidget* widget() override { return this; }

private:
    QPixmap m_pixmap;
};

class ImageViewer : public QWidget {
    Q_OBJECT
public:
    ImageViewer();
    ~ImageViewer() override;

    void SetImage(const QPixmap& pixmap);
    const QPixmap& CurrentImage() const { return m_picture; }

    // The folder and free name the next save proposes.
    static QString SuggestedSavePath();

    // Form widgets, by their object names.
    QWidget* panelTop = nullptr;
    QLabel* labZoom = nullptr;
    QPushButton* btnMoreOptions = nullptr;
    QtZoomPanWidget* zoomPanWidget = nullptr;
    ZoomScroll* zoomScroll = nullptr;

public slots:
    void SaveImageAs();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void p_SliderMoved();
    void p_ZoomChanged();
    void p_ShowMenu();
    void p_PlaceSlider();
    void p_SetSliderRange();

    QZoomPanImage* m_item = nullptr;
    bool m_updatingFromSlider = false;
    QPixmap m_picture;
};
