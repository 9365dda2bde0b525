#pragma once

#include <QLabel>

class CST_MeasureDlg;

// The delete mark of one line of the W-constant list: a picture in the list's last column
// that removes its line when the mouse is released over it. The dialog renumbers the marks
// below a removed line. GUI thread; owned by the table (cell widget).
class MyDeleteLabel final : public QLabel
{
    Q_OBJECT

  public:
    MyDeleteLabel(CST_MeasureDlg *dialog, int row, int side, QWidget *parent = nullptr);

    int row() const { return m_row; }
    void setRow(int row) { m_row = row; }

  protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    CST_MeasureDlg *m_dialog; // owns the table that owns this label
    int m_row;
};
