#pragma once
// Readable run-time type names for log lines and thread names.
#include <string>
#include <typeinfo>

// Demangled name of a type ("zmt::Foo"), or the raw name when it cannot be demangled.
std::string ZumiTypeName(const std::type_info& type);
