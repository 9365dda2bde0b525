#pragma once

#include <QMap>
#include <QString>

// What the synchronisation service answers, read into flat text maps. An object reply fills
// `fields`; an array reply fills `items` under the keys "0", "1", ... whose map order is the
// text order in which a list reply is processed ("0", "1", "10", "11", "2", ...).
struct syncreply
{
    bool valid = false;
    bool isArray = false;
    QMap<QString, QString> fields;
    QMap<QString, QMap<QString, QString>> items;
};

// Reads a reply body. Strict JSON (an object, or an array of objects) is read by Qt's JSON
// parser, so escaped strings come out as they were meant; any other text goes through the
// service's flat reader: "{...}" is split at every `,"` and each piece at its first colon,
// with double quotes removed; "[...]" is split at every `},{` and each piece read as an
// object. "{}" and "[]" are valid and empty; anything shorter than two characters, or not
// framed by braces or brackets, is invalid.
syncreply readSyncReply(const QString &text);

// The flat reader alone.
syncreply readFlatReply(const QString &text);

// A field read as a decimal 32-bit integer: 0 when missing or not a number.
int replyInt(const QMap<QString, QString> &fields, const QString &key);
