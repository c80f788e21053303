#include "Windows/QtGUI/ClientTranslator.h"

#include <QCoreApplication>
#include <QTranslator>

#include "Tools/Localization/CLocalizedStringManager.h"

namespace {

class ClientTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    // The tables are keyed by the English text; the context (the class or form) does not
    // choose among translations, the disambiguation is the translator's comment.
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override {
        (void)context;
        (void)n;
        if (!sourceText || !*sourceText) return {};
        const std::string translated = ::tr(sourceText, disambiguation ? disambiguation : "");
        // A text without a translation is Qt's to show as written (or another translator's).
        if (translated == sourceText) return {};
        return QString::fromStdString(translated);
    }
    bool isEmpty() const override { return false; }
};

}  // namespace

void InstallClientTranslator(QCoreApplication* app) {
    if (!app || app->findChild<ClientTranslator*>(QString(), Qt::FindDirectChildrenOnly)) return;
    QCoreApplication::installTranslator(new ClientTranslator(app));
}
