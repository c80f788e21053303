// The sharer's toolbar tells that the picture is being sent: a green dot beside its label while
// the drawing it belongs to is the local user's own feed, none for another user's feed.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include "ApplicationLayer/AppShare/AnnotationModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Network/proto/ZumiAnnotationMessage.pb.h"
#include "Windows/AppShare/overlay/AppShareOverlay.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

using namespace zmt::appshare::annotation;

std::shared_ptr<CAnnotationModel> DrawingOf(const UID& owner) {
    CAnnotationModel::Links l;
    l.self = [] { return UID::myself(); };
    l.send = [](const std::vector<UID>&, const proto::ItemOperationWrapper&, bool) {};
    l.after = [](uint64_t, std::function<void()>) {};
    l.random = [] { return uint16_t(3); };
    return CAnnotationModel::Create({owner, 1}, l);
}

// Whether the indicator, as drawn, holds the dot's green at its centre.
bool ShowsGreenDot(QLabel* indicator) {
    if (indicator->isHidden() || indicator->width() <= 0) return false;
    const QImage image = indicator->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2).name() == "#609111";
}

TEST(SharingToolbar, TheDotShowsWhileTheLocalUsersOwnFeedIsSent) {
    TestApp();
    const UID alice("alice", "localhost", "desk");
    UID::SetMyself(alice);
    struct Case {
        const char* name;
        UID owner;
        bool dot;
    } cases[] = {
        {"the local user's own share", alice, true},
        {"another user's share", UID("bob", "localhost", "desk"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppShareToolbar toolbar;
        EXPECT_TRUE(toolbar.SendingIndicator()->isHidden()) << "none before the drawing is known";
        toolbar.SetAnnotationModel(DrawingOf(c.owner));
        EXPECT_EQ(ShowsGreenDot(toolbar.SendingIndicator()), c.dot);
        if (c.dot) EXPECT_EQ(toolbar.SendingIndicator()->width(), toolbar.SendingIndicator()->height()) << "a square";
    }
    UID::SetMyself(UID());
}

// The fold tab is all that is left of a folded bar: it reads "^" and is named for the menu it
// brings back, for the pointer's tip and for a screen reader alike.
TEST(SharingToolbar, TheFoldTabIsNamedForTheScreenSharingMenu) {
    TestApp();
    AppShareToolbar toolbar;
    QPushButton* tab = toolbar.ExpandCollapseButton();
    EXPECT_EQ(tab->text(), "^");
    EXPECT_EQ(tab->toolTip(), "Screen sharing menu");
    EXPECT_EQ(tab->accessibleName(), "Screen sharing menu");
}

// An account that lets no receiver draw has no drawing in its shares: the sharer's own bar
// offers no drawing tools either, and is measured without them; sharing itself stays.
TEST(SharingToolbar, NoDrawingToolsWhereReceiversMayNotDraw) {
    TestApp();
    int widthWithTools = 0;
    for (const bool denied : {false, true}) {
        SCOPED_TRACE(denied ? "receivers may not draw" : "receivers may draw");
        ZumiRuntimeSettings::Instance().disableReceiverDrawing = denied;
        AppShareToolbar toolbar;
        for (QPushButton* tool : {toolbar.PenButton(), toolbar.TextButton(), toolbar.ColorButton(), toolbar.ClearButton()})
            EXPECT_EQ(tool->isHidden(), denied) << tool->objectName().toStdString();
        EXPECT_FALSE(toolbar.StopButton()->isHidden());
        if (!denied) widthWithTools = toolbar.sizeHint().width();
        else EXPECT_LT(toolbar.sizeHint().width(), widthWithTools) << "the bar is no wider than what it shows";
    }
    ZumiRuntimeSettings::Instance().disableReceiverDrawing = false;
}

}  // namespace
