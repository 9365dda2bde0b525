#pragma once

class QWidget;
class SmartCardContext;
class cardreader_proc;

// Chooses the reader for the next read and sets the worker's readerName (GUI thread). No
// reader: a warning, the name becomes empty, false. One reader, or several of which exactly one
// holds a card: taken without asking. Otherwise the user picks one (the first preselected);
// false when the choice is cancelled.
bool chooseReader(cardreader_proc &worker, const SmartCardContext &context, QWidget *parent);
