// translateWidgetTexts: the "$" keys of a form become texts, again after a change of language,
// and nothing else is touched.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include "languagetexts.h"
#include "widgettexts.h"

using namespace Qt::StringLiterals;

// One slot builds a form with every kind of text the translation is expected to reach, translates
// it under two dictionaries and checks each widget after each pass.
class tst_widgettexts : public QObject
{
    Q_OBJECT

  private slots:
    void keysBecomeTextsAndFollowTheLanguage()
    {
        QWidget form;
        form.setWindowTitle(u"$TITLE"_s);
        auto *layout = new QVBoxLayout(&form);
        auto *label = new QLabel(u"$LABEL"_s);
        // No "$" prefix, so translation must leave it alone; the same holds for the combo's
        // "plain" item and the "W" column.
        auto *plain = new QLabel(u"VIN:"_s);
        auto *button = new QPushButton(u"$BUTTON"_s);
        auto *group = new QGroupBox(u"$GROUP"_s);
        auto *edit = new QLineEdit;
        edit->setText(u"$typed"_s);
        edit->setPlaceholderText(u"$HINT"_s);
        auto *combo = new QComboBox;
        combo->addItems({u"$ITEM"_s, u"plain"_s});
        auto *table = new QTableWidget(0, 2);
        table->setHorizontalHeaderLabels({u"$COLUMN"_s, u"W"_s});
        // The first dictionary has no "MISSING" entry, so this label shows how a key without a
        // text is rendered.
        auto *missing = new QLabel(u"$MISSING"_s);
        for (QWidget *w :
             std::initializer_list<QWidget *>{label, plain, button, group, edit, combo, table, missing})
            layout->addWidget(w);

        LanguageTexts::replace({{"TITLE", "Заголовок"},
                                {"LABEL", "Метка"},
                                {"BUTTON", "Кнопка"},
                                {"GROUP", "Группа"},
                                {"HINT", "Подсказка"},
                                {"ITEM", "Пункт"},
                                {"COLUMN", "Столбец"}});
        // The call on the top widget reaches the children placed in its layout as well as the
        // form's own title.
        translateWidgetTexts(&form);
        QCOMPARE(form.windowTitle(), u"Заголовок"_s);
        QCOMPARE(label->text(), u"Метка"_s);
        QCOMPARE(plain->text(), u"VIN:"_s);
        QCOMPARE(button->text(), u"Кнопка"_s);
        QCOMPARE(group->title(), u"Группа"_s);
        QCOMPARE(edit->text(), u"$typed"_s); // what a field holds is data, never a key
        QCOMPARE(edit->placeholderText(), u"Подсказка"_s);
        QCOMPARE(combo->itemText(0), u"Пункт"_s);
        QCOMPARE(combo->itemText(1), u"plain"_s);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), u"Столбец"_s);
        QCOMPARE(table->horizontalHeaderItem(1)->text(), u"W"_s);
        // A key absent from the dictionary yields an empty text rather than the raw key.
        QCOMPARE(missing->text(), QString());

        // A text set later that merely begins with "$" is data: it stays.
        plain->setText(u"$5 fee"_s);
        // This dictionary adds "MISSING", so the pass below can only fill that label if the key
        // was kept apart from the empty text it showed after the first pass.
        LanguageTexts::replace({{"TITLE", "Title"},
                                {"LABEL", "Label"},
                                {"BUTTON", "Button"},
                                {"GROUP", "Group"},
                                {"HINT", "Hint"},
                                {"ITEM", "Item"},
                                {"COLUMN", "Column"},
                                {"MISSING", "Found"}});
        translateWidgetTexts(&form);
        QCOMPARE(form.windowTitle(), u"Title"_s);
        QCOMPARE(label->text(), u"Label"_s);
        // Only texts that held a key at the earlier pass are translated again; a "$" text set
        // since then is left as data.
        QCOMPARE(plain->text(), u"$5 fee"_s);
        QCOMPARE(button->text(), u"Button"_s);
        QCOMPARE(group->title(), u"Group"_s);
        QCOMPARE(edit->placeholderText(), u"Hint"_s);
        QCOMPARE(combo->itemText(0), u"Item"_s);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), u"Column"_s);
        QCOMPARE(missing->text(), u"Found"_s);
    }
};

QTEST_MAIN(tst_widgettexts)
#include "tst_widgettexts.moc"
