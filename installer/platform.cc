/*
 * Holds the hook pointer that the wrappers in platform.h share.
 */
#include "installer/platform.h"

PlatformHook platform_hook = nullptr;
