// Whether the tests run under Wine, for the few checks of Windows behaviour
// that Wine does not reproduce.
#pragma once

bool runningUnderWine();
