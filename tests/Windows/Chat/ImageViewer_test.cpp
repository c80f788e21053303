// The picture viewer: its zoom slider follows the fit of each picture and drives the view,
// the view's wheel zoom drives the slider, saves propose free names in the default save
// folder, the Save-As dialog carries the remember box, and the slider panel paints itself.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QHoverEvent>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "Windows/Chat/ChatContentPaths.h"
#include "Windows/Chat/ChatSaveDialog.h"
#include "Windows/Chat/ZoomScroll.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/main/ImageViewer.h"
#include "support/TestFolders.h"

namespace {

// A plain ground with a thick yellow ellipse, so a grabbed picture has something to show. The
// painter is ended before the image is converted, as it must not still be drawing on it.
QPixmap ViewerTestPicture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QPainter p(&image);
    p.setPen(QPen(Qt::yellow, 8));
    p.drawEllipse(QRect(w / 4, h / 4, w / 2, h / 2));
    p.end();
    return QPixmap::fromImage(image);
}

class ImageViewerTest : public QtTest {
protected:
    void SetUp() override {
        // Points saves at a temporary folder that lives as long as the fixture, so no test writes
        // to the real download folder.
        SetRememberedDownloadFolder(folder.path());
        // Made on the heap without a parent because some tests have the window deleted before
        // TearDown. The QPointer is null by then, and deleting null does nothing.
        viewer = new ImageViewer();
        viewer->show();
    }
    void TearDown() override {
        // The chooser may hold references to a test's local variables, so it is dropped once the
        // test body has ended.
        SetChatSaveChooserForTesting(nullptr);
        SetRememberedDownloadFolder("");
        delete viewer.data();
    }
    void HoverZoomLabel() {
        // The event is built by hand, moving from outside the label to a point inside it, so the
        // test does not depend on where the real mouse pointer is.
        QHoverEvent enter(QEvent::HoverEnter, QPointF(2, 2), QPointF(2, 2), QPointF(-1, -1));
        QCoreApplication::sendEvent(viewer->labZoom, &enter);
    }
    QSlider* Slider() { return viewer->zoomScroll->ui->verticalSlider; }
    // Works out the expected scale independently of the viewer: the smaller of the two ratios, so
    // that the whole picture is visible. In an area of 800 by 500, a 3000 by 1500 picture gives
    // 0.267 by width and 0.333 by height, so 0.267 counts.
    float Fit(QSize picture) {
        const QSize area = viewer->zoomPanWidget->size();
        return std::min(static_cast<float>(area.height()) / picture.height(),
                        static_cast<float>(area.width()) / picture.width());
    }

    zumi_test::TempFolder folder{"zumi-image-viewer"};
    QPointer<ImageViewer> viewer;
};

TEST_F(ImageViewerTest, SliderRangeFollowsTheFitAndDrivesTheView) {
    EXPECT_EQ(viewer->size(), QSize(834, 557));
    EXPECT_TRUE(viewer->zoomScroll->isHidden());
    const QPixmap big = ViewerTestPicture(3000, 1500);
    viewer->SetImage(big);
    const float fit = Fit(big.size());
    // The premise of what follows: the picture has to be larger than the area, or the slider's
    // minimum would be 100 instead of the fit.
    ASSERT_LT(fit, 1.0f);
    EXPECT_FLOAT_EQ(viewer->zoomPanWidget->Scale(), fit);
    HoverZoomLabel();
    EXPECT_TRUE(viewer->zoomScroll->isVisible());
    EXPECT_EQ(viewer->zoomScroll->width(), viewer->labZoom->width());
    // The slider counts whole percent and the fraction is cut off, so a fit of 0.267 gives a
    // minimum of 26. The maximum of 400 is four times the picture's size.
    EXPECT_EQ(Slider()->minimum(), static_cast<int>(fit * 100));
    EXPECT_EQ(Slider()->maximum(), 400);

    // The slider sets the zoom, about the centre, and the view stops fitting.
    Slider()->setValue(150);
    EXPECT_FLOAT_EQ(viewer->zoomPanWidget->Scale(), 1.5f);
    EXPECT_TRUE(viewer->zoomPanWidget->ZoomedByUser());
    // The wheel moves the slider.
    const QPointF centre(viewer->zoomPanWidget->width() / 2, viewer->zoomPanWidget->height() / 2);
    // An angle delta of 120 is one notch of an ordinary mouse wheel, turned away from the user,
    // which zooms in.
    QWheelEvent wheel(centre, viewer->zoomPanWidget->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewer->zoomPanWidget, &wheel);
    EXPECT_GT(viewer->zoomPanWidget->Scale(), 1.5f);
    // The scale need not be a whole percent but the slider's value is, so they may differ by up to
    // one.
    EXPECT_NEAR(Slider()->value(), viewer->zoomPanWidget->Scale() * 100, 1.0);

    // A picture that fits starts at 100 %, and the slider cannot go below it.
    const QPixmap small = ViewerTestPicture(200, 100);
    viewer->SetImage(small);
    // A new picture drops the zoom the user chose for the last one. This one is smaller than the
    // area and is not blown up to fill it.
    EXPECT_FLOAT_EQ(viewer->zoomPanWidget->Scale(), 1.0f);
    EXPECT_FALSE(viewer->zoomPanWidget->ZoomedByUser());
    HoverZoomLabel();
    // The range is checked after another hover; for a picture that fits, its lower end is 100 and
    // not the larger fit ratio.
    EXPECT_EQ(Slider()->minimum(), 100);
    // A null picture changes nothing.
    viewer->SetImage(QPixmap());
    EXPECT_EQ(viewer->CurrentImage().size(), small.size());

    // Leaving the panel hides it.
    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(2, 2));
    // Sent to the panel itself and not to the label, since the pointer rests on the panel while
    // the slider is used.
    QCoreApplication::sendEvent(viewer->zoomScroll, &leave);
    EXPECT_TRUE(viewer->zoomScroll->isHidden());

    viewer->SetImage(big);
    if (const char* dir = std::getenv("TEST_ARTEFACT_DIR"); dir && *dir) {
        QDir().mkpath(QString::fromUtf8(dir) + "/viewer");
        HoverZoomLabel();
        viewer->grab().save(QString::fromUtf8(dir) + "/viewer/image_viewer_offscreen.png");
    }
}

TEST_F(ImageViewerTest, SavesProposeAFreeNameInTheDefaultFolder) {
    std::vector<QString> proposed;
    // Stands in for the dialog and accepts the proposed path. Each save therefore really writes
    // its file, which the next proposal depends on.
    SetChatSaveChooserForTesting([&](QWidget* owner, const ChatSaveRequest& r) {
        EXPECT_EQ(owner, viewer.data());
        EXPECT_FALSE(r.offerRememberFolder);
        proposed.push_back(r.suggestedPath);
        return ChatSaveAnswer{r.suggestedPath, false};
    });
    viewer->SetImage(ViewerTestPicture(64, 48));
    viewer->SaveImageAs();
    viewer->SaveImageAs();
    const QString dir = QString::fromStdString(folder.path());
    ASSERT_EQ(proposed.size(), 2U);
    EXPECT_EQ(proposed[0], dir + "/image.png");
    // The first save has taken image.png, so a number is put before the suffix and the earlier
    // file is not overwritten.
    EXPECT_EQ(proposed[1], dir + "/image (1).png");
    for (const QString& path : proposed) {
        // Reads the file back from disk, which shows that a picture of the right size was written
        // and not just a path proposed.
        QImage saved(path);
        EXPECT_EQ(saved.size(), QSize(64, 48)) << path.toStdString();
    }

    // Nothing remembered in this process: the account's saved folder, else Downloads.
    zumi_test::TempFolder saved{"zumi-saved-folder"};
    SetRememberedDownloadFolder("");
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    {
        // The configuration is one shared object guarded by its own lock. The inner block lets go
        // of the lock before the path is asked for.
        std::lock_guard<std::recursive_mutex> g(user.lock);
        user.fileViaChatDownloadDirectory = saved.path();
    }
    EXPECT_EQ(ImageViewer::SuggestedSavePath(), QString::fromStdString(saved.path()) + "/image.png");
    {
        std::lock_guard<std::recursive_mutex> g(user.lock);
        // This folder is not created, so the saved setting leads nowhere and the choice falls
        // through to Downloads.
        user.fileViaChatDownloadDirectory = saved.path() + "/gone";
    }
    zumi_test::EnvScope env;
    // The configuration folder is moved too, so that the settings of the user running the tests
    // cannot decide where Downloads is. The expected path names the xdg folder although the test
    // does not create it.
    env.Set("XDG_CONFIG_HOME", dir.toStdString() + "/config");
    env.Set("XDG_DOWNLOAD_DIR", dir.toStdString() + "/xdg");
    EXPECT_EQ(ImageViewer::SuggestedSavePath(), dir + "/xdg/image.png");
    {
        std::lock_guard<std::recursive_mutex> g(user.lock);
        // The configuration outlives this test, so the setting is emptied for the tests that
        // follow.
        user.fileViaChatDownloadDirectory.clear();
    }
}

TEST_F(ImageViewerTest, TheSaveDialogOffersToRememberTheFolder) {
    const QString target = QString::fromStdString(folder.path()) + "/picked.pdf";
    bool sawBox = false;
    // Choosing a path blocks until the dialog closes, so the steps are queued beforehand and run
    // inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // A native dialog could not hold the extra check box, nor would it be found as a widget
        // here.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        auto* box = dialog->findChild<QCheckBox*>("rememberFolder");
        sawBox = box && box->text() == "Remember this folder as default save location.";
        if (box) box->setChecked(true);
        dialog->selectFile(target);
        // Called by name because accept() is protected in QFileDialog. The direct connection
        // closes the dialog within this step.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
    ChatSaveRequest request;
    request.suggestedPath = QString::fromStdString(folder.path()) + "/a.pdf";
    request.defaultSuffix = "pdf";
    request.offerRememberFolder = true;
    const ChatSaveAnswer answer = ChooseChatSavePath(viewer, request);
    EXPECT_TRUE(sawBox);
    EXPECT_EQ(answer.path, target);
    EXPECT_TRUE(answer.rememberFolder);

    // Cancelled: no path.
    QTimer::singleShot(0, [] {
        // The same request as before, this time rejected. The empty path is how callers learn that
        // nothing was chosen.
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    EXPECT_TRUE(ChooseChatSavePath(viewer, request).path.isEmpty());
}

// The viewer goes while its Save-As dialog is open (the conversation that showed it closed):
// the dialog goes with it, nothing is saved and nothing of the viewer is touched after.
TEST_F(ImageViewerTest, AViewerDeletedWhileItsSaveDialogIsOpenSavesNothing) {
    viewer->SetImage(ViewerTestPicture(64, 48));
    bool dialogSeen = false;
    // Runs while SaveImageAs is still on the stack, waiting for the dialog. The viewer, and with
    // it the dialog, is destroyed under that call.
    QTimer::singleShot(0, [&] {
        dialogSeen = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr;
        delete viewer.data();
    });
    // Must return without using its own members, because the object is gone by then. From here on
    // the test reaches the viewer through the QPointer alone.
    viewer->SaveImageAs();
    EXPECT_TRUE(dialogSeen);
    EXPECT_TRUE(viewer.isNull());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(QDir(QString::fromStdString(folder.path())).entryList(QDir::Files).isEmpty());
}

TEST_F(ImageViewerTest, ClosingDeletesTheWindow) {
    viewer->close();
    // The window is deleted through a posted event, and no event loop is running here, so that
    // kind of event is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(viewer.isNull());
}

TEST(ZoomScrollTest, ReportsEachStepAndPaintsItsOwnBackground) {
    // The application object has to exist before the first widget is made; this test has no
    // fixture to see to it.
    TestApp();
    QWidget owner;
    ZoomScroll panel(&owner);
    QSignalSpy moved(&panel, &ZoomScroll::OnScrollValueChange);
    panel.ui->verticalSlider->setRange(10, 400);
    // Raising the minimum to 10 pushes the slider up from 0, which already counts as a move. The
    // record is emptied so that the loop's five steps stand alone.
    moved.clear();
    for (int v = 20; v <= 60; v += 10) panel.ui->verticalSlider->setValue(v);
    EXPECT_EQ(moved.count(), 5);
    // Setting the value it already has is no change, so the slider reports nothing and the count
    // stays at five.
    panel.ui->verticalSlider->setValue(60);
    EXPECT_EQ(moved.count(), 5);
    EXPECT_EQ(panel.size(), QSize(94, 133));
    const QImage shot = panel.grab().toImage();
    // A pixel near the corner lies on the panel's own ground, clear of the slider.
    EXPECT_EQ(QColor(shot.pixel(1, 1)), QColor(0x2D, 0x2D, 0x2D));
}

}  // namespace
