/*
 * Only constructs the spin box; it adds no behaviour of its own.
 */
#include "bufferedspinbox.h"

bufferedspinbox::bufferedspinbox(QWidget *parent) : QSpinBox(parent) {}
