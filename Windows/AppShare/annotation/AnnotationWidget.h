#pragma once
// The drawing surface over a shared picture: pen strokes and text boxes made with the mouse go
// into the share's drawing, and the drawing's items are painted, on the sharer's layer and over
// a viewer's picture alike. Model coordinates are annotation units: widget pixels divided by
// the scale (on a viewer, one unit is one pixel of the shared frame).
#include <QColor>
#include <QTextEdit>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "ApplicationLayer/AppShare/AnnotationModel.h"

enum AnnotationMode : int { kAnnotationNone = 0, kAnnotationPen = 1, kAnnotationText = 2 };

// A drawing tool was taken up: the app-share core warns the user, once a meeting, when some
// participants' clients cannot show the drawings.
void WarnWhenSomeCannotSeeDrawings();

// The box open while a text is typed. Return ends it; Ctrl+Return adds a line.
class AnnotationTextWidget : public QTextEdit {
    Q_OBJECT
public:
    explicit AnnotationTextWidget(QWidget* parent = nullptr);
    void SetTextColor(const QColor& color);
    void SetFontPixelSize(float pixels);

signals:
    void OnReturnPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void p_TextChange();
    void p_Style();
    QColor m_color = Qt::black;
    float m_fontPixels = 20.0f;
};

class AnnotationWidget : public QWidget {
    Q_OBJECT
public:
    explicit AnnotationWidget(QWidget* parent = nullptr);
    ~AnnotationWidget() override;

    void SetAnnotationModel(std::shared_ptr<zmt::appshare::annotation::CAnnotationModelInterface> model);
    void SetAnnotationMode(int mode);
    int Mode() const { return m_mode; }
    void EndTextEditing();
    AnnotationTextWidget* TextBox() const { return m_textBox; }
    const std::shared_ptr<zmt::appshare::annotation::CAnnotationModelInterface>& Model() const { return m_model; }
    // The toolbars' Clear: an open text box is emptied and closed (its item goes), then the
    // whole drawing is cleared for everyone.
    void ClearAllItems();
    // The drawing's items as this canvas shows them (the text being typed left to its box).
    std::vector<std::shared_ptr<zmt::appshare::annotation::CAnnotationItem>> Items() const;

    // Set by the owners.
    QColor penColor = QColor("#DE0304");
    bool captured = false;
    float scale = 1.0f;
    // The sharer's layer holds the pointer for the whole drawing mode, not per stroke.
    bool holdsGrab = false;
    // Screen points the canvas does not draw on although they lie over it (the sharer's own
    // toolbar floating inside the frame): a press there counts as one outside.
    std::function<bool(const QPoint& global)> notDrawnOn;
    // A press that ended the mode (outside the canvas, or on a point it does not draw on) is
    // also meant for what lies there: the owner passes it on, with the mode it ended.
    std::function<void(const QPoint& global, int endedMode)> pressedElsewhere;

    // Paints the items of a drawing (texts as plain text, never as markup); drawAll: the
    // sharer's side, which draws the items already in the shared video too.
    static void DrawItems(QPainter& painter, const std::vector<std::shared_ptr<zmt::appshare::annotation::CAnnotationItem>>& items,
                          bool drawAll);

signals:
    void OnAnnotationModeStart();
    void OnAnnotationModeEnd();
    void itemsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BeginLine(QPointF point);
    // The release point, none when the line ends without one (the mode changes, a new line).
    void EndLine(std::optional<QPointF> point);
    void BeginText(QPointF point);
    void p_OnAnnotationTextChange();

    std::shared_ptr<zmt::appshare::annotation::CAnnotationModelInterface> m_model;
    int m_callbackId = -1;
    std::shared_ptr<AnnotationWidget*> m_self;
    int m_mode = kAnnotationNone;
    bool m_drawing = false;
    std::shared_ptr<zmt::appshare::annotation::CAnnotationLine> m_line;
    bool m_editing = false;
    AnnotationTextWidget* m_textBox = nullptr;
    std::shared_ptr<zmt::appshare::annotation::CAnnotationText> m_text;
};
