/*
 * Keeps the row heights in a Fenwick tree, so one changed height or one lookup touches only a
 * logarithmic number of nodes. When the number of rows changes, the two parallel row vectors are
 * edited first and the tree is then rebuilt from the first affected node; Set adjusts the tree in
 * place. The sum and count of measured rows are carried alongside for the mean, and guesses stay
 * out of them.
 */
#include "Windows/Chat/chat_display/ChatRowHeights.h"

#include <algorithm>

namespace {
// The number of rows node i covers: 12 is 1100 in binary and gives 4, so node 12 sums rows 8 to
// 11.
inline int RowHeightsLowBit(int i) { return i & -i; }
}  // namespace

void ChatRowHeights::Reset(int count, int guess) {
    m_heights.assign(static_cast<size_t>(std::max(count, 0)), guess);
    m_measured.assign(m_heights.size(), 0);
    m_measuredSum = 0;
    m_measuredCount = 0;
    p_Rebuild(1);
}

void ChatRowHeights::Insert(int position, int count, int guess) {
    if (count <= 0) return;
    position = std::clamp(position, 0, Count());
    m_heights.insert(m_heights.begin() + position, static_cast<size_t>(count), guess);
    m_measured.insert(m_measured.begin() + position, static_cast<size_t>(count), 0);
    // Nodes that end before the new rows keep their sums: an arrival at the bottom costs only
    // the nodes after it.
    p_Rebuild(position + 1);
}

void ChatRowHeights::Remove(int first, int count) {
    first = std::clamp(first, 0, Count());
    count = std::clamp(count, 0, Count() - first);
    if (count == 0) return;
    // Done before the erase, while the indices still name these rows.
    for (int i = first; i < first + count; ++i) {
        if (!IsMeasured(i)) continue;
        m_measuredSum -= Height(i);
        --m_measuredCount;
    }
    m_heights.erase(m_heights.begin() + first, m_heights.begin() + first + count);
    m_measured.erase(m_measured.begin() + first, m_measured.begin() + first + count);
    p_Rebuild(first + 1);
}

void ChatRowHeights::Set(int row, int height) {
    if (row < 0 || row >= Count()) return;
    height = std::max(height, 0);
    const size_t r = static_cast<size_t>(row);
    // A guess was never in the measured sum, so only an earlier measurement is taken out.
    if (m_measured[r]) m_measuredSum -= m_heights[r];
    else ++m_measuredCount;
    m_measured[r] = 1;
    m_measuredSum += height;
    const int delta = height - m_heights[r];
    m_heights[r] = height;
    if (delta == 0) return;
    // Row 4 of 8 changes nodes 5, 6 and 8, whose spans include it.
    for (int i = row + 1; i <= Count(); i += RowHeightsLowBit(i)) m_tree[static_cast<size_t>(i)] += delta;
}

void ChatRowHeights::Invalidate(int row) {
    if (row < 0 || row >= Count() || !IsMeasured(row)) return;
    m_measured[static_cast<size_t>(row)] = 0;
    m_measuredSum -= Height(row);
    --m_measuredCount;
}

void ChatRowHeights::InvalidateAll() {
    std::fill(m_measured.begin(), m_measured.end(), 0);
    m_measuredSum = 0;
    m_measuredCount = 0;
}

int64_t ChatRowHeights::Top(int row) const {
    int64_t sum = 0;
    for (int i = std::clamp(row, 0, Count()); i > 0; i -= RowHeightsLowBit(i)) sum += m_tree[static_cast<size_t>(i)];
    return sum;
}

int ChatRowHeights::RowAt(int64_t y) const {
    const int n = Count();
    if (n == 0 || y < 0) return -1;
    // The largest prefix whose sum is <= y: the row after it holds y.
    int pos = 0;
    int step = 1;
    while (step * 2 <= n) step *= 2;
    int64_t rest = y;
    // With heights 10, 20, 30 and y 30, node 2 fits and leaves rest 0, node 3 does not, so the
    // result is row 2. A y of 60 takes all rows and gives -1.
    for (; step > 0; step /= 2) {
        const int next = pos + step;
        if (next <= n && m_tree[static_cast<size_t>(next)] <= rest) {
            pos = next;
            rest -= m_tree[static_cast<size_t>(next)];
        }
    }
    return pos < n ? pos : -1;
}

int ChatRowHeights::MeanMeasured(int fallback) const {
    if (m_measuredCount == 0) return fallback;
    return static_cast<int>(m_measuredSum / m_measuredCount);
}

void ChatRowHeights::p_Rebuild(int from) {
    const int n = Count();
    m_tree.resize(static_cast<size_t>(n) + 1);
    from = std::max(from, 1);
    if (from > n) return;
    // Node i sums the rows (i - lowbit(i), i]: the prefix up to i minus the prefix before that
    // span, with the prefixes from `from` on taken as the loop goes.
    std::vector<int64_t> prefix(static_cast<size_t>(n - from + 2));
    const int64_t base = Top(from - 1);  // nodes below from are still right
    prefix[0] = base;
    for (int i = from; i <= n; ++i) {
        const size_t k = static_cast<size_t>(i - from + 1);
        prefix[k] = prefix[k - 1] + m_heights[static_cast<size_t>(i - 1)];
        const int start = i - RowHeightsLowBit(i);
        // A span that starts before the rebuilt part asks the untouched nodes: with from 6, node 6
        // starts at 4 and needs Top(4).
        const int64_t before = start >= from - 1 ? prefix[static_cast<size_t>(start - from + 1)] : Top(start);
        m_tree[static_cast<size_t>(i)] = prefix[k] - before;
    }
}
