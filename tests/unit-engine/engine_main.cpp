// The engine of the per-call tests: PHP's embed SAPI, started once before the
// tests (module startup and one request) and shut down after them, so that
// the core's engine calls (the memory manager, globals) meet a live engine.
// The calls the tests make are still fakes (fake_engine.h): no PHP code runs.
#include "php.h"
#include "sapi/embed/php_embed.h"

#include <gtest/gtest.h>

namespace {

class EmbeddedEngine : public ::testing::Environment {
 public:
  void SetUp() override {
    static char name[] = "zorvanta_engine_unit_tests";
    static char* argv[] = {name, nullptr};
    ASSERT_EQ(php_embed_init(1, argv), SUCCESS);
  }
  void TearDown() override { php_embed_shutdown(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new EmbeddedEngine);
  return RUN_ALL_TESTS();
}
