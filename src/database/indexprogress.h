#pragma once

#include <QString>

// How the store tells the user interface that it rebuilds the calibration index, without
// knowing any widget. Called on the GUI thread, from inside indexDatabase().
class indexprogress
{
  public:
    virtual ~indexprogress() = default;
    // Show the busy window with this label.
    virtual void indexingStarted(const QString &label) = 0;
    // After each file looked at: let the user interface process pending events.
    virtual void fileIndexed() = 0;
    // Close the busy window.
    virtual void indexingFinished() = 0;
};
