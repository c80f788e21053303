// The session's smaller services: questions with time-outs (vCards, presences), vCard and
// privacy-list answers, the server's clock, TURN credential lifetimes, the demo test
// responder, the chat synchronisation state and the account-service callbacks.
#include <gloox/clientbase.h>
#include <gloox/disco.h>
#include <gloox/vcard.h>

#include <algorithm>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "ApplicationLayer/CallQuality/CallSurvey.h"
#include "ApplicationLayer/Startup/ZumiConnectionStats.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/XMPP/Extensions/EntityTimeStanza.h"
#include "ApplicationLayer/XMPP/Extensions/PushRegistration.h"
#include "ApplicationLayer/XMPP/Extensions/VCardType.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppAPI.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/xmppClientObjects.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionUi.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "Tools/Windows/ZumiClock.h"

namespace XMPP {
namespace {

// The numbers of the two tables: merge window, check interval, checks before the time-out.
constexpr uint64_t kVCardMergeMs = 3000;
constexpr std::chrono::milliseconds kVCardCheck{2000};
constexpr int kVCardChecks = 5;
constexpr uint64_t kPresenceMergeMs = 5000;
constexpr std::chrono::milliseconds kPresenceCheck{3000};
constexpr int kPresenceChecks = 7;

constexpr uint32_t kMaxTurnLifetime = 7200;
constexpr int kIceRefreshS = 3600;
constexpr int kTestResponderTries = 5;
constexpr std::chrono::milliseconds kOwnTitlesDelay{1500};

std::string UserOf(const std::string& key) { return GetAccountName(key); }

}  // namespace

// ---- vCard queries ----

bool State::setVCardQuery(VCardCallback callback, const gloox::JID& jid) {
    const std::string key = jid.bare();
    const uint64_t now = GetTickMs();
    std::vector<VCardCallback> timedOut;
    int id;
    {
        std::lock_guard<std::mutex> g(vcardQueries_.lock);
        ++vcardQueries_.counter;
        auto it = vcardQueries_.entries.find(key);
        if (it != vcardQueries_.entries.end() && ElapsedTickMs(it->second.sentAt, now) < kVCardMergeMs) {
            it->second.callbacks.push_back(std::move(callback));
            return false;
        }
        if (it != vcardQueries_.entries.end()) {
            zumiLog((ZumiFormat("XMPP: unusual timeout on vcard req for %1% after %2% ms") % key %
                     ElapsedTickMs(it->second.sentAt, now))
                        .str(),
                    0);
            if (!it->second.answered) timedOut = std::move(it->second.callbacks);
        }
        auto& entry = vcardQueries_.entries[key];
        entry = {};
        entry.callbacks.push_back(std::move(callback));
        entry.sentAt = now;
        entry.id = id = vcardQueries_.counter;
    }
    for (auto& c : timedOut) c(false, UserOf(key), "", "", "timed_out");
    ArmQueryCheck("XMPP::State::setVCardQuery", kVCardCheck, now, [this, key, id] { checkVCardQuery(key, id); });
    return true;
}

void State::checkVCardQuery(const std::string& key, int id) {
    if (gApplicationQuitting) return;
    const uint64_t now = GetTickMs();
    std::vector<VCardCallback> timedOut;
    {
        std::lock_guard<std::mutex> g(vcardQueries_.lock);
        auto it = vcardQueries_.entries.find(key);
        if (it == vcardQueries_.entries.end() || it->second.id != id) return;
        auto& entry = it->second;
        zumiLog((ZumiFormat("XMPP: timeout on vcard req for %1% id %2% after %3% ms, numTries %4%") % key % id %
                 ElapsedTickMs(entry.sentAt, now) % entry.tries)
                    .str(),
                0);
        if (++entry.tries < kVCardChecks) {
            zumiLog((ZumiFormat("XMPP: checkVCardQuery - send vcard query again to: %1%, numTries %2%") % key % entry.tries)
                        .str(),
                    2);
            entry.sentAt = now;
            FetchVCard(gloox::JID(key));
            ArmQueryCheck("XMPP::State::checkVCardQuery", kVCardCheck, now, [this, key, id] { checkVCardQuery(key, id); });
        } else {
            timedOut = std::move(entry.callbacks);
            vcardQueries_.entries.erase(it);
        }
    }
    for (auto& c : timedOut) c(false, UserOf(key), "", "", "timed_out");
}

void State::FetchVCard(const gloox::JID& jid) {
    PushRequest(FunctionReq{[this, jid] { SendVCardQuery(jid); }, "vCard"});
}

void State::SendVCardQuery(const gloox::JID& bare) {
    if (!client_ || !objects_) return;
    // Asked through the tracker, whose answer is the whole IQ: gloox's vCard manager hands on
    // only its own reading of the vCard, which drops the TYPE that tells whether the account
    // exists. The server answers for the account itself without naming a sender, which the
    // tracker takes too (the vCard manager, matching by sender, dropped that answer).
    const gloox::JID target(bare.bare());
    const bool own = target.bare() == client_->jid().bare();
    objects_->tracker.Send(NewIq(*client_, gloox::IQ::Get, target, new gloox::VCard()),
                           own ? objects_->tracker.Account() : IqTracker::Exactly(target),
                           [this, target](const gloox::IQ& answer) {
                               const bool result = answer.subtype() == gloox::IQ::Result;
                               const gloox::VCard* vcard =
                                   result ? answer.findExtension<gloox::VCard>(gloox::ExtVCard) : nullptr;
                               const VCardType* type = result ? answer.findExtension<VCardType>(kExtVCardType) : nullptr;
                               OnVCard(target, vcard, type ? type->type() : std::string());
                           },
                           own ? "the own vCard" : "a vCard");
}

bool State::GetVCard(const gloox::JID& jid, VCardCallback callback) {
    if (setVCardQuery(std::move(callback), jid)) {
        FetchVCard(gloox::JID(jid.bare()));
        return true;
    }
    zumiLog((ZumiFormat("XMPP: vcardRequest already pending on %1%, callback appended") % jid.bare()).str(), 2);
    return false;
}

void State::handleVCard(const gloox::JID& jid, const gloox::VCard* vcard) { OnVCard(jid, vcard, std::string()); }

void State::OnVCard(const gloox::JID& jid, const gloox::VCard* vcard, const std::string& type) {
    lastPing_ = GetTickMs();
    pingUnanswered_ = false;
    std::vector<VCardCallback> callbacks;
    {
        std::lock_guard<std::mutex> g(vcardQueries_.lock);
        auto it = vcardQueries_.entries.find(jid.bare());
        if (it != vcardQueries_.entries.end()) {
            callbacks = std::move(it->second.callbacks);
            vcardQueries_.entries.erase(it);
        }
    }
    const std::string name = JidAccountName(jid);
    if (!vcard) {
        zumiLog((ZumiFormat("XMPP::State::handleVCard: no vCard for %1%") % name).str(), 2);
        for (auto& c : callbacks) c(false, name, "", "", "");
        return;
    }
    const std::string given = vcard->name().given, family = vcard->name().family;
    if (!callbacks.empty()) {
        for (auto& c : callbacks)
            zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "XMPP::State::handleVCard")
                .submit([c, name, given, family, type] { c(!type.empty(), name, given, family, type); });
        return;
    }
    // The account as the user typed it at sign-in may differ in case from the answer's
    // address, which the server gives in its prepared form: both are compared in that form.
    if (name != AccountName() && name != JidAccountName(gloox::JID(Jid()))) return;
    // The titles of the user's own video windows show the names below; the windows opened with
    // the account name while the vCard was on its way. The retitle is due from the vCard's
    // arrival: it is scheduled before the names are published, so whoever reads the new names
    // finds it already on its way.
    const UID own{gloox::JID(jid.bare())};
    PostAfter("updateVideoWindowTitles", kOwnTitlesDelay, [own] {
        if (const auto update = SessionHooks::Get().updateVideoWindowTitles) update(own);
    });
    // The user's own names.
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    rs.ownFirstName = given;
    rs.ownLastName = family;
    rs.ownDisplayName = !given.empty() && !family.empty() ? given + " " + family
                        : !given.empty()                  ? given
                        : !family.empty()                 ? family
                                                          : AccountName();
}

void State::handleVCardResult(VCardContext context, const gloox::JID& jid, gloox::StanzaError se) {
    zumiLog((ZumiFormat("XMPP::State::handleVCardResult: Store vcard result for jid %s: %d") % jid.full() %
             static_cast<int>(se))
                .str(),
            2);
    // gloox reports a fetch answered with an error here: the waiting callers learn of no vCard.
    if (context == gloox::VCardHandler::FetchVCard) handleVCard(jid, nullptr);
}

// ---- Presence queries ----

bool State::setPresenceQuery(const gloox::JID& jid, PresenceCallback callback) {
    const std::string key = jid.bare();
    const uint64_t now = GetTickMs();
    std::vector<PresenceCallback> timedOut;
    std::map<std::string, PresenceKind> known;
    int id = 0;
    {
        std::lock_guard<std::mutex> g(presenceQueries_.lock);
        ++presenceQueries_.counter;
        auto it = presenceQueries_.entries.find(key);
        if (it != presenceQueries_.entries.end() && ElapsedTickMs(it->second.sentAt, now) < kPresenceMergeMs) {
            it->second.callbacks.push_back(callback);
            known = it->second.presences;
        } else {
            if (it != presenceQueries_.entries.end()) {
                zumiLog((ZumiFormat("XMPP: unusual timeout on presence req for %1% after %2% ms") % key %
                         ElapsedTickMs(it->second.sentAt, now))
                            .str(),
                        0);
                if (!it->second.answered) timedOut = std::move(it->second.callbacks);
            }
            auto& entry = presenceQueries_.entries[key];
            entry = {};
            entry.callbacks.push_back(std::move(callback));
            entry.sentAt = now;
            entry.id = id = presenceQueries_.counter;
            callback = nullptr;
        }
    }
    if (callback) {
        // Merged: the presences already collected, delivered outside the table's lock.
        for (const auto& [resource, kind] : known)
            callback(UserOf(key), resource, PresenceToStatus(ConvertPresenceType(kind), resource, ""));
        return false;
    }
    for (auto& c : timedOut) c(UserOf(key), "", 0);
    ArmQueryCheck("XMPP::State::setPresenceQuery", kPresenceCheck, now, [this, key, id] { checkPresenceQuery(key, id); });
    return true;
}

void State::checkPresenceQuery(const std::string& key, int id) {
    if (gApplicationQuitting) return;
    const uint64_t now = GetTickMs();
    std::vector<PresenceCallback> timedOut;
    {
        std::lock_guard<std::mutex> g(presenceQueries_.lock);
        auto it = presenceQueries_.entries.find(key);
        if (it == presenceQueries_.entries.end() || it->second.id != id) return;
        auto& entry = it->second;
        if (entry.answered) {
            presenceQueries_.entries.erase(it);
            return;
        }
        zumiLog((ZumiFormat("XMPP: timeout on presence req for %1% id %2% after %3% ms, numTries %4%") % key % id %
                 ElapsedTickMs(entry.sentAt, now) % entry.tries)
                    .str(),
                0);
        if (++entry.tries < kPresenceChecks) {
            zumiLog((ZumiFormat("XMPP: checkPresenceQuery - send presence query again to: %1%, numTries %2%") % key %
                     entry.tries)
                        .str(),
                    2);
            entry.sentAt = now;
            ChatReq query;
            query.to = UID(gloox::JID(key));
            query.subject = "presencequery";
            query.body = "presencequery";
            zumiLog((ZumiFormat("XMPP: SendChat to %1% messageId |%2%|") % query.to % "").str(), 2);
            PushRequest(std::move(query));
            ArmQueryCheck("XMPP::State::checkPresenceQuery", kPresenceCheck, now,
                          [this, key, id] { checkPresenceQuery(key, id); });
        } else {
            timedOut = std::move(entry.callbacks);
            presenceQueries_.entries.erase(it);
        }
    }
    for (auto& c : timedOut) c(UserOf(key), "", 0);
}

void State::finishPresenceQuery(const std::string& bare, const std::string& resource, PresenceKind presence) {
    std::vector<PresenceCallback> callbacks;
    {
        std::lock_guard<std::mutex> g(presenceQueries_.lock);
        auto it = presenceQueries_.entries.find(bare);
        if (it != presenceQueries_.entries.end()) {
            callbacks = it->second.callbacks;
            it->second.answered = true;
            it->second.presences[resource] = presence;
        }
        if (presence == PresenceKind::Xa || presence == PresenceKind::Unavailable) presenceQueries_.entries.erase(bare);
    }
    if (callbacks.empty()) return;
    PresenceKind reported = presence;
    if (bare == gloox::JID(Jid()).bare()) {
        zumiLog((ZumiFormat("XMPP::finishPresenceQuery: Reporting self Presence::PresenceType %1%") %
                 static_cast<int>(presence))
                    .str(),
                2);
        reported = OwnPresence();
    } else if (reported == PresenceKind::Xa) {
        reported = PresenceKind::Unavailable;
    }
    const int status = PresenceToStatus(ConvertPresenceType(reported), resource, "");
    for (auto& c : callbacks) c(UserOf(bare), resource, status);
}

bool State::SendPresenceQuery(const gloox::JID& jid, PresenceCallback callback) {
    if (setPresenceQuery(jid, std::move(callback))) {
        zumiLog((ZumiFormat("XMPP: send presencequery to: %1%") % jid.bare()).str(), 2);
        PushRequest(PresenceQueryReq{UID(jid.bareJID())});
        return true;
    }
    zumiLog((ZumiFormat("XMPP: presenceRequest already pending on %1%, callback appended") % jid.bare()).str(), 2);
    return false;
}

void State::SendUnreadCountQuery(int kind, const std::string& chat) {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    // The handler sends the question itself, so that it knows the answer for one of its own.
    if (objects_) objects_->unreadCount.Request(static_cast<UnreadCount::UnreadType>(kind), chat);
}

void State::ArmQueryCheck(const char* name, std::chrono::milliseconds delay, uint64_t sentAt,
                          std::function<void()> check) {
    // Counted from the send, not from now: a check thread held up between the two must not
    // stretch the query's cadence.
    // One clock reading gives both the time passed and the due time, so a clock step between
    // two readings cannot push the check later.
    const auto now = zplat::SteadyNow();
    const uint64_t passed = ElapsedTickMs(sentAt, zplat::MonotonicMs32At(now));
    const auto rest = delay.count() > static_cast<int64_t>(passed) ? delay - std::chrono::milliseconds(passed)
                                                                    : std::chrono::milliseconds(0);
    zmt::dispatch::mouth(*queue_, name).make_scheduler_mouth(now + rest).submit(std::move(check));
}

// ---- Privacy lists (logged only) ----

void State::handlePrivacyListNames(const std::string& active, const std::string& def, const gloox::StringList& lists) {
    zumiLog("XMPP::State::handlePrivacyListNames:", 2);
    zumiLog((ZumiFormat("active list: |%s|") % active).str(), 2);
    zumiLog((ZumiFormat("default list: |%s|") % def).str(), 2);
    zumiLog("all lists:", 2);
    for (const std::string& name : lists) {
        zumiLog(name, 2);
        if (name == "ipb") zumiLog("privacy block list installed", 2);
    }
}

void State::handlePrivacyList(const std::string& name, const PrivacyList&) {
    zumiLog((ZumiFormat("handlePrivacyList: %s") % name).str(), 2);
}

void State::handlePrivacyListChanged(const std::string& name) {
    zumiLog((ZumiFormat("handlePrivacyListChanged: %s") % name).str(), 2);
}

void State::handlePrivacyListResult(const std::string& id, gloox::PrivacyListResult result) {
    zumiLog((ZumiFormat("handlePrivacyListResult: %s result: %d") % id % static_cast<int>(result)).str(), 2);
}

// ---- The server's clock ----

void State::RequestEntityTime(const std::string& address) {
    if (!client_ || !objects_) return;
    const gloox::JID target(address.empty() ? client_->jid().server() : address);
    auto iq = NewIq(*client_, gloox::IQ::Get, target, new EntityTimeStanza());
    objects_->tracker.Send(std::move(iq), IqTracker::Exactly(target),
                           [this](const gloox::IQ& answer) {
                               const auto* time = answer.findExtension<EntityTimeStanza>(kExtEntityTime);
                               if (!time || !time->valid()) return;
                               zumiLog((ZumiFormat("Receive entity time for:%1% timezone:%2% utc:%3%") %
                                        answer.from().full() % time->tzo() % time->utc())
                                           .str(),
                                       2);
                               SetServerTime(answer.from(), *time);
                           },
                           "the entity time request");
}

void State::SetServerTime(const gloox::JID& from, const EntityTimeStanza& answer) {
    if (!client_ || from.full() != client_->jid().server() || !answer.valid()) return;
    const uint64_t ms = IsoTimeToMilliseconds(answer.utc());
    if (ms == 0) return;
    serverTimeMs_ = ms;
    serverTimeTaken_ = GetTickMs();
}

uint64_t State::ServerTimeMs() const {
    const uint64_t server = serverTimeMs_;
    return server == 0 ? 0 : server + TickMsSince(serverTimeTaken_);
}

uint64_t State::SynchronizedTimeMs() const {
    const uint64_t server = ServerTimeMs();
    return server ? server : static_cast<uint64_t>(NowMilliseconds(0));
}

// ---- TURN credentials ----

void State::UpdatedIceServers(uint32_t seconds) {
    lastIceUpdate_ = zplat::MonotonicMs32();
    if (seconds != 0 && seconds < iceLifetime_) {
        iceLifetime_ = std::min(seconds, kMaxTurnLifetime);
        zumiLog((ZumiFormat("XMPP::updatedIceServers, TURN TTL updated to be %1%") % iceLifetime_.load()).str(), 2);
    }
    if (!iceWorkerPosted_.exchange(true))
        PostAfter("IceServersWorker", std::chrono::seconds(kIceRefreshS), [this] { IceServersWorker(); });
}

void State::IceServersWorker() {
    const uint64_t half = static_cast<uint64_t>(iceLifetime_ / 2) * 1000;
    if (connected_ && zplat::ElapsedMs32(lastIceUpdate_, zplat::MonotonicMs32()) > half) {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        RequestExternalServices();
    }
    if (!gApplicationQuitting)
        PostAfter("IceServersWorker", std::chrono::seconds(kIceRefreshS), [this] { IceServersWorker(); });
}

// ---- The demo test responder ----

void State::OnTestResponder(const std::string& responder) { events_.Push(TestResponderRecv{responder}); }

void State::HandleTestResponder(const std::string& text) {
    if (text == "unavailable") {
        const int tries = testResponderTries_++;
        zumiLog((ZumiFormat("HandleTestResponder: unavailable, num tries = %1%") % tries).str(), 1);
        if (tries + 1 < kTestResponderTries) {
            PushRequest(TestResponderReq{AccountName()});
            return;
        }
        zumiLog((ZumiFormat("HandleTestResponder: giving up after %1% tries") % (tries + 1)).str(), 1);
        ui::ShowMessage("Demo is busy. Please try again later.", "Busy");
        testResponderTries_ = 0;
        return;
    }
    testResponderTries_ = 0;
    // The server answered with an error: there is no one to call, and a call to nobody would
    // still lower the camera for a test call that never ends.
    if (text.empty()) {
        zumiLog("HandleTestResponder: the server named no test responder", 1);
        ui::ShowMessage("Demo is busy. Please try again later.", "Busy");
        return;
    }
    // A call to this user alone earns no survey.
    SetLastCallTestUser(text);
    if (const auto call = SessionHooks::Get().callTestUser)
        call(text);
    else
        zumiLog("XMPP: the echo-demo call needs the address book, not in this build", 1);
}

// ---- Chat synchronisation ----

bool State::IsChatSyncDone() {
    std::lock_guard<std::recursive_mutex> g(chatSyncLock_);
    return oneToOneSyncDone_ &&
           ((roomListKnown_ && unsyncedRooms_.empty()) || ZumiRuntimeSettings::Instance().disableGroupChat);
}

void State::SetOneToOneSyncDone(bool done) {
    if (done) StampConnectionMilestone(ConnectionMilestone::OneToOneSyncDone);
    {
        std::lock_guard<std::recursive_mutex> g(chatSyncLock_);
        oneToOneSyncDone_ = done;
    }
    if (done && IsChatSyncDone()) SetChatSynchronized(true);
}

void State::SetMUCRoomSynced(const std::string& room) {
    std::lock_guard<std::recursive_mutex> g(chatSyncLock_);
    if (!roomListKnown_ || unsyncedRooms_.empty()) return;
    unsyncedRooms_.erase(room);
    if (ZumiCommandLine().xmppVerbose) {
        zumiLog((ZumiFormat("XXX (?): setting MUC room %1% synced.  There are %2% remaining unsynced rooms") % room %
                 unsyncedRooms_.size())
                    .str(),
                2);
        for (const std::string& r : unsyncedRooms_)
            zumiLog((ZumiFormat("XXX (?):               MUC room %1% still unsynced") % r).str(), 2);
    }
    if (IsChatSyncDone()) SetChatSynchronized(true);
}

void State::SetChatSynchronized(bool done) {
    StampConnectionMilestone(done ? ConnectionMilestone::ChatSyncDone : ConnectionMilestone::ChatDesync);
    // Reported with the roster: chats synchronised before it (a quiet account, a large roster)
    // leave the report to the roster's processing, or it would go out twice, once without it.
    if (done && ConnectionMilestoneMs(ConnectionMilestone::RosterDone) != 0) FormatConnectionStats();
    // With every history here the rooms beyond the allowed number can be ranked and quit. Off
    // this stack: callers hold the chat sync lock, which the rooms take under their own lock.
    if (done)
        Post("XMPP::State::QuitExcessRooms", [this] {
            bool mucSub;
            {
                std::lock_guard<std::recursive_mutex> g(sessionMutex_);
                mucSub = objects_ && objects_->mucSub.supported() && objects_->mucSub.enabled();
            }
            if (mucSub) XmppGroupChatRoom::Instance().QuitExcessRooms();
        });
    const SessionHooks hooks = SessionHooks::Get();
    if (hooks.chatsSynced) hooks.chatsSynced(done);
    if (hooks.showLoading) hooks.showLoading(!done);
}

// ---- Service discovery and peers ----

void State::SetDiscoFeature(const std::string& feature, bool on) {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    if (!client_) return;
    gloox::Disco* disco = client_->disco();
    const gloox::StringList features = disco->features();
    const bool present = std::find(features.begin(), features.end(), feature) != features.end();
    if (on && !present) disco->addFeature(feature);
    if (!on) disco->removeFeature(feature);
}

std::string State::RequestSoftwareVersion(
    const UID& user, std::function<void(bool, const std::string&, const std::string&, const std::string&)> callback) {
    const auto jid = user.jid();
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    if (!objects_ || !jid) return {};
    return objects_->softwareVersion.Query(*jid, std::move(callback));
}

// ---- Account services ----

void State::SetTokenPassword(const std::string& password, bool isTokenPair) {
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        password_ = password;
        tokenSignIn_ = isTokenPair;
        if (client_) client_->setPassword(password);
    }
    // The account's web requests authenticate with the current sign-in token too.
    ZumiRuntimeSettings::Instance().SetWebApiPassword(password);
}

void State::InvalidateLoginToken(const std::string& token, const std::string& series) {
    PushRequest(InvalidateTokenReq{token, series});
}

void State::InitClinicPresence() {
    if (const auto signIn = SessionHooks::Get().clinicSignIn)
        signIn();
    else
        zumiLog("XMPP: the clinic services are not in this build", 2);
}

void State::EnablePush(const std::string& jid, const std::string& node, const std::string& secret) {
    std::string uuid = LoginSettingsStore::Read(LoginSettingsStore::Key::LoginUuid);
    if (uuid.empty()) {
        zumiLog("generateLoginUUID", 2);
        uuid = boost::uuids::to_string(boost::uuids::random_generator()());
        LoginSettingsStore::Write(LoginSettingsStore::Key::LoginUuid, uuid);
        SendAnalyticsEvent(zumi::constants::kEventSetLoginUuid, ZumiAnalyticsMessage(uuid));
    }
    PushRequest(FunctionReq{[this, jid, node, secret, uuid] {
                                if (client_) SendPushEnable(*client_, jid, node, secret, uuid);
                            },
                            "push enable"});
}

}  // namespace XMPP
