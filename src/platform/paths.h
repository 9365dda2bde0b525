#pragma once

#include <QString>

// Where Korvan finds its read-only data and keeps its per-user files.
namespace paths {

// The data folder ("scripts", "firmware", code-page tables): <exe dir>/data, else
// <exe dir>/../share/korvan/data when installed, else "data" in the working folder.
// KORVAN_DATA_DIR in the environment overrides all three (tests, development).
QString dataFolder();

// Per-user application data ("config.cfg", emblems, keys): AppLocalDataLocation for the
// application name "korvan". KORVAN_CONFIG_DIR in the environment overrides it (tests).
// The folder is created when missing.
QString configFolder();

} // namespace paths
