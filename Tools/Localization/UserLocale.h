#pragma once
// The user's interface language, taken from the POSIX locale variables.
#include <string>
#include <string_view>

// A POSIX locale value as a language tag: "de_DE.UTF-8" -> "de-DE", "pt_BR@x" -> "pt-BR",
// "fr" -> "fr". Empty for "", "C", "POSIX" and their variants ("C.UTF-8"), which name no
// language.
std::string LocaleNameFromPosix(std::string_view value);

// The locale name of the messages locale: the first non-empty of LC_ALL, LC_MESSAGES and
// LANG, mapped as above; empty when none names a language.
std::string UserLocaleName();

// The ISO 639 language of the same locale ("de" for "de_DE.UTF-8"); empty when none.
std::string UserIso639Name();
