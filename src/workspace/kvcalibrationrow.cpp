#include "kvcalibrationrow.h"

#include "cst_gmtspinbox.h"
#include "errorstablewidget.h"
#include "languagetexts.h"
#include "log.h"
#include "parametervalue.h"
#include "querymanager.h"
#include "wheelguard.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {

const QString ImageFolder = QStringLiteral(":/data/images/");

double scaleOf(int decimals)
{
    return std::pow(10.0, decimals);
}

// The caption of a check box in the room beside its box: as it is when it fits, else broken
// into two lines at a blank where the row holds two, else cut with "…" (*cut set).
QString fitCaption(const QFontMetrics &metrics, const QString &text, int room, int height, bool *cut)
{
    *cut = false;
    const QStringList given = text.split(QLatin1Char('\n'));
    bool fits = int(given.size()) * metrics.lineSpacing() <= height;
    for (const QString &line : given)
        fits = fits && metrics.horizontalAdvance(line) <= room;
    if (fits)
        return text;
    const QString flat = given.join(QLatin1Char(' ')).simplified();
    if (height >= 2 * metrics.lineSpacing()) {
        // The longest first line that fits; the rest must fit the second.
        const QStringList words = flat.split(QLatin1Char(' '));
        for (qsizetype n = words.size() - 1; n > 0; --n) {
            const QString first = words.mid(0, n).join(QLatin1Char(' '));
            if (metrics.horizontalAdvance(first) > room)
                continue;
            const QString second = words.mid(n).join(QLatin1Char(' '));
            if (metrics.horizontalAdvance(second) <= room)
                return first + QLatin1Char('\n') + second;
            break;
        }
    }
    *cut = true;
    return metrics.elidedText(flat, Qt::ElideRight, room);
}

} // namespace

kvcalibrationrow::kvcalibrationrow(QueryManager *host, QWidget *parent, const QString &kind, int parameterId,
                                   const QString &name, const QString &label, const QString &geometry,
                                   const QString &properties)
    : kvcalibrationelement(host, parent, geometry, properties), m_kind(kind), m_parameterId(parameterId),
      m_name(name), labelKey(label), labelText(translate(label))
{
    if (host && parameterId >= 0)
        parameter = host->dictionary().findParameter(parameterId);
    multiline = hasProperty(QStringLiteral("multiline"));

    if (m_kind != QLatin1String("checkbox") && m_kind != QLatin1String("errorlist")) {
        m_label = new QLabel(labelText, this);
        m_label->setWordWrap(hasProperty(QStringLiteral("wordwrap")));
        m_label->show();
    } else {
        m_geometry.W = m_geometry.w; // the editor fills the row
    }
    if (m_kind == QLatin1String("label")) {
        m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        valueReceived = true;
    }

    createEditor();
    if (m_editor) {
        if (hasProperty(QStringLiteral("emitevent")))
            connectChangeSignal();
        setElementDisabled();
        m_editor->show();
    }
}

void kvcalibrationrow::createEditor()
{
    const bool readOnly = hasProperty(QStringLiteral("readonly"));
    if (m_kind == QLatin1String("lineedit")) {
        auto *edit = new QLineEdit(this);
        int maxLength = 20;
        if (m_properties.contains(QStringLiteral("maxlength"))) {
            bool ok = false;
            const int n = propertyValue(QStringLiteral("maxlength")).toInt(&ok);
            if (ok && n > 0)
                maxLength = std::min(n, 32767);
        }
        edit->setMaxLength(maxLength);
        baseMaxLength = maxLength;
        edit->setReadOnly(readOnly);
        if (hasProperty(QStringLiteral("password")))
            edit->setEchoMode(QLineEdit::Password);
        if (hasProperty(QStringLiteral("regex"))) {
            const QRegularExpression pattern(propertyValue(QStringLiteral("regex")));
            if (pattern.isValid())
                edit->setValidator(new QRegularExpressionValidator(pattern, edit));
            else
                log(LogError, "Row %s: invalid regex \"%s\" ignored\n", qPrintable(m_name),
                    qPrintable(pattern.pattern()));
        }
        if (hasProperty(QStringLiteral("uppercase")))
            connect(edit, &QLineEdit::editingFinished, this, &kvcalibrationrow::setTextEditUppercase);
        // Left alone, a field shows its text from the start, wherever the master's cursor was.
        connect(edit, &QLineEdit::editingFinished, edit, [edit] {
            if (!edit->hasFocus())
                edit->setCursorPosition(0);
        });
        connect(edit, &QLineEdit::textChanged, this, &kvcalibrationrow::markText);
        m_editor = edit;
    } else if (m_kind == QLatin1String("spinbox")) {
        auto *spin = new QSpinBox(this);
        if (parameter) {
            spin->setRange(qint32(parameter->min), qint32(parameter->max));
            spin->setSingleStep(parameter->step > 0 ? parameter->step : 1);
        } else {
            spin->setRange(-999999999, 999999999);
            spin->setSingleStep(1);
        }
        rangeMin = spin->minimum();
        rangeMax = spin->maximum();
        if (readOnly) {
            spin->setReadOnly(true);
            spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
        }
        m_editor = spin;
    } else if (m_kind == QLatin1String("doublespinbox")) {
        auto *spin = new QDoubleSpinBox(this);
        if (parameter) {
            const int decimals = std::clamp(parameter->decimals, 0, 9);
            const double scale = scaleOf(decimals);
            spin->setDecimals(decimals);
            spin->setRange(double(parameter->min) / scale, double(parameter->max) / scale);
            spin->setSingleStep(parameter->step > 0 ? parameter->step / scale : 1.0 / scale);
        } else {
            // No dictionary entry: whole numbers over the plain spin box range, unless the page
            // names the decimals (values the script works out, such as signal levels in volts).
            bool given = false;
            const int decimals = std::clamp(propertyValue(QStringLiteral("decimals")).toInt(&given), 0, 9);
            spin->setDecimals(given ? decimals : 0);
            spin->setRange(-999999999 / scaleOf(spin->decimals()), 999999999 / scaleOf(spin->decimals()));
            spin->setSingleStep(1.0 / scaleOf(spin->decimals()));
        }
        rangeMin = spin->minimum();
        rangeMax = spin->maximum();
        if (readOnly) {
            spin->setReadOnly(true);
            spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
        }
        m_editor = spin;
    } else if (m_kind == QLatin1String("gmtspinbox")) {
        m_editor = new CST_GMTSpinBox(hasProperty(QStringLiteral("timeval")), this);
    } else if (m_kind == QLatin1String("datetimeedit")) {
        auto *edit = new QDateTimeEdit(this);
        edit->setTimeSpec(Qt::UTC);
        edit->setMinimumDateTime(QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
        // Blank (a space: an empty text would switch the special value off) until the VU's
        // date arrives, and for a VU that gives none: never 01.01.1970.
        edit->setSpecialValueText(QStringLiteral(" "));
        edit->setDateTime(edit->minimumDateTime());
        edit->setDisplayFormat(propertyValue(QStringLiteral("format")));
        if (readOnly) {
            edit->setReadOnly(true);
            edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
        } else {
            edit->setCalendarPopup(true);
        }
        if (hasProperty(QStringLiteral("calendarpopup")))
            edit->setCalendarPopup(true);
        m_editor = edit;
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, &kvcalibrationrow::markMissingDate);
    } else if (m_kind == QLatin1String("combobox")) {
        m_editor = new QComboBox(this);
        if (parameter)
            setEnumeration(parameter->enumeration);
    } else if (m_kind == QLatin1String("checkbox")) {
        m_editor = new QCheckBox(labelText, this);
    } else if (m_kind == QLatin1String("errorlist")) {
        m_editor = new ErrorsTableWidget(host, this);
    }
    if (qobject_cast<QAbstractSpinBox *>(m_editor) || qobject_cast<QComboBox *>(m_editor))
        guardWheel(m_editor);
}

void kvcalibrationrow::connectChangeSignal()
{
    if (auto *edit = qobject_cast<QLineEdit *>(m_editor))
        connect(edit, &QLineEdit::textEdited, this, &kvcalibrationrow::onValueChanged);
    else if (auto *gmt = qobject_cast<CST_GMTSpinBox *>(m_editor))
        connect(gmt, &QSpinBox::valueChanged, this, &kvcalibrationrow::onValueChanged);
    else if (auto *spin = qobject_cast<QSpinBox *>(m_editor))
        connect(spin, &QSpinBox::valueChanged, this, &kvcalibrationrow::onValueChanged);
    else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(m_editor))
        connect(dspin, &QDoubleSpinBox::valueChanged, this, &kvcalibrationrow::onValueChanged);
    else if (auto *dt = qobject_cast<QDateTimeEdit *>(m_editor))
        connect(dt, &QDateTimeEdit::dateTimeChanged, this, &kvcalibrationrow::onValueChanged);
    else if (auto *combo = qobject_cast<QComboBox *>(m_editor))
        connect(combo, &QComboBox::currentIndexChanged, this, &kvcalibrationrow::onValueChanged);
    else if (auto *check = qobject_cast<QCheckBox *>(m_editor))
        connect(check, &QCheckBox::stateChanged, this, &kvcalibrationrow::onValueChanged);
}

QString kvcalibrationrow::name() const
{
    return m_name;
}

void kvcalibrationrow::setValue(const ParameterValue &record)
{
    valueReceived = true;
    if (enableWanted)
        QMetaObject::invokeMethod(this, "setElementEnabled");

    const qint32 low = qint32(quint32(quint64(record.value) & 0xFFFFFFFFu));
    if (m_kind == QLatin1String("lineedit")) {
        QMetaObject::invokeMethod(this, "setValidText", Q_ARG(QString, record.text));
    } else if (m_kind == QLatin1String("datetimeedit")) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(qint64(quint32(low)), Qt::UTC);
        QMetaObject::invokeMethod(m_editor, "setDateTime", Q_ARG(QDateTime, at));
        QMetaObject::invokeMethod(this, "markMissingDate");
        if (hasProperty(QStringLiteral("clock")))
            QMetaObject::invokeMethod(this, "startClock", Q_ARG(qlonglong, qlonglong(quint32(low))));
    } else if (m_kind == QLatin1String("gmtspinbox")) {
        QMetaObject::invokeMethod(m_editor, "setValue", Q_ARG(int, low));
    } else if (m_kind == QLatin1String("spinbox") || m_kind == QLatin1String("doublespinbox") ||
               m_kind == QLatin1String("combobox")) {
        QMetaObject::invokeMethod(this, "showNumber", Q_ARG(qlonglong, record.value),
                                  Q_ARG(QString, record.text));
    } else if (m_kind == QLatin1String("checkbox")) {
        auto *check = qobject_cast<QCheckBox *>(m_editor);
        const qint64 state = check->isChecked() ? 1 : 0;
        if (record.value == state && (quint64(record.value) >> 32) == 0) {
            QMetaObject::invokeMethod(this, "showNumber", Q_ARG(qlonglong, record.value),
                                      Q_ARG(QString, QString()));
            return; // unchanged: no change and no event
        }
        QMetaObject::invokeMethod(check, "setChecked", Q_ARG(bool, record.value != 0));
        QMetaObject::invokeMethod(this, "showNumber", Q_ARG(qlonglong, record.value),
                                  Q_ARG(QString, QString()));
    } else if (m_kind == QLatin1String("errorlist")) {
        QMetaObject::invokeMethod(m_editor, "setValue", Q_ARG(int, record.id), Q_ARG(QByteArray, record.raw));
    } else if (m_kind == QLatin1String("image")) {
        QMetaObject::invokeMethod(this, "loadImage", Q_ARG(QString, record.text));
    }

    if (hasProperty(QStringLiteral("emitevent")) && host)
        host->handleEvent(m_name, low, record.text);
}

void kvcalibrationrow::getValue(ParameterValue &record)
{
    if (auto *edit = qobject_cast<QLineEdit *>(m_editor)) {
        QString text = edit->text();
        text.remove(QLatin1Char('\r'));
        text.remove(QLatin1Char('\n'));
        text.replace(QLatin1Char('\t'), QLatin1Char(' '));
        record.text = text;
    } else if (auto *dt = qobject_cast<QDateTimeEdit *>(m_editor)) {
        if (clockBase > 0) {
            // A running clock gives the time the VU reported, not the one worked out since.
            record.value = clockBase;
            record.text = QDateTime::fromSecsSinceEpoch(clockBase, Qt::UTC).toString(dt->displayFormat());
            record.time = record.value;
            record.gmtOffset = 0;
            return;
        }
        // No date: empty text and 0, which the file and the documents take for "none".
        const bool none = dt->dateTime() <= dt->minimumDateTime();
        record.text = none ? QString() : dt->text();
        record.value = none ? 0 : qint64(quint32(dt->dateTime().toSecsSinceEpoch()));
        record.time = record.value;
        record.gmtOffset = 0;
    } else if (auto *gmt = qobject_cast<CST_GMTSpinBox *>(m_editor)) {
        record.value = qint64(quint32(gmt->value()));
    } else if (auto *spin = qobject_cast<QSpinBox *>(m_editor)) {
        record.value = untouchedValue().value_or(spin->value());
    } else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(m_editor)) {
        record.value = untouchedValue().value_or(qint64(dspin->value() * scaleOf(dspin->decimals()) + 0.5));
        record.text = dspin->text();
    } else if (auto *check = qobject_cast<QCheckBox *>(m_editor)) {
        record.value = untouchedValue().value_or(check->isChecked() ? 1 : 0);
    } else if (auto *combo = qobject_cast<QComboBox *>(m_editor)) {
        const QVariant data = combo->currentData();
        if (!data.isValid())
            record.value = 0;
        else if (data.typeId() == QMetaType::LongLong || data.typeId() == QMetaType::Int)
            record.value = data.toLongLong();
        else
            record.text = data.toString();
    }
}

int kvcalibrationrow::contentWidth() const
{
    if (auto *edit = qobject_cast<QLineEdit *>(m_editor)) {
        if (edit->echoMode() != QLineEdit::Normal)
            return 0;
        // Only a value of known length: the page's limit, else the dictionary's fixed length
        // for texts, or a serial number as the editor's limit holds it formatted. A value
        // already shown counts as it is.
        int characters = 0;
        if (hasProperty(QStringLiteral("maxlength")))
            characters = edit->maxLength();
        else if (parameter && parameter->type == TypeIa5 && parameter->min > 0)
            characters = int(std::min<qint64>(parameter->min, edit->maxLength()));
        else if (parameter && parameter->type == TypeCpText && parameter->min > 1)
            characters = int(std::min<qint64>(parameter->min - 1, edit->maxLength()));
        else if (parameter && parameter->type == TypeSerial)
            characters = edit->maxLength();
        if (characters == 0)
            return 0;
        const QFontMetrics metrics = edit->fontMetrics();
        const int text = std::max(characters * metrics.horizontalAdvance(QLatin1Char('0')),
                                  metrics.horizontalAdvance(edit->text()));
        // The frame and margins around the text, as the line edit itself counts them for its
        // size hint of 17 "x".
        const int frame = edit->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
        // The line edit takes a text as fitting only with the font's largest overhangs on both
        // sides and a pixel for the cursor; short of that it scrolls, and the first letter is
        // cut.
        const int overhang = std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing());
        return text + std::max(0, frame) + overhang + 2; // and the cursor
    }
    if (auto *combo = qobject_cast<QComboBox *>(m_editor)) {
        const QFontMetrics metrics = combo->fontMetrics();
        int text = 0;
        for (int i = 0; i < combo->count(); ++i)
            text = std::max(text, metrics.horizontalAdvance(combo->itemText(i)));
        if (text == 0)
            return 0;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        return combo->style()
                   ->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(text, metrics.height()), combo)
                   .width() +
               4;
    }
    return 0;
}

int kvcalibrationrow::labelMinimumWidth() const
{
    // The narrowest the label can be and still show whole: one line, or two where the row
    // holds two (broken at the blank that gives the narrower longest line).
    const QFontMetrics metrics = m_label->fontMetrics();
    int narrowest = metrics.horizontalAdvance(labelText);
    if (height() >= 2 * metrics.lineSpacing()) {
        const QStringList words = labelText.simplified().split(QLatin1Char(' '));
        for (qsizetype n = 1; n < words.size(); ++n) {
            const int first = metrics.horizontalAdvance(words.mid(0, n).join(QLatin1Char(' ')));
            const int second = metrics.horizontalAdvance(words.mid(n).join(QLatin1Char(' ')));
            narrowest = std::min(narrowest, std::max(first, second) + 1);
        }
    }
    return narrowest + 6;
}

void kvcalibrationrow::resize(int pageWidth, int scaledPageHeight)
{
    kvcalibrationelement::resize(pageWidth, scaledPageHeight);
    pageEditorWidth = std::max(0, m_geometry.W.value(pageWidth, scaledPageHeight));
    placeParts();
}

void kvcalibrationrow::placeParts()
{
    if (pageEditorWidth < 0)
        return; // not laid out yet
    const int w = width();
    const int h = height();
    int Wv = pageEditorWidth;
    if (!multiline && m_label && m_editor && m_kind != QLatin1String("label") &&
        !hasProperty(QStringLiteral("wordwrap"))) {
        // A text of known length or a list of choices shows whole where the row has room:
        // the editor takes what the label can spare (down to two lines where the row is
        // that tall), never less than the page gave it.
        const int needed = contentWidth();
        if (needed > Wv)
            Wv = std::max(Wv, std::min(needed, w - labelMinimumWidth()));
    }
    if (multiline) {
        if (m_label)
            m_label->setGeometry(0, 0, w, Wv);
        if (m_editor)
            m_editor->setGeometry(0, h / 2, w, Wv);
    } else {
        if (m_label) {
            const int labelWidth = std::max(0, w - Wv);
            m_label->setGeometry(0, 0, labelWidth, h);
            if (m_kind != QLatin1String("label") && !hasProperty(QStringLiteral("wordwrap"))) {
                // A label longer than its column takes a second line where the row is tall
                // enough for two; only when even two lines do not hold it does it end in "…"
                // (shown whole as a tooltip), so that it never runs under the editor.
                const QFontMetrics metrics = m_label->fontMetrics();
                const int room = std::max(0, labelWidth - 6);
                QString shown = labelText;
                bool wrap = false;
                if (metrics.horizontalAdvance(labelText) > room) {
                    const QRect twoLines =
                        metrics.boundingRect(QRect(0, 0, room, h), Qt::TextWordWrap, labelText);
                    wrap =
                        h >= 2 * metrics.lineSpacing() && twoLines.height() <= h && twoLines.width() <= room;
                    if (!wrap)
                        shown = metrics.elidedText(labelText, Qt::ElideRight, room);
                }
                m_label->setWordWrap(wrap);
                m_label->setText(shown);
                m_label->setToolTip(shown == labelText ? QString() : labelText);
            }
        }
        if (m_editor)
            m_editor->setGeometry(w - Wv, 0, Wv, h);
        if (auto *check = qobject_cast<QCheckBox *>(m_editor)) {
            // A check box caption follows the label rule: two lines where the row holds two,
            // "…" (whole as a tooltip) only where it does not.
            const QStyle *style = check->style();
            const int box = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check) +
                            style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check);
            bool cut = false;
            check->setText(fitCaption(check->fontMetrics(), labelText, std::max(0, Wv - box - 6), h, &cut));
            if (!outsideValue)
                check->setToolTip(cut ? labelText : QString());
        }
    }
}

void kvcalibrationrow::setEnumeration(const QString &enumeration)
{
    auto *combo = qobject_cast<QComboBox *>(m_editor);
    if (!combo)
        return;
    {
        const QSignalBlocker blocker(combo);
        combo->clear();
        extraItem = -1;
        givenValue.reset();
        markOutside(false, QString());
        // Entries are separated by ";"; the label may hold ":" but not ";". An entry without
        // ":" (a stray fragment) adds nothing.
        const QStringList entries = enumeration.split(QLatin1Char(';'));
        for (const QString &entry : entries) {
            const int colon = entry.indexOf(QLatin1Char(':'));
            if (colon < 0)
                continue;
            qint64 key = 0;
            bool textKey = false;
            QString keyText;
            for (int i = 0; i < colon; ++i) {
                const QChar c = entry.at(i);
                if (i == 0 && c == QLatin1Char('$')) {
                    textKey = true;
                    continue;
                }
                if (!textKey && c.isDigit() && c.unicode() < 128) {
                    if (key < 100000000000LL)
                        key = key * 10 + (c.unicode() - '0');
                } else {
                    textKey = true;
                    keyText += c;
                }
            }
            QString label = entry.mid(colon + 1);
            if (label.startsWith(QLatin1Char('$')))
                label = translate(label);
            combo->addItem(label, textKey ? QVariant(keyText) : QVariant(key));
        }
        combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
    }
    placeParts();
    onValueChanged();
}

void kvcalibrationrow::showNumber(qlonglong value, QString text)
{
    const qint32 low = qint32(quint32(quint64(value) & 0xFFFFFFFFu));
    if (auto *spin = qobject_cast<QSpinBox *>(m_editor)) {
        // A spin box would clamp a VU value beyond the dictionary's range and so show (and
        // later give back) a value nobody chose: the range widens to it instead.
        const bool outside = low < rangeMin || low > rangeMax;
        spin->setRange(int(std::min<double>(rangeMin, low)), int(std::max<double>(rangeMax, low)));
        spin->setValue(low);
        givenShown = spin->value();
        markOutside(outside, translate(QStringLiteral("$CALIB_ValueOutsideRange"))
                                 .arg(qint64(rangeMin))
                                 .arg(qint64(rangeMax)));
    } else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(m_editor)) {
        const double shown = double(quint64(value)) / scaleOf(dspin->decimals());
        const bool outside = shown < rangeMin || shown > rangeMax;
        dspin->setRange(std::min(rangeMin, shown), std::max(rangeMax, shown));
        dspin->setValue(shown);
        givenShown = dspin->value();
        markOutside(outside, translate(QStringLiteral("$CALIB_ValueOutsideRange"))
                                 .arg(QString::number(rangeMin, 'f', dspin->decimals()))
                                 .arg(QString::number(rangeMax, 'f', dspin->decimals())));
    } else if (auto *check = qobject_cast<QCheckBox *>(m_editor)) {
        givenShown = check->isChecked();
    } else if (auto *combo = qobject_cast<QComboBox *>(m_editor)) {
        int found = -1;
        {
            const QSignalBlocker blocker(combo);
            if (extraItem >= 0 && extraItem < combo->count())
                combo->removeItem(extraItem);
            extraItem = -1;
            for (int i = 0; i < combo->count() && found < 0; ++i) {
                const QVariant data = combo->itemData(i);
                if (data.typeId() == QMetaType::LongLong || data.typeId() == QMetaType::Int) {
                    if (data.toLongLong() == value)
                        found = i;
                } else if (data.toString() == text) {
                    found = i;
                }
            }
            if (found < 0) {
                // The list lacks the VU's value: it is shown as it is, as an extra item marked
                // as such, rather than the first item taking its place.
                const bool textKeys = combo->count() > 0 && combo->itemData(0).typeId() == QMetaType::QString;
                const QString shown = textKeys ? text : QString::number(value);
                combo->addItem(translate(QStringLiteral("$CALIB_ValueNotInList")).arg(shown),
                               textKeys ? QVariant(text) : QVariant(qint64(value)));
                found = extraItem = combo->count() - 1;
                combo->setItemData(extraItem, QColor(Qt::darkRed), Qt::ForegroundRole);
            }
        }
        markOutside(extraItem >= 0, translate(QStringLiteral("$CALIB_ValueNotInListHint")));
        placeParts(); // the extra item may be the longest
        if (found >= 0)
            combo->setCurrentIndex(found);
        return; // the item carries the value itself
    } else {
        return;
    }
    givenValue = value;
}

QString kvcalibrationrow::displayText(qint64 value, const QString &text) const
{
    if (auto *dt = qobject_cast<QDateTimeEdit *>(m_editor)) {
        const quint32 seconds = quint32(quint64(value) & 0xFFFFFFFFu);
        if (seconds == 0)
            return QStringLiteral("?");
        const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
        return dt->displayFormat().isEmpty() ? at.toString(Qt::ISODate) : at.toString(dt->displayFormat());
    }
    if (qobject_cast<CST_GMTSpinBox *>(m_editor)) {
        const int minutes = qint32(quint32(quint64(value) & 0xFFFFFFFFu));
        return QString::asprintf("%s%d:%02d", minutes < 0 ? "-" : "", std::abs(minutes) / 60,
                                 std::abs(minutes) % 60);
    }
    if (auto *dspin = qobject_cast<QDoubleSpinBox *>(m_editor))
        return QString::number(double(quint64(value)) / scaleOf(dspin->decimals()), 'f', dspin->decimals());
    if (qobject_cast<QSpinBox *>(m_editor))
        return QString::number(value);
    if (qobject_cast<QCheckBox *>(m_editor))
        return translate(value != 0 ? QStringLiteral("$L_Yes") : QStringLiteral("$L_No"));
    if (auto *combo = qobject_cast<QComboBox *>(m_editor)) {
        const bool textKeys = combo->count() > 0 && combo->itemData(0).typeId() == QMetaType::QString;
        const int index = textKeys ? combo->findData(text) : combo->findData(QVariant(value));
        if (index >= 0 && index != extraItem)
            return combo->itemText(index);
        return textKeys ? text : QString::number(value);
    }
    return text;
}

std::optional<qint64> kvcalibrationrow::untouchedValue() const
{
    if (!givenValue)
        return std::nullopt;
    if (auto *spin = qobject_cast<QSpinBox *>(m_editor)) {
        if (spin->value() == givenShown.toInt())
            return givenValue;
    } else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(m_editor)) {
        if (dspin->value() == givenShown.toDouble())
            return givenValue;
    } else if (auto *check = qobject_cast<QCheckBox *>(m_editor)) {
        if (check->isChecked() == givenShown.toBool())
            return givenValue;
    }
    return std::nullopt;
}

void kvcalibrationrow::markMissingDate()
{
    auto *dt = qobject_cast<QDateTimeEdit *>(m_editor);
    if (dt)
        markOutside(dt->dateTime() <= dt->minimumDateTime(),
                    translate(QStringLiteral("$CALIB_DateNotGiven")));
}

void kvcalibrationrow::startClock(qlonglong vuTime)
{
    clockBase = vuTime;
    if (clockBase <= 0) {
        if (clockTimer)
            clockTimer->stop();
        return;
    }
    clockSince.start();
    if (!clockTimer) {
        clockTimer = new QTimer(this);
        clockTimer->setInterval(1000);
        connect(clockTimer, &QTimer::timeout, this, &kvcalibrationrow::tickClock);
    }
    clockTimer->start();
}

void kvcalibrationrow::tickClock()
{
    auto *dt = qobject_cast<QDateTimeEdit *>(m_editor);
    if (!dt || clockBase <= 0)
        return;
    // From the elapsed time, not by counting ticks: a late tick does not slow the clock.
    const qint64 now = clockBase + clockSince.elapsed() / 1000;
    const QSignalBlocker quiet(dt); // the VU's value did not change: no event, no mark
    dt->setDateTime(QDateTime::fromSecsSinceEpoch(now, Qt::UTC));
}

void kvcalibrationrow::markOutside(bool outside, const QString &why)
{
    outsideValue = outside;
    if (!m_editor)
        return;
    // Dark red, bold: the value came from the VU as it is, but the editor would not offer it.
    m_editor->setStyleSheet(outside ? QStringLiteral("color: #a00000; font-weight: bold;") : QString());
    m_editor->setToolTip(outside ? why : QString());
}

void kvcalibrationrow::setElementEnabled()
{
    enableWanted = true;
    if (!valueReceived)
        return;
    if (m_editor)
        m_editor->setEnabled(true);
    if (m_label)
        m_label->setPalette(QPalette());
}

void kvcalibrationrow::setElementDisabled()
{
    enableWanted = false;
    if (m_editor)
        m_editor->setEnabled(false);
    if (m_label) {
        // Gray while the page is usable; a disabled page keeps its own (lighter) disabled text
        // colour, so that these rows do not stand out darker than the others during a job.
        QPalette palette = m_label->palette();
        palette.setColor(QPalette::Active, QPalette::WindowText, Qt::gray);
        palette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::gray);
        m_label->setPalette(palette);
    }
}

void kvcalibrationrow::setElementVisible()
{
    if (m_editor)
        m_editor->show();
    if (m_label)
        m_label->show();
    show();
}

void kvcalibrationrow::setElementHidden()
{
    if (m_editor)
        m_editor->hide();
    if (m_label)
        m_label->hide();
    hide();
}

void kvcalibrationrow::onValueChanged()
{
    ParameterValue record;
    getValue(record);
    if (host)
        host->handleEvent(m_name, qint32(quint32(quint64(record.value) & 0xFFFFFFFFu)), record.text);
}

void kvcalibrationrow::setTextEditUppercase()
{
    auto *edit = qobject_cast<QLineEdit *>(m_editor);
    if (edit && edit->text() != edit->text().toUpper())
        edit->setText(edit->text().toUpper());
}

void kvcalibrationrow::setValidText(QString text)
{
    auto *edit = qobject_cast<QLineEdit *>(m_editor);
    if (!edit)
        return;
    // The VU's text is shown as it is, also where the editor would not take it as typed (a
    // character its pattern refuses, more characters than its limit): keeping the old text
    // instead would show a value the VU does not hold, and a Write would send it. It is marked,
    // as a spin box marks a value beyond its range; the master's typing still meets the
    // pattern and the limit.
    givenText = text;
    // The limit grows before the text comes (setText would cut it) and shrinks after it.
    edit->setMaxLength(std::max<int>(edit->maxLength(), int(text.size())));
    edit->setText(text);
    edit->setMaxLength(std::max<int>(baseMaxLength, int(text.size())));
    markText(); // also when the text did not change
    // setText leaves the cursor at the end, and a text a little wider than the field then
    // scrolls its first letters out of sight: a value from the VU shows from its start.
    if (edit->isReadOnly() || !edit->hasFocus())
        edit->setCursorPosition(0);
    placeParts(); // a value of wide letters may need more than the length's digits
}

bool kvcalibrationrow::acceptsText(const QString &text) const
{
    auto *edit = qobject_cast<QLineEdit *>(m_editor);
    if (!edit || text.size() > baseMaxLength)
        return false;
    if (!edit->validator())
        return true;
    QString probe = text;
    int pos = 0;
    return edit->validator()->validate(probe, pos) == QValidator::Acceptable;
}

void kvcalibrationrow::markText()
{
    auto *edit = qobject_cast<QLineEdit *>(m_editor);
    if (!edit)
        return;
    const bool given = givenText && edit->text() == *givenText;
    // Once the master edits a text longer than the limit, it may shrink but not grow again.
    if (!given && edit->maxLength() > baseMaxLength)
        edit->setMaxLength(std::max<int>(baseMaxLength, int(edit->text().size())));
    const bool outside = given && !acceptsText(*givenText);
    if (outside != outsideValue)
        markOutside(outside, translate(QStringLiteral("$CALIB_TextNotAccepted")));
}

void kvcalibrationrow::setMinMax(int min, int max)
{
    if (m_kind == QLatin1String("spinbox")) {
        auto *spin = qobject_cast<QSpinBox *>(m_editor);
        if (min != -1)
            spin->setMinimum(min);
        if (max != -1)
            spin->setMaximum(max);
        rangeMin = spin->minimum();
        rangeMax = spin->maximum();
    } else if (m_kind == QLatin1String("doublespinbox")) {
        auto *spin = qobject_cast<QDoubleSpinBox *>(m_editor);
        const double scale = scaleOf(spin->decimals());
        if (min != -1)
            spin->setMinimum(min / scale);
        if (max != -1)
            spin->setMaximum(max / scale);
        rangeMin = spin->minimum();
        rangeMax = spin->maximum();
    }
}

void kvcalibrationrow::loadImage(QString filename)
{
    m_image = QImage();
    if (!filename.isEmpty()) {
        if (filename.contains(QLatin1String(".png")) || filename.contains(QLatin1String(".jpg"))) {
            m_image.load(ImageFolder + filename);
        } else {
            QImage picture(ImageFolder + filename + QStringLiteral(".jpg"));
            const QImage alpha(ImageFolder + filename + QStringLiteral("_alpha.png"));
            if (!picture.isNull() && !alpha.isNull()) {
                picture = picture.convertToFormat(QImage::Format_ARGB32);
                picture.setAlphaChannel(
                    alpha.size() == picture.size()
                        ? alpha
                        : alpha.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            }
            m_image = picture;
        }
    }
    if (m_image.width() == 0 || m_image.height() == 0)
        m_image = QImage();
    update();
}

void kvcalibrationrow::inputAccepted() {}

void kvcalibrationrow::inputRejected() {}

void kvcalibrationrow::paintEvent(QPaintEvent *event)
{
    kvcalibrationelement::paintEvent(event);
    if (m_image.isNull())
        return;
    const qint64 rowWidth = width();
    const qint64 rowHeight = height();
    const qint64 pictureWidth = m_image.width();
    const qint64 pictureHeight = m_image.height();
    QRect target;
    if (rowWidth * pictureHeight < rowHeight * pictureWidth) {
        const qint64 h = rowWidth * pictureHeight / pictureWidth;
        target = QRect(0, int((rowHeight - h) / 2), int(rowWidth), int(h));
    } else {
        const qint64 w = rowHeight * pictureWidth / pictureHeight;
        target = QRect(int((rowWidth - w) / 2), 0, int(w), int(rowHeight));
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_image);
}
