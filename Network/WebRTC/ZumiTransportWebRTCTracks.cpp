// Local media tracks of a WebRTC transport: how a track gets a transceiver of the peer
// connection, how a video track is muted by its transceiver's direction, how its send
// parameters follow the resolution and the receiver's limit, and the remote streams.
// Everything but the stream observer runs on the connecting queue.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <utility>

#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiRTCStatsService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

using TracksDirection = zrtc::RtpTransceiverDirection;

void tracksEnableSending(zrtc::RtpTransceiverInterface* t) {
    switch (t->direction()) {
        case TracksDirection::kRecvOnly: t->SetDirectionWithError(TracksDirection::kSendRecv); break;
        case TracksDirection::kInactive: t->SetDirectionWithError(TracksDirection::kSendOnly); break;
        default: break;
    }
}

// True when the direction changed.
bool tracksDisableSending(zrtc::RtpTransceiverInterface* t) {
    switch (t->direction()) {
        case TracksDirection::kSendRecv: return t->SetDirectionWithError(TracksDirection::kRecvOnly).ok();
        case TracksDirection::kSendOnly: return t->SetDirectionWithError(TracksDirection::kInactive).ok();
        default: return false;
    }
}

struct TracksRateRow {
    int64_t pixels;
    int value;
};

constexpr TracksRateRow kTracksBitrateRows[] = {{2073600, 2500}, {921600, 1500}, {691200, 1200}, {518400, 950},
                                               {307200, 700},   {230400, 550},  {129600, 400},  {57600, 200},
                                               {0, 200}};
constexpr TracksRateRow kTracksLayerRows[] = {{2073600, 3}, {921600, 3}, {691200, 3}, {518400, 3}, {307200, 2},
                                             {230400, 2},  {129600, 2}, {57600, 1},  {0, 1}};

// The row with the largest pixel count not above the frame's; null when none is.
template <size_t N>
const TracksRateRow* tracksRow(const TracksRateRow (&rows)[N], int64_t pixels) {
    for (const auto& row : rows)
        if (row.pixels <= pixels) return &row;
    return nullptr;
}

bool tracksIsScreencast(const zrtc::VideoTrackInterface* track) {
    const auto* source = track ? track->GetSource() : nullptr;
    return source && source->is_screencast();
}

}  // namespace

int32_t ZumiTransportWebRTC::MaxBitrateForResolution(int32_t width, int32_t height, int32_t framerate,
                                                     bool screencast, std::optional<float> scale) {
    if (width < 0 || height < 0) return 500000;
    const int32_t fps = std::min(framerate, 60);
    const float factor = fps <= 15 ? 1.0f : static_cast<float>(fps) / 60.0f * 0.3f + 1.0f;
    const TracksRateRow* row = tracksRow(kTracksBitrateRows, int64_t(width) * int64_t(height));
    if (!row) return 500000;
    // Single precision, as the table's rates were tuned with.
    float rate = static_cast<float>(row->value) * 1000.0f * factor;
    double total = rate;
    if (screencast) {
        // A scale from the configuration file may be anything: one that is not a finite
        // positive number is left out, and the product is kept in double until it is
        // known to fit.
        double s = 1.0;
        if (scale && std::isfinite(*scale) && *scale > 0) s = *scale;
        total = double(rate) * s;
        if (fps <= 5 && total > 500000.0) total = (total - 500000.0) / 3.0 + 500000.0;
    }
    if (!(total >= 0)) return 0;
    if (total >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(total);
}

std::array<bool, 3> ZumiTransportWebRTC::ActiveSimulcastLayers(int32_t width, int32_t height, int32_t maxHeight) {
    std::array<bool, 3> active{true, true, true};
    if (width < 0 || height < 0 || maxHeight < 0) return active;
    const TracksRateRow* row = tracksRow(kTracksLayerRows, int64_t(width) * int64_t(height));
    const int count = row ? row->value : 3;
    if (count == 1 || height <= maxHeight) return active;
    for (int i = count - 1; i >= 1; --i) active[size_t(i)] = false;
    return active;
}

std::optional<double> ZumiTransportWebRTC::SingleLayerScaleDown(int32_t height, int32_t maxHeight) {
    if (height <= 0 || maxHeight <= 0 || height <= maxHeight) return std::nullopt;
    return double(height) / double(maxHeight);
}

// ---- Posting operations ----

void ZumiTransportWebRTC::AddAudioTrack(zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) {
    if (!track) return;
    p_Post([this, track] { p_AddAudioTrack(track); });
}

void ZumiTransportWebRTC::RemoveAudioTrack(zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) {
    if (!track) return;
    p_Post([this, track] { p_RemoveAudioTrack(track); });
}

void ZumiTransportWebRTC::AddVideoTrack(zrtc::scoped_refptr<zrtc::VideoTrackInterface> track,
                                        bool useTrackIdAsStreamId, VideoTrackParams params) {
    if (!track) return;
    p_Post([this, track, useTrackIdAsStreamId, params = std::move(params)] {
        p_AddVideoTrack(track, useTrackIdAsStreamId, params);
    });
}

void ZumiTransportWebRTC::RemoveVideoTrack(zrtc::scoped_refptr<zrtc::VideoTrackInterface> track,
                                           bool stopTransceiver) {
    if (!track) return;
    p_Post([this, track, stopTransceiver] { p_RemoveVideoTrack(track, stopTransceiver); });
}

void ZumiTransportWebRTC::Mute(zrtc::scoped_refptr<zrtc::VideoTrackInterface> track, bool mute) {
    if (!track) return;
    p_Post([this, track, mute] { p_Mute(track, mute); });
}

void ZumiTransportWebRTC::UpdateVideoTrackResolution(zrtc::scoped_refptr<zrtc::VideoTrackInterface> track,
                                                     int32_t width, int32_t height, int32_t framerate) {
    if (!track) return;
    p_Post([this, track, width, height, framerate] { p_UpdateVideoTrackResolution(track.get(), width, height, framerate); });
}

void ZumiTransportWebRTC::SetVideoSenderMaxHeight(zrtc::scoped_refptr<zrtc::VideoTrackInterface> track,
                                                  int32_t maxHeight) {
    if (!track) return;
    p_Post([this, track, maxHeight] { p_SetVideoSenderMaxHeight(track, maxHeight); });
}

void ZumiTransportWebRTC::SetVideoSendersMaxHeight(int32_t maxHeight) {
    p_Post([this, maxHeight] {
        for (const auto& [key, entry] : videoTracks_) p_SetVideoSenderMaxHeight(entry.first, maxHeight);
    });
}

void ZumiTransportWebRTC::SetVideoSending(bool on) {
    p_Post([this, on] {
        for (const auto& [key, entry] : videoTracks_) {
            if (!entry.second.transceiver) continue;
            auto sender = entry.second.transceiver->sender();
            zrtc::RtpParameters parameters = sender->GetParameters();
            for (auto& encoding : parameters.encodings) encoding.active = on;
            if (!sender->SetParameters(parameters).ok()) zumiLog("ZumiTransportWebRTC Failed to set transceiver sender params", 0);
            // Sending again: the layers the asked-for height allows, not all of them.
            if (on)
                if (auto record = videoSendParams_.find(entry.first->id()); record != videoSendParams_.end() && record->second.maxHeight > 0)
                    p_SetVideoSenderMaxHeight(entry.first, record->second.maxHeight);
        }
        zumiLog(std::string("ZumiTransportWebRTC: video sending ") + (on ? "on" : "paused"), 2);
    });
}

VideoTrackParams ZumiTransportWebRTC::VideoSendParams(const std::string& trackId) {
    // Read on the queue that writes it; bounded, so a stopped queue gives the default.
    auto result = std::make_shared<std::promise<VideoTrackParams>>();
    auto future = result->get_future();
    p_Post([this, trackId, result] {
        auto it = videoSendParams_.find(trackId);
        result->set_value(it == videoSendParams_.end() ? VideoTrackParams() : it->second);
    });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {};
    return future.get();
}

// ---- Bodies ----

void ZumiTransportWebRTC::p_AddAudioTrack(const zrtc::scoped_refptr<zrtc::AudioTrackInterface>& track) {
    if (audioTracks_.count(track.get())) return;
    zumiLog("WebrtcConnection::AddTrack audio", 2);
    audioTracks_[track.get()] = {track, TrackEntry{streamId_, nullptr, false}};
    audioSsrcRecords_.try_emplace(track->id());
    if (!p_Pc()) return;
    p_Report("ontrack", ZumiRTCStatsService::AddedTrackText("audio", track->id(), streamId_));
    if (pendingTracksApplied_) AttachAudioTrack(track.get());
}

void ZumiTransportWebRTC::p_AddVideoTrack(const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track,
                                          bool useTrackIdAsStreamId, const VideoTrackParams& params) {
    VideoTrackParams& record = videoSendParams_[track->id()];
    if (record.layers.size() != params.layers.size() || record.codec != params.codec) {
        record = params;
    } else {
        record.width = params.width;
        record.height = params.height;
        record.framerate = params.framerate;
    }
    if (videoTracks_.count(track.get())) return;
    zumiLog((ZumiFormat("WebrtcConnection::AddTrack video %1%") % track->id()).str(), 2);
    const std::string streamId = useTrackIdAsStreamId ? track->id() : streamId_;
    videoTracks_[track.get()] = {track, TrackEntry{streamId, nullptr, false}};
    if (!p_Pc()) return;
    p_Report("ontrack", ZumiRTCStatsService::AddedTrackText("video", track->id(), streamId));
    if (pendingTracksApplied_) AttachVideoTrack(track.get());
}

void ZumiTransportWebRTC::AttachAudioTrack(const zrtc::AudioTrackInterface* track) {
    auto it = audioTracks_.find(track);
    if (it == audioTracks_.end()) return;
    p_AttachTrack(it->second.first.get(), it->second.second, false);
}

void ZumiTransportWebRTC::AttachVideoTrack(const zrtc::VideoTrackInterface* track) {
    auto it = videoTracks_.find(track);
    if (it == videoTracks_.end()) return;
    p_AttachTrack(it->second.first.get(), it->second.second, true);
}

void ZumiTransportWebRTC::p_AttachTrack(zrtc::MediaStreamTrackInterface* track, TrackEntry& entry, bool video) {
    auto pc = p_Pc();
    if (!pc) return;
    auto& byId = video ? videoTransceiversById_ : audioTransceiversById_;
    const std::string id = track->id();
    const zrtc::MediaType kind = video ? zrtc::MEDIA_TYPE_VIDEO : zrtc::MEDIA_TYPE_AUDIO;

    // The transceiver this track id had before.
    if (auto known = byId.find(id); known != byId.end() && known->second) {
        zrtc::scoped_refptr<zrtc::RtpTransceiverInterface> t = known->second;
        if (t->sender()->SetTrack(track)) {
            if (video) t->sender()->SetStreams({entry.streamId});
            tracksEnableSending(t.get());
            entry.transceiver = t;
            if (video) ReapplyVideoSendParameters(static_cast<const zrtc::VideoTrackInterface*>(track));
            OnRenegotiationNeeded();
            return;
        }
        zumiLog("[ZumiTransportWebRTC] failed to reuse transceiver", 0);
    }

    // A section made up front for the kind, negotiated as sending, takes the track: audio goes
    // out on the stream the other side already knows, with no exchange at all. Its SSRC
    // becomes the track's own for the descriptions that follow, so none of them moves the
    // stream to SSRCs the other side never heard of.
    if (mediaSectionsUpFront_) {
        for (auto& t : pc->GetTransceivers()) {
            if (t->media_type() != kind || t->stopped() || t->sender()->track() || !t->mid()) continue;
            const auto current = t->current_direction();
            if (!current || !zrtc::RtpTransceiverDirectionHasSend(*current)) continue;
            if (t->sender()->stream_ids() != std::vector<std::string>{entry.streamId}) continue;
            if (std::any_of(byId.begin(), byId.end(), [&](const auto& held) { return held.second == t; })) continue;
            const uint32_t ssrc = t->sender()->ssrc();
            if (!t->sender()->SetTrack(track)) continue;
            zumiLog((ZumiFormat("WebrtcConnection: %1% %2% goes on the section %3% negotiated for it") %
                     (video ? "video" : "audio") % id % *t->mid())
                        .str(),
                    2);
            if (video) {
                VideoTrackParams& record = videoSendParams_[id];
                record.ssrcs = {ssrc};
                record.ssrcGroups.clear();
            } else {
                SsrcRecord& record = audioSsrcRecords_[id];
                record.ssrcs = {ssrc};
                record.ssrcGroups.clear();
            }
            byId[id] = t;
            entry.transceiver = t;
            if (video) {
                ReapplyVideoSendParameters(static_cast<const zrtc::VideoTrackInterface*>(track));
                // A section whose description named no stream of ours (the media stack leaves
                // out the SSRC of a video section answered before its track came): the other
                // side (a conference's focus, which tells everyone else) learns of the picture
                // only from an exchange. Left for the next change to ask for one, nobody saw
                // this participant until someone came or went.
                const zrtc::SessionDescriptionInterface* local = pc->local_description();
                const zrtc::ContentInfo* content =
                    local && local->description() ? local->description()->GetContentByName(*t->mid()) : nullptr;
                const zrtc::MediaContentDescription* m = content ? content->media_description() : nullptr;
                if (m && m->streams.empty()) OnRenegotiationNeeded();
            }
            return;
        }
    }

    zrtc::scoped_refptr<zrtc::RtpTransceiverInterface> taken;
    if (reuseIdleTransceivers_) {
        for (auto& t : pc->GetTransceivers()) {
            if (t->sender()->track() || t->media_type() != kind || !t->mid()) continue;
            if (!video) {
                zumiLog((ZumiFormat("webrtc using audio stream id: %1%") % entry.streamId).str(), 2);
                t->sender()->SetStreams({entry.streamId});
                if (!t->sender()->SetTrack(track)) {
                    zumiLog("[ZumiTransportWebRTC] failed to reuse idle transceiver", 0);
                    continue;
                }
            } else {
                if (!t->sender()->SetTrack(track)) {
                    zumiLog("[ZumiTransportWebRTC] failed to reuse idle transceiver", 0);
                    continue;
                }
                t->sender()->SetStreams({entry.streamId});
                zumiLog((ZumiFormat("webrtc using video stream id: %1%") % entry.streamId).str(), 2);
            }
            taken = t;
            break;
        }
        if (taken) {
            for (auto it = byId.begin(); it != byId.end();)
                it = (it->first != id && it->second == taken) ? byId.erase(it) : std::next(it);
            entry.transceiver = taken;
            // Its parameters can only be applied once the next exchange has made it ours.
            if (video) entry.paramsPending = true;
            tracksEnableSending(taken.get());
            OnRenegotiationNeeded();
        }
    }

    // A new transceiver waits for the end of an exchange under way. The media stack makes the
    // answer to a remote offer on its own thread, after the answer was asked for: a
    // transceiver made meanwhile can still be given a section of that offer, and one the other
    // side only sends on (a conference's focus announcing another participant's camera, sent
    // to us only) is answered receiving only, where the track never goes out and no later
    // exchange moves it. Made once the exchange has ended, it gets a section of its own in the
    // offer that follows.
    if (!taken && p_ExchangeUnderWay()) {
        if (!entry.awaitsExchange)
            zumiLog((ZumiFormat("WebrtcConnection: %1% %2% waits for the exchange under way before it gets a section") %
                     (video ? "video" : "audio") % id)
                        .str(),
                    2);
        entry.awaitsExchange = true;
        return;
    }

    if (!taken) {
        zrtc::RtpTransceiverInit init;
        init.direction = TracksDirection::kSendRecv;
        init.stream_ids = {entry.streamId};
        if (video) {
            init.send_encodings = p_BuildVideoSendEncodings(static_cast<const zrtc::VideoTrackInterface*>(track));
        } else {
            zrtc::RtpEncodingParameters encoding;
            encoding.rid = "audio";
            encoding.bitrate_priority = 3.0;
            init.send_encodings.push_back(encoding);
        }
        // The peer connection asks for the exchange itself.
        auto made = pc->AddTransceiver(zrtc::scoped_refptr<zrtc::MediaStreamTrackInterface>(track), init);
        // A track without a section never goes out, and nothing else would say so.
        if (!made.ok()) {
            zumiLog("WebrtcConnection: no section for " + id + ": " + made.error().message(), 0);
            return;
        }
        taken = made.value();
    }
    byId[id] = taken;
    entry.transceiver = taken;
}

std::vector<zrtc::RtpEncodingParameters> ZumiTransportWebRTC::p_BuildVideoSendEncodings(
    const zrtc::VideoTrackInterface* track) {
    auto it = videoSendParams_.find(track->id());
    // More than one layer: the layers come from the description's SSRC groups.
    if (it == videoSendParams_.end() || it->second.layers.size() > 1) return {};
    const VideoTrackParams& record = it->second;
    const bool screencast = tracksIsScreencast(track);
    zrtc::RtpEncodingParameters encoding;
    if (screencast) encoding.bitrate_priority = 2.0;
    encoding.max_bitrate_bps = MaxBitrateForResolution(
        record.width, record.height, record.framerate, screencast,
        env_.screenShareBandwidthScale ? env_.screenShareBandwidthScale() : std::nullopt);
    encoding.min_bitrate_bps = 0;
    if (record.framerate > 0) encoding.max_framerate = record.framerate;
    return {encoding};
}

void ZumiTransportWebRTC::p_RemoveAudioTrack(const zrtc::scoped_refptr<zrtc::AudioTrackInterface>& track) {
    auto it = audioTracks_.find(track.get());
    if (it == audioTracks_.end()) return;
    zumiLog((ZumiFormat("WebrtcConnection::RemoveTrack audio %1%") % track->id()).str(), 2);
    p_Report("removetrack", ZumiRTCStatsService::TrackText("audio", track->id()));
    bool changed = false;
    if (p_Pc() && it->second.second.transceiver) changed = tracksDisableSending(it->second.second.transceiver.get());
    audioTracks_.erase(it);
    // The media stack keeps offering a negotiated direction and only stops sending; the
    // exchange that tells the other side is asked for here, once per real change.
    if (changed) OnRenegotiationNeeded();
}

void ZumiTransportWebRTC::p_RemoveVideoTrack(const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track,
                                             bool stopTransceiver) {
    auto it = videoTracks_.find(track.get());
    if (it != videoTracks_.end()) {
        zumiLog((ZumiFormat("WebrtcConnection::RemoveTrack video %1%") % track->id()).str(), 2);
        p_Report("removetrack", ZumiRTCStatsService::TrackText("video", track->id()));
        auto& t = it->second.second.transceiver;
        if (p_Pc() && t) {
            t->sender()->SetTrack(nullptr);
            tracksDisableSending(t.get());
        }
        videoTracks_.erase(it);
        OnRenegotiationNeeded();
        return;
    }
    if (!stopTransceiver) return;
    auto known = videoTransceiversById_.find(track->id());
    if (known == videoTransceiversById_.end() || !known->second) return;
    const auto d = known->second->direction();
    if (d != TracksDirection::kSendOnly && d != TracksDirection::kInactive) return;
    known->second->StopStandard();
    known->second->sender()->SetTrack(nullptr);
    OnRenegotiationNeeded();
}

void ZumiTransportWebRTC::p_Mute(const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track, bool mute) {
    auto it = videoTracks_.find(track.get());
    if (it == videoTracks_.end() || !it->second.second.transceiver) return;
    auto& t = it->second.second.transceiver;
    zumiLog((ZumiFormat("ZumiTransportWebRTC::Mute video %1% %2% by changing transceiver direction") % track->id() %
             (mute ? 1 : 0))
                .str(),
            2);
    const auto d = t->direction();
    const bool receiving = d == TracksDirection::kSendRecv || d == TracksDirection::kRecvOnly;
    const auto wanted = mute ? (receiving ? TracksDirection::kRecvOnly : TracksDirection::kInactive)
                             : (receiving ? TracksDirection::kSendRecv : TracksDirection::kSendOnly);
    // A repeated mute or unmute changes nothing and needs no exchange.
    if (wanted == d) return;
    t->SetDirectionWithError(wanted);
    OnRenegotiationNeeded();
}

bool ZumiTransportWebRTC::p_UpdateVideoTrackResolution(const zrtc::VideoTrackInterface* track, int32_t width,
                                                       int32_t height, int32_t framerate) {
    auto record = videoSendParams_.find(track->id());
    if (record == videoSendParams_.end()) return false;
    record->second.width = width;
    record->second.height = height;
    record->second.framerate = std::min(framerate, 30);
    auto it = videoTracks_.find(track);
    if (it == videoTracks_.end() || !it->second.second.transceiver) return false;
    auto sender = it->second.second.transceiver->sender();
    zrtc::RtpParameters parameters = sender->GetParameters();
    const bool screencast = tracksIsScreencast(track);
    if (parameters.encodings.size() == 1) {
        auto& e = parameters.encodings.front();
        e.bitrate_priority = screencast ? 2.0 : 1.0;
        e.max_bitrate_bps = MaxBitrateForResolution(
            width, height, framerate, screencast,
            env_.screenShareBandwidthScale ? env_.screenShareBandwidthScale() : std::nullopt);
        if (framerate > 0) e.max_framerate = framerate;
        // A new size of a track sent as one layer of several asked for keeps within the
        // receiver's limit.
        if (record->second.layers.size() > 1)
            e.scale_resolution_down_by = SingleLayerScaleDown(height, record->second.maxHeight);
        zumiLog((ZumiFormat("ZumiTransportWebRTC::p_UpdateVideoTrackResolution bitrate_priority: %1% max_bitrate_bps: "
                            "%2% max_framerate: %3%") %
                 e.bitrate_priority % *e.max_bitrate_bps % framerate)
                    .str(),
                2);
    }
    if (!sender->SetParameters(parameters).ok()) zumiLog("ZumiTransportWebRTC Failed to set transceiver sender params", 0);
    return !parameters.encodings.empty();
}

bool ZumiTransportWebRTC::ReapplyVideoSendParameters(const zrtc::VideoTrackInterface* track) {
    auto record = videoSendParams_.find(track->id());
    if (record == videoSendParams_.end()) return false;
    const VideoTrackParams r = record->second;
    return p_UpdateVideoTrackResolution(track, r.width, r.height, r.framerate);
}

void ZumiTransportWebRTC::p_SetVideoSenderMaxHeight(const zrtc::scoped_refptr<zrtc::VideoTrackInterface>& track,
                                                    int32_t maxHeight) {
    auto record = videoSendParams_.find(track->id());
    if (record == videoSendParams_.end()) return;
    record->second.maxHeight = maxHeight;
    auto it = videoTracks_.find(track.get());
    if (it == videoTracks_.end() || !it->second.second.transceiver) return;
    auto sender = it->second.second.transceiver->sender();
    zrtc::RtpParameters parameters = sender->GetParameters();
    if (parameters.encodings.size() == 1 && record->second.layers.size() > 1) {
        // The layers asked for go out as one here: what switching the upper layers off
        // would give the receiver, scaling the one layer down gives it.
        parameters.encodings.front().scale_resolution_down_by =
            SingleLayerScaleDown(record->second.height, maxHeight);
        zumiLog((ZumiFormat("ZumiTransportWebRTC::SetVideoSenderMaxHeight %1%: %2% rows at most, scaled down by %3%") %
                 track->id() % maxHeight % parameters.encodings.front().scale_resolution_down_by.value_or(1.0))
                    .str(),
                2);
        if (!sender->SetParameters(parameters).ok()) zumiLog("ZumiTransportWebRTC Failed to set transceiver sender params", 0);
        return;
    }
    if (parameters.encodings.size() != 3) return;
    const auto active = ActiveSimulcastLayers(record->second.width, record->second.height, maxHeight);
    for (size_t i = 0; i < 3; ++i) parameters.encodings[i].active = active[i];
    sender->SetParameters(parameters);
}

void ZumiTransportWebRTC::p_AttachPendingTracks() {
    if (pendingTracksApplied_ || !p_Pc()) return;
    pendingTracksApplied_ = true;
    p_AttachHeldTracks(false);
}

bool ZumiTransportWebRTC::p_ExchangeUnderWay() {
    std::lock_guard lock(negotiationMutex_);
    return processingOfferAnswer_;
}

void ZumiTransportWebRTC::p_AttachTracksAwaitingExchange() {
    if (!pendingTracksApplied_ || !p_Pc()) return;
    p_AttachHeldTracks(true);
}

// Every held track, or only those that waited for an exchange, each then no longer waiting.
// Collected before any is attached: an attach looks its track up in these maps again.
void ZumiTransportWebRTC::p_AttachHeldTracks(bool onlyAwaiting) {
    std::vector<const zrtc::AudioTrackInterface*> audio;
    std::vector<const zrtc::VideoTrackInterface*> video;
    for (auto& [track, held] : audioTracks_)
        if (std::exchange(held.second.awaitsExchange, false) || !onlyAwaiting) audio.push_back(track);
    for (auto& [track, held] : videoTracks_)
        if (std::exchange(held.second.awaitsExchange, false) || !onlyAwaiting) video.push_back(track);
    for (auto* track : audio) AttachAudioTrack(track);
    for (auto* track : video) AttachVideoTrack(track);
}

// A track added while its own offer was still out can lose that offer to the other side's
// (a conference's focus announcing a participant's camera in a new section, offered as sent
// to us only): the media stack then gives the track's transceiver, not yet tied to a section,
// to that section, answered as receiving, and the track never goes out while every exchange
// after agrees with it. Said once per track: moving the track to a section of its own makes
// the next exchange grant sending on that section too, which webrtcbin refuses as a
// direction change, and the endpoint reconnects.
void ZumiTransportWebRTC::p_ReportTracksOnReceiveOnlySections() {
    auto pc = p_Pc();
    if (!pendingTracksApplied_ || !pc) return;
    // Whether the other side's description has the section and takes nothing on it.
    const auto remoteOnlySends = [&pc](const std::optional<std::string>& mid) {
        const zrtc::SessionDescriptionInterface* remote = pc->remote_description();
        const zrtc::ContentInfo* c =
            mid && remote && remote->description() ? remote->description()->GetContentByName(*mid) : nullptr;
        return c && !c->rejected && c->media_description() && !c->media_description()->is_receiving();
    };
    const auto report = [&](auto& tracks, bool video) {
        for (auto& [key, held] : tracks) {
            TrackEntry& entry = held.second;
            const auto& t = entry.transceiver;
            if (!t || entry.reportedReceiveOnly || !zrtc::RtpTransceiverDirectionHasSend(t->direction())) continue;
            const auto current = t->current_direction();
            if (!current || zrtc::RtpTransceiverDirectionHasSend(*current) || *current == TracksDirection::kInactive ||
                *current == TracksDirection::kStopped || !remoteOnlySends(t->mid()))
                continue;
            entry.reportedReceiveOnly = true;
            zumiLog((ZumiFormat("WebrtcConnection: %1% %2% was given section %3%, which only receives: it does not go "
                                "out") %
                     (video ? "video" : "audio") % held.first->id() % t->mid().value_or("?"))
                        .str(),
                    0);
        }
    };
    report(audioTracks_, false);
    report(videoTracks_, true);
}

void ZumiTransportWebRTC::p_ReapplyPendingVideoParameters() {
    for (auto& [track, held] : videoTracks_)
        if (held.second.paramsPending) held.second.paramsPending = !ReapplyVideoSendParameters(track);
}

// The peer connection is gone: every track loses its transceiver (its sender leaves the
// peer connection when that still exists) and is attached again after the next peer
// connection's first exchange. Registrations, SSRCs and send parameters stay.
void ZumiTransportWebRTC::p_ResetTracks(const zrtc::scoped_refptr<zrtc::PeerConnectionInterface>& pc) {
    pendingTracksApplied_ = false;
    auto detach = [&](TrackEntry& entry) {
        // Every track is attached again after the next peer connection's first exchange.
        entry.awaitsExchange = false;
        if (!entry.transceiver) return;
        if (pc) pc->RemoveTrackOrError(entry.transceiver->sender());
        entry.transceiver = nullptr;
    };
    for (auto& [track, held] : audioTracks_) detach(held.second);
    for (auto& [track, held] : videoTracks_) detach(held.second);
    audioTransceiversById_.clear();
    videoTransceiversById_.clear();
}

// ---- Remote streams ----

void ZumiTransportWebRTC::p_OnAddStream(zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) {
    if (!stream) return;
    std::lock_guard lock(streamMutex_);
    if (std::find(remoteStreams_.begin(), remoteStreams_.end(), stream) == remoteStreams_.end())
        remoteStreams_.push_back(stream);
    p_Report("onaddstream", ZumiRTCStatsService::StreamText(*stream));
    if (auto observer = receiveStreamObserver_.lock()) observer->OnAddStream(this, stream);
}

void ZumiTransportWebRTC::p_OnRemoveStream(zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream) {
    if (!stream) return;
    std::lock_guard lock(streamMutex_);
    std::erase(remoteStreams_, stream);
    p_Report("onremovestream", ZumiRTCStatsService::StreamText(*stream));
    if (auto observer = receiveStreamObserver_.lock()) observer->OnRemoveStream(this, stream);
}

void ZumiTransportWebRTC::p_OnStreamTracksChanged(const zrtc::scoped_refptr<zrtc::MediaStreamInterface>& stream) {
    if (!stream) return;
    std::lock_guard lock(streamMutex_);
    if (std::find(remoteStreams_.begin(), remoteStreams_.end(), stream) == remoteStreams_.end()) return;
    if (auto observer = receiveStreamObserver_.lock()) observer->OnStreamChanged(this, stream);
}

void ZumiTransportWebRTC::p_ClearRemoteStreams() {
    std::lock_guard lock(streamMutex_);
    auto observer = receiveStreamObserver_.lock();
    for (auto& stream : remoteStreams_)
        if (observer) observer->OnRemoveStream(this, stream);
    remoteStreams_.clear();
}

void ZumiTransportWebRTC::SetReceiveStreamObserver(const std::shared_ptr<ReceiveStreamObserverInterface>& observer) {
    std::lock_guard lock(streamMutex_);
    receiveStreamObserver_ = observer;
    if (!observer) return;
    for (auto& stream : remoteStreams_) observer->OnAddStream(this, stream);
}

void ZumiTransportWebRTC::RemoveReceiveStreamObserver(const std::shared_ptr<ReceiveStreamObserverInterface>& observer) {
    std::lock_guard lock(streamMutex_);
    if (receiveStreamObserver_.lock() == observer) receiveStreamObserver_.reset();
}

size_t ZumiTransportWebRTC::RemoteStreamCount() {
    std::lock_guard lock(streamMutex_);
    return remoteStreams_.size();
}
