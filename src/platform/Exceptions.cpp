#include "platform/Exceptions.h"
// The exception classes are header-only; this unit anchors their vtables in the library.
