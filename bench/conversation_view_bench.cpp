// What the conversation view costs over 10,000 mixed rows in a 600 x 800 view: the first
// paint, PageUp steps from the bottom, a 40 px height change, one new row, a burst of 1,000
// arrivals at the bottom and a typing notice, each with and without the delegate's row size
// cache. Counters: sizes computed per row at first paint, per arrival and per typing change;
// most editors open at once against the visible rows. CPU time is the GUI thread's.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"

namespace {

QApplication& ConversationBenchApp() {
    static int argc = 1;
    static char name[] = "conversation_view_bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: widgets' globals go first at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Text of several lengths, pictures and files from two senders, a minute apart. Picture rows
// start their fetch when shown: the addresses name a closed loopback port, so no traffic leaves
// the machine and each card keeps its placeholder.
std::unique_ptr<ChatMessageListModel> ConversationBenchModel(int rows) {
    auto model = std::make_unique<ChatMessageListModel>();
    const UIDBare me("me", "example.com");
    const UIDBare alice("alice", "example.com");
    const QDateTime t0(QDate(2024, 3, 5), QTime(9, 0));
    std::vector<MessageEntry> entries;
    for (int i = 0; i < rows; ++i) {
        MessageEntry e;
        e.sender = i % 3 == 0 ? me : alice;
        if (i % 17 == 5) {
            e.content = std::make_shared<MessageContent>(ImageContent{"", "https://127.0.0.1:9/p" + std::to_string(i)});
        } else if (i % 23 == 7) {
            e.content = std::make_shared<MessageContent>(
                FileContent{"", FileMessageData{"https://127.0.0.1:9/f" + std::to_string(i), "report.pdf",
                                                "application/pdf", 1024 * i, "", 0}});
        } else {
            std::string text = "message " + std::to_string(i);
            for (int k = 0; k < i % 5; ++k) text += " with more words that wrap onto another line";
            e.content = std::make_shared<MessageContent>(TextContent{text});
        }
        e.msgId = "m" + std::to_string(i);
        e.time = t0.addSecs(60LL * i);
        entries.push_back(std::move(e));
    }
    model->InsertMessages(entries);
    return model;
}

void ConversationBenchSettle(ChatDisplayBox& view) {
    QCoreApplication::processEvents();
    view.viewport()->repaint();
    QCoreApplication::processEvents();
}

struct ConversationBenchView {
    explicit ConversationBenchView(bool cache) : model(ConversationBenchModel(10000)) {
        view.resize(600, 800);
        view.Delegate()->SetSizeCacheEnabled(cache);
        view.setModel(model.get());
        view.show();
        ConversationBenchSettle(view);
        view.scrollToBottom();
        ConversationBenchSettle(view);
    }
    std::unique_ptr<ChatMessageListModel> model;
    ChatDisplayBox view;
};

void BM_FirstPaint(benchmark::State& state) {
    ConversationBenchApp();
    const bool cache = state.range(0) != 0;
    auto model = ConversationBenchModel(10000);
    size_t computed = 0;
    for (auto _ : state) {
        ChatDisplayBox view;
        view.resize(600, 800);
        view.Delegate()->SetSizeCacheEnabled(cache);
        view.setModel(model.get());
        view.show();
        ConversationBenchSettle(view);
        view.scrollToBottom();
        ConversationBenchSettle(view);
        computed = view.Delegate()->ComputedSizeCount();
    }
    state.counters["sizes_per_row"] = double(computed) / double(model->rowCount());
}
BENCHMARK(BM_FirstPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// One PageUp from the bottom towards the top; p50 and p95 come from the repetitions.
void BM_PageUp(benchmark::State& state) {
    ConversationBenchApp();
    ConversationBenchView b(state.range(0) != 0);
    size_t most = 0;
    int visible = 0;
    for (auto _ : state) {
        if (b.view.verticalScrollBar()->value() == 0) {
            state.PauseTiming();
            b.view.scrollToBottom();
            ConversationBenchSettle(b.view);
            state.ResumeTiming();
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
        QApplication::sendEvent(&b.view, &press);
        ConversationBenchSettle(b.view);
        state.PauseTiming();
        most = std::max(most, b.view.Delegate()->OpenEditorCount());
        const QModelIndex top = b.view.indexAt(QPoint(1, 0));
        const QModelIndex bottom = b.view.indexAt(QPoint(1, b.view.viewport()->height() - 1));
        if (top.isValid() && bottom.isValid()) visible = std::max(visible, bottom.row() - top.row() + 1);
        state.ResumeTiming();
    }
    state.counters["most_open_editors"] = double(most);
    state.counters["most_visible_rows"] = double(visible);
}
BENCHMARK(BM_PageUp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(5)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    })
    ->ComputeStatistics("p95", [](const std::vector<double>& v) {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, size_t(double(s.size()) * 0.95))];
    });

void BM_HeightChange40(benchmark::State& state) {
    ConversationBenchApp();
    ConversationBenchView b(state.range(0) != 0);
    bool taller = true;
    for (auto _ : state) {
        b.view.resize(600, taller ? 840 : 800);
        taller = !taller;
        ConversationBenchSettle(b.view);
    }
}
BENCHMARK(BM_HeightChange40)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_NewRow(benchmark::State& state) {
    ConversationBenchApp();
    ConversationBenchView b(state.range(0) != 0);
    const UIDBare alice("alice", "example.com");
    int n = 0;
    for (auto _ : state) {
        const MessageContent content = TextContent{"one more " + std::to_string(n)};
        b.model->InsertOrUpdateMessage(alice, &content, "new" + std::to_string(n),
                                       QDateTime(QDate(2024, 12, 1), QTime(9, 0)).addSecs(n), 0, {}, false);
        ++n;
        ConversationBenchSettle(b.view);
    }
}
BENCHMARK(BM_NewRow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

// A flood from one contact while the chat is open at the bottom: each message is handed over
// in a pass of the event loop of its own, as the session delivers them.
void BM_ArrivalBurst(benchmark::State& state) {
    ConversationBenchApp();
    ConversationBenchView b(state.range(0) != 0);
    const UIDBare alice("alice", "example.com");
    const int burst = static_cast<int>(state.range(1));
    int n = 0;
    size_t computed = 0;
    bool atBottom = true;
    for (auto _ : state) {
        const size_t before = b.view.Delegate()->ComputedSizeCount();
        for (int i = 0; i < burst; ++i, ++n) {
            const MessageContent content = TextContent{"flood " + std::to_string(n)};
            b.model->InsertOrUpdateMessage(alice, &content, "flood" + std::to_string(n),
                                           QDateTime(QDate(2024, 12, 2), QTime(9, 0)).addMSecs(n), 0, {}, false);
            QCoreApplication::processEvents();
        }
        ConversationBenchSettle(b.view);
        computed += b.view.Delegate()->ComputedSizeCount() - before;
        atBottom = atBottom && b.view.verticalScrollBar()->value() == b.view.verticalScrollBar()->maximum();
    }
    state.counters["sizes_per_arrival"] = double(computed) / double(burst * state.iterations());
    state.counters["at_bottom"] = atBottom ? 1 : 0;
}
BENCHMARK(BM_ArrivalBurst)->Args({0, 1000})->Args({1, 1000})->Unit(benchmark::kMillisecond)->Iterations(1);

// The contact starts and stops typing: the typing row at the bottom changes.
void BM_ChatStateChange(benchmark::State& state) {
    ConversationBenchApp();
    ConversationBenchView b(state.range(0) != 0);
    b.model->UpdateRemoteChatState("alice@example.com", 1);
    ConversationBenchSettle(b.view);
    bool composing = true;
    const size_t before = b.view.Delegate()->ComputedSizeCount();
    for (auto _ : state) {
        b.model->UpdateRemoteChatState("alice@example.com", composing ? 2 : 1);
        composing = !composing;
        ConversationBenchSettle(b.view);
    }
    state.counters["sizes_per_change"] =
        double(b.view.Delegate()->ComputedSizeCount() - before) / double(state.iterations());
}
BENCHMARK(BM_ChatStateChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
