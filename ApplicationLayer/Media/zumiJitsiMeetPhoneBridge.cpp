// The conference's phone bridge (dial-in number and PIN, dial-out, keypad tones) and its
// transcriber (transcription of the room, subtitles for the local user).
#include <json/json.h>

#include <algorithm>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/json_GETer.h"
#include "Tools/dispatch/dispatch.h"

namespace {

// Compared exactly, case included. The presence code passes the account part of an occupant's real
// address here, not the nick shown in the room.
constexpr char kPhoneBridgeAccount[] = "phonebridge";
constexpr char kTranscriberDestination[] = "jitsi_meet_transcribe";
// A keypad tone as telephone gateways take it: long enough to be heard as a digit, with as
// long a gap before the next.
constexpr int kToneDurationMs = 200, kToneGapMs = 200;

// Folds only a to z, byte by byte, so the result does not depend on the locale and bytes outside
// ASCII must match exactly. It serves country keys ("us" equals "US") and the URL scheme.
bool AsciiEqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

bool IsHttps(const std::string& url) {
    return url.size() > 8 && AsciiEqualsIgnoringCase(url.substr(0, 8), "https://");
}

}  // namespace

bool ZumiJitsiMeetService::IsPhoneBridgeNick(const std::string& name) { return name == kPhoneBridgeAccount; }

// A lookup may finish after the user has moved to another conference. Its result is kept only if
// it belongs to the current meeting; otherwise number and PIN are both cleared, so the cache never
// pairs one meeting with the dial-in data of another.
void ZumiJitsiMeetService::SetPhoneBridgeInformation(const std::string& meetingJid, const std::string& number,
                                                     const std::string& pin) {
    std::lock_guard g(stateLock_);
    if (!meetingJid.empty() && meetingJid == meetingJid_) {
        m_phoneBridgeNumber = number;
        m_phoneBridgePin = pin;
    } else {
        m_phoneBridgeNumber.clear();
        m_phoneBridgePin.clear();
    }
}

// Answers from the cache when number and PIN are both known, otherwise asks the web services on a
// global queue. The thread of the callback differs accordingly: the caller's own for a cached
// answer or a missing meeting, the global queue for the rest.
void ZumiJitsiMeetService::GetPhoneBridgeInfo(PhoneBridgeSuccess onSuccess, PhoneBridgeError onError) {
    {
        std::lock_guard g(stateLock_);
        if (!meetingJid_.empty() && !m_phoneBridgeNumber.empty() && !m_phoneBridgePin.empty()) {
            // This callback runs with stateLock_ held, so it must not wait for another thread that
            // needs the lock.
            if (onSuccess) onSuccess(meetingJid_, m_phoneBridgeNumber, m_phoneBridgePin);
            return;
        }
    }
    const std::string meetingJid = GetMeetingJid();
    if (meetingJid.empty()) {
        if (onError) onError("No Available Meeting");
        return;
    }
    // The requests may outlast the service, so the task holds no strong reference. If the service
    // is gone by then, nothing is cached, but the caller still gets its number and PIN.
    std::weak_ptr<ZumiJitsiMeetService> weak = Weak();
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ZumiJitsiMeetService::GetPhoneBridgeInfo")
        .submit([weak, meetingJid, onSuccess = std::move(onSuccess), onError = std::move(onError)] {
            // The number is fetched first: without one a PIN is of no use, and the request that
            // carries the credentials is not sent.
            const std::string number = PickDialInNumber(DialInPhoneNumbers());
            if (number.empty()) {
                if (onError) onError("No Available Phone Number");
                return;
            }
            const std::string pin = DialInPinNumber(meetingJid);
            if (pin.empty()) {
                if (onError) onError("No Available PIN Number");
                return;
            }
            if (auto self = weak.lock()) self->SetPhoneBridgeInformation(meetingJid, number, pin);
            if (onSuccess) onSuccess(meetingJid, number, pin);
        });
}

// Takes the first number of the US entry and ignores other countries. If two keys differ only in
// case, the later one wins: with names sorted as DialInPhoneNumbers returns them, "US" comes
// before "us", so the list of "us" is used. An empty result makes the caller report that there is
// no number.
std::string ZumiJitsiMeetService::PickDialInNumber(const DialInNumbers& numbers) {
    std::string number;
    for (const auto& [country, list] : numbers)
        if (AsciiEqualsIgnoringCase(country, "US") && !list.empty()) number = list.front();
    return number;
}

// Reads an object "numbers" that maps a country to an array of numbers. A disabled bridge, a
// failed request or a different shape gives an empty list, which is no error of its own to the
// caller.
ZumiJitsiMeetService::DialInNumbers ZumiJitsiMeetService::DialInPhoneNumbers() {
    DialInNumbers out;
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    if (!s.enablePhoneBridge) {
        zumiLog("ZumiJitsiMeetService::DialInPhoneNumber: Phone Bridge Not Enabled", 0);
        return out;
    }
    zmt::URL_json_GETer getter;
    getter.label = "ZumiJitsiMeetService::DialInPhoneNumbers";
    if (!getter.Run(s.phoneNumberListUrl.get())) {
        zumiLog((ZumiFormat("ZumiJitsiMeetService::DialInPhoneNumber: ERROR! Got back response_code_category = %1%, "
                            "code = %2%") %
                 (getter.http_status / 100) % getter.http_status)
                    .str(),
                0);
        return out;
    }
    const Json::Value& numbers = getter.json_value["numbers"];
    // getMemberNames accepts only an object or null, so other types have to be turned away first.
    if (!numbers.isObject()) return out;
    std::vector<std::string> names = numbers.getMemberNames();
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const Json::Value& list = numbers[name];
        // One malformed country ends the reading. The names are sorted, so what was read before it
        // is returned and the countries after it are missing.
        if (!list.isArray()) {
            zumiLog("ZumiJitsiMeetService::DialInPhoneNumber did not get an array of numbers", 0);
            return out;
        }
        std::vector<std::string> texts;
        // asString throws on arrays and objects. Such an entry becomes an empty text instead,
        // which keeps the positions of the others in the list.
        for (const auto& n : list)
            texts.push_back(n.isString() || n.isNumeric() || n.isBool() ? n.asString() : std::string());
        out.emplace_back(name, std::move(texts));
    }
    return out;
}

// Escapes just the five characters that would break up or alter the query value; the rest, '@'
// included, goes as it is. For example "my room@host" becomes "my%20room@host": the space is 0x20,
// so its halves pick '2' and '0' from kHex.
std::string ZumiJitsiMeetService::DialInPinQuery(const std::string& serviceUrl, const std::string& meetingJid) {
    std::string query;
    for (char c : meetingJid) {
        if (c == '&' || c == '#' || c == '+' || c == '%' || c == ' ') {
            static const char kHex[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            query += '%';
            query += kHex[byte >> 4];
            query += kHex[byte & 0x0f];
        } else
            query += c;
    }
    return serviceUrl + "?conference=" + query;
}

// Any failure gives an empty text, which GetPhoneBridgeInfo reports as a missing PIN; the cause is
// found in the log only where a message is written below.
std::string ZumiJitsiMeetService::DialInPinNumber(const std::string& meetingJid) {
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    if (!s.enablePhoneBridge) {
        zumiLog("ZumiJitsiMeetService::DialInPinNumber: Phone Bridge Not Enabled", 0);
        return {};
    }
    const std::string service = s.dialInPinUrl.get();
    // The request carries the account's credentials: never in clear, never on to another host.
    if (!IsHttps(service)) {
        zumiLog("ZumiJitsiMeetService::DialInPinNumber: the PIN service is not https, not asked", 0);
        return {};
    }
    zmt::URL_json_GETer getter;
    getter.label = "ZumiJitsiMeetService::DialInPinNumber";
    getter.max_redirects = 0;
    getter.SetCredentials(s.userName.get(), s.GetWebApiPassword());
    if (!getter.Run(DialInPinQuery(service, meetingJid))) {
        zumiLog((ZumiFormat("ZumiJitsiMeetService::DialInPinNumber: ERROR! Got back response_code_category = %1%, "
                            "code = %2%") %
                 (getter.http_status / 100) % getter.http_status)
                    .str(),
                0);
        return {};
    }
    // The service may send the PIN as text or as a number. Text is returned unchanged, so leading
    // zeros survive; the unsigned test comes first and takes the non-negative numbers, leaving the
    // negative ones to the signed test.
    const Json::Value& id = getter.json_value["id"];
    if (id.isString()) return id.asString();
    if (id.isUInt64()) return std::to_string(id.asUInt64());
    if (id.isInt64()) return std::to_string(id.asInt64());
    return {};
}

// The request goes to the occupant "focus" of the current room. meetingJid_ is read without taking
// the lock here; InviteTranscriberIfNeeded calls this from a task on the service's queue.
void ZumiJitsiMeetService::p_SendDialOutRequest(const std::string& destination) {
    if (meetingJid_.empty()) return;
    if (auto env = ZumiJitsiMeetEnvironment::Get()) env->SendDialOut(meetingJid_ + "/focus", destination, meetingJid_);
}

// Plays the tones through the first sender of the peer connection that can take them. While the
// microphone is suppressed they are dropped without a message.
void ZumiJitsiMeetService::InsertDTMF(const std::string& tones) {
    const auto mic = ZumiConferenceMicrophone::Get();
    if (mic.isAudioSuppressed && mic.isAudioSuppressed()) return;
    zrtc::scoped_refptr<zrtc::DtmfSenderInterface> sender;
    {
        // Leaving the conference clears the sender on the queue: found and kept under the lock.
        std::lock_guard g(stateLock_);
        // A sender found once is reused by later calls without being asked again whether it can
        // send tones, until the member is cleared.
        if (!m_dtmfSender && endpoint_) {
            ZumiAutoRef<ZumiTransportWebRTC> endpoint = endpoint_;
            if (auto pc = endpoint->GetPeerConnection())
                for (const auto& s : pc->GetSenders()) {
                    auto dtmf = s ? s->GetDtmfSender() : nullptr;
                    if (dtmf && dtmf->CanInsertDtmf()) {
                        m_dtmfSender = dtmf;
                        break;
                    }
                }
        }
        // The local reference keeps the sender alive after the lock is released, even if the
        // member is cleared meanwhile.
        sender = m_dtmfSender;
    }
    if (!sender) {
        zumiLog("ZumiJitsiMeetService: Couldn't acquire DTMF sender... unable to insert DTMF", 0);
        return;
    }
    zumiLog((ZumiFormat("ZumiJitsiMeetService: Inserting DTMF: %1%, duration: %2%, inter_tone_gap: %3%") % tones %
             kToneDurationMs % kToneGapMs)
                .str(),
            2);
    // The call only queues the tones and returns before they are heard. Three digits take about
    // 1.2 s: 200 ms of tone and 200 ms of gap for each.
    if (!sender->InsertDtmf(tones, kToneDurationMs, kToneGapMs))
        zumiLog("ZumiJitsiMeetService: the DTMF sender refused the tones " + tones, 1);
}

// ---- Transcription and subtitles ----

void ZumiJitsiMeetService::SetRequestingTranscribing(bool value) {
    // This only publishes the wish in the room's metadata. transcriptionRequested_ is not touched
    // here; it follows when metadata with that flag reaches SetRoomMetaData. Without metadata
    // support neither the wish nor an invitation is sent.
    std::lock_guard g(stateLock_);
    zumiLog((ZumiFormat("ZumiJitsiMeetService: Set requesting transcribing to %1%") % value).str(), 2);
    auto env = ZumiJitsiMeetEnvironment::Get();
    if (!env || !env->RoomMetadataSupported()) {
        zumiLog("ZumiJitsiMeetService::SetRequestingTranscribing without meta data component support", 0);
        return;
    }
    if (value) InviteTranscriberIfNeeded();
    Json::Value data(Json::objectValue);
    data["isTranscribingEnabled"] = value;
    env->SetRoomMetadata(meetingJid_, "recording", data);
}

// The language is kept only while subtitles are wanted, so switching them off also forgets it.
// Both fields are set before the presence is queued, so the presence is sent after the change.
void ZumiJitsiMeetService::SetRequestingSubtitle(bool value, const std::string& language) {
    std::lock_guard g(stateLock_);
    requestingSubtitle_ = value;
    translationLanguage_ = value ? language : std::string();
    zumiLog((ZumiFormat("ZumiJitsiMeetService: Set requesting subtitle to %1%, translation language: %2%") % value %
             translationLanguage_)
                .str(),
            2);
    if (value) InviteTranscriberIfNeeded();
    Post([](ZumiJitsiMeetService& s) { s.p_SendPresence(); });
}

void ZumiJitsiMeetService::InviteTranscriberIfNeeded() {
    // The test runs when the task does, on the queue where presences are handled: a transcriber
    // that came in between the call and the task is not dialled again.
    Post([](ZumiJitsiMeetService& s) {
        if (!s.sipDialTranscriber_ || s.transcriberJoined_) return;
        zumiLog((ZumiFormat("ZumiJitsiMeetService::InviteTranscriberIfNeeded: Send Dial Out Request to %1%") %
                 kTranscriberDestination)
                    .str(),
                2);
        s.p_SendDialOutRequest(kTranscriberDestination);
    });
}

// Both conditions are needed: a transcriber that is in the room without the room having asked for
// a transcription does not count.
bool ZumiJitsiMeetService::IsTranscribing() {
    std::lock_guard g(stateLock_);
    return transcriberJoined_ && transcriptionRequested_;
}

bool ZumiJitsiMeetService::IsTranscriberJoined() {
    std::lock_guard g(stateLock_);
    return transcriberJoined_;
}

bool ZumiJitsiMeetService::IsRecorderPresent() {
    std::lock_guard g(stateLock_);
    return recorderPresent_;
}

bool ZumiJitsiMeetService::IsRequestingSubtitle() {
    std::lock_guard g(stateLock_);
    return requestingSubtitle_;
}
