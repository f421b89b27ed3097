/*
 * Attaches details to the calls of a fixed table of PHP functions: at call start it reads the
 * arguments from the engine's frame into a Symbol's metadata, and at call end it keeps a registry
 * of PDO statements up to date. process_trace_callbacks finds the table row through a per-thread
 * cache keyed by function id, checks the feature gate and lets run_handler decide what to read.
 * Statements registered at the end of PDO::prepare or PDO::query supply the query text for later
 * execute and fetch calls, which look them up by object address. Arguments are read in shallow
 * form, or as JSON when json_encodable_quietly accepts them.
 */
#include "zend/trace_callbacks.h"

#include "php.h"
#include "ext/json/php_json.h"
#include "zend_interfaces.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "argument_capture.h"
#include "flags.h"
#include "query_normalizer.h"
#include "structs/trace_text.h"
#include "structs/zval_value.h"
#include "util/hash.h"
#include "util/utf8.h"
#include "zend/utils.h"
#include "zend/zval.h"
#include "zorvanta_core.h"

namespace zv {

// ---------------------------------------------------------------- text forms of engine values


ZvalValue shallow_value(const zval* v) {
  // Looks at one level only: an array becomes an empty map and an object just its kind, so the
  // cost does not grow with the number of elements. String text is copied in full.
  switch (Z_TYPE_P(v)) {
    case IS_NULL: return ZvalValue::null();
    case IS_FALSE: return ZvalValue::boolean(false);
    case IS_TRUE: return ZvalValue::boolean(true);
    case IS_LONG: return ZvalValue::integer(Z_LVAL_P(v));
    case IS_DOUBLE: return ZvalValue::real(Z_DVAL_P(v));
    case IS_STRING: {
      std::string_view s = text_or_empty(Z_STRVAL_P(v), Z_STRLEN_P(v));
      return ZvalValue::string(String(s.data(), s.size()));
    }
    case IS_ARRAY: return ZvalValue::array(ZvalValue::Map());
    case IS_OBJECT: return ZvalValue::object();
    case IS_RESOURCE: return ZvalValue::resource();
    // The reference is not followed, so an argument passed by reference shows up as a reference
    // and not as the value behind it.
    case IS_REFERENCE: return ZvalValue::reference(ZvalValue::RawValue{});
    default: return ZvalValue::undef();
  }
}

String zval_text_form(const zval* v) { return trace_callbacks::value_text(shallow_value(v)); }

TraceMetadataBuilder& TraceMetadataBuilder::set_from_zval(std::string_view key, const zval* value) {
  // A null value leaves the key out, so handlers can pass the result of call_arg straight in. An
  // fopen call with a single argument simply gets no "mode".
  if (!value) return *this;
  return set(key, zval_text_form(value));
}


namespace trace_callbacks {

namespace {

// ---------------------------------------------------------------- the traced names

enum class Handler : uint8_t {
  // A value stands for a way of reading arguments, not for one function: readfile, unlink and
  // touch all use Path. run_handler has a case for each value.
  Fopen,
  FileGetContents,
  FilePutContents,
  Path,
  CopyRename,
  Fread,
  Fwrite,
  CurlExec,
  CurlMultiExec,
  CurlMultiSelect,
  HttpClient,
  Aws,
  PdoConnect,
  Sql,
  MysqliConnect,
  StatementExecute,
  StatementFetch,
  MongoQuery,
  MongoCommand,
  MongoBulkWrite,
  JsonQuery,
  StaticOp,
  CacheKey,
  CacheHashField,
  Mail,
  Command,
  Usleep,
  Sleep,
  Nanosleep,
};

// What the call end does for the statement functions.
enum class End : uint8_t { None, Query, Prepare, Execute, FetchFalse, FetchAll };

// One traced name with all that its handler needs. The views point to string literals, so a row
// owns nothing and the table can be constexpr.
struct Row {
  std::string_view name;
  uint64_t gate;  // 0: the family has no gate
  Handler handler;
  std::string_view source;
  std::string_view word;  // query type, or the SQL phase
  // Counted from 1 as in call_arg. It is 2 for mysqli_query, whose first argument is the
  // connection; rows that do not use the Sql handler leave it 0.
  uint8_t arg;            // the SQL argument
  End end;
};

constexpr uint64_t kFile = flag::FILE_OPERATIONS, kHttp = flag::HTTP, kSql = flag::PDO, kMongo = flag::MONGODB,
                   kEs = flag::ELASTICSEARCH, kCache = flag::CACHES, kMail = flag::MAIL, kProc = flag::PROC,
                   kNone = 0;

// The short forms set no SQL argument and no action at the call end. Rows that need either are
// spelled out in full in the table.
#define ROW(name, gate, handler) {name, gate, Handler::handler, {}, {}, 0, End::None}
#define ROWS(name, gate, handler, source, word) {name, gate, Handler::handler, source, word, 0, End::None}

// Names match by exact bytes, including case, which is why both "Redis::lPush" and "Redis::lpush"
// are listed. The order is free for lookups, but a row's position is what the relevance cache
// stores.
constexpr Row kRows[] = {
    ROW("fopen", kFile, Fopen),
    ROW("file_get_contents", kFile, FileGetContents),
    ROW("file_put_contents", kFile, FilePutContents),
    ROW("readfile", kFile, Path),
    ROW("file", kFile, Path),
    ROW("unlink", kFile, Path),
    ROW("is_file", kFile, Path),
    ROW("is_dir", kFile, Path),
    ROW("file_exists", kFile, Path),
    ROW("filesize", kFile, Path),
    ROW("filemtime", kFile, Path),
    ROW("mkdir", kFile, Path),
    ROW("rmdir", kFile, Path),
    ROW("touch", kFile, Path),
    ROW("copy", kFile, CopyRename),
    ROW("rename", kFile, CopyRename),
    ROW("fread", kFile, Fread),
    ROW("fwrite", kFile, Fwrite),
    ROW("fputs", kFile, Fwrite),
    ROW("curl_exec", kHttp, CurlExec),
    ROW("curl_multi_exec", kHttp, CurlMultiExec),
    ROW("curl_multi_select", kHttp, CurlMultiSelect),
    ROW("GuzzleHttp\\Client::request", kHttp, HttpClient),
    ROW("GuzzleHttp\\Client::requestAsync", kHttp, HttpClient),
    ROW("Aws\\AwsClient::execute", kNone, Aws),
    ROW("PDO::connect", kSql, PdoConnect),
    {"PDO::exec", kSql, Handler::Sql, "pdo", "execute", 1, End::None},
    {"PDO::query", kSql, Handler::Sql, "pdo", "execute", 1, End::Query},
    {"mysqli::query", kSql, Handler::Sql, "mysqli", {}, 1, End::None},
    {"mysql_query", kSql, Handler::Sql, "mysql", {}, 1, End::None},
    {"mysqli_query", kSql, Handler::Sql, "mysqli", {}, 2, End::None},
    ROW("mysqli_connect", kSql, MysqliConnect),
    ROW("mysqli::__construct", kSql, MysqliConnect),
    {"PDOStatement::execute", kSql, Handler::StatementExecute, {}, {}, 0, End::Execute},
    {"PDO::prepare", kSql, Handler::Sql, "pdo", "prepare", 1, End::Prepare},
    {"PDOStatement::fetch", kSql, Handler::StatementFetch, {}, {}, 0, End::FetchFalse},
    {"PDOStatement::fetchAll", kSql, Handler::StatementFetch, {}, {}, 0, End::FetchAll},
    {"PDOStatement::fetchColumn", kSql, Handler::StatementFetch, {}, {}, 0, End::FetchFalse},
    {"PDOStatement::fetchObject", kSql, Handler::StatementFetch, {}, {}, 0, End::FetchFalse},
    ROWS("MongoDB\\Driver\\Manager::executeQuery", kMongo, MongoQuery, "mongodb", "find"),
    ROWS("MongoDB\\Driver\\Manager::executeCommand", kMongo, MongoCommand, "mongodb", "command"),
    ROWS("MongoDB\\Driver\\Manager::executeBulkWrite", kMongo, MongoBulkWrite, "mongodb", "bulkWrite"),
    ROWS("MongoDB\\Driver\\Manager::executeReadCommand", kMongo, MongoCommand, "mongodb", "command"),
    ROWS("MongoDB\\Driver\\Manager::executeWriteCommand", kMongo, MongoCommand, "mongodb", "command"),
    ROWS("MongoDB\\Driver\\Manager::executeReadWriteCommand", kMongo, MongoCommand, "mongodb", "command"),
    ROWS("MongoDB\\Collection::find", kMongo, JsonQuery, "mongodb", "find"),
    ROWS("MongoDB\\Collection::findOne", kMongo, JsonQuery, "mongodb", "find"),
    ROWS("MongoDB\\Collection::insertOne", kMongo, StaticOp, "mongodb", "insert"),
    ROWS("MongoDB\\Collection::insertMany", kMongo, StaticOp, "mongodb", "insert"),
    ROWS("MongoDB\\Collection::updateOne", kMongo, JsonQuery, "mongodb", "update"),
    ROWS("MongoDB\\Collection::updateMany", kMongo, JsonQuery, "mongodb", "update"),
    ROWS("MongoDB\\Collection::deleteOne", kMongo, JsonQuery, "mongodb", "delete"),
    ROWS("MongoDB\\Collection::deleteMany", kMongo, JsonQuery, "mongodb", "delete"),
    ROWS("MongoDB\\Collection::aggregate", kMongo, JsonQuery, "mongodb", "aggregate"),
    ROWS("MongoDB\\Collection::countDocuments", kMongo, JsonQuery, "mongodb", "countDocuments"),
    ROWS("MongoDB\\Collection::distinct", kMongo, JsonQuery, "mongodb", "distinct"),
    ROWS("Elastic\\Elasticsearch\\Client::search", kEs, JsonQuery, "elasticsearch", "search"),
    ROWS("Elastic\\Elasticsearch\\Client::index", kEs, JsonQuery, "elasticsearch", "index"),
    ROWS("Elastic\\Elasticsearch\\Client::get", kEs, JsonQuery, "elasticsearch", "get"),
    ROWS("Elastic\\Elasticsearch\\Client::delete", kEs, JsonQuery, "elasticsearch", "delete"),
    ROWS("Elastic\\Elasticsearch\\Client::update", kEs, JsonQuery, "elasticsearch", "update"),
    ROWS("Elastic\\Elasticsearch\\Client::bulk", kEs, JsonQuery, "elasticsearch", "bulk"),
    ROWS("Elastic\\Elasticsearch\\Client::count", kEs, JsonQuery, "elasticsearch", "count"),
    ROWS("Elastic\\Elasticsearch\\Client::scroll", kEs, JsonQuery, "elasticsearch", "scroll"),
    ROWS("Elastic\\Elasticsearch\\Client::deleteByQuery", kEs, JsonQuery, "elasticsearch", "delete"),
    ROWS("Elastic\\Elasticsearch\\Client::updateByQuery", kEs, JsonQuery, "elasticsearch", "update"),
    ROWS("Redis::get", kCache, CacheKey, "redis", {}),
    ROWS("Redis::set", kCache, CacheKey, "redis", {}),
    ROWS("Redis::del", kCache, CacheKey, "redis", {}),
    ROWS("Redis::mGet", kCache, StaticOp, "redis", "mGet"),
    ROWS("Redis::mSet", kCache, StaticOp, "redis", "mSet"),
    ROWS("Redis::hGet", kCache, CacheHashField, "redis", {}),
    ROWS("Redis::hSet", kCache, CacheHashField, "redis", {}),
    ROWS("Redis::hDel", kCache, CacheHashField, "redis", {}),
    ROWS("Redis::hGetAll", kCache, CacheKey, "redis", {}),
    ROWS("Redis::lPush", kCache, CacheKey, "redis", {}),
    ROWS("Redis::lPop", kCache, CacheKey, "redis", {}),
    ROWS("Redis::rPush", kCache, CacheKey, "redis", {}),
    ROWS("Redis::rPop", kCache, CacheKey, "redis", {}),
    ROWS("Redis::sAdd", kCache, CacheKey, "redis", {}),
    ROWS("Redis::sMembers", kCache, CacheKey, "redis", {}),
    ROWS("Redis::zAdd", kCache, CacheKey, "redis", {}),
    ROWS("Redis::zRange", kCache, CacheKey, "redis", {}),
    ROWS("Redis::zRangeByScore", kCache, CacheKey, "redis", {}),
    ROWS("Redis::expire", kCache, CacheKey, "redis", {}),
    ROWS("Redis::exists", kCache, CacheKey, "redis", {}),
    ROWS("Redis::incr", kCache, CacheKey, "redis", {}),
    ROWS("Redis::decr", kCache, CacheKey, "redis", {}),
    ROWS("Redis::setex", kCache, CacheKey, "redis", {}),
    ROWS("Redis::setnx", kCache, CacheKey, "redis", {}),
    ROWS("Redis::lpush", kCache, CacheKey, "redis", {}),
    ROWS("Memcached::get", kCache, CacheKey, "memcached", {}),
    ROWS("Memcached::set", kCache, CacheKey, "memcached", {}),
    ROWS("Memcached::delete", kCache, CacheKey, "memcached", {}),
    ROWS("Memcached::add", kCache, CacheKey, "memcached", {}),
    ROWS("Memcached::replace", kCache, CacheKey, "memcached", {}),
    ROWS("Memcached::getMulti", kCache, StaticOp, "memcached", "getMulti"),
    ROWS("Memcached::setMulti", kCache, StaticOp, "memcached", "setMulti"),
    ROWS("Memcached::increment", kCache, CacheKey, "memcached", {}),
    ROWS("Memcached::decrement", kCache, CacheKey, "memcached", {}),
    ROWS("Memcached::flush", kCache, StaticOp, "memcached", "flush"),
    ROW("mail", kMail, Mail),
    ROW("exec", kProc, Command),
    ROW("system", kProc, Command),
    ROW("shell_exec", kProc, Command),
    ROW("passthru", kProc, Command),
    ROW("proc_open", kProc, Command),
    ROW("usleep", kNone, Usleep),
    ROW("sleep", kNone, Sleep),
    ROW("time_nanosleep", kNone, Nanosleep),
};
#undef ROW
#undef ROWS

constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];
// Must be changed together with the table, so a row added or lost by accident stops the build.
static_assert(kRowCount == 110);
static_assert(kRowCount < 256, "a row index is one byte");

// Length first, then bytes: a comparison of two names of different lengths
// never reads their bytes.
bool name_less(std::string_view a, std::string_view b) {
  // "mail" sorts before "fopen" because 4 bytes are fewer than 5. Sorting and searching must both
  // use this order, or the binary search would miss names.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The rows sorted by name, built once per process (thread-safe static
// initialisation; a second thread waits for the first), never changed.
const std::array<uint8_t, kRowCount>& sorted_rows() {
  static const std::array<uint8_t, kRowCount> order = [] {
    std::array<uint8_t, kRowCount> o{};
    for (size_t i = 0; i < kRowCount; ++i) o[i] = static_cast<uint8_t>(i);
    // Only the indexes are sorted. The rows stay in place, so an index found here can be used on
    // kRows directly.
    std::sort(o.begin(), o.end(), [](uint8_t a, uint8_t b) { return name_less(kRows[a].name, kRows[b].name); });
    return o;
  }();
  return order;
}

// The row of `name` (exact bytes), or -1.
int find_row(std::string_view name) {
  const auto& order = sorted_rows();
  // The search gives the first row that is not less than the name, which for an unknown name is a
  // neighbour or the end. The equality test below is what makes it a hit.
  auto it = std::lower_bound(order.begin(), order.end(), name,
                             [](uint8_t r, std::string_view n) { return name_less(kRows[r].name, n); });
  if (it != order.end() && kRows[*it].name == name) return *it;
  return -1;
}

// ---------------------------------------------------------------- arguments

// Argument n (from 1) of the call, or null when fewer were passed. Arguments
// of a user function beyond its declared parameters live after its
// variables, where the engine moved them when the call started.
zval* call_arg(zend_execute_data* ex, uint32_t n) {
  // Arguments count from 1, so 0 is refused too; otherwise n - 1 below would wrap around.
  if (n == 0 || n > ZEND_CALL_NUM_ARGS(ex)) return nullptr;
  const zend_function* fn = ex->func;
  if (fn && fn->type == ZEND_USER_FUNCTION && n > fn->op_array.num_args) {
    // For a function with 2 declared parameters, 5 variables and 3 temporaries, called with 4
    // arguments, argument 3 is in slot 5 + 3 + 0 = 8 and argument 4 in slot 9. Reading them as
    // ordinary arguments would hit the function's own variables.
    return ZEND_CALL_VAR_NUM(ex, fn->op_array.last_var + fn->op_array.T + (n - 1 - fn->op_array.num_args));
  }
  return ZEND_CALL_ARG(ex, n);
}

// A string argument: present, not a reference, a string. Its text is empty
// when the bytes are not valid UTF-8.
std::optional<std::string_view> string_arg(zend_execute_data* ex, uint32_t n) {
  const zval* v = call_arg(ex, n);
  if (!v || Z_TYPE_P(v) != IS_STRING) return std::nullopt;
  // The result is a view and not a copy; a caller that keeps the text has to build a String from
  // it.
  return text_or_empty(Z_STRVAL_P(v), Z_STRLEN_P(v));
}

// The byte count of a string argument: its length in bytes, also when the
// bytes are not valid UTF-8.
std::optional<size_t> string_arg_bytes(zend_execute_data* ex, uint32_t n) {
  const zval* v = call_arg(ex, n);
  if (!v || Z_TYPE_P(v) != IS_STRING) return std::nullopt;
  // For 5 bytes of binary data string_arg gives an empty text, while this still gives 5. An
  // argument of another type, such as an array, gives nothing and not 0.
  return Z_STRLEN_P(v);
}

String decimal(uint64_t v) {
  // The largest 64-bit value has 20 digits, so the buffer always suffices and the result needs no
  // error check. The end pointer gives the length, as to_chars writes no terminator.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return String(buf, res.ptr);
}

zend_object* this_object(zend_execute_data* ex) { return zend_get_this_object(ex); }

// A path, file name or URL as it is stored: the password of its user
// information masked, then the query string removed and the length capped.
String path_value(std::string_view text) { return sanitize_path(String(text.data(), text.size())); }

// A property of an object, read without running PHP code of the
// application: for objects with the engine's standard handlers the declared
// slot (when visible from the object's own class) or the dynamic property is
// read directly, so a magic __get is never called; an object with handlers
// of its own (an extension's class) is read through the engine, silently.
// Null when there is no such property or it is not initialised.
const zval* read_property_quietly(zend_object* obj, std::string_view name, zval* rv) {
  // The caller passes rv as an undefined zval. If the returned pointer equals rv, the value was
  // produced for this read and the caller must release it; otherwise it is borrowed from the
  // object and must not be released.
  if (!obj || !obj->ce) return nullptr;
  zend_class_entry* ce = obj->ce;
  if (obj->handlers->read_property != zend_std_read_property) {
    const zval* v = nullptr;
    auto work = [&] { v = zend_read_property(ce, obj, name.data(), name.size(), true, rv); };
    if (!quiet_engine_work(work)) return nullptr;
    return (v && Z_TYPE_P(v) != IS_UNDEF) ? v : nullptr;
  }
  auto* info = static_cast<zend_property_info*>(zend_hash_str_find_ptr(&ce->properties_info, name.data(), name.size()));
  // A static property has no slot in the object, and a private one of a parent class is not
  // visible from the object's own class. In both cases the search goes on among the dynamic
  // properties.
  if (info && !(info->flags & ZEND_ACC_STATIC) && !((info->flags & ZEND_ACC_PRIVATE) && info->ce != ce)) {
    const zval* slot = OBJ_PROP(obj, info->offset);
    // A declared slot that is unset or uninitialised ends the search here with null.
    return Z_TYPE_P(slot) == IS_UNDEF ? nullptr : slot;
  }
  if (obj->properties) {
    const zval* v = zend_hash_str_find(obj->properties, name.data(), name.size());
    // A property table can hold a pointer to a declared slot in place of a value, so it must be
    // followed before the type is tested.
    if (v && Z_TYPE_P(v) == IS_INDIRECT) v = Z_INDIRECT_P(v);
    if (v && Z_TYPE_P(v) != IS_UNDEF) return v;
  }
  return nullptr;
}

// The PHP calls made here ("curl_getinfo", "json_encode") run inside the
// observer entry. A garbage collection started by one of them would run
// destructors, that is application code, in there: code that may enable,
// disable or reset spans while the call start still works on them. The
// collector waits until the call is over.
class CollectorPaused {
 public:
  // Remembers the former setting and restores exactly that, so a script that had switched the
  // collector off keeps it off, and nested pauses end in the right order.
  CollectorPaused() : was_enabled_(gc_enable(false)) {}
  ~CollectorPaused() { gc_enable(was_enabled_); }
  CollectorPaused(const CollectorPaused&) = delete;
  CollectorPaused& operator=(const CollectorPaused&) = delete;

 private:
  bool was_enabled_;
};

zval call_without_collection(std::string_view name, zval* arg) {
  // The pause ends when this function returns. The result belongs to the caller, who has to clean
  // it up.
  CollectorPaused paused;
  return call_php_function(name, arg);
}

// ---------------------------------------------------------------- JSON arguments

bool json_class_runs_user_code(const zend_class_entry* ce) {
  if (!php_json_serializable_ce || !instanceof_function(const_cast<zend_class_entry*>(ce), php_json_serializable_ce))
    return false;
  // The engine stores method names in lower case, so the lookup uses the lower-case form with its
  // length of 13.
  const zend_function* fn =
      static_cast<const zend_function*>(zend_hash_str_find_ptr(&ce->function_table, "jsonserialize", 13));
  // A method that cannot be found counts as user code, which is the cautious answer: the value is
  // then not encoded.
  return !fn || fn->type != ZEND_INTERNAL_FUNCTION;
}

// Whether "json_encode" can encode `v` without running PHP code of the
// application (a jsonSerialize method written in PHP) and without failing
// on depth or recursion. Walks what the encoder walks, with the same
// recursion marks; the marks are cleared again before the encoder runs.
bool json_encodable_quietly(zval* v, int depth) {
  // References are followed here, unlike in shallow_value, because the encoder writes the value
  // behind them.
  ZVAL_DEREF(v);
  if (Z_TYPE_P(v) == IS_ARRAY) {
    zend_array* ht = Z_ARRVAL_P(v);
    if (zend_hash_num_elements(ht) == 0) return true;
    // The depth starts at 0, so as many nested non-empty levels pass as the constant says and one
    // more is refused. Empty arrays were accepted above at any depth.
    if (depth >= PHP_JSON_PARSER_DEFAULT_DEPTH) return false;
    // A mark that is already set means this array is one of its own ancestors in the walk.
    if (GC_IS_RECURSIVE(ht)) return false;
    // The "try" form skips immutable arrays, which are shared and must not be written to.
    GC_TRY_PROTECT_RECURSION(ht);
    bool ok = true;
    zval* item;
    ZEND_HASH_FOREACH_VAL_IND(ht, item) {
      if (!json_encodable_quietly(item, depth + 1)) {
        // Leaves the loop without returning, so the mark is still removed below. A mark left
        // behind would make the encoder report recursion on a sound array.
        ok = false;
        break;
      }
    }
    ZEND_HASH_FOREACH_END();
    GC_TRY_UNPROTECT_RECURSION(ht);
    return ok;
  }
  // Strings, numbers, null and the other remaining types have nothing to walk into. Whether they
  // can be encoded is left to the encoder.
  if (Z_TYPE_P(v) != IS_OBJECT) return true;
  zend_object* obj = Z_OBJ_P(v);
  if (obj->ce->ce_flags & ZEND_ACC_ENUM) return true;
  if (json_class_runs_user_code(obj->ce)) return false;
  if (depth >= PHP_JSON_PARSER_DEFAULT_DEPTH) return false;
  if (GC_IS_RECURSIVE(obj)) return false;
  GC_PROTECT_RECURSION(obj);
  bool ok = true;
  const zend_class_entry* ce = obj->ce;
  // All conditions must hold for the slots to be the whole truth: no property table yet, no custom
  // way of listing properties, and a slot table to walk. That table may be missing only for a
  // class without declared slots, where the loop does not run.
  if (!obj->properties && !obj->handlers->get_properties_for &&
      obj->handlers->get_properties == zend_std_get_properties &&
      (ce->properties_info_table || ce->default_properties_count == 0)) {
    // Only declared properties (no dynamic one was ever added): read their
    // slots, as the encoder does, so that the object does not get a
    // property table built for this check, which it would keep (hundreds of
    // bytes per object, for the object's life).
    for (int i = 0; ok && i < ce->default_properties_count; ++i) {
      const zend_property_info* info = ce->properties_info_table[i];
      // Slots without property information and non-public ones are not part of the JSON, so their
      // content must not cause a refusal.
      if (!info || !(info->flags & ZEND_ACC_PUBLIC)) continue;
      zval* item = OBJ_PROP(obj, info->offset);
      if (Z_TYPE_P(item) != IS_UNDEF) ok = json_encodable_quietly(item, depth + 1);
    }
    GC_UNPROTECT_RECURSION(obj);
    return ok;
  }
  // No table means no properties to walk, and the object is accepted. A table that is returned
  // must be released after the walk, also when the walk stopped early.
  HashTable* props = zend_get_properties_for(v, ZEND_PROP_PURPOSE_JSON);
  if (props) {
    zend_string* key;
    zval* item;
    ZEND_HASH_FOREACH_STR_KEY_VAL_IND(props, key, item) {
      // Only public properties are encoded (others have mangled names).
      if (key && ZSTR_LEN(key) > 0 && ZSTR_VAL(key)[0] == '\0') continue;
      if (!json_encodable_quietly(item, depth + 1)) {
        ok = false;
        break;
      }
    }
    ZEND_HASH_FOREACH_END();
    zend_release_properties(props);
  }
  GC_UNPROTECT_RECURSION(obj);
  return ok;
}

// ---------------------------------------------------------------- handlers

void trace_pdo_statement_phase(Symbol& frame, const PreparedPdoStatementMeta& entry, std::string_view phase) {
  // The query text went through process_captured_query when the statement was registered, so it is
  // stored as it is.
  TraceMetadataBuilder b{frame};
  b.set("source", std::string_view("pdo"))
      .set("prepared", std::string_view("true"))
      .set("query", entry.query)
      .set("query_type", entry.query_type)
      .set("query_phase", phase);
}

void trace_sql_query(Symbol& frame, zend_execute_data* ex, std::string_view source, uint32_t arg,
                     std::string_view phase) {
  TraceMetadataBuilder b{frame};
  b.set("source", source);
  // A call without a string in that position still gets its source and phase, just no query.
  if (auto sql = string_arg(ex, arg)) {
    // The type is taken from the raw text, before process_captured_query works on it.
    b.set("query_type", query_normalizer::extract_query_type(*sql));
    b.set("query", process_captured_query(String(sql->data(), sql->size())));
  }
  // The mysqli and mysql rows have an empty phase, so their calls carry no "query_phase".
  if (!phase.empty()) b.set("query_phase", phase);
}

void trace_json_query_op(Symbol& frame, zend_execute_data* ex, std::string_view source, std::string_view type,
                         uint32_t arg) {
  TraceMetadataBuilder b{frame};
  // Set before the encoding is tried, so a call whose argument cannot be encoded still shows its
  // source and type.
  b.set("source", source).set("query_type", type);
  if (zval* v = call_arg(ex, arg))
    if (auto json = json_encode_arg(v)) b.set("query", std::move(*json));
}

void trace_cache_key_op(Symbol& frame, zend_execute_data* ex, std::string_view source, std::string_view name) {
  TraceMetadataBuilder b{frame};
  b.set("source", source);
  const size_t sep = name.rfind("::");
  // For "Redis::hGet" the separator is at 5, so the text from 7 on, "hGet", is the type. Searching
  // from the end keeps a namespaced class name out of it.
  b.set("query_type", sep == std::string_view::npos ? std::string_view("command") : name.substr(sep + 2));
  b.set_from_zval("key", call_arg(ex, 1));
}

// The statement's registry entry, when its object's queryString is still the
// registered text; an entry whose object now holds another statement (an
// address reused) is dropped.
std::optional<PreparedPdoStatementMeta> current_statement(ThreadState& ts, zend_object* obj) {
  // This is a copy, so it stays usable whatever happens to the registry afterwards.
  auto entry = get_prepared_pdo_statement(ts, obj);
  if (!entry) return entry;
  zval rv;
  ZVAL_UNDEF(&rv);
  const zval* qs = read_property_quietly(obj, "queryString", &rv);
  bool same = false;
  if (qs && Z_TYPE_P(qs) == IS_STRING) {
    // The registered text came through the same UTF-8 step in get_query_arg. Both sides must treat
    // invalid bytes alike, or such a statement would never match its own entry.
    std::string_view text = text_or_empty(Z_STRVAL_P(qs), Z_STRLEN_P(qs));
    // Lengths are compared first, so the hash is computed only for texts of equal length.
    same = text.size() == entry->raw_len && fast_hash_bytes(text.data(), text.size()) == entry->raw_hash;
  }
  // Released only after the comparison, as the text may point into this value.
  if (qs == &rv) zval_ptr_dtor(&rv);
  if (!same) {
    ts.prepared_pdo_statements.borrow()->erase(reinterpret_cast<uint64_t>(obj));
    return std::nullopt;
  }
  return entry;
}

void trace_curl_exec(Symbol& frame, zend_execute_data* ex) {
  zval* handle = call_arg(ex, 1);
  // Only a curl handle is asked about: anything else would make
  // "curl_getinfo" throw or warn where the application's own call does not.
  if (!handle || Z_TYPE_P(handle) != IS_OBJECT) return;
  const zend_class_entry* ce = Z_OBJCE_P(handle);
  if (ce->type != ZEND_INTERNAL_CLASS || !zend_string_equals_literal(ce->name, "CurlHandle")) return;
  zval result = call_without_collection("curl_getinfo", handle);
  // The answer is turned into a value of our own and the PHP result released at once, so the early
  // return below leaks nothing.
  ZvalValue info = ZvalExt::as_value(&result);
  cleanup_zval(&result);
  const ZvalValue::Map* map = info.tag() == ZvalValue::Tag::Array ? info.as_array() : nullptr;
  if (!map) return;
  TraceMetadataBuilder b{frame};
  auto entry = [&](const char* key) -> const ZvalValue* {
    auto it = map->find(String(key));
    return it == map->end() ? nullptr : &it->second;
  };
  // The URL must be a string because it goes through path_value for masking; the other figures are
  // stored in their display form.
  if (const ZvalValue* url = entry("url"); url && url->tag() == ZvalValue::Tag::String)
    b.set("url", path_value(url->as_string()));
  if (const ZvalValue* v = entry("http_code")) b.set("http_status", v->display());
  if (const ZvalValue* v = entry("effective_method")) b.set("http_method", v->display());
  if (const ZvalValue* v = entry("total_time")) b.set("curl_time", v->display());
  if (const ZvalValue* v = entry("size_download")) b.set("bytes_down", v->display());
}

std::optional<String> read_aws_command_name(zval* value) {
  if (!value || Z_TYPE_P(value) != IS_OBJECT) return std::nullopt;
  zend_object* obj = Z_OBJ_P(value);
  if (!obj || !obj->ce) return std::nullopt;
  zval rv;
  ZVAL_UNDEF(&rv);
  const zval* name = read_property_quietly(obj, "name", &rv);
  std::optional<String> out;
  // The text is copied out before rv is released. A name that is not valid UTF-8 gives an empty
  // text, which is still a present value.
  if (name && Z_TYPE_P(name) == IS_STRING) out = String(text_or_empty(Z_STRVAL_P(name), Z_STRLEN_P(name)));
  if (name == &rv) zval_ptr_dtor(&rv);
  return out;
}

void run_handler(ThreadState& ts, const Row& row, Symbol& frame, zend_execute_data* ex) {
  TraceMetadataBuilder b{frame};
  // There is no default case, so a compiler that warns about unhandled enum values points out a
  // new Handler without a case.
  switch (row.handler) {
    case Handler::Fopen:
      if (auto p = string_arg(ex, 1)) b.set("path", path_value(*p));
      b.set_from_zval("mode", call_arg(ex, 2));
      return;
    case Handler::FileGetContents:
      if (auto p = string_arg(ex, 1)) {
        if (p->starts_with("http://") || p->starts_with("https://")) {
          b.set("url", path_value(*p)).set("type", std::string_view("http"));
        } else {
          b.set("path", path_value(*p)).set("type", std::string_view("file"));
        }
      }
      return;
    case Handler::FilePutContents:
      if (auto p = string_arg(ex, 1)) b.set("path", path_value(*p));
      if (auto n = string_arg_bytes(ex, 2)) b.set("bytes", decimal(*n));
      return;
    case Handler::Path:
      if (auto p = string_arg(ex, 1)) b.set("path", path_value(*p));
      return;
    case Handler::CopyRename:
      // Here "source" holds the path copied from, whereas in the SQL, cache and similar handlers
      // the same key names the library.
      if (auto p = string_arg(ex, 1)) b.set("source", path_value(*p));
      if (auto p = string_arg(ex, 2)) b.set("dest", path_value(*p));
      return;
    case Handler::Fread:
      b.set_from_zval("size", call_arg(ex, 2));
      return;
    case Handler::Fwrite:
      // This is the length of the data handed over, not the number of bytes that ended up written.
      if (auto n = string_arg_bytes(ex, 2)) b.set("bytes", decimal(*n));
      return;
    case Handler::CurlExec:
      trace_curl_exec(frame, ex);
      return;
    case Handler::CurlMultiExec:
      b.set("source", std::string_view("curl_multi")).set("operation", std::string_view("exec"));
      return;
    case Handler::CurlMultiSelect:
      b.set("source", std::string_view("curl_multi")).set("operation", std::string_view("select"));
      b.set_from_zval("timeout", call_arg(ex, 2));
      return;
    case Handler::HttpClient: {
      b.set("source", std::string_view("http"));
      const zval* method = call_arg(ex, 1);
      if (method && Z_TYPE_P(method) == IS_STRING)
        b.set("http_method", text_or_empty(Z_STRVAL_P(method), Z_STRLEN_P(method)));
      // Tokens travel in query strings: the URL is stored like every other.
      if (auto url = string_arg(ex, 2)) b.set("url", path_value(*url));
      return;
    }
    case Handler::Aws:
      b.set("source", std::string_view("aws"));
      if (zval* cmd = call_arg(ex, 1))
        if (auto name = read_aws_command_name(cmd)) b.set("operation", std::move(*name));
      return;
    case Handler::PdoConnect:
      b.set("source", std::string_view("pdo"));
      // A DSN can carry credentials, so its text is masked before it is stored. The password,
      // argument 3 of the connect call, is not read here.
      if (const zval* dsn = call_arg(ex, 1)) b.set("dsn", mask_dsn_credentials(zval_text_form(dsn)));
      b.set_from_zval("username", call_arg(ex, 2));
      return;
    case Handler::Sql:
      trace_sql_query(frame, ex, row.source, row.arg, row.word);
      return;
    case Handler::MysqliConnect:
      b.set("source", std::string_view("mysqli"));
      // Argument 3 is left out on purpose of the numbering: it is the password in mysqli's
      // parameter order.
      b.set_from_zval("hostname", call_arg(ex, 1))
          .set_from_zval("username", call_arg(ex, 2))
          .set_from_zval("database", call_arg(ex, 4))
          .set_from_zval("port", call_arg(ex, 5));
      return;
    case Handler::StatementExecute: {
      zend_object* obj = this_object(ex);
      if (auto entry = current_statement(ts, obj)) {
        // Marked active at the start of execute, so that the fetches that follow are described.
        // process_trace_callbacks_end takes the mark back when execute returns false.
        update_prepared_pdo_statement(ts, obj, StatementChange::SetActive);
        trace_pdo_statement_phase(frame, *entry, "execute");
      }
      return;
    }
    case Handler::StatementFetch: {
      auto entry = current_statement(ts, this_object(ex));
      // A fetch before any execute, or after the rows ran out, gets no statement details.
      if (entry && entry->active) trace_pdo_statement_phase(frame, *entry, "fetch");
      return;
    }
    case Handler::MongoQuery:
      b.set("source", row.source).set("query_type", row.word).set_from_zval("collection", call_arg(ex, 1));
      if (zval* q = call_arg(ex, 2))
        if (auto json = json_encode_arg(q)) b.set("query", std::move(*json));
      return;
    case Handler::MongoCommand:
      b.set("source", row.source).set("query_type", row.word).set_from_zval("database", call_arg(ex, 1));
      if (zval* q = call_arg(ex, 2))
        if (auto json = json_encode_arg(q)) b.set("query", std::move(*json));
      return;
    case Handler::MongoBulkWrite:
      // The bulk object in argument 2 is not encoded, unlike the query and command objects of the
      // two cases above.
      b.set("source", row.source).set("query_type", row.word).set_from_zval("collection", call_arg(ex, 1));
      return;
    case Handler::JsonQuery:
      trace_json_query_op(frame, ex, row.source, row.word, 1);
      return;
    case Handler::StaticOp:
      // Reads no arguments: documents given to insertMany or keys given to mGet leave no trace
      // here.
      b.set("source", row.source).set("query_type", row.word);
      return;
    case Handler::CacheKey:
      // Only the key is read; a value passed along, as to Redis::set, is not stored by this
      // handler.
      trace_cache_key_op(frame, ex, row.source, row.name);
      return;
    case Handler::CacheHashField:
      trace_cache_key_op(frame, ex, row.source, row.name);
      b.set_from_zval("field", call_arg(ex, 2));
      return;
    case Handler::Mail:
      // The message body, argument 3, is not read.
      b.set("source", std::string_view("mail")).set_from_zval("to", call_arg(ex, 1)).set_from_zval("subject", call_arg(ex, 2));
      return;
    case Handler::Command:
      // Command lines may contain passwords, so the text is masked first. A proc_open command
      // given as an array appears only in its shallow form, without its elements.
      if (const zval* cmd = call_arg(ex, 1)) b.set("command", mask_command_credentials(zval_text_form(cmd)));
      return;
    case Handler::Usleep:
      b.set_from_zval("microseconds", call_arg(ex, 1));
      return;
    case Handler::Sleep:
      b.set_from_zval("seconds", call_arg(ex, 1));
      return;
    case Handler::Nanosleep:
      b.set_from_zval("seconds", call_arg(ex, 1)).set_from_zval("nanoseconds", call_arg(ex, 2));
      return;
  }
}

}  // namespace

// ---------------------------------------------------------------- public

size_t traced_function_count() { return kRowCount; }
bool is_traced_function(std::string_view name) { return find_row(name) >= 0; }

void process_trace_callbacks(ThreadState& ts, Symbol& frame, zend_execute_data* ex, uint32_t func_id) {
  const bool capturing = arg_capture_active(ts);
  uint8_t bits;
  uint8_t row;
  // The search by name is needed only for a function id the cache does not hold; later calls take
  // both the bits and the row from it.
  if (const TraceRelevance* hit = ts.trace_relevance_cache.peek().find(func_id)) {
    bits = hit->byte;
    row = hit->row;
  } else {
    std::string_view name;
    {
      // The borrow ends with this block, but the view still points to the pool's string, so the
      // pool must not change until the name has been used below.
      auto pool = ts.func_name_pool.borrow();
      const String* n = pool->name_of(func_id);
      // An id without a name is not cached, so a later call looks again.
      if (!n) return;
      name = *n;
    }
    const int r = find_row(name);
    bits = r >= 0 ? TraceRelevance::kTraced : 0;
    // Row 0 is also a real row, so the number means something only together with the kTraced bit.
    row = r >= 0 ? static_cast<uint8_t>(r) : 0;
    // Decided once per cached entry. A change in which functions are captured takes effect for
    // known ids only after clear_trace_callback_cache.
    if (capturing && ts.arg_capture_config.peek().captures(name)) bits |= TraceRelevance::kCaptured;
    ts.trace_relevance_cache.borrow()->insert(func_id, bits, row);
  }
  uint8_t relevance = bits & (TraceRelevance::kTraced | TraceRelevance::kCaptured);
  // The cached bit may date from a time when capturing was on, so it is masked out when capturing
  // is off now.
  if (!capturing) relevance &= static_cast<uint8_t>(~TraceRelevance::kCaptured);
  if (!relevance) return;
  if (!(relevance & TraceRelevance::kTraced)) {
    capture_arguments(ts, frame, ex);
    return;
  }
  // A cached row counts only while the id still has a name in the pool; otherwise neither the
  // handler nor the capture runs.
  if (!ts.func_name_pool.peek().name_of(func_id)) return;
  const Row& r = kRows[row];
  // A closed gate stops only the handler. With HTTP tracing off, a captured curl_exec call still
  // gets its arguments recorded below.
  if (r.gate == 0 || (ts.combined_feature_flags & r.gate) != 0) run_handler(ts, r, frame, ex);
  if (relevance & TraceRelevance::kCaptured) capture_arguments(ts, frame, ex);
}

uint64_t start_callbacks(ThreadState& ts, zend_execute_data* ex, uint32_t func_id, WallInstant start,
                         uint64_t path_hash, uint64_t cpu_start, SymbolMetaStorage& meta) {
  // A temporary frame that exists only to collect metadata; the caller receives its metadata
  // through the reference and its hash as the result.
  Symbol frame(start, nullptr, path_hash, path_hash, cpu_start, func_id, ex->func->common.fn_flags);
  process_trace_callbacks(ts, frame, ex, func_id);
  // The hash is recomputed while the frame still holds its metadata; after the move below there
  // would be nothing left to include.
  if (frame.has_meta) frame.compute_hash();
  meta = std::move(frame.meta);
  return frame.frame_hash;
}

void process_trace_callbacks_end(ThreadState& ts, uint32_t func_id, zend_execute_data* ex, zval* rv) {
  // Usually filled by the start of the same call, so an untraced function leaves here without a
  // lookup by name. Feature gates are not consulted at the end, so statements are tracked even
  // when their handler is switched off.
  const TraceRelevance* hit = ts.trace_relevance_cache.peek().find(func_id);
  if (hit && !(hit->byte & TraceRelevance::kTraced)) return;
  int row;
  {
    const String* name = ts.func_name_pool.peek().name_of(func_id);
    if (!name) return;
    // Without a cached entry the name is searched again, and -1 means the function is not traced.
    // A cached entry at this point is known to be a traced one.
    row = hit ? hit->row : find_row(*name);
  }
  if (row < 0) return;
  switch (kRows[row].end) {
    case End::None:
      return;
    case End::Query:
    case End::Prepare: {
      auto text = get_query_arg(ex);
      // A prepare or query that failed returns no object, and then nothing is registered.
      if (!text || !rv || Z_TYPE_P(rv) != IS_OBJECT) return;
      register_prepared_pdo_statement(ts, Z_OBJ_P(rv), std::move(*text));
      // PDO::query has already run its statement, so fetches may follow at once, while a prepared
      // one waits for execute. This must come after the registration, which resets the mark to
      // false.
      if (kRows[row].end == End::Query)
        update_prepared_pdo_statement(ts, Z_OBJ_P(rv), StatementChange::SetActive);
      return;
    }
    case End::Execute:
    case End::FetchFalse:
      // False means a failed execute or, for the fetch functions, no further row; later fetches
      // are then no longer described.
      if (rv && Z_TYPE_P(rv) == IS_FALSE)
        update_prepared_pdo_statement(ts, this_object(ex), StatementChange::ClearActive);
      return;
    case End::FetchAll:
      // fetchAll consumes the remaining rows, so the mark is cleared whatever it returned.
      update_prepared_pdo_statement(ts, this_object(ex), StatementChange::ClearActive);
      return;
  }
}

void clear_trace_callback_cache(ThreadState& ts) {
  // Both stores belong to the thread. Rows and capture decisions are worked out again on the next
  // call, whereas forgotten statements stay unknown until they are prepared or queried again.
  ts.trace_relevance_cache.borrow()->clear();
  ts.prepared_pdo_statements.borrow()->clear();
}

void register_prepared_pdo_statement(ThreadState& ts, const zend_object* obj, String text) {
  if (!obj) return;
  PreparedPdoStatementMeta meta;
  // Type, hash and length must be taken before the text is moved into process_captured_query. The
  // hash and length describe the raw text, since current_statement compares them with the object's
  // queryString.
  meta.query_type = query_normalizer::extract_query_type(text);
  meta.raw_hash = fast_hash_bytes(text.data(), text.size());
  meta.raw_len = text.size();
  meta.query = process_captured_query(std::move(text));
  meta.active = false;
  // The object's address is the key. If an older statement left an entry there, it is replaced
  // entirely, including its active mark.
  ts.prepared_pdo_statements.borrow()->insert_or_assign(reinterpret_cast<uint64_t>(obj), std::move(meta));
}

std::optional<PreparedPdoStatementMeta> get_prepared_pdo_statement(ThreadState& ts, const zend_object* obj) {
  if (!obj) return std::nullopt;
  auto reg = ts.prepared_pdo_statements.borrow();
  auto it = reg->find(reinterpret_cast<uint64_t>(obj));
  if (it == reg->end()) return std::nullopt;
  // Returned as a copy, so the registry's borrow ends here and callers may borrow it again to
  // update or erase.
  return it->second;
}

void update_prepared_pdo_statement(ThreadState& ts, const zend_object* obj, StatementChange change) {
  if (!obj) return;
  auto reg = ts.prepared_pdo_statements.borrow();
  auto it = reg->find(reinterpret_cast<uint64_t>(obj));
  // Statements that were never registered are ignored, so callers need not check first.
  if (it == reg->end()) return;
  it->second.active = change == StatementChange::SetActive;
}

void capture_arguments(ThreadState& ts, Symbol& frame, zend_execute_data* ex) {
  const ArgumentCaptureConfig& config = ts.arg_capture_config.peek();
  const size_t n = argument_capture::captured_count(config, ZEND_CALL_NUM_ARGS(ex));
  for (size_t i = 1; i <= n; ++i) {
    const zval* v = call_arg(ex, static_cast<uint32_t>(i));
    // Stops at the first argument that is not there.
    if (!v) break;
    // Values are shallow, so a captured array or object adds no nested content. The entries join
    // whatever metadata the handler has already put on the frame.
    frame.insert_meta(argument_capture::key(i), argument_capture::value_text(shallow_value(v), config));
  }
}

std::optional<String> get_query_arg(zend_execute_data* ex) {
  // Text with invalid UTF-8 gives an empty string, not nothing, so such a statement is still
  // registered.
  auto text = string_arg(ex, 1);
  if (!text) return std::nullopt;
  return String(text->data(), text->size());
}

std::optional<String> json_encode_arg(zval* arg) {
  // An argument slot left undefined is no value to encode (and no parameter
  // to hand to a PHP function).
  if (!arg || Z_TYPE_P(arg) == IS_UNDEF || !json_encodable_quietly(arg, 0)) return std::nullopt;
  // Set up only once the value has been accepted, and lasts until this function returns, thus
  // covering the encoder call.
  CollectorPaused paused;
  zval result = call_json_encode(arg);
  if (Z_TYPE(result) == IS_REFERENCE) {
    cleanup_zval(&result);
    return std::nullopt;
  }
  ZvalValue value = zval_to_value(&result);
  cleanup_zval(&result);
  // json_encode returns false when it fails, so anything but a string means there is no JSON.
  if (value.tag() != ZvalValue::Tag::String) return std::nullopt;
  String json = value.as_string();
  // Arrays are collapsed before the text is cut, so the length limit applies to the shortened form
  // and more of the query's structure fits.
  return query_normalizer::truncate_long_text(query_normalizer::collapse_json_arrays(std::move(json)));
}

}  // namespace trace_callbacks
}  // namespace zv
