// What the driver leaves in the process for later readers: the variables of the global
// options and of the manifest, the manifest defaults and the script's arguments.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "dispatch.h"
#include "global_options.h"
#include "runtime/value.h"
#include "native/script_state.h"
#include "run_manifest.h"
#include "run_command.h"
#include "support/env.h"

namespace vemo {
namespace {

// The list clear() works through. Tests in one process share one environment, so a variable that a
// new test sets through the driver belongs here, or its value leaks into later tests.
const char* const kDriverVariables[] = {"VEMO_API_KEY", "VEMO_AI_MODEL", "VEMO_AI_PROVIDER", "VEMO_AI_CACHE",
                                        "VEMO_TRACE",   "CLI_TEST_A",    "CLI_TEST_B",       "CLI_TEST_C"};

// Tells a failed lookup from an unset variable: the first is recorded as a test failure, the
// second is a plain nullopt that the caller can compare with.
std::optional<std::string> var(const char* name) {
  auto value = env_get(name);
  EXPECT_TRUE(value.ok());
  return value.ok() ? *value : std::nullopt;
}

// Each test starts and ends with none of the variables it looks at.
class DriverState : public ::testing::Test {
 protected:
  // The test process inherits the environment it was started in, which may well hold a real
  // VEMO_API_KEY.
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // Static and free of fixture state, so a test can also call it between the rows of a loop.
  static void clear() {
    for (const char* name : kDriverVariables) EXPECT_TRUE(env_unset(name).ok());
  }
};

using Args = std::vector<std::string>;

TEST_F(DriverState, OptionsAreRemovedWhereverTheyStand) {
  struct Row {
    Args in;
    Args remaining;
  };
  // A valued option takes the next argument whatever it looks like, so `--model --trace` leaves
  // nothing over. `--trace` and `--cache` take no value, so the `b` after `--trace` stays.
  // Spelling has to match exactly: `--Key`, `-key` and `--key=K` pass through to the script.
  const Row rows[] = {
      {{"--key", "K", "app.vemo"}, {"app.vemo"}},
      {{"app.vemo", "--model", "m", "x"}, {"app.vemo", "x"}},
      {{"run", "app.vemo", "a", "--trace", "b", "--cache"}, {"run", "app.vemo", "a", "b"}},
      {{"--model"}, {}},
      {{"--model", "--trace"}, {}},
      {{"--Key", "-key", "--key=K"}, {"--Key", "-key", "--key=K"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(apply_global_options(row.in), row.remaining) << row.in.size();
    // The variables set by one row would otherwise still be there for the next.
    clear();
  }
}

TEST_F(DriverState, ValuedOptionsReplaceTheVariable) {
  // An earlier value that `--key` has to overwrite, unlike the flags, which respect what is
  // already set.
  ASSERT_TRUE(env_set("VEMO_API_KEY", "old").ok());
  (void)apply_global_options({"--key", "K", "--model", "--trace", "--provider", "p", "--provider", "q"});
  EXPECT_EQ(var("VEMO_API_KEY"), "K");
  EXPECT_EQ(var("VEMO_AI_MODEL"), "--trace");
  // Given twice, the last one wins.
  EXPECT_EQ(var("VEMO_AI_PROVIDER"), "q");
  EXPECT_EQ(var("VEMO_TRACE"), std::nullopt) << "a value is not a flag";
}

// With nothing after `--key` there is no value to store, so the variable stays unset.
TEST_F(DriverState, ValuedOptionAtTheEndSetsNothing) {
  (void)apply_global_options({"app.vemo", "--key"});
  EXPECT_EQ(var("VEMO_API_KEY"), std::nullopt);
}

TEST_F(DriverState, FlagsSetOnlyAnUnsetVariable) {
  (void)apply_global_options({"--cache", "--trace"});
  EXPECT_EQ(var("VEMO_AI_CACHE"), ".vemo-cache");
  EXPECT_EQ(var("VEMO_TRACE"), "1");
  // `--trace` alone would store 1, so a path that survives shows that the flag gives way to an
  // existing value.
  ASSERT_TRUE(env_set("VEMO_TRACE", "/tmp/trace.jsonl").ok());
  ASSERT_TRUE(env_set("VEMO_AI_CACHE", "\xff").ok());  // not text: counts as unset
  (void)apply_global_options({"--trace", "--cache"});
  EXPECT_EQ(var("VEMO_TRACE"), "/tmp/trace.jsonl");
  EXPECT_EQ(var("VEMO_AI_CACHE"), ".vemo-cache");
}

TEST_F(DriverState, ManifestSetsItsEnvironmentAndDefaults) {
  test::TempDir dir;
  // The numbers and the boolean check that values which are not strings become text: 8080 turns
  // into "8080" and true into "true".
  dir.write("vemo.json", R"({"environment": {"CLI_TEST_C": 8080, "CLI_TEST_A": true, "CLI_TEST_B": "svc"},
                             "name": "app", "limits": {"n": [1, 2.5]}})");
  // The manifest replaces a value that is already in the environment.
  ASSERT_TRUE(env_set("CLI_TEST_C", "old").ok());
  auto applied = apply_manifest(dir.path("vemo.json"));
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(var("CLI_TEST_A"), "true");
  EXPECT_EQ(var("CLI_TEST_B"), "svc");
  EXPECT_EQ(var("CLI_TEST_C"), "8080");
  ValueMap defaults = manifest_defaults();
  // The two are `name` and `limits`, the keys beside `environment`.
  EXPECT_EQ(defaults.size(), 2u) << "environment is no default";
  ASSERT_NE(defaults.find("name"), nullptr);
  EXPECT_EQ(defaults.find("name")->as_string(), "app");
  ASSERT_NE(defaults.find("limits"), nullptr);
  EXPECT_TRUE(defaults.find("limits")->is_map());
  // The defaults are process-wide and clear() does not reach them, so the test empties them
  // itself.
  set_manifest_defaults({});
}

TEST_F(DriverState, EnvironmentTextsOfNumbers) {
  // Parsing alone sets no variable, which is why A, B and C need no place in kDriverVariables.
  auto manifest = parse_run_manifest(R"({"environment": {"A": -3, "B": 0.5, "C": false}})");
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(manifest->environment, (Pairs{{"A", "-3"}, {"B", "0.5"}, {"C", "false"}}));
}

TEST_F(DriverState, InvalidManifestAppliesNothing) {
  test::TempDir dir;
  // Names before the bad one in visiting order must not be set either.
  dir.write("vemo.json", R"({"environment": {"CLI_TEST_A": "1", "CLI_TEST_B": []}, "x": 1})");
  // Starts from empty defaults, so the size check below speaks for the failed call and not for an
  // earlier test.
  set_manifest_defaults({});
  auto applied = apply_manifest(dir.path("vemo.json"));
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), "vemo.json: environment 'CLI_TEST_B' must be a string, number or boolean");
  EXPECT_EQ(var("CLI_TEST_A"), std::nullopt);
  EXPECT_EQ(manifest_defaults().size(), 0u);

  // Here the environment is valid and the fault is the key `z-z` elsewhere, so the whole manifest
  // has to be checked before the first variable is set.
  dir.write("vemo.json", R"({"environment": {"CLI_TEST_A": "1"}, "z-z": 1})");
  ASSERT_FALSE(apply_manifest(dir.path("vemo.json")).ok());
  EXPECT_EQ(var("CLI_TEST_A"), std::nullopt);
}

TEST_F(DriverState, NoManifestKeepsTheDefaults) {
  test::TempDir dir;
  ValueMap kept;
  kept.set("kept", Value::integer(1));
  set_manifest_defaults(kept);
  auto applied = apply_manifest(dir.path("vemo.json"));
  ASSERT_TRUE(applied.ok());
  // The call succeeds but yields false: no manifest was there, which is not an error.
  EXPECT_FALSE(*applied);
  EXPECT_NE(manifest_defaults().find("kept"), nullptr);
  // A manifest without defaults empties them.
  dir.write("vemo.json", "{}");
  ASSERT_TRUE(apply_manifest(dir.path("vemo.json")).ok());
  EXPECT_EQ(manifest_defaults().size(), 0u);
}

TEST(ManifestPath, IsBesideTheScriptAsWritten) {
  // A bare script name gives a bare manifest name without a `./` in front, and `..` in a longer
  // path is kept as written.
  EXPECT_EQ(manifest_path_for("app.vemo"), "vemo.json");
  EXPECT_EQ(manifest_path_for(""), "vemo.json");
  EXPECT_EQ(manifest_path_for("sub/app.vemo"), "sub/vemo.json");
  EXPECT_EQ(manifest_path_for("../x/app.vemo"), "../x/vemo.json");
  EXPECT_EQ(manifest_path_for("/srv/app.vemo"), "/srv/vemo.json");
}

TEST(ScriptArguments, AreStoredBeforeTheRun) {
  test::TempDir dir;
  // The folder does not exist, so the run ends with status 1 before a script could change
  // anything, while the arguments must already be stored.
  const std::string script = dir.path("missing/app.vemo");
  struct Row {
    Args args;
    std::string path;
    Args script_args;
  };
  // With or without `run`, the script path is split from the arguments after it, and those may be
  // none.
  const Row rows[] = {
      {{"run", script, "a", "b"}, script, {"a", "b"}},
      {{script, "a", "b"}, script, {"a", "b"}},
      {{script}, script, {}},
      {{"run", script}, script, {}},
  };
  // In a child process: the store is process-wide and other tests expect it untouched.
  for (const Row& row : rows) {
    // The child checks its own state and passes the verdict on as its exit code: 0 when status,
    // path and arguments are all right.
    EXPECT_EXIT(
        {
          int status = dispatch(row.args);  // the script does not exist
          auto stored = script_args();
          bool right = status == 1 && stored && stored->path == row.path && stored->args == row.script_args;
          std::exit(right ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << row.args[0];
  }
}

// A script that ends normally still fails the run when one of its test cases failed.
TEST(RunStatus, FollowsTheFailedTestCount) {
  test::TempDir dir;
  dir.write("app.vemo", "let x = 1\n");
  const std::string script = dir.path("app.vemo");
  // This child exits with the run's own status, so it sets the baseline: no failed case gives 0.
  EXPECT_EXIT(std::exit(cmd_run(script)), ::testing::ExitedWithCode(0), "");
  // One passed and one failed case are counted before the run, so the failure has to decide. The
  // child turns the expected status 1 into exit code 0, and the counts vanish with it.
  EXPECT_EXIT(
      {
        test_counters_add_passed();
        test_counters_add_failed();
        std::exit(cmd_run(script) == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vemo
