#pragma once
// The heights of a conversation view's rows, measured or guessed, with the top of any row and
// the row at any height in logarithmic time. Rows are measured only when they come near the
// viewport; the others keep a guess (or their last measured height) until then, so the total
// is the scroll range without asking the delegate about every row.
#include <cstdint>
#include <vector>

class ChatRowHeights {
public:
    int Count() const { return static_cast<int>(m_heights.size()); }
    void Reset(int count, int guess);
    // count rows of the guessed height before row position (Count(): at the end).
    void Insert(int position, int count, int guess);
    void Remove(int first, int count);
    // A measured height.
    void Set(int row, int height);
    // The row is measured again when it comes near the viewport; its height stays meanwhile.
    void Invalidate(int row);
    void InvalidateAll();
    bool IsMeasured(int row) const { return m_measured[static_cast<size_t>(row)] != 0; }
    int Height(int row) const { return m_heights[static_cast<size_t>(row)]; }
    // The sum of the heights of the rows before row (0..Count()).
    int64_t Top(int row) const;
    int64_t Total() const { return Top(Count()); }
    // The row whose span holds y (its top <= y < its bottom); -1 past the end or with no rows.
    // Rows of height 0 are never found.
    int RowAt(int64_t y) const;
    // The mean of the measured heights (the guess for new rows), or fallback with none.
    int MeanMeasured(int fallback) const;

private:
    // Fenwick tree over the heights, from node from (1-based) on.
    void p_Rebuild(int from);

    std::vector<int> m_heights;
    std::vector<uint8_t> m_measured;
    std::vector<int64_t> m_tree;  // 1-based
    int64_t m_measuredSum = 0;
    int m_measuredCount = 0;
};
