// The SDP reader and writer: any text that reads must write, read back to the same model
// and write again byte for byte; candidates likewise.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/WebRTC/Jsep.h"

// Names the first part of the model that differs, for the crash report.
static void SdpFuzzExplain(const zrtc::JsepSessionDescription& a, const zrtc::JsepSessionDescription& b) {
    // Both models must hold a description, since the pointers are dereferenced unchecked; the
    // caller gets here only after both reads succeeded. The checks below are independent, so one
    // input can print several lines.
    const auto& x = *a.description();
    const auto& y = *b.description();
    if (a.session_id() != b.session_id() || a.session_version() != b.session_version()) std::fprintf(stderr, "origin\n");
    // In the listings, "a" marks lines of the first model and "b" those of the one read back.
    if (x.unknown_lines != y.unknown_lines) {
        std::fprintf(stderr, "session unknown lines\n");
        for (auto& u : x.unknown_lines) std::fprintf(stderr, " a %d %s\n", u.slot, u.text.c_str());
        for (auto& u : y.unknown_lines) std::fprintf(stderr, " b %d %s\n", u.slot, u.text.c_str());
    }
    if (x.transport_infos != y.transport_infos) std::fprintf(stderr, "transport infos\n");
    if (x.content_groups != y.content_groups) std::fprintf(stderr, "groups\n");
    if (x.msid_signaling != y.msid_signaling) std::fprintf(stderr, "msid signaling %d %d\n", x.msid_signaling, y.msid_signaling);
    if (a.candidate_collection() != b.candidate_collection()) std::fprintf(stderr, "candidates\n");
    // Contents are paired by index up to the shorter list: with 3 and 2 contents, only indexes 0
    // and 1 are compared.
    for (size_t i = 0; i < x.contents.size() && i < y.contents.size(); ++i) {
        const auto& c = x.contents[i];
        const auto& d = y.contents[i];
        if (c.name != d.name || c.rejected != d.rejected || c.bundle_only != d.bundle_only || c.type != d.type)
            std::fprintf(stderr, "content %zu header\n", i);
        // Either description may be null, and then only the header fields above are compared for
        // this pair.
        if (c.description && d.description) {
            const auto& m = *c.description;
            const auto& n = *d.description;
            if (m.streams != n.streams) {
                std::fprintf(stderr, "content %zu streams\n", i);
                // The streams of the first model print before those of the second, with no label
                // between the two lists.
                for (auto* list : {&m.streams, &n.streams})
                    for (auto& sp : *list)
                        std::fprintf(stderr, " id '%s' ssrcs %zu groups %zu cname '%s' sid '%s'\n", sp.id.c_str(),
                                     sp.ssrcs.size(), sp.ssrc_groups.size(), sp.cname.c_str(),
                                     sp.first_stream_id().c_str());
            }
            if (m.codecs != n.codecs) std::fprintf(stderr, "content %zu codecs\n", i);
            if (m.unknown_lines != n.unknown_lines) {
                std::fprintf(stderr, "content %zu unknown lines\n", i);
                for (auto& u : m.unknown_lines) std::fprintf(stderr, " a %d %s\n", u.slot, u.text.c_str());
                for (auto& u : n.unknown_lines) std::fprintf(stderr, " b %d %s\n", u.slot, u.text.c_str());
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The explicit size keeps NUL bytes inside the text and is needed because the input has no
    // terminator.
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Both models start as offers, so the type given here cannot make them differ.
    zrtc::JsepSessionDescription first(zrtc::SdpType::kOffer);
    zrtc::SdpParseError error;
    // Text that the reader refuses is no failure; it goes on to the candidate check below.
    if (zrtc::SdpDeserialize(text, &first, &error)) {
        const std::string written = zrtc::SdpSerialize(first);
        zrtc::JsepSessionDescription second(zrtc::SdpType::kOffer);
        // The error object is reused, so what prints here describes the second read.
        if (!zrtc::SdpDeserialize(written, &second, &error)) {
            std::fprintf(stderr, "own output does not read: %s (%s)\n%s", error.line.c_str(),
                         error.description.c_str(), written.c_str());
            std::abort();
        }
        if (!(first == second)) {
            // Written whole: a fuzzed line may hold a NUL.
            std::fprintf(stderr, "read back differs\n");
            std::fwrite(written.data(), 1, written.size(), stderr);
            SdpFuzzExplain(first, second);
            std::abort();
        }
        // Equal models alone would not show a stable writer: a detail that the comparison ignores
        // could still change the text.
        if (zrtc::SdpSerialize(second) != written) {
            std::fprintf(stderr, "second write differs\n%s---\n%s", written.c_str(), zrtc::SdpSerialize(second).c_str());
            std::abort();
        }
    }
    // The whole input is also tried as a single candidate, whether or not it read as a session.
    zrtc::Candidate candidate;
    if (zrtc::ParseCandidate(text, &candidate, &error)) {
        zrtc::Candidate again;
        // The comparison runs only if the second parse succeeded, and it compares the candidates
        // as values, not their text.
        if (!zrtc::ParseCandidate(candidate.ToString(), &again, &error) || !(again == candidate)) std::abort();
    }
    return 0;
}
