/*
 * Checks how a result set is written to XML and read back, by comparing exact strings. Xml()
 * writes a set and Parse() reads one, and the table test joins the two: a parsed set is checked by
 * its flags, then by the XML it writes, then by parsing that XML once more. The flags tell a field
 * that was given from one that merely has a default value, such as a first item without an index.
 */
#include "ApplicationLayer/XMPP/Extensions/ResultSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "xmpp-rig/XmlText.h"

namespace {

using XMPP::ResultSet;

// The caller owns the element that tag() returns, so the unique_ptr frees it once the text is
// taken.
std::string Xml(const ResultSet& set) {
    std::unique_ptr<gloox::Tag> tag(set.tag());
    return tag->xml();
}

ResultSet Parse(const std::string& xml) {
    auto tag = xmpprig::ParseXml(xml);
    return ResultSet(tag.get());
}

const std::string kNs = "xmlns='http://jabber.org/protocol/rsm'";

TEST(ResultSet, RequestsPageBackwards) {
    // With the last argument true the id goes into before, otherwise into after. An empty id still
    // writes before, which asks for the last page, and a maximum of 0 leaves max out.
    EXPECT_EQ(Xml(ResultSet(50, "", true)), "<set " + kNs + "><before/><max>50</max></set>");
    EXPECT_EQ(Xml(ResultSet(0, "1610", true)), "<set " + kNs + "><before>1610</before></set>");
    EXPECT_EQ(Xml(ResultSet(10, "a1", false)), "<set " + kNs + "><after>a1</after><max>10</max></set>");
}

TEST(ResultSet, ParsesEachChildOnItsOwnAndKeepsOnlyWhatWasGiven) {
    const struct {
        const char* name;
        std::string xml;
        uint32_t flags;
        std::string rebuilt;
    } rows[] = {
        {"a fin page", "<set " + kNs + "><first index='0'>a</first><last>z</last><count>120</count></set>",
         ResultSet::kFirst | ResultSet::kLast | ResultSet::kCount,
         "<set " + kNs + "><count>120</count><first index='0'>a</first><last>z</last></set>"},
        {"a count that is not a number", "<set " + kNs + "><count>abc</count><last>z</last></set>", ResultSet::kLast,
         "<set " + kNs + "><last>z</last></set>"},
        {"first without index", "<set " + kNs + "><first>a</first></set>", ResultSet::kFirst,
         "<set " + kNs + "><first index='0'>a</first></set>"},
        {"index and count", "<set " + kNs + "><index>+5</index><count>-1</count></set>",
         ResultSet::kIndex | ResultSet::kCount, "<set " + kNs + "><index>5</index><count>-1</count></set>"},
        {"changed is read, never written", "<set " + kNs + "><changed>2026</changed><max> 7</max></set>",
         ResultSet::kChanged, "<set " + kNs + "/>"},
        {"an empty before", "<set " + kNs + "><before/></set>", ResultSet::kBefore, "<set " + kNs + "><before/></set>"},
        {"another namespace", "<set xmlns='urn:other'><count>3</count></set>", 0, "<set " + kNs + "/>"},
        {"another name", "<page " + kNs + "><count>3</count></page>", 0, "<set " + kNs + "/>"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const ResultSet set = Parse(r.xml);
        EXPECT_EQ(set.flags(), r.flags);
        EXPECT_EQ(Xml(set), r.rebuilt);
        // Writing settles after one pass: first without an index is written with index='0', and
        // reading that gives the same XML again.
        EXPECT_EQ(Xml(Parse(Xml(set))), r.rebuilt);
    }
    const ResultSet fin = Parse("<set " + kNs + "><first index='x'>a</first><index>4</index><count>9</count></set>");
    // An index that is not a number gives 0 and still leaves first present. The separate index
    // child, 4 here, is a field of its own.
    EXPECT_EQ(fin.firstIndex(), 0);
    EXPECT_TRUE(fin.has(ResultSet::kFirst));
    EXPECT_EQ(fin.index(), 4);
    EXPECT_EQ(fin.count(), 9);
    EXPECT_EQ(Parse("<set " + kNs + "><changed>2026</changed></set>").changed(), "2026");
}

TEST(ResultSet, ACopyReportsTheSameFields) {
    const ResultSet parsed = Parse("<set " + kNs + "><first index='3'>a</first><count>4</count></set>");
    // Assigning over an empty set has to carry the flags as well as the values, and must not mark
    // last as given.
    ResultSet copy;
    copy = parsed;
    EXPECT_EQ(copy.flags(), parsed.flags());
    EXPECT_EQ(copy.first(), "a");
    EXPECT_EQ(copy.firstIndex(), 3);
    EXPECT_EQ(copy.count(), 4);
    EXPECT_FALSE(copy.has(ResultSet::kLast));
}

}  // namespace
