// The variables window's model: which objects and variables it lists for a selection, and
// which values it reads and sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiAppShareFeed.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/zumiVarsService/zumiVarsService.h"
#include "MediaService/Inputs/zumiAppshareInput.h"
#include "Network/ZumiNetDebugVars.h"
#include "Tools/Debug/zumiLog.h"

namespace {
using Vars = ZumiVarsService;

std::vector<std::string> Column(const std::vector<Vars::Row>& rows, size_t column) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.columns[column]);
    return out;
}

struct Connection {
    unsigned table = 7, acked = 3;
};

class VarsService : public ::testing::Test {
protected:
    void SetUp() override {
        Vars::ResetForTesting();
        vars = Vars::Instance();
        vars->Start(nullptr);
    }
    std::shared_ptr<Vars> vars;
};

TEST(VarsServiceDisabled, RegistrationsAreIgnoredWithoutTheSwitch) {
    Vars::ResetForTesting();
    auto vars = Vars::Instance();
    Connection c;
    vars->RegisterObject(&c, "class ZumiConnection", "ZumiConnection");
    EXPECT_EQ(Column(vars->OnTimer().objects, 0), (std::vector<std::string>{"(Global)", "(Unspecified)"}));
}

TEST_F(VarsService, ObjectsListedByClassOnceWithTheirLatestName) {
    Connection a, b;
    vars->RegisterObject(&a, "class ZumiConnection", "ZumiConnection");
    vars->RegisterObject(&b, "CAppShareInput", "first");
    vars->RegisterObject(&b, "CAppShareInput", "second");
    const auto update = vars->OnTimer();
    ASSERT_TRUE(update.objectsRebuilt);
    ASSERT_EQ(update.objects.size(), 4u);
    std::vector<std::string> classes = Column(update.objects, 0), names = Column(update.objects, 1);
    EXPECT_EQ(classes[0], "(Global)");
    EXPECT_EQ(classes[1], "(Unspecified)");
    // Address order from row 2 on.
    const bool aFirst = static_cast<const void*>(&a) < static_cast<const void*>(&b);
    EXPECT_EQ(classes[aFirst ? 2 : 3], "ZumiConnection");
    EXPECT_EQ(classes[aFirst ? 3 : 2], "CAppShareInput");
    EXPECT_EQ(names[aFirst ? 3 : 2], "second");
    EXPECT_FALSE(vars->OnTimer().objectsRebuilt);  // nothing changed since
}

TEST_F(VarsService, VariablesFollowTheSelectedRowAndUnregisteringRemovesThem) {
    Connection c;
    unsigned global = 42, orphan = 9;
    Connection never;
    vars->RegisterObject(&c, "class ZumiConnection", "ZumiConnection");
    vars->AddVariable(&c.table, new Vars::concreteVariable<unsigned>("Cert.Msg table", &c, false));
    vars->AddVariable(&global, new Vars::concreteVariable<unsigned>("global", nullptr, true));
    vars->AddVariable(&orphan, new Vars::concreteVariable<unsigned>("orphan", &never, false));
    vars->OnTimer();
    struct Case {
        int row;
        std::vector<std::string> names;
    };
    for (const Case& k : {Case{0, {"global"}}, Case{1, {"orphan"}}, Case{2, {"Cert.Msg table"}}}) {
        vars->SelectObjectRow(k.row);
        const auto update = vars->OnTimer();
        EXPECT_TRUE(update.variablesRebuilt);
        EXPECT_EQ(Column(update.variables, 0), k.names) << k.row;
    }
    c.table = 8;
    EXPECT_EQ(Column(vars->OnTimer().variables, 2), std::vector<std::string>{"8"});  // values read again
    vars->UnregisterObject(&c);
    const auto update = vars->OnTimer();
    EXPECT_EQ(Column(update.objects, 0).size(), 2u);
    EXPECT_TRUE(update.variables.empty());
}

TEST_F(VarsService, OnlyWritableVariablesAreSetAndBadTextChangesNothing) {
    unsigned writable = 1, fixed = 2;
    vars->AddVariable(&writable, new Vars::concreteVariable<unsigned>("w", nullptr, true));
    vars->AddVariable(&fixed, new Vars::concreteVariable<unsigned>("f", nullptr, false));
    vars->OnTimer();  // the window shows its rows before they can be clicked
    vars->SelectObjectRow(0);
    const auto update = vars->OnTimer();
    ASSERT_EQ(update.variables.size(), 2u);
    const bool writableFirst = static_cast<void*>(&writable) < static_cast<void*>(&fixed);
    EXPECT_FALSE(vars->SetSelected("5"));  // nothing selected
    vars->SelectVariableRow(writableFirst ? 0 : 1);
    EXPECT_TRUE(vars->SetSelected("5"));
    // Text that is no value of the variable changes nothing; a control beside each.
    const std::vector<std::pair<std::string, bool>> texts = {
        {"five", false}, {"-1", false}, {"-0", false}, {"4294967296", false}, {"", false}, {"12", true}, {"5", true},
    };
    for (const auto& [text, taken] : texts) EXPECT_EQ(taken, vars->SetSelected(text)) << text;
    EXPECT_EQ(writable, 5u);
    {
        // A long text in non-Latin letters is cut before a letter, never inside one.
        std::string logged;
        zumiLogSetHook([&](const std::string& line) {
            if (line.find("is not a value of") != std::string::npos) logged = line;
        });
        std::string text = "12";
        for (int i = 0; i < 200; ++i) text += "\xD0\x96";  // "Zhe", two bytes each
        EXPECT_FALSE(vars->SetSelected(text));
        zumiLogSetHook(nullptr);
        const auto open = logged.find('"'), close = logged.rfind('"');
        ASSERT_NE(open, close) << logged;
        const std::string shown = logged.substr(open + 1, close - open - 1);
        EXPECT_EQ(shown, text.substr(0, 254)) << "cut at 255 bytes would end inside a letter";
    }
    EXPECT_EQ(writable, 5u);
    vars->SelectVariableRow(writableFirst ? 1 : 0);
    EXPECT_FALSE(vars->SetSelected("6"));
    EXPECT_EQ(fixed, 2u);
}

// A connection's fields reach the window through the network's registrar: they are listed
// with their values, and nothing typed into the window changes them.
TEST_F(VarsService, AConnectionsFieldsAreShownButCannotBeSet) {
    ZumiNetworkManager::InstallNetDebugVars();
    struct Fields {
        int32_t status = 5;
        uint32_t table = 7;
    } c;
    const ZumiNetDebugVars net = ZumiNetDebugVars::Get();
    ASSERT_TRUE(net.registerObject && net.addVariable && net.unregisterObject);
    net.registerObject(&c, "ZumiConnection", "ZumiConnection");
    net.addVariable(&c, &c.status, "connect status", ZumiNetDebugVars::Type::kInt32);
    net.addVariable(&c, &c.table, "Cert.Msg table", ZumiNetDebugVars::Type::kUInt32);
    vars->OnTimer();
    vars->SelectObjectRow(2);
    const auto update = vars->OnTimer();
    ASSERT_EQ(update.variables.size(), 2u);
    const bool statusFirst = static_cast<void*>(&c.status) < static_cast<void*>(&c.table);
    EXPECT_EQ(Column(update.variables, 0), (statusFirst ? std::vector<std::string>{"connect status", "Cert.Msg table"}
                                                        : std::vector<std::string>{"Cert.Msg table", "connect status"}));
    EXPECT_EQ(Column(update.variables, 2),
              (statusFirst ? std::vector<std::string>{"5", "7"} : std::vector<std::string>{"7", "5"}));
    for (int row : {0, 1}) {
        vars->SelectVariableRow(row);
        EXPECT_FALSE(vars->SetSelected("9")) << row;
    }
    EXPECT_EQ(c.status, 5);
    EXPECT_EQ(c.table, 7u);
    net.unregisterObject(&c);
    ZumiNetDebugVars::Set({});
}

// A screen share's capture input is listed in the window, by its class and the category
// "capture", for as long as it lives; with the window's service off it is not listed at all.
TEST(VarsServiceCapture, AShareCaptureInputIsListedWhileItLives) {
    struct Restore {
        ~Restore() {
            ZumiCaptureDebugVars::Set({});
            Vars::ResetForTesting();
        }
    } restore;
    ZumiInstallCaptureDebugVars();
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "service on" : "service off");
        Vars::ResetForTesting();
        auto vars = Vars::Instance();
        if (on) vars->Start(nullptr);
        std::shared_ptr<ZumiMediaInput> input = ZumiAppshareInputFactory::Instance()->Create();
        ASSERT_TRUE(input);
        const auto shown = vars->OnTimer().objects;
        if (on) {
            ASSERT_EQ(shown.size(), 3u);
            EXPECT_EQ(shown[2].columns, (std::vector<std::string>{"ZumiX11AppshareInput", "capture"}));
        } else {
            EXPECT_EQ(Column(shown, 0), (std::vector<std::string>{"(Global)", "(Unspecified)"}));
        }
        input.reset();
        const auto after = vars->OnTimer();
        EXPECT_EQ(after.objectsRebuilt, on);
        if (on) EXPECT_EQ(Column(after.objects, 0), (std::vector<std::string>{"(Global)", "(Unspecified)"}));
    }
}

}  // namespace
