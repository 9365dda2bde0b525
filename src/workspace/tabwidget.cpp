#include "tabwidget.h"

#include "tabstyle.h"

#include <QTabBar>

TabWidget::TabWidget(QWidget *parent) : QTabWidget(parent)
{
    auto *bar = new QTabBar(this);
    auto *style = new TabStyle(1);
    style->setParent(bar); // the bar does not own its style
    bar->setStyle(style);
    setTabBar(bar);
}

void TabWidget::resizeEvent(QResizeEvent *event)
{
    QTabWidget::resizeEvent(event);
}
