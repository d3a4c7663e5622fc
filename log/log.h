// The logging package: include this for everything a caller needs.
#pragma once

#include "log/clock.h"
#include "log/format.h"
#include "log/glog.h"
#include "log/handler.h"
#include "log/level.h"
#include "log/logger.h"
#include "log/record.h"
#include "log/value.h"
