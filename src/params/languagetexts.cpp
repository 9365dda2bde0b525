/*
 * Keeps one process-wide key-to-text dictionary behind a reader-writer lock. parse turns a
 * language file into a map without touching shared state. load and replace swap the whole map
 * under the exclusive lock, while the lookups and the translate helpers read it under the shared
 * lock. Parsing happens before the lock is taken, so readers are held back only for the
 * assignment.
 */
#include "languagetexts.h"

#include <QFile>

#include <mutex>
#include <shared_mutex>

namespace {

std::shared_mutex &dictionaryLock()
{
    static std::shared_mutex lock;
    return lock;
}

QMap<QByteArray, QByteArray> &dictionary()
{
    static QMap<QByteArray, QByteArray> texts;
    return texts;
}

} // namespace

QMap<QByteArray, QByteArray> LanguageTexts::parse(const QByteArray &content)
{
    QMap<QByteArray, QByteArray> texts;
    QByteArray data = content;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);

    // Splits on LF only; a CR before it is dropped with the other control characters below.
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            end = data.size();
        // Decode through QString so that malformed UTF-8 turns into replacement characters
        // instead of travelling on as raw bytes.
        const QString line = QString::fromUtf8(data.constData() + start, end - start);
        start = end + 1;

        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0)
            continue;
        const QString key = line.left(tab);
        QString text = line.mid(tab + 1);
        text.remove(QLatin1Char('\t'));
        text.remove(QLatin1Char('\n'));
        text.remove(QLatin1Char('\r'));
        // Runs after the LF and CR removal, so the line breaks it inserts survive; e.g. a text of
        // a, backslash, n, b, CR ends up as a, line break, b.
        text.replace(QLatin1String("\\n"), QLatin1String("\n"));

        const QByteArray keyBytes = key.toUtf8();
        if (!texts.contains(keyBytes))
            texts.insert(keyBytes, text.toUtf8());
    }
    return texts;
}

bool LanguageTexts::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    replace(parse(file.readAll()));
    return true;
}

void LanguageTexts::replace(const QMap<QByteArray, QByteArray> &texts)
{
    const std::unique_lock locker(dictionaryLock());
    dictionary() = texts;
}

QByteArray LanguageTexts::text(const QByteArray &key)
{
    const std::shared_lock locker(dictionaryLock());
    return dictionary().value(key);
}

bool LanguageTexts::contains(const QByteArray &key)
{
    const std::shared_lock locker(dictionaryLock());
    return dictionary().contains(key);
}

int LanguageTexts::size()
{
    const std::shared_lock locker(dictionaryLock());
    return int(dictionary().size());
}

QString translate(const QString &text)
{
    if (!text.startsWith(QLatin1Char('$')))
        return text;
    // Strips the "$" and looks up the rest, e.g. "$ok" gives the text stored under key "ok".
    return QString::fromUtf8(LanguageTexts::text(text.mid(1).toUtf8()));
}

QByteArray translateUtf8(const QByteArray &text)
{
    if (!text.startsWith('$'))
        return text;
    return LanguageTexts::text(text.mid(1));
}

QString languageResourcePath(const QString &code)
{
    return QStringLiteral(":/languages/language_") + code + QStringLiteral(".txt");
}
