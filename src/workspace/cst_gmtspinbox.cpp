/*
 * Makes a spin box count minutes but show and read them as hours:minutes, stepping by half an
 * hour. validate limits typing to that shape, valueFromText and textFromValue convert in both
 * directions, and timeval removes the negative range.
 */
#include "cst_gmtspinbox.h"

#include <QRegularExpression>

#include <cstdlib>

CST_GMTSpinBox::CST_GMTSpinBox(bool timeval, QWidget *parent) : QSpinBox(parent), timeval(timeval)
{
    setRange(timeval ? 0 : -1410, 1410); // up to 23:30 either way
    setSingleStep(30);
    setValue(0);
}

QValidator::State CST_GMTSpinBox::validate(QString &text, int &) const
{
    static const QRegularExpression possible(QStringLiteral("^[+-]?\\d{0,2}:?\\d{0,2}$"));
    static const QRegularExpression complete(QStringLiteral("^[+-]?\\d{1,2}(:\\d{1,2})?$"));
    if (!possible.match(text).hasMatch())
        return QValidator::Invalid;
    if (complete.match(text).hasMatch())
        return QValidator::Acceptable;
    return QValidator::Intermediate;
}

int CST_GMTSpinBox::valueFromText(const QString &text) const
{
    const int colon = text.indexOf(QLatin1Char(':'));
    int hours = 0;
    int minutes = 0;
    // colon > 0 requires at least one character before the colon.
    if (colon > 0) {
        hours = text.left(colon).toInt();
        minutes = std::abs(text.mid(colon + 1).toInt());
    } else {
        hours = text.toInt();
    }
    // The sign is also read from the text, because "-0:30" parses hours as 0 and only this flag
    // makes the result -30; "-1:30" gives -90.
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (hours < 0 || negative)
        return hours * 60 - minutes;
    return hours * 60 + minutes;
}

QString CST_GMTSpinBox::textFromValue(int value) const
{
    const QChar zero(QLatin1Char('0'));
    if (!timeval && value < 0)
        return QStringLiteral("-%1:%2").arg(-value / 60).arg(-value % 60, 2, 10, zero);
    return QStringLiteral("%1:%2").arg(value / 60).arg(value % 60, 2, 10, zero);
}
