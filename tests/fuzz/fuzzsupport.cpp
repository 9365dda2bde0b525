/*
 * Sets KORVAN_DATA_DIR to the fuzz data folder once per process, unless already set.
 */
#include "fuzzsupport.h"

#include <QtGlobal>

namespace fuzz {

void setUp()
{
    // The static runs this lambda on the first call only.
    static const bool done = [] {
        if (qEnvironmentVariableIsEmpty("KORVAN_DATA_DIR"))
            qputenv("KORVAN_DATA_DIR", KORVAN_FUZZ_DATA_DIR);
        return true;
    }();
    (void)done;
}

} // namespace fuzz
