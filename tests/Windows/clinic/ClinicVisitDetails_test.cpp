#include "Windows/clinic/clinic_visit_details_widget.h"

#include <QLabel>

#include <gtest/gtest.h>

#include "Windows/QtGUI/QtTestApplication.h"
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

}  // namespace
