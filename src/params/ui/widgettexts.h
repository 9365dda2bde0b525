#pragma once

class QWidget;

// Forms (.ui files) hold "$" keys where a screen shows a text. translateWidgetTexts replaces
// every key found in root and its children by its text in the current language: window
// titles, tool tips, placeholder texts, labels, buttons, group box titles, combo box items,
// tab titles and table header items. The key is remembered on the widget, so a later call
// after a change of language translates again. Texts without "$" are left alone, and a text
// found without "$" on the first call stays alone later (it is data, not a key). GUI thread.
void translateWidgetTexts(QWidget *root);
