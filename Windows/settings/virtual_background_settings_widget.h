#pragma once
// The virtual background chooser: a small frameless window with a live preview of the main
// camera above a grid of tiles (no effect, a slight blur, a strong blur, the pictures the
// background service offers). A tile changes only the preview; Apply stores the choice and
// announces it to the camera feed, which applies it to the picture that is sent. One chooser
// per process, made on first use and afterwards only shown and hidden.
#include <QAbstractItemModel>
#include <QHash>
#include <QImage>
#include <QStyledItemDelegate>
#include <QWidget>
#include <vector>

#include "ApplicationLayer/Media/zumiVirtualBackgroundService.h"
#include "Windows/QtGUI/CQtWindow.h"

class IUIVideoPlayer;
class QItemSelection;
class QLabel;
class QListView;
class QPushButton;
class VideoRenderWidget;

Q_DECLARE_METATYPE(ZumiVirtualBackgroundService::VirtualBackgroundFile_t)

// Never shown: its window id is what the core draws the chooser's preview into.
class VirtualBackgroundSettingsDummyWindow : public CQtWindow {
    Q_OBJECT
public:
    explicit VirtualBackgroundSettingsDummyWindow(IUIVideoPlayer* player) : player_(player) {}
    void* QueryInterface(const std::type_index& type) override;

private:
    IUIVideoPlayer* player_;
};

// Rows 0, 1, 2: "None", "Slight Blur", "Blur"; row 3 + i: file i.
class CVirtualBackgroundListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int kFixedRows = 3;
    using QAbstractItemModel::QAbstractItemModel;

    void SetFiles(const ZumiVirtualBackgroundService::Files& files);
    const ZumiVirtualBackgroundService::Files& Files() const { return files_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // A file row's VirtualBackgroundFile_t for the display and user roles; nothing otherwise.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    ZumiVirtualBackgroundService::Files files_;
};

class VirtualBackgroundItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kMargin = 6, kTileWidth = 96, kTileHeight = 72;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    mutable QHash<QString, QImage> cache_;
};

class VirtualBackgroundSettingsWidget : public QWidget {
    Q_OBJECT
public:
    // Blur levels of the fixed rows.
    static constexpr float kRowBlur[CVirtualBackgroundListModel::kFixedRows] = {0.0f, 0.5f, 1.0f};

    VirtualBackgroundSettingsWidget();
    ~VirtualBackgroundSettingsWidget() override;

    int PreviewWindowId() const;
    CVirtualBackgroundListModel* Model() const { return model_; }
    QListView* List() const { return listBackground_; }
    VideoRenderWidget* Preview() const { return videoWidget_; }

    // The one chooser, made on the first call.
    static VirtualBackgroundSettingsWidget* Instance(bool create);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void p_InitBackground();
    void p_OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void p_OnBtnApply();
    void retranslateTexts();

    QWidget* panelTabBackground_ = nullptr;
    QLabel* labTitle_ = nullptr;
    QPushButton* btnClose_ = nullptr;
    VideoRenderWidget* videoWidget_ = nullptr;
    QListView* listBackground_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QPushButton* btnApply_ = nullptr;
    VirtualBackgroundSettingsDummyWindow* window_ = nullptr;
    VirtualBackgroundItemDelegate* delegate_ = nullptr;
    CVirtualBackgroundListModel* model_ = nullptr;
};

// Shows the chooser beside the calling window (topmost when the caller is).
void ShowVirtualBackgroundSettings(QWidget* parent);
