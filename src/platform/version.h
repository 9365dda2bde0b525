#pragma once

#include <QString>

// The program's version text, as the window title, the settings screen, --version and the
// update check show it.
inline QString korvanVersionText()
{
    return QStringLiteral("3.4 (Build 120)");
}
