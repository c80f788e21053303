#pragma once
// Source changes while a Jingle session runs: what a local description gained or lost (sent as
// source-add and source-remove), the remote source-add and source-remove applied to the remote
// description, two small edits made before a description is used, and the rewriting of a
// remote description with one m-line per media type into one m-line per remote stream.
#include <gloox/tag.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSdp.h"

struct MediaLineInfo {
    int32_t index = 0;
    std::string mid;
    std::string media;  // "audio", "video", "application" or empty
    bool rtcpMux = false;
    std::vector<zrtc::StreamParams> streams;
};

struct SourceEntry {
    uint32_t ssrc = 0;
    std::string cname;
    std::string trackId;   // the stream's id
    std::string streamId;  // its first stream id
};

struct SsrcGroupEntry {
    std::string semantics;
    std::vector<uint32_t> ssrcs;
};

struct RidEntry {
    std::string rid;
    std::map<std::string, std::string> restrictions;
    std::string cname;
    std::string trackId;
    std::string streamId;
};

struct SourceChanges {
    int32_t index = -1;
    std::string mid;
    std::string media;
    bool rtcpMux = false;
    std::vector<SourceEntry> sources;
    std::vector<SsrcGroupEntry> ssrcGroups;
    std::vector<RidEntry> rids;
};

// ---- Local source changes ----

std::map<int32_t, MediaLineInfo> GetActiveMediaLines(const ZumiSdpPtr& description);
// What the m-lines of `first` hold beyond those of `second`, by m-line index.
std::map<int32_t, SourceChanges> DiffSources(const ZumiSdpPtr& first, const ZumiSdpPtr& second);
// The contents of a source-add (new, previous) or source-remove (previous, new); empty when
// nothing changed.
XMPP::Jingle::PluginList SourceChangesToJingle(const ZumiSdpPtr& first, const ZumiSdpPtr& second, bool initiator);

// ---- Remote source changes and description edits ----

// The sources of a source-add or source-remove element by content name. `overflow`, when
// given, is set (and reading stops) when it holds more than kMaxJingleSources sources or groups.
std::map<std::string, SourceChanges> ParseJingleSourceChanges(const gloox::Tag* jingle, bool msidOnly,
                                                              bool* overflow = nullptr);
// The first text of the changes that could not stand in its SDP line (content names, msid,
// cname, SSRC group semantics), or none.
std::optional<std::string> SourceChangesUnfitForSdp(const std::map<std::string, SourceChanges>& changes);
// Apply a source-add or source-remove to the remote description. False when the element is
// refused (over the bounds, or the description would then hold more than kMaxJingleSources
// sources) and the description is left as it was, or when a source-add stopped at an m-line
// it could not find (the changes before it stay).
bool SdpAddSource(const gloox::Tag* jingle, const ZumiSdpPtr& description);
bool SdpRemoveSource(const gloox::Tag* jingle, const ZumiSdpPtr& description);
// A new m-line for a source: a copy of the first m-line of `type`; null without one.
zrtc::ContentInfo* AddMediaSectionForSource(zrtc::MediaType type, const ZumiSdpPtr& description,
                                            const std::string& mid);
zrtc::ContentInfo* CloneMediaSection(const std::string& mid, const zrtc::ContentInfo& from, int index,
                                     const ZumiSdpPtr& description);
// The first decimal mid from `start` upwards that no m-line has.
std::string NextFreeMid(const zrtc::SessionDescription& description, size_t start);
void PreferAudioCodec(const ZumiSdpPtr& description, const std::string& name);
void PreferRedCodec(const ZumiSdpPtr& description);
void PreferOpusCodec(const ZumiSdpPtr& description);
// The directions a content-modify asks for; whether any m-line changed.
bool ApplyContentModifyDirections(const ZumiSdpPtr& description, const XMPP::Jingle::Session::Jingle& jingle,
                                  bool initiator);

// ---- One m-line per remote stream ----

// `description` rewritten against `previous` (may be null): streams keep their m-lines,
// departed ones stop receiving and free m-lines are reused. Null when the text does not parse
// or it carries more than kMaxJingleSources streams.
ZumiSdpPtr ConvertToUnifiedPlan(const ZumiSdpPtr& description, const ZumiSdpPtr& previous);
const zrtc::ContentInfo* FindMediaSectionWithStream(const std::vector<zrtc::ContentInfo>& contents,
                                                    zrtc::MediaType type, const std::string& streamId,
                                                    const zrtc::StreamParams& stream);
