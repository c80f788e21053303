#pragma once

// The spinner every welcome panel shows while it waits.
inline constexpr char kLoadingAnimation[] = ":/loading/images/loading/loading.gif";
