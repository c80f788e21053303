// Placing a history page in a conversation: a 10,000-message page into an empty model and
// into one that already holds 10,000 rows. With binary-search placement and one insertion per
// run of new rows, the second costs about as much as the first.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"

namespace {

QApplication& ConversationBenchApp() {
    static int argc = 1;
    static char name[] = "conversation_model_bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Messages of two senders, one a minute, older pages first.
std::vector<MessageEntry> ConversationBenchPage(int count, const QDateTime& start, const std::string& prefix) {
    const UIDBare alice("alice", "example.com"), bob("bob", "example.com");
    std::vector<MessageEntry> page;
    page.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        MessageEntry entry;
        entry.sender = (i / 3) % 2 ? alice : bob;
        entry.content = std::make_shared<MessageContent>(TextContent{"message text " + std::to_string(i)});
        entry.msgId = prefix + std::to_string(i);
        entry.time = start.addSecs(i * 60);
        entry.deliveryState = 1;
        page.push_back(std::move(entry));
    }
    return page;
}

void ConversationBenchInsert(benchmark::State& state, bool filled) {
    ConversationBenchApp();
    const QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC);
    const auto page = ConversationBenchPage(10000, start, "p");
    // The page is older than what the model holds: it is placed in front of it.
    const auto loaded = ConversationBenchPage(10000, start.addDays(30), "l");
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<ChatMessageListModel>();
        if (filled) model->InsertMessages(loaded);
        state.ResumeTiming();
        model->InsertMessages(page);
        benchmark::DoNotOptimize(model->rowCount());
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(page.size()) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}

void BM_InsertPageIntoEmptyModel(benchmark::State& state) { ConversationBenchInsert(state, false); }
void BM_InsertPageIntoModelOf10000Rows(benchmark::State& state) { ConversationBenchInsert(state, true); }

BENCHMARK(BM_InsertPageIntoEmptyModel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InsertPageIntoModelOf10000Rows)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
