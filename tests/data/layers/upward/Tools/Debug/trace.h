#pragma once
// A tool that reaches up into the UI road.
#include "Tools/trace.h"
  #  include "UIAbstraction/window.h"
