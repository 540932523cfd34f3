// The one way files from outside are opened: what is refused, what is never
// waited on, what is never written into.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "korva/safe_open.h"
#include "korva/test_support.h"

namespace {

using korva::FileStatus;
using korva::ReadRules;
using korva::UniqueFd;
using korva::WriteMode;
using korva::test::TempDir;

constexpr uid_t kOtherUser = 65534;  // nobody

// The mode is set with chmod after the file is written, so the umask of the process has no say in
// it. A failed ASSERT here returns from this helper alone, not from the test that called it.
void put(const std::string& path, const std::string& text, mode_t mode = 0600) {
  korva::test::write_text(path, text);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  // lstat examines the name itself, so a link put where a file was expected would report its own
  // mode and not its target's.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so a stray
  // special bit fails the comparison too.
  return st.st_mode & 07777;
}

// Runs `f` and fails the test if it takes more than a second: the paths
// tried below would otherwise wait for ever.
template <class F>
FileStatus promptly(F f) {
  // The steady clock does not move when the system time is changed, so such a change cannot upset
  // the measure.
  const auto start = std::chrono::steady_clock::now();
  const FileStatus s = f();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  return s;
}

TEST(SafeOpen, ReadRefusesWhatIsNotAPlainFileAtOnce) {
  TempDir dir("safeopen");
  put(dir / "plain", "abc");
  // No process ever opens the other end, so a plain blocking open of this fifo for reading would
  // wait for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The target is an acceptable file, so a refusal here can come from the link alone.
  std::filesystem::create_symlink(dir / "plain", dir / "link");
  // A reader that followed this link would never reach an end of file.
  std::filesystem::create_symlink("/dev/zero", dir / "zero-link");
  std::filesystem::create_symlink(dir / "fifo", dir / "fifo-link");
  std::filesystem::create_directory(dir / "sub");
  const struct {
    std::string path;
    FileStatus expected;
  } cases[] = {
      {dir / "plain", FileStatus::ok},         {dir / "missing", FileStatus::absent},
      {dir / "no/such", FileStatus::absent},   {dir / "link", FileStatus::not_regular},
      {dir / "fifo", FileStatus::not_regular}, {dir / "fifo-link", FileStatus::not_regular},
      {"/dev/zero", FileStatus::not_regular},  {dir / "zero-link", FileStatus::not_regular},
      {dir / "sub", FileStatus::not_regular},  {"", FileStatus::absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new descriptor for each case, so the check below cannot be met by one left over from the
    // case before.
    UniqueFd fd;
    EXPECT_EQ(promptly([&] { return korva::open_read(c.path, {}, fd); }), c.expected);
    EXPECT_EQ(static_cast<bool>(fd), c.expected == FileStatus::ok);
    // The string starts with some text so that a refusal is seen to clear it, not just to leave it
    // alone.
    std::string text = "left";
    EXPECT_EQ(promptly([&] { return korva::read_file(c.path, {}, text); }), c.expected);
    EXPECT_EQ(text, c.expected == FileStatus::ok ? "abc" : "");
  }
}

TEST(SafeOpen, ReadGivesABlockingDescriptorAndHoldsTheBound) {
  TempDir dir("safeopen");
  put(dir / "f", "0123456789");
  UniqueFd fd;
  struct stat st {};
  // The bound is inclusive: ten bytes pass a bound of 10 and are too large for a bound of 9.
  ASSERT_EQ(korva::open_read(dir / "f", {10}, fd, &st), FileStatus::ok);
  // The caller gets a descriptor whose reads wait as usual, so the flag must be off by now,
  // however the open itself was done.
  EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
  // Close-on-exec belongs to the descriptor and not to the open file, hence F_GETFD here and
  // F_GETFL above.
  EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(st.st_size, 10);
  EXPECT_EQ(korva::open_read(dir / "f", {9}, fd), FileStatus::too_large);
  std::string text;
  EXPECT_EQ(korva::read_file(dir / "f", {10}, text), FileStatus::ok);
  EXPECT_EQ(text, "0123456789");
  // At this point text still holds the ten digits from the read above, so the empty result shows
  // that the refusal cleared it.
  EXPECT_EQ(korva::read_file(dir / "f", {9}, text), FileStatus::too_large);
  EXPECT_EQ(text, "");
  korva::FilePtr stream;
  ASSERT_EQ(korva::open_read_stream(dir / "f", {}, stream), FileStatus::ok);
  // Three bytes are read into four zeroed ones, which leaves the terminator EXPECT_STREQ needs.
  char b[4] = {};
  EXPECT_EQ(std::fread(b, 1, 3, stream.get()), 3u);
  EXPECT_STREQ(b, "012");
}

TEST(SafeOpen, TrustedFilesAreOursOrRootsAndWritableByNoOneElse) {
  TempDir dir("safeopen");
  const ReadRules trusted{1024, true};
  // Reading by others is accepted (0644). A write bit for the group (0664) or for others (0646) is
  // not, and a foreign owner is refused whatever the mode.
  const struct {
    mode_t mode;
    bool other_owner;
    FileStatus expected;
  } cases[] = {
      {0600, false, FileStatus::ok},          {0644, false, FileStatus::ok},
      {0664, false, FileStatus::unprotected}, {0646, false, FileStatus::unprotected},
      {0600, true, FileStatus::unprotected},  {0644, true, FileStatus::unprotected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.other_owner ? " other" : " ours"));
    const std::string path = dir / "korva.ini";
    // Each round makes the file anew, so the owner and mode given in the last round do not carry
    // over.
    std::filesystem::remove(path);
    put(path, "[x]\n", c.mode);
    if (c.other_owner) {
      if (::geteuid() != 0) continue;  // only root can give a file away
      ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
    }
    std::string text;
    EXPECT_EQ(korva::read_file(path, trusted, text), c.expected);
    // The same file read without the trust rule is read.
    EXPECT_EQ(korva::read_file(path, {1024}, text), FileStatus::ok);
  }
}

TEST(SafeOpen, WriteCreatesPrivateFilesAndTightensOurs) {
  TempDir dir("safeopen");
  // With an empty umask, the 0600 checked below can only come from open_write itself. The old mask
  // is restored before the first ASSERT, which could otherwise leave the test with the mask still
  // changed.
  const mode_t old_mask = ::umask(0);
  UniqueFd fd;
  const FileStatus created = korva::open_write(dir / "new.txt", WriteMode::append, fd);
  ::umask(old_mask);
  ASSERT_EQ(created, FileStatus::ok);
  EXPECT_EQ(mode_of(dir / "new.txt"), 0600);
  EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(::write(fd.get(), "a", 1), 1);
  fd.reset();

  // An existing file of ours that others can read: appending must keep its content while its mode
  // drops from 0644 to 0600.
  put(dir / "ours.txt", "kept\n", 0644);
  ASSERT_EQ(korva::open_write(dir / "ours.txt", WriteMode::append, fd), FileStatus::ok);
  EXPECT_EQ(mode_of(dir / "ours.txt"), 0600);
  ASSERT_EQ(::write(fd.get(), "more\n", 5), 5);
  fd.reset();
  EXPECT_EQ(korva::test::read_text(dir / "ours.txt"), "kept\nmore\n");

  // Nothing is written before the close, so the empty file read below was emptied by the open
  // alone.
  ASSERT_EQ(korva::open_write(dir / "ours.txt", WriteMode::truncate, fd), FileStatus::ok);
  fd.reset();
  EXPECT_EQ(korva::test::read_text(dir / "ours.txt"), "");

  // Emptied, then every write at the end: another writer that empties the
  // file after this one opened it leaves no hole before this one's next
  // write.
  put(dir / "trace.txt", "old\n", 0644);
  ASSERT_EQ(korva::open_write(dir / "trace.txt", WriteMode::emptied_append, fd), FileStatus::ok);
  EXPECT_EQ(mode_of(dir / "trace.txt"), 0600);
  EXPECT_EQ(korva::test::read_text(dir / "trace.txt"), "");
  // This moves the position of fd well past the start. Without append, its next write would land
  // there even after the file was emptied, with zero bytes before it.
  ASSERT_EQ(::write(fd.get(), "first, emptied by the other\n", 29), 29);
  UniqueFd other;
  // The second open empties the file while fd is still open on it.
  ASSERT_EQ(korva::open_write(dir / "trace.txt", WriteMode::emptied_append, other), FileStatus::ok);
  ASSERT_EQ(::write(other.get(), "b\n", 2), 2);
  ASSERT_EQ(::write(fd.get(), "a\n", 2), 2);
  EXPECT_EQ(korva::test::read_text(dir / "trace.txt"), "b\na\n");
  other.reset();
  fd.reset();

  korva::FilePtr stream;
  // The truncation above left ours.txt empty, so the appended line is its whole content.
  ASSERT_EQ(korva::open_write_stream(dir / "ours.txt", WriteMode::append, stream), FileStatus::ok);
  std::fputs("line\n", stream.get());
  // The line may still sit in the stream's buffer; closing the stream brings it to the file before
  // it is read back.
  stream.reset();
  EXPECT_EQ(korva::test::read_text(dir / "ours.txt"), "line\n");

  // A file written whole and read back, readable by all: a group-writable
  // file of ours loses only the group's write bit.
  put(dir / "table.bin", "old contents", 0664);
  ASSERT_EQ(korva::open_write_stream(dir / "table.bin", WriteMode::truncate, stream, {0644, true}), FileStatus::ok);
  EXPECT_EQ(mode_of(dir / "table.bin"), 0644);
  std::fputs("new", stream.get());
  // Standard C streams need a repositioning or a flush between writing and reading on the same
  // stream.
  std::rewind(stream.get());
  char back[8] = {};
  // Eight bytes are asked for and three come back, so nothing of the longer old contents is left.
  // The zeroed rest of the array ends the string.
  EXPECT_EQ(std::fread(back, 1, sizeof back, stream.get()), 3u);
  EXPECT_STREQ(back, "new");
  stream.reset();
  put(dir / "private.bin", "x", 0600);
  // The mode passed is a ceiling and not a target: a 0600 file opened with 0644 gains no read
  // bits.
  ASSERT_EQ(korva::open_write(dir / "private.bin", WriteMode::append, fd, {0644, false}), FileStatus::ok);
  EXPECT_EQ(mode_of(dir / "private.bin"), 0600);
}

TEST(SafeOpen, WriteNeverWritesThroughALinkADeviceAFifoOrIntoAnotherUsersFile) {
  TempDir dir("safeopen");
  put(dir / "victim", "precious\n", 0644);
  std::filesystem::create_symlink(dir / "victim", dir / "link");
  // An ordinary creating open would follow this link and make the missing target; the end of the
  // test checks that none appeared.
  std::filesystem::create_symlink(dir / "absent-target", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The mode lets everyone write, so the permission bits give no ground for a refusal and only the
  // owner is left to decide.
  put(dir / "planted", "theirs\n", 0666);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "planted").c_str(), kOtherUser, kOtherUser), 0);
  }
  const struct {
    std::string path;
    FileStatus expected;
  } cases[] = {
      {dir / "link", FileStatus::not_regular}, {dir / "dangling", FileStatus::not_regular},
      {dir / "fifo", FileStatus::not_regular}, {"/dev/null", FileStatus::not_regular},
      {dir / "sub/none", FileStatus::absent},  {dir / "planted", root ? FileStatus::foreign : FileStatus::ok},
  };
  for (const auto& c : cases) {
    // Every mode is tried because an open that truncates does its damage before a single byte is
    // written.
    for (WriteMode mode : {WriteMode::append, WriteMode::truncate, WriteMode::emptied_append}) {
      SCOPED_TRACE(c.path + " mode " + std::to_string(static_cast<int>(mode)));
      // Without root the planted file could not be given away and is simply ours, so there is no
      // refusal to test.
      if (c.expected == FileStatus::ok) continue;
      UniqueFd fd;
      EXPECT_EQ(promptly([&] { return korva::open_write(c.path, mode, fd); }), c.expected);
      EXPECT_FALSE(fd);
    }
  }
  EXPECT_EQ(korva::test::read_text(dir / "victim"), "precious\n");
  // The mode is checked as well as the text, because open_write tightens files of ours: reaching
  // the victim through the link could have turned 0644 into 0600.
  EXPECT_EQ(mode_of(dir / "victim"), 0644);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent-target"));
  if (root) {
    EXPECT_EQ(korva::test::read_text(dir / "planted"), "theirs\n");
    EXPECT_EQ(mode_of(dir / "planted"), 0666);
  }
}

}  // namespace
