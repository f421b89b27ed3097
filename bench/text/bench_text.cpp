// Time per MiB of the text functions of traced calls on large inputs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "query_normalizer.h"
#include "structs/trace_text.h"

using namespace zv;
using Clock = std::chrono::steady_clock;

namespace {

// Runs each text function over 1 MiB and 4 MiB of a repeated short sample and prints the
// milliseconds per MiB at both sizes. A job table pairs each function with its sample; main
// expands the sample, best_ms times the function on it, and a plain copy and scan, timed the same
// way, gives the floor for the last column. Comparing the two sizes shows whether the cost grows
// in step with the input.
constexpr size_t MIB = 1 << 20;

// Appends whole units until the size is reached, then cuts back to it, so the text may end in the
// middle of a unit. The extra reserve holds that overshoot without a reallocation. The unit must
// not be empty, or the loop would never end.
String repeat_to(std::string_view unit, size_t size) {
  String s;
  s.reserve(size + unit.size());
  while (s.size() < size) s.append(unit);
  s.resize(size);
  return s;
}

// Best of several runs, in milliseconds.
double best_ms(const String& input, const std::function<size_t(String)>& f) {
  double best = 1e300;
  // Adding every result to a volatile keeps the compiler from dropping the timed call as unused.
  static volatile size_t sink = 0;
  for (int run = 0; run < 7; ++run) {
    // Copied before the clock starts: f consumes its argument, and only the move belongs to the
    // timed part.
    String copy = input;
    const auto t0 = Clock::now();
    sink = sink + f(std::move(copy));
    const auto t1 = Clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  struct Input {
    const char* name;
    std::string_view unit;
  };
  const Input sql{"SQL", "SELECT a, `b-1` FROM t WHERE id IN (1,2,3,4,5,6,7) AND name = 'x''y' -- note\n"
                         "INSERT INTO t VALUES (1,'a'),(2,'b'),(3,'c'),(4,'d'),(5,'e'),(6,'f'),(7,'g');\n"
                         "/* block */ UPDATE t SET x = -1.5 WHERE y <> 42 AND z = \"q\";\n"};
  const Input json{"JSON", "{\"user\":{\"$in\":[1,2,3,4,5,6,7,8]},\"tags\":[\"a,b\",\"c\\\"d\",\"e\"],"
                           "\"rows\":[{\"k\":1,\"v\":[1,2]},{\"k\":2},{\"k\":3},{\"k\":4},{\"k\":5},{\"k\":6}]},"};
  const Input path{"path", "/srv/data/ftp://user:pw@host/dir/file-name_with.parts/"};
  const Input command{"command", "mysql -uroot -psecret --api-key=abc PGPASSWORD=x https://u:p@h/x?token=t | gzip ; "};
  const Input dsn{"DSN", "pgsql:host=h password=pw dbname=d;PWD={a;b};user=u "};

  struct Job {
    const char* what;
    const Input* input;
    std::function<size_t(String)> f;
  };
  const Job jobs[] = {
      {"process_captured_query", &sql, [](String s) { return trace_callbacks::process_captured_query(std::move(s)).size(); }},
      {"extract_query_type (WITH)", &sql,
       [](String s) { s.insert(0, "WITH a AS (SELECT 1) "); return query_normalizer::extract_query_type(s).size(); }},
      {"collapse_json_arrays + cap", &json,
       [](String s) {
         return query_normalizer::truncate_long_text(query_normalizer::collapse_json_arrays(std::move(s))).size();
       }},
      {"sanitize_path", &path, [](String s) { return trace_callbacks::sanitize_path(std::move(s)).size(); }},
      {"mask_command_credentials", &command,
       [](String s) { return trace_callbacks::mask_command_credentials(std::move(s)).size(); }},
      {"mask_dsn_credentials", &dsn, [](String s) { return trace_callbacks::mask_dsn_credentials(std::move(s)).size(); }},
  };
  // The floor: copying the bytes once more and reading each of them.
  auto floor = [](String s) {
    String c = s;
    return static_cast<size_t>(std::count(c.begin(), c.end(), ','));
  };

  std::printf("%-28s %8s %12s %12s %10s\n", "function", "input", "ms/MiB @1", "ms/MiB @4", "x floor");
  for (const Job& job : jobs) {
    const String one = repeat_to(job.input->unit, MIB);
    const String four = repeat_to(job.input->unit, 4 * MIB);
    const double t1 = best_ms(one, job.f);
    // Divided by 4 to get back to one MiB: linear work gives nearly equal columns, quadratic work
    // about four times as much in the second.
    const double t4 = best_ms(four, job.f) / 4;
    const double fl = best_ms(one, floor);
    std::printf("%-28s %8s %12.3f %12.3f %10.1f\n", job.what, job.input->name, t1, t4, t1 / fl);
  }
  return 0;
}
