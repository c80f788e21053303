/*
 * Runs the address-book windows against a directory, a clock and a contacts model that the test
 * controls. SetUp puts these into process-wide hooks and TearDown takes them out again. A search
 * or invite goes through the request functions into one shared FakeDirectoryState, which records
 * it, waits while a hold is set, and then answers. The test holds, releases, counts and drains
 * requests under the same mutex, so they may run on other threads. Time moves just when a test
 * calls Advance.
 */
#pragma once
// The address-book windows offscreen: directory requests answered by the test
// (at once, or held until released), a virtual clock, alice signed in, and a
// model of her own.
#include <gtest/gtest.h>

#include <QImage>
#include <QMetaObject>
#include <QObject>
#include <QTextDocument>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../QtGUI/QtTestApplication.h"
#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ApplicationLayer/AddressBook/AddressBookSearch.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Platform/Clock.h"
#include "Windows/QtGUI/QtGUI.h"

namespace abui_test {

// A tool tip as the user reads it: Qt renders it as markup only when it looks like markup.
inline QString ShownToolTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

using AddressBookSearch::SearchResults;
using AddressBookSearch::UserT;

inline SearchResults Found(std::vector<UserT> users) {
    return SearchResults{true, std::move(users)};
}
inline UserT User(std::string un, std::string fn = "", std::string ln = "", bool inBook = false) {
    UserT u;
    u.user = std::move(un);
    u.firstName = std::move(fn);
    u.lastName = std::move(ln);
    u.inAddressBook = inBook;
    return u;
}

// What the directory answers. A held request waits until Release.
class FakeDirectoryState {
public:
    // A search copies the result when its wait ends, so an answer set while one is held is the
    // answer it returns.
    void Answer(SearchResults results) {
        std::lock_guard<std::mutex> g(lock_);
        search_ = std::move(results);
        holdSearch_ = false;
    }
    void HoldSearches() {
        std::lock_guard<std::mutex> g(lock_);
        holdSearch_ = true;
    }
    void AnswerInvites(bool sent) {
        std::lock_guard<std::mutex> g(lock_);
        invite_ = sent;
        holdInvite_ = false;
    }
    void HoldInvites() {
        std::lock_guard<std::mutex> g(lock_);
        holdInvite_ = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> g(lock_);
            // Both flags change under the lock and before the wake-up, so a waiting request cannot
            // miss the change and sleep on.
            holdSearch_ = holdInvite_ = false;
        }
        wake_.notify_all();
    }
    std::vector<std::string> Searches() {
        std::lock_guard<std::mutex> g(lock_);
        return searches_;
    }
    std::vector<std::string> Invites() {
        std::lock_guard<std::mutex> g(lock_);
        return invites_;
    }
    // Waits (bounded) until `n` searches have reached the directory->
    bool WaitForSearches(size_t n) {
        // The count covers the whole test and is never cleared: after two searches, waiting for
        // the next one takes n = 3. A held search counts already, because its query is recorded
        // before it waits. False means ten seconds passed first.
        std::unique_lock<std::mutex> g(lock_);
        return wake_.wait_for(g, std::chrono::seconds(10), [&] { return searches_.size() >= n; });
    }
    bool WaitForInvites(size_t n) {
        std::unique_lock<std::mutex> g(lock_);
        return wake_.wait_for(g, std::chrono::seconds(10), [&] { return invites_.size() >= n; });
    }
    // Waits until every request taken has answered.
    void Drain() {
        // A held request still counts as running, so call Release first or this waits out its ten
        // seconds.
        std::unique_lock<std::mutex> g(lock_);
        wake_.wait_for(g, std::chrono::seconds(10), [this] { return running_ == 0; });
    }

    // The functions keep the state alive: a task the test left behind still finds
    // it.
    static AddressBookSearch::Requests Requests(const std::shared_ptr<FakeDirectoryState>& self) {
        AddressBookSearch::Requests r;
        r.search = [self](const std::string& query, const std::string&) { return self->Search(query); };
        r.invite = [self](const std::string&, const std::string& invitee, const std::string& source) {
            return self->Invite(invitee, source);
        };
        return r;
    }

private:
    SearchResults Search(const std::string& query) {
        std::unique_lock<std::mutex> g(lock_);
        searches_.push_back(query);
        // Counted before the wait gives up the lock, so Drain sees a request that is still held.
        ++running_;
        // One condition variable serves waiters with different conditions, so the change wakes
        // them all and each checks its own.
        wake_.notify_all();
        wake_.wait(g, [this] { return !holdSearch_; });
        SearchResults out = search_;
        --running_;
        wake_.notify_all();
        return out;
    }
    bool Invite(const std::string& invitee, const std::string& source) {
        std::unique_lock<std::mutex> g(lock_);
        invites_.push_back(invitee + " " + source);
        ++running_;
        wake_.notify_all();
        wake_.wait(g, [this] { return !holdInvite_; });
        const bool sent = invite_;
        --running_;
        wake_.notify_all();
        return sent;
    }

    std::mutex lock_;
    std::condition_variable wake_;
    SearchResults search_;
    bool holdSearch_ = false, holdInvite_ = false, invite_ = true;
    int running_ = 0;
    std::vector<std::string> searches_, invites_;
};

// What the directory answers, through a handle the fixture owns.
struct FakeDirectory {
    std::shared_ptr<FakeDirectoryState> state = std::make_shared<FakeDirectoryState>();
    FakeDirectoryState* operator->() const { return state.get(); }
    AddressBookSearch::Requests Requests() const { return FakeDirectoryState::Requests(state); }
};

class AddressBookUiTest : public QtTest {
protected:
    void SetUp() override {
        settings().userName = "alice";
        settings().disableInvite = false;
        settings().disableAddressBookEdit = false;
        SetUIThemeName("");
        CAddressBookModel::SetInstance(model);
        CAddressBookControllerGUI::SetInstance(std::make_shared<CAddressBookControllerGUI>(model));
        AddressBookSearch::DropPendingInvite();
        AddressBookSearch::SetRequestsForTesting(directory.Requests());
        // The clock may be read on one thread while Advance writes it on another, hence the lock.
        // The function captures the fixture, so TearDown must remove it before the fixture dies.
        zplat::SetSteadyClockForTesting([this] {
            std::lock_guard<std::mutex> g(clockLock_);
            return now_;
        });
    }
    void TearDown() override {
        // Held requests are let go first, then waited for, and the hooks come out after that. With
        // the first two steps swapped, Drain would wait on requests that nothing releases.
        directory->Release();
        directory->Drain();
        AddressBookSearch::DropPendingInvite();
        AddressBookSearch::SetRequestsForTesting({});
        zplat::SetSteadyClockForTesting(nullptr);
        CAddressBookControllerGUI::SetInstance(nullptr);
        CAddressBookModel::SetInstance(nullptr);
        SetUIThemeName("");
        settings().ResetToDefaults();
    }
    static ZumiRuntimeSettings& settings() { return ZumiRuntimeSettings::Instance(); }

    void Advance(std::chrono::milliseconds by) {
        std::lock_guard<std::mutex> g(clockLock_);
        now_ += by;
    }
    static void Call(QObject* target, const char* slot) {
        // The slot is found by name at run time, so a misspelt or undeclared one fails here with
        // its name. ASSERT leaves just this function; the calling test goes on.
        ASSERT_TRUE(QMetaObject::invokeMethod(target, slot, Qt::DirectConnection)) << slot;
    }
    // Calls `poll` until `done` holds (each request ends within the drain's
    // limit).
    template <class Done>
    static bool PollUntil(QObject* target, const char* poll, Done done) {
        // A thousand rounds with a 5 ms sleep give at least five seconds. The condition is tested
        // before the poll, so one that holds already triggers no poll.
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            QMetaObject::invokeMethod(target, poll, Qt::DirectConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Catches a change made by the last poll.
        return done();
    }
    // The widget's picture, kept under `name` when the run names a folder for
    // pictures.
    static QImage Keep(QWidget& widget, const std::string& name) {
        widget.resize(widget.width(), widget.sizeHint().height());
        const QImage picture = widget.grab().toImage();
        if (const char* folder = std::getenv("TEST_ARTEFACT_DIR"); folder && *folder)
            picture.save(QString::fromStdString(std::string(folder) + "/" + name), "PNG");
        return picture;
    }

    FakeDirectory directory;
    std::shared_ptr<CAddressBookModel> model = std::make_shared<CAddressBookModel>();

private:
    std::mutex clockLock_;
    // Starts 1000 hours past the epoch, so a time point left at its default lies far in the past.
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

}  // namespace abui_test
