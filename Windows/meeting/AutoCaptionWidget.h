#pragma once
// Live captions over the bottom of the main meeting window: one row per speaker turn, the
// name in bold and what was said. Captions leave in groups five seconds after their group
// was made or last extended; short turns of one speaker are joined; five rows at most. The
// widget shows, sizes and hides its parent, which the host keeps for it alone. Qt thread only.
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QTextEdit;
class QVBoxLayout;

struct CaptionRecord {
    std::string speakerId;  // the speaker's user
    std::string speakerName;
    std::string text;
    std::string messageId;
    int64_t timestamp = 0;  // only the order counts
};

class AutoCaptionWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kExpiryMs = 5000;
    static constexpr size_t kJoinBytes = 100;
    static constexpr int kRows = 5;
    // A transcriber that floods the meeting costs a bounded table: the oldest groups go
    // first past this many captions, and a caption's text is cut at this many bytes.
    static constexpr size_t kMaxCaptions = 200;
    static constexpr size_t kMaxTextBytes = 2048;

    using Clock = std::function<int64_t()>;  // milliseconds since 1970
    explicit AutoCaptionWidget(QWidget* parent = nullptr, Clock clock = {});
    ~AutoCaptionWidget() override;

    void AddCaption(const std::string& messageId, CaptionRecord record);

    struct Line {
        std::string speakerId;
        std::string name;
        std::string text;
        int64_t timestamp = 0;
    };
    std::vector<Line> BuildLines() const;
    size_t CaptionCount() const { return m_captions.size(); }
    size_t GroupCount() const { return m_groups.size(); }
    QTextEdit* TextEdit() const { return m_textEdit; }
    QTimer& ExpiryTimer() { return m_expiryTimer; }

public slots:
    // The timer's step: the first group leaves.
    void p_OnExpiry();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Group {
        int64_t expiry = 0;
        std::set<std::string> ids;
    };
    int64_t p_Now() const;
    void p_Refresh();
    void p_RefreshNow();
    void p_DropFirstGroup();
    void p_ArmTimer();

    Clock m_clock;
    QVBoxLayout* m_layout = nullptr;
    QTextEdit* m_textEdit = nullptr;
    std::map<std::string, CaptionRecord> m_captions;
    std::vector<Group> m_groups;
    QTimer m_expiryTimer;
    // A burst of captions redraws the table once per pass of the event loop.
    QTimer m_refreshTimer;
};
