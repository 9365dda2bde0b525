#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The process-wide text dictionary of the current language: key (without the "$") -> text,
// both UTF-8. Loaded by the main window while it is being built; read afterwards from every
// thread (GUI, manager, links, scripts). Guarded by a read-write lock, so a late reload is
// safe too.
class LanguageTexts final
{
  public:
    LanguageTexts() = delete;

    // Parses the content of a language file: an optional UTF-8 byte order mark, then lines
    // "key<TAB...>text" ending in LF or CR LF. Lines without a TAB define nothing. TABs, LF
    // and CR are removed from a text and the two characters "\n" become a line break. A
    // repeated key keeps its first text. Pure; any bytes are accepted.
    static QMap<QByteArray, QByteArray> parse(const QByteArray &content);

    // Replaces the dictionary with the texts of the file at path (a resource such as
    // ":/languages/language_en.txt"). Returns false and keeps the dictionary when the file
    // cannot be opened.
    static bool load(const QString &path);

    // Replaces the dictionary (tests, tools).
    static void replace(const QMap<QByteArray, QByteArray> &texts);

    // The stored text of a key; empty when the key is missing.
    static QByteArray text(const QByteArray &key);
    static bool contains(const QByteArray &key);
    static int size();
};

// A text beginning with "$" becomes the text of that key in the current language (empty when
// the key is missing); any other text is returned unchanged. Any thread.
QString translate(const QString &text);

// The same on UTF-8 byte strings, for callers that keep script texts as bytes.
QByteArray translateUtf8(const QByteArray &text);

// The resource path of a language code: ":/languages/language_" + code + ".txt".
QString languageResourcePath(const QString &code);
