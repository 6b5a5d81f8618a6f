#include "core/QuenvexC.h"

// The controller-backed implementation registers its library-level commands here
// ("buildConfig", "getControllerCount"); until it does, the library object carries only the
// commands every node has.
void registerLibraryCommands(QuenvexC*) {}
