#pragma once

class QWidget;

// A value editor on a scrolling page (spin box, date, list) takes the mouse wheel only while
// it has the focus: a wheel turned over it in passing scrolls the page instead, and the
// wheel never gives it the focus. Without this, scrolling down a page changes every value the
// pointer crosses, and a calibration is written with numbers nobody chose. GUI thread.
void guardWheel(QWidget *editor);
