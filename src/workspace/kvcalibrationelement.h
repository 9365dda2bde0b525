#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

class QueryManager;
struct ParameterValue;

// One placement formula of an element: heightCoefficient page units plus widthCoefficient
// percent of the page width plus a constant in pixels.
struct PlacementFormula
{
    int widthCoefficient = 0;
    int heightCoefficient = 0;
    int constant = 0;

    // Q x heightCoefficient / 100 + P x widthCoefficient / 100 + constant, integer divisions,
    // clamped to a range a widget can take.
    int value(int pageWidth, int scaledPageHeight) const;
    bool operator==(const PlacementFormula &) const = default;
};

// The five formulas of a geometry text ("x2w y10h w96w h6h W40w").
struct ElementGeometry
{
    PlacementFormula x, y, w, h, W;
    bool operator==(const ElementGeometry &) const = default;
};

// The base of every element a script places on a calibration page: parses the geometry and
// property texts, places itself as fractions of the page and offers the value interface the
// view and the calibration file use. Lives on the GUI thread; owned by its Qt parent (the
// page container), deleted by the view's clear().
class kvcalibrationelement : public QWidget
{
    Q_OBJECT

  public:
    kvcalibrationelement(QueryManager *host, QWidget *parent, const QString &geometry,
                         const QString &properties);
    ~kvcalibrationelement() override;

    // The name under which the element's value is saved; empty for elements that are not saved.
    virtual QString name() const;
    // GUI thread (the view carries calls from other threads over).
    virtual void setValue(const ParameterValue &record);
    virtual void getValue(ParameterValue &record);
    // Places the element for a page of pageWidth pixels and a scaled page height (page height
    // x 100 / page units): a height coefficient counts page units.
    using QWidget::resize;
    virtual void resize(int pageWidth, int scaledPageHeight);
    // The widget that children of this element are put into.
    virtual QWidget *container();

    // Pure parsers, public for the tests.
    static ElementGeometry parseGeometry(const QString &text);
    static QMap<QString, QString> parseProperties(const QString &text);

    // A property counts as set when its value is not empty.
    bool hasProperty(const QString &key) const;
    QString propertyValue(const QString &key) const;

    // The page of the tabbed layout the element belongs to (a page points to itself).
    kvcalibrationelement *owningPage() const { return m_owningPage; }
    void setOwningPage(kvcalibrationelement *page) { m_owningPage = page; }

    const ElementGeometry &geometryFormulas() const { return m_geometry; }

  protected:
    // The rectangle the formulas give for the page.
    QRect placement(int pageWidth, int scaledPageHeight) const;

    QueryManager *const host;
    ElementGeometry m_geometry;
    QMap<QString, QString> m_properties;

  private:
    kvcalibrationelement *m_owningPage = nullptr;
};
