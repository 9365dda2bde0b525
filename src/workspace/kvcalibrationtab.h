#pragma once

#include "kvcalibrationelement.h"

// One page of the tabbed calibration layout. Its inner widget holds the page's elements;
// the view lays them out in pageWidth x pageHeight (96% of the page). GUI thread; owned by the
// tab widget.
class kvcalibrationtab : public kvcalibrationelement
{
    Q_OBJECT

  public:
    kvcalibrationtab(QueryManager *host, QWidget *tabWidget, int units);

    QWidget *container() override;

    int units() const { return m_units; }
    // The layout size for the page's current size (computed, so that it is right even before
    // a hidden page got its resize event).
    int pageWidth() const;
    int pageHeight() const;

  signals:
    // The page got a new size: the view lays its elements out again.
    void pageResized();

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    const int m_units;
    QWidget *inner;
};
