#pragma once
// One clickable row of a conversation's info panel: plain, with an arrow, or with a switch.
#include <QColor>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLabel;

class InfoSectionActionItem : public QWidget {
    Q_OBJECT
public:
    enum Mode { Normal = 0, CheckBox = 1, Arrow = 2 };
    Q_ENUM(Mode)

    InfoSectionActionItem(const QString& text, Mode mode, QWidget* parent = nullptr);
    QCheckBox* GetCheckBox() const { return m_checkBox; }
    QLabel* ArrowLabel() const { return m_arrow; }
    bool IsPressed() const { return m_pressed; }

signals:
    void clicked();
    void toggled(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Activate();

    Mode m_mode;
    QLabel* m_text = nullptr;
    QCheckBox* m_checkBox = nullptr;
    QLabel* m_arrow = nullptr;
    QPixmap m_arrowPixmap;
    bool m_hovered = false;
    bool m_pressed = false;
    QColor m_normal = Qt::white;
    QColor m_hover = QColor(242, 242, 242);
    QColor m_pressedOverlay = QColor(0, 0, 0, 20);
};

// Fills a conversation's info menu section: its rows, each with a thin line under it, laid out
// top to bottom. Starting again removes the rows built before (deleted later: a row's own
// click may be what rebuilds the menu).
class InfoMenuBuilder {
public:
    explicit InfoMenuBuilder(QWidget* section);
    InfoSectionActionItem* Row(const QString& text, InfoSectionActionItem::Mode mode, const char* style = nullptr);
    void Separator();
    // The closing gap and line.
    void Finish();

    // The texts of the section's rows, in order; the row of a text, null when none.
    static QStringList Texts(const QWidget* section);
    static QWidget* RowOf(const QWidget* section, const QString& text);

private:
    QWidget* section_;
    class QVBoxLayout* layout_;
};
