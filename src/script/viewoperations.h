#pragma once

// The calibration view operations the script functions invoke by name on
// QueryManager::view(). The view declares each as a slot or Q_INVOKABLE with exactly this
// signature: texts are the scripts' UTF-8 byte strings, page and element objects travel as
// void* (the light userdata the scripts hold) and the view checks them against its own list
// before using one.
//
// Every operation but initInterface is invoked directly (Qt::DirectConnection), on the
// script's own thread. The building operations return the new object and are made only on
// the view's (GUI) thread: a script calling them from another thread gets nil and a log line.
// The driving operations may come from any thread: the view hands each to its GUI thread
// itself, in call order. initInterface alone goes with an automatic connection (queued from
// another thread): called directly it would wait for the GUI thread, which may be waiting for
// the script.
namespace viewops {

// Building (GUI thread only, direct, with a result; initInterface automatic).
constexpr const char *InitInterface = "initInterface"; // void (int mode)
constexpr const char *AddPage = "addPage";             // void* (QByteArray title, int units)
constexpr const char *AddCalibrationLine =
    "addCalibrationLine";                      // void* (QByteArray kind, void* parent, int id,
                                               //        QByteArray name, QByteArray label,
                                               //        QByteArray geometry, QByteArray properties)
constexpr const char *AddButton = "addButton"; // void* (QByteArray name, void* parent, QByteArray title,
                                               //        QByteArray geometry, QByteArray properties)
constexpr const char *AddImpulseData = "addImpulseData"; // void* (QByteArray name, void* parent,
                                                         //        QByteArray geometry, QByteArray properties)
constexpr const char *AddGroup = "addGroup"; // void* (QByteArray name, void* parent, QByteArray title,
                                             //        QByteArray geometry, QByteArray properties)

// Driving (any thread, direct; the view moves the work to its thread).
constexpr const char *SetPageEnabled = "setPageEnabled";          // void (void* page, int enabled)
constexpr const char *SetEnabled = "setEnabled";                  // void (QByteArray name, int flag)
constexpr const char *SetVisible = "setVisible";                  // void (QByteArray name, int flag)
constexpr const char *SetMinMax = "setMinMax";                    // void (QByteArray name, int min, int max)
constexpr const char *SetJobStatus = "setJobStatus";              // void (int jobtype, int status, int proc)
constexpr const char *TimedBlock = "timedBlockCalibrationUiSlot"; // void (int timeout)
constexpr const char *SetComboBoxEnumeration = "setComboBoxEnumeration"; // void (QByteArray name,
                                                                         //       QByteArray enumeration)
constexpr const char *LoadElementImage = "loadElementImage"; // void (QByteArray name, QByteArray file)
constexpr const char *ExportNkmCsv = "exportNkmCsv";         // void ()
constexpr const char *ConfirmChanges = "confirmChanges";     // void (QByteArray list)

} // namespace viewops
