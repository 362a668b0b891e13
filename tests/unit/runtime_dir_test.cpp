/*
 * Checks how PrivateRuntimeDir settles XDG_RUNTIME_DIR. With the variable already set it does
 * nothing and reports an empty path. Without it, it takes the per-user folder runtime-<user> under
 * TMPDIR, owner-only, exports it and keeps it after destruction, so a second run reuses it. When
 * that folder is unusable (open to others, a link or a plain file), it makes a fresh owner-only
 * folder beside it and exports that. That folder is removed with its contents on destruction, and
 * the taken path is left as it was.
 */
#include "platform/runtime_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "param_name.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a TMPDIR of its own and starts without XDG_RUNTIME_DIR.
class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing six X in place through data() and creates the folder
    // owner-only; tmp_ is set only after that succeeds.
    std::string pattern = ::testing::TempDir() + "runtime_dir_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    tmp_ = pattern;
    setenv("TMPDIR", tmp_.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    const passwd* me = getpwuid(geteuid());
    // The expected shared folder uses the passwd name of the effective user, falling back to the
    // numeric id when getpwuid finds no entry.
    shared_ = tmp_ / ("runtime-" + std::string(me ? me->pw_name : std::to_string(geteuid())));
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(tmp_);
  }

  // An unset variable reads as empty here, so an empty result means either unset or set to
  // nothing.
  static std::string runtime_env() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    return value ? value : "";
  }

  fs::path tmp_;
  fs::path shared_;
};

TEST_F(RuntimeDirTest, SetVariableIsLeftAlone) {
  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  PrivateRuntimeDir dir;
  EXPECT_EQ(dir.path(), "");
  EXPECT_EQ(runtime_env(), "/run/user/4242");
  // Nothing at all was created under TMPDIR.
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(RuntimeDirTest, MissingVariableGetsTheUsersPrivateFolderWhichStays) {
  {
    PrivateRuntimeDir dir;
    EXPECT_EQ(dir.path(), shared_.string());
    EXPECT_EQ(runtime_env(), shared_.string());
    // Masking with perms::all drops the set-id and sticky bits, so only the 0700 mode itself is
    // compared.
    EXPECT_EQ(fs::status(shared_).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // Another run takes the same folder: killed runs leave nothing new behind.
  EXPECT_TRUE(fs::is_directory(shared_));
  // The first object left the variable pointing at the folder; unsetting it sends the second
  // object down the missing-variable path again rather than the leave-alone one.
  unsetenv("XDG_RUNTIME_DIR");
  PrivateRuntimeDir again;
  EXPECT_EQ(again.path(), shared_.string());
}

struct TakenCase {
  const char* name;
  // Builds what occupies the shared path before the object is made; name labels the test through
  // PrintTo and NameField.
  void (*make)(const fs::path& shared, const fs::path& tmp);
};
void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

class TakenSharedFolderTest : public RuntimeDirTest, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(TakenSharedFolderTest, RunGetsAFreshFolderOfItsOwnRemovedAtTheEnd) {
  GetParam().make(shared_, tmp_);
  std::string used;
  {
    PrivateRuntimeDir dir;
    used = dir.path();
    EXPECT_NE(used, shared_.string());
    EXPECT_EQ(fs::path(used).parent_path(), tmp_);
    EXPECT_EQ(runtime_env(), used);
    // symlink_status reads the entry itself, so a link in its place would not pass as owner-only.
    EXPECT_EQ(fs::symlink_status(used).permissions() & fs::perms::all, fs::perms::owner_all);
    // A file inside means the removal at destruction has to take contents too.
    std::ofstream(fs::path(used) / "socket-stand-in") << "x";
  }
  EXPECT_FALSE(fs::exists(used));
  // symlink_status keeps a link from being followed, so this checks that the entry at the shared
  // path itself is still there.
  EXPECT_TRUE(fs::exists(fs::symlink_status(shared_)));  // whatever was there stays
}

INSTANTIATE_TEST_SUITE_P(Shapes, TakenSharedFolderTest,
                         ::testing::Values(TakenCase{"open_to_others",
                                                     [](const fs::path& shared, const fs::path&) {
                                                       fs::create_directory(shared);
                                                       // Mode 0755: the folder is the user's, but others
                                                       // can read and enter it.
                                                       fs::permissions(
                                                           shared, fs::perms::owner_all | fs::perms::group_read |
                                                                       fs::perms::group_exec | fs::perms::others_read |
                                                                       fs::perms::others_exec);
                                                     }},
                                           TakenCase{"link_to_a_private_folder",
                                                     [](const fs::path& shared, const fs::path& tmp) {
                                                       fs::create_directory(tmp / "elsewhere");
                                                       // The target is owner-only, so only the link itself
                                                       // makes the shared path unusable.
                                                       fs::permissions(tmp / "elsewhere", fs::perms::owner_all);
                                                       fs::create_directory_symlink(tmp / "elsewhere", shared);
                                                     }},
                                           TakenCase{"a_file", [](const fs::path& shared,
                                                                  const fs::path&) { std::ofstream(shared) << "x"; }}),
                         NameField());

}  // namespace
