// Finding the web addresses of a 64 KB chat text, against the bare chain of escaping the same
// text (which every row's conversion does first): an ordinary text with an address in each
// line, and a contact's text of address starts each followed by 21 trailing "!", over which
// the link pattern backtracked for minutes. The two ratios to the bare chain should stay close.
#include <benchmark/benchmark.h>

#include <QString>

#include "Windows/Chat/ChatLinkScanner.h"

namespace {

QString Repeated(const QString& piece) {
    QString text;
    while (text.size() + piece.size() <= kMaxWebAddressScan) text += piece;
    return text;
}

const QString& Ordinary() {
    static const QString text = Repeated(QStringLiteral("see https://example.com/page?id=42 for the notes, "));
    return text;
}
const QString& Hostile() {
    static const QString text = Repeated(QStringLiteral("http://") + QString(21, QChar(u'!')) + QStringLiteral(" "));
    return text;
}

void BM_EscapeOrdinaryText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Ordinary().toHtmlEscaped());
}
BENCHMARK(BM_EscapeOrdinaryText);

void BM_AddressesOfOrdinaryText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FindWebAddresses(Ordinary()));
}
BENCHMARK(BM_AddressesOfOrdinaryText);

void BM_AddressesOfTrailingPunctuation(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FindWebAddresses(Hostile()));
}
BENCHMARK(BM_AddressesOfTrailingPunctuation);

}  // namespace
