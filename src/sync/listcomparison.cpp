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
bool positiveIdText(const QString &text)
{
    bool ok = false;
    const int id = text.toInt(&ok, 10);
    return ok && id > 0;
}

// One entry of a list reply: the fields the comparison uses, as the reply reader's text maps
// give them (a missing field is an empty text), and its array position.
struct listed
{
    int index = 0;
    QString filename;
    // The id as a plain integer (the plain reader), or else its text (empty when missing).
    std::optional<qint64> idNumber;
    QString idText;
    int id = 0;
    int modified = 0;
    int deleted = 0;

    // A positive decimal number, nothing else; a plain integer is one when it fits an int.
    bool positiveId() const
    {
        return idNumber ? *idNumber >= 1 && *idNumber <= std::numeric_limits<int>::max()
                        : positiveIdText(idText);
    }
    // The id's text as the general reader gives it: a plain integer's text is its number.
    QString idAsText() const { return idNumber ? QString::number(*idNumber) : idText; }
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

// A name's place in a comparison: its first local row not taken yet (-1: none; rows of one name
// are chained in index order), and its latest list entry.
struct Slot
{
    int localFirst = -1;
    int localLast = -1;
    qsizetype latest = -1;
    int when = 0;
};

} // namespace

// The local rows by normalised name, and the names of the list, in one table: each name is
// hashed once, a list entry finds its local row through its slot. Two local rows may share a
// name ("a//b" beside "a/b" from before names were normalised): the first in index order is
// met first, as a search in order would.
class localindex
{
  public:
    explicit localindex(const QString &indexFile) : m_reader(indexFile) {}

    QString indexFile() const { return m_reader.databaseFile(); }

    void clear()
    {
        m_names.clear();
        m_modified.clear();
        m_next.clear();
        m_taken.clear();
        m_slotOf.clear();
        m_slots.clear();
    }

    // A local row, its name as stored (normalised here).
    void add(const QString &name, qint32 modified)
    {
        const int row = int(m_names.size());
        m_names.push_back(database::normaliseRelativeName(name));
        m_modified.push_back(modified);
        m_next.push_back(-1);
        m_taken.push_back(false);
        Slot &slot = m_slots[size_t(slotOf(m_names.back()))];
        if (slot.localLast < 0)
            slot.localFirst = row;
        else
            m_next[size_t(slot.localLast)] = row;
        slot.localLast = row;
    }

    // The rows of the index file, after those added. False (with the reason) when it could not
    // be read or `cancel` was set.
    bool readFile(const std::atomic_bool &cancel, QString *why)
    {
        m_names.reserve(m_expected);
        m_modified.reserve(m_expected);
        m_next.reserve(m_expected);
        m_taken.reserve(m_expected);
        m_slotOf.reserve(qsizetype(m_expected));
        const bool ok = m_reader.read(
            [this](QByteArrayView stored, qint32 modified) {
                add(calibrationtimesreader::decodedName(stored), modified);
            },
            why, &cancel);
        m_expected = m_names.size();
        return ok;
    }
    // Whether the file may hold other rows now than those read (see calibrationtimesreader).
    bool changedSinceRead(const std::atomic_bool &cancel) { return m_reader.changedSinceRead(&cancel); }

    // The slot of a name, made when there is none.
    int slotOf(const QString &name)
    {
        int &slot = m_slotOf[name]; // 0: new; else the position + 1
        if (slot == 0) {
            m_slots.emplace_back();
            slot = int(m_slots.size());
        }
        return slot - 1;
    }
    Slot &slot(int which) { return m_slots[size_t(which)]; }

    // The first local row of that name not taken yet, or -1.
    int find(const QString &name) const
    {
        const int slot = m_slotOf.value(name);
        return slot == 0 ? -1 : m_slots[size_t(slot - 1)].localFirst;
    }
    qint32 modified(int row) const { return m_modified[size_t(row)]; }
    // Takes the first row of a slot: the next of its name comes first now.
    void take(Slot &slot)
    {
        const int row = slot.localFirst;
        m_taken[size_t(row)] = true;
        slot.localFirst = m_next[size_t(row)];
    }
    void take(const QString &name) { take(slot(slotOf(name))); }
    // The rows nobody took, in index order.
    template <typename F> void forEachLeft(F f) const
    {
        for (size_t i = 0; i < m_names.size(); ++i)
            if (!m_taken[i])
                f(m_names[i]);
    }

  private:
    calibrationtimesreader m_reader;
    size_t m_expected = 0; // rows of the last read: room made for as many in the next
    std::vector<QString> m_names;
    std::vector<qint32> m_modified;
    std::vector<int> m_next;
    std::vector<bool> m_taken;
    QHash<QString, int> m_slotOf;
    std::vector<Slot> m_slots;
};

std::shared_ptr<localindex> readIndexAhead(const QString &indexFile, const std::atomic_bool &cancel)
{
    auto index = std::make_shared<localindex>(indexFile);
    // A failure is not reported here: the comparison sees the read failed and reads again.
    QString why;
    index->readFile(cancel, &why);
    if (cancel.load())
        index.reset(); // let go here, on this thread: the connection and the rows
    return index;
}

namespace {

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

    // Whether a string held a byte outside ASCII (only strings can, in a list read whole).
    bool sawNonAscii() const { return m_nonAscii; }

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
        while (m_p != m_end && static_cast<unsigned char>(*m_p) <= ' ' &&
               (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }
    // A string without escapes; its bytes between the quotes.
    bool readString(QByteArrayView &text)
    {
        if (!take('"'))
            return false;
        const auto *quote = static_cast<const char *>(std::memchr(m_p, '"', size_t(m_end - m_p)));
        if (!quote || !plainText(m_p, quote))
            return false;
        text = QByteArrayView(m_p, quote - m_p);
        m_p = quote + 1;
        return true;
    }
    // No backslash and no control character in [p, end); notes bytes outside ASCII. Eight
    // bytes at a time: a list is megabytes of strings.
    bool plainText(const char *p, const char *end)
    {
        constexpr quint64 Ones = 0x0101010101010101u, Highs = 0x8080808080808080u;
        quint64 bad = 0, all = 0;
        for (; end - p >= 8; p += 8) {
            quint64 x;
            std::memcpy(&x, p, 8);
            all |= x;
            const quint64 backslash = x ^ (Ones * '\\');
            // A byte below 0x20, and a zero byte of backslash: exact for the word as a whole.
            bad |= ((x - Ones * 0x20) & ~x & Highs) | ((backslash - Ones) & ~backslash & Highs);
        }
        for (; p != end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            all |= c;
            bad |= c == '\\' || c < 0x20;
        }
        m_nonAscii = m_nonAscii || (all & Highs) != 0;
        return bad == 0;
    }
    // A value: for an integer its value in *number, for anything else its text as the
    // general reader gives it (when text is given).
    bool readValue(QString *text, std::optional<qint64> *number)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '"': {
            QByteArrayView bytes;
            if (!readString(bytes))
                return false;
            if (text)
                *text = QString::fromUtf8(bytes);
            return true;
        }
        case 't':
            return word("true", text);
        case 'f':
            return word("false", text);
        case 'n':
            return word("null", text);
        default:
            break;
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
        if (number)
            *number = digits != start ? -value : value;
        return true;
    }
    bool word(const char *w, QString *text)
    {
        const qsizetype length = qsizetype(qstrlen(w));
        if (m_end - m_p < length || std::memcmp(m_p, w, size_t(length)) != 0)
            return false;
        m_p += length;
        if (text)
            *text = QString::fromLatin1(w);
        return true;
    }
    // A field's value read as a decimal 32-bit integer, as replyInt does.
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
    static Field fieldOf(QByteArrayView key)
    {
        switch (key.size()) {
        case 2:
            return key == "id" ? Id : Other;
        case 8:
            return key == "filename" ? Filename : Other;
        case 10:
            return key == "deletedInt" ? Deleted : Other;
        case 11:
            return key == "modifiedInt" ? Modified : Other;
        default:
            return Other;
        }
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
            const Field field = fieldOf(key);
            if (field != Other) {
                if (seen[field])
                    return false;
                seen[field] = true;
            }
            QString text;
            std::optional<qint64> number;
            // Integers need no text: their number stands for it (the id's text is made of
            // it when a message needs it).
            if (!readValue(field == Other ? nullptr : &text, &number))
                return false;
            switch (field) {
            case Id:
                if (number)
                    entry.idNumber = number;
                else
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
    bool m_nonAscii = false;
};

// The entries of a list reply in the order they are processed; false when the body is not a
// list (see readSyncReply).
bool readList(const QByteArray &body, std::vector<listed> &entries)
{
    // The plain reader takes valid UTF-8 only, without the sequences of non-characters
    // (U+FDD0..U+FDEF, U+xFFFE, U+xFFFF), on which strict readers differ; and no byte order
    // mark, which it does not read anyway. Outside ASCII there is nothing to check: a list
    // of ASCII is read in one pass over its bytes.
    PlainListReader plain(body);
    if (plain.read(entries) &&
        (!plain.sawNonAscii() || (QByteArrayView(body).isValidUtf8() && !body.contains("\xEF\xB7") &&
                                  !body.contains("\xBF\xBE") && !body.contains("\xBF\xBF"))))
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

result compare(const input &in, const std::atomic_bool &cancel, std::shared_ptr<localindex> readAhead)
{
    result out;
    if (cancel.load(std::memory_order_relaxed)) {
        out.outcome = result::Cancelled;
        return out;
    }
    // The local rows first: the state of the index when the list came. Rows read ahead are
    // taken unless anything was committed since; else they are read now. Without the local
    // rows every listed file would look new here: nothing is decided.
    std::shared_ptr<localindex> local;
    bool current = false;
    if (readAhead && in.local.empty() && !in.indexFile.isEmpty() && readAhead->indexFile() == in.indexFile) {
        local = std::move(readAhead);
        current = !local->changedSinceRead(cancel);
        if (!current)
            local->clear();
    }
    readAhead.reset();
    if (!local) {
        local = std::make_shared<localindex>(in.indexFile);
        for (const localfile &row : in.local)
            local->add(row.filename, row.modified);
    }
    if (!current && !in.indexFile.isEmpty()) {
        QString why;
        if (!local->readFile(cancel, &why)) {
            if (cancel.load(std::memory_order_relaxed)) {
                out.outcome = result::Cancelled;
                return out;
            }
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
        if (!item.positiveId()) {
            out.outcome = result::BadId;
            out.problem = QStringLiteral("Service entry %1: the id \"%2\" is not a positive number\n")
                              .arg(QString::number(item.index), item.idAsText());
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
    // Of equal times the later entry counts. Each entry's slot is kept for the pass below.
    std::vector<QString> names;
    names.reserve(items.size());
    std::vector<int> slotOfEntry;
    slotOfEntry.reserve(items.size());
    for (size_t n = 0; n < items.size(); ++n) {
        names.push_back(nameOf(items[n]));
        slotOfEntry.push_back(local->slotOf(names.back()));
        Slot &slot = local->slot(slotOfEntry.back());
        const int when = std::max(items[n].modified, items[n].deleted);
        if (slot.latest >= 0 && slot.when > when)
            continue;
        slot.latest = qsizetype(n);
        slot.when = when;
    }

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
        Slot &slot = local->slot(slotOfEntry[n]);
        if (slot.latest != qsizetype(n)) {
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

        const int found = slot.localFirst;
        if (found >= 0) {
            const qint32 here = local->modified(found);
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
            local->take(slot);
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
        const int found = local->find(name);
        if (found < 0 || local->modified(found) <= in.deletions[i].deleted) {
            if (found >= 0)
                local->take(name);
            onDeletion(action::DeleteAndDrop, i);
        } else {
            onDeletion(action::DropDeletion, i);
        }
    }

    local->forEachLeft([&](const QString &name) { add(action::Upload, name, -1); });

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
