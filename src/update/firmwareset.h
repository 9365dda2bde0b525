#pragma once

#include <QByteArray>

// The newest firmware of one hardware group, as loaded from the firmware folder. A plain value;
// the byte arrays are implicitly shared, so copies handed to a link thread stay valid and
// unchanged however the store's own maps are replaced later.
struct FirmwareSet
{
    QByteArray main;
    QByteArray module;      // empty when the group has none
    QByteArray resources;   // empty when none
    QByteArray coprocessor; // empty when none
    int mainVersion = 0;
    int moduleVersion = 0;      // 0 without a module file
    int resourcesVersion = 0;   // from the resources file's contents; 0 without one
    int coprocessorVersion = 0; // 0 without a coprocessor file
};

// The components of a VU that can be uploaded (the kind of a firmware-upload task).
enum FirmwareComponent
{
    ComponentMain = 0,
    ComponentResources = 1,
    ComponentModule = 2,
    ComponentCoprocessor = 3,
    ComponentLogo = 4
};
