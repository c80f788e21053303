#include "Tools/DesignPatterns/MVC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mvctest {
using DesignPatterns::MVC::CChange;

struct ChangeStatus : CChange {
    explicit ChangeStatus(int v = 0) : value(v) {}
    const char* GetName() const override { return "ChangeStatus"; }
    int value;
};
struct ChangeClear : CChange {
    const char* GetName() const override { return "ChangeClear"; }
};
struct ChangeNoise : CChange {
    const char* GetName() const override { return "ChangeNoise"; }
};

class ContactsModel : public DesignPatterns::MVC::CModel {
public:
    int size = 3;
};

class ContactsView : public DesignPatterns::MVC::CView<ContactsModel> {
public:
    ContactsView() {
        SetChangeHandler(&ContactsView::OnStatus);
        IgnoreChange("ChangeNoise");
    }
    void OnStatus(const ChangeStatus* change) { seen.push_back("status " + std::to_string(change->value)); }
    void OnChange(const CChange* change) override { seen.push_back(std::string("other ") + change->GetName()); }

    std::vector<std::string> seen;
};
}  // namespace mvctest

namespace {

using namespace mvctest;
using Seen = std::vector<std::string>;

class MVCTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto* v : {view.get(), second.get()}) v->DetachModel();
    }

    std::shared_ptr<ContactsModel> model = std::make_shared<ContactsModel>();
    std::shared_ptr<ContactsView> view = std::make_shared<ContactsView>();
    std::shared_ptr<ContactsView> second = std::make_shared<ContactsView>();
};

TEST_F(MVCTest, ChangesReachHandlersByNameElseOnChangeUnlessIgnored) {
    ChangeStatus before(1), status(2);
    ChangeClear clear;
    ChangeNoise noise;
    model->NotifyViews(&before);  // no view yet: goes nowhere
    view->SetModel(model);
    model->NotifyViews(&status);
    model->NotifyViews(&clear);
    model->NotifyViews(&noise);
    EXPECT_EQ(view->seen, (Seen{"status 2", "other ChangeClear"}));
    EXPECT_EQ(view->GetModel()->size, 3);  // typed access to its model
}

TEST_F(MVCTest, ViewsReceiveInAttachOrderAndOnceEvenIfAttachedTwice) {
    std::vector<std::string> order;
    class OrderView : public DesignPatterns::MVC::CViewBase {
    public:
        OrderView(std::vector<std::string>& order, std::string name) : m_order(order), m_name(std::move(name)) {}
        void OnChange(const CChange*) override { m_order.push_back(m_name); }

    private:
        std::vector<std::string>& m_order;
        std::string m_name;
    };
    auto first = std::make_shared<OrderView>(order, "first");
    auto last = std::make_shared<OrderView>(order, "last");
    first->SetModel(model);
    last->SetModel(model);
    first->SetModel(model);
    ChangeClear clear;
    model->NotifyViews(&clear);
    EXPECT_EQ(order, (Seen{"first", "last"}));
    first->DetachModel();
    last->DetachModel();
}

TEST_F(MVCTest, MovingAndDetachingAView) {
    auto other = std::make_shared<ContactsModel>();
    ChangeStatus status(7);
    view->SetModel(model);
    view->SetModel(other);
    model->NotifyViews(&status);
    EXPECT_TRUE(view->seen.empty());
    other->NotifyViews(&status);
    EXPECT_EQ(view->seen, (Seen{"status 7"}));

    // After detaching, the model holds no reference to the view any more.
    std::weak_ptr<ContactsView> watch = view;
    view->DetachModel();
    EXPECT_EQ(view->GetModel(), nullptr);
    other->NotifyViews(&status);
    EXPECT_EQ(view->seen.size(), 1u);
    view.reset();
    EXPECT_TRUE(watch.expired());
    view = std::make_shared<ContactsView>();
}

TEST_F(MVCTest, DetachingTheLastReferenceFromOutsideIsSafe) {
    std::weak_ptr<ContactsView> watch = view;
    view->SetModel(model);
    ContactsView* raw = view.get();
    view = std::make_shared<ContactsView>();  // the model now holds the only reference
    raw->DetachModel();
    EXPECT_TRUE(watch.expired());
}

TEST_F(MVCTest, SetModelNeedsAViewOwnedBySharedPointer) {
    ContactsView onStack;
    EXPECT_THROW(onStack.SetModel(model), std::bad_weak_ptr);
}

TEST_F(MVCTest, ChangeNamesAreTheBareClassNames) {
    EXPECT_EQ(DesignPatterns::MVC::ChangeClassName(typeid(ChangeStatus)), "ChangeStatus");
    EXPECT_EQ(DesignPatterns::MVC::ChangeClassName(typeid(DesignPatterns::MVC::CChange)), "CChange");
}

TEST_F(MVCTest, NotifiesFromSeveralThreadsWhileAnotherViewComesAndGoes) {
    class CountingView : public DesignPatterns::MVC::CViewBase {
    public:
        void OnChange(const CChange*) override { ++count; }
        std::atomic<int> count{0};
    };
    auto counting = std::make_shared<CountingView>();
    auto flapping = std::make_shared<CountingView>();
    counting->SetModel(model);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([this] {
            ChangeClear clear;
            for (int i = 0; i < 300; ++i) model->NotifyViews(&clear);
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            flapping->SetModel(model);
            flapping->DetachModel();
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counting->count.load(), 900);
    counting->DetachModel();
}

}  // namespace
