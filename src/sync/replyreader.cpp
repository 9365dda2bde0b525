/*
 * Turns a reply body into flat text maps: readSyncReply tries Qt's JSON parser first and falls
 * back to readFlatReply, which frames the text and hands each object to readFlatObject. JSON
 * values become text through jsonText, so both paths yield maps of the same shape, and replyInt
 * reads numbers from either.
 */
#include "replyreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

// `valid` comes from the framing alone. Example: {"a":"1","b":"x:y"} splits into `"a":"1"` and
// `b":"x:y"`, giving a=1 and b=x:y, since only the first colon divides. A later duplicate key
// replaces an earlier one.
QMap<QString, QString> readFlatObject(const QString &text, bool &valid)
{
    QMap<QString, QString> fields;
    valid = text.size() >= 2 && text.startsWith(u'{') && text.endsWith(u'}');
    if (!valid || text == u"{}")
        return fields;
    const QString inner = text.mid(1, text.size() - 2);
    for (const QString &piece : inner.split(QStringLiteral(",\""))) {
        const qsizetype colon = piece.indexOf(u':');
        // Skips a piece that has no colon or begins with one.
        if (colon <= 0)
            continue;
        QString key = piece.left(colon);
        QString value = piece.mid(colon + 1);
        key.remove(u'"');
        value.remove(u'"');
        fields.insert(key, value);
    }
    return fields;
}

// Writes a JSON value as the flat reader would see it. Undefined gives an empty string.
QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers within the range a double holds exactly are written without an exponent
        // (42.0 gives "42"). Any other number keeps 17 significant digits.
        if (std::trunc(d) == d && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

QMap<QString, QString> jsonFields(const QJsonObject &object)
{
    QMap<QString, QString> fields;
    for (auto it = object.begin(); it != object.end(); ++it)
        fields.insert(it.key(), jsonText(it.value()));
    return fields;
}

} // namespace

syncreply readFlatReply(const QString &text)
{
    syncreply reply;
    if (text.size() < 2)
        return reply;
    if (text.startsWith(u'{') && text.endsWith(u'}')) {
        reply.fields = readFlatObject(text, reply.valid);
        return reply;
    }
    if (!text.startsWith(u'[') || !text.endsWith(u']'))
        return reply;
    reply.valid = true;
    reply.isArray = true;
    if (text == u"[]")
        return reply;
    // Splitting removes the braces at each join, so they are put back. In [{"a":1},{"b":2}] the
    // first piece gains "}" and the second gains "{".
    const QStringList pieces = text.mid(1, text.size() - 2).split(QStringLiteral("},{"));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QString piece = pieces.at(i);
        if (i > 0)
            piece.prepend(u'{');
        if (i + 1 < pieces.size())
            piece.append(u'}');
        bool valid = false;
        // The validity of each item is not kept. Only the array's framing decides `reply.valid`.
        reply.items.insert(QString::number(i), readFlatObject(piece, valid));
    }
    return reply;
}

syncreply readSyncReply(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError) {
        if (document.isObject()) {
            syncreply reply;
            reply.valid = true;
            reply.fields = jsonFields(document.object());
            return reply;
        }
        // An array holding any element that is not an object, like a parse error, goes to the flat
        // reader.
        bool allObjects = document.isArray();
        const QJsonArray array = document.array();
        for (const QJsonValue &item : array)
            allObjects = allObjects && item.isObject();
        if (allObjects) {
            syncreply reply;
            reply.valid = true;
            reply.isArray = true;
            for (qsizetype i = 0; i < array.size(); ++i)
                reply.items.insert(QString::number(i), jsonFields(array.at(i).toObject()));
            return reply;
        }
    }
    return readFlatReply(text);
}

int replyInt(const QMap<QString, QString> &fields, const QString &key)
{
    bool ok = false;
    // A value out of 32-bit range fails the conversion and gives 0.
    const int value = fields.value(key).toInt(&ok, 10);
    return ok ? value : 0;
}
