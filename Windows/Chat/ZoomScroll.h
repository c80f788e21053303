#pragma once
// The picture viewer's vertical zoom slider panel: it only reports that the slider moved;
// its owner reads the value (a percentage) from the slider.
#include <QWidget>

class QLabel;
class QSlider;

class ZoomScroll : public QWidget {
    Q_OBJECT
public:
    struct Form {
        QLabel* label = nullptr;
        QWidget* widget = nullptr;
        QSlider* verticalSlider = nullptr;
        QLabel* label_2 = nullptr;
    };

    explicit ZoomScroll(QWidget* parent = nullptr);
    ~ZoomScroll() override;

    Form* ui = nullptr;

signals:
    void OnScrollValueChange();
};
