// The variables window offscreen: a click on an object row lists that object's variables at
// once, also while "stop update" holds the refresh timer, and a Set click redraws the values.
#include "Windows/ZumiVarsDialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <string>
#include <vector>

#include "ApplicationLayer/zumiVarsService/zumiVarsService.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

class ZumiVarsDialogTest : public QtTest {
protected:
    void SetUp() override {
        ZumiVarsService::ResetForTesting();
        ZumiVarsService::Instance()->Start(nullptr);
    }
    void TearDown() override {
        ZumiVarsService::ResetForTesting();
    }

    static std::vector<std::string> Column(QTableWidget* list, int column) {
        std::vector<std::string> out;
        for (int r = 0; r < list->rowCount(); ++r)
            out.push_back(list->item(r, column) ? list->item(r, column)->text().toStdString() : std::string());
        return out;
    }
    static int RowOf(QTableWidget* list, const QString& text) {
        for (int r = 0; r < list->rowCount(); ++r)
            if (list->item(r, 0) && list->item(r, 0)->text() == text) return r;
        return -1;
    }
};

TEST_F(ZumiVarsDialogTest, AnObjectClickListsItsVariablesWhileStopUpdateHoldsTheTimer) {
    struct Connection {
        unsigned table = 7;
    } first, second;
    unsigned global = 42;
    auto vars = ZumiVarsService::Instance();
    vars->RegisterObject(&first, "class ZumiConnection", "ZumiConnection");
    vars->RegisterObject(&second, "CAppShareInput", "CAppShareInput");
    vars->AddVariable(&first.table, new ZumiVarsService::concreteVariable<unsigned>("Cert.Msg table", &first, false));
    vars->AddVariable(&second.table, new ZumiVarsService::concreteVariable<unsigned>("frames", &second, true));
    vars->AddVariable(&global, new ZumiVarsService::concreteVariable<unsigned>("global", nullptr, true));

    ZumiVarsDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.Refresh();  // as the window does when it opens
    dialog.interval->setCurrentIndex(2);  // "stop update"
    ASSERT_EQ(dialog.interval->currentText(), "stop update");

    struct Case {
        QString row;
        std::vector<std::string> variables;
    };
    for (const Case& c : {Case{"ZumiConnection", {"Cert.Msg table"}}, Case{"(Global)", {"global"}},
                          Case{"CAppShareInput", {"frames"}}, Case{"(Unspecified)", {}}}) {
        const int row = RowOf(dialog.objectList, c.row);
        ASSERT_GE(row, 0) << c.row.toStdString();
        dialog.objectList->selectRow(row);
        // No timer runs: what the list shows comes from the click itself.
        EXPECT_EQ(Column(dialog.variableList, 0), c.variables) << c.row.toStdString();
    }

    // The Set click writes the selected writable variable and draws its new value.
    dialog.objectList->selectRow(RowOf(dialog.objectList, "(Global)"));
    ASSERT_EQ(Column(dialog.variableList, 2), std::vector<std::string>{"42"});
    dialog.variableList->selectRow(0);
    dialog.value->setText("43");
    QPushButton* set = nullptr;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == "Set") set = b;
    ASSERT_NE(set, nullptr);
    set->click();
    EXPECT_EQ(global, 43u);
    EXPECT_EQ(Column(dialog.variableList, 2), std::vector<std::string>{"43"});
}

}  // namespace
