// What a row scrolling into the conversation costs: opening and filling the editor of a row of
// each kind, with closed editors kept for reuse and without, and measuring a text row with
// reused layout documents against new ones per call.
// Bound: 20 bubbles within one 16 ms frame (0.8 ms a bubble).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmapCache>
#include <QStyleOptionViewItem>
#include <QWidget>
#include <cstdlib>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/UID.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_display/ChatTextFormat.h"
#include "Windows/Chat/chat_display/chat_display_items/BubbleSize.h"
#include "Windows/QtGUI/QtGUI.h"

namespace {

QApplication& BubbleBenchApp() {
    static int argc = 1;
    static char name[] = "bubble_bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: at exit it would go after statics its input devices still name.
    static QApplication& app = *new QApplication(argc, argv);
    // The running program's own sheet: with it every widget of a bubble is styled through
    // style-sheet rules, as in the conversation view.
    static const bool styled = (app.setStyleSheet(QString::fromLatin1(BaseStyleSheet())), true);
    (void)styled;
    return app;
}

// A conversation of 200 rows of one kind in the real view (kind: 1 text, 2 picture, 3 file,
// 4 system notice), laid out, so every row's size is known as it is when rows scroll.
struct BubbleBenchConversation {
    explicit BubbleBenchConversation(int kind) {
        SetCurrentXmppDomain("example.com");
        UID::SetMyself(UID("me", "example.com", "desk"));
        const UIDBare alice("alice", "example.com");
        const QDateTime t0(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC);
        for (int i = 0; i < 200; ++i) {
            MessageContent content;
            const std::string n = std::to_string(i);
            if (kind == 1 || kind == 4) {
                std::string text = "Message " + n + " with a link https://example.com/" + n;
                for (int k = 0; k < i % 4; ++k) text += " and enough words to wrap onto another line";
                content = TextContent{text};
            } else if (kind == 2) {
                // Pictures already fetched: the cache serves them, as for rows seen before (16
                // pictures, well inside the cache, so none is ever asked of the network).
                const std::string url = "https://files.example.com/p" + std::to_string(i % 16) + ".png";
                QPixmap picture(320, 180);
                picture.fill(QColor(40 + i % 200, 90, 140));
                QPixmapCache::insert(QString::fromStdString(url), picture);
                content = ImageContent{"", url};
            } else {
                FileContent file;
                file.file.url = "https://files.example.com/f" + n;
                file.file.fileName = "report " + n + ".pdf";
                file.file.fileType = "PDF";
                file.file.fileSize = 123456 + i;
                content = file;
            }
            // Senders take turns now and then, so rows start, continue and end groups.
            model.InsertOrUpdateMessage(i % 5 == 4 ? UIDBare("bob", "example.com") : alice, &content, "m" + n,
                                        t0.addSecs(60LL * i), 1, PriorityInfo{}, kind == 4);
        }
        for (int row = 0; row < model.rowCount(); ++row) {
            const int k = model.index(row, 0).data(kChatRoleKind).toInt();
            if (k != kChatItemDate && k != kChatItemTyping) rows.push_back(model.index(row, 0));
        }
        view.resize(600, 800);
        view.setModel(&model);
        view.show();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        // Painting is the frame's, once for all the rows it brings in: left out.
        view.setUpdatesEnabled(false);
    }
    ChatMessageListModel model;
    ChatDisplayBox view;
    std::vector<QPersistentModelIndex> rows;
};

// One row scrolling in, as the view opens it (editor made or taken, filled, placed, shown),
// and one scrolling out (hidden, handed back). Two instantiations, so that an instruction
// count (callgrind --toggle-collect='*BubbleBenchRowIn<true>*') sees only measured rows.
template <bool Measured>
[[gnu::noinline]] void BubbleBenchRowIn(ChatDisplayBox& view, const QModelIndex& index) {
    // Keeps the two instantiations apart: identical bodies would be folded into one symbol.
    static int calls = 0;
    if constexpr (Measured) benchmark::DoNotOptimize(++calls);
    CChatMessageListItemDelegate* delegate = view.Delegate();
    QStyleOptionViewItem option;
    option.rect = view.visualRect(index);
    option.widget = &view;
    QWidget* editor = delegate->createEditor(view.viewport(), option, index);
    delegate->updateEditorGeometry(editor, option, index);
    delegate->setEditorData(editor, index);
    editor->show();
    editor->hide();
    delegate->destroyEditor(editor, index);
    // What the row posted for later (placing its reactions and pin, writing a picture's size,
    // laying out) and a bubble not kept, deleted later: that cost belongs to the row too.
    QCoreApplication::sendPostedEvents();
}

// Arg 0: the kind; arg 1: 1 when closed editors are kept for rows scrolling in (as the view
// does), 0 when each row builds a new one (the first screen of a conversation).
void BM_RowScrollsIn(benchmark::State& state) {
    BubbleBenchApp();
    BubbleBenchConversation chat(int(state.range(0)));
    CChatMessageListItemDelegate* delegate = chat.view.Delegate();
    delegate->SetEditorPoolLimit(state.range(1) ? CChatMessageListItemDelegate::kDefaultEditorPoolLimit : 0);
    size_t next = 0;
    for (int i = 0; i < 8; ++i) BubbleBenchRowIn<false>(chat.view, chat.rows[next++ % chat.rows.size()]);
    // Row sizes come from the view's layout, not from the rows scrolling in.
    const size_t sized = delegate->ComputedSizeCount();
    for (auto _ : state) BubbleBenchRowIn<true>(chat.view, chat.rows[next++ % chat.rows.size()]);
    state.counters["sizes_measured"] = double(delegate->ComputedSizeCount() - sized);
    UID::SetMyself(UID());
}
BENCHMARK(BM_RowScrollsIn)
    ->ArgNames({"kind", "kept"})
    ->ArgsProduct({{1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

std::vector<std::string> BubbleBenchTexts() {
    std::vector<std::string> texts;
    for (int i = 0; i < 10000; ++i)
        texts.push_back(ConvertToHtml("message number " + std::to_string(i) + " with some words to wrap " +
                                          std::string(size_t(i % 80), 'x'),
                                      {}, true, false));
    return texts;
}

void BM_CalcBubbleSizeReused(benchmark::State& state) {
    BubbleBenchApp();
    QWidget view;
    static const auto texts = BubbleBenchTexts();
    for (auto _ : state)
        for (const auto& t : texts) benchmark::DoNotOptimize(CalcBubbleSize(t, &view, 600, false, 0, "", "", nullptr));
    state.SetItemsProcessed(state.iterations() * int64_t(texts.size()));
}
BENCHMARK(BM_CalcBubbleSizeReused)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CalcBubbleSizeFresh(benchmark::State& state) {
    BubbleBenchApp();
    QWidget view;
    static const auto texts = BubbleBenchTexts();
    for (auto _ : state)
        for (const auto& t : texts) benchmark::DoNotOptimize(CalcBubbleSizeFreshDocuments(t, &view, 600));
    state.SetItemsProcessed(state.iterations() * int64_t(texts.size()));
}
BENCHMARK(BM_CalcBubbleSizeFresh)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
