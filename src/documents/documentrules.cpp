#include "documentrules.h"

#include "korvanconf.h"

QString vuModelName(qint64 electronicsVersion)
{
    switch (electronicsVersion) {
    case 1:
    case 2:
    case 5:
    case 7:
        return QStringLiteral("\"Miravo\" RX 371.20.00-01");
    case 3:
    case 4:
    case 6:
    case 99:
        return QStringLiteral("\"Miravo\" RX 371.20.00.02");
    case 10:
    case 11:
        return QStringLiteral("\"Miravo\" RX 371.20.00.03");
    case 20:
    case 21:
    case 23:
        return QStringLiteral("\"Miravo-LT\"");
    case 22:
        return QStringLiteral("\"Ostrel-1\"");
    default:
        return QStringLiteral("\"Miravo\"");
    }
}

QString nextOrderNumber(const QString &current)
{
    if (current.isEmpty())
        return QStringLiteral("1");
    QString number = current;
    for (qsizetype i = number.size() - 1; i >= 0; --i) {
        const QChar c = number.at(i);
        // Only the ASCII digits count: other scripts' digits are letters of the number here.
        if (c < u'0' || c > u'9') {
            number.insert(i + 1, u'1');
            break;
        }
        if (c != u'9') {
            number[i] = QChar(c.unicode() + 1);
            break;
        }
        number[i] = u'0';
        if (i == 0)
            number.prepend(u'1');
    }
    return number;
}

QString defaultVuManufacturer()
{
    return korvanconf::text(QStringLiteral("documents/default_vu_manufacturer"), QStringLiteral("Zelvar"));
}
