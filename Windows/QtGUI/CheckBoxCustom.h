#pragma once
// A settings card: a title, a smaller description and a switch on the right; a click anywhere
// on the card toggles the switch.
#include <QWidget>

class QCheckBox;
class QLabel;

class CheckBoxCustom : public QWidget {
    Q_OBJECT
public:
    explicit CheckBoxCustom(QWidget* parent = nullptr);

    QWidget* widgetFrame = nullptr;
    QLabel* labText = nullptr;
    QLabel* labDescription = nullptr;
    QCheckBox* chkBox = nullptr;

signals:
    void stateChanged(int state);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
