#pragma once

#include <QTabWidget>

// The page container of the tabbed calibration layout: its tab bar is drawn by TabStyle so
// that West tabs carry horizontal labels. GUI thread; owned by the calibration view.
class TabWidget : public QTabWidget
{
    Q_OBJECT

  public:
    explicit TabWidget(QWidget *parent = nullptr);

  protected:
    void resizeEvent(QResizeEvent *event) override;
};
