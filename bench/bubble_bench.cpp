// What a row scrolling into the conversation costs: building and filling one bubble of each
// kind, and measuring a text row with reused layout documents against new ones per call.
// Bound: 20 bubbles within one 16 ms frame (0.8 ms a bubble).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <string>
#include <vector>

#include "Windows/Chat/chat_display/ChatTextFormat.h"
#include "Windows/Chat/chat_display/chat_display_items/BubbleSize.h"
#include "Windows/Chat/chat_display/chat_display_items/MessageBubble.h"
#include "Windows/QtGUI/QtGUI.h"

namespace {

QApplication& BubbleBenchApp() {
    static int argc = 1;
    static char name[] = "bubble_bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    // The running program's own sheet: with it every widget of a bubble is styled through
    // style-sheet rules, as in the conversation view.
    static const bool styled = (app.setStyleSheet(QString::fromLatin1(BaseStyleSheet())), true);
    (void)styled;
    return app;
}

const std::string& BubbleBenchHtml() {
    static const std::string html = ConvertToHtml(
        "A message with a link https://example.com and enough words to wrap onto a second line.", {}, true, false);
    return html;
}

// kind: 1 text, 2 image, 3 file, 4 system notice.
// The bubble is shown in a shown view, as the delegate's editors are: its widgets are
// polished (style sheets applied) inside the measured loop. Two instantiations, so that an
// instruction count (callgrind --toggle-collect='*BubbleBenchBuild<true>*') sees only the
// measured bubbles, not the first one that loads fonts and icons.
template <bool Measured>
[[gnu::noinline]] void BubbleBenchBuild(QWidget& view, int kind) {
    // Keeps the two instantiations apart: identical bodies would be folded into one symbol.
    static int calls = 0;
    if constexpr (Measured) benchmark::DoNotOptimize(++calls);
    if (kind == 4) {
        SystemMessage notice(&view);
        notice.setText("Alice left the chat.");
        notice.resize(600, SystemMessage::sizeHintForText("Alice left the chat.", QRect(0, 0, 600, 0)).height());
        notice.show();
        benchmark::DoNotOptimize(notice.message);
        return;
    }
    CMessageFromRemote bubble(&view);
    bubble.SetMessageStyle(messageStyle_t{});
    bubble.SetDisplayname("Alice Example");
    bubble.SetTimestamp(QDateTime::currentDateTimeUtc());
    bubble.SetMarkerVisible(true);
    bubble.SetDeliveryState(1);
    bubble.SetContentKind(kind);
    QSize size;
    int quote = 0;
    if (kind == 1) {
        bubble.SetContentText(BubbleBenchHtml());
        size = CalcBubbleSize(BubbleBenchHtml(), &view, 600, false, 0, "", "", &quote);
    } else if (kind == 2) {
        QPixmap picture(320, 180);
        bubble.SetImage(picture);
        size = CalcImageBubbleSize(320, 180, 539);
    } else {
        bubble.SetFileInfo("https://files.example.com/f", "", "report.pdf", "PDF", 123456, "");
        bubble.SetFileContentState(kFileNotDownloaded);
        size = CalcFileBubbleSize(600, false);
    }
    bubble.UpdateGeometry(size, quote);
    bubble.resize(600, size.height() + CalcRowExtraHeight(true, true, true, false, false));
    bubble.show();
    benchmark::DoNotOptimize(bubble.contentContainer);
}

void BM_BuildAndFillBubble(benchmark::State& state) {
    BubbleBenchApp();
    QWidget view;
    view.resize(600, 800);
    view.show();
    const int kind = int(state.range(0));
    BubbleBenchBuild<false>(view, kind);
    for (auto _ : state) BubbleBenchBuild<true>(view, kind);
}
BENCHMARK(BM_BuildAndFillBubble)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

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
