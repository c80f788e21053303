/*
 * Builds a narrow column with a picture above and below a vertical slider, and turns each change
 * of the slider's value into a signal without arguments.
 */
#include "Windows/Chat/ZoomScroll.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QSlider>
#include <QVBoxLayout>

ZoomScroll::ZoomScroll(QWidget* parent) : QWidget(parent), ui(new Form) {
    setObjectName(QStringLiteral("ZoomScroll"));
    resize(94, 133);
    setWindowTitle(tr("Form"));
    // The selector matches the object name set above, so renaming the object loses the background;
    // child widgets don't match it.
    setStyleSheet(QStringLiteral("#ZoomScroll\n{\n\tbackground-color:#2D2D2D;\n}"));
    auto* column = new QVBoxLayout(this);
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setSpacing(5);
    column->setContentsMargins(0, 3, 0, 5);
    ui->label = new QLabel(this);
    ui->label->setObjectName(QStringLiteral("label"));
    ui->label->setPixmap(QPixmap(QStringLiteral(":/images/images/image_viewer/zoom_in.png")));
    ui->label->setAlignment(Qt::AlignCenter);
    column->addWidget(ui->label);
    ui->widget = new QWidget(this);
    ui->widget->setObjectName(QStringLiteral("widget"));
    auto* row = new QHBoxLayout(ui->widget);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    // Qt puts a vertical slider's maximum at the top, towards the zoom_in picture. Its range stays
    // Qt's default, 0 to 99, until changed through ui.
    ui->verticalSlider = new QSlider(Qt::Vertical, ui->widget);
    ui->verticalSlider->setObjectName(QStringLiteral("verticalSlider"));
    row->addWidget(ui->verticalSlider);
    column->addWidget(ui->widget);
    ui->label_2 = new QLabel(this);
    ui->label_2->setObjectName(QStringLiteral("label_2"));
    ui->label_2->setPixmap(QPixmap(QStringLiteral(":/images/images/image_viewer/zoom_out.png")));
    ui->label_2->setAlignment(Qt::AlignCenter);
    column->addWidget(ui->label_2);
    // A plain QWidget paints no style sheet background without this.
    setAttribute(Qt::WA_StyledBackground);
    // Fires for setValue() calls that change the value too, not just for drags.
    connect(ui->verticalSlider, &QSlider::valueChanged, this, [this] { emit OnScrollValueChange(); });
}

// Frees only the struct of pointers; the widgets are children, deleted afterwards by the QWidget
// base.
ZoomScroll::~ZoomScroll() { delete ui; }
