#pragma once

#include <QByteArray>
#include <QTableWidget>

class QueryManager;

// The tachograph's error counters as a table: one line per error number whose counter is not
// zero, with its text, its count and, once delivered, the time of its last occurrence.
// Editor of "errorlist" calibration rows. GUI thread; owned by its row.
class ErrorsTableWidget : public QTableWidget
{
    Q_OBJECT

  public:
    // Parameter identifiers of the two arrays the scripts hand over.
    static constexpr int CountersId = 357;
    static constexpr int TimesId = 362;

    explicit ErrorsTableWidget(QueryManager *host, QWidget *parent = nullptr);

  public slots:
    // 357: 16-bit counters, one per error number; 362: 32-bit times (seconds since 1970 UTC).
    // Other identifiers are ignored. Both little-endian.
    void setValue(int pid, QByteArray ba);

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    void setHeaders(int columns);
    void updateColumnWidths(int width);
    void rebuild();

    QueryManager *const host;
    QByteArray counts;
    QByteArray times;
};
