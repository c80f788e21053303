#pragma once
// The program's own version, the same text in the user agent, the version header and the
// about box. Computed once; never changes during the process.
#include <cstddef>
#include <functional>
#include <string>

// The product version stamped into a program file of the client: the build embeds it in
// every program that links this library. text (may be null) receives the dotted version,
// "0.0.0.0" when the file carries none; each given number its part. False when the file has
// no version; also when its name does not begin with "zumi", and then text stays untouched.
bool GetZumiFileVersion(const std::string& path, char* text, size_t textSize, int* major, int* minor, int* build,
                        int* revision);

// The same stamp in a stream of bytes (a program inside an archive): `read` fills up to
// `size` bytes and returns how many, 0 or less at the end. revision (may be null) receives
// the fourth number. False when the bytes carry no stamp.
bool FindZumiVersionStamp(const std::function<long(char*, size_t)>& read, int* revision);

// Dotted version of four numbers, such as "4.12.3.5012".
const char* GetAppVersion();
// Display form: "4.12.3 (5012)", or "4.12 (5012)" when the third number is 0.
const char* GetAppVersionText();
// The fourth number of the version, compared by the update check with the offered build.
int GetAppBuildNumber();

// A version written with commas and blanks ("4, 12, 3, 5012") or with fewer than four numbers
// ("1.0.0") as four dotted numbers.
std::string NormalizeVersion(const std::string& text);
// The display form of such a version.
std::string VersionDisplayText(const std::string& text);
