#include "Windows/main/CoverWidget.h"

#include <QWidget>

QWidget* CreateCoverWidget(QWidget* covered) {
    auto* cover = new QWidget(covered);
    cover->setObjectName("coverWidget");
    // Native, so it lies above native children such as video surfaces.
    cover->winId();
    cover->setGeometry(covered ? covered->rect() : QRect());
    cover->setAttribute(Qt::WA_StyledBackground);
    cover->setStyleSheet("QWidget#coverWidget{background-color: rgba(0, 0, 0, 0.3);}");
    cover->raise();
    cover->show();
    return cover;
}
