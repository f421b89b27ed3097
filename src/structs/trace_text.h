// Texts that traced calls store as metadata, made from their arguments:
// the text form of a value, shortened paths and URLs, and the credential
// masks. Pure text functions (no engine). Inputs are UTF-8; every result is
// valid UTF-8 when the input is.
#pragma once

#include <cstddef>
#include <string_view>

#include "structs/zval_value.h"
#include "util/alloc.h"

namespace zv::trace_callbacks {

// Paths and URLs are kept to PATH_LIMIT bytes: "..." and the last bytes.
inline constexpr size_t PATH_LIMIT = 200;
inline constexpr size_t PATH_KEPT = 197;

// What replaces a password, a secret option's value or a URL's password.
inline constexpr std::string_view SECRET_MASK = "***";

// The text form of an argument: "undefined", "null", "true"/"false",
// decimal numbers (shortest round-trip digits for doubles), the string
// itself, "Array", "Object", "Resource", "Reference".
String value_text(const ZvalValue& v);

// A path or URL as recorded: a password in a URL's user information masked
// (mask_url_credentials), the query string cut off at the first "?", and a
// text longer than PATH_LIMIT bytes shortened to "..." plus its end from the
// first character boundary at or after PATH_KEPT bytes before the end.
String sanitize_path(String path);

// Every "scheme://user:password@" in the text (also nested stream wrappers
// and URLs inside command lines) gets its password replaced by SECRET_MASK.
// The user information ends at the last "@" before the first "/" or
// whitespace behind "://". Gives the input itself when nothing changes.
String mask_url_credentials(String text);

// True when a parameter name denotes a secret: it contains "password",
// "passwd", "pwd", "secret", "token" or "key" in any ASCII letter case.
bool names_secret(std::string_view name) noexcept;

// A PDO data source name with its passwords masked: URL user information
// (URI form, "pgsql:postgresql://user:pw@host/db"), and the value of every
// name=value component whose name denotes a secret, in the ";"-separated,
// the space-separated ("host=h password=pw") and the query-string forms, a
// braced value ("PWD={a;b}") or a quoted one ('a b') masked whole.
String mask_dsn_credentials(String dsn);

// A command line as recorded: URL passwords masked, the value of every
// NAME=value / --name=value word whose name denotes a secret masked (a
// quoted value whole), "-pVALUE" masked in commands of the MySQL/MariaDB
// clients and sshpass ("-p VALUE" too for sshpass), the password of
// "-u user:pw" / "--user user:pw", the credentials of an "Authorization:"
// header and the value of a "Name: value" header whose name denotes a secret
// masked, and the result capped like the other long texts
// (query_normalizer::truncate_long_text).
String mask_command_credentials(String command);

}  // namespace zv::trace_callbacks
