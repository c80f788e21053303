#pragma once
#include <string>

#include "Tools/Debug/trace.h"
