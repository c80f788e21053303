#pragma once
// A tool that climbs out of its folder into the UI road by a relative path.
#include "../../UIAbstraction/window.h"
