/*
 * Outside Windows there is no Wine, so the answer is always false.
 */
#include "platform/wine_check_test.h"

bool runningUnderWine() { return false; }
