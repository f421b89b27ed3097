// PHP's opcode cache ("Zend OPcache"), read through PHP's own functions on
// the request thread: whether it is loaded, its status and its
// configuration. Every call goes through the quiet call helper: with
// opcache.restrict_api the status and configuration functions warn, and the
// user's code must never see that; a read that fails gives nothing.
#pragma once

#include <optional>

#include "zend/opcache/records.h"

namespace zv::opcache {

// True exactly when extension_loaded("Zend OPcache") answers true.
bool is_opcache_loaded();

// opcache_get_status(false), as JSON text from json_encode, read into the
// record; nothing when the cache is not loaded, gives no array, the text
// cannot be made or it breaks a reading rule.
std::optional<RawOpcacheStatus> call_opcache_get_status();

// opcache_get_configuration(), read the same way; nothing when the cache is
// not loaded or any step fails.
std::optional<OpcacheConfig> call_opcache_get_configuration();

// The document's "op": the figures from the status (nothing without one)
// and the start figures, with "cfg" when the cache is still loaded and its
// configuration can be read.
std::optional<OpcacheStats> read_opcache_figures(const std::optional<StartSnapshot>& start);

}  // namespace zv::opcache
