// std.defaults copies the manifest defaults stored at the moment of each import.
#include "defaults/defaults_module.h"

#include <gtest/gtest.h>

#include "harness/std_module.h"
#include "runtime/value_text.h"
#include "native/script_state.h"

namespace vemo {
namespace {

class StdDefaults : public ::testing::Test {
 protected:
  // The defaults are shared state that outlasts a test, so they are emptied here to keep one
  // test's entries out of the next.
  void TearDown() override { set_manifest_defaults(ValueMap()); }

};

TEST_F(StdDefaults, NoDefaultsNoExports) {
  set_manifest_defaults(ValueMap());
  ValueMap exports = test::std_module("std.defaults");
  EXPECT_TRUE(exports.empty());
}

// The second map replaces the first instead of merging with it: "name" is gone from the later
// import, which has size 1, while the earlier one still holds 8080.
TEST_F(StdDefaults, EachImportCopiesTheStoreAsItIsThen) {
  ValueMap first;
  first.set("port", Value::integer(8080));
  first.set("name", Value::string("app"));
  set_manifest_defaults(first);
  ValueMap earlier = test::std_module("std.defaults");
  EXPECT_EQ(debug_value(*earlier.find("port")), "Int(8080)");
  EXPECT_EQ(debug_value(*earlier.find("name")), "String(\"app\")");
  EXPECT_EQ(earlier.size(), 2u);

  ValueMap second;
  second.set("port", Value::integer(9090));
  set_manifest_defaults(second);
  EXPECT_EQ(debug_value(*earlier.find("port")), "Int(8080)") << "an import already made keeps its copy";
  ValueMap later = test::std_module("std.defaults");
  EXPECT_EQ(later.size(), 1u);
  EXPECT_EQ(debug_value(*later.find("port")), "Int(9090)");
}

TEST_F(StdDefaults, ImportedValuesShareTheStoredPayloads) {
  ValueMap stored;
  stored.set("tags", Value::list({Value::string("a")}));
  // Taken before the map is moved away; the pointer then identifies the payload wherever the value
  // ends up.
  const HeapObject* payload = stored.find("tags")->heap_object();
  set_manifest_defaults(std::move(stored));
  ValueMap exports = test::std_module("std.defaults");
  EXPECT_EQ(exports.find("tags")->heap_object(), payload);
  // Writing through the import copies first: the store keeps its value.
  exports.find("tags")->list_mut().push_back(Value::string("b"));
  // Reads the store, not the import: after the push it must still hold the single "a".
  EXPECT_EQ(debug_value(*manifest_defaults().find("tags")), "List([String(\"a\")])");
}

}  // namespace
}  // namespace vemo
