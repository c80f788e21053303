/*
 * Turns the difference between two descriptions into Jingle contents, and applies the sources a
 * Jingle element adds or removes to a description in place. Outgoing, active m-lines are compared
 * by index, and what only the first description holds becomes sources and groups. Incoming, the
 * XML is read into the same SourceChanges records, keyed by content name, and its size is checked
 * before the first edit. A source whose content is not there yet can get an m-line cloned from one
 * of its type. No state is kept between calls and no lock is taken: the edits land directly in the
 * description passed in.
 */
#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSourceChanges.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JingleDescription.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSources.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

using namespace zrtc;
namespace J = XMPP::Jingle;

namespace {

const char* SourceChangesMediaText(MediaType type) {
    switch (type) {
        case MEDIA_TYPE_AUDIO: return "audio";
        case MEDIA_TYPE_VIDEO: return "video";
        case MEDIA_TYPE_DATA: return "application";
        default: return "";
    }
}

// Counts SSRCs, not streams, since one stream can hold several: a stream with SSRCs 111 and 112
// counts as two. SdpAddSource holds this total against kMaxJingleSources.
size_t SourceChangesSsrcCount(const SessionDescription& d) {
    size_t n = 0;
    for (auto& c : d.contents)
        if (auto* m = c.media_description())
            for (auto& s : m->streams) n += s.ssrcs.size();
    return n;
}

// Returns false so that a caller can log and leave in one statement.
bool SourceChangesRefuse(const char* what, const std::string& why) {
    zumiLog(std::string("[webrtc] ") + what + " refused: " + why, 0);
    return false;
}

}  // namespace

// ---- Local source changes ----

std::map<int32_t, MediaLineInfo> GetActiveMediaLines(const ZumiSdpPtr& description) {
    std::map<int32_t, MediaLineInfo> out;
    // A null or empty description counts as one without active lines, so DiffSources with it as
    // `second` reports the sources of `first` as new.
    if (!description || !description->description()) return out;
    const auto& contents = description->description()->contents;
    for (size_t i = 0; i < contents.size(); ++i) {
        const MediaContentDescription* m = contents[i].media_description();
        if (!m || m->direction == RtpTransceiverDirection::kStopped) continue;
        // A line that does not send still counts while its first stream holds an SSRC, so a mere
        // change of direction does not look like sources that went away.
        if ((m->direction == RtpTransceiverDirection::kRecvOnly ||
             m->direction == RtpTransceiverDirection::kInactive) &&
            (m->streams.empty() || !m->streams.front().has_ssrcs()))
            continue;
        MediaLineInfo info;
        info.index = static_cast<int32_t>(i);
        info.mid = contents[i].name;
        info.media = SourceChangesMediaText(m->type);
        info.rtcpMux = m->rtcp_mux;
        info.streams = m->streams;
        out.emplace(info.index, std::move(info));
    }
    return out;
}

// A one-way difference: what `first` holds and `second` lacks. With SSRCs 111 and 222 in `first`
// and 111 in `second` the result is 222; swapped, it is empty. Additions are therefore asked for
// as (new, old) and removals as (old, new).
std::map<int32_t, SourceChanges> DiffSources(const ZumiSdpPtr& first, const ZumiSdpPtr& second) {
    std::map<int32_t, SourceChanges> out;
    const auto a = GetActiveMediaLines(first);
    const auto b = GetActiveMediaLines(second);
    // Our model keeps the rids with the m-line; they count as its first stream's.
    auto sendRids = [](const ZumiSdpPtr& d, int32_t index) {
        std::vector<RidDescription> rids;
        // Neither the index nor the media description is tested here: the index must come from
        // GetActiveMediaLines for the same description, which lists only lines that have one.
        const MediaContentDescription* m = d->description()->contents[static_cast<size_t>(index)].media_description();
        for (auto& r : m->rids)
            if (r.direction == "send") rids.push_back(r);
        return rids;
    };
    for (auto& entryOfA : a) {
        // Named, not bound: the lambdas below capture them.
        const int32_t index = entryOfA.first;
        const MediaLineInfo& line = entryOfA.second;
        auto other = b.find(index);
        bool firstStream = true;
        for (auto& stream : line.streams) {
            // Without a stream id there is no msid to announce the stream by, so its SSRCs, rids
            // and groups stay out of the result.
            if (stream.stream_ids.empty()) continue;
            const StreamParams* match = nullptr;
            // Cname, stream id and track id must all agree. If a track is renamed from t1 to t2
            // and keeps SSRC 111, there is no match and 111 is reported as a change.
            if (other != b.end())
                for (auto& s : other->second.streams)
                    if (s.cname == stream.cname && s.first_stream_id() == stream.first_stream_id() &&
                        s.id == stream.id) {
                        match = &s;
                        break;
                    }
            // Makes the record at the first difference found, so an unchanged m-line is missing
            // from the result and SourceChangesToJingle writes no content for it.
            auto entry = [&]() -> SourceChanges& {
                auto [it, added] = out.try_emplace(index);
                if (added) {
                    it->second.index = index;
                    it->second.mid = line.mid;
                    it->second.media = line.media;
                    it->second.rtcpMux = line.rtcpMux;
                }
                return it->second;
            };
            for (uint32_t ssrc : stream.ssrcs)
                if (!match || !match->has_ssrc(ssrc))
                    entry().sources.push_back(SourceEntry{ssrc, stream.cname, stream.id, stream.first_stream_id()});
            // The rids belong to the m-line, so they are compared once, with its first stream that
            // has a stream id; repeating this for each stream would announce them several times.
            // `second` is read only after a match, which proves that it has an active line at this
            // index.
            if (firstStream) {
                const auto rids = sendRids(first, index);
                const auto matchRids = match ? sendRids(second, index) : std::vector<RidDescription>{};
                for (auto& r : rids)
                    if (std::find(matchRids.begin(), matchRids.end(), r) == matchRids.end())
                        entry().rids.push_back(RidEntry{r.rid, ParseRidRestrictions(r.restrictions), stream.cname,
                                                        stream.id, stream.first_stream_id()});
                firstStream = false;
            }
            // A group is compared as a whole, so one that gained or lost an SSRC is reported with
            // its full list, not just the changed number.
            for (auto& g : stream.ssrc_groups)
                if (!match ||
                    std::find(match->ssrc_groups.begin(), match->ssrc_groups.end(), g) == match->ssrc_groups.end())
                    entry().ssrcGroups.push_back(SsrcGroupEntry{g.semantics, g.ssrcs});
        }
    }
    return out;
}

// Takes the same order of arguments as DiffSources. Gives one content per changed m-line, in index
// order, and an empty list when nothing differs, so a caller can tell from it that there is
// nothing to send.
J::PluginList SourceChangesToJingle(const ZumiSdpPtr& first, const ZumiSdpPtr& second, bool initiator) {
    J::PluginList out;
    for (auto& [index, change] : DiffSources(first, second)) {
        auto d = std::make_unique<J::Description>(change.media, J::PluginList{}, change.rtcpMux);
        for (auto& s : change.sources) {
            // In an msid "-" means that the track belongs to no stream, so neither it nor an empty
            // id can name a source to the other side.
            if (s.streamId.empty() || s.streamId == "-") continue;
            auto source = std::make_unique<J::Source>();
            source->setSsrc(s.ssrc);
            source->addParameter("cname", s.cname);
            source->addParameter("msid", s.streamId + " " + s.trackId);
            d->addPlugin(std::move(source));
        }
        for (auto& g : change.ssrcGroups) d->addPlugin(std::make_unique<J::SourceGroup>(g.semantics, g.ssrcs));
        std::vector<std::string> rids;
        for (auto& r : change.rids) {
            auto source = std::make_unique<J::Source>(r.rid);
            source->addParameter("cname", r.cname);
            source->addParameter("msid", r.streamId + " " + r.trackId);
            for (auto& [name, value] : r.restrictions) source->addParameter(name, value);
            d->addPlugin(std::move(source));
            rids.push_back(r.rid);
        }
        // The group follows its sources and names them in the same order: rids "h" and "l" give
        // two rid sources, then one SIM group of both. Without rids no empty group is written.
        if (!rids.empty()) d->addPlugin(std::make_unique<J::RIDGroup>("SIM", std::move(rids)));
        J::PluginList plugins;
        plugins.push_back(std::move(d));
        out.push_back(std::make_unique<J::Content>(change.mid, std::move(plugins),
                                                   initiator ? J::Content::CInitiator : J::Content::CResponder,
                                                   J::Content::SBoth, "session"));
    }
    return out;
}

// ---- Remote source changes ----

std::map<std::string, SourceChanges> ParseJingleSourceChanges(const gloox::Tag* jingle, bool msidOnly, bool* overflow) {
    std::map<std::string, SourceChanges> out;
    // Cleared first so that an earlier value cannot linger. On overflow the map holds only what
    // was read up to the limit, so a caller must test the flag before it uses the map.
    if (overflow) *overflow = false;
    if (!jingle) return out;
    // Both totals run over the whole element, not per content, so spreading sources over many
    // contents does not raise the limit. The 64th source is still taken, the 65th ends the parse;
    // sources that msidOnly drops count too.
    size_t sources = 0, groups = 0;
    for (const gloox::Tag* content : jingle->children()) {
        if (content->name() != "content") continue;
        const std::string name = content->findAttribute("name");
        const gloox::Tag* description = content->findChild("description");
        if (!description) continue;
        const std::string media = description->findAttribute("media");
        // Contents that repeat a name share one record, which keeps the media type of the first.
        auto entry = [&]() -> SourceChanges& {
            auto [it, added] = out.try_emplace(name);
            if (added) {
                it->second.mid = name;
                it->second.media = media;
            }
            return it->second;
        };
        for (const gloox::Tag* child : description->children()) {
            if (child->name() == "source") {
                if (++sources > kMaxJingleSources) {
                    if (overflow) *overflow = true;
                    return out;
                }
                const J::Source source(child);
                auto [streamId, trackId] = SplitJingleMsid(source.findParameter("msid"));
                // The record is made before the msid test, so a content whose sources are all
                // dropped still appears, with an empty source list. SdpAddSource passes over such
                // a record.
                SourceChanges& e = entry();
                if (msidOnly && trackId.empty()) continue;
                e.sources.push_back(SourceEntry{source.ssrc(), JingleSourceCname(source, streamId), trackId, streamId});
            } else if (child->name() == "ssrc-group") {
                if (++groups > kMaxJingleSources) {
                    if (overflow) *overflow = true;
                    return out;
                }
                const J::SourceGroup group(child);
                entry().ssrcGroups.push_back(SsrcGroupEntry{group.semantics(), group.ssrcs()});
            }
        }
    }
    return out;
}

// Gives the reason for the first misfit, or none. It must run before the changes are applied,
// because the names and ids are then copied into the description as they came. The media type is
// not tested, since it only selects a type and is never copied.
std::optional<std::string> SourceChangesUnfitForSdp(const std::map<std::string, SourceChanges>& changes) {
    for (auto& [name, e] : changes) {
        // Each of these becomes SDP text: the m-line's media id, the streams' msid and cname
        // attributes, the SSRC groups' semantics.
        if (!JingleIdFitsSdp(name)) return "a content name that cannot stand in a description";
        for (auto& source : e.sources) {
            if (!JingleIdFitsSdp(source.streamId) || !JingleIdFitsSdp(source.trackId))
                return "an msid that cannot stand in a description";
            if (!JingleTextFitsSdp(source.cname, true)) return "a cname that cannot stand in a description";
        }
        // An empty identifier passes JingleIdFitsSdp, which suits a source without an msid, but a
        // group line cannot do without its semantics; hence the separate test for empty.
        for (auto& g : e.ssrcGroups)
            if (g.semantics.empty() || !JingleIdFitsSdp(g.semantics))
                return "an SSRC group that cannot stand in a description";
    }
    return std::nullopt;
}

// Parsing and the checks on size and text come before the first edit, so an element refused by
// them leaves the description untouched. An element that adds nothing, a null one included, still
// gives true.
bool SdpAddSource(const gloox::Tag* jingle, const ZumiSdpPtr& description) {
    if (!description || !description->description()) return false;
    bool overflow = false;
    const auto changes = ParseJingleSourceChanges(jingle, true, &overflow);
    if (overflow) return SourceChangesRefuse("SdpAddSource", "the element lists too many sources");
    if (auto bad = SourceChangesUnfitForSdp(changes)) return SourceChangesRefuse("SdpAddSource", *bad);
    SessionDescription& d = *description->description();
    size_t added = 0;
    for (auto& [name, e] : changes) added += e.sources.size();
    // The sum is taken before repeats are sorted out or old streams replaced, so it can only be
    // too high: 60 SSRCs held and 5 announced are refused, even if one of the 5 is already there.
    if (SourceChangesSsrcCount(d) + added > kMaxJingleSources)
        return SourceChangesRefuse("SdpAddSource", "the description would hold too many sources");
    for (auto& [name, e] : changes) {
        // Sources without an msid are not added: a content of only those (or of groups alone)
        // adds nothing, and above all no empty m-line.
        if (e.sources.empty()) continue;
        ContentInfo* content = nullptr;
        // The contents "audio" and "video" collect many sources, so new ones join the streams
        // already there and the m-line must exist. Under any other name the announced sources
        // replace what the m-line held, and a missing m-line is created.
        if (name == "audio" || name == "video") {
            content = d.GetContentByName(name);
            if (!content) {
                zumiLog(
                    (ZumiFormat("[webrtc] SdpAddSource error, cannot find media content with id %1% to add source to") %
                     name)
                        .str(),
                    0);
                return false;
            }
        } else {
            content = d.GetContentByName(name);
            if (content && content->media_description()) {
                MediaContentDescription& m = *content->media_description();
                m.streams.clear();
                // An audio line that was recvonly or inactive has a source again, so it is set to
                // send as well. Other directions are kept.
                if (m.type == MEDIA_TYPE_AUDIO && (m.direction == RtpTransceiverDirection::kRecvOnly ||
                                                   m.direction == RtpTransceiverDirection::kInactive))
                    m.direction = RtpTransceiverDirection::kSendRecv;
            } else if (!content) {
                MediaType type = MEDIA_TYPE_VIDEO;
                if (e.media == "audio") {
                    type = MEDIA_TYPE_AUDIO;
                } else if (e.media != "video") {
                    zumiLog((ZumiFormat("[webrtc] SdpAddSource unknown media type: %1%, defaulting to video type") %
                             e.media)
                                .str(),
                            0);
                }
                // Null when the description has no m-line of this type to clone. Only this content
                // is then skipped; the rest of the element is still applied.
                content = AddMediaSectionForSource(type, description, name);
                if (!content || !content->media_description()) continue;
                content->media_description()->direction = RtpTransceiverDirection::kSendRecv;
            }
        }
        if (!content || !content->media_description()) continue;
        MediaContentDescription& m = *content->media_description();
        // Sources named by groups come first, in group order, then the others in the order
        // received; each SSRC is taken once. Sources 30, 10, 20 with a group of 10 and 20 are
        // added as 10, 20, 30.
        std::vector<const SourceEntry*> taken;
        std::set<uint32_t> used;
        for (auto& g : e.ssrcGroups)
            for (uint32_t ssrc : g.ssrcs) {
                if (used.count(ssrc)) continue;
                auto it = std::find_if(e.sources.begin(), e.sources.end(),
                                       [&](const SourceEntry& s) { return s.ssrc == ssrc; });
                // A group may name an SSRC that the element does not list as a source. No stream
                // can be made from the number alone, so it is passed over.
                if (it == e.sources.end()) continue;
                used.insert(ssrc);
                taken.push_back(&*it);
            }
        for (auto& s : e.sources)
            if (used.insert(s.ssrc).second) taken.push_back(&s);
        for (const SourceEntry* s : taken) {
            const auto isSame = [&](const StreamParams& o) {
                return o.id == s->trackId && o.first_stream_id() == s->streamId;
            };
            // A source announced again (its track renamed, or one change forwarded twice) takes
            // its SSRC over from the stream that held it: the newest word on an SSRC holds, and
            // no two streams of a content share one, which a description cannot carry.
            for (auto it = m.streams.begin(); it != m.streams.end();) {
                if (isSame(*it) || !it->has_ssrc(s->ssrc)) {
                    ++it;
                    continue;
                }
                // The groups that name the SSRC go with it, since a group must not point at an
                // SSRC its stream no longer holds. If t1 holds 10 and 20 in one group and 10 is
                // announced for t2, t1 keeps 20 and no group; had it held 10 alone, it would be
                // erased.
                it->ssrcs.erase(std::remove(it->ssrcs.begin(), it->ssrcs.end(), s->ssrc), it->ssrcs.end());
                it->ssrc_groups.erase(std::remove_if(it->ssrc_groups.begin(), it->ssrc_groups.end(),
                                                     [&](const SsrcGroup& g) {
                                                         return std::find(g.ssrcs.begin(), g.ssrcs.end(), s->ssrc) !=
                                                                g.ssrcs.end();
                                                     }),
                                      it->ssrc_groups.end());
                it = it->ssrcs.empty() ? m.streams.erase(it) : it + 1;
            }
            // Looked up only now, because erasing above can move the streams and would leave an
            // earlier iterator invalid.
            auto same = std::find_if(m.streams.begin(), m.streams.end(), isSame);
            if (same != m.streams.end()) {
                // SSRCs with the same stream and track id gather in one stream: 10 and 20 under "s
                // t" give a single stream holding both. The stream keeps the cname it was created
                // with.
                if (!same->has_ssrc(s->ssrc)) same->ssrcs.push_back(s->ssrc);
            } else {
                StreamParams stream;
                stream.ssrcs = {s->ssrc};
                stream.cname = s->cname;
                stream.stream_ids = {s->streamId};
                stream.id = s->trackId;
                m.streams.push_back(std::move(stream));
            }
        }
        // Groups wait until all sources have their streams, because a group goes to the first
        // stream that holds all of its SSRCs. A group that no stream holds completely is dropped.
        for (auto& g : e.ssrcGroups) {
            if (g.ssrcs.empty()) continue;
            for (auto& stream : m.streams)
                if (StreamHoldsSsrcs(stream, g.ssrcs)) {
                    stream.ssrc_groups.push_back(SsrcGroup{g.semantics, g.ssrcs});
                    break;
                }
        }
    }
    return true;
}

// Sources without an msid are kept here, because a removal finds its stream by SSRC alone. None of
// the element's text is written to the description, so SourceChangesUnfitForSdp is not needed.
// Content that is not found is ignored and the result is still true.
bool SdpRemoveSource(const gloox::Tag* jingle, const ZumiSdpPtr& description) {
    if (!description || !description->description()) return false;
    bool overflow = false;
    const auto changes = ParseJingleSourceChanges(jingle, false, &overflow);
    if (overflow) return SourceChangesRefuse("SdpRemoveSource", "the element lists too many sources");
    SessionDescription& d = *description->description();
    for (auto& [name, e] : changes) {
        ContentInfo* content = d.GetContentByName(name);
        if (!content || !content->media_description()) continue;
        MediaContentDescription& m = *content->media_description();
        if (name != "audio" && name != "video") {
            // The m-line itself stays, so the indexes of the lines after it do not shift.
            m.streams.clear();
            continue;
        }
        // Groups must go before sources: their stream is found by its holding all of the group's
        // SSRCs, which would fail once those were erased.
        for (auto& g : e.ssrcGroups) {
            auto stream = std::find_if(m.streams.begin(), m.streams.end(),
                                       [&](const StreamParams& s) { return StreamHoldsSsrcs(s, g.ssrcs); });
            if (stream == m.streams.end()) continue;
            auto group = std::find_if(stream->ssrc_groups.begin(), stream->ssrc_groups.end(),
                                      [&](const SsrcGroup& sg) { return sg.semantics == g.semantics; });
            if (group == stream->ssrc_groups.end()) continue;
            // Only the SSRCs listed leave the group: taking 10 and 20 from 10, 20, 30 leaves 30,
            // and the group is erased once it is empty.
            std::erase_if(group->ssrcs,
                          [&](uint32_t s) { return std::find(g.ssrcs.begin(), g.ssrcs.end(), s) != g.ssrcs.end(); });
            if (group->ssrcs.empty()) stream->ssrc_groups.erase(group);
        }
        for (auto& s : e.sources) {
            auto stream = std::find_if(m.streams.begin(), m.streams.end(),
                                       [&](const StreamParams& sp) { return sp.has_ssrc(s.ssrc); });
            if (stream != m.streams.end()) std::erase(stream->ssrcs, s.ssrc);
        }
    }
    return true;
}

// Counts up from `start` until a name is unused. With contents "0", "1" and "3" and a start of 3,
// "3" is taken and the result is "4".
std::string NextFreeMid(const SessionDescription& description, size_t start) {
    for (size_t n = start;; ++n) {
        std::string mid = std::to_string(n);
        if (!description.GetContentByName(mid)) return mid;
    }
}

// An empty `mid` asks for the next free number. The new line goes at the end, so the old count is
// its index. Gives null when no m-line of the type exists, since its codecs and transport have to
// be copied from one.
ContentInfo* AddMediaSectionForSource(MediaType type, const ZumiSdpPtr& description, const std::string& mid) {
    if (!description || !description->description()) return nullptr;
    SessionDescription& d = *description->description();
    const size_t count = d.contents.size();
    const std::string name = mid.empty() ? NextFreeMid(d, count) : mid;
    const ContentInfo* first = d.FirstContentByType(type);
    if (!first) return nullptr;
    return CloneMediaSection(name, *first, static_cast<int>(count), description);
}

// Appends a copy of `from` named `mid` with its own transport info, candidates and place in the
// bundle. The description must not be null, `mid` must not be in use yet, and `index` must be the
// place the new line will take.
ContentInfo* CloneMediaSection(const std::string& mid, const ContentInfo& from, int index,
                               const ZumiSdpPtr& description) {
    SessionDescription& d = *description->description();
    // `from` may be one of the description's own m-lines: copy it before the list grows.
    ContentInfo copy = from;
    const std::string fromName = from.name;
    copy.name = mid;
    MediaType type = MEDIA_TYPE_UNSUPPORTED;
    if (auto* m = copy.media_description()) {
        type = m->type;
        // The streams belong to the original's senders; leaving them in the copy would put the
        // same SSRCs in two m-lines.
        if (type == MEDIA_TYPE_AUDIO || type == MEDIA_TYPE_VIDEO) {
            m->rtcp_mux = true;
            m->streams.clear();
        }
    }
    // Searched before the copy is appended, so that the copy cannot be found as its own template.
    int templateIndex = -1;
    for (size_t i = 0; i < d.contents.size(); ++i)
        if (d.contents[i].media_description() && d.contents[i].media_description()->type == type) {
            templateIndex = static_cast<int>(i);
            break;
        }
    d.contents.push_back(std::move(copy));
    // Copied to a local before it is added, because `t` points into the very list that grows. If
    // the original has no transport info, the description's first one serves instead.
    if (const TransportInfo* t = d.GetTransportInfoByName(fromName)) {
        TransportInfo info = *t;
        info.content_name = mid;
        d.transport_infos.push_back(std::move(info));
    } else if (!d.transport_infos.empty()) {
        TransportInfo info = d.transport_infos.front();
        info.content_name = mid;
        d.transport_infos.push_back(std::move(info));
    }
    // A candidate carries the media id and index of its m-line, so each is built anew for the new
    // line with the same address data.
    if (templateIndex >= 0)
        for (auto& c : description->candidates(static_cast<size_t>(templateIndex))) {
            JsepIceCandidate moved(mid, index, c.candidate());
            description->AddCandidate(&moved);
        }
    // The group is copied, extended and put back in place of the old one. Without a BUNDLE group a
    // new one is started that holds only this line.
    ContentGroup bundle;
    if (const ContentGroup* g = d.GetGroupByName("BUNDLE"))
        bundle = *g;
    else
        bundle.semantics = "BUNDLE";
    bundle.content_names.push_back(mid);
    d.RemoveGroupByName("BUNDLE");
    d.content_groups.push_back(std::move(bundle));
    // Looked up afresh, since appending may have moved the contents. The pointer holds only until
    // the list changes again.
    return d.GetContentByName(mid);
}

// ---- Description edits ----

void PreferAudioCodec(const ZumiSdpPtr& description, const std::string& name) {
    if (!description || !description->description()) return;
    for (auto& c : description->description()->contents) {
        MediaContentDescription* m = c.media_description();
        if (!m || m->type != MEDIA_TYPE_AUDIO) continue;
        auto it =
            std::find_if(m->codecs.begin(), m->codecs.end(), [&](const Codec& codec) { return codec.name == name; });
        // The order of codecs is the order of preference. The rotation moves this one to the front
        // and keeps the rest in order: opus, G722, red becomes red, opus, G722. The name must
        // match exactly, case included; if it is absent, the line stays as it is.
        if (it != m->codecs.end()) std::rotate(m->codecs.begin(), it, it + 1);
    }
}

// Each call puts its codec first, so when both are used the later call wins: Opus, then red gives
// red followed by opus.
void PreferRedCodec(const ZumiSdpPtr& description) { PreferAudioCodec(description, "red"); }
void PreferOpusCodec(const ZumiSdpPtr& description) { PreferAudioCodec(description, "opus"); }

// `initiator` tells whether the side whose directions are written began the session. Gives true
// when at least one m-line was of a type named by the element, even if its direction was already
// the wanted one.
bool ApplyContentModifyDirections(const ZumiSdpPtr& description, const J::Session::Jingle& jingle, bool initiator) {
    if (!description || !description->description()) return false;
    std::map<MediaType, RtpTransceiverDirection> wanted;
    for (auto& p : jingle.plugins()) {
        if (p->pluginType() != J::kPluginContent) continue;
        auto* content = dynamic_cast<const J::Content*>(p.get());
        if (!content || (content->name() != "audio" && content->name() != "video")) continue;
        // Senders names a side of the session, a direction is relative to one side: senders
        // "initiator" becomes sendonly for the initiator and recvonly for the responder.
        RtpTransceiverDirection d = RtpTransceiverDirection::kSendRecv;
        if (content->senders() == J::Content::SInitiator)
            d = initiator ? RtpTransceiverDirection::kSendOnly : RtpTransceiverDirection::kRecvOnly;
        else if (content->senders() == J::Content::SResponder)
            d = initiator ? RtpTransceiverDirection::kRecvOnly : RtpTransceiverDirection::kSendOnly;
        // Kept by media type, not by name, so a content named "video" sets the direction of all
        // video lines, cloned ones included. If a name occurs twice, the later content counts.
        wanted[content->name() == "audio" ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_VIDEO] = d;
    }
    bool changed = false;
    for (auto& c : description->description()->contents) {
        MediaContentDescription* m = c.media_description();
        if (!m) continue;
        auto it = wanted.find(m->type);
        if (it == wanted.end()) continue;
        m->direction = it->second;
        changed = true;
    }
    return changed;
}
