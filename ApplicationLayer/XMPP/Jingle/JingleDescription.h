#pragma once
// The RTP description of a content (XEP-0167): media kind, payload types with their format
// parameters and RTCP feedback (XEP-0293), rtcp-mux, and as children the header extensions
// (XEP-0294) and the sources and groups of JingleSources.h.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/XMPP/Jingle/JinglePlugin.h"

namespace XMPP::Jingle {

class Description : public PluginOf<Description, kPluginDescription> {
public:
    struct payload_t {
        virtual ~payload_t() = default;
        int32_t id = 0;
        std::string name;
        int32_t clockrate = 0;
        std::map<std::string, std::string> parameters;                   // one value per name
        std::vector<std::pair<std::string, std::string>> rtcpFeedback;  // (type, subtype)
    };
    struct audioPayload_t : payload_t {
        int32_t bitrate = 0;
        int32_t channels = 1;
    };
    struct videoPayload_t : payload_t {};
    using PayloadList = std::vector<std::shared_ptr<payload_t>>;

    static std::string BuildFilter();  // "content/description"
    // Reads an element named "description" (any namespace). Payload types become audio or
    // video payloads by the media; under any other media they are dropped. `factory` finds the
    // header extensions, sources and groups.
    explicit Description(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    // For sending: takes the plugins as children; no payloads yet.
    Description(std::string media, PluginList plugins, bool rtcpMux);

    std::unique_ptr<gloox::Tag> tag() const override;  // never null

    const std::string& media() const { return media_; }
    const PayloadList& payloads() const { return payloads_; }
    void addPayload(std::shared_ptr<payload_t> payload);  // ignores null
    bool rtcpMux() const { return rtcpMux_; }

private:
    std::string media_;
    PayloadList payloads_;
    bool rtcpMux_ = false;
};

class RTPFeedback : public PluginOf<RTPFeedback, kPluginRTPFeedback> {
public:
    // "payload-type/rtcp-fb": no plugin runs the factory on a payload type; the description
    // reads the feedback of its payloads itself.
    static std::string BuildFilter();
    explicit RTPFeedback(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    RTPFeedback(std::string type, std::string subtype);

    std::unique_ptr<gloox::Tag> tag() const override;

    const std::string& type() const { return type_; }
    const std::string& subtype() const { return subtype_; }

private:
    std::string type_;
    std::string subtype_;
};

class RTPExt : public PluginOf<RTPExt, kPluginRTPExt> {
public:
    static std::string BuildFilter();  // "description/rtp-hdrext"
    explicit RTPExt(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    RTPExt(int32_t id, std::string uri);

    std::unique_ptr<gloox::Tag> tag() const override;

    const std::string& uri() const { return uri_; }
    int32_t id() const { return id_; }

private:
    std::string uri_;
    int32_t id_ = 0;
};

}  // namespace XMPP::Jingle
