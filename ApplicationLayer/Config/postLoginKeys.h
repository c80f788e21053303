#pragma once
// Applies one post-login answer of the web API to the runtime settings and to the services
// the keys configure. Each key stands alone: a malformed value is logged with its key and
// skipped, and the keys after it are still applied.
#include <json/value.h>

void HandlePostLoginParameters(const Json::Value& params);
