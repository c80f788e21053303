#include "Platform/zplat.h"
