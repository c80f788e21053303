#include "Windows/clinic/clinic_visit_details_widget.h"

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QTest>
#include <QToolButton>
#include <set>

#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/clinic/ClinicRegistration.h"
#include "Windows/main/DataHubWiring.h"
#include "datahub/DataHubHttp.h"
#include "datahub/ServerContext.h"
#include "ApplicationLayer/Clinic/Service/ClinicAPIService.h"

#include <gtest/gtest.h>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "support/LogCapture.h"
#include "tests/Windows/clinic/ClinicUiTestSupport.h"

namespace {

using namespace clinic_ui_test;

std::shared_ptr<Clinic::Visit> PageVisit(const std::string& id, const std::string& domain, const std::string& webroot) {
    auto visit = MakeVisit(id, "pa+ann", "<b>x</b>", "", "<i>Room</i>");
    visit->member->full_name = "<b>x</b>";
    visit->account->domain = domain;
    visit->platform = MakePlatform("pa");
    visit->platform->webroot = webroot;
    return visit;
}

TEST(ClinicVisitPageUrl, QueryValuesArePercentEncodedAndPlainOnesUnchanged) {
    struct Case {
        const char* id;
        const char* token;
        const char* domain;
        const char* url;
    };
    const Case cases[] = {
        {"v1", "tok-1", "clinic.example", "https://clinic.example/app/auth?next=/visits/view/v1&sso_token=tok-1&zm_embedding=1"},
        {"v1&x=1", "a+b/c=", "clinic.example",
         "https://clinic.example/app/auth?next=/visits/view/v1%26x%3D1&sso_token=a%2Bb%2Fc%3D&zm_embedding=1"},
        {"v 2#", "t#?", "clinic.example:8443",
         "https://clinic.example:8443/app/auth?next=/visits/view/v%202%23&sso_token=t%23%3F&zm_embedding=1"},
        {"v1", "t", "evil.example/x?", ""},
        {"v1", "t", "user@evil.example", ""},
        {"v1", "t", "", ""},
    };
    for (const Case& c : cases) {
        auto visit = PageVisit(c.id, c.domain, "app/");
        EXPECT_EQ(c.url, BuildVisitPageUrl(*visit, c.token)) << c.id << " " << c.domain;
    }
}

TEST(ClinicVisitPageOrigins, TheVisitPagesAsLoadedMayReadTheDataHubsVitals) {
    // As the program registers them: the clinic page, then the data hub's wiring.
    RegisterClinicPage();
    RegisterDataHub();
    ClinicAPIService::StartService();
    auto service = ClinicAPIService::Instance();
    ASSERT_TRUE(service);
    auto visit = PageVisit("v1", "clinic.example:8443", "app/");
    auto other = PageVisit("v2", "Visits.Example", "portal/");
    auto noHost = PageVisit("v3", "evil.example/x?", "app/");
    service->setVisits("pa", {visit, other, noHost});
    struct Case {
        std::string origin;
        bool allowed;
    };
    const Case cases[] = {
        {DataHubOrigin(BuildVisitPageUrl(*visit, "t")), true},  // what the page's fetch sends
        {"https://clinic.example:8443", true},
        {"https://visits.example", true},
        {"https://clinic.example", false},       // another port is another origin
        {"http://clinic.example:8443", false},
        {"https://evil.example", false},
        {"app/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(DataHubOriginAllowed(c.origin), c.allowed) << c.origin;
    EXPECT_EQ(ClinicVisitPageOrigins(), (std::vector<std::string>{"https://clinic.example:8443", "https://visits.example"}));
    service->clearVisits();
    EXPECT_FALSE(DataHubOriginAllowed("https://clinic.example:8443"));
    service->StopService();
    SetDataHubOriginSource(nullptr);
}

class ClinicVisitDetailsTest : public QtTest {};

TEST_F(ClinicVisitDetailsTest, HeaderShowsNamesAsTypedAndWithoutBrowserNothingLoads) {
    auto entry = std::make_shared<zumiClinicVisitWindows_t>();
    entry->visit = PageVisit("v1", "clinic.example", "app/");
    ClinicVisitDetailsWidget page(nullptr, entry, nullptr, nullptr);
    EXPECT_EQ("<b>x</b>", page.labPatientHeader->text().toStdString());
    EXPECT_EQ(Qt::PlainText, page.labPatientHeader->textFormat());
    EXPECT_EQ("<i>Room</i>", page.labMeetingDetailsSubHeader->text().toStdString());
    EXPECT_EQ(Qt::PlainText, page.labMeetingDetailsSubHeader->textFormat());
    EXPECT_EQ(1, page.Loads());
    EXPECT_EQ(0, page.WebTabId()) << "no embedded browser, no tab";
}

// A landing on the sign-in page ("/login" unless the platform says otherwise) reloads the visit
// page with a fresh token, three times in a row at most; any other page starts the count again.
TEST_F(ClinicVisitDetailsTest, SignInRedirectReloadsAtMostThreeTimesInARow) {
    auto entry = std::make_shared<zumiClinicVisitWindows_t>();
    entry->visit = PageVisit("v1", "clinic.example", "app/");
    ClinicVisitDetailsWidget page(nullptr, entry, nullptr, nullptr);
    struct Step {
        const char* address;
        int loads, reloadCount;
    };
    const Step steps[] = {
        {"https://clinic.example/LOGIN?next=x", 2, 1}, {"https://clinic.example/login", 3, 2},
        {"https://clinic.example/login", 4, 3},        {"https://clinic.example/login", 4, 3},
        {"https://clinic.example/visits/view/v1", 4, 0}, {"https://clinic.example/login", 5, 1},
    };
    for (const Step& s : steps) {
        page.OnNavigationComplete(s.address);
        EXPECT_EQ(s.loads, page.Loads()) << s.address;
        EXPECT_EQ(s.reloadCount, page.ReloadCount()) << s.address;
    }
    entry->visit->platform->session_expired_url_pattern.clear();
    page.OnNavigationComplete("https://clinic.example/login");
    EXPECT_EQ(5, page.Loads()) << "no pattern, no sign-in page";
}

template <class Predicate>
bool WaitFor(Predicate predicate) {
    return QTest::qWaitFor(predicate, 10000);
}

// The clinic's open message boxes.
std::vector<QtMessageBox*> Boxes() {
    std::vector<QtMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QtMessageBox*>(w); box && box->isVisible() && box->objectName() == "clinicMessageBox")
            boxes.push_back(box);
    return boxes;
}

QPushButton* ButtonOf(QtMessageBox* box, const QString& text) {
    for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The box comes on a later turn of the event loop; only its accept button runs the callback;
// a question has a cancel button (named or "Cancel"), a notice has none; the accept button is
// red on a question and green on a notice.
TEST_F(ClinicVisitDetailsTest, MessageBoxRunsTheCallbackOnlyOnAccept) {
    struct Case {
        bool question;
        const char* cancelText;
        const char* click;  // the button clicked, or "" to close the box
        int accepted;
        const char* acceptColour;
        const char* shownCancel;  // null: no cancel button
    };
    const Case cases[] = {
        {true, "", "Yes", 1, "#FF5454", "Cancel"},
        {true, "", "Cancel", 0, "#FF5454", "Cancel"},
        {true, "No, keep waiting", "No, keep waiting", 0, "#FF5454", "No, keep waiting"},
        {true, "", "", 0, "#FF5454", "Cancel"},
        {false, "", "Yes", 1, "#64A134", nullptr},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(400, 300);
        window.show();
        int accepted = 0;
        ShowClinicMessageBox(&window, "Title <b>", "Text", "Yes", [&] { ++accepted; }, c.question, c.cancelText);
        EXPECT_TRUE(Boxes().empty()) << "built on a later turn";
        ASSERT_TRUE(WaitFor([] { return !Boxes().empty(); }));
        QtMessageBox* box = Boxes().front();
        EXPECT_EQ("Title <b>", box->Form().labTitle->text().toStdString());
        QPushButton* accept = ButtonOf(box, "Yes");
        ASSERT_NE(nullptr, accept);
        EXPECT_NE(std::string::npos, accept->styleSheet().toStdString().find(c.acceptColour));
        EXPECT_EQ(c.shownCancel != nullptr, c.shownCancel && ButtonOf(box, c.shownCancel) != nullptr) << c.cancelText;
        EXPECT_EQ(c.question ? 2 : 1, box->findChildren<QPushButton*>().size());
        if (*c.click)
            ButtonOf(box, c.click)->click();
        else
            box->close();
        ASSERT_TRUE(WaitFor([] { return Boxes().empty(); }));
        EXPECT_EQ(c.accepted, accepted) << c.click;
        ASSERT_TRUE(WaitFor([&] { return window.findChild<QWidget*>("coverWidget") == nullptr; })) << "the cover goes";
    }
}

TEST_F(ClinicVisitDetailsTest, AVisitWhoseAccountNamesNoHostSaysWhyItsPageIsBlank) {
    for (const char* domain : {"clinic.example", ""}) {
        auto entry = std::make_shared<zumiClinicVisitWindows_t>();
        entry->visit = PageVisit("v1", domain, "app/");
        QWidget window;
        auto* page = new ClinicVisitDetailsWidget(nullptr, entry, nullptr, &window);
        window.show();
        const bool named = *domain != 0;
        EXPECT_EQ(named ? 1 : 0, page->Loads()) << domain;
        // No box in either case: the notice sits in the page, where the web content would be.
        EXPECT_EQ(!named, page->labPageNotice->isVisible()) << domain;
        if (!named)
            EXPECT_NE(page->labPageNotice->text().toStdString().find("names no web address"), std::string::npos);
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
        EXPECT_TRUE(Boxes().empty()) << domain;
    }
}

TEST_F(ClinicVisitDetailsTest, ABoxAskedByAContextGoneBeforeItIsBuiltNeverShows) {
    auto* window = new QWidget();
    window->show();
    bool accepted = false;
    ShowClinicMessageBox(window, "Title", "Text", "Yes", [&] { accepted = true; }, true);
    delete window;
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(accepted);
}

// Call: a visit attended by another provider asks first, naming the provider; a visit without
// a patient does nothing. Checkout asks with the patient's name and a cancel that keeps the
// button as it was.
TEST_F(ClinicVisitDetailsTest, CallAndCheckoutAskTheirQuestions) {
    auto entry = std::make_shared<zumiClinicVisitWindows_t>();
    entry->visit = PageVisit("v1", "clinic.example", "app/");
    entry->visit->member->full_name = "Ann Lee";
    entry->visit->provider = std::make_shared<Clinic::User>();
    entry->visit->provider->zumiid = "pa+colleague";
    entry->visit->provider->full_name = "Dr Who";
    ClinicVisitDetailsWidget page(nullptr, entry, nullptr, nullptr);
    page.resize(900, 600);
    page.show();
    EXPECT_TRUE(page.btnChat->isVisibleTo(&page));
    EXPECT_FALSE(page.btnVisitChat->isVisibleTo(&page));

    page.btnCall->click();
    ASSERT_TRUE(WaitFor([] { return !Boxes().empty(); }));
    EXPECT_EQ("User is already attended by Dr Who", Boxes().front()->Form().labTitle->text().toStdString());
    EXPECT_EQ("Are you sure you want to call Ann Lee?", Boxes().front()->Form().labDescription->text().toStdString());
    ButtonOf(Boxes().front(), "Cancel")->click();
    ASSERT_TRUE(WaitFor([] { return Boxes().empty(); }));

    page.btnCheckout->click();
    ASSERT_TRUE(WaitFor([] { return !Boxes().empty(); }));
    EXPECT_EQ("Patient Ann Lee is currently in the waiting room", Boxes().front()->Form().labTitle->text().toStdString());
    ASSERT_NE(nullptr, ButtonOf(Boxes().front(), "Yes, check out patient"));
    ButtonOf(Boxes().front(), "No, keep patient waiting")->click();
    ASSERT_TRUE(WaitFor([] { return Boxes().empty(); }));
    EXPECT_TRUE(page.btnCheckout->isEnabled());
    EXPECT_EQ("CHECKOUT", page.btnCheckout->text().toStdString());

    entry->visit->member.reset();
    page.btnCall->click();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(Boxes().empty()) << "no patient, nothing to call";
}

// How a label shows its text: markup when its format says so, or when it is left to guess
// and the text looks like markup.
bool ShownAsMarkup(const QLabel* label) {
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// The patient types her own name on the clinic's web page: the questions that name her (and
// the provider) show it letter for letter, a name that reads as markup too.
TEST_F(ClinicVisitDetailsTest, TheQuestionsShowTheNamesAsTyped) {
    for (const char* name : {"Ann Lee", "<b>Ann</b> <img src=\"/etc/zumi.png\">"}) {
        auto entry = std::make_shared<zumiClinicVisitWindows_t>();
        entry->visit = PageVisit("v1", "clinic.example", "app/");
        entry->visit->member->full_name = name;
        entry->visit->provider = std::make_shared<Clinic::User>();
        entry->visit->provider->zumiid = "pa+colleague";
        entry->visit->provider->full_name = std::string("Dr ") + name;
        ClinicVisitDetailsWidget page(nullptr, entry, nullptr, nullptr);
        page.resize(900, 600);
        page.show();
        page.btnCall->click();
        ASSERT_TRUE(WaitFor([] { return !Boxes().empty(); })) << name;
        const MessageBoxForm& call = Boxes().front()->Form();
        EXPECT_EQ(std::string("User is already attended by Dr ") + name, call.labTitle->text().toStdString());
        EXPECT_EQ(std::string("Are you sure you want to call ") + name + "?", call.labDescription->text().toStdString());
        EXPECT_FALSE(ShownAsMarkup(call.labTitle)) << name;
        EXPECT_FALSE(ShownAsMarkup(call.labDescription)) << name;
        ButtonOf(Boxes().front(), "Cancel")->click();
        ASSERT_TRUE(WaitFor([] { return Boxes().empty(); }));

        page.btnCheckout->click();
        ASSERT_TRUE(WaitFor([] { return !Boxes().empty(); })) << name;
        const MessageBoxForm& checkout = Boxes().front()->Form();
        EXPECT_EQ(std::string("Patient ") + name + " is currently in the waiting room",
                  checkout.labTitle->text().toStdString());
        EXPECT_FALSE(ShownAsMarkup(checkout.labTitle)) << name;
        ButtonOf(Boxes().front(), "No, keep patient waiting")->click();
        ASSERT_TRUE(WaitFor([] { return Boxes().empty(); }));
    }
}

// The page's form: the top section over the page, the title (photo, name, room) and the
// button row with their sizes and fonts, on a white page designed at 908 x 648.
// Calling the patient brings the clinician's own video window back to the front (and ends a
// quiet start); a call she cancels at the question brings nothing up.
TEST_F(ClinicVisitDetailsTest, CallingThePatientBringsTheOwnVideoWindowBack) {
    zumi_test::LogCapture log;
    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    const bool quietBefore = settings.quietStart;
    settings.quietStart = true;
    auto entry = std::make_shared<zumiClinicVisitWindows_t>();
    entry->visit = PageVisit("v1", "clinic.example", "app/");
    entry->visit->member->full_name = "Ann Lee";
    entry->visit->provider = std::make_shared<Clinic::User>();
    entry->visit->provider->zumiid = "pa+colleague";
    entry->visit->provider->full_name = "Dr Who";
    ClinicVisitDetailsWidget page(nullptr, entry, nullptr, nullptr);
    page.resize(900, 600);
    page.show();
    page.btnCall->click();
    ASSERT_TRUE(WaitFor([] { return !Boxes().empty(); }));
    ButtonOf(Boxes().front(), "Cancel")->click();
    ASSERT_TRUE(WaitFor([] { return Boxes().empty(); }));
    // The colleague is gone: the call goes out at once.
    entry->visit->provider.reset();
    page.btnCall->click();
    EXPECT_TRUE(log.WaitFor("GuiRestoreLocalVideoWindow passing to ZumiMeetingUserUIService"));
    EXPECT_EQ(1u, log.Count("GuiRestoreLocalVideoWindow passing to ZumiMeetingUserUIService"));
    EXPECT_FALSE(settings.quietStart);
    settings.quietStart = quietBefore;
}

TEST_F(ClinicVisitDetailsTest, TheFormsPartsHaveTheirNamesSizesAndStyles) {
    auto entry = std::make_shared<zumiClinicVisitWindows_t>();
    entry->visit = PageVisit("v1", "clinic.example", "app/");
    ClinicVisitDetailsWidget page(nullptr, entry, nullptr, nullptr);
    EXPECT_EQ(QSize(908, 648), page.size());
    EXPECT_TRUE(page.styleSheet().contains("background-color: white")) << page.styleSheet().toStdString();
    struct Part {
        const char* name;
        QSize min, max;
    };
    const Part parts[] = {
        {"topSection", QSize(0, 65), QSize(QWIDGETSIZE_MAX, 65)},
        {"visitButtonGroup", QSize(0, 65), QSize(QWIDGETSIZE_MAX, 65)},
        {"labPhoto", QSize(48, 48), QSize(48, 48)},
        {"btnCall", QSize(32, 32), QSize(32, 32)},
        {"btnChat", QSize(32, 32), QSize(32, 32)},
        {"btnVisitChat", QSize(0, 32), QSize(QWIDGETSIZE_MAX, 32)},
        {"btnVisitChatDropDown", QSize(32, 32), QSize(32, 32)},
        {"btnCheckout", QSize(100, 32), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)},
    };
    for (const Part& part : parts) {
        auto* w = page.findChild<QWidget*>(part.name);
        ASSERT_NE(nullptr, w) << part.name;
        EXPECT_EQ(part.min, w->minimumSize()) << part.name;
        EXPECT_EQ(part.max, w->maximumSize()) << part.name;
    }
    EXPECT_TRUE(page.btnCheckout->font().bold());
    EXPECT_EQ(9, page.btnCheckout->font().pointSize());
    EXPECT_EQ("CHECKOUT", page.btnCheckout->text().toStdString());
    EXPECT_EQ("Call", page.btnCall->toolTip().toStdString());
    EXPECT_TRUE(page.btnChat->toolTip().isEmpty());
    EXPECT_EQ(QSize(16, 16), page.btnCall->iconSize());
    EXPECT_TRUE(page.labPhoto->hasScaledContents());
    EXPECT_FALSE(page.labPhoto->pixmap().isNull());
    EXPECT_TRUE(page.labMeetingDetailsSubHeader->styleSheet().contains("grey"));
    EXPECT_TRUE(page.labPatientHeader->styleSheet().contains("11pt"));
    EXPECT_TRUE(page.labPatientHeader->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(Qt::AlignLeft | Qt::AlignBottom, page.labPatientHeader->alignment());
    EXPECT_EQ(Qt::AlignLeft | Qt::AlignTop, page.labMeetingDetailsSubHeader->alignment());
    EXPECT_EQ(&page, page.topSection->parentWidget());
    EXPECT_EQ(page.topSection, page.titleSection->parentWidget());
    EXPECT_EQ(page.topSection, page.visitButtonGroup->parentWidget());
}

// The buttons share the title's row while the page holds both; one pixel narrower they go
// below the title, centred, and the top section grows by their height.
TEST_F(ClinicVisitDetailsTest, TheButtonsGoBelowTheTitleOnlyWhenTheRowIsTooNarrow) {
    auto entry = std::make_shared<zumiClinicVisitWindows_t>();
    entry->visit = PageVisit("v1", "clinic.example", "app/");
    ClinicVisitDetailsWidget page(nullptr, entry, nullptr, nullptr);
    const int title = page.titleSection->width(), buttons = page.visitButtonGroup->width();
    const int titleHeight = page.titleSection->height(), buttonsHeight = page.visitButtonGroup->height();
    ASSERT_GT(title, 0);
    ASSERT_GT(buttons, 0);
    struct Case {
        int width;
        QPoint buttonsAt;
        int sectionHeight;
    };
    const Case cases[] = {
        {title + buttons + 200, QPoint(title + 200, 0), titleHeight},
        {title + buttons, QPoint(title, 0), titleHeight},
        {title + buttons - 1, QPoint((title - 1) / 2, titleHeight), titleHeight + buttonsHeight},
        {title + buttons + 40, QPoint(title + 40, 0), titleHeight},
    };
    for (const Case& c : cases) {
        page.resize(c.width, 600);
        QResizeEvent resized(page.size(), QSize());
        QApplication::sendEvent(&page, &resized);
        EXPECT_EQ(QPoint(0, 0), page.titleSection->pos()) << c.width;
        EXPECT_EQ(c.buttonsAt, page.visitButtonGroup->pos()) << c.width;
        EXPECT_EQ(c.sectionHeight, page.topSection->height()) << c.width;
    }
}

// A visit with its own chat room offers Visit Chat (with its menu) instead of the one-to-one Chat.
TEST_F(ClinicVisitDetailsTest, AVisitChatRoomReplacesTheChatButton) {
    auto entry = std::make_shared<zumiClinicVisitWindows_t>();
    entry->visit = PageVisit("v1", "clinic.example", "app/");
    entry->visit->meeting = std::make_shared<Clinic::Meeting>();
    entry->visit->meeting->visit_chat_room = "pa+v1_visit_chat@conference.localhost";
    ClinicVisitDetailsWidget page(nullptr, entry, nullptr, nullptr);
    EXPECT_FALSE(page.btnChat->isVisibleTo(&page));
    EXPECT_TRUE(page.btnVisitChat->isVisibleTo(&page));
    EXPECT_TRUE(page.btnVisitChatDropDown->isVisibleTo(&page));
}

// The Visit Chat drop-down offers the visit's chat and a direct message to the patient; a
// click while its menu is open does nothing, and once it closes the button opens it again.
TEST_F(ClinicVisitDetailsTest, TheVisitChatMenuOpensOnceAtATime) {
    auto entry = std::make_shared<zumiClinicVisitWindows_t>();
    entry->visit = PageVisit("v1", "clinic.example", "app/");
    entry->visit->member->full_name = "Ann Lee";
    entry->visit->meeting = std::make_shared<Clinic::Meeting>();
    entry->visit->meeting->visit_chat_room = "pa+v1_visit_chat@conference.localhost";
    ClinicVisitDetailsWidget page(nullptr, entry, nullptr, nullptr);
    page.resize(900, 600);
    page.show();
    const auto menus = [&] { return page.findChildren<QMenu*>("visitChatMenu"); };
    page.btnVisitChatDropDown->click();
    ASSERT_EQ(1, menus().size());
    QStringList texts;
    for (QAction* action : menus().front()->actions()) texts << action->text();
    EXPECT_EQ((QStringList{"Visit Chat for #v1", "Direct Message Ann Lee"}), texts);
    page.btnVisitChatDropDown->click();
    EXPECT_EQ(1, menus().size()) << "a second click while the menu is open does nothing";
    menus().front()->hide();
    ASSERT_TRUE(WaitFor([&] { return menus().isEmpty(); }));
    page.btnVisitChatDropDown->click();
    EXPECT_EQ(1, menus().size());
    menus().front()->hide();
    ASSERT_TRUE(WaitFor([&] { return menus().isEmpty(); }));
}

// The menu names the patient and the visit as the platform holds them: an '&' in them is shown
// as itself and makes no keyboard shortcut of the letter after it.
TEST_F(ClinicVisitDetailsTest, TheVisitChatMenuNamesThePatientAsTyped) {
    struct Case {
        const char* visitId;
        const char* name;
    };
    for (const Case& c : {Case{"v1", "Ann Lee"}, Case{"v&1", "Smith & &Jones"}}) {
        auto entry = std::make_shared<zumiClinicVisitWindows_t>();
        entry->visit = PageVisit(c.visitId, "clinic.example", "app/");
        entry->visit->member->full_name = c.name;
        entry->visit->meeting = std::make_shared<Clinic::Meeting>();
        entry->visit->meeting->visit_chat_room = "pa+v1_visit_chat@conference.localhost";
        ClinicVisitDetailsWidget page(nullptr, entry, nullptr, nullptr);
        page.resize(900, 600);
        page.show();
        page.btnVisitChatDropDown->click();
        const auto menus = page.findChildren<QMenu*>("visitChatMenu");
        ASSERT_EQ(1, menus.size()) << c.name;
        QStringList shown;
        for (QAction* action : menus.front()->actions()) {
            shown << action->iconText();
            EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty()) << action->text().toStdString();
        }
        EXPECT_EQ(std::string("Visit Chat for #") + c.visitId + "|Direct Message " + c.name,
                  shown.join('|').toStdString());
        menus.front()->hide();
        ASSERT_TRUE(WaitFor([&] { return page.findChildren<QMenu*>("visitChatMenu").isEmpty(); }));
    }
}

// The add-to-call question's button names the patient: an '&' in the name is shown as itself
// and makes no keyboard shortcut of the letter after it.
TEST_F(ClinicVisitDetailsTest, TheAddToCallButtonNamesThePatientAsTyped) {
    const ClinicConferenceHooks before = ClinicConferenceHooks::Get();
    ClinicConferenceHooks hooks = before;
    hooks.isInMeeting = [] { return true; };
    hooks.participantAccounts = [] { return std::set<std::string>{}; };
    ClinicConferenceHooks::Set(hooks);
    // What a button shows of its text: "&&" is an '&', a lone '&' marks the next letter.
    const auto shown = [](const QString& text) {
        QString out;
        for (int i = 0; i < text.size(); ++i) {
            if (text[i] != '&') out += text[i];
            else if (i + 1 < text.size() && text[i + 1] == '&') out += text[++i];
        }
        return out;
    };
    for (const char* name : {"Ann Lee", "Smith & &Jones"}) {
        auto entry = std::make_shared<zumiClinicVisitWindows_t>();
        entry->visit = PageVisit("v1", "clinic.example", "app/");
        entry->visit->member->full_name = name;
        entry->visit->meeting = std::make_shared<Clinic::Meeting>();
        entry->visit->meeting->meeting_id = "room1";
        entry->visit->show_warning_for_group_call = true;
        ClinicVisitDetailsWidget page(nullptr, entry, nullptr, nullptr);
        page.resize(900, 600);
        page.show();
        page.btnCall->click();
        ASSERT_TRUE(WaitFor([] { return !Boxes().empty(); })) << name;
        QPushButton* add = Boxes().front()->findChild<QPushButton*>("acceptBtn");
        ASSERT_NE(nullptr, add) << name;
        EXPECT_EQ(std::string("Add ") + name, shown(add->text()).toStdString());
        EXPECT_TRUE(QKeySequence::mnemonic(add->text()).isEmpty()) << add->text().toStdString();
        ButtonOf(Boxes().front(), "Cancel")->click();
        ASSERT_TRUE(WaitFor([] { return Boxes().empty(); })) << name;
    }
    ClinicConferenceHooks::Set(before);
}

}  // namespace
