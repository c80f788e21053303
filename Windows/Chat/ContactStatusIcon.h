#pragma once

#include <string>

// The picture of a contact's presence status: the same files the contacts tree shows (the
// mobile, busy and unknown states included; anything else reads as offline).
std::string ContactStatusIconPath(int status);
