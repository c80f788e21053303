#include "Windows/Chat/chat_display/ChatItemData.h"

#include <gtest/gtest.h>

#include "ChatTestSupport.h"

namespace {

class ChatItemDataTest : public ChatModelTest {
protected:
    std::shared_ptr<MessageFromRemoteData> TextRow(const std::string& text) {
        auto row = std::make_shared<MessageFromRemoteData>(ItemKey{alice, "1"});
        row->body = text;
        row->html = ConvertToHtml(text, {}, true, false);
        row->sender = alice;
        row->time = At(2024, 3, 5, 9, 0);
        return row;
    }
};

TEST_F(ChatItemDataTest, SelectedTextCutsOnCodePoints) {
    // "a", U+1F600 (two UTF-16 units), "b".
    const auto row = TextRow("a\xF0\x9F\x98\x80" "b");
    struct Case {
        int from, to;
        const char* text;
    } cases[] = {
        {0, 4, "a\xF0\x9F\x98\x80" "b"},
        {1, 3, "\xF0\x9F\x98\x80"},
        {3, 1, "\xF0\x9F\x98\x80"},
        {2, 3, "\xF0\x9F\x98\x80"},  // half a pair widens to the whole character
        {1, 2, "\xF0\x9F\x98\x80"},
        {-5, 1, "a"},
        {3, 99, "b"},
        {4, 9, ""},  // past the end
        {2, 2, ""},  // empty
    };
    for (const auto& c : cases) EXPECT_EQ(row->GetSelectedText(c.from, c.to), c.text) << c.from << "," << c.to;
    EXPECT_EQ(TextRow("<b></b>")->GetSelectedText(0, 99), "<b></b>");  // text, not markup
}

TEST_F(ChatItemDataTest, DateRowCopiesInTheCLocale) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    MessageDateData row(ItemKey{UIDBare(), "d"});
    row.time = At(2024, 3, 5, 0, 0);
    EXPECT_EQ(row.GetCopyText(), "2024 Mar 5\n");
    row.time = At(2024, 12, 24, 0, 0);
    EXPECT_EQ(row.GetCopyText(), "2024 Dec 24\n");
}

TEST_F(ChatItemDataTest, CopyTextsOfEachKind) {
    const auto text = TextRow("hello  there");
    text->showTime = false;
    EXPECT_EQ(text->GetCopyText().substr(text->GetCopyText().find('\n')), "\nhello  there");
    FileMessageFromRemoteData file(ItemKey{alice, "f"});
    file.sender = alice;
    file.fileName = "big.iso";
    file.fileSize = int64_t{3} << 40;
    file.showName = false;  // the sender line is always there
    const std::string copied = file.GetCopyText();
    EXPECT_EQ(copied.substr(copied.find('\n')), "\n[Filebig.iso 3TB]\n");
    ImageMessageFromSelfData image(ItemKey{me, "i"});
    image.sender = me;
    EXPECT_EQ(image.GetCopyText(), "Me\n[Image]\n");
    EXPECT_EQ(ChatStateData(ItemKey{}).GetCopyText(), "");
}

TEST_F(ChatItemDataTest, CloseInTimeAndSameContent) {
    const auto row = TextRow("ok");
    EXPECT_TRUE(IsCloseInTime(*row, row->time.addSecs(60)));
    EXPECT_TRUE(IsCloseInTime(*row, row->time.addSecs(-60)));
    EXPECT_FALSE(IsCloseInTime(*row, row->time.addSecs(61)));
    EXPECT_FALSE(IsCloseInTime(MessageDateData(ItemKey{}), row->time));
    EXPECT_TRUE(IsSameContent(*row, TextContent{"ok"}));
    EXPECT_FALSE(IsSameContent(*row, TextContent{"ok "}));
    row->mentions = {{"a@example.com", 0, 2}};
    EXPECT_TRUE(IsSameContent(*row, StyledTextContent{"ok", {{{"a@example.com", 0, 2}}, {}, {}}}));
    EXPECT_FALSE(IsSameContent(*row, StyledTextContent{"ok", {{{"a@example.com", 0, 1}}, {}, {}}}));
    SystemMessageData system(ItemKey{alice, "s"});
    system.text = ConvertToHtml("a < b", {}, true, false);
    EXPECT_TRUE(IsSameContent(system, TextContent{"a < b"}));
    ImageMessageFromRemoteData image(ItemKey{alice, "i"});
    image.url = "https://x/1";
    EXPECT_TRUE(IsSameContent(image, ImageContent{"", "https://x/1"}));
    EXPECT_FALSE(IsSameContent(image, TextContent{"https://x/1"}));
}

}  // namespace
