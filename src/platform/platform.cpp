#include "platform/platform.h"

// Anchors the platform library; the facilities live in their own files.
