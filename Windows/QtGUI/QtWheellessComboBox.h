#pragma once
// A combo box the mouse wheel does not change: the wheel scrolls the page around it.
#include <QComboBox>

class QtWheellessComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit QtWheellessComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}

protected:
    void wheelEvent(QWheelEvent* event) override;
};
