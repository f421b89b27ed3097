#include "util/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zv {

void internal_failure(const char* what) noexcept {
  // write(2) rather than stdio: this may run with the engine in any state.
  static const char prefix[] = "zorvanta: internal failure: ";
  (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
  if (what) (void)!write(STDERR_FILENO, what, std::strlen(what));
  (void)!write(STDERR_FILENO, "\n", 1);
  std::abort();
}

}  // namespace zv
