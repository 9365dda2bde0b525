/*
 * Replaces "$" keys shown by a widget tree with texts in the current language. For each text place
 * on a widget, keyOf decides once whether it holds a key and stores the result in a dynamic
 * property. That lets later calls translate again from the stored key. fill joins keyOf with a
 * getter and setter, fillWidget lists the places per widget kind, and translateWidgetTexts applies
 * it to the root and every descendant.
 */
#include "widgettexts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QVariant>

#include "languagetexts.h"

namespace {

// The key a text was filled from, kept in a dynamic property named after the text's place.
// A place is looked at once: a text that was no key then (a name, a value) is never taken
// for one later, even when it begins with "$".
QString keyOf(QObject *object, const char *place, const QString &current)
{
    // The property name is a fixed prefix plus the place, so each place on a widget keeps its own
    // key; combo item 3 uses the prefix followed by "item3".
    const QByteArray name = QByteArrayLiteral("_korvan_key_") + place;
    const QVariant stored = object->property(name.constData());
    // A valid property means the place was seen before; an empty stored string is returned as is,
    // so a text that was no key stays untranslated.
    if (stored.isValid())
        return stored.toString();
    const QString key = current.startsWith(QLatin1Char('$')) ? current : QString();
    // The empty string is stored too, because storing is what marks the place as already looked
    // at.
    object->setProperty(name.constData(), key);
    return key;
}

// get is read on every call, but its value counts only on the first visit of the place; set is
// called only when a key exists.
template <typename Get, typename Set> void fill(QObject *object, const char *place, Get get, Set set)
{
    const QString key = keyOf(object, place, get());
    if (!key.isEmpty())
        set(translate(key));
}

void fillWidget(QWidget *w)
{
    fill(
        w, "windowTitle", [w] { return w->windowTitle(); }, [w](const QString &t) { w->setWindowTitle(t); });
    fill(
        w, "toolTip", [w] { return w->toolTip(); }, [w](const QString &t) { w->setToolTip(t); });
    // Labels and buttons share the place name "text", which works because no widget is both.
    if (auto *label = qobject_cast<QLabel *>(w))
        fill(
            w, "text", [label] { return label->text(); }, [label](const QString &t) { label->setText(t); });
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        fill(
            w, "text", [button] { return button->text(); },
            [button](const QString &t) { button->setText(t); });
    if (auto *group = qobject_cast<QGroupBox *>(w))
        fill(
            w, "title", [group] { return group->title(); },
            [group](const QString &t) { group->setTitle(t); });
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        fill(
            w, "placeholder", [edit] { return edit->placeholderText(); },
            [edit](const QString &t) { edit->setPlaceholderText(t); });
    // Items are tracked by index, so a key belongs to position i, not to an item moved elsewhere;
    // items added later are looked at on the first call that sees their index.
    if (auto *combo = qobject_cast<QComboBox *>(w)) {
        for (int i = 0; i < combo->count(); ++i) {
            const QByteArray place = "item" + QByteArray::number(i);
            fill(
                w, place.constData(), [combo, i] { return combo->itemText(i); },
                [combo, i](const QString &t) { combo->setItemText(i, t); });
        }
    }
    if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
        for (int i = 0; i < tabs->count(); ++i) {
            const QByteArray place = "tab" + QByteArray::number(i);
            fill(
                w, place.constData(), [tabs, i] { return tabs->tabText(i); },
                [tabs, i](const QString &t) { tabs->setTabText(i, t); });
        }
    }
    if (auto *table = qobject_cast<QTableWidget *>(w)) {
        for (int c = 0; c < table->columnCount(); ++c) {
            QTableWidgetItem *item = table->horizontalHeaderItem(c);
            // No property is stored for a column without a header item, so a header item added
            // later is still looked at then.
            if (!item)
                continue;
            const QByteArray place = "column" + QByteArray::number(c);
            fill(
                w, place.constData(), [item] { return item->text(); },
                [item](const QString &t) { item->setText(t); });
        }
    }
}

} // namespace

void translateWidgetTexts(QWidget *root)
{
    // A null root does nothing.
    if (!root)
        return;
    fillWidget(root);
    // findChildren searches recursively, so grandchildren are included; the root is handled
    // separately because it is not its own child.
    for (QWidget *child : root->findChildren<QWidget *>())
        fillWidget(child);
}
