#pragma once

#include "support/FakeScheduler.h"
