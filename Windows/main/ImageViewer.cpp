#include "Windows/main/ImageViewer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "Tools/Debug/zumiLog.h"
#include "Windows/Chat/ChatContentPaths.h"
#include "Windows/Chat/ChatSaveDialog.h"
#include "Windows/Chat/ZoomScroll.h"

QZoomPanImage::QZoomPanImage(const QPixmap& pixmap, QWidget* parent) : QLabel(parent), m_pixmap(pixmap) {
    setObjectName(QStringLiteral("zoomPanImage"));
    setScaledContents(true);
    setPixmap(pixmap);
}

void QZoomPanImage::SetPicture(const QPixmap& pixmap) {
    m_pixmap = pixmap;
    setPixmap(pixmap);
    resize(sizeHint());
    update();
}

ImageViewer::ImageViewer() : QWidget(nullptr) {
    setObjectName(QStringLiteral("ImageViewer"));
    resize(834, 557);
    setWindowTitle(QStringLiteral("Form"));
    setStyleSheet(QStringLiteral("QMenu::item:selected {\n       background-color: #000080;\n       color: white;\n}"));
    auto* column = new QVBoxLayout(this);
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    panelTop = new QWidget(this);
    panelTop->setObjectName(QStringLiteral("panelTop"));
    panelTop->setAttribute(Qt::WA_StyledBackground);
    panelTop->setStyleSheet(
        QStringLiteral("#panelTop\n{\n\tbackground-color:black;\n\tborder-bottom:1px solid #7A7A7A;\n}"));
    auto* top = new QHBoxLayout(panelTop);
    top->setObjectName(QStringLiteral("horizontalLayout"));
    top->setContentsMargins(0, 2, 0, 2);
    top->addStretch(1);
    labZoom = new QLabel(panelTop);
    labZoom->setObjectName(QStringLiteral("labZoom"));
    labZoom->setPixmap(QPixmap(QStringLiteral(":/images/images/image_viewer/zoom_in.png")));
    labZoom->setStyleSheet(QStringLiteral("padding-left:5px;\npadding-right:5px;"));
    top->addWidget(labZoom);
    btnMoreOptions = new QPushButton(panelTop);
    btnMoreOptions->setObjectName(QStringLiteral("btnMoreOptions"));
    btnMoreOptions->setFixedSize(34, 30);
    btnMoreOptions->setStyleSheet(QStringLiteral(
        "QPushButton { border:none; margin:0px; padding:0px; }\nQPushButton:hover { background-color:#444444; }"));
    btnMoreOptions->setIcon(QIcon(QStringLiteral(":/images/images/image_viewer/more.png")));
    btnMoreOptions->setIconSize(QSize(24, 24));
    top->addWidget(btnMoreOptions);
    column->addWidget(panelTop);

    zoomPanWidget = new QtZoomPanWidget(this);
    zoomPanWidget->setObjectName(QStringLiteral("zoomPanWidget"));
    zoomPanWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    zoomPanWidget->setAutoFillBackground(true);
    QPalette black = zoomPanWidget->palette();
    black.setColor(QPalette::Window, QColor(0, 0, 0));
    zoomPanWidget->setPalette(black);
    column->addWidget(zoomPanWidget);

    zoomScroll = new ZoomScroll(this);
    labZoom->setAttribute(Qt::WA_Hover);
    zoomScroll->setAttribute(Qt::WA_Hover);
    labZoom->installEventFilter(this);
    zoomScroll->installEventFilter(this);
    zoomScroll->hide();
    connect(zoomScroll, &ZoomScroll::OnScrollValueChange, this, &ImageViewer::p_SliderMoved);
    connect(zoomPanWidget, &QtZoomPanWidget::OnZoomChanged, this, &ImageViewer::p_ZoomChanged);
    connect(btnMoreOptions, &QPushButton::clicked, this, &ImageViewer::p_ShowMenu);
}

ImageViewer::~ImageViewer() {
    // The item's label is a child of the view; the view must not point at it afterwards.
    if (zoomPanWidget) zoomPanWidget->SetItem(nullptr);
}

void ImageViewer::SetImage(const QPixmap& pixmap) {
    if (pixmap.isNull()) return;
    m_picture = pixmap;
    if (m_item) {
        m_item->SetPicture(pixmap);
    } else {
        m_item = new QZoomPanImage(pixmap, zoomPanWidget);
        zoomPanWidget->SetItem(m_item);
        m_item->show();
    }
    zoomPanWidget->UpdateLayout();
    // Each new picture starts fitted again.
    zoomPanWidget->SetZoomedByUser(false);
    zoomPanWidget->SetScale(1.0f);
    zoomPanWidget->UpdateLayout();
    zoomPanWidget->update();
}

void ImageViewer::p_SetSliderRange() {
    QSlider* slider = zoomScroll->ui->verticalSlider;
    slider->setRange(static_cast<int>(zoomPanWidget->MinimumScale() * 100), 400);
}

void ImageViewer::p_PlaceSlider() {
    if (!labZoom || !zoomScroll) return;
    zoomScroll->move(labZoom->mapTo(this, QPoint(0, 0)));
}

bool ImageViewer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == labZoom && event->type() == QEvent::HoverEnter) {
        zoomScroll->setFixedWidth(labZoom->width());
        zoomScroll->show();
        zoomScroll->raise();
        p_SetSliderRange();
        p_PlaceSlider();
    } else if (watched == zoomScroll && event->type() == QEvent::HoverLeave) {
        zoomScroll->hide();
    }
    return QWidget::eventFilter(watched, event);
}

void ImageViewer::p_SliderMoved() {
    m_updatingFromSlider = true;
    const float zoom = static_cast<float>(zoomScroll->ui->verticalSlider->value()) / 100.0f;
    if (!zoomPanWidget->ZoomedByUser() && zoomPanWidget->ShowHandCursor() && m_item) {
        const QSize n = m_item->size();
        const float s = zoomPanWidget->Scale();
        if (n.width() * s > zoomPanWidget->width() || n.height() * s > zoomPanWidget->height())
            zoomPanWidget->setCursor(Qt::OpenHandCursor);
    }
    zoomPanWidget->SetZoomedByUser(true);
    zoomPanWidget->ZoomTo(zoom);
    m_updatingFromSlider = false;
}

void ImageViewer::p_ZoomChanged() {
    if (m_updatingFromSlider) return;
    p_SetSliderRange();
    zoomScroll->ui->verticalSlider->setValue(static_cast<int>(zoomPanWidget->Scale() * 100));
}

void ImageViewer::p_ShowMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("imageViewerMenu"));
    menu->setStyleSheet(qApp->styleSheet());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* save = menu->addAction(QCoreApplication::translate("ImageViewer", "Save Image As ...",
                                                                "[save image as menu item]"));
    // The menu closes before the dialog opens.
    connect(save, &QAction::triggered, this, [this] { QTimer::singleShot(0, this, &ImageViewer::SaveImageAs); });
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(btnMoreOptions->mapToGlobal(QPoint(0, btnMoreOptions->height())));
}

QString ImageViewer::SuggestedSavePath() {
    return QString::fromStdString(MakeUniqueDownloadPathIn(GetDownloadsFolder(), "image.png"));
}

void ImageViewer::SaveImageAs() {
    ChatSaveRequest request;
    const QString suggested = SuggestedSavePath();
    QDir().mkpath(QFileInfo(suggested).absolutePath());
    request.suggestedPath = suggested;
    request.defaultSuffix = QStringLiteral("png");
    const ChatSaveAnswer answer = ChooseChatSavePath(this, request);
    if (answer.path.isEmpty()) return;
    // The format follows the extension; a failed save leaves nothing to do but say so.
    if (!m_picture.save(answer.path)) zumiLog("Image viewer: the picture could not be saved", 1);
}

void ImageViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_PlaceSlider();
}

void ImageViewer::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    p_PlaceSlider();
}

void ImageViewer::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    deleteLater();
}
