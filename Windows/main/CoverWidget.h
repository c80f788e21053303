#pragma once
// A 30 % black layer over a window while one of its dialogs is open. The caller owns it.
class QWidget;

QWidget* CreateCoverWidget(QWidget* covered);
