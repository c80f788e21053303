// The drawn items' records: identifier order, defaults, what CopyFrom takes over, clones, and
// the distance rule by which a line takes a point.
#include <gtest/gtest.h>

#include "ApplicationLayer/AppShare/AnnotationItems.h"

using namespace zmt::appshare::annotation;

TEST(AnnotationItems, IdentifiersOrderByJidThenModelThenSequence) {
    struct Case {
        AnnotationItemID a, b;
        bool less;
    };
    const Case cases[] = {
        {{"a@x/r", 2, 9}, {"a@x/r", 2, 10}, true},
        {{"a@x/r", 2, 10}, {"a@x/r", 2, 9}, false},
        {{"a@x/r", 1, 900}, {"a@x/r", 2, 0}, true},
        {{"a@x/r", 3, 0}, {"a@x/r", 3, 0}, false},  // never before itself
        {{"a@x/r", 9, 9}, {"a@x/rr", 0, 0}, true},  // a JID before the same JID with one more character
        {{"a@x/rr", 0, 0}, {"a@x/r", 9, 9}, false},
        {{"\x7f@x", 9, 9}, {"\x80@x", 0, 0}, true},  // bytes compare unsigned
        {{"b@x", 0, 0}, {"a@x", 5, 5}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a < c.b, c.less) << c.a.jid << " " << c.b.jid;
}

TEST(AnnotationItems, DefaultsCopiesAndPoints) {
    CAnnotationLine line({"a@x/r", 1, 2}, {5, 6}, 3);
    EXPECT_EQ(line.color, 0xFF000000u);
    EXPECT_EQ(line.width, 2);
    EXPECT_TRUE(line.lineFlag);
    EXPECT_TRUE(line.points.empty());
    EXPECT_FALSE(line.bakedIn);
    CAnnotationText text({"b@x/r", 1, 3}, {7, 8}, 4);
    EXPECT_EQ(text.color, 0u);
    EXPECT_EQ(text.fontSize, 20.0f);
    EXPECT_EQ(text.textValue, 0);
    EXPECT_TRUE(text.text.empty());

    EXPECT_TRUE(line.AddPoint({0, 0})) << "the first point is always taken";
    EXPECT_FALSE(line.AddPoint({2.9f, 0}));
    EXPECT_TRUE(line.AddPoint({3.0f, 0})) << "exactly 3 away is taken";
    EXPECT_FALSE(line.AddPoint({3.0f + 2.0f, 2.0f}));

    // From a text, a line takes only the position and the z-order.
    line.color = 0xFFDE0304;
    text.bakedIn = true;
    line.CopyFrom(text);
    EXPECT_EQ(line.position, (AnnotationPoint{7, 8}));
    EXPECT_EQ(line.zOrder, 4);
    EXPECT_EQ(line.points.size(), 2u);
    EXPECT_EQ(line.color, 0xFFDE0304u);
    EXPECT_EQ(line.id, (AnnotationItemID{"a@x/r", 1, 2}));
    EXPECT_FALSE(line.bakedIn);
    // Between texts: the text's own fields, never the id or the flag.
    CAnnotationText other({"c@x/r", 0, 0}, {1, 1}, 9);
    other.text = u"hé";
    other.color = 0xFF00FF00;
    text.CopyFrom(other);
    EXPECT_EQ(text.text, u"hé");
    EXPECT_EQ(text.color, 0xFF00FF00u);
    EXPECT_EQ(text.id.jid, "b@x/r");
    EXPECT_TRUE(text.bakedIn);

    auto clone = line.Clone();
    auto* copy = dynamic_cast<CAnnotationLine*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetType(), CAnnotationItem::kLine);
    EXPECT_EQ(copy->id, line.id);
    EXPECT_EQ(copy->points, line.points);
    EXPECT_EQ(copy->color, line.color);
    auto textClone = text.Clone();
    EXPECT_EQ(textClone->GetType(), CAnnotationItem::kText);
    EXPECT_TRUE(textClone->bakedIn);
    EXPECT_EQ(dynamic_cast<CAnnotationText*>(textClone.get())->text, u"hé");
}
