// The drawing canvas with a sharer's own drawing behind it: Return ends a text, Ctrl+Return
// adds a line to it, a text of spaces is removed when it ends, and texts from the drawing are
// drawn as the characters they are, never read as markup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QPainter>
#include <QTest>

#include <limits>

#include "ApplicationLayer/AppShare/AnnotationModel.h"
#include "Network/proto/ZumiAnnotationMessage.pb.h"
#include "Windows/AppShare/annotation/AnnotationWidget.h"
#include "Windows/AppShare/annotation/ColorPickerWidget.h"
#include "Windows/AppShare/feed/AppShareFeedWindow.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

using namespace zmt::appshare::annotation;

std::shared_ptr<CAnnotationModel> OwnDrawing() {
    CAnnotationModel::Links l;
    const UID me("erin", "zumi.com", "desk");
    l.self = [me] { return me; };
    l.send = [](const std::vector<UID>&, const proto::ItemOperationWrapper&, bool) {};
    l.after = [](uint64_t, std::function<void()>) {};
    l.random = [] { return uint16_t(9); };
    return CAnnotationModel::Create({me, 17}, l);
}

std::u16string TextOf(const std::shared_ptr<CAnnotationModel>& model) {
    for (auto& item : model->GetItems())
        if (auto* t = dynamic_cast<CAnnotationText*>(item.get())) return t->text;
    return u"(none)";
}

struct Typing {
    const char* name;
    std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;  // key, modifiers; letters as Qt::Key_A...
    std::u16string text;                                        // what the drawing keeps; "(none)": removed
    bool editing;                                               // the box still open afterwards
};

using AnnotationWidgetTest = QtTest;

// A shown 400 × 300 canvas over the sharer's own drawing, with the pen taken.
struct PenCanvas {
    std::shared_ptr<CAnnotationModel> model = OwnDrawing();
    AnnotationWidget canvas;
    PenCanvas() {
        canvas.resize(400, 300);
        canvas.SetAnnotationModel(model);
        canvas.show();
        canvas.SetAnnotationMode(kAnnotationPen);
    }
};

TEST_F(AnnotationWidgetTest, TypedTextsEndWithReturnAndEmptyOnesAreRemoved) {
    const Typing cases[] = {
        {"Return ends it", {{Qt::Key_H, {}}, {Qt::Key_I, {}}, {Qt::Key_Return, {}}}, u"hi", false},
        {"Ctrl+Return adds a line", {{Qt::Key_H, {}}, {Qt::Key_Return, Qt::ControlModifier}, {Qt::Key_I, {}}}, u"h\ni", true},
        {"spaces then Return remove it", {{Qt::Key_Space, {}}, {Qt::Key_Space, {}}, {Qt::Key_Return, {}}}, u"(none)", false},
    };
    for (const auto& c : cases) {
        auto model = OwnDrawing();
        AnnotationWidget canvas;
        canvas.resize(400, 300);
        canvas.SetAnnotationModel(model);
        canvas.SetAnnotationMode(kAnnotationText);
        canvas.show();
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(50, 60));
        ASSERT_TRUE(canvas.TextBox()) << c.name;
        for (auto [key, mods] : c.keys) {
            const QString text = key == Qt::Key_Space ? " " : key == Qt::Key_Return ? "\r" : QString(QChar(key)).toLower();
            QKeyEvent press(QEvent::KeyPress, key, mods, text);
            QApplication::sendEvent(canvas.TextBox(), &press);
        }
        EXPECT_EQ(TextOf(model), c.text) << c.name;
        EXPECT_EQ(canvas.TextBox() != nullptr, c.editing) << c.name;
    }
}

TEST_F(AnnotationWidgetTest, MarkupInATextIsDrawnAsItsCharacters) {
    auto model = OwnDrawing();
    auto text = model->InsertText({10, 10}, 0xFF000000, false);
    text->text = u"<img src=file:///etc/hostname>";
    model->UpdateText(*text);
    QImage shot(500, 80, QImage::Format_ARGB32);
    shot.fill(Qt::white);
    {
        QPainter p(&shot);
        AnnotationWidget::DrawItems(p, model->GetItems(), true);
    }
    // 30 characters of a 20-pixel monospace face run far to the right as glyphs; read as
    // markup, the tag would be an image (or nothing), not text.
    int dark = 0, right = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (qGray(shot.pixel(x, y)) < 128) {
                ++dark;
                if (x > 300) ++right;
            }
    EXPECT_GT(dark, 200) << "the characters are drawn";
    EXPECT_GT(right, 20) << "the whole tag is shown as text";
}

TEST_F(AnnotationWidgetTest, AChosenColourTakesNewItemsOnlyAndThePopupHides) {
    auto model = OwnDrawing();
    AnnotationWidget canvas;
    canvas.resize(400, 300);
    canvas.SetAnnotationModel(model);
    canvas.show();
    QPushButton colorButton("Color");
    ColorPickerWidget picker(&colorButton, &colorButton);
    picker.SetTarget(&canvas);
    picker.SyncColorIcon();
    EXPECT_FALSE(colorButton.icon().isNull());
    canvas.SetAnnotationMode(kAnnotationPen);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(20, 20));
    picker.Toggle();
    EXPECT_TRUE(picker.isVisible());
    EXPECT_TRUE(picker.ColorButton(0)->property("selected").toBool()) << "the sharer's red is marked";
    EXPECT_FALSE(picker.ColorButton(5)->property("selected").toBool());
    QTest::mouseClick(picker.ColorButton(5), Qt::LeftButton);
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(canvas.penColor, QColor("#040404"));
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(60, 60));
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(60, 60));
    std::vector<uint32_t> colours;
    for (auto& item : model->GetItems())
        if (auto* line = dynamic_cast<CAnnotationLine*>(item.get())) colours.push_back(line->color);
    EXPECT_EQ(colours, (std::vector<uint32_t>{QColor("#DE0304").rgba(), QColor("#040404").rgba()}));
    // A second press on Color closes the popup it opened.
    picker.Toggle();
    picker.Toggle();
    EXPECT_FALSE(picker.isVisible());
}

TEST_F(AnnotationWidgetTest, ClearEmptiesAnOpenTextBoxFirstThenTheWholeDrawing) {
    PenCanvas pen;
    auto& model = pen.model;
    AnnotationWidget& canvas = pen.canvas;
    EXPECT_EQ(canvas.cursor().shape(), Qt::BitmapCursor) << "the pencil";
    EXPECT_EQ(canvas.cursor().hotSpot(), QPoint(5, 5));
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(20, 20));
    canvas.SetAnnotationMode(kAnnotationText);
    EXPECT_EQ(canvas.cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(50, 60));
    ASSERT_TRUE(canvas.TextBox());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_H, {}, "h");
    QApplication::sendEvent(canvas.TextBox(), &press);
    ASSERT_EQ(model->GetItems().size(), 2u);
    canvas.ClearAllItems();
    EXPECT_EQ(canvas.TextBox(), nullptr) << "the box is closed";
    EXPECT_TRUE(model->GetItems().empty());
    EXPECT_EQ(canvas.Mode(), kAnnotationText) << "the mode stays";
}

TEST_F(AnnotationWidgetTest, ALineEndsWhereTheButtonIsReleasedTheCornerToo) {
    struct Stroke {
        const char* name;
        QPoint release;
    };
    // The top left corner is a point of the canvas like the others.
    const Stroke strokes[] = {{"released at the corner", QPoint(0, 0)},
                              {"released on the left edge", QPoint(0, 40)},
                              {"released inside", QPoint(90, 70)}};
    for (const Stroke& s : strokes) {
        PenCanvas pen;
        auto& model = pen.model;
        AnnotationWidget& canvas = pen.canvas;
        QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(40, 30));
        // Sent as such: QTest reads the point (0,0) as "the widget's middle".
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(s.release), canvas.mapToGlobal(QPointF(s.release)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &release);
        std::vector<std::pair<float, float>> points;
        for (auto& item : model->GetItems())
            if (auto* line = dynamic_cast<CAnnotationLine*>(item.get()))
                for (const auto& p : line->points) points.emplace_back(p.x, p.y);
        const std::vector<std::pair<float, float>> expected = {{40.f, 30.f}, {float(s.release.x()), float(s.release.y())}};
        EXPECT_EQ(points, expected) << s.name;
    }
}

TEST_F(AnnotationWidgetTest, AViewersFirstColourFollowsHisPlaceAmongTheUsers) {
    std::vector<UID> users;
    for (const char* name : {"u0", "u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8"})
        users.emplace_back(name, "zumi.com", "desk");
    std::vector<UID> shuffled = {users[4], users[0], users[8], users[2], users[7], users[1], users[3], users[6], users[5]};
    std::sort(users.begin(), users.end());
    struct Place {
        int index;  // -1: not among them
        const char* colour;
    };
    // Places n and n + 7 share a colour; one who is not among them counts them all.
    const Place places[] = {{0, "#569ba0"}, {1, "#02205f"}, {5, "#d7c211"}, {6, "#ffffff"},
                            {7, "#569ba0"}, {8, "#02205f"}, {-1, "#e27d06"}};
    for (const Place& p : places) {
        const UID self = p.index < 0 ? UID("stranger", "zumi.com", "desk") : users[size_t(p.index)];
        EXPECT_EQ(AppShareFeedWindow::DefaultViewerColor(shuffled, self).name().toStdString(), p.colour) << p.index;
    }
    EXPECT_EQ(AppShareFeedWindow::DefaultViewerColor({}, UID()).name().toStdString(), "#569ba0") << "no meeting";
}

}  // namespace

// Items come with the figures their author's program sent: one that no whole number holds
// (NaN, infinite, far beyond any picture) leaves the others drawn and the drawing program
// standing. The peer's text sits beside a text of the viewer's own that must still show.
TEST_F(AnnotationWidgetTest, APeersFiguresBeyondAnyPictureLeaveTheRestOfTheDrawingShown) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* name;
        AnnotationPoint position;
        float fontSize;
        int peersTextShows;  // in the lower band of the picture: 1 yes, 0 no, -1 either
    };
    const Row rows[] = {
        {"control: an ordinary text", {10, 45}, 20.0f, 1},
        {"NaN place", {nan, 45}, 20.0f, 0},
        {"infinite place", {10, -inf}, 20.0f, 0},
        {"place beyond any int", {3e10f, 45}, 20.0f, 0},
        {"NaN size", {10, 45}, nan, 0},
        {"infinite size", {10, 45}, inf, 0},
        {"negative size", {10, 45}, -20.0f, 0},
        {"size beyond any int", {10, 45}, 3e10f, -1},
    };
    for (const Row& row : rows) {
        auto model = OwnDrawing();
        auto own = model->InsertText({10, 5}, 0xFF000000, false);
        own->text = u"mine";
        model->UpdateText(*own);
        auto peers = model->InsertText(row.position, 0xFF000000, false);
        peers->text = u"WWWW";
        peers->fontSize = row.fontSize;
        model->UpdateText(*peers);
        // A stroke of the peer's at the same place, for the rows about places.
        if (row.fontSize == 20.0f) {
            auto stroke = model->InsertLine(0xFF000000, false);
            stroke->position = row.position;
            stroke->points = {{0, 0}, {40, 0}};
            model->UpdateLine(*stroke);
        }
        QImage shot(300, 80, QImage::Format_ARGB32);
        shot.fill(Qt::white);
        {
            QPainter p(&shot);
            AnnotationWidget::DrawItems(p, model->GetItems(), true);
        }
        int upper = 0, lower = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 128) ++(y < 40 ? upper : lower);
        EXPECT_GT(upper, 30) << row.name << ": the viewer's own text is drawn";
        if (row.peersTextShows >= 0) EXPECT_EQ(lower > 30, row.peersTextShows == 1) << row.name;
    }
}
