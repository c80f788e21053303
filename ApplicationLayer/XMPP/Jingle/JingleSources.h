#pragma once
// The media streams of an RTP description (XEP-0339 with the bridge's additions): sources by
// SSRC or RTP stream id with name, video type and parameters, SSRC groups, RID groups, the
// owner of a source, and the description's own msid.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Jingle/JinglePlugin.h"

namespace XMPP::Jingle {

class Source : public PluginOf<Source, kPluginSource> {
public:
    static std::string BuildFilter();  // "description/source"
    // Reads an element named "source"; `factory` finds its ssrc-info.
    explicit Source(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    // A source by RTP stream id (SSRC 0).
    explicit Source(std::string rid);

    std::unique_ptr<gloox::Tag> tag() const override;  // never null

    uint32_t ssrc() const { return ssrc_; }  // 0: none
    const std::string& rid() const { return rid_; }
    const std::string& name() const { return name_; }
    const std::string& videoType() const { return videoType_; }
    const std::map<std::string, std::string>& parameters() const { return parameters_; }
    void setSsrc(uint32_t ssrc) { ssrc_ = ssrc; }
    void setName(std::string name) { name_ = std::move(name); }
    void setVideoType(std::string videoType) { videoType_ = std::move(videoType); }
    // Keeps an existing value of that name.
    void addParameter(const std::string& name, const std::string& value) { parameters_.emplace(name, value); }
    // Empty when there is none.
    std::string findParameter(const std::string& name) const;

private:
    uint32_t ssrc_ = 0;
    std::string rid_;
    std::string name_;
    std::string videoType_;
    std::map<std::string, std::string> parameters_;
};

class SourceGroup : public PluginOf<SourceGroup, kPluginSourceGroup> {
public:
    static std::string BuildFilter();  // "description/ssrc-group"
    explicit SourceGroup(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    explicit SourceGroup(std::string semantics, std::vector<uint32_t> ssrcs = {});

    std::unique_ptr<gloox::Tag> tag() const override;

    const std::string& semantics() const { return semantics_; }
    const std::vector<uint32_t>& ssrcs() const { return ssrcs_; }
    void addSsrc(uint32_t ssrc) { ssrcs_.push_back(ssrc); }

private:
    std::string semantics_;
    std::vector<uint32_t> ssrcs_;
};

class RIDGroup : public PluginOf<RIDGroup, kPluginRIDGroup> {
public:
    static std::string BuildFilter();  // "description/rid-group"
    explicit RIDGroup(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    RIDGroup(std::string semantics, std::vector<std::string> rids);

    std::unique_ptr<gloox::Tag> tag() const override;

    const std::string& semantics() const { return semantics_; }
    const std::vector<std::string>& rids() const { return rids_; }

private:
    std::string semantics_;
    std::vector<std::string> rids_;
};

class SourceInfo : public PluginOf<SourceInfo, kPluginSourceInfo> {
public:
    static std::string BuildFilter();  // "source/ssrc-info"
    explicit SourceInfo(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    explicit SourceInfo(std::string owner);

    std::unique_ptr<gloox::Tag> tag() const override;

    const std::string& owner() const { return owner_; }

private:
    std::string owner_;
};

// The WebRTC stream and track the media of a description belong to, the SDP section's
// "a=msid:<stream> <track>" (RFC 8830), as browser Jingle libraries write it beside or instead
// of the sources' "msid" parameters: <stream xmlns='urn:xmpp:jingle:apps:rtp:msid:0' id track/>.
class MediaStreamId : public PluginOf<MediaStreamId, kPluginMediaStreamId> {
public:
    static std::string BuildFilter();  // "description/stream" of its namespace
    explicit MediaStreamId(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    MediaStreamId(std::string id, std::string track);

    std::unique_ptr<gloox::Tag> tag() const override;  // never null

    const std::string& id() const { return id_; }        // the stream; empty when the element has none
    const std::string& track() const { return track_; }  // empty when the element has none

private:
    std::string id_;
    std::string track_;
};

}  // namespace XMPP::Jingle
