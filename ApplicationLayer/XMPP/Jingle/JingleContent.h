#pragma once
// A Jingle content (one media section: its RTP description and transport as children) and the
// XEP-0338 group of contents that share one transport.
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Jingle/JinglePlugin.h"

namespace XMPP::Jingle {

class Content : public PluginOf<Content, kPluginContent> {
public:
    enum Creator { CInitiator, CResponder, InvalidCreator };
    enum Senders { SInitiator, SResponder, SBoth, SNone, InvalidSender };

    static std::string BuildFilter();  // "jingle/content"
    // Reads an element named "content" (any namespace); `factory` finds the description and
    // the transport.
    explicit Content(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    // For sending: takes the child plugins; bundle is false.
    Content(std::string name, PluginList plugins, Creator creator = CInitiator, Senders senders = SBoth,
            std::string disposition = {});

    std::unique_ptr<gloox::Tag> tag() const override;  // never null

    Creator creator() const { return creator_; }
    Senders senders() const { return senders_; }
    const std::string& disposition() const { return disposition_; }
    const std::string& name() const { return name_; }
    bool bundle() const { return bundle_; }
    void setBundle(bool bundle) { bundle_ = bundle; }

private:
    Creator creator_ = InvalidCreator;
    std::string disposition_;
    std::string name_;
    Senders senders_ = InvalidSender;
    bool bundle_ = false;
};

class Group : public PluginOf<Group, kPluginGroup> {
public:
    static std::string BuildFilter();  // "jingle/group"
    explicit Group(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    Group(std::string semantics, std::vector<std::string> contents);

    std::unique_ptr<gloox::Tag> tag() const override;  // null when the semantics is empty

    const std::string& semantics() const { return semantics_; }
    const std::vector<std::string>& contents() const { return contents_; }
    void setSemantics(std::string semantics) { semantics_ = std::move(semantics); }
    void addContent(std::string name) { contents_.push_back(std::move(name)); }

private:
    std::string semantics_;
    std::vector<std::string> contents_;
};

}  // namespace XMPP::Jingle
