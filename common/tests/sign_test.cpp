// Signatures: messages against OpenSSL's own PKCS #1 v1.5 MD5 signatures,
// signed binary table files, and key files that must be refused. The test
// key pair is made when the test runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "commod_testutil.h"

using namespace testutil;

namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A 1024-bit test key pair, its records and its files.
struct CleTest {
  Pkey cle{EVP_RSA_gen(1024), &EVP_PKEY_free};
  MC_ClePriveeRSA privee{};
  MC_ClePubliqueRSA publique{};
  std::vector<uint8_t> fichierPrive;  // "1024" and the 704 key bytes

  CleTest() {
    EXPECT_TRUE(cle);
    auto nombre = [&](const char* nom, uint8_t* out, int largeur) {
      BIGNUM* bn = nullptr;
      ASSERT_TRUE(EVP_PKEY_get_bn_param(cle.get(), nom, &bn));
      ASSERT_EQ(BN_bn2binpad(bn, out, largeur), largeur);
      BN_clear_free(bn);
    };
    privee.bits = publique.bits = 1024;
    nombre(OSSL_PKEY_PARAM_RSA_N, privee.modulus, 128);
    nombre(OSSL_PKEY_PARAM_RSA_E, privee.publicExponent, 128);
    nombre(OSSL_PKEY_PARAM_RSA_D, privee.exponent, 128);
    nombre(OSSL_PKEY_PARAM_RSA_FACTOR1, privee.prime[0], 64);
    nombre(OSSL_PKEY_PARAM_RSA_FACTOR2, privee.prime[1], 64);
    nombre(OSSL_PKEY_PARAM_RSA_EXPONENT1, privee.primeExponent[0], 64);
    nombre(OSSL_PKEY_PARAM_RSA_EXPONENT2, privee.primeExponent[1], 64);
    nombre(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, privee.coefficient, 64);
    std::memcpy(publique.modulus, privee.modulus, 128);
    std::memcpy(publique.exponent, privee.publicExponent, 128);
    fichierPrive = {'1', '0', '2', '4'};
    const uint8_t* octets = reinterpret_cast<const uint8_t*>(&privee) + 4;
    fichierPrive.insert(fichierPrive.end(), octets, octets + 704);
  }

  void ecrirePrivee(const fs::path& p, const std::vector<uint8_t>& octets, mode_t mode = 0600) const {
    ::unlink(p.c_str());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, octets.data(), octets.size()), static_cast<ssize_t>(octets.size()));
    ::fchmod(fd, mode);
    ::close(fd);
  }
  void ecrirePublique(const fs::path& p) const {
    FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_TRUE(f);
    ASSERT_TRUE(PEM_write_PUBKEY(f, cle.get()));
    std::fclose(f);
  }
};

std::vector<uint8_t> md5(const std::string& s) {
  std::vector<uint8_t> d(16);
  unsigned int n = 0;
  EXPECT_TRUE(EVP_Digest(s.data(), s.size(), d.data(), &n, EVP_md5(), nullptr));
  return d;
}

TEST(SignatureMessage, IsThePkcs1Md5SignatureAndVerifies) {
  CleTest k;
  const std::string message = "Lot 0042 du 2024-01-01";
  uint8_t sig[MC_TAILLE_SIGNATURE];
  ASSERT_EQ(MC_usCalculerSignatureMessage(reinterpret_cast<const uint8_t*>(message.data()),
                                          static_cast<uint32_t>(message.size()), k.privee, sig),
            0);
  // The public operation gives back the PKCS #1 v1.5 block of the MD5
  // DigestInfo.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(k.cle.get(), nullptr),
                                                                  &EVP_PKEY_CTX_free);
  ASSERT_GT(EVP_PKEY_verify_recover_init(ctx.get()), 0);
  ASSERT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 0);
  uint8_t bloc[128];
  size_t lg = sizeof bloc;
  ASSERT_GT(EVP_PKEY_verify_recover(ctx.get(), bloc, &lg, sig, sizeof sig), 0);
  ASSERT_EQ(lg, 128u);
  std::vector<uint8_t> attendu = {0x00, 0x01};
  attendu.insert(attendu.end(), 128 - 3 - 18 - 16, 0xFF);
  attendu.push_back(0x00);
  const uint8_t digestInfo[] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
  attendu.insert(attendu.end(), std::begin(digestInfo), std::end(digestInfo));
  auto d = md5(message);
  attendu.insert(attendu.end(), d.begin(), d.end());
  EXPECT_EQ(std::vector<uint8_t>(bloc, bloc + 128), attendu);

  auto verifier = [&](const std::string& m, const uint8_t* s) {
    return MC_usVerifierSignatureMessage(reinterpret_cast<const uint8_t*>(m.data()), static_cast<uint32_t>(m.size()),
                                         k.publique, s);
  };
  EXPECT_EQ(verifier(message, sig), 0);
  EXPECT_NE(verifier(message + " ", sig), 0);
  sig[5] ^= 0x40;
  EXPECT_NE(verifier(message, sig), 0);
  // Another key does not verify it either.
  CleTest autre;
  sig[5] ^= 0x40;
  EXPECT_NE(MC_usVerifierSignatureMessage(reinterpret_cast<const uint8_t*>(message.data()),
                                          static_cast<uint32_t>(message.size()), autre.publique, sig),
            0);
}

class FichierSigneTest : public ::testing::Test {
 protected:
  TempDir dir;
  CleTest k;
  fs::path cle = dir / "test.cle";
  std::unique_ptr<ConfigurationKorva> config;

  // The verification key is taken only from the configuration directory:
  // each test process has its own file there.
  const std::string nomPem = "cle-commod-" + std::to_string(::getpid()) + ".pem";
  const fs::path pem = fs::path(KORVA_ETC_DIR) / nomPem;

  void SetUp() override {
    k.ecrirePrivee(cle, k.fichierPrive);
    config = std::make_unique<ConfigurationKorva>("[commun]\nclepublique=" + nomPem + "\n");
    k.ecrirePublique(pem);
    fs::permissions(pem, fs::perms(0644));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(pem, ec);
  }

  uint16_t creer(const char* nom, uint16_t controle, const fs::path& clePrivee) {
    auto e = entete(nom);
    uint16_t f = 0;
    EXPECT_EQ(MC_usCreerFichierBinaire(dir.str().c_str(), nom, controle, &e, &f), 0);
    ecrireDictionnaire(f);
    return MC_usLibererFichierBinaire(f, clePrivee.c_str());
  }

  uint16_t ouvrir(const char* nom, uint16_t& f) {
    T_EnteteFichierBinaire e;
    return MC_usInitialiserFichierBinaire(dir.str().c_str(), nom, MC_CONTROLE_SIGNATURE, &f, &e);
  }
};

TEST_F(FichierSigneTest, VerifiesAndFailsAfterAnyOneByteChange) {
  ASSERT_EQ(creer("scripts.nkl", MC_CONTROLE_SIGNATURE, cle), 0);
  ASSERT_EQ(creer("clair.nkl", MC_CONTROLE_AUCUN, cle), 0);
  const auto signe = read_file(dir / "scripts.nkl");
  const auto clair = read_file(dir / "clair.nkl");
  ASSERT_EQ(signe.size(), clair.size() + 128);
  EXPECT_EQ(std::string(signe.begin(), signe.begin() + 4), "0000");

  uint16_t f = 0;
  ASSERT_EQ(ouvrir("scripts.nkl", f), 0);
  MC_EnteteTable t;
  ASSERT_EQ(MC_usRechercherTable(f, "TVALEUR", &t), 0);
  // The search stops before the signature.
  EXPECT_EQ(MC_usRechercherTable(f, "ABSENTE", &t), 0xF805);
  MC_usLibererFichierBinaire(f, nullptr);

  for (std::size_t i = 0; i < signe.size(); ++i) {
    auto v = signe;
    v[i] ^= 0x01;
    write_file(dir / "scripts.nkl", v);
    f = 0;
    uint16_t cr = ouvrir("scripts.nkl", f);
    if (i < 4) {
      EXPECT_EQ(cr, 0) << "byte " << i << ": the CRC field is not signed";
    } else if (i >= 5 && i < 17) {
      EXPECT_NE(cr, 0) << "byte " << i;  // the name: 0xF660 before the signature
    } else if (i < 70) {
      // The rest of the header line: a broken line end may also end its
      // parse (0xF640).
      EXPECT_TRUE(cr == 0xF630 || cr == 0xF640) << "byte " << i << " cr " << std::hex << cr;
    } else {
      EXPECT_EQ(cr, 0xF630) << "byte " << i;
    }
    if (f) MC_usLibererFichierBinaire(f, nullptr);
  }
}

TEST_F(FichierSigneTest, ReadsServeTheVerifiedBytes) {
  ASSERT_EQ(creer("scripts.nkl", MC_CONTROLE_SIGNATURE, cle), 0);
  uint16_t f = 0;
  ASSERT_EQ(ouvrir("scripts.nkl", f), 0);
  // The file changes on disk after the check.
  auto v = read_file(dir / "scripts.nkl");
  const std::size_t oui = v.size() - 128 - 7;
  ASSERT_EQ(std::string(v.begin() + oui, v.begin() + oui + 3), "OUI");
  v[oui] = 'X';
  write_file(dir / "scripts.nkl", v);
  MC_EnteteTable t;
  ASSERT_EQ(MC_usRechercherTable(f, "TVALEUR", &t), 0);
  char* texte = nullptr;
  ASSERT_EQ(MC_usLireChaineVariable(f, &texte), 0);
  EXPECT_STREQ(texte, "OUI");
  MC_Liberer(texte);
  MC_usLibererFichierBinaire(f, nullptr);
}

TEST_F(FichierSigneTest, ShortFilesAndBadKeysAreRefused) {
  // Shorter than a signature and the CRC field.
  std::string court = "0000 court.nkl     0100       20240101 0100       TEST       c\r\n\x1A";
  court.resize(131, 'x');
  write_text(dir / "court.nkl", court);
  uint16_t f = 0;
  EXPECT_EQ(ouvrir("court.nkl", f), 0xF630);
  if (f) MC_usLibererFichierBinaire(f, nullptr);

  struct Cas {
    const char* quoi;
    std::vector<uint8_t> octets;
    mode_t mode;
  };
  auto tronque = k.fichierPrive;
  tronque.pop_back();
  auto long_ = k.fichierPrive;
  long_.push_back(0);
  auto bits = k.fichierPrive;
  bits[0] = '2';
  const Cas cas[] = {{"readable by others", k.fichierPrive, 0644},
                     {"readable by the group", k.fichierPrive, 0640},
                     {"one byte short", tronque, 0600},
                     {"one byte more", long_, 0600},
                     {"not 1024 bits", bits, 0600},
                     {"empty", {}, 0600}};
  for (const Cas& c : cas) {
    fs::path p = dir / "mauvaise.cle";
    k.ecrirePrivee(p, c.octets, c.mode);
    MC_ClePriveeRSA lue;
    EXPECT_EQ(MC_usLireClePrivee(p.c_str(), &lue), 0xF610) << c.quoi;
    // Closing a file to sign with it reports the failure and frees the number.
    EXPECT_EQ(creer("x.nkl", MC_CONTROLE_SIGNATURE, p), 0xF610) << c.quoi;
  }
  MC_ClePriveeRSA lue;
  EXPECT_EQ(MC_usLireClePrivee((dir / "absente.cle").c_str(), &lue), 0xF610);
  // A FIFO in the key's place is refused at once, not waited on.
  ASSERT_EQ(::mkfifo((dir / "tube.cle").c_str(), 0600), 0);
  EXPECT_EQ(MC_usLireClePrivee((dir / "tube.cle").c_str(), &lue), 0xF610);
  ASSERT_EQ(MC_usLireClePrivee(cle.c_str(), &lue), 0);
  EXPECT_EQ(std::memcmp(&lue, &k.privee, sizeof lue), 0);

  // The verification key comes from the configured file.
  std::unique_ptr<MC_ClePubliqueRSA, decltype(&MC_Liberer)> pub(MC_LireClePublique(), &MC_Liberer);
  ASSERT_TRUE(pub);
  EXPECT_EQ(std::memcmp(pub.get(), &k.publique, sizeof k.publique), 0);
  // Without it nothing verifies.
  ASSERT_EQ(creer("scripts.nkl", MC_CONTROLE_SIGNATURE, cle), 0);
  fs::remove(pem);
  EXPECT_EQ(MC_LireClePublique(), nullptr);
  EXPECT_EQ(ouvrir("scripts.nkl", f), MC_CR_CLE_VERIFICATION);
  if (f) MC_usLibererFichierBinaire(f, nullptr);
}

// A verification key that cannot be had, or that someone else than root or
// the running user could have put or changed (the key file, or "korva.ini"
// that names it), verifies nothing: the open says so with its own status,
// not the status of a tampered file, and the trace names the file and why,
// in one line. Run as root (as in CI) for the foreign-owner cases.
TEST_F(FichierSigneTest, VerificationKeyMissingOrUnsafeHasItsOwnStatus) {
  ASSERT_EQ(creer("scripts.nkl", MC_CONTROLE_SIGNATURE, cle), 0);
  k.ecrirePublique(dir / "dehors.pem");
  const bool root = ::geteuid() == 0;
  const fs::path ini = ConfigurationKorva::chemin();
  struct Cas {
    const char* quoi;
    std::function<void()> preparer;
    const char* fichierTrace;
    bool seulementRoot = false;
  };
  const std::string nomIni = "korva.ini";
  const Cas cas[] = {
      {"missing", [&] { fs::remove(pem); }, nomPem.c_str()},
      {"not a key", [&] { write_text(pem, "pas une cle\n"); }, nomPem.c_str()},
      {"group-writable", [&] { fs::permissions(pem, fs::perms(0664)); }, nomPem.c_str()},
      {"writable by others", [&] { fs::permissions(pem, fs::perms(0646)); }, nomPem.c_str()},
      {"another owner", [&] { ASSERT_EQ(::chown(pem.c_str(), 4242, 4242), 0); }, nomPem.c_str(), true},
      {"a link",
       [&] {
         fs::remove(pem);
         fs::create_symlink(dir / "dehors.pem", pem);
       },
       nomPem.c_str()},
      {"a fifo",
       [&] {
         fs::remove(pem);
         ASSERT_EQ(::mkfifo(pem.c_str(), 0644), 0);
       },
       nomPem.c_str()},
      {"outside the configuration directory",
       [&] { write_text(ini, "[commun]\nclepublique=" + (dir / "dehors.pem") + "\n"); }, "dehors.pem"},
      {"climbing out of it", [&] { write_text(ini, "[commun]\nclepublique=../" + nomPem + "\n"); }, nomPem.c_str()},
      {"korva.ini group-writable", [&] { fs::permissions(ini, fs::perms(0664)); }, nomIni.c_str()},
      {"korva.ini of another owner", [&] { ASSERT_EQ(::chown(ini.c_str(), 4242, 4242), 0); }, nomIni.c_str(), true},
  };
  const fs::path trace = dir / "trace.txt";
  for (const Cas& c : cas) {
    if (c.seulementRoot && !root) continue;
    // The good state first: it verifies.
    std::error_code ec;
    fs::remove(pem, ec);
    k.ecrirePublique(pem);
    fs::permissions(pem, fs::perms(0644));
    fs::remove(ini, ec);  // a new file: ours again
    write_text(ini, "[commun]\nclepublique=" + nomPem + "\n");
    fs::permissions(ini, fs::perms(0644));
    uint16_t f = 0;
    ASSERT_EQ(ouvrir("scripts.nkl", f), 0) << c.quoi;
    MC_usLibererFichierBinaire(f, nullptr);

    c.preparer();
    ASSERT_EQ(MC_usActiverTrace(trace.c_str(), "w", 1, 7, 1), 0);
    EXPECT_EQ(MC_LireClePublique(), nullptr) << c.quoi;
    f = 0;
    EXPECT_EQ(ouvrir("scripts.nkl", f), MC_CR_CLE_VERIFICATION) << c.quoi;
    if (f) MC_usLibererFichierBinaire(f, nullptr);
    ASSERT_EQ(MC_usActiverTrace(nullptr, nullptr, 0, 0, 0), 0);
    const std::string texte = read_text(trace);
    std::size_t n = 0;
    for (std::size_t p = texte.find(c.fichierTrace); p != std::string::npos; p = texte.find(c.fichierTrace, p + 1)) ++n;
    EXPECT_EQ(n, 2u) << c.quoi << ": one line per refusal\n" << texte;  // the read, then the open
  }
  fs::remove(pem);
  std::error_code ec;
  fs::remove(ini, ec);  // the fixture puts back a file of our own
}

// A key named without a directory is looked for in the configuration
// directory, never in the process's current directory.
TEST_F(FichierSigneTest, BareKeyNameIsTakenInTheConfigurationDirectory) {
  const std::string nom = "cle-test-" + std::to_string(::getpid()) + ".pem";
  const fs::path dansEtc = fs::path(KORVA_ETC_DIR) / nom;
  const fs::path ancien = fs::current_path();
  fs::current_path(dir.path());
  k.ecrirePublique(dir / nom);
  config.reset();
  config = std::make_unique<ConfigurationKorva>("[commun]\nclepublique=" + nom + "\n");
  MC_ClePubliqueRSA* depuisCourant = MC_LireClePublique();
  k.ecrirePublique(dansEtc);
  std::unique_ptr<MC_ClePubliqueRSA, decltype(&MC_Liberer)> pub(MC_LireClePublique(), &MC_Liberer);
  std::error_code ec;
  fs::remove(dansEtc, ec);
  fs::current_path(ancien);
  EXPECT_EQ(depuisCourant, nullptr);
  MC_Liberer(depuisCourant);
  ASSERT_TRUE(pub);
  EXPECT_EQ(std::memcmp(pub.get(), &k.publique, sizeof k.publique), 0);
}

#ifdef COMMOD_TEST_SIGNING_KEY
// The build's test key verifies through the default key file when
// "korva.ini" names none.
TEST_F(FichierSigneTest, DefaultVerificationKeyIsTheBuildsTestKey) {
  config.reset();
  config = std::make_unique<ConfigurationKorva>("[commun]\n");
  ASSERT_EQ(creer("scripts.nkl", MC_CONTROLE_SIGNATURE, COMMOD_TEST_SIGNING_KEY), 0);
  uint16_t f = 0;
  EXPECT_EQ(ouvrir("scripts.nkl", f), 0);
  if (f) MC_usLibererFichierBinaire(f, nullptr);
}
#endif

}  // namespace
