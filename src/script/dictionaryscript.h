#pragma once

class ParameterDictionary;

// Runs the dictionary script "parametersdata" (without "common") in a temporary host whose
// addParameter fills the given dictionary, then closes the host. Called once, before any
// other thread reads the dictionary (the main window's QueryManagerHooks::fillDictionary).
void runDictionaryScript(ParameterDictionary &dictionary);
