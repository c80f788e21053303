#pragma once
// A header of its own kind that climbs only down the layers.
#include "../../Tools/trace.h"
#include "../window.h"
