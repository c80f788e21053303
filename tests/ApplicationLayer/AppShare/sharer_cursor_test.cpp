// The sharer's pointer for the viewers: sent only when it moved, entered or left; to viewers
// without protobuf also as one CursorPos pack, the same buffer for all, positions truncated.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "ApplicationLayer/AppShare/AppSharePacks.h"
#include "ApplicationLayer/AppShare/SharerCursorCapture.h"
#include "Network/ZumiNetInstr.h"
#include "Network/ZumiPackData.h"
#include "Network/proto/ZumiAnnotationMessage.pb.h"

using namespace zmt::appshare::annotation;

// Drives one cursor capture through pointer and viewer changes and checks what each Step sends.
// The capture is built on callbacks that read the test's own variables, so a case only sets
// pointer, viewers and capable and then calls Step. What goes out lands in two lists: infos for
// the CursorInfo messages and packs for the buffers with their receivers. The capture remembers
// the last state between steps, so the cases depend on their order.
TEST(SharerCursor, SentWhenItMovesEntersOrLeavesAndPacksOnlyForViewersWithoutProtobuf) {
    const UID bob("bob", "zumi.com", "desk"), carol("carol", "zumi.com", "desk"), dave("dave", "zumi.com", "desk");
    std::optional<std::pair<float, float>> pointer;
    std::vector<UID> viewers;
    std::set<UID> capable;
    std::vector<std::pair<UID, std::shared_ptr<PackBuffer>>> packs;
    std::vector<proto::CursorInfo> infos;
    // The callbacks capture by reference, so a changed variable counts from the next Step on.
    // Returning false, with x and y left alone, means that the pointer is outside.
    SharerCursorCapture capture(17, {[&](float& x, float& y) {
                                         if (!pointer) return false;
                                         x = pointer->first;
                                         y = pointer->second;
                                         return true;
                                     },
                                     [&] { return viewers; }, [&](const UID& u) { return capable.count(u) != 0; },
                                     [&](const UID& u, const std::shared_ptr<PackBuffer>& b) { packs.emplace_back(u, b); },
                                     [&](const proto::CursorInfo& i) { infos.push_back(i); }});
    struct Case {
        const char* name;
        std::optional<std::pair<float, float>> at;
        std::vector<UID> viewers;
        std::set<UID> capable;
        bool sent;
        size_t packs;
    };
    // Each row starts from the state the row before it left. The resting row also adds bob, who
    // needs packs: a new viewer alone causes no sending.
    const Case cases[] = {
        {"outside from the start: nothing", std::nullopt, {bob}, {}, false, 0},
        {"enters, only protobuf viewers: no pack", std::make_pair(10.9f, -3.7f), {carol}, {carol}, true, 0},
        {"rests: nothing", std::make_pair(10.9f, -3.7f), {carol, bob}, {carol}, false, 0},
        {"moves: two legacy viewers share one pack", std::make_pair(10.9f, 4.2f), {bob, carol, dave}, {carol}, true, 2},
        {"leaves: one state 0 at the last place", std::nullopt, {bob}, {}, true, 1},
        {"stays out: nothing", std::nullopt, {bob}, {}, false, 0},
    };
    for (const Case& c : cases) {
        pointer = c.at;
        viewers = c.viewers;
        capable = c.capable;
        packs.clear();
        // The infos pile up over all cases, so a sending shows as growth by one; packs start empty
        // each time.
        const size_t before = infos.size();
        EXPECT_EQ(capture.Step(), c.sent) << c.name;
        EXPECT_EQ(infos.size(), before + (c.sent ? 1 : 0)) << c.name;
        ASSERT_EQ(packs.size(), c.packs) << c.name;
        if (c.packs == 2) {
            // This compares the shared pointers, not the bytes: two equal copies would fail.
            EXPECT_EQ(packs[0].second, packs[1].second) << "one buffer serves them all";
            EXPECT_EQ(packs[0].second->SendClass(), 4);
        }
        // Nothing has been sent after the first case, so back() on the empty list would be
        // undefined.
        if (!c.sent) continue;
        const auto& info = infos.back();
        // An unset state also reads as 0, so leaving must be told by the field's presence.
        ASSERT_TRUE(info.has_state()) << c.name;
        EXPECT_EQ(info.state(), c.at ? 1u : 0u) << c.name;
        EXPECT_EQ(info.x(), 10.9f) << c.name << ": unchanged in CursorInfo";
        for (const auto& [to, buffer] : packs) {
            const auto bytes = *buffer->ToBytes();
            auto message = ZumiMessage::FromPackBytes(nullptr, 9, bytes.data(), bytes.size());
            ASSERT_TRUE(message);
            AppSharePack::CursorPos read;
            ASSERT_TRUE(ZumiPackData::ReadFrom(read, *message));
            ASSERT_EQ(read.entries.size(), 1u);
            EXPECT_EQ(read.entries[0].feedIndex, 17);
            EXPECT_EQ(read.entries[0].x, 10) << "truncated";
            EXPECT_EQ(read.entries[0].state, c.at ? 1 : 0);
        }
    }
    // The pointer was outside after the last case, so this counts as entering and is sent.
    pointer = std::make_pair(1.0f, -3.7f);
    packs.clear();
    viewers = {bob};
    ASSERT_TRUE(capture.Step());
    AppSharePack::CursorPos read;
    const auto bytes = *packs.at(0).second->ToBytes();
    auto message = ZumiMessage::FromPackBytes(nullptr, 9, bytes.data(), bytes.size());
    ASSERT_TRUE(ZumiPackData::ReadFrom(read, *message));
    // Rounding down would turn -3.7 into -4; truncation gives -3.
    EXPECT_EQ(read.entries.at(0).y, -3) << "toward zero";
}
