/*
 * Reads an SVG file, passes it through RecolourSvg and paints the result into a transparent
 * pixmap. The XML pass runs even when no colour is asked for, because it turns a malformed
 * document into an empty one, which the renderer then rejects. Failure therefore shows as a blank
 * pixmap of the requested size, not as a null one.
 */
#include "Windows/QtGUI/SvgPixmap.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
int RoundHalfAway(double v) { return v >= 0 ? int(v + 0.5) : int(v - 0.5); }
}  // namespace

QSize ScaleSize(const QSize& size, double factor) {
    return QSize(RoundHalfAway(size.width() * factor), RoundHalfAway(size.height() * factor));
}

QByteArray RecolourSvg(const QByteArray& document, const QString& tag, const QString& attribute,
                       const QString& colour) {
    // Names are compared as written (prefix included), so namespace processing stays off
    // and declarations pass through as plain attributes.
    QXmlStreamReader reader(document);
    reader.setNamespaceProcessing(false);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // What was written up to a parse error is thrown away by the check after the loop.
        if (token == QXmlStreamReader::Invalid) break;
        if (token == QXmlStreamReader::StartElement) {
            const QString name = reader.qualifiedName().toString();
            writer.writeStartElement(name);
            // An element without the attribute yields an empty value here, which is not "none", so
            // it counts as recoloured and gets the attribute added after the loop.
            const bool recolour = name == tag && reader.attributes().value(attribute) != QLatin1String("none");
            bool written = false;
            for (const QXmlStreamAttribute& a : reader.attributes()) {
                if (recolour && a.qualifiedName() == attribute) {
                    writer.writeAttribute(attribute, colour);
                    written = true;
                } else {
                    writer.writeAttribute(a.qualifiedName().toString(), a.value().toString());
                }
            }
            if (recolour && !written) writer.writeAttribute(attribute, colour);
        } else if (token == QXmlStreamReader::EndElement) {
            writer.writeEndElement();
        } else {
            // Text, comments and declarations are copied as they are.
            writer.writeCurrentToken(reader);
        }
    }
    if (reader.hasError()) return {};
    return out;
}

QPixmap RenderSvgToPixmap(const std::string& path, const std::string& colour, const QSize& size,
                          double devicePixelRatio) {
    if (devicePixelRatio == 0) devicePixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    QByteArray bytes;
    QFile file(QString::fromUtf8(path.c_str()));
    // A file that cannot be opened leaves the bytes empty and ends as a blank pixmap too.
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    if (!colour.empty())
        bytes = RecolourSvg(bytes, QStringLiteral("path"), QStringLiteral("fill"), QString::fromUtf8(colour.c_str()));
    else
        bytes = RecolourSvg(bytes, {}, {}, {});  // an invalid document renders nothing
    QSvgRenderer renderer(bytes);

    // Made in device pixels, with the ratio attached at the end: 16 x 16 at 1.5 holds 24 x 24
    // pixels and is still laid out as 16 x 16.
    QPixmap pixmap(ScaleSize(size, devicePixelRatio));
    pixmap.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QPixmap LoadSvgPixmap(const std::string& path, const QSize& size, double devicePixelRatio) {
    return RenderSvgToPixmap(path, std::string(), size, devicePixelRatio);
}
