/*
 * Makes the decimal spin box accept "." or "," by rewriting each to the locale's decimal separator
 * before QDoubleSpinBox validates or parses the text.
 */
#include "buffereddoublespinbox.h"

#include <QLocale>

buffereddoublespinbox::buffereddoublespinbox(QWidget *parent) : QDoubleSpinBox(parent) {}

QString buffereddoublespinbox::withLocaleSeparator(const QString &text) const
{
    const QString point = locale().decimalPoint();
    QString result = text;
    for (QChar &c : result)
        if (c == QLatin1Char('.') || c == QLatin1Char(','))
            c = point.isEmpty() ? QLatin1Char('.') : point.front();
    return result;
}

QValidator::State buffereddoublespinbox::validate(QString &text, int &pos) const
{
    // Validation runs on a copy, so the text the user typed is left as it is and only the check
    // sees the rewritten separator.
    QString local = withLocaleSeparator(text);
    return QDoubleSpinBox::validate(local, pos);
}

double buffereddoublespinbox::valueFromText(const QString &text) const
{
    return QDoubleSpinBox::valueFromText(withLocaleSeparator(text));
}
