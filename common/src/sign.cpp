// Message and file signatures: MD5 with RSA PKCS #1 v1.5 over 1024-bit keys,
// on OpenSSL's libcrypto.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <korva/paths.h>
#include <korva/safe_open.h>

#include "ini_internal.h"
#include "table_internal.h"

namespace commod {
namespace {

// Signs and verifies byte spans and whole binary table files, and loads the RSA keys this takes.
// construireCle turns raw key records into OpenSSL keys, and the message functions run digest and
// signature over them. The file functions find an open file by its number in the shared table,
// read the bytes between the CRC field and the signature, and hand them to the message functions.
// The private key comes from a file the caller names, the public key from the configuration
// directory. A file must be written out completely before it is signed, since the signature goes
// at its very end.
constexpr uint32_t kBitsCle = 1024;
// MC_usLireClePrivee copies this many bytes in one block behind the bits field of MC_ClePriveeRSA,
// so the file holds the fields in the record's own order, and a change of the record changes the
// file format.
constexpr std::size_t kTailleClePriveeFichier = 704;
// The bit count in at most 16 decimal digits, then the key's bytes.
constexpr std::size_t kTailleMaxClePrivee = 16 + kTailleClePriveeFichier;
// Means "not verified" rather than "proved false": MC_usVerifierSignatureMessage also returns it
// for null arguments, a key that cannot be built and a failed allocation.
constexpr uint16_t kSignatureFausse = 1;
// Configuration of the verification key.
constexpr const char* kSectionCle = "commun";
constexpr const char* kCleCheminPublique = "clepublique";
constexpr const char* kCheminPubliqueDefaut = KORVA_ETC_DIR "/clepublique.pem";
// A PEM public key of 1024 bits takes some 300 bytes.
constexpr std::size_t kMaxTaillePem = 16 * 1024;

// The text is passed through "%s" so that a percent sign in it is not read as a format.
void tracer(uint16_t type, const char* texte) { MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, type, "%s", texte); }

// Deleters that let unique_ptr own OpenSSL objects, so that the many early returns below release
// whatever was built so far.
struct LibererPkey {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct LibererMdCtx {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct LibererPkeyCtx {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct LibererBld {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct LibererParams {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct LibererBio {
  void operator()(BIO* p) const { BIO_free(p); }
};
// BN_clear_free wipes the number before releasing it, because the same deleter serves private and
// public values.
struct LibererBn {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, LibererPkey>;
using Bn = std::unique_ptr<BIGNUM, LibererBn>;

// A byte buffer wiped when it goes.
struct Secret {
  // Must not grow after construction: a reallocation would leave the old storage behind unwiped.
  std::vector<uint8_t> octets;
  explicit Secret(std::size_t n) : octets(n) {}
  // OPENSSL_cleanse instead of memset, which an optimizer may drop just before memory is released.
  // Being in the destructor, it also runs on early returns and exceptions.
  ~Secret() { OPENSSL_cleanse(octets.data(), octets.size()); }
};

// Builds an RSA key from named big-endian numbers: each becomes a BIGNUM in a parameter block,
// which EVP_PKEY_fromdata then imports. selection says which parts to import and also whether the
// numbers go to secure memory. Null on an OpenSSL failure; std::bad_alloc passes through to the
// callers, which catch it.
Pkey construireCle(const std::vector<std::pair<const char*, std::pair<const uint8_t*, std::size_t>>>& nombres,
                   int selection) {
  std::unique_ptr<OSSL_PARAM_BLD, LibererBld> bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
  // The numbers of a private key are made secure, so that the parameter
  // block that carries them to the key is wiped when it is freed.
  const bool secret = selection == EVP_PKEY_KEYPAIR;
  // The parameter builder keeps pointers to the BIGNUMs and copies their values only in
  // OSSL_PARAM_BLD_to_param, so they must stay alive until then. Growth of the vector moves the
  // owners, not the numbers.
  std::vector<Bn> bns;
  for (const auto& [nom, valeur] : nombres) {
    Bn bn(secret ? BN_secure_new() : BN_new());
    if (!bn || !BN_bin2bn(valeur.first, static_cast<int>(valeur.second), bn.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), nom, bn.get()))
      return nullptr;
    bns.push_back(std::move(bn));
  }
  std::unique_ptr<OSSL_PARAM, LibererParams> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, LibererPkeyCtx> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
  EVP_PKEY* cle = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &cle, selection, params.get()) <= 0) return nullptr;
  return Pkey(cle);
}

// The order of the pairs matters: prime[0] and primeExponent[0] belong together, as do prime[1]
// and primeExponent[1], and OpenSSL takes the coefficient as the inverse of the second prime
// modulo the first.
Pkey clePrivee(const MC_ClePriveeRSA& c) {
  return construireCle({{OSSL_PKEY_PARAM_RSA_N, {c.modulus, sizeof c.modulus}},
                        {OSSL_PKEY_PARAM_RSA_E, {c.publicExponent, sizeof c.publicExponent}},
                        {OSSL_PKEY_PARAM_RSA_D, {c.exponent, sizeof c.exponent}},
                        {OSSL_PKEY_PARAM_RSA_FACTOR1, {c.prime[0], sizeof c.prime[0]}},
                        {OSSL_PKEY_PARAM_RSA_FACTOR2, {c.prime[1], sizeof c.prime[1]}},
                        {OSSL_PKEY_PARAM_RSA_EXPONENT1, {c.primeExponent[0], sizeof c.primeExponent[0]}},
                        {OSSL_PKEY_PARAM_RSA_EXPONENT2, {c.primeExponent[1], sizeof c.primeExponent[1]}},
                        {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, {c.coefficient, sizeof c.coefficient}}},
                       EVP_PKEY_KEYPAIR);
}

// Imports the modulus and the exponent alone, so the resulting key can verify but not sign.
Pkey clePublique(const MC_ClePubliqueRSA& c) {
  return construireCle({{OSSL_PKEY_PARAM_RSA_N, {c.modulus, sizeof c.modulus}},
                        {OSSL_PKEY_PARAM_RSA_E, {c.exponent, sizeof c.exponent}}},
                       EVP_PKEY_PUBLIC_KEY);
}

// Writes one number of the key big-endian, padded with leading zeros to exactly largeur bytes:
// 65537 in a field of 4 bytes becomes 00 01 00 01. A number too wide for the field makes
// BN_bn2binpad return -1, hence false.
bool nombreEnOctets(const EVP_PKEY* cle, const char* nom, uint8_t* out, int largeur) {
  // Has to be null, so that OpenSSL allocates the number; garde then frees it.
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(cle, nom, &bn)) return false;
  Bn garde(bn);
  return BN_bn2binpad(bn, out, largeur) == largeur;
}

// Reads n bytes at an absolute offset of the file, keeping its position.
bool lireA(FILE* f, uint32_t offset, uint8_t* dest, std::size_t n) {
  long pos = std::ftell(f);
  if (pos < 0) return false;
  bool ok = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && lireOctets(f, dest, n);
  // The position is put back even after a failed read, because the sequential readers and the
  // writer go on from it.
  if (std::fseek(f, pos, SEEK_SET) != 0) ok = false;
  return ok;
}

// Traces a refused verification key: the file and why, in one line.
void refuserCle(const std::string& fichier, const char* raison) {
  MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR, "cle publique de verification refusee : %s %s",
                 fichier.c_str(), raison);
}

// The key file named by [commun] clepublique: a bare name in the
// configuration directory, or a path to that directory itself; empty when
// the name would lead elsewhere.
std::string cheminCle(const std::string& valeur) {
  // The part before the last '/' is compared as plain text, without resolving anything. With the
  // directory D, "a.pem" and "D/a.pem" both give D/a.pem, while "./a.pem", "D/sub/a.pem" and
  // "D/../a.pem" give an empty result.
  const std::string repertoire = KORVA_ETC_DIR;
  std::string nom = valeur;
  if (valeur.find('/') != std::string::npos) {
    const std::size_t barre = valeur.rfind('/');
    if (valeur.substr(0, barre) != repertoire) return {};
    nom = valeur.substr(barre + 1);
  }
  // "D/" leaves an empty name, and "." and ".." name directories, not a key file.
  if (nom.empty() || nom == "." || nom == "..") return {};
  return repertoire + '/' + nom;
}

}  // namespace

// The verification key: named by "korva.ini" of the configuration directory
// (default "clepublique.pem" there), taken only from that directory, and
// only when neither file could have been written by anyone but root or the
// running user. Any refusal is MC_CR_CLE_VERIFICATION, traced with its file.
[[nodiscard]] uint16_t chargerClePublique(MC_ClePubliqueRSA*& rec) {
  rec = nullptr;
  try {
    std::string texte;
    const korva::FileStatus lectureIni = lireKorva(texte);
    // An absent korva.ini is accepted, and the default path serves when no value is found. Any
    // other read failure refuses the key instead of quietly falling back to the default one.
    if (lectureIni != korva::FileStatus::ok && lectureIni != korva::FileStatus::absent) {
      refuserCle(cheminKorva(), korva::file_status_reason(lectureIni));
      return MC_CR_CLE_VERIFICATION;
    }
    std::string valeur;
    if (auto v = chercherValeur(texte, kSectionCle, kCleCheminPublique)) valeur = std::string(*v);
    // An empty value counts as no value. An empty path can therefore only come from cheminCle, and
    // means a refused name.
    const std::string chemin = valeur.empty() ? kCheminPubliqueDefaut : cheminCle(valeur);
    if (chemin.empty()) {
      refuserCle(valeur, "hors du repertoire de configuration");
      return MC_CR_CLE_VERIFICATION;
    }
    std::string pem;
    const korva::FileStatus lecture = korva::read_file(chemin, {kMaxTaillePem, true}, pem);
    if (lecture != korva::FileStatus::ok) {
      refuserCle(chemin, korva::file_status_reason(lecture));
      return MC_CR_CLE_VERIFICATION;
    }
    // BIO_new_mem_buf does not copy, so pem must outlive bio. The cast to int cannot overflow, as
    // the read is limited to 16 KiB.
    std::unique_ptr<BIO, LibererBio> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return MC_CR_FICHIER;
    Pkey cle(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!cle || EVP_PKEY_get_base_id(cle.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(cle.get()) != kBitsCle) {
      refuserCle(chemin, "n'est pas une cle RSA de 1024 bits");
      return MC_CR_CLE_VERIFICATION;
    }
    // Allocated with MC_Allouer because the record leaves this function and its owner frees it
    // with MC_Liberer.
    auto* r = static_cast<MC_ClePubliqueRSA*>(MC_Allouer(sizeof(MC_ClePubliqueRSA)));
    if (!r) return MC_CR_FICHIER;
    std::memset(r, 0, sizeof *r);
    r->bits = kBitsCle;
    if (!nombreEnOctets(cle.get(), OSSL_PKEY_PARAM_RSA_N, r->modulus, sizeof r->modulus) ||
        !nombreEnOctets(cle.get(), OSSL_PKEY_PARAM_RSA_E, r->exponent, sizeof r->exponent)) {
      MC_Liberer(r);
      return MC_CR_FICHIER;
    }
    // Handed over only once complete, so that rec stays null on each failure path.
    rec = r;
    return MC_OK;
  } catch (const std::bad_alloc&) {
    return MC_CR_FICHIER;
  }
}

}  // namespace commod

using namespace commod;

// Returns 0 on success and 1 for any failure, not an MC_CR code. Null data is accepted when the
// length is 0.
uint16_t MC_usCalculerSignatureMessage(const uint8_t* pucDonnees, uint32_t ulLongueur, MC_ClePriveeRSA stCle,
                                       uint8_t pucSignature[MC_TAILLE_SIGNATURE]) {
  // The key comes as a copy of the caller's record: wipe that copy on return.
  struct Effacer {
    // A reference, so that the parameter itself is wiped and not another copy. The object stands
    // before the first check, so that each return passes through it.
    MC_ClePriveeRSA& cle;
    ~Effacer() { OPENSSL_cleanse(&cle, sizeof cle); }
  } effacer{stCle};
  if ((!pucDonnees && ulLongueur) || !pucSignature) return 1;
  try {
    Pkey cle = clePrivee(stCle);
    std::unique_ptr<EVP_MD_CTX, LibererMdCtx> md(EVP_MD_CTX_new());
    if (!cle || !md || EVP_DigestSignInit(md.get(), nullptr, EVP_md5(), nullptr, cle.get()) <= 0) return 1;
    std::size_t lg = 0;
    // With a null output, EVP_DigestSign only reports the signature size and does not consume the
    // data, which the second call passes again. The size is checked before signing because the
    // caller's buffer holds just MC_TAILLE_SIGNATURE bytes.
    if (EVP_DigestSign(md.get(), nullptr, &lg, pucDonnees, ulLongueur) <= 0 || lg != MC_TAILLE_SIGNATURE) return 1;
    if (EVP_DigestSign(md.get(), pucSignature, &lg, pucDonnees, ulLongueur) <= 0 || lg != MC_TAILLE_SIGNATURE) return 1;
    return 0;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

uint16_t MC_usVerifierSignatureMessage(const uint8_t* pucDonnees, uint32_t ulLongueur, MC_ClePubliqueRSA stCle,
                                       const uint8_t pucSignature[MC_TAILLE_SIGNATURE]) {
  if ((!pucDonnees && ulLongueur) || !pucSignature) return kSignatureFausse;
  try {
    Pkey cle = clePublique(stCle);
    std::unique_ptr<EVP_MD_CTX, LibererMdCtx> md(EVP_MD_CTX_new());
    if (!cle || !md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_md5(), nullptr, cle.get()) <= 0)
      return kSignatureFausse;
    int r = EVP_DigestVerify(md.get(), pucSignature, MC_TAILLE_SIGNATURE, pucDonnees, ulLongueur);
    // Only 1 is a match: 0 is a mismatch and a negative value an OpenSSL error, so testing for
    // non-zero would accept errors.
    return r == 1 ? 0 : kSignatureFausse;
  } catch (const std::bad_alloc&) {
    return kSignatureFausse;
  }
}

// Reads a file made of the digits 1024 followed by 704 raw bytes, 708 in all. The caller's record
// is written only after all the checks, so a failure leaves it as it was.
uint16_t MC_usLireClePrivee(const char* pcFichierCle, MC_ClePriveeRSA* pstCle) {
  if (!pcFichierCle || !pstCle) return MC_CR_FICHIER;
  // A regular file of at most the bit count and the key's bytes, never a
  // FIFO that would hang the signer.
  korva::UniqueFd fd;
  struct stat st {};
  const korva::FileStatus ouverture = korva::open_read(pcFichierCle, {kTailleMaxClePrivee}, fd, &st);
  if (ouverture != korva::FileStatus::ok) {
    MC_TraceEcrire(MC_MODULE, kSousModuleFichiers, MC_TRACE_ERREUR, "MC_usLireClePrivee : fichier de cle %s",
                   korva::file_status_reason(ouverture));
    return MC_CR_FICHIER;
  }
  // A private key that others may read is not used.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    tracer(MC_TRACE_ERREUR, "MC_usLireClePrivee : fichier de cle lisible par d'autres que son proprietaire");
    return MC_CR_FICHIER;
  }
  // One byte more than the longest file allowed, so that a file that grew after the open shows as
  // too long instead of being cut to size.
  Secret contenu(kTailleMaxClePrivee + 1);
  std::size_t lu = 0;
  if (!korva::read_fully(fd.get(), {reinterpret_cast<char*>(contenu.octets.data()), contenu.octets.size()}, lu))
    return MC_CR_FICHIER;
  // release() takes the descriptor from its owner first, so that it is closed once and the result
  // of close can be tested.
  if (::close(fd.release()) != 0) return MC_CR_FICHIER;
  // The bit count in decimal, then exactly the key's bytes.
  std::size_t chiffres = 0;
  uint32_t bits = 0;
  // For "1024" bits goes 1, 10, 102, 1024. At most five digits are taken, so the value stays below
  // 100000 and cannot overflow.
  while (chiffres < lu && chiffres < 5 && contenu.octets[chiffres] >= '0' && contenu.octets[chiffres] <= '9')
    bits = bits * 10 + (contenu.octets[chiffres++] - '0');
  // With 708 bytes read and 4 digits, 704 remain and the file passes; a trailing newline would
  // leave 705 and is refused.
  if (chiffres == 0 || bits != kBitsCle || lu - chiffres != kTailleClePriveeFichier) {
    tracer(MC_TRACE_ERREUR, "MC_usLireClePrivee : fichier de cle de taille incorrecte");
    return MC_CR_FICHIER;
  }
  pstCle->bits = bits;
  std::memcpy(reinterpret_cast<uint8_t*>(pstCle) + sizeof pstCle->bits, contenu.octets.data() + chiffres,
              kTailleClePriveeFichier);
  return MC_OK;
}

// Null stands for each kind of failure; chargerClePublique gives the code. The caller owns the
// record and frees it with MC_Liberer.
MC_ClePubliqueRSA* MC_LireClePublique(void) {
  MC_ClePubliqueRSA* rec = nullptr;
  return commod::chargerClePublique(rec) == MC_OK ? rec : nullptr;
}

// Signs all that follows the CRC field and appends the signature. Call it once, after the last
// write: a second call would sign the first signature along with the data. A failure of the
// signing step itself is returned as 1.
uint16_t MC_usEcrireSignatureFichier(uint16_t usNumeroFichier, const char* pcFichierClePrivee) {
  FichierBinaire* fb = rechercherFichier(usNumeroFichier);
  if (!fb) return MC_CR_NUMERO;
  try {
    Secret cle(sizeof(MC_ClePriveeRSA));
    auto* pcle = reinterpret_cast<MC_ClePriveeRSA*>(cle.octets.data());
    uint16_t cr = MC_usLireClePrivee(pcFichierClePrivee, pcle);
    if (cr != MC_OK) {
      tracer(MC_TRACE_ERREUR, "Probleme lors de la lecture de la cle privee");
      return cr;
    }
    uint32_t l = 0;
    // The flush brings out a pending write error before anything is signed. The lower bound on l
    // keeps the unsigned subtraction that follows from wrapping.
    if (std::fflush(fb->flux) != 0 || !longueurFlux(fb->flux, l) || l < kTailleChampCRC) return MC_CR_FICHIER;
    std::vector<uint8_t> donnees(l - kTailleChampCRC);
    // Reads back through the writer's own stream, which must therefore be open for both reading
    // and writing.
    if (!lireA(fb->flux, kTailleChampCRC, donnees.data(), donnees.size())) return MC_CR_FICHIER;
    uint8_t signature[MC_TAILLE_SIGNATURE];
    if (MC_usCalculerSignatureMessage(donnees.data(), static_cast<uint32_t>(donnees.size()), *pcle, signature) != 0)
      return 1;
    // lireA has put the old position back, so the end is sought explicitly. C also requires a seek
    // between a read and a write on the same stream.
    if (std::fseek(fb->flux, static_cast<long>(l), SEEK_SET) != 0 ||
        std::fwrite(signature, 1, sizeof signature, fb->flux) != sizeof signature)
      return MC_CR_FICHIER;
    return MC_OK;
  } catch (const std::bad_alloc&) {
    return MC_CR_FICHIER;
  }
}

// In a file of 1000 bytes the signed span is the 868 bytes from offset 4, and the signature the
// last 128, from offset 872. Bytes come through the file's stream, so a file already loaded in
// memory is verified there; the stream position is kept.
uint16_t MC_usVerifierSignatureFichier(uint16_t usNumeroFichier) {
  FichierBinaire* fb = rechercherFichier(usNumeroFichier);
  if (!fb) return MC_CR_NUMERO;
  MC_ClePubliqueRSA* lue = nullptr;
  if (const uint16_t cr = chargerClePublique(lue); cr != MC_OK) return cr;
  std::unique_ptr<MC_ClePubliqueRSA, decltype(&MC_Liberer)> cle(lue, &MC_Liberer);
  uint32_t l = 0;
  if (!longueurFlux(fb->flux, l)) return MC_CR_FICHIER;
  // Too short to hold its signature: it cannot verify.
  if (l < kTailleChampCRC + MC_TAILLE_SIGNATURE) {
    tracer(MC_TRACE_ERREUR, "MC_usVerifierSignatureFichier : fichier plus court que sa signature");
    return kSignatureFausse;
  }
  try {
    std::vector<uint8_t> donnees(l - kTailleChampCRC - MC_TAILLE_SIGNATURE);
    uint8_t signature[MC_TAILLE_SIGNATURE];
    if (!lireA(fb->flux, kTailleChampCRC, donnees.data(), donnees.size()) ||
        !lireA(fb->flux, l - MC_TAILLE_SIGNATURE, signature, sizeof signature))
      return MC_CR_FICHIER;
    return MC_usVerifierSignatureMessage(donnees.data(), static_cast<uint32_t>(donnees.size()), *cle, signature);
  } catch (const std::bad_alloc&) {
    return MC_CR_FICHIER;
  }
}
