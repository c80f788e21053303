#pragma once
// Differences between two texts and patches made from them: the diff, match and patch
// algorithms of Neil Fraser's diff-match-patch, in its patch text format, so that our patches
// and those of other clients using that kit read alike. Texts are worked on as code points:
// a patch never cuts a character outside the 16-bit range in two, and its counts agree with
// the kit's implementations that count characters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zumi::text {

enum class DiffOp : int { Delete = -1, Equal = 0, Insert = 1 };

struct Diff {
    DiffOp op;
    std::u32string text;
    bool operator==(const Diff&) const = default;
};
using Diffs = std::vector<Diff>;

struct Patch {
    Diffs diffs;
    long start1 = 0, start2 = 0, length1 = 0, length2 = 0;
};
using Patches = std::vector<Patch>;

class TextPatcher {
public:
    // The kit's settings as the annotation texts use them.
    double diffTimeout = 1.0;  // seconds; 0 or less: no limit
    int diffEditCost = 4;
    double matchThreshold = 0.5;
    int matchDistance = 1000;
    double patchDeleteThreshold = 0.5;
    int patchMargin = 4;
    int matchMaxBits = 32;

    Diffs DiffMain(const std::u32string& text1, const std::u32string& text2, bool checkLines = true);
    void CleanupSemantic(Diffs& diffs);
    void CleanupSemanticLossless(Diffs& diffs);
    void CleanupEfficiency(Diffs& diffs);
    void CleanupMerge(Diffs& diffs);

    // -1 when the pattern is found nowhere near loc.
    long MatchMain(const std::u32string& text, const std::u32string& pattern, long loc);

    Patches PatchMake(const std::u32string& text1, const Diffs& diffs);
    // UTF-8; characters outside the kit's unescaped set are percent-encoded UTF-8 bytes.
    std::string PatchToText(const Patches& patches);
    // Nothing for a text that is not the patch format or not UTF-8 once unescaped.
    std::optional<Patches> PatchFromText(std::string_view text);
    // The patched text and, per patch, whether it found its place.
    std::pair<std::u32string, std::vector<bool>> PatchApply(Patches patches, std::u32string text);

private:
    using Clock = double;
    Diffs DiffMainUntil(std::u32string text1, std::u32string text2, bool checkLines, double deadline);
    Diffs DiffCompute(const std::u32string& text1, const std::u32string& text2, bool checkLines, double deadline);
    Diffs DiffLineMode(const std::u32string& text1, const std::u32string& text2, double deadline);
    Diffs DiffBisect(const std::u32string& text1, const std::u32string& text2, double deadline);
    Diffs DiffBisectSplit(const std::u32string& text1, const std::u32string& text2, long x, long y, double deadline);
    bool DiffHalfMatch(const std::u32string& text1, const std::u32string& text2, std::u32string out[5]);
    long MatchBitap(const std::u32string& text, const std::u32string& pattern, long loc);
    void PatchAddContext(Patch& patch, const std::u32string& text);
    std::u32string PatchAddPadding(Patches& patches);
    void PatchSplitMax(Patches& patches);
};

long DiffCommonPrefix(std::u32string_view a, std::u32string_view b);
long DiffCommonSuffix(std::u32string_view a, std::u32string_view b);
long DiffCommonOverlap(std::u32string_view a, std::u32string_view b);
long DiffXIndex(const Diffs& diffs, long loc);
std::u32string DiffText1(const Diffs& diffs);
std::u32string DiffText2(const Diffs& diffs);
long DiffLevenshtein(const Diffs& diffs);

// Strict conversions: nothing for malformed UTF-8 or unpaired surrogates.
std::optional<std::u32string> CodePointsFromUtf8(std::string_view text);
std::optional<std::u32string> CodePointsFromUtf16(std::u16string_view text);
std::string Utf8FromCodePoints(std::u32string_view text);
std::u16string Utf16FromCodePoints(std::u32string_view text);

// The patch text that turns old into new (empty when they are equal): the main diff with the
// line-mode speed-up, semantic and efficiency clean-ups past two diffs, then the patches.
// Nothing when either text holds an unpaired surrogate.
std::optional<std::string> MakeTextPatch(std::u16string_view oldText, std::u16string_view newText,
                                         TextPatcher patcher = {});
// The text with the patch applied, whichever patches found their place; nothing when the
// patch text cannot be read or the text holds an unpaired surrogate.
std::optional<std::u16string> ApplyTextPatch(std::u16string_view text, std::string_view patch, TextPatcher patcher = {});

}  // namespace zumi::text
