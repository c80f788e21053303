// The profile menu's header: the user's name over the account name, both as plain text.
#include <QLabel>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ContactsTestSupport.h"
#include "Windows/address_book/MyProfileWidget.h"

namespace contacts_test {
namespace {

class MyProfileWidgetTest : public ContactsModelTest {};

TEST_F(MyProfileWidgetTest, NameAndAccountLines) {
    MyProfileWidget header;
    header.show();
    header.SetDisplayName("");
    EXPECT_FALSE(header.labDisplayName->isVisible());
    header.SetDisplayName("<b>Ann</b> Berg");
    EXPECT_TRUE(header.labDisplayName->isVisible());
    EXPECT_EQ(Qt::PlainText, header.labDisplayName->textFormat());
    EXPECT_EQ(QString("<b>Ann</b> Berg"), header.labDisplayName->text());
    header.SetDisplayName(std::string(300, 'W'));
    EXPECT_TRUE(header.labDisplayName->text().endsWith(QChar(0x2026)));
    header.SetUsername("ann");
    EXPECT_EQ(QString("ann"), header.labUsername->text());
    // Under web-API control the account is not shown.
    ZumiRuntimeSettings::Instance().apiLogin = true;
    header.SetUsername("ann");
    ZumiRuntimeSettings::Instance().apiLogin = false;
    EXPECT_EQ(QString(), header.labUsername->text());
}

}  // namespace
}  // namespace contacts_test
