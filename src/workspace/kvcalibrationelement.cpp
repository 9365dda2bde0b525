/*
 * Base of the widgets on a calibration page. It turns a geometry text into formulas for x, y, w, h
 * and W and a properties text into a key-value map, and places itself from those formulas whenever
 * the page size changes. Subclasses override setValue, getValue, name and resize. The base
 * versions do nothing, return an empty name, or set the geometry from placement.
 */
#include "kvcalibrationelement.h"

#include "parametervalue.h"

#include <QStringList>

#include <algorithm>

namespace {

// Scripts place elements within a window; anything beyond this is a broken geometry text,
// kept finite so that no arithmetic overflows and no widget gets an absurd size.
constexpr qint64 PlacementLimit = 100000;

} // namespace

int PlacementFormula::value(int pageWidth, int scaledPageHeight) const
{
    // The coefficients are percentages of the page height and width, plus a constant. The sum is
    // computed in 64 bits so large inputs cannot overflow. With widthCoefficient 50 and constant
    // -10, a width of 800 gives 400 - 10 = 390.
    const qint64 v = qint64(scaledPageHeight) * heightCoefficient / 100 +
                     qint64(pageWidth) * widthCoefficient / 100 + constant;
    return int(std::clamp<qint64>(v, -PlacementLimit, PlacementLimit));
}

kvcalibrationelement::kvcalibrationelement(QueryManager *host, QWidget *parent, const QString &geometry,
                                           const QString &properties)
    : QWidget(parent), host(host), m_geometry(parseGeometry(geometry)),
      m_properties(parseProperties(properties))
{
    // hasProperty counts only a non-empty value, so "hidden" on its own (value "true") hides the
    // element, while "hidden=" does not.
    if (!hasProperty(QStringLiteral("hidden")))
        show();
}

kvcalibrationelement::~kvcalibrationelement() = default;

QString kvcalibrationelement::name() const
{
    return {};
}

void kvcalibrationelement::setValue(const ParameterValue &) {}

void kvcalibrationelement::getValue(ParameterValue &) {}

void kvcalibrationelement::resize(int pageWidth, int scaledPageHeight)
{
    setGeometry(placement(pageWidth, scaledPageHeight));
}

QWidget *kvcalibrationelement::container()
{
    return this;
}

QRect kvcalibrationelement::placement(int pageWidth, int scaledPageHeight) const
{
    // Negative widths and heights become 0, while x and y may stay negative.
    const int w = std::max(0, m_geometry.w.value(pageWidth, scaledPageHeight));
    const int h = std::max(0, m_geometry.h.value(pageWidth, scaledPageHeight));
    return QRect(m_geometry.x.value(pageWidth, scaledPageHeight),
                 m_geometry.y.value(pageWidth, scaledPageHeight), w, h);
}

// The letter x, y, w, h or W starts a formula. Digits then build a number, w or h stores it as
// that coefficient, and a space stores it as the constant and ends the formula. A '-' makes the
// next number negative, and any other character drops the number read so far. Tracing "x50w-10":
// 50 becomes x's width coefficient and -10 its constant.
ElementGeometry kvcalibrationelement::parseGeometry(const QString &text)
{
    ElementGeometry g;
    PlacementFormula *current = nullptr;
    bool readingTerms = false;
    qint64 number = 0;
    int sign = 1;
    // The extra space ends the last formula, so its constant is stored too.
    const QString source = text + QLatin1Char(' ');
    for (const QChar c : source) {
        if (!readingTerms) {
            switch (c.unicode()) {
            case 'x':
                current = &g.x;
                break;
            case 'y':
                current = &g.y;
                break;
            case 'w':
                current = &g.w;
                break;
            case 'h':
                current = &g.h;
                break;
            case 'W':
                current = &g.W;
                break;
            default:
                continue; // anything else between formulas is skipped
            }
            readingTerms = true;
            number = 0;
            sign = 1;
            continue;
        }
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            // Numbers stop growing at PlacementLimit, so number * sign always fits in an int.
            number = std::min<qint64>(number * 10 + (c.unicode() - '0'), PlacementLimit);
            continue;
        }
        const int term = int(number * sign);
        if (c == QLatin1Char('w'))
            current->widthCoefficient = term;
        else if (c == QLatin1Char('h'))
            current->heightCoefficient = term;
        else if (c == QLatin1Char(' ')) {
            // A formula ends only at a space, so "x10y20" reads as a single x formula whose
            // constant is 20.
            current->constant = term;
            readingTerms = false;
        }
        number = 0;
        sign = (c == QLatin1Char('-')) ? -1 : 1;
    }
    return g;
}

QMap<QString, QString> kvcalibrationelement::parseProperties(const QString &text)
{
    QMap<QString, QString> properties;
    // The text is split on ';' and empty pieces are skipped, so "icon=a.png;checkable" gives icon
    // "a.png" and checkable "true". The value is only the text between the first and second '=',
    // and the first occurrence of a key wins.
    const QStringList pieces = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        const QStringList parts = piece.split(QLatin1Char('='));
        const QString key = parts.at(0);
        const QString value = parts.size() == 1 ? QStringLiteral("true") : parts.at(1);
        if (!properties.contains(key))
            properties.insert(key, value);
    }
    return properties;
}

bool kvcalibrationelement::hasProperty(const QString &key) const
{
    return !m_properties.value(key).isEmpty();
}

QString kvcalibrationelement::propertyValue(const QString &key) const
{
    return m_properties.value(key);
}
