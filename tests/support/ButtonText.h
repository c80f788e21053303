#pragma once
// What a button or menu entry shows of its text: a lone ampersand marks the next letter as its
// keyboard shortcut and is not drawn, a doubled one is drawn once.
#include <QString>

inline QString ShownOnButton(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}
