#include "listcomparison.h"

#include "calibrationtimesreader.h"
#include "database.h"
#include "databaseclient.h"
#include "replyreader.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace listcomparison {

namespace {

const QString MiscFile = QStringLiteral("miscdb");
const QString CardFile = QStringLiteral("carddb");

bool isDataFile(const QString &name)
{
    return name == MiscFile || name == CardFile;
}

// A service id: a positive decimal number, nothing else.
bool positiveId(const QString &text)
{
    bool ok = false;
    const int id = text.toInt(&ok, 10);
    return ok && id > 0;
}

// The local rows by normalised name. Two rows may share one ("a//b" beside "a/b" from before
// names were normalised): the first in index order is met first, as a search in order would.
class LocalFiles
{
  public:
    explicit LocalFiles(const std::vector<localfile> &rows) : m_next(rows.size(), -1), m_taken(rows.size())
    {
        m_names.reserve(rows.size());
        m_first.reserve(qsizetype(rows.size()));
        QHash<QString, int> last;
        last.reserve(qsizetype(rows.size()));
        for (size_t i = 0; i < rows.size(); ++i) {
            m_names.push_back(database::normaliseRelativeName(rows[i].filename));
            m_modified.push_back(rows[i].modified);
            const auto seen = last.find(m_names.back());
            if (seen == last.end()) {
                m_first.insert(m_names.back(), int(i));
                last.insert(m_names.back(), int(i));
            } else {
                m_next[size_t(*seen)] = int(i);
                *seen = int(i);
            }
        }
    }

    // The first row of that name not taken yet, or -1.
    int find(const QString &name) const { return m_first.value(name, -1); }
    qint32 modified(int row) const { return m_modified[size_t(row)]; }
    // Takes the row `find` gave: the next of its name comes first now.
    void take(int row)
    {
        m_taken[size_t(row)] = true;
        const int next = m_next[size_t(row)];
        if (next < 0)
            m_first.remove(m_names[size_t(row)]);
        else
            m_first.insert(m_names[size_t(row)], next);
    }
    // The rows nobody took, in index order.
    template <typename F> void forEachLeft(F f) const
    {
        for (size_t i = 0; i < m_names.size(); ++i)
            if (!m_taken[i])
                f(m_names[i]);
    }

  private:
    std::vector<QString> m_names;
    std::vector<qint32> m_modified;
    std::vector<int> m_next;
    std::vector<bool> m_taken;
    QHash<QString, int> m_first;
};

// One entry of a list reply: the fields the comparison uses, as the reply reader's text maps
// give them (a missing field is an empty text), and its array position.
struct listed
{
    int index = 0;
    QString idText;
    QString filename;
    int id = 0;
    int modified = 0;
    int deleted = 0;
};

// The positions 0 .. count-1 in the text order of their decimal keys ("0", "1", "10", "11",
// ..., "2", ...), the order in which the reply reader's map hands the entries over.
void appendInTextOrder(qint64 prefix, qint64 count, std::vector<int> &order)
{
    if (prefix >= count)
        return;
    order.push_back(int(prefix));
    for (int digit = 0; digit < 10; ++digit)
        appendInTextOrder(prefix * 10 + digit, count, order);
}

std::vector<int> textOrder(int count)
{
    std::vector<int> order;
    order.reserve(size_t(count));
    if (count > 0)
        order.push_back(0);
    for (int digit = 1; digit < 10; ++digit)
        appendInTextOrder(digit, count, order);
    return order;
}

// The list as the service writes it: a JSON array of flat objects whose values are strings
// without escapes, integers, true, false or null, in valid UTF-8. Read straight from the bytes
// into what the general reader (Qt's JSON parser, then text maps) would give, at a fraction
// of its cost: a list of 50,000 entries is megabytes. Anything else (escapes, fractions,
// nested values, a field named twice, a text that is not strict JSON) gives false, and the
// general reader takes the whole body.
class PlainListReader
{
  public:
    explicit PlainListReader(const QByteArray &body)
        : m_p(body.constData()), m_end(body.constData() + body.size())
    {
    }

    bool read(std::vector<listed> &out)
    {
        std::vector<listed> inArrayOrder;
        skipSpace();
        if (!take('['))
            return false;
        skipSpace();
        if (!take(']')) {
            for (;;) {
                listed entry;
                entry.index = int(inArrayOrder.size());
                if (!readObject(entry))
                    return false;
                inArrayOrder.push_back(std::move(entry));
                skipSpace();
                if (take(']'))
                    break;
                if (!take(','))
                    return false;
                skipSpace();
            }
        }
        skipSpace();
        if (m_p != m_end)
            return false;
        out.clear();
        out.reserve(inArrayOrder.size());
        for (int i : textOrder(int(inArrayOrder.size())))
            out.push_back(std::move(inArrayOrder[size_t(i)]));
        return true;
    }

  private:
    enum Field
    {
        Other,
        Id,
        Filename,
        Modified,
        Deleted
    };

    bool take(char c)
    {
        if (m_p != m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }
    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }
    // A string without escapes; its bytes between the quotes.
    bool readString(QByteArrayView &text)
    {
        if (!take('"'))
            return false;
        const char *start = m_p;
        while (m_p != m_end && *m_p != '"') {
            if (*m_p == '\\' || static_cast<unsigned char>(*m_p) < 0x20)
                return false;
            ++m_p;
        }
        if (m_p == m_end)
            return false;
        text = QByteArrayView(start, m_p - start);
        ++m_p;
        return true;
    }
    // A value; its text as the general reader gives it (when text is given), and for an
    // integer its value in *number.
    bool readValue(QString *text, std::optional<qint64> *number, bool numberText)
    {
        if (m_p == m_end)
            return false;
        if (*m_p == '"') {
            QByteArrayView bytes;
            if (!readString(bytes))
                return false;
            if (text)
                *text = QString::fromUtf8(bytes);
            return true;
        }
        for (const char *word : {"true", "false", "null"}) {
            const qsizetype length = qsizetype(qstrlen(word));
            if (m_end - m_p >= length && std::memcmp(m_p, word, size_t(length)) == 0) {
                m_p += length;
                if (text)
                    *text = QString::fromLatin1(word);
                return true;
            }
        }
        // An integer of at most 15 digits, no leading zero and no "-0": its text is then
        // the text the general reader makes of the number.
        const char *start = m_p;
        take('-');
        const char *digits = m_p;
        qint64 value = 0;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
            value = value * 10 + (*m_p++ - '0');
        const qsizetype count = m_p - digits;
        if (count == 0 || count > 15 || (digits[0] == '0' && (count > 1 || digits != start)))
            return false;
        if (m_p != m_end && (*m_p == '.' || *m_p == 'e' || *m_p == 'E'))
            return false;
        if (text && numberText)
            *text = QString::fromLatin1(start, m_p - start);
        if (number)
            *number = digits != start ? -value : value;
        return true;
    }
    // A field's text read as a decimal 32-bit integer, as replyInt does.
    static int intOf(const QString &text, const std::optional<qint64> &number)
    {
        if (number)
            return *number >= std::numeric_limits<int>::min() && *number <= std::numeric_limits<int>::max()
                       ? int(*number)
                       : 0;
        bool ok = false;
        const int value = text.toInt(&ok, 10);
        return ok ? value : 0;
    }
    bool readObject(listed &entry)
    {
        if (!take('{'))
            return false;
        bool seen[5] = {};
        skipSpace();
        if (take('}'))
            return true;
        for (;;) {
            QByteArrayView key;
            if (!readString(key))
                return false;
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            const Field field = key == "id"            ? Id
                                : key == "filename"    ? Filename
                                : key == "modifiedInt" ? Modified
                                : key == "deletedInt"  ? Deleted
                                                       : Other;
            if (field != Other) {
                if (seen[field])
                    return false;
                seen[field] = true;
            }
            QString text;
            std::optional<qint64> number;
            const bool needText = field == Id || field == Filename || field == Modified || field == Deleted;
            if (!readValue(needText ? &text : nullptr, &number, field == Id))
                return false;
            switch (field) {
            case Id:
                entry.idText = text;
                entry.id = intOf(text, number);
                break;
            case Filename:
                entry.filename = text;
                break;
            case Modified:
                entry.modified = intOf(text, number);
                break;
            case Deleted:
                entry.deleted = intOf(text, number);
                break;
            case Other:
                break;
            }
            skipSpace();
            if (take('}'))
                break;
            if (!take(','))
                return false;
            skipSpace();
        }
        return true;
    }

    const char *m_p;
    const char *m_end;
};

// The entries of a list reply in the order they are processed; false when the body is not a
// list (see readSyncReply).
bool readList(const QByteArray &body, std::vector<listed> &entries)
{
    // Valid UTF-8 without a byte order mark and without the sequences of non-characters
    // (U+FDD0..U+FDEF, U+xFFFE, U+xFFFF), on which strict readers differ.
    const bool plainText = QByteArrayView(body).isValidUtf8() && !body.startsWith("\xEF\xBB\xBF") &&
                           !body.contains("\xEF\xB7") && !body.contains("\xBF\xBE") &&
                           !body.contains("\xBF\xBF");
    if (plainText && PlainListReader(body).read(entries))
        return true;
    const syncreply parsed = readSyncReply(QString::fromUtf8(body));
    if (!parsed.valid || !parsed.isArray)
        return false;
    const QString idKey = QStringLiteral("id"), filenameKey = QStringLiteral("filename"),
                  modifiedKey = QStringLiteral("modifiedInt"), deletedKey = QStringLiteral("deletedInt");
    entries.clear();
    entries.reserve(size_t(parsed.items.size()));
    for (auto it = parsed.items.cbegin(); it != parsed.items.cend(); ++it) {
        listed entry;
        entry.index = it.key().toInt();
        entry.idText = it.value().value(idKey);
        entry.filename = it.value().value(filenameKey);
        entry.id = replyInt(it.value(), idKey);
        entry.modified = replyInt(it.value(), modifiedKey);
        entry.deleted = replyInt(it.value(), deletedKey);
        entries.push_back(std::move(entry));
    }
    return true;
}

} // namespace

result compare(const input &in, const std::atomic_bool &cancel)
{
    result out;
    std::vector<std::pair<QByteArray, qint32>> read;
    if (!in.indexFile.isEmpty()) {
        // Read first: the state of the index when the list came. Without the local rows every listed file
        // would look new here: nothing is decided.
        QString why;
        if (!calibrationtimesreader::read(in.indexFile, read, &why)) {
            out.outcome = result::LocalUnreadable;
            out.problem =
                QStringLiteral("The calibration index %1 could not be read: %2\n").arg(in.indexFile, why);
            return out;
        }
    }
    // A list is an array; anything else (an error page, a portal's page, an object) says
    // nothing about the files, and acting on it as if empty would send or drop work on no
    // evidence.
    std::vector<listed> items;
    if (!readList(in.body, items)) {
        out.outcome = result::Unreadable;
        return out;
    }
    // Every id first: a list with one id that is not a positive number is not acted on at
    // all (an id of 0 or below would send a deletion back for another list, round and round).
    for (const listed &item : items) {
        if (!positiveId(item.idText)) {
            out.outcome = result::BadId;
            out.problem = QStringLiteral("Service entry %1: the id \"%2\" is not a positive number\n")
                              .arg(QString::number(item.index), item.idText);
            return out;
        }
    }
    if (cancel.load(std::memory_order_relaxed)) {
        out.outcome = result::Cancelled;
        return out;
    }

    auto nameOf = [&](const listed &entry) {
        return isDataFile(entry.filename) ? entry.filename : database::normaliseRelativeName(entry.filename);
    };

    // A name listed more than once is taken from its latest entry only (latest modification or
    // deletion), so an old duplicate can neither replace a newer local file nor remove a live one.
    // Of equal times the later entry counts.
    struct Latest
    {
        size_t position = 0;
        int when = 0;
    };
    QHash<QString, Latest> latest;
    latest.reserve(qsizetype(items.size()));
    std::vector<QString> names;
    names.reserve(items.size());
    for (size_t n = 0; n < items.size(); ++n) {
        names.push_back(nameOf(items[n]));
        const int when = std::max(items[n].modified, items[n].deleted);
        const auto seen = latest.find(names.back());
        if (seen != latest.end() && seen->when > when)
            continue;
        latest.insert(names.back(), Latest{n, when});
    }

    std::vector<localfile> decoded;
    const std::vector<localfile> *rows = &in.local;
    if (!in.storedLocal.empty() || !read.empty()) {
        decoded = in.local;
        decoded.reserve(decoded.size() + in.storedLocal.size() + read.size());
        for (const std::vector<std::pair<QByteArray, qint32>> *stored :
             {&in.storedLocal, &std::as_const(read)})
            for (const auto &[name, modified] : *stored)
                decoded.push_back({database::decodeText(QString::fromLatin1(name)), modified});
        rows = &decoded;
    }
    LocalFiles local(*rows);
    // The waiting deletions by name, each name's in queue order; settled ones are marked.
    QHash<QString, std::vector<size_t>> deletionsByName;
    std::vector<bool> settled(in.deletions.size()), given(in.deletions.size());
    for (size_t i = 0; i < in.deletions.size(); ++i)
        deletionsByName[in.deletions[i].filename].push_back(i);

    auto add = [&](action::Kind kind, const QString &filename, int id = 0) {
        action a;
        a.kind = kind;
        a.filename = filename;
        a.id = id;
        out.actions.push_back(std::move(a));
    };
    auto refuse = [&](int type, const QString &filename, const QString &why) {
        action a;
        a.kind = action::Refuse;
        a.type = type;
        a.filename = filename;
        a.text = why;
        out.actions.push_back(std::move(a));
    };
    auto note = [&](const QString &text) {
        action a;
        a.kind = action::Note;
        a.text = text;
        out.actions.push_back(std::move(a));
    };
    auto onDeletion = [&](action::Kind kind, size_t which, int id = 0) {
        action a;
        a.kind = kind;
        a.handle = in.deletions[which].handle;
        a.filename = in.deletions[which].filename;
        a.id = id;
        out.actions.push_back(std::move(a));
    };

    int miscTime = 0, cardTime = 0, miscId = -1, cardId = -1;
    size_t n = 0;
    for (; n < items.size(); ++n) {
        if ((n & 1023) == 0 && cancel.load(std::memory_order_relaxed)) {
            out.outcome = result::Cancelled;
            return out;
        }
        const listed &entry = items[n];
        const int id = entry.id;
        const int m = entry.modified;
        const int d = entry.deleted;
        const QString &filename = names[n];
        if (filename == MiscFile) {
            miscTime = m;
            miscId = id;
            continue;
        }
        if (filename == CardFile) {
            cardTime = m;
            cardId = id;
            continue;
        }
        if (!databaseclient::isAcceptableFileName(filename)) {
            if (d == 0)
                refuse(databaseclient::TASK_DOWNLOAD, entry.filename,
                       QStringLiteral("service entry %1 is not a calibration file name inside the folder")
                           .arg(id));
            continue;
        }
        if (latest.value(filename).position != n) {
            note(QStringLiteral("Service entry %1: an older entry of %2 ignored\n").arg(id).arg(filename));
            continue;
        }

        // A deletion made here: it goes to this entry, unless the service's copy was changed
        // after it (the newer change wins, and comes down again). Latest queued first.
        bool deletionPending = false;
        if (const auto waiting = deletionsByName.constFind(filename); waiting != deletionsByName.cend()) {
            for (auto w = waiting->crbegin(); w != waiting->crend(); ++w) {
                const size_t i = *w;
                if (settled[i] || given[i])
                    continue;
                const qint64 deleted = in.deletions[i].deleted;
                if (d != 0 || (deleted > 0 && m > deleted)) {
                    if (d == 0)
                        note(QStringLiteral(
                                 "Service entry %1: %2 was changed elsewhere after its deletion here; kept\n")
                                 .arg(id)
                                 .arg(filename));
                    settled[i] = true;
                    onDeletion(action::DropDeletion, i);
                    continue;
                }
                given[i] = true;
                onDeletion(action::GiveId, i, id);
                deletionPending = true;
            }
        }
        if (deletionPending)
            continue;

        const int found = local.find(filename);
        if (found >= 0) {
            const qint32 here = local.modified(found);
            if (d != 0) {
                if (here > d) {
                    // Changed here after it was deleted elsewhere: the change wins and goes up.
                    note(QStringLiteral(
                             "Service entry %1: %2 was changed here after its deletion; sent again\n")
                             .arg(id)
                             .arg(filename));
                    add(action::Upload, filename, id);
                } else if (const QString why = databaseclient::refusalOf(in.folder, filename);
                           !why.isEmpty()) {
                    refuse(databaseclient::TASK_DELETE, filename, why);
                } else {
                    add(action::RemoveLocal, filename);
                }
            } else if (here < m) {
                if (const QString why = databaseclient::refusalOf(in.folder, filename); !why.isEmpty())
                    refuse(databaseclient::TASK_DOWNLOAD, filename, why);
                else
                    add(action::Download, filename, id);
            } else if (here > m) {
                add(action::Upload, filename, id);
            }
            local.take(found);
        } else if (d == 0) {
            if (const QString why = databaseclient::refusalOf(in.folder, filename); !why.isEmpty())
                refuse(databaseclient::TASK_DOWNLOAD, filename, why);
            else
                add(action::Download, filename, id);
        }
    }

    // Deletions whose file the service does not know: nothing to send. A local file of that
    // name changed after the deletion stays (and goes up below); an older one goes.
    for (size_t i = in.deletions.size(); i-- > 0;) {
        if (settled[i] || given[i])
            continue;
        const QString &name = in.deletions[i].filename;
        const int found = local.find(name);
        if (found < 0 || local.modified(found) <= in.deletions[i].deleted) {
            if (found >= 0)
                local.take(found);
            onDeletion(action::DeleteAndDrop, i);
        } else {
            onDeletion(action::DropDeletion, i);
        }
    }

    local.forEachLeft([&](const QString &name) { add(action::Upload, name, -1); });

    if (in.haveStore) {
        if (in.localMiscTime > miscTime)
            add(action::Upload, MiscFile, miscId);
        else if (in.localMiscTime < miscTime)
            add(action::Download, MiscFile, miscId);
        if (in.localCardTime > cardTime)
            add(action::Upload, CardFile, cardId);
        else if (in.localCardTime < cardTime)
            add(action::Download, CardFile, cardId);
    }
    return out;
}

} // namespace listcomparison
