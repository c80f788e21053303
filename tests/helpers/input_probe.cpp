// A window that writes down every input event it receives, one line each, flushed at once:
//   press|release|dblclick <button> at <x>,<y>     (1 left, 2 right, 4 middle; local pixels)
//   wheel <dx>,<dy> at <x>,<y>
//   move at <x>,<y>                                (only with buttons held: a drag's path)
//   key|keyup <Qt key, hex> mods <shift ctrl alt> text <UTF-8 hex>
//   text <everything typed so far, UTF-8>
//   focus in|out
// Usage: input_probe <log file> <title> <x> <y> <width> <height>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWidget>

#include <cstdio>
#include <string>

namespace {

class Probe : public QWidget {
public:
    explicit Probe(FILE* out) : out_(out) {
        setMouseTracking(false);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_InputMethodEnabled, false);
    }

protected:
    bool event(QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick: {
                auto* m = static_cast<QMouseEvent*>(e);
                const char* what = e->type() == QEvent::MouseButtonPress     ? "press"
                                   : e->type() == QEvent::MouseButtonRelease ? "release"
                                                                             : "dblclick";
                Line("%s %d at %d,%d", what, int(m->button()), int(m->position().x()), int(m->position().y()));
                if (e->type() == QEvent::MouseButtonPress) setFocus();
                return true;
            }
            case QEvent::MouseMove: {
                auto* m = static_cast<QMouseEvent*>(e);
                Line("move at %d,%d", int(m->position().x()), int(m->position().y()));
                return true;
            }
            case QEvent::Wheel: {
                auto* w = static_cast<QWheelEvent*>(e);
                Line("wheel %d,%d at %d,%d", w->angleDelta().x(), w->angleDelta().y(), int(w->position().x()),
                     int(w->position().y()));
                return true;
            }
            case QEvent::KeyPress:
            case QEvent::KeyRelease: {
                // A key struck twice within one millisecond reads as a repeat here: still typed.
                auto* k = static_cast<QKeyEvent*>(e);
                std::string hex;
                for (const unsigned char c : k->text().toStdString()) {
                    char b[4];
                    std::snprintf(b, sizeof b, "%02x", c);
                    hex += b;
                }
                const auto mods = k->modifiers();
                Line("%s %x mods %s%s%s text %s", e->type() == QEvent::KeyPress ? "key" : "keyup", unsigned(k->key()),
                     mods & Qt::ShiftModifier ? "shift " : "", mods & Qt::ControlModifier ? "ctrl " : "",
                     mods & Qt::AltModifier ? "alt " : "", hex.empty() ? "-" : hex.c_str());
                if (e->type() == QEvent::KeyPress && !k->text().isEmpty() && k->text().at(0).isPrint()) {
                    typed_ += k->text();
                    Line("text %s", typed_.toStdString().c_str());
                }
                return true;
            }
            case QEvent::FocusIn: Line("focus in"); break;
            case QEvent::FocusOut: Line("focus out"); break;
            default: break;
        }
        return QWidget::event(e);
    }
    // Tab is an input like any other here, not a move of the focus.
    bool focusNextPrevChild(bool) override { return false; }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(250, 250, 210));
        p.setPen(Qt::black);
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, typed_.isEmpty() ? QString("Input Probe") : typed_);
    }

private:
    template <class... A>
    void Line(const char* format, A... args) {
        if constexpr (sizeof...(A) == 0) std::fputs(format, out_);
        else std::fprintf(out_, format, args...);
        std::fputc('\n', out_);
        std::fflush(out_);
        update();
    }
    FILE* out_;
    QString typed_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: input_probe <log> <title> <x> <y> <width> <height>\n");
        return 2;
    }
    FILE* out = std::fopen(argv[1], "w");
    if (!out) return 1;
    QApplication app(argc, argv);
    Probe probe(out);
    probe.setWindowTitle(QString::fromUtf8(argv[2]));
    probe.setGeometry(std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]), std::stoi(argv[6]));
    probe.show();
    std::fprintf(out, "shown\n");
    std::fflush(out);
    return app.exec();
}
