#pragma once
// Where this build keeps what the tests read and run: the tree's sources, the
// runnable app root it lays out, its build tools and helper programs. They are
// defined in one source the build generates (test_build_paths), not handed to
// every test's compiler, so that a test's objects do not depend on the
// folders of the clone they are built in and the compiler cache serves them
// to a clone at another path.
namespace test_support {

extern const char kSourceDir[];          // the top of the tree
extern const char kAppRoot[];            // the build's app root (its bin/ folder)
extern const char kToolsDir[];           // make_access_db, make_art, set_config
extern const char kMakeAccessDb[];       // the tool that makes a database file
extern const char kMakeArt[];            // the art generator
extern const char kOstrevoCloseProbe[];  // the link API's outside caller of NetClose

}  // namespace test_support
