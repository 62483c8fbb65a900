/*
 * Holds the one process-wide set of timings, built on first use.
 */
#include "timing.h"

Timing &timing()
{
    static Timing values;
    return values;
}
