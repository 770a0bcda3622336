// Everything a plug-in needs from the framework.
#pragma once

#include "lumara/Block.h"
#include "lumara/BlockConfiguration.h"
#include "lumara/Log.h"
#include "lumara/Port.h"
#include "lumara/Registry.h"
