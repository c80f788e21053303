// The miniature of a docked shared screen: the picture fitted into the thumbnail and centred,
// grabbed at most once a second while frames arrive, and its frame for selection and hovering.
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <QPushButton>

#include "../QtGUI/QtGUITestSupport.h"
#include "Windows/meeting/AppShareThumbnailWidget.h"

namespace {

using AppShareThumbnail = QtGUIFixture;

// A stand-in for the share's video widget: one colour all over.
class Picture : public QWidget {
public:
    explicit Picture(QColor c) : colour(c) {}
    QColor colour;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};

TEST_F(AppShareThumbnail, ThePictureKeepsItsProportionsNeverGrowsAndASourceOfNoSizeCountsAs320By240) {
    struct Case {
        QSize source, box, fit;
    } const cases[] = {
        {{0, 0}, {400, 244}, {320, 240}},      // nothing known yet
        {{0, 300}, {200, 100}, {133, 100}},    // 320 x 240 fitted in a smaller box
        {{800, 200}, {400, 244}, {400, 100}},  // wide: full width, letterboxed
        {{200, 800}, {400, 244}, {61, 244}},   // tall: full height, pillarboxed
        {{300, 200}, {400, 244}, {300, 200}},  // smaller than the box: as it is
        {{1600, 900}, {400, 244}, {400, 225}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppShareThumbnailWidget::FitSize(c.source, c.box), c.fit)
            << c.source.width() << "x" << c.source.height() << " in " << c.box.width() << "x" << c.box.height();
}

TEST_F(AppShareThumbnail, AWideShareIsCentredBetweenBarsAndATallOneBetweenPillars) {
    OnQt([] {
        for (const QSize source : {QSize(800, 200), QSize(200, 800)}) {
            Picture picture(QColor(230, 30, 30));
            picture.resize(source);
            QWidget strip;
            AppShareThumbnailWidget thumb(&picture, &picture, &strip);
            thumb.resize(400, 244);
            const QImage shot = thumb.grab().toImage();
            const QSize fit = AppShareThumbnailWidget::FitSize(source, thumb.size());
            const int left = (400 - fit.width()) / 2, top = (244 - fit.height()) / 2;
            EXPECT_EQ(shot.pixelColor(200, 122), QColor(230, 30, 30));
            EXPECT_EQ(shot.pixelColor(left + 1, top + 1), QColor(230, 30, 30));
            EXPECT_EQ(shot.pixelColor(left + fit.width() - 2, top + fit.height() - 2), QColor(230, 30, 30));
            // Outside the picture: the bars (or pillars) show no picture.
            const QPoint outside = fit.width() < 400 ? QPoint(left / 2, 122) : QPoint(200, top / 2);
            EXPECT_NE(shot.pixelColor(outside), QColor(230, 30, 30)) << source.width() << "x" << source.height();
        }
    });
}

// A stand-in for a zoomed share's picture: four coloured quarters, and the most device pixels
// across any paint of it has filled.
class ZoomedPicture : public QWidget {
public:
    double widestPaint = 0;
    const QColor quarters[4] = {QColor(220, 30, 30), QColor(30, 200, 30), QColor(30, 30, 220), QColor(240, 240, 240)};

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        widestPaint = std::max(widestPaint, p.deviceTransform().mapRect(QRectF(event->rect())).width());
        const int w = width() / 2, h = height() / 2;
        for (int q = 0; q < 4; ++q) p.fillRect(QRect((q % 2) * w, (q / 2) * h, w, h), quarters[q]);
    }
};

// A share zoomed to 7680 x 4320 is drawn at the thumbnail's size, never whole at its own: the
// miniature still shows its four quarters in place.
TEST_F(AppShareThumbnail, AZoomedSharesPictureIsDrawnAtTheThumbnailsSize) {
    OnQt([] {
        ZoomedPicture picture;
        picture.resize(7680, 4320);
        QWidget strip;
        AppShareThumbnailWidget thumb(&picture, &picture, &strip);
        thumb.resize(400, 244);
        const QImage shot = thumb.grab().toImage();
        const qreal d = shot.devicePixelRatio();
        EXPECT_LE(picture.widestPaint, 400 * d + 1);
        EXPECT_GT(picture.widestPaint, 0);
        // The fitted 400 x 225, centred: each quarter's middle.
        for (int q = 0; q < 4; ++q) {
            const QPoint at(int(((q % 2) ? 300 : 100) * d), int((9 + ((q / 2) ? 169 : 56)) * d));
            EXPECT_EQ(shot.pixelColor(at), picture.quarters[q]) << q;
        }
    });
}

TEST_F(AppShareThumbnail, WhileFramesFlowItGrabsAtMostOnceASecondAndAtOnceWhenItsSizeChanges) {
    OnQt([] {
        Picture picture(QColor(30, 200, 30));
        picture.resize(640, 480);
        QWidget strip;
        AppShareThumbnailWidget thumb(&picture, &picture, &strip);
        thumb.resize(400, 244);
        uint64_t now = 5000;
        thumb.tick = [&] { return now; };
        (void)thumb.grab();
        EXPECT_EQ(thumb.GrabCount(), 1);
        // Frames every 40 ms for three seconds, a paint after each: one grab a second.
        for (int i = 0; i < 75; ++i) {
            now += 40;
            thumb.OnNewFrame();
            (void)thumb.grab();
        }
        EXPECT_GE(thumb.GrabCount(), 3);
        EXPECT_LE(thumb.GrabCount(), 4);
        // The new picture of a frame that follows a quiet spell: the timer resets the grab time.
        const int before = thumb.GrabCount();
        thumb.RefreshTimer()->stop();
        now += 10;
        thumb.OnNewFrame();
        (void)thumb.grab();
        EXPECT_EQ(thumb.GrabCount(), before + 1);
        // A resize changes the fitted width: grabbed at once.
        thumb.resize(200, 122);
        (void)thumb.grab();
        EXPECT_EQ(thumb.GrabCount(), before + 2);
    });
}

TEST_F(AppShareThumbnail, SelectionDrawsALightFrameHoveringADarkOneAndTheSharersName) {
    OnQt([] {
        Picture picture(QColor(30, 30, 230));
        picture.resize(200, 100);
        picture.setWindowTitle("Shared by alice");
        QWidget strip;
        AppShareThumbnailWidget thumb(&picture, &picture, &strip);
        thumb.resize(400, 244);
        const auto corner = [&] { return thumb.grab().toImage().pixelColor(0, 0); };
        const QColor none = corner();
        EXPECT_NE(none, QColor(200, 200, 200));
        EXPECT_NE(none, QColor(60, 60, 60));
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(&thumb, &enter);
        EXPECT_TRUE(thumb.Hovered());
        EXPECT_EQ(thumb.SharedByLabel()->text(), "Shared by alice");
        EXPECT_FALSE(thumb.HoverOverlay()->isHidden());
        // The name's half-black overlay lies over the frame while hovered.
        EXPECT_EQ(corner(), QColor(30, 30, 30)) << "(60, 60, 60) under the overlay";
        thumb.selected = true;
        EXPECT_EQ(corner(), QColor(100, 100, 100)) << "selection wins over hovering: (200, 200, 200) under the overlay";
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&thumb, &leave);
        EXPECT_TRUE(thumb.HoverOverlay()->isHidden());
        EXPECT_EQ(corner(), QColor(200, 200, 200)) << "selected";
        thumb.selected = false;
        EXPECT_EQ(corner(), none);
    });
}

}  // namespace
