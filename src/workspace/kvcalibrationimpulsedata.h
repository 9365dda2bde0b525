#pragma once

#include <QByteArray>
#include <QVector>

#include <mutex>

#include "kvcalibrationelement.h"

// A recorded speed-sensor signal on a calibration page: the voltage samples a script read as
// an array parameter, drawn as a zoomed graph over an overview of the whole recording, with
// the bands of the low ("zero") and the impulse level. The script drives it through setValue:
// an array record brings a recording, a number is a command (drop, save or load, find the
// band limits, set one limit). Not saved in calibration files (no name()).
//
// GUI thread; setValue and painting also exclude each other with a lock, so that a recording
// may be handed over from another thread. Owned by its page container.
class kvcalibrationimpulsedata : public kvcalibrationelement
{
    Q_OBJECT

  public:
    static constexpr quint16 Missing = 0xFFFF; // a sample the VU did not record

    kvcalibrationimpulsedata(QueryManager *host, QWidget *parent, const QString &geometry,
                             const QString &properties);

    void setValue(const ParameterValue &record) override;

    // Band limits in sample units, -1 when not set.
    int zeroMin() const { return m_zeroMin; }
    int zeroMax() const { return m_zeroMax; }
    int impMin() const { return m_impMin; }
    int impMax() const { return m_impMax; }
    int scale() const { return m_scale; }
    int sampleCount() const;
    QVector<quint16> samples() const;
    int maxSample() const { return m_maxSample; }
    double position() const { return m_position; }

    // Sample units (0..4095) to hundredths of a volt and back, for the scale selector.
    static int toDisplay(int sample, int scale);
    static int fromDisplay(int value, int scale);

    // The samples alone (2 bytes each, little-endian) into the file; false when there are
    // none or the file cannot be written. The file is replaced as a whole or not at all.
    bool saveSamples(const QString &path);
    // A file as a recording, as if the VU had delivered its bytes; false when unreadable.
    bool loadRecording(const QString &path);
    // The suggested file name for the samples of this VU at this moment.
    QString suggestedFileName() const;

    // The round-step axis for values lo..a with at most t intervals.
    struct Axis
    {
        qint64 start = 0, top = 0, step = 1;
        int intervals = 1;
    };
    static Axis roundAxis(qint64 lo, qint64 a, int t);

  public slots:
    void setElementEnabled();
    void setElementDisabled();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    void takeRecording(const QByteArray &raw);
    void runCommand(qint64 command);
    void findBandLimits();
    void positionFromMouse(const QPoint &point);

    mutable std::mutex m_lock; // the samples between setValue and painting
    QVector<quint16> m_samples;
    int m_scale = -1;
    int m_maxSample = 200;
    int m_minSample = 0;
    int m_zeroMin = -1, m_zeroMax = -1, m_impMin = -1, m_impMax = -1;
    double m_position = 0;
    // Layout of the last paint; top margin -1 before the first one and after data without range.
    int m_topMargin = -1, m_leftMargin = 0, m_rightMargin = 0, m_zoomHeight = 0, m_windowWidth = 0;
};
