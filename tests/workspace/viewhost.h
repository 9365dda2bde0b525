/*
 * Routes the query manager's value writes and reads to an optional calibrationview, and supplies
 * hooks that fill the parameter dictionary with seven fixed entries. After constructing, assign
 * view; until then setValue does nothing and getValue reports failure.
 */
#pragma once

#include "calibrationview.h"
#include "parametervalue.h"
#include "querymanager.h"

// A query manager that shows script values on the view, as the main window does, with the
// dictionary entries of the sample page. No manager thread runs.
class ViewHost final : public QueryManager
{
  public:
    ViewHost() : QueryManager(hooks()) {}

    // Static so the constructor can build the hooks in the base-class initializer, before any
    // ViewHost member exists.
    static QueryManagerHooks hooks()
    {
        QueryManagerHooks h;
        h.fillDictionary = [](ParameterDictionary &d) {
            d.addParameter(1, "VehicleIdentificationNumber", "ia5", 17, 0, "", 0, 1);
            d.addParameter(2, "VehicleRegistrationNumber", "cptext", 14, 0, "", 0, 1);
            d.addParameter(3, "VehicleRegistrationNation", "ia5", 3, 0,
                           "$RUS:Russia;$BY:Belarus;$KZ:Kazakhstan;$D:Germany", 0, 1);
            d.addParameter(4, "KW_Constant", "uint16", 0, 65535, "", 0, 1);
            d.addParameter(5, "L_TyreCircumference", "uint16", 0, 65535, "", 0, 1);
            d.addParameter(6, "TyreSize", "uint32", 0, 100000, "", 2, 1);
            d.addParameter(7, "CANTimeout", "uint8", 0, 255, "", 0, 1);
        };
        return h;
    }

    void setValue(const QString &name, const ParameterValue &record, int flag) override
    {
        if (view) {
            view->setValue(name, record);
            // A negative flag leaves the enabled state alone; zero or above is passed on as the
            // enabled state, keyed by the name's UTF-8 bytes.
            if (flag >= 0)
                view->setEnabled(name.toUtf8(), flag);
        }
    }
    bool getValue(const QString &name, ParameterValue &record) override
    {
        // With no view this returns false and leaves record untouched.
        return view && view->getValue(name, record);
    }

    calibrationview *view = nullptr;
};
