#pragma once
// The encrypted form in which a desktop notification carries its actions to the notification
// server and back, across restarts of the client: AES-128 in CFB mode (128-bit segments, as
// NIST SP 800-38A defines CFB128) with a zero initialisation vector, under a key of this user
// that every run reads again, then Base64 (standard alphabet, "=" padding) in lines of 72
// characters, each ending with a line feed.
//
// The key is 15 random letters and digits followed by one zero byte; the 15 characters live
// in a 0600 file beside the secret box's key ($XDG_CONFIG_HOME/zumi/keys/toast-argument.key),
// made on first use. A text made under another key decrypts to noise, which the reader of the
// actions rejects.
#include <string>
#include <string_view>

namespace zplat {

// The encrypted form; empty when the key can neither be read nor made.
std::string EncryptToastArgument(std::string_view plain);
// The plain text. Characters outside the Base64 alphabet (the line feeds) are skipped; text
// that is not Base64 decodes to whatever bytes it yields.
std::string DecryptToastArgument(std::string_view text);

std::string DefaultToastKeyFile();
// Tests: the key file the next use reads (empty: the default).
void SetToastKeyFileForTesting(const std::string& keyFile);

}  // namespace zplat
