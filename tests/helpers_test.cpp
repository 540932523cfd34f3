// The shared helpers: CRC check values, byte-order codecs, coded lengths,
// atomic rewrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <cstring>
#include <vector>

#include "korva/atomic_file.h"
#include "korva/crc16.h"
#include "korva/endian.h"
#include "korva/file_lock.h"
#include "korva/longueur_codee.h"
#include "korva/test_support.h"

namespace {

using korva::test::TempDir;

std::span<const std::uint8_t> bytes(const char* s) {
  return {reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)};
}

TEST(Crc16, CheckValuesOfBothForms) {
  // File form as the table files carry it; link form is CRC-16/KERMIT, whose
  // published check value is 0x2189.
  EXPECT_EQ(korva::crc16_file(bytes("123456789")), 0x7F50);
  EXPECT_EQ(korva::crc16_link(bytes("123456789")), 0x2189);
  EXPECT_EQ(korva::crc16_file({}), 0);
  // Fed in pieces or at once, the register is the same.
  korva::Crc16 c;
  c.update(bytes("1234"));
  c.update(bytes("56789"));
  EXPECT_EQ(c.file_value(), 0x7F50);
  EXPECT_EQ(c.link_value(), 0x2189);
  char hex[4];
  korva::crc16_hex(0x7F50, hex);
  EXPECT_EQ(std::string(hex, 4), "7F50");
}

TEST(Crc16, StreamSkipsTheCrcFieldAndKeepsThePosition) {
  TempDir dir;
  const std::string path = dir / "f";
  korva::test::write_text(path, "XXXX123456789");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 7, SEEK_SET);
  std::uint16_t crc = 0;
  ASSERT_TRUE(korva::crc16_stream(f, 4, crc));
  EXPECT_EQ(crc, 0x7F50);
  EXPECT_EQ(std::ftell(f), 7);
  std::fclose(f);
}

TEST(Endian, ReadsAndWritesBothOrders) {
  std::uint8_t b[8] = {};
  korva::put_be32(b, 0, 0x01020304);
  korva::put_le16(b, 4, 0xA0B0);
  korva::put_be16(b, 6, 0xC0D0);
  const std::uint8_t want[8] = {1, 2, 3, 4, 0xB0, 0xA0, 0xC0, 0xD0};
  EXPECT_EQ(std::memcmp(b, want, 8), 0);
  EXPECT_EQ(korva::get_be32(b), 0x01020304u);
  EXPECT_EQ(korva::get_le32(b), 0x04030201u);
  EXPECT_EQ(korva::get_le16(b, 4), 0xA0B0);
  EXPECT_EQ(korva::get_be16(b, 6), 0xC0D0);
}

TEST(LongueurCodee, EveryFormAgainstTheTestsEncoderAndBack) {
  // The zone writers' bounds and a writer's own (one byte only up to 126).
  struct Bornes {
    korva::BornesLongueur codec;
    korva::test::ZoneLengths modele;
  };
  const Bornes jeux[] = {{korva::kBornesZone, korva::test::kZoneLengths},
                         {{{126, 0xFF, 0xFFFF, 0xFFFFFF}}, {{126, 0xFF, 0xFFFF, 0xFFFFFF}}}};
  for (const Bornes& b : jeux) {
    for (std::uint32_t n : {0u, 1u, 126u, 127u, 128u, 254u, 255u, 256u, 65534u, 65535u, 65536u, 16777214u, 16777215u,
                            16777216u, 0xFFFFFFFFu}) {
      std::uint8_t octets[korva::kTailleLongueurMax] = {};
      const unsigned taille = korva::coder_longueur(n, octets, b.codec);
      ASSERT_EQ(std::vector<std::uint8_t>(octets, octets + taille), korva::test::zone_length(n, b.modele)) << n;
      EXPECT_EQ(taille, korva::taille_longueur(n, b.codec)) << n;
      std::uint32_t lu = 0;
      unsigned lue = 0;
      ASSERT_EQ(korva::lire_longueur(octets, taille, lu, lue), korva::LectureLongueur::kOk) << n;
      EXPECT_EQ(lu, n);
      EXPECT_EQ(lue, taille);
      // One byte short of the marker's count is cut.
      if (taille > 1) {
        EXPECT_EQ(korva::lire_longueur(octets, taille - 1, lu, lue), korva::LectureLongueur::kTronquee);
      }
    }
  }
  // A longer form than needed is written and read as such.
  std::uint8_t octets[5] = {};
  korva::ecrire_longueur(5, 5, octets);
  EXPECT_EQ(std::vector<std::uint8_t>(octets, octets + 5), korva::test::hex("84 00 00 00 05"));
  // 0x80 alone is the length 128; a marker of five bytes is refused.
  std::uint32_t lu = 0;
  unsigned lue = 0;
  const std::uint8_t quatreVingts[] = {0x80};
  ASSERT_EQ(korva::lire_longueur(quatreVingts, 1, lu, lue), korva::LectureLongueur::kOk);
  EXPECT_EQ(lu, 128u);
  const std::uint8_t cinq[] = {0x85, 0, 0, 0, 0, 1};
  EXPECT_EQ(korva::lire_longueur(cinq, sizeof cinq, lu, lue), korva::LectureLongueur::kTropDOctets);
}

TEST(AtomicFile, ReplacesWholeOrLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir / "v.txt";
  korva::test::write_text(path, "old");
  EXPECT_EQ(korva::write_file_atomic(path, "new content", 0600), korva::AtomicResult::ok);
  EXPECT_EQ(korva::test::read_text(path), "new content");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  {  // Abandoned: the target keeps its content and no temporary file is left.
    korva::AtomicFile f(path);
    ASSERT_NE(f.open(), nullptr);
    ASSERT_TRUE(f.write("half", 4));
  }
  EXPECT_EQ(korva::test::read_text(path), "new content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // A target in a missing directory cannot be created.
  EXPECT_EQ(korva::write_file_atomic(dir / "none/x", "x"), korva::AtomicResult::create_failed);
  // A directory in the target's place: the rename fails and nothing is left.
  std::filesystem::create_directory(dir / "d");
  korva::test::write_text(dir / "d/f", "keep");
  EXPECT_EQ(korva::write_file_atomic(dir / "d", "x"), korva::AtomicResult::rename_failed);
  EXPECT_EQ(korva::test::read_text(dir / "d/f"), "keep");
}

// The process umask is shared by every thread: the rewrite never sets it
// (another thread's file created in between would get mode 0666). The kernel
// applies it to the new file; a mode asked is set on the file itself. Calls
// to umask are counted here, in place of the C library's.
std::atomic<int> g_appelsUmask{0};

TEST(AtomicFile, NeverTouchesTheUmask) {
  TempDir dir;
  const mode_t ancien = static_cast<mode_t>(::syscall(SYS_umask, 027));
  g_appelsUmask = 0;
  EXPECT_EQ(korva::write_file_atomic(dir / "a", "x"), korva::AtomicResult::ok);
  EXPECT_EQ(korva::write_file_atomic(dir / "b", "y", 0644), korva::AtomicResult::ok);
  EXPECT_EQ(g_appelsUmask.load(), 0);
  ::syscall(SYS_umask, ancien);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // 0666 under umask 027
  ASSERT_EQ(::stat((dir / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // asked: set whatever the umask
}

// A file already holding the bytes is left alone; a link or a FIFO in its
// place is neither followed nor waited on: a regular file replaces it.
TEST(AtomicFile, UnchangedFileIsLeftAndWhatIsNoPlainFileReplaced) {
  TempDir dir("atomic");
  const std::string path = dir / "1.adm";
  korva::test::write_text(path, "v1");
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  EXPECT_EQ(korva::write_file_atomic_if_changed(path, "v1", 0644), korva::AtomicResult::ok);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  const std::string elsewhere = dir / "elsewhere";
  korva::test::write_text(elsewhere, "v1");
  const std::string link = dir / "2.adm";
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  const std::string fifo = dir / "3.adm";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& p : {link, fifo}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(korva::write_file_atomic_if_changed(p, "v1", 0644), korva::AtomicResult::ok);
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(korva::test::read_text(p), "v1");
  }
}

// Modes the files of the rewrite had just before each change of mode
// (recorded by the fchmod below), and whether one was writable by group or
// others.
std::atomic<bool> g_fchmodOuvert{false};

// Under umask 0 and 022 (set in a child process: the umask is the whole
// process's), no file the rewrite makes is at any moment writable by group
// or others when its final mode is not: neither the temporary as created,
// nor as open, nor the file it becomes. Mode -1 never gives such a file.
TEST(AtomicFile, NoMomentWritableByOthers) {
  for (const mode_t masque : {mode_t{0}, mode_t{022}}) {
    for (const int mode : {-1, 0644, 0600}) {
      SCOPED_TRACE(testing::Message() << "umask " << masque << " mode " << mode);
      TempDir dir;
      const std::string path = dir / "korva.ini";
      const pid_t fils = ::fork();
      ASSERT_GE(fils, 0);
      if (fils == 0) {
        ::syscall(SYS_umask, masque);
        g_fchmodOuvert = false;
        korva::AtomicFile f(path, mode);
        std::FILE* flux = f.open();
        if (flux == nullptr) ::_exit(10);
        struct stat st {};
        if (::fstat(::fileno(flux), &st) != 0 || (st.st_mode & 022) != 0) ::_exit(11);
        if (!f.write("x", 1) || f.commit() != korva::AtomicResult::ok) ::_exit(12);
        if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 022) != 0) ::_exit(13);
        if (mode >= 0 && (st.st_mode & 07777) != static_cast<mode_t>(mode)) ::_exit(14);
        ::_exit(g_fchmodOuvert ? 15 : 0);
      }
      int etat = 0;
      ASSERT_EQ(::waitpid(fils, &etat, 0), fils);
      ASSERT_TRUE(WIFEXITED(etat));
      EXPECT_EQ(WEXITSTATUS(etat), 0);
    }
  }
}

// Names in the directory but the target's.
std::vector<std::string> autresNoms(const TempDir& dir, const std::string& cible) {
  std::vector<std::string> noms;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename() != cible) noms.push_back(e.path().filename().string());
  std::sort(noms.begin(), noms.end());
  return noms;
}

// A temporary carries a mark no copy named by hand carries, and is held from
// its creation to its rename: the clean-up of abandoned temporaries leaves a
// running rewrite's alone (which then succeeds) and every copy kept by hand,
// and removes those of a process killed mid-way.
TEST(AtomicFile, TemporariesMarkedHeldAndRemovedOnlyWhenAbandoned) {
  TempDir dir;
  const std::string cible = "modifref.vkd";
  const std::string path = dir / cible;
  korva::test::write_text(path, "old");
  const std::vector<std::string> copies = {"modifref.vkd.202401021530", "modifref.vkd.sauvegarde01",
                                           "modifref.vkd.Ab3dE9xQ2mPz", "modifref.vkd.tmp", "modifref.vkd~"};
  for (const auto& nom : copies) {
    korva::test::write_text(dir / nom, "a garder");
    EXPECT_FALSE(korva::is_rewrite_temporary(nom, cible)) << nom;
  }
  std::vector<std::string> retires;
  const auto nettoyer = [&] {
    korva::remove_abandoned_temporaries(dir.str(), {cible}, [&](const std::string& nom) { retires.push_back(nom); });
  };

  {  // Running: marked, kept by the clean-up, renamed afterwards.
    korva::AtomicFile f(path);
    ASSERT_NE(f.open(), nullptr);
    ASSERT_TRUE(f.write("new", 3));
    std::vector<std::string> noms = autresNoms(dir, cible);
    ASSERT_EQ(noms.size(), copies.size() + 1);
    std::string temporaire;
    for (const auto& n : noms)
      if (std::find(copies.begin(), copies.end(), n) == copies.end()) temporaire = n;
    EXPECT_TRUE(korva::is_rewrite_temporary(temporaire, cible)) << temporaire;
    EXPECT_FALSE(korva::is_rewrite_temporary(temporaire, "autre.vkd"));
    nettoyer();
    EXPECT_TRUE(retires.empty());
    EXPECT_EQ(f.commit(), korva::AtomicResult::ok);
  }
  EXPECT_EQ(korva::test::read_text(path), "new");

  // Killed mid-way (no destructor runs): its temporaries go, the copies stay.
  for (int i = 0; i < 2; ++i) {
    const pid_t fils = ::fork();
    ASSERT_GE(fils, 0);
    if (fils == 0) {
      static korva::AtomicFile f(path);
      ::_exit(f.open() != nullptr && f.write("half", 4) && std::fflush(f.stream()) == 0 ? 0 : 1);
    }
    int etat = 0;
    ASSERT_EQ(::waitpid(fils, &etat, 0), fils);
    ASSERT_TRUE(WIFEXITED(etat));
    ASSERT_EQ(WEXITSTATUS(etat), 0);
  }
  EXPECT_EQ(autresNoms(dir, cible).size(), copies.size() + 2);
  nettoyer();
  EXPECT_EQ(retires.size(), 2u);
  std::vector<std::string> attendues = copies;
  std::sort(attendues.begin(), attendues.end());
  EXPECT_EQ(autresNoms(dir, cible), attendues);
  EXPECT_EQ(korva::test::read_text(path), "new");
}

TEST(AtomicFile, VersionFilesAreNamedByComponent) {
  TempDir dir;
  EXPECT_EQ(korva::version_file_path("/w", 38), "/w/38.adm");
  EXPECT_EQ(korva::version_file_path("/w/", 38), "/w/38.adm");
  ASSERT_EQ(korva::write_version_file(dir.str(), 92, "0503"), korva::AtomicResult::ok);
  EXPECT_EQ(korva::test::read_text(dir / "92.adm"), "0503");
  for (const char* nom : {"92.adm", "7.adm", "300.adm"}) EXPECT_TRUE(korva::is_version_file_name(nom)) << nom;
  for (const char* nom : {".adm", "abc.adm", "9a.adm", "92.adm~", "92.ADM", "92.adm.korva-tmp.Ab3dE9xQ2mPz", "92"})
    EXPECT_FALSE(korva::is_version_file_name(nom)) << nom;
}

}  // namespace

namespace {

// The register a bit at a time, as the files' CRC is defined.
std::uint16_t crc_bitwise(std::span<const std::uint8_t> bytes, bool link) {
  std::uint32_t reg = 0;
  auto shift = [&reg] { reg = (reg & 1u) ? (reg >> 1) ^ 0x8408u : reg >> 1; };
  for (std::uint8_t b : bytes) {
    reg |= std::uint32_t{b} << 16;
    for (int i = 0; i < 8; ++i) shift();
  }
  if (link) {
    for (int i = 0; i < 16; ++i) shift();
    return static_cast<std::uint16_t>(reg);
  }
  return static_cast<std::uint16_t>(((reg >> 8) & 0xFF) | ((reg & 0xFF) << 8));
}

TEST(Crc16, ByteTableMatchesTheBitwiseRegister) {
  std::vector<std::uint8_t> data;
  std::uint32_t seed = 12345;
  for (int n = 0; n < 2000; ++n) {
    seed = seed * 1103515245u + 12345u;
    data.push_back(static_cast<std::uint8_t>(seed >> 16));
    if (n % 97 == 0 || n < 20) {
      EXPECT_EQ(korva::crc16_file(data), crc_bitwise(data, false)) << n;
      EXPECT_EQ(korva::crc16_link(data), crc_bitwise(data, true)) << n;
    }
  }
  // Fed in pieces of every length from 1 to 23 (eight bytes a step, then
  // the rest a byte a step), the register is the bitwise one.
  for (std::size_t piece = 1; piece < 24; ++piece) {
    korva::Crc16 c;
    for (std::size_t i = 0; i < data.size(); i += piece)
      c.update(std::span<const std::uint8_t>(data.data() + i, std::min(piece, data.size() - i)));
    EXPECT_EQ(c.file_value(), crc_bitwise(data, false)) << piece;
    EXPECT_EQ(c.link_value(), crc_bitwise(data, true)) << piece;
  }
}

// The folding way (sixteen bytes a step by carry-less products, where the
// processor has them) and the table give the bitwise register for every
// length around the folding's blocks, any start and register before.
TEST(Crc16, FoldingMatchesTheTableAndTheBitwiseRegister) {
  std::vector<std::uint8_t> data(1200);
  std::uint32_t seed = 777;
  for (auto& b : data) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  if (!korva::detail::crc16_pliage_disponible()) GTEST_LOG_(INFO) << "no carry-less product: the table alone";
  for (std::size_t debut : {0u, 1u, 7u}) {
    const std::span<const std::uint8_t> avant(data.data(), debut);
    const std::uint32_t reg = korva::detail::crc16_table(0, data.data(), debut);
    for (std::size_t n = 0; debut + n <= data.size(); n += (n < 300 ? 1 : 37)) {
      const std::span<const std::uint8_t> tout(data.data(), debut + n);
      const std::uint32_t plie = korva::detail::crc16_update(reg, data.data() + debut, n);
      EXPECT_EQ(plie, korva::detail::crc16_table(reg, data.data() + debut, n)) << debut << "+" << n;
      korva::Crc16 c;
      c.update(avant);
      c.update(std::span<const std::uint8_t>(data.data() + debut, n));
      EXPECT_EQ(c.file_value(), crc_bitwise(tout, false)) << debut << "+" << n;
      EXPECT_EQ(c.link_value(), crc_bitwise(tout, true)) << debut << "+" << n;
    }
  }
}

#ifdef KORVA_CRC16_FOLD
// Each folding way on its own, whichever the dispatcher would pick, where the
// processor has it: 16 bytes a step (from 64 bytes) and 32 bytes a step (from
// 256), against the table, over lengths around their 64- and 128-byte rounds.
TEST(Crc16, EachFoldingWayMatchesTheTable) {
  std::vector<std::uint8_t> data(3000);
  std::uint32_t seed = 4242;
  for (auto& b : data) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  struct Facon {
    const char* nom;
    bool disponible;
    std::uint32_t (*plier)(std::uint32_t, const std::uint8_t*, std::size_t);
    std::size_t minimum;
  };
  const Facon facons[] = {
      {"16 bytes", korva::detail::crc16_pliage_disponible(), &korva::detail::crc16_plie, 64},
      {"32 bytes", korva::detail::crc16_pliage_large_disponible(), &korva::detail::crc16_plie_large, 256},
  };
  for (const Facon& f : facons) {
    if (!f.disponible) {
      GTEST_LOG_(INFO) << "not on this processor: folding " << f.nom << " a step";
      continue;
    }
    for (std::size_t debut : {0u, 3u}) {
      for (std::uint32_t reg : {0u, 0xBEEFu}) {
        for (std::size_t n = f.minimum; debut + n <= data.size(); n += (n < 700 ? 1 : 61)) {
          EXPECT_EQ(f.plier(reg, data.data() + debut, n), korva::detail::crc16_table(reg, data.data() + debut, n))
              << f.nom << " " << debut << "+" << n << " from " << reg;
        }
      }
    }
  }
}
#endif

// Bytes gathered into one ring of a period give the register of the bytes
// themselves from 0: pieces below two periods (not superposed), at whole
// periods, past them, and the read block's size, the ring's place going
// round between them.
TEST(Crc16, BytesGatheredIntoOnePeriodGiveTheirRegister) {
  constexpr std::size_t T = korva::detail::kCrc16Periode;
  EXPECT_EQ(korva::detail::crc16_x_puissance(8 * T), 0x8000u);  // x^(8T) is 1
  if (!korva::detail::crc16_avx2_disponible()) GTEST_SKIP() << "not on this processor: gathering periods";
  const std::size_t morceaux[] = {2 * T - 1, 2 * T, 2 * T + 1, 3 * T + 63, 3 * T + 64, 8 * T + 8, 10 * T + 100, 5};
  std::size_t total = 0;
  for (std::size_t n : morceaux) total += n;
  std::vector<std::uint8_t> data(total);
  std::uint32_t seed = 77;
  for (auto& b : data) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  std::vector<std::uint8_t> ecrase = data, anneau(T);
  korva::detail::Crc16Anneau ring(anneau.data());
  std::size_t fait = 0;
  for (std::size_t n : morceaux) {
    ring.ajouter(ecrase.data() + fait, n);
    fait += n;
    EXPECT_EQ(ring.registre(), korva::detail::crc16_table(0, data.data(), fait)) << fait;
  }
}

// A stream read in several blocks: the CRC of its bytes for lengths around
// the blocks' and the periods' edges, and a last block of more than one
// period but less than two.
TEST(Crc16, LongStreamsGiveTheCrcOfTheirBytes) {
  TempDir dir;
  const std::string path = dir / "f";
  std::vector<std::uint8_t> data(600000);
  std::uint32_t seed = 31;
  for (auto& b : data) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  constexpr std::size_t periode = 32767, bloc = 262144;
  for (std::size_t taille : {std::size_t{5}, bloc + 3, bloc + 4, bloc + 5, 8 * periode + 4, 8 * periode + 5,
                             bloc + periode + 104, 2 * bloc + 4, data.size()}) {
    korva::test::write_file(path, data.data(), taille);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::uint16_t crc = 0;
    EXPECT_TRUE(korva::crc16_stream(f, 4, crc));
    std::fclose(f);
    EXPECT_EQ(crc, crc_bitwise(std::span<const std::uint8_t>(data.data() + 4, taille - 4), false)) << taille;
  }
  // From other bytes than the fifth: on a page's edge, past it, past the
  // first block, at and past the end (no bytes).
  const std::size_t taille = bloc + 10000;
  korva::test::write_file(path, data.data(), taille);
  for (std::size_t depuis :
       {std::size_t{0}, std::size_t{4095}, std::size_t{4096}, std::size_t{5000}, bloc + 4100, taille, taille + 10}) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::uint16_t crc = 1;
    EXPECT_TRUE(korva::crc16_stream(f, static_cast<long>(depuis), crc));
    std::fclose(f);
    const std::size_t debut = depuis < taille ? depuis : taille;
    EXPECT_EQ(crc, crc_bitwise(std::span<const std::uint8_t>(data.data() + debut, taille - debut), false)) << depuis;
  }
}

// Two processes adding one to a number in a file 300 times each, every
// read-change-write under the lock: none is lost, though each holder removes
// the lock file before it lets go (a waiter on the removed file starts
// again). The lock file goes with the last holder; its name is no rewrite's
// temporary.
TEST(FileLock, SerialisesReadChangeWriteBetweenProcesses) {
  TempDir dir;
  const std::string compteur = dir / "compteur";
  korva::test::write_text(compteur, "0");
  const std::string verrou = korva::lock_file_path(compteur);
  EXPECT_EQ(verrou, dir / "compteur.korva-lock");
  EXPECT_FALSE(korva::is_rewrite_temporary("compteur.korva-lock", "compteur"));
  pid_t fils[2] = {};
  for (pid_t& f : fils) {
    f = ::fork();
    ASSERT_GE(f, 0);
    if (f == 0) {
      for (int i = 0; i < 300; ++i) {
        korva::FileLock l;
        if (l.take(verrou, std::chrono::seconds(10)) != korva::LockResult::held) ::_exit(1);
        const int n = std::stoi(korva::test::read_text(compteur));
        if (korva::write_file_atomic(compteur, std::to_string(n + 1)) != korva::AtomicResult::ok) ::_exit(2);
      }
      ::_exit(0);
    }
  }
  for (pid_t f : fils) {
    int etat = 0;
    ASSERT_EQ(::waitpid(f, &etat, 0), f);
    EXPECT_TRUE(WIFEXITED(etat) && WEXITSTATUS(etat) == 0);
  }
  EXPECT_EQ(korva::test::read_text(compteur), "600");
  EXPECT_FALSE(std::filesystem::exists(verrou));
}

// A holder makes a taker wait until its deadline, then answer busy; a lock
// file a killed holder left is taken; a link, a file open to others or
// another user's is refused with its reason and left as it is.
TEST(FileLock, DeadlineLeftOverFileAndRefusals) {
  TempDir dir;
  const std::string verrou = dir / "f.korva-lock";
  {
    korva::FileLock tenu;
    ASSERT_EQ(tenu.take(verrou, std::chrono::milliseconds(0)), korva::LockResult::held);
    struct stat st {};
    ASSERT_EQ(::lstat(verrou.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    korva::FileLock autre;
    const auto debut = std::chrono::steady_clock::now();
    EXPECT_EQ(autre.take(verrou, std::chrono::milliseconds(50)), korva::LockResult::busy);
    const auto duree = std::chrono::steady_clock::now() - debut;
    EXPECT_GE(duree, std::chrono::milliseconds(50));
    EXPECT_LT(duree, std::chrono::seconds(2));
  }
  korva::test::write_text(verrou, "");  // left by a killed holder
  ASSERT_EQ(::chmod(verrou.c_str(), 0600), 0);
  {
    korva::FileLock l;
    EXPECT_EQ(l.take(verrou, std::chrono::milliseconds(0)), korva::LockResult::held);
  }
  EXPECT_FALSE(std::filesystem::exists(verrou));

  const std::string cible = dir / "cible";
  korva::test::write_text(cible, "a garder");
  struct Cas {
    const char* nom;
    bool lien;
    mode_t mode;
    uid_t proprietaire;
    korva::FileStatus raison;
  } cas[] = {
      {"lien", true, 0600, 0, korva::FileStatus::not_regular},
      {"modifiable par d'autres", false, 0622, 0, korva::FileStatus::unprotected},
      {"lisible par le groupe", false, 0640, 0, korva::FileStatus::unprotected},
      {"d'un autre", false, 0600, 65534, korva::FileStatus::foreign},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    if (c.proprietaire != 0 && ::geteuid() != 0) continue;
    if (c.lien) {
      ASSERT_EQ(::symlink(cible.c_str(), verrou.c_str()), 0);
    } else {
      korva::test::write_text(verrou, "");
      ASSERT_EQ(::chmod(verrou.c_str(), c.mode), 0);
      if (c.proprietaire != 0) {
        ASSERT_EQ(::chown(verrou.c_str(), c.proprietaire, c.proprietaire), 0);
      }
    }
    struct stat avant {};
    ASSERT_EQ(::lstat(verrou.c_str(), &avant), 0);
    korva::FileLock l;
    EXPECT_EQ(l.take(verrou, std::chrono::milliseconds(0)), korva::LockResult::refused);
    EXPECT_EQ(l.file_status(), c.raison);
    l.release();
    struct stat apres {};
    ASSERT_EQ(::lstat(verrou.c_str(), &apres), 0);
    EXPECT_EQ(apres.st_mode, avant.st_mode);
    EXPECT_EQ(apres.st_ino, avant.st_ino);
    ASSERT_EQ(::unlink(verrou.c_str()), 0);
  }
  EXPECT_EQ(korva::test::read_text(cible), "a garder");
}

}  // namespace

// Counts the calls and sets the umask as the C library would.
extern "C" mode_t umask(mode_t masque) {
  ++g_appelsUmask;
  return static_cast<mode_t>(::syscall(SYS_umask, masque));
}

// Notes whether the file was writable by group or others before its mode
// changes, then changes it as the C library would.
extern "C" int fchmod(int fd, mode_t mode) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 022) != 0) g_fchmodOuvert = true;
  return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}
