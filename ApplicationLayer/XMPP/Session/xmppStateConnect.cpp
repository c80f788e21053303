// What the session does once a stream is up: its bookkeeping, the account's parameters, the
// database key kept in the server's private storage, the roster, and the sign-in's success.
#include <gloox/iq.h>
#include <gloox/tag.h>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Startup/ZumiConnectionStats.h"
#include "ApplicationLayer/Config/postLoginParameters.h"
#include "ApplicationLayer/Config/zumiRegion.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Network/ZumiNetworkChecker.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/Login/RememberedLoginPair.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/XMPP/Extensions/PrivateStorage.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppAPI.h"
#include "ApplicationLayer/XMPP/Session/xmppClientObjects.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionUi.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/Mesh/ZumiMeshCallSignals.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseKey.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseSession.h"
#include "Network/ZumiConnectionContext.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"
#include "UIAbstraction/zumiUIStatus.h"

namespace XMPP {
namespace {

const std::string kDatabaseElement = "database";
const std::string kDatabaseNs = "database:info";
// The first fetch of the account's parameters keeps trying (0: no limit) with its growing
// pauses: the session start and the welcome window wait for it. A sign-out or a lost
// connection ends it.
constexpr unsigned kFirstPostLoginAttempts = 0;

gloox::Tag DatabaseElement(const std::string& key) {
    gloox::Tag element(kDatabaseElement);
    element.setXmlns(kDatabaseNs);
    if (!key.empty()) new gloox::Tag(&element, "key", key);
    return element;
}

}  // namespace

std::string State::AccountName() const { return GetAccountName(Jid()); }

std::shared_ptr<DatabaseService> State::AccountDatabase() const {
    auto database = DatabaseService::Instance();
    return database && database->AccountName() == AccountName() ? database : nullptr;
}

std::string State::Jid() const {
    std::lock_guard<std::recursive_mutex> g(const_cast<std::recursive_mutex&>(sessionMutex_));
    return jid_;
}

void State::onConnect() {
    if (gApplicationQuitting) return;
    Post("XMPP::State::onConnect", [this] { StartSender(); });
    bool wasResumed;
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        serverStatusMessage_.clear();
        serverRetryAfter_ = 0;
        startsSinceMethodChange_ = 0;
        reconnectDelay_ = 1;
        reconnectAttempts_ = 0;
        lastWorkingMethod_ = method_;
        disconnectTime_ = 0;
        wasResumed = resumed_;
        if (client_) previousReceivedTotal_ = receivedBytes_;
    }
    lastPong_ = GetTickMs();
    pingUnanswered_ = false;
    NetworkChecker::ClearFirewallAdvice();
    const bool full = initialConnectPending_ || !wasResumed;
    if (full) {
        // The call-quality report measures the account's parameters from here.
        auto* login = new CallQualityCommands::LoginTime;
        login->tick = static_cast<uint32_t>(GetTickMs());
        CallQuality::Queue(login);
    }
    if (wasResumed) {
        zumiLog((ZumiFormat("XMPP: connected (Stream Resumed), Connection Method: %1%") % static_cast<int>(method_.load()))
                    .str(),
                2);
    } else if (const auto reset = SessionHooks::Get().resetStatus) {
        reset();
    }
    offlineHandoverDue_ = !wasResumed;
    // A stream that is not the old one resumed: the calls' sessions signalled on the old
    // stream are gone, so each call under way starts its connection over.
    if (!wasResumed)
        if (auto mesh = ZumiMeshCallSignals::Get()) mesh->OnXmppNewStream();
    SetOwnPresence(ChosenPresence());
    const int64_t connectMs = ProcessStopwatch().ElapsedMs();
    StampConnectionMilestone(ConnectionMilestone::Connected);
    zumiLog((ZumiFormat("XMPP: connected!!! (%1% ms), Connection Method: %2% Compression: %3%") % connectMs %
             static_cast<int>(method_.load()) % false)
                .str(),
            2);
    PushRequest(EntityTimeReq{});
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        resume_ = !ZumiRuntimeSettings::Instance().disableStreamResumption;
    }
    const bool initial = initialConnectPending_.exchange(false);
    const std::string account = AccountName();
    if (initial) {
        ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
        rs.signedInAccount = account;
        // Authenticated web requests take the user and password from the runtime settings; a
        // typed sign-in has set neither ("-login" has). A token sign-in has no password to give.
        if (rs.userName.get().empty()) rs.userName = UnescapeJidNode(account);
        {
            std::lock_guard<std::recursive_mutex> g(sessionMutex_);
            if (!tokenSignIn_ && rs.GetWebApiPassword().empty()) rs.SetWebApiPassword(password_);
        }
        // The pair a remembered sign-in left goes into the settings file (sealed there) only now
        // that it has signed in.
        const RememberedLoginPair remembered = RememberedLoginPair::Get();
        if (!remembered.token.empty() && !remembered.series.empty()) {
            LoginSettingsStore::Write(LoginSettingsStore::Key::AuthToken, remembered.token);
            LoginSettingsStore::Write(LoginSettingsStore::Key::AuthSeries, remembered.series);
        }
    }
    connected_ = true;
    FetchPostLoginParameters(initial);
    if (initial) {
        DiscoverServerServices();
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        if (objects_) {
            objects_->mucSub.setEnabled(true);
            objects_->mucSub.setFeature(XMLNS_ZUMI_MUC_SUBSCRIPTION);
        }
    }
    SetConnected(true);
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        if (!databaseReady_) RequestDatabaseKey(1);
    }
    RefreshRegion();
    ReportConnection("ok", static_cast<uint32_t>(connectMs));
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        const int warning = client_ ? client_->authError() : 0;
        if (warning != 0) {
            zumiLog((ZumiFormat("XMPP: auth warning: %d") % warning).str(), 1);
            ShowLoginWarning(warning);
        }
    }
    if (!pingWorkerStarted_) {
        pingWorkerStarted_ = true;
        Post("PingWorker", [this] { PingWorker(); });
    }
    if (!full) return;
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    if (databaseReady_) ContinueOnConnect();
    if (objects_ && objects_->roomHandlers) {
        objects_->roomHandlers->mucSubResult.LoadKnownGroupChats();
        objects_->mucSub.requestMucSubSupport(&objects_->roomHandlers->mucSubResult);
    }
    OnNewStream();
}

void State::FetchPostLoginParameters(bool firstOfSession) {
    const std::string user = ZumiRuntimeSettings::Instance().signedInAccount.get();
    if (firstOfSession) postLoginFetchRunning_ = false;
    // The first fetch may take long: it runs on a worker (a sign-out ends it), never on the
    // receive thread.
    if (postLoginFetchRunning_.exchange(true)) return;
    std::weak_ptr<Life> life = life_;
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "XMPP::State::onConnect").submit([this, life, user] {
        refreshPostLoginParams(user, kFirstPostLoginAttempts);
        if (auto alive = life.lock()) {
            std::lock_guard<std::mutex> g(alive->lock);
            if (alive->alive) postLoginFetchRunning_ = false;
        }
        // A room list that came before the account's limit was applied is checked against it.
        XmppGroupChatRoom::Instance().CheckRoomLimit();
        ReleaseThreadTlsState();
    });
}

void State::OnNewStream() {
    zumiLog("XMPP OnNewStream", 2);
    PushRequest(EnableCarbonsReq{});
    // A new stream: what the old one never had acknowledged goes once more on this one.
    KeepOrFailChats(TakeUndeliveredChats(false), UndeliveredChats::kKeep, "");
    if (client_) SendVCardQuery(gloox::JID(client_->jid().bare()));
    {
        std::lock_guard<std::recursive_mutex> g(chatSyncLock_);
        oneToOneSyncDone_ = false;
        roomListKnown_ = false;
        unsyncedRooms_.clear();
    }
    StampConnectionMilestone(ConnectionMilestone::ChatDesync);
    if (const auto reset = SessionHooks::Get().onStreamReset) reset();
    // A meeting held across the reconnection rejoins its conference room under a new nick, and
    // then its chat room.
    const MeetingHooks meeting = MeetingHooks::Get();
    if (meeting.regenerateNick) meeting.regenerateNick();
    if (meeting.rejoinMeetingChat) meeting.rejoinMeetingChat();
    if (databaseReady_) PushNewStreamEvent();
}

void State::PushNewStreamEvent() { events_.Push(NewStreamEvent{}); }

void State::ContinueOnConnect() {
    databaseReady_ = true;
    if (!client_ || !objects_) return;
    const std::string account = AccountName();
    std::string version;
    gloox::Roster stored;
    if (auto database = AccountDatabase()) database->LoadRoster(version, stored);
    objects_->roster.Fill(version, stored);
    if (version.empty())
        zumiLog("No roster version available to load from database.", 2);
    else
        zumiLog((ZumiFormat("Loaded roster version %1% from database.") % version).str(), 2);
    rosterDownloaded_ = false;
    const SessionHooks hooks = SessionHooks::Get();
    if (hooks.setRosterDownloaded) hooks.setRosterDownloaded(false);
    objects_->roster.Request();
    if (hooks.checkOwnAccount) hooks.checkOwnAccount(account, XmppDomain());
    RequestExternalServices();
    const UID own(client_->jid());
    UID::SetMyself(own);
    ZumiNetSetOwnUID(own.id());
    // The own user's loopback connection, so that what is sent to oneself comes back.
    ZumiNetworkManager::ConnectLocalUser(own);
    ReportSignIn();
    if (hooks.chatsSynced) hooks.chatsSynced(false);
    if (hooks.showLoading) hooks.showLoading(true);
    zumiUI::SetConnectingMessage(tr("Synchronizing...", "[Synchronizing] Synchronize Messages"));
    zumiLog("XMPP::State::onConnect: Requesting privacy list", 2);
    if (objects_->privacy) objects_->privacy->requestListNames();
    if (blockPresence_) {
        zumiLog("XMPP::State::onConnect: Blocking presence due to reconnect", 2);
        PushRequest(BlockPresenceReq{});
    }
}

void State::ReportSignIn() {
    auto login = LoginService::Instance();
    if (!login || !connected_ || !loginResultPending_.exchange(false)) return;
    zumiLog("XMPP: the account's database is ready, the sign-in succeeded", 2);
    login->OnSuccess();
}

// ---- The database key in private storage ----
// A key is made only when the server answers that it keeps none, and never replaces one it
// keeps; the database opens once the server holds the key. Unanswered or failed requests are
// asked again a few times, then the sign-in is reported as failed.

void State::RequestDatabaseKey(int attempt) {
    if (!client_ || !objects_) return;
    const int round = ++keyRound_;
    keyAnswered_ = false;
    auto iq = NewIq(*client_, gloox::IQ::Get, gloox::JID(), new PrivateStorage(DatabaseElement({})));
    objects_->tracker.Send(std::move(iq), objects_->tracker.Account(),
                           [this, attempt, round](const gloox::IQ& answer) {
                               if (round != keyRound_) return;
                               keyAnswered_ = true;
                               OnDatabaseKeyAnswer(answer, attempt);
                           },
                           "the database key request");
    ArmKeyTimeout(round, attempt);
}

void State::ArmKeyTimeout(int round, int attempt) {
    PostAfter("XMPP::State::RequestDatabaseKey", std::chrono::seconds(kKeyAnswerS), [this, round, attempt] {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        if (round != keyRound_ || keyAnswered_ || databaseReady_ || !connected_) return;
        zumiLog("XMPP: the server did not answer about the database key in time", 0);
        if (attempt < kKeyAttempts)
            RequestDatabaseKey(attempt + 1);
        else
            DatabaseKeyFailed("no answer");
    });
}

void State::OnDatabaseKeyAnswer(const gloox::IQ& iq, int attempt) {
    zumiLog("State::handlePrivateXML", 2);
    const auto* storage = iq.findExtension<PrivateStorage>(kExtPrivateStorage);
    const gloox::Tag* element = storage ? storage->element() : nullptr;
    if (iq.subtype() != gloox::IQ::Result) {
        zumiLog((ZumiFormat("Private XML request response error for id %s") % iq.id()).str(), 0);
        BookmarkCallbacks::Instance().OnRetrieveError(iq.id());
    } else if (!element) {
        zumiLog("State::handlePrivateXML(): xml was nullptr!", 2);
    } else if (element->name() == kDatabaseElement && element->xmlns() == kDatabaseNs) {
        if (databaseReady_) return;
        zumiLog("State::handlePrivateXML(): Received database info query response", 2);
        std::string key = ChildText(*element, "key");
        if (key.empty()) {
            zumiLog("State::handlePrivateXML(): Database key received from XMPP server is empty, generating new "
                    "database key and storing it on XMPP server",
                    2);
            StoreDatabaseKey(DatabaseKey::Generate().Text(), attempt);
            return;
        }
        OpenDatabase(key);
        // Our copy of the key goes as the generated one does once used.
        WipeMemory(key.data(), key.size());
        return;
    } else {
        BookmarkCallbacks::Instance().OnBookmarks(element);
    }
    // No usable answer: ask again after a pause, or give up.
    if (attempt < kKeyAttempts) {
        PostAfter("XMPP::State::RequestDatabaseKey", std::chrono::seconds(2), [this, attempt] {
            std::lock_guard<std::recursive_mutex> g(sessionMutex_);
            if (!databaseReady_ && connected_) RequestDatabaseKey(attempt + 1);
        });
    } else {
        DatabaseKeyFailed("the server's storage answered with an error");
    }
}

void State::StoreDatabaseKey(std::string key, int attempt) {
    if (!client_ || !objects_) return;
    const int round = ++keyRound_;
    keyAnswered_ = false;
    auto iq = NewIq(*client_, gloox::IQ::Set, gloox::JID(), new PrivateStorage(DatabaseElement(key)));
    objects_->tracker.Send(std::move(iq), objects_->tracker.Account(),
                           [this, key, attempt, round](const gloox::IQ& answer) {
                               if (round != keyRound_) return;
                               keyAnswered_ = true;
                               OnDatabaseKeyStored(answer, key, attempt);
                           },
                           "the database key store");
    ArmKeyTimeout(round, attempt);
}

void State::OnDatabaseKeyStored(const gloox::IQ& iq, std::string key, int attempt) {
    if (iq.subtype() == gloox::IQ::Result) {
        zumiLog((ZumiFormat("Private XML data stored successfully on XMPP server for id %s") % iq.id()).str(), 2);
        OpenDatabase(key);
        WipeMemory(key.data(), key.size());
        return;
    }
    zumiLog((ZumiFormat("Private XML store response error for id %s") % iq.id()).str(), 0);
    WipeMemory(key.data(), key.size());
    // Read again before another store: meanwhile another client may have stored a key.
    if (attempt < kKeyAttempts) {
        PostAfter("XMPP::State::RequestDatabaseKey", std::chrono::seconds(2), [this, attempt] {
            std::lock_guard<std::recursive_mutex> g(sessionMutex_);
            if (!databaseReady_ && connected_) RequestDatabaseKey(attempt + 1);
        });
    } else {
        DatabaseKeyFailed("the server did not store the new key");
    }
}

void State::OpenDatabase(const std::string& key) {
    DatabaseSessionStep(AccountName(), key);
    {
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        if (objects_ && objects_->roomHandlers) objects_->roomHandlers->mucSubResult.StoreMucSubEnabled();
    }
    ContinueOnConnect();
    PushNewStreamEvent();
}

void State::DatabaseKeyFailed(const char* why) {
    zumiLog((ZumiFormat("XMPP: the account's database key could not be obtained (%1%); the sign-in failed") % why).str(),
            0);
    if (loginResultPending_.exchange(false))
        if (auto login = LoginService::Instance()) login->OnFailed(LoginEvents::FailedReason::DirectoryUnavailable);
    zumiUI::SetConnectingMessage(tr("Connection failed", "[connect failed] Connecting Message"));
    disconnect(true);
}

void State::ShowLoginWarning(int code) {
    const char* text = nullptr;
    switch (code) {
        case 14: text = "Unable to login: token expired"; break;
        case 15: text = "Login warning: suspicious activity"; break;
        case 16: text = "Login warning: password will expire soon"; break;
        default: return;
    }
    ui::ShowErrorBox(text);
}

}  // namespace XMPP
