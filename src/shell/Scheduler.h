#pragma once

// The scheduler moved to core so that smart selection can use it.
#include "core/Scheduler.h"
