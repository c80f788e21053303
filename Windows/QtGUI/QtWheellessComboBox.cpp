#include "Windows/QtGUI/QtWheellessComboBox.h"

// QWidget's handler ignores the event, which then goes on to the parent.
void QtWheellessComboBox::wheelEvent(QWheelEvent* event) { QWidget::wheelEvent(event); }
