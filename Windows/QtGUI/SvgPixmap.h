#pragma once
// Icons drawn from SVG files at a logical size, sharp at any device pixel ratio, optionally
// recoloured: every filled path gets one colour so a monochrome file serves in any colour.
#include <QByteArray>
#include <QPixmap>
#include <QSize>
#include <string>

// Device pixel ratio 0 means the application's.
QPixmap LoadSvgPixmap(const std::string& path, const QSize& size, double devicePixelRatio = 0);
QPixmap RenderSvgToPixmap(const std::string& path, const std::string& colour, const QSize& size,
                          double devicePixelRatio = 0);
// Each dimension multiplied and rounded half away from zero.
QSize ScaleSize(const QSize& size, double factor);
// The document with the attribute of every element named tag set to the colour, unless it is
// "none"; empty on a parse error.
QByteArray RecolourSvg(const QByteArray& document, const QString& tag, const QString& attribute,
                       const QString& colour);
