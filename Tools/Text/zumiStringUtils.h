#pragma once
// Small text helpers shared by the command-line parser, the address book, the audio device
// lookup, window layout and the web API.
#include <memory>
#include <ostream>
#include <string>

// Case-insensitive (Unicode lower-case) search of pattern in text; the position of the first
// match inside text itself, or null when either argument is null or nothing matches.
const char* StrIStr(const char* text, const char* pattern);

// Takes the next token of a command line at *cursor and moves *cursor past it, the delimiter
// that ended it and any blanks after it. A token starting with a double quote runs to the next
// double quote (quotes dropped); other tokens end at a blank. Null at the end of the text, for a
// null cursor or text, and for an unclosed quote (after telling the user in a message box).
std::unique_ptr<char[]> NextCommandLineToken(const char** cursor);

// ASCII letters lower-cased; other bytes (UTF-8 included) unchanged.
std::string AsciiLower(std::string text);
// True when the address starts with "https://", in any case.
bool IsHttpsUrl(const std::string& url);
// The https base address of a host setting: "https://" + host for a bare host, the address
// itself (without trailing "/") when it names https; empty for an empty host or any other
// scheme, since these addresses carry user names and credentials.
std::string HttpsBaseUrl(const std::string& hostOrUrl);

// Removes spaces and tabs at both ends.
void TrimBlanks(std::string& text);

// True when the whole text matches pattern, where "*" stands for any run of characters, "?" for
// exactly one, and every other character for itself.
bool WildcardMatch(const std::string& pattern, const std::string& text, bool caseSensitive);

// The name under which a peer's legacy connection talks; holds its own copy of the text.
class ZumiConnectionName {
public:
    explicit ZumiConnectionName(std::string text) : text_(std::move(text)) {}
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

std::ostream& operator<<(std::ostream& out, const ZumiConnectionName& name);

// The name's text as the formatter prints it.
std::string ConnectionNameText(const ZumiConnectionName& name);
