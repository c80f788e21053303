#pragma once
// Names the UI road in a comment only: #include "UIAbstraction/window.h"
#include <vector>
