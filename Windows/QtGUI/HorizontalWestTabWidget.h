#pragma once
// A tab widget whose tabs stand on the West (or East) edge with their text kept horizontal.
#include <QTabWidget>

#include "Windows/QtGUI/FlowLayout.h"

class QtHorizontalWestTabWidget : public QTabWidget {
public:
    explicit QtHorizontalWestTabWidget(QWidget* parent = nullptr) : QTabWidget(parent) {
        setTabBar(new TabBar(this));
        setTabPosition(QTabWidget::West);
    }
};
