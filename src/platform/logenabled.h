#pragma once

// Whether log() (log.h) shows anything now: hot paths, such as the link's byte dumps, skip
// building their hex texts when it does not.
bool logEnabled();
