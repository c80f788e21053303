#include "Windows/settings/virtual_background_settings_widget.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QListView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWindow>
#include <typeindex>

#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoPreview.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "MediaService/Filters/zumiVirtualBackgroundFilter.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/QtGUI/ScreenPlacement.h"
#include "Windows/QtGUI/VideoRenderWidget.h"

namespace {

QString Text(const char* text) { return QString::fromStdString(::tr(text, "")); }

// The preview service works off the Qt thread, in the order the chooser asks.
template <class F>
void OnPreviewQueue(const char* name, F work) {
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), name).submit(std::move(work));
}

}  // namespace

void* VirtualBackgroundSettingsDummyWindow::QueryInterface(const std::type_index& type) {
    return type == std::type_index(typeid(IUIVideoPlayer)) ? player_ : nullptr;
}

// ---- model ----

void CVirtualBackgroundListModel::SetFiles(const ZumiVirtualBackgroundService::Files& files) {
    const int n = static_cast<int>(files_.size()), m = static_cast<int>(files.size());
    if (m == n) {
        files_ = files;
        if (kFixedRows + m > 0) emit dataChanged(index(0, 0), index(kFixedRows + m - 1, 0));
        return;
    }
    if (m > n) {
        beginInsertRows(QModelIndex(), kFixedRows + n, kFixedRows + m - 1);
        files_ = files;
        endInsertRows();
        return;
    }
    // A shorter list: the rows follow it.
    beginRemoveRows(QModelIndex(), kFixedRows + m, kFixedRows + n - 1);
    files_ = files;
    endRemoveRows();
    if (m > 0) emit dataChanged(index(kFixedRows, 0), index(kFixedRows + m - 1, 0));
}

QModelIndex CVirtualBackgroundListModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || row >= rowCount() || column != 0) return {};
    return createIndex(row, column);
}

QModelIndex CVirtualBackgroundListModel::parent(const QModelIndex&) const { return {}; }

int CVirtualBackgroundListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kFixedRows + static_cast<int>(files_.size());
}

int CVirtualBackgroundListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant CVirtualBackgroundListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::UserRole)) return {};
    const int file = index.row() - kFixedRows;
    if (file < 0 || file >= static_cast<int>(files_.size())) return {};
    return QVariant::fromValue(files_[static_cast<size_t>(file)]);
}

// ---- delegate ----

QSize VirtualBackgroundItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(kTileWidth + kMargin, kTileHeight + kMargin);
}

void VirtualBackgroundItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(QColor("#EFEFF0"), 3));
    const QRect tile(option.rect.topLeft() + QPoint(kMargin / 2, kMargin / 2), QSize(kTileWidth, kTileHeight));
    QPainterPath rounded;
    rounded.addRoundedRect(tile, 5, 5);
    static const char* const kFixedColours[] = {"#A4A4A4", "#808080", "#5C5C5C"};
    static const char* const kFixedTexts[] = {"None", "Slight Blur", "Blur"};
    const int row = index.row();
    if (row < CVirtualBackgroundListModel::kFixedRows) {
        painter->fillPath(rounded, QColor(kFixedColours[row]));
        painter->drawPath(rounded);
        painter->setPen(QColor("#F4F4F4"));
        painter->drawText(tile, Qt::AlignCenter, Text(kFixedTexts[row]));
    } else {
        const auto file = index.data().value<ZumiVirtualBackgroundService::VirtualBackgroundFile_t>();
        painter->setClipPath(rounded);
        if (file.exists) {
            const QString path = QString::fromStdString(file.path);
            auto it = cache_.find(path);
            if (it == cache_.end()) {
                // A picture the filter would refuse (over 8192 on a side) gets no tile picture
                // either: its size is read before anything is decoded.
                QImageReader reader(path);
                const QSize size = reader.size();
                QImage image;
                if (size.isValid() && size.width() <= ZumiVirtualBackgroundFilter::kMaxPictureSide &&
                    size.height() <= ZumiVirtualBackgroundFilter::kMaxPictureSide)
                    image = reader.read();
                if (!image.isNull()) image = image.scaledToWidth(kTileWidth, Qt::FastTransformation);
                it = cache_.insert(path, image);
            }
            if (!it->isNull()) painter->drawImage(tile, *it);
        } else {
            painter->fillPath(rounded, QColor("#5C5C5C"));
            painter->setPen(QColor("#F4F4F4"));
            painter->drawText(tile, Qt::AlignCenter, file.downloadFailed ? Text("Failed...") : Text("Loading..."));
        }
        painter->setClipping(false);
    }
    if (option.state & QStyle::State_Selected) {
        painter->setPen(QPen(QColor(0, 0, 255), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(tile, 5, 5);
    }
    painter->restore();
}

// ---- widget ----

VirtualBackgroundSettingsWidget::VirtualBackgroundSettingsWidget() : QWidget(nullptr) {
    qRegisterMetaType<ZumiVirtualBackgroundService::VirtualBackgroundFile_t>();
    setObjectName("VirtualBackgroundSettingsWidget");
    resize(721, 424);
    setStyleSheet("#VirtualBackgroundSettingsWidget{background:#EFEFF0;}");
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    panelTabBackground_ = new QWidget(this);
    panelTabBackground_->setObjectName("panelTabBackground");
    panelTabBackground_->setFixedHeight(29);
    panelTabBackground_->setAttribute(Qt::WA_StyledBackground, true);
    panelTabBackground_->setStyleSheet("#panelTabBackground{background:#C0C0C0;}");
    auto* title = new QHBoxLayout(panelTabBackground_);
    title->setContentsMargins(8, 2, 2, 2);
    labTitle_ = new QLabel(panelTabBackground_);
    labTitle_->setObjectName("labTitle");
    labTitle_->setFont(QFont("Arial", 9));
    title->addWidget(labTitle_);
    title->addStretch();
    btnClose_ = new QPushButton(panelTabBackground_);
    btnClose_->setObjectName("btnClose");
    btnClose_->setFixedSize(25, 25);
    btnClose_->setIcon(QIcon(":/images/images/buttons/close-normal.svg"));
    title->addWidget(btnClose_);
    column->addWidget(panelTabBackground_);

    auto* body = new QHBoxLayout();
    body->setContentsMargins(8, 8, 8, 0);
    videoWidget_ = new VideoRenderWidget(this);
    videoWidget_->setObjectName("videoWidget");
    videoWidget_->setMinimumSize(240, 180);
    videoWidget_->setSizeIncrement(13, 10);
    videoWidget_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    body->addWidget(videoWidget_, 1);
    listBackground_ = new QListView(this);
    listBackground_->setObjectName("listBackground");
    listBackground_->setStyleSheet("QListView{background:#EFEFF0;border:none;}");
    listBackground_->setFlow(QListView::LeftToRight);
    listBackground_->setWrapping(true);
    listBackground_->setResizeMode(QListView::Adjust);
    listBackground_->setSpacing(10);
    listBackground_->setUniformItemSizes(true);
    listBackground_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    listBackground_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    listBackground_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listBackground_->setAutoScroll(false);
    listBackground_->setSelectionMode(QAbstractItemView::SingleSelection);
    body->addWidget(listBackground_, 1);
    column->addLayout(body, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(8, 0, 8, 0);
    buttons->addStretch();
    btnCancel_ = new QPushButton(this);
    btnCancel_->setObjectName("btnCancel");
    btnApply_ = new QPushButton(this);
    btnApply_->setObjectName("btnApply");
    buttons->addWidget(btnCancel_);
    buttons->addWidget(btnApply_);
    column->addLayout(buttons);

    window_ = new VirtualBackgroundSettingsDummyWindow(videoWidget_);
    retranslateTexts();
    delegate_ = new VirtualBackgroundItemDelegate(this);
    model_ = new CVirtualBackgroundListModel(this);
    listBackground_->setItemDelegate(delegate_);
    listBackground_->setModel(model_);
    p_InitBackground();

    connect(btnApply_, &QPushButton::clicked, this, &VirtualBackgroundSettingsWidget::p_OnBtnApply);
    connect(btnCancel_, &QPushButton::clicked, this, &QWidget::hide);
    connect(btnClose_, &QPushButton::clicked, this, &QWidget::hide);
    connect(listBackground_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &VirtualBackgroundSettingsWidget::p_OnSelectionChanged);
}

VirtualBackgroundSettingsWidget::~VirtualBackgroundSettingsWidget() { delete window_; }

int VirtualBackgroundSettingsWidget::PreviewWindowId() const { return window_->WindowId(); }

void VirtualBackgroundSettingsWidget::retranslateTexts() {
    setWindowTitle(Text("Virtual Backgrounds"));
    labTitle_->setText(Text("Virtual Backgrounds"));
    btnApply_->setText(Text("Apply"));
    btnCancel_->setText(Text("Cancel"));
}

void VirtualBackgroundSettingsWidget::p_InitBackground() {
    ZumiVirtualBackgroundService::Files files;
    if (auto service = ZumiVirtualBackgroundService::Instance()) {
        QPointer<VirtualBackgroundSettingsWidget> self(this);
        files = service->GetVirtualBackgroundFiles([self](const ZumiVirtualBackgroundService::Files& list) {
            ZumiVirtualBackgroundService::Files copy = list;
            QMetaObject::invokeMethod(
                qApp,
                [self, copy] {
                    if (self) self->model_->SetFiles(copy);
                },
                Qt::QueuedConnection);
        });
    }
    model_->SetFiles(files);
    const float blur = GetVirtualBackgroundBlurLevel(0);
    int row = blur == 0 ? 0 : (blur > 0.5f ? 2 : 1);
    const std::string stored = GetVirtualBackgroundFile(0);
    for (size_t i = 0; i < files.size(); ++i)
        if (!stored.empty() && files[i].path == stored) row = CVirtualBackgroundListModel::kFixedRows + int(i);
    const QSignalBlocker block(listBackground_->selectionModel());
    listBackground_->selectionModel()->clearSelection();
    listBackground_->selectionModel()->select(model_->index(row, 0), QItemSelectionModel::ClearAndSelect);
    listBackground_->selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
    listBackground_->viewport()->update();
}

void VirtualBackgroundSettingsWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    p_InitBackground();
    const int window = PreviewWindowId();
    OnPreviewQueue("VirtualBackgroundPreviewStart", [window] {
        if (auto previews = ZumiVideoPreviewService::Instance()) previews->StartPreview(0, window, true);
    });
}

void VirtualBackgroundSettingsWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    const int window = PreviewWindowId();
    OnPreviewQueue("VirtualBackgroundPreviewStop", [window] {
        if (auto previews = ZumiVideoPreviewService::Instance()) previews->StopPreview(0, window);
    });
}

void VirtualBackgroundSettingsWidget::mousePressEvent(QMouseEvent* event) {
    // A press on the window's own surface drags it, as a caption would.
    if (event->button() == Qt::LeftButton && childAt(event->position().toPoint()) == nullptr) {
        StartSystemMove(this);
        return;
    }
    QWidget::mousePressEvent(event);
}

void VirtualBackgroundSettingsWidget::p_OnSelectionChanged(const QItemSelection& selected, const QItemSelection&) {
    if (selected.indexes().isEmpty()) return;
    const int row = selected.indexes().first().row();
    const int window = PreviewWindowId();
    if (row < CVirtualBackgroundListModel::kFixedRows) {
        const float level = kRowBlur[row];
        OnPreviewQueue("VirtualBackgroundPreviewBlur", [window, level] {
            auto previews = ZumiVideoPreviewService::Instance();
            if (auto preview = previews ? previews->Preview(0) : nullptr) preview->SetBlur(window, level);
        });
        return;
    }
    const auto& files = model_->Files();
    const size_t file = static_cast<size_t>(row - CVirtualBackgroundListModel::kFixedRows);
    if (file >= files.size()) return;
    OnPreviewQueue("VirtualBackgroundPreviewPicture", [window, path = files[file].path] {
        auto previews = ZumiVideoPreviewService::Instance();
        if (auto preview = previews ? previews->Preview(0) : nullptr) preview->SetBackgroundImage(window, path);
    });
}

void VirtualBackgroundSettingsWidget::p_OnBtnApply() {
    const QModelIndexList rows = listBackground_->selectionModel()->selectedIndexes();
    if (!rows.isEmpty()) {
        const int row = rows.first().row();
        auto feeds = ZumiVideoFeedService::Instance();
        if (row < CVirtualBackgroundListModel::kFixedRows) {
            const float level = kRowBlur[row];
            SetVirtualBackgroundBlurLevel(level);
            SetVirtualBackgroundFile("");
            zumiLog((ZumiFormat("Virtual background: blur %1% applied") % level).str(), 2);
            if (feeds) feeds->CameraFeedBackgroundBlurChanged.Emit(0, level);
        } else {
            const size_t file = static_cast<size_t>(row - CVirtualBackgroundListModel::kFixedRows);
            if (file < model_->Files().size()) {
                const std::string path = model_->Files()[file].path;
                SetVirtualBackgroundFile(path);
                SetVirtualBackgroundBlurLevel(0.0f);
                zumiLog("Virtual background: picture " + path + " applied", 2);
                if (feeds) feeds->CameraFeedBackgroundImageChanged.Emit(0, path);
            }
        }
    }
    hide();
}

VirtualBackgroundSettingsWidget* VirtualBackgroundSettingsWidget::Instance(bool create) {
    static QPointer<VirtualBackgroundSettingsWidget> chooser;
    if (!chooser && create) chooser = new VirtualBackgroundSettingsWidget();
    return chooser;
}

void ShowVirtualBackgroundSettings(QWidget* parent) {
    VirtualBackgroundSettingsWidget* chooser = VirtualBackgroundSettingsWidget::Instance(true);
    QWidget* caller = parent ? parent->window() : nullptr;
    const bool topmost = caller && (caller->windowFlags() & Qt::WindowStaysOnTopHint);
    if (topmost != bool(chooser->windowFlags() & Qt::WindowStaysOnTopHint)) {
        chooser->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
        chooser->setAttribute(Qt::WA_ShowWithoutActivating, false);
    }
    chooser->show();
    ForceForegroundWindow(chooser);
    if (caller) CenterWidgetOnScreenOf(chooser, caller);
}
