#pragma once
// The PIN lock code is kept only as a salted, slow hash: "pbkdf2-sha256$<rounds>$<salt>$<hash>"
// (hexadecimal salt and hash). A typed PIN is checked against it in constant time; the PIN
// itself is never stored or handed back.
#include <string>

namespace zdb {

// The stored form of a non-empty PIN; empty for an empty PIN.
std::string HashPin(const std::string& pin);
// True when the stored text is in the hashed form.
bool IsPinHash(const std::string& stored);
// True when `typed` is the PIN of `stored`. A stored text of an older client that is not
// hashed is compared as it is, also in constant time. Empty stored text matches nothing.
bool PinMatches(const std::string& stored, const std::string& typed);

}  // namespace zdb
