/*
 * Gives RunSoftwareUpdate an empty body: a call returns at once.
 */
#include "version/USoftwareUpdate.h"

void RunSoftwareUpdate(bool, QWidget*) {}
