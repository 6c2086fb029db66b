// SignalBridge has no behaviour of its own; this file gives its meta-object code a home.
#include "app/signal_bridge.h"
