// The authorities' key table read from its file: exactly four rows of 134
// bytes whose key lengths fit their rows; anything else leaves no key, so
// that the verifications answer their unknown-key code.
#include <sys/stat.h>
#include <unistd.h>

#include "crypto_support.h"

#include "accre_table.h"

namespace {

Bytes table_bytes() {
  Bytes t(4 * 134, 0);
  for (int i = 0; i < 4; ++i) {
    t[i * 134 + 1] = static_cast<uint8_t>(i);
    t[i * 134 + 2] = 99;  // 96-byte modulus and a 3-byte exponent
  }
  return t;
}

TEST(AccreditationKeys, OnlyAWellFormedFileGivesRows) {
  korva::test::TempDir dir("cardsvc_accre");
  struct Case {
    const char* what;
    Bytes content;
    size_t rows;
  };
  Bytes longer = table_bytes(), shorter = table_bytes(), zero_len = table_bytes(), too_long = table_bytes();
  longer.push_back(0);
  shorter.pop_back();
  zero_len[134 + 2] = 0;
  too_long[2 * 134 + 2] = 132;
  const Case cases[] = {{"sound", table_bytes(), 4},
                        {"a byte more", longer, 0},
                        {"a byte less", shorter, 0},
                        {"a key length of 0", zero_len, 0},
                        {"a key length beyond its row", too_long, 0}};
  for (const Case& c : cases) {
    korva::test::write_file(dir / "zrmaccre.bin", c.content);
    ::chmod((dir / "zrmaccre.bin").c_str(), 0644);
    cardsvc::accre::Table t;
    EXPECT_EQ(t.load((dir / "zrmaccre.bin").c_str()), c.rows == 4) << c.what;
    EXPECT_EQ(t.size(), c.rows) << c.what;
  }
  cardsvc::accre::Table t;
  EXPECT_FALSE(t.load((dir / "missing.bin").c_str()));
  EXPECT_EQ(t.size(), 0u);
  korva::test::write_file(dir / "zrmaccre.bin", table_bytes());
  ::chmod((dir / "zrmaccre.bin").c_str(), 0644);
  ASSERT_TRUE(t.load((dir / "zrmaccre.bin").c_str()));
  EXPECT_EQ(t.row(3).id[1], 3);
  EXPECT_EQ(t.row(3).len, 99);
}

// What `load` does with the path, in a child process: 1 rows read, 0 none,
// -1 still waiting.
int load_in_child(const std::string& path) {
  return in_child([&] {
    cardsvc::accre::Table t;
    return t.load(path.c_str()) ? 1 : 0;
  });
}

// A FIFO, a device or a link (to them or even to a sound table) in the
// file's place gives no key, at once: nothing waits for a writer or reads
// an endless device.
TEST(AccreditationKeys, FifoDeviceOrLinkInItsPlaceIsRefusedAtOnce) {
  korva::test::TempDir dir("cardsvc_accre_kind");
  const std::string sound = dir / "sound.bin", fifo = dir / "fifo";
  korva::test::write_file(sound, table_bytes());
  ASSERT_EQ(::chmod(sound.c_str(), 0644), 0);
  ASSERT_EQ(load_in_child(sound), 1);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
    std::string target;  // made a link to this when not empty
  } cases[] = {{"a FIFO", fifo, ""},
               {"a link to a FIFO", dir / "to-fifo", fifo},
               {"/dev/zero", "/dev/zero", ""},
               {"a link to /dev/zero", dir / "to-zero", "/dev/zero"},
               {"a link to a sound table", dir / "to-sound", sound},
               {"a directory", dir.str(), ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.target.empty()) {
      ASSERT_EQ(::symlink(c.target.c_str(), c.path.c_str()), 0);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_in_child(c.path), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
  }
}

// Keys that someone else could have replaced are not used, and a file that
// gives no key says so once, with its name and the reason.
TEST(AccreditationKeys, FileOthersCouldWriteIsRefusedAndEachFaultTracedOnce) {
  korva::test::TempDir dir("cardsvc_accre_mode");
  const std::string path = dir / "zrmaccre.bin";
  korva::test::write_file(path, table_bytes());
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;  // -1: as written
    const char* reason;
  } cases[] = {
      {"writable by others", 0646, uid_t(-1), "writable by group or others"},
      {"writable by the group", 0664, uid_t(-1), "writable by group or others"},
      {"another user's", 0644, 12345, "owned neither by the running user nor by root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != uid_t(-1) && ::geteuid() != 0) continue;  // only root can give the file away
    {  // read well first: the same fault twice in a row is said once
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      cardsvc::accre::Table t;
      ASSERT_TRUE(t.load(path.c_str()));
    }
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (c.owner != uid_t(-1)) {
      ASSERT_EQ(::chown(path.c_str(), c.owner, gid_t(-1)), 0);
    }
    cardsvc::accre::Table t;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t.load(path.c_str()));
    EXPECT_FALSE(t.load(path.c_str()));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.size(), 0u);
    EXPECT_NE(said.find(path), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_EQ(said.find(path), said.rfind(path)) << "traced more than once: " << said;
    if (c.owner != uid_t(-1)) {
      ASSERT_EQ(::chown(path.c_str(), ::geteuid(), gid_t(-1)), 0);
    }
  }
  // Missing, then malformed: each traced with the name.
  for (const auto& [what, reason] :
       {std::pair{"missing", "cannot be opened"}, std::pair{"malformed", "not four rows of 134 bytes"}}) {
    SCOPED_TRACE(what);
    const std::string other = dir / what;
    if (std::string(what) == "malformed") {
      korva::test::write_file(other, Bytes(10, 0));
      ::chmod(other.c_str(), 0644);
    }
    cardsvc::accre::Table t;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t.load(other.c_str()));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(other), std::string::npos) << said;
    EXPECT_NE(said.find(reason), std::string::npos) << said;
  }
  // Owner-only writable: read, and nothing said.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  cardsvc::accre::Table t;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(t.load(path.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
