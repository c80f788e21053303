#pragma once
#include "Tools/trace.h"
#include "Platform/Files.h"
