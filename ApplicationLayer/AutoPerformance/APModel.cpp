#include "ApplicationLayer/AutoPerformance/APModel.h"

#include <gloox/jid.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingUser.h"
#include "Network/WebRTC/ZumiStabilityTestService.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"
#include "Tools/Text/Utf.h"
#include "Tools/Text/ZumiFormat.h"

std::string APPrintf(const char* format, ...) {
    constexpr size_t kMostBytes = 511;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    // Cut where the buffer ended, but never inside a character: a room's or a server's
    // non-Latin name would leave half a letter that no reader of the text can decode.
    Utf8CutAtCharacter(text, kMostBytes);
    return text;
}

std::string MediaFlowName(int flow) {
    switch (flow) {
        case kMediaFlowNone: return "no_media_flow";
        case kMediaFlowP2PLegacy: return "p2p_legacy";
        case kMediaFlowJitsiVideobridge: return "jitsi_videobridge";
        case kMediaFlowP2PWebRTC: return "p2p_webrtc";
        default: return "unknown_media_flow";
    }
}

std::string APDisplayName(const std::string& displayName, const std::string& accountName) {
    if (ZumiRuntimeSettings::Instance().hideAccountNames) return displayName;
    return (ZumiFormat("%1% (%2%)") % displayName % accountName).str();
}

std::string APNames::MeetingStateName(const UID& uid) {
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    if (!meeting) return std::string();
    auto user = meeting->GetMeetingUser(uid);
    if (!user) return std::string();
    return ZumiMeetingTypes::UserMeetingStateName(user->GetState());
}

namespace {
std::string FeedText(int feedType) { return std::string(FeedTypeName(feedType)); }

std::string FeedHeader(int feedId, int feedType) {
    return (ZumiFormat("#%1% %2%") % feedId % FeedText(feedType)).str();
}

std::string AccountNameOf(const UID& uid) {
    auto jid = uid.jid();
    return jid && !jid->username().empty() ? uid.account_name() : std::string();
}

std::string FullAddress(const UID& uid) {
    auto jid = uid.jid();
    return jid ? jid->full() : std::string();
}

bool IsOwn(const UID& uid) { return !uid.IsNull() && uid == UID::myself(); }

// A sum of rates as an unsigned whole number: non-finite reads 0, the rest is kept in range.
template <class T>
T WholeKbps(double value) {
    if (!std::isfinite(value) || value <= 0) return T(0);
    constexpr double kMax = 4.0e9;
    return static_cast<T>(value < kMax ? value : kMax);
}
}  // namespace

std::string APSsrcStats::Text() const {
    return APPrintf("%s %dx%d %.0ffps %s", codec.c_str(), width, height, fps, MediaFlowName(mediaFlow).c_str());
}

std::string APInboundFeed::Text() const {
    return FeedHeader(feedId, feedType) + " " + stream.Text() + APPrintf(" %.0fkbps", recvKbps);
}

std::string APOutboundFeed::Text() const {
    if (ssrcs.empty()) return "No Feed";
    std::string text = FeedHeader(feedId, feedType) + "\n";
    bool first = true;
    for (const auto& [ssrc, s] : ssrcs) {
        if (!first) text += "\n";
        first = false;
        text += "   " + (ZumiFormat("ssrc:%1%") % ssrc).str() + " " + s.Text() +
                APPrintf(" %.0fkbps", s.mediaKbps + s.resentKbps);
    }
    return text;
}

bool APUserPerformance::GetMainCameraFeed(APSsrcStats* out) const {
    for (const auto& [key, feed] : inboundFeeds) {
        if (feed.feedType != 1) continue;
        if (out) *out = feed.stream;
        return true;
    }
    return false;
}

namespace {
struct TransportAudio {
    double loss = 0, concealment = 0;
    std::optional<double> remote;
};

TransportAudio ReadTransportAudio(const ZumiWebRTCStats& stats) {
    TransportAudio a;
    std::lock_guard<std::recursive_mutex> g(stats.Lock());
    a.loss = stats.GetAudioFractionLost();
    a.concealment = stats.GetAudioConcealmentRate();
    a.remote = stats.audioSendTotals.remoteLossFraction;
    return a;
}
}  // namespace

Json::Value APSystemSnapshot::GetUserJson(const UID& uid) const {
    const auto it = users.find(uid);
    if (it == users.end()) return Json::Value();
    const APUserPerformance& u = it->second;
    const bool own = IsOwn(uid);
    Json::Value o(Json::objectValue);
    o["display_name"] = APDisplayName(u.displayName, AccountNameOf(uid));
    o["meeting_state"] = APNames::MeetingStateName(uid);
    o["p2p_connection_type"] = u.localConnectionType;
    o["p2p_remote_connection_type"] = u.remoteConnectionType;
    o["using_proxy"] = u.proxyText;
    o["os"] = u.os;
    o["zumi_version"] = u.version;
    o["network_condition"] = ZumiStabilityTestService::ConditionName(u.networkCondition);
    o["video_bridge_region"] = u.bridgeRegion;

    Json::Value audio(Json::objectValue);
    if (u.transportStats) {
        const TransportAudio t = ReadTransportAudio(*u.transportStats);
        audio["audio_sent"] = u.audioSent;
        audio["audio_recv"] = u.audioReceived;
        audio["sample_rate_khz"] = u.sampleRate;
        audio["percent_loss"] = static_cast<double>(static_cast<float>(t.loss * 100.0));
        audio["concealment"] = static_cast<double>(static_cast<float>(t.concealment * 100.0));
        audio["jitter_buffer_size_ms"] = u.jitterBuffer;
    } else {
        audio["sample_rate_khz"] = u.sampleRate;
        audio["delay_estimate"] = u.delayEstimate;
        audio["percent_loss"] = u.audioLoss * 100.0;
        audio["discard_rate"] = u.audioDiscard * 100.0;
        audio["expand_rate"] = u.expandRate;
        audio["preemptive_rate"] = u.preemptiveRate;
        audio["accelerate_rate"] = u.accelerateRate;
        if (own) audio["playout_buffer_size_ms"] = u.playoutBuffer;
        audio["jitter_buffer_size_ms"] = u.jitterBuffer;
    }
    o["audio"] = audio;
    o["cpu_usage_percentage"] = u.cpu;
    o["measured_upload"] = u.measuredUpload;
    o["measured_download"] = u.measuredDownload;

    Json::Value video(Json::objectValue);
    if (own) {
        Json::Value feeds(Json::objectValue);
        for (const auto& [other, record] : users) {
            for (const auto& [number, feed] : record.outboundFeeds) {
                const std::string feedKey = std::to_string(static_cast<int>(number));
                Json::Value& f = feeds[feedKey];
                if (!f.isMember("feed_type")) f["feed_type"] = FeedText(feed.feedType);
                for (const auto& [ssrc, s] : feed.ssrcs) {
                    const std::string key = std::to_string(ssrc);
                    const double kbps = s.mediaKbps + s.resentKbps;
                    if (!f.isMember(key)) {
                        Json::Value st(Json::objectValue);
                        st["ssrc"] = ssrc;
                        st["codec"] = s.codec;
                        st["width"] = s.width;
                        st["height"] = s.height;
                        st["fps"] = s.fps;
                        st["media_flow"] = MediaFlowName(s.mediaFlow);
                        st["video_send_kbps"] = kbps;
                        st["send_to_num_users"] = 1;
                        f[key] = st;
                    } else {
                        Json::Value& st = f[key];
                        st["video_send_kbps"] = static_cast<double>(WholeKbps<uint64_t>(st["video_send_kbps"].asDouble())) + kbps;
                        st["send_to_num_users"] = st["send_to_num_users"].asInt() + 1;
                    }
                }
            }
        }
        video["outbound_feeds"] = feeds;
    } else {
        video["video_recv"] = u.videoReceived;
        Json::Value inbound(Json::arrayValue);
        for (const auto& [key, feed] : u.inboundFeeds) {
            Json::Value f(Json::objectValue);
            f["feed_id"] = feed.feedId;
            f["feed_type"] = FeedText(feed.feedType);
            f["recv_kbps"] = feed.recvKbps;
            f["codec"] = feed.stream.codec;
            f["width"] = feed.stream.width;
            f["height"] = feed.stream.height;
            f["fps"] = feed.stream.fps;
            f["media_flow"] = MediaFlowName(feed.stream.mediaFlow);
            inbound.append(f);
        }
        video["inbound_feeds"] = inbound;
        Json::Value outbound(Json::arrayValue);
        for (const auto& [number, feed] : u.outboundFeeds) {
            Json::Value f(Json::objectValue);
            f["feed_id"] = feed.feedId;
            f["feed_type"] = FeedText(feed.feedType);
            Json::Value ssrcs(Json::arrayValue);
            for (const auto& [ssrc, s] : feed.ssrcs) {
                Json::Value st(Json::objectValue);
                st["ssrc"] = ssrc;
                st["codec"] = s.codec;
                st["width"] = s.width;
                st["height"] = s.height;
                st["fps"] = s.fps;
                st["media_flow"] = MediaFlowName(s.mediaFlow);
                st["video_send_kbps"] = s.mediaKbps + s.resentKbps;
                ssrcs.append(st);
            }
            f["ssrcs"] = ssrcs;
            outbound.append(f);
        }
        video["outbound_feeds"] = outbound;
        video["video_sent"] = u.videoSent;
    }
    o["video"] = video;
    if (own || u.outboundMediaFlow == kMediaFlowJitsiVideobridge)
        o["videobridge_rtt"] = u.bridgeRoundTrip;
    else
        o["p2p_rtt"] = u.p2pRoundTrip;
    return o;
}

Json::Value APSystemSnapshot::GetStatsJson() const {
    Json::Value doc(Json::objectValue);
    Json::Value xmpp(Json::objectValue);
    xmpp["lastRecvTime"] = xmppLastReceiveTime;
    const UID self = UID::myself();
    xmpp["host"] = self.IsNull() || !self.jid() ? std::string() : self.jid()->server();
    xmpp["connection_type"] = xmppConnectionType;
    xmpp["proxy"] = xmppProxy;
    doc["xmpp"] = xmpp;
    doc["relay_server"] = relayServerText;
    doc["turn_server"] = turnServerText;
    for (const auto& [uid, record] : users) doc[FullAddress(uid)] = GetUserJson(uid);
    return doc;
}

std::string APSystemSnapshot::GetOutboundVideoText() const {
    struct Stream {
        APSsrcStats s;
        uint32_t total = 0;
        uint64_t resent = 0;
        int receivers = 0;
    };
    struct Feed {
        int feedId = 0, feedType = 0;
        std::map<uint32_t, Stream> streams;
    };
    std::map<uint8_t, Feed> feeds;
    for (const auto& [uid, record] : users) {
        for (const auto& [number, feed] : record.outboundFeeds) {
            auto [it, fresh] = feeds.try_emplace(number);
            if (fresh) {
                it->second.feedId = feed.feedId;
                it->second.feedType = feed.feedType;
            }
            for (const auto& [ssrc, s] : feed.ssrcs) {
                auto [st, first] = it->second.streams.try_emplace(ssrc);
                if (first) st->second.s = s;
                st->second.total = WholeKbps<uint32_t>(st->second.total + s.mediaKbps + s.resentKbps);
                st->second.resent = WholeKbps<uint64_t>(static_cast<double>(st->second.resent) + s.resentKbps);
                ++st->second.receivers;
            }
        }
    }
    if (feeds.empty()) return "no_outgoing_video_feeds";
    std::string text;
    bool firstFeed = true;
    for (const auto& [number, feed] : feeds) {
        if (!firstFeed) text += "\n";
        firstFeed = false;
        text += FeedHeader(feed.feedId, feed.feedType) + "\n";
        if (feed.streams.empty()) {
            text += "no ssrcs";
            continue;
        }
        bool firstStream = true;
        for (const auto& [ssrc, st] : feed.streams) {
            if (!firstStream) text += "\n";
            firstStream = false;
            text += "   " + (ZumiFormat("ssrc:%1%") % ssrc).str() + " " + st.s.Text() +
                    (ZumiFormat(" total %1%kbps to %2% endpoint(s). [%3%kbps resent ]") % st.total % st.receivers %
                     st.resent)
                        .str();
        }
    }
    return text;
}

std::string APSystemSnapshot::GetSimulcastText() const {
    const auto it = userStats.find(UID::myself());
    if (it == userStats.end()) return std::string();
    std::string text;
    bool first = true;
    for (const APStatsSource& source : it->second) {
        if (source.kind != 1 || !source.stats) continue;
        for (const auto& [id, track] : source.stats->GetVideoSendTrackStats()) {
            unsigned char feedId = 0;
            FeedType_t type = kFeedTypeMainCamera;
            if (!ZumiJitsiMeetService::ParseTrackLabel(track.trackInfo.trackId, &feedId, &type)) feedId = 0;
            if (!first) text += "\n\n";
            first = false;
            text += (ZumiFormat("#%1%") % static_cast<int>(feedId)).str();
            std::map<uint32_t, VideoLayerSendStats> layers(track.layers.begin(), track.layers.end());
            for (const auto& [ssrc, layer] : layers)
                text += "\n   " + (ZumiFormat("ssrc:%1% %2% %3%x%4% %5%kbps") % ssrc % layer.codec % layer.frameWidth %
                                   layer.frameHeight % layer.sentKbps)
                                      .str();
        }
    }
    return text;
}

std::string APSystemSnapshot::GetUserText(const UID& uid, bool detailed) const {
    const auto it = users.find(uid);
    if (it == users.end()) return std::string();
    const APUserPerformance& u = it->second;
    const bool own = IsOwn(uid);
    std::string t;
    const auto line = [&t](const std::string& piece) { t += "\n" + piece; };
    t += APDisplayName(u.displayName, AccountNameOf(uid)) + "\n";
    t += APNames::MeetingStateName(uid) + "\n";
    t += APPrintf("%s - %s%s", u.localConnectionType.c_str(), u.remoteConnectionType.c_str(), u.proxyText.c_str()) +
         "\n";
    if (!own) {
        t += (ZumiFormat("OS = %1%, version = %2%\n") % u.os % u.version).str();
        t += (ZumiFormat("region = %1%\n") % u.bridgeRegion).str();
        t += (ZumiFormat("network condition = %1%\n") % ZumiStabilityTestService::ConditionName(u.networkCondition))
                 .str();
    }
    t += "\n";
    const int audio = own ? u.audioSent : u.audioReceived;
    if (!detailed) {
        t += APPrintf("audio %dkbps (%dkHz)", audio, u.sampleRate);
        line(APPrintf("video %.0f kbps", own ? u.videoSent : u.videoReceived));
        line(APPrintf("appshare %.0f kbps", own ? u.appShareSent : u.appShareReceived));
    } else {
        if (u.transportStats) {
            const TransportAudio a = ReadTransportAudio(*u.transportStats);
            t += APPrintf("inbound audio %dkbps (%dkHz), [delay %dms] [loss %.1f%%] [concealment %.1f%%] [jitter %dms]",
                          audio, u.sampleRate, u.delayEstimate, a.loss * 100.0, a.concealment * 100.0,
                          static_cast<int>(u.jitterBuffer));
            if (!own) {
                if (a.remote)
                    t += APPrintf("\noutbound audio [%dkbps] [loss %.1f%%]", u.audioSent, *a.remote * 100.0);
                else
                    t += APPrintf("\noutbound audio [%dkbps] [loss N/A]", u.audioSent);
            }
        } else {
            const std::string base = APPrintf(
                "audio %d kbps (%d kHz) [delay %dms] [jitter %dms] [loss %.1f%%] [discard %.1f%%] [expand %.1f] "
                "[preemptive %.1f] [accelerate %.1f]",
                audio, u.sampleRate, u.delayEstimate, static_cast<int>(u.jitterBuffer), u.audioLoss * 100.0,
                u.audioDiscard * 100.0, u.expandRate, u.preemptiveRate, u.accelerateRate);
            t += own ? APPrintf("%s [playoutBufferSize %dms]", base.c_str(), u.playoutBuffer) : base;
        }
        if (own) {
            t += "\n\noutbound video stream\n" + GetOutboundVideoText() + "\n";
        } else {
            t += "\n\n" + APPrintf("inbound video streams %.0f kbps", u.videoReceived);
            for (const auto& [key, feed] : u.inboundFeeds) line(feed.Text());
            t += "\n\n" + APPrintf("outbound video streams %.0f kbps", u.videoSent);
            for (const auto& [number, feed] : u.outboundFeeds) line(feed.Text());
            t += "\n";
        }
    }
    if (own) {
        line(u.bridgeRoundTrip == 0 ? std::string("delay N/A")
                                    : APPrintf("delay %d msec (server round trip)", static_cast<int>(u.bridgeRoundTrip)));
    } else if (u.outboundMediaFlow == kMediaFlowJitsiVideobridge) {
        line(APPrintf("delay %d msec (round trip videobridge)", static_cast<int>(u.bridgeRoundTrip)));
    } else {
        line(u.p2pRoundTrip < 0 ? std::string("delay N/A") : APPrintf("delay %d msec (round trip p2p)", u.p2pRoundTrip));
    }
    line(APPrintf("cpu %d%%", u.cpu));
    line(APPrintf("measured upload: %dkbps, download: %dkbps", u.measuredUpload, u.measuredDownload));
    if (detailed) {
        t += "\n------------------";
        line(APPrintf("endpoint total received: %llu, sent: %llu bytes", static_cast<unsigned long long>(u.bytesReceived),
                      static_cast<unsigned long long>(u.bytesSent)));
        if (!own)
            line(APPrintf("\ninbound_media_flow: %s\noutbound_media_flow: %s", MediaFlowName(u.inboundMediaFlow).c_str(),
                          MediaFlowName(u.outboundMediaFlow).c_str()));
        if (u.inboundMediaFlow == kMediaFlowJitsiVideobridge) {
            if (u.bridgeRoundTrip != 0) {
                t += "\n\n------------------\nremote_to_vdeobridge_stats:";
                line(APPrintf("* upload: %dkbps, download: %dkbps upload loss: %d download loss: %d", u.bridgeUpload,
                              u.bridgeDownload, u.bridgeUploadLoss, u.bridgeDownloadLoss));
            }
            t += "\n\n------------------\nlocal_to_videobridge_stats:";
            line(APPrintf("* upload: %dkbps (audio: %dkbps, video: %dkbps)", bridgeUpload, bridgeUploadAudio,
                          bridgeUploadVideo));
            line(APPrintf("* upload loss: %.0f%%", bridgeUploadLoss * 100.0));
            line(APPrintf("* download: %dkbps (audio: %d kbps, video: %d kbps)", bridgeDownload, bridgeDownloadAudio,
                          bridgeDownloadVideo));
            line(APPrintf("* download loss: %.0f%%", bridgeDownloadLoss * 100.0));
            t += "\n\n------------------\nsimulcast_stats:\n" + GetSimulcastText();
        }
    }
    return t;
}
