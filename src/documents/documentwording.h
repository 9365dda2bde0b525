#pragma once

#include <QString>

// The fixed wording that the printed certificate carries whatever the program's language: the
// form's defaults for the plaque place and the remark, and the answers to the manipulation and
// inspection questions as the document stores them. A calibration file written in English
// holds the same texts as one written in Russian, so every workstation prints it alike.
namespace DocumentWording {

inline QString defaultPlaque()
{
    return QStringLiteral("Стойка двери водителя");
}

inline QString defaultRemark()
{
    return QStringLiteral("Эксплуатация только на территории РФ.");
}

// Index 0 "no signs of manipulation", 1 "signs found".
inline QString manipulation(bool found)
{
    return found ? QStringLiteral("Есть") : QStringLiteral("Нет");
}

// Index 0 negative, 1 positive.
inline QString inspection(bool positive)
{
    return positive ? QStringLiteral("Положительно") : QStringLiteral("Отрицательно");
}

} // namespace DocumentWording
