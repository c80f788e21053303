/*
 * Takes the time element through both directions: a default-constructed stanza must write as an
 * empty query, then each table row is parsed out of an iq result, read through its accessors and
 * written again. The first row arrives with utc ahead of tzo and is rebuilt the other way round,
 * so the output does not follow the received order.
 */
#include "ApplicationLayer/XMPP/Extensions/EntityTimeStanza.h"

#include <gtest/gtest.h>

#include "xmpp-rig/XmlText.h"

namespace {

using XMPP::EntityTimeStanza;
using xmpprig::ParseExtension;
using xmpprig::Xml;

TEST(EntityTimeStanza, QueryAndAnswers) {
    EXPECT_EQ(Xml(EntityTimeStanza()), "<time xmlns='urn:xmpp:time'/>");

    const struct {
        const char* children;
        // Follows the presence of a utc child, not its text: an empty one and "yesterday" are
        // valid, a lone tzo is not.
        bool valid;
        const char* tzo;
        const char* utc;
        const char* rebuilt;
    } rows[] = {
        {"<utc>2026-12-16T00:30:05Z</utc><tzo>+02:00</tzo>", true, "+02:00", "2026-12-16T00:30:05Z",
         "<time xmlns='urn:xmpp:time'><tzo>+02:00</tzo><utc>2026-12-16T00:30:05Z</utc></time>"},
        {"<tzo>Z</tzo>", false, "Z", "", "<time xmlns='urn:xmpp:time'><tzo>Z</tzo></time>"},
        {"<utc/>", true, "", "", "<time xmlns='urn:xmpp:time'/>"},
        {"<utc>yesterday</utc>", true, "", "yesterday", "<time xmlns='urn:xmpp:time'><utc>yesterday</utc></time>"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.children);
        auto parsed = ParseExtension<EntityTimeStanza>(
            std::string("<iq type='result' from='zumi.test'><time xmlns='urn:xmpp:time'>") + r.children + "</time></iq>");
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->valid(), r.valid);
        EXPECT_EQ(parsed->tzo(), r.tzo);
        EXPECT_EQ(parsed->utc(), r.utc);
        EXPECT_EQ(Xml(*parsed), r.rebuilt);
    }
}

}  // namespace
