// korva-tablegen: writes a binary table file (CRC-controlled, signed or
// uncontrolled) from a small readable source, through libcommod's own
// writer; also makes test signing key pairs. See README.md for the format.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "commod.h"

namespace fs = std::filesystem;

namespace {

// Source lines are cut by decouper into kind:text tokens, and generer gathers the header and the
// tables in memory before the output is created. The tables are then written in source order
// through one libcommod handle: table header, row values, table size. Numbers and other typed
// values are converted during that second pass, so a bad one is found once the output already
// exists, and generer then removes it. Errors raised here are exceptions whose text starts with
// the place, and main turns them into exit code 1. The keygen path is separate and shares only
// this error handling.
struct Erreur : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void echec(const std::string& ou, const std::string& quoi) { throw Erreur(ou + ": " + quoi); }

// ---- Source reading ---------------------------------------------------

struct Jeton {
  std::string genre;  // before ':' (empty for a bare word)
  std::string texte;  // the value, quotes and escapes resolved
  // Tells quoted text from a bare word: ecrireValeur gives null, a leading '@' and a one-character
  // s8 a different meaning depending on it.
  bool cite = false;
};

// A '#' opens a comment only where a token would begin, so str:a#b keeps its '#'. A blank or
// comment-only line gives an empty list, and '\r' counts as a blank so that CRLF sources read the
// same.
std::vector<Jeton> decouper(const std::string& ligne, const std::string& ou) {
  std::vector<Jeton> jetons;
  std::size_t i = 0;
  const std::size_t n = ligne.size();
  while (i < n) {
    while (i < n && (ligne[i] == ' ' || ligne[i] == '\t' || ligne[i] == '\r')) ++i;
    if (i >= n || ligne[i] == '#') break;
    Jeton j;
    std::string brut;
    while (i < n && ligne[i] != ' ' && ligne[i] != '\t' && ligne[i] != '"' && ligne[i] != '\r') brut += ligne[i++];
    std::size_t dp = brut.find(':');
    if (i < n && ligne[i] == '"') {
      // Before a quote the word must be empty or end at its first colon: str:"a" passes (colon at
      // 3, size 4), while ab"c" and str:a"b" are refused.
      if (!brut.empty() && (dp == std::string::npos || dp + 1 != brut.size())) echec(ou, "quote inside a word");
      if (dp != std::string::npos) j.genre = brut.substr(0, dp);
      j.cite = true;
      ++i;
      for (;;) {
        if (i >= n) echec(ou, "unterminated quoted text");
        char c = ligne[i++];
        if (c == '"') break;
        if (c != '\\') {
          j.texte += c;
          continue;
        }
        if (i >= n) echec(ou, "escape at end of line");
        char e = ligne[i++];
        switch (e) {
          case 'n':
            j.texte += '\n';
            break;
          case 'r':
            j.texte += '\r';
            break;
          case 't':
            j.texte += '\t';
            break;
          case '\\':
            j.texte += '\\';
            break;
          case '"':
            j.texte += '"';
            break;
          case 'x': {
            if (i + 2 > n) echec(ou, "\\x needs two hexadecimal digits");
            unsigned v = 0;
            auto r = std::from_chars(ligne.data() + i, ligne.data() + i + 2, v, 16);
            // The end pointer is what catches a bad second digit: for \x4G the conversion itself
            // succeeds with 4 but stops one character early.
            if (r.ptr != ligne.data() + i + 2) echec(ou, "\\x needs two hexadecimal digits");
            j.texte += static_cast<char>(v);
            i += 2;
            break;
          }
          default:
            echec(ou, std::string("unknown escape \\") + e);
        }
      }
    } else if (dp != std::string::npos) {
      // The first colon splits the word, so str:a:b has the kind str and the text a:b.
      j.genre = brut.substr(0, dp);
      j.texte = brut.substr(dp + 1);
    } else {
      j.texte = brut;
    }
    jetons.push_back(std::move(j));
  }
  return jetons;
}

// Parses into a long long, then narrows to T after a range check, so 4294967295 fits a uint32_t
// and 300 is refused for a uint8_t. Hexadecimal needs the 0x prefix; a leading zero stays decimal,
// which lets the date fields pass "08" as 8.
template <typename T>
T entier(const std::string& texte, const std::string& ou) {
  T v{};
  const char* debut = texte.data();
  const char* fin = texte.data() + texte.size();
  int base = 10;
  bool negatif = false;
  // The sign comes off before the prefix test, so that -0x10 is read as -16.
  if (debut != fin && *debut == '-') {
    negatif = true;
    ++debut;
  }
  if (fin - debut > 2 && debut[0] == '0' && (debut[1] == 'x' || debut[1] == 'X')) {
    base = 16;
    debut += 2;
  }
  long long grand = 0;
  auto r = std::from_chars(debut, fin, grand, base);
  // The whole text must be consumed: "12a" stops at the 'a' and is an error, as is an empty text.
  if (r.ec != std::errc() || r.ptr != fin) echec(ou, "bad number '" + texte + "'");
  if (negatif) grand = -grand;
  // Unsigned kinds take their full range, signed kinds theirs.
  if constexpr (std::is_signed_v<T>) {
    if (grand < std::numeric_limits<T>::min() || grand > std::numeric_limits<T>::max())
      echec(ou, "number out of range '" + texte + "'");
  } else {
    if (grand < 0 || static_cast<unsigned long long>(grand) > std::numeric_limits<T>::max())
      echec(ou, "number out of range '" + texte + "'");
  }
  v = static_cast<T>(grand);
  return v;
}

std::string lireFichier(const fs::path& p, const std::string& ou) {
  std::ifstream in(p, std::ios::binary);
  if (!in) echec(ou, "cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two digits make one byte, in either case: "4A6f" gives 4A 6F. An empty text gives no bytes.
std::vector<uint8_t> hexa(const std::string& texte, const std::string& ou) {
  if (texte.size() % 2) echec(ou, "odd number of hexadecimal digits");
  std::vector<uint8_t> octets;
  for (std::size_t i = 0; i < texte.size(); i += 2) {
    unsigned v = 0;
    auto r = std::from_chars(texte.data() + i, texte.data() + i + 2, v, 16);
    if (r.ptr != texte.data() + i + 2) echec(ou, "bad hexadecimal '" + texte + "'");
    octets.push_back(static_cast<uint8_t>(v));
  }
  return octets;
}

// Turns a non-zero library return code into an exception; zero is success. Library calls go
// through here so that a failed write cannot pass unnoticed.
void verifier(uint16_t cr, const std::string& ou, const char* quoi) {
  if (cr != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", cr);
    echec(ou, std::string(quoi) + " failed with " + code);
  }
}

// ---- Writing ----------------------------------------------------------

struct Source {
  std::string nom;
  // Stays empty when the source has no control line, which lets generer tell that case from an
  // explicit choice and fall back to the CRC.
  std::optional<uint16_t> controle;
  T_EnteteFichierBinaire entete{};
};

// dest must have room for largeur + 1 bytes, since a NUL follows the blank-padded text: "AB" in a
// width of 4 becomes "AB", two blanks, NUL. A longer value is refused rather than cut.
void champFixe(char* dest, std::size_t largeur, const std::string& valeur, const std::string& ou) {
  if (valeur.size() > largeur) echec(ou, "'" + valeur + "' is wider than " + std::to_string(largeur));
  std::memset(dest, ' ', largeur);
  std::memcpy(dest, valeur.data(), valeur.size());
  dest[largeur] = '\0';
}

// The kind picks both the conversion and the library call. dossier is the folder of the source,
// against which @file values are resolved, and ou is the row's own place, so an error points at
// the source line.
void ecrireValeur(uint16_t f, const Jeton& j, const fs::path& dossier, const std::string& ou) {
  const std::string& g = j.genre;
  const std::string& t = j.texte;
  if (g == "u8") return verifier(MC_usEcrireUnsignedChar(f, entier<uint8_t>(t, ou)), ou, "u8");
  if (g == "u16") return verifier(MC_usEcrireUnsignedShort(f, entier<uint16_t>(t, ou)), ou, "u16");
  if (g == "u32") return verifier(MC_usEcrireUnsignedLong(f, entier<uint32_t>(t, ou)), ou, "u32");
  if (g == "s8") {
    // A single quoted character is taken as its byte value: s8:"5" writes 53, while s8:5 writes 5.
    int8_t v = (j.cite && t.size() == 1) ? static_cast<int8_t>(t[0]) : entier<int8_t>(t, ou);
    return verifier(MC_usEcrireSignedChar(f, v), ou, "s8");
  }
  if (g == "s16") return verifier(MC_usEcrireSignedShort(f, entier<int16_t>(t, ou)), ou, "s16");
  if (g == "s32") return verifier(MC_usEcrireSignedLong(f, entier<int32_t>(t, ou)), ou, "s32");
  if (g == "dec") {
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) echec(ou, "bad decimal '" + t + "'");
    return verifier(MC_usEcrireDouble(f, v), ou, "dec");
  }
  if (g == "date") {
    // Only the length and the dashes are checked here, and entier rejects non-digits; a month such
    // as 13 still reaches the library call.
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') echec(ou, "date is YYYY-MM-DD");
    return verifier(MC_usEcrireDate(f, entier<uint16_t>(t.substr(0, 4), ou), entier<uint8_t>(t.substr(5, 2), ou),
                                    entier<uint8_t>(t.substr(8, 2), ou)),
                    ou, "date");
  }
  if (g == "str") {
    // A bare null passes a null pointer, while str:"null" writes the four letters.
    if (!j.cite && t == "null") return verifier(MC_usEcrireChaineVariable(f, nullptr), ou, "str");
    std::string contenu = (!j.cite && !t.empty() && t[0] == '@') ? lireFichier(dossier / t.substr(1), ou) : t;
    // The call below receives a pointer without a length, so a NUL inside the text would end it
    // early. The fix kind passes its size and has no such limit.
    if (contenu.find('\0') != std::string::npos) echec(ou, "a string cannot hold a NUL byte");
    return verifier(MC_usEcrireChaineVariable(f, contenu.c_str()), ou, "str");
  }
  if (g == "fix") {
    std::string contenu = (!j.cite && !t.empty() && t[0] == '@') ? lireFichier(dossier / t.substr(1), ou) : t;
    return verifier(MC_usEcrireChampFixe(f, contenu.data(), static_cast<uint32_t>(contenu.size())), ou, "fix");
  }
  if (g == "hex") {
    auto octets = hexa(t, ou);
    return verifier(MC_usEcrireChampFixe(f, octets.data(), static_cast<uint32_t>(octets.size())), ou, "hex");
  }
  if (g == "uni") {
    std::vector<uint16_t> unites(t.begin(), t.end());
    // Rewrites each unit from the unsigned byte: where char is signed, the copy above turns byte
    // E9 into FFE9 instead of 00E9. Each byte makes one unit, with no UTF-8 decoding.
    for (std::size_t i = 0; i < t.size(); ++i) unites[i] = static_cast<uint8_t>(t[i]);
    return verifier(MC_usEcrireChampUnicodeFixe(f, unites.data(), static_cast<uint32_t>(unites.size())), ou, "uni");
  }
  echec(ou, "unknown value kind '" + g + "'");
}

struct Table {
  std::string nom;
  // The row count to announce when the source gives "lines N"; it may differ from the number of
  // rows held.
  std::optional<uint32_t> lignes;
  std::vector<std::pair<std::string, std::vector<Jeton>>> rangees;  // (where, values)
};

// cle is the path of the private key, or null when the file is not to be signed. The source is
// read to its end first, so a bad keyword or header value is reported before the output is
// touched.
int generer(const fs::path& source, const fs::path& sortie, const char* cle) {
  std::ifstream in(source, std::ios::binary);
  if (!in) echec(source.string(), "cannot read");
  Source s;
  s.nom = sortie.filename().string();
  T_EnteteFichierBinaire& e = s.entete;
  // Header fields start as blanks, so one whose keyword is absent holds blanks and not the zero
  // bytes of the initialised structure.
  champFixe(e.pcVersion, 4, "", "");
  champFixe(e.pcReserve1, 5, "", "");
  champFixe(e.pcDate, 8, "", "");
  champFixe(e.pcVersionMin, 4, "", "");
  champFixe(e.pcReserve2, 5, "", "");
  champFixe(e.pcVariante, 10, "", "");
  std::vector<Table> tables;
  std::string ligne;
  int numero = 0;
  while (std::getline(in, ligne)) {
    const std::string ou = source.string() + ":" + std::to_string(++numero);
    auto jetons = decouper(ligne, ou);
    if (jetons.empty()) continue;
    const Jeton& mot = jetons[0];
    // Returns a reference into this line's tokens, valid until the next turn of the loop.
    auto un = [&]() -> const std::string& {
      if (jetons.size() != 2) echec(ou, "'" + mot.texte + "' takes one value");
      return jetons[1].texte;
    };
    if (mot.genre.empty() && !mot.cite && mot.texte == "table") {
      if (jetons.size() != 2 && !(jetons.size() == 4 && jetons[2].texte == "lines")) echec(ou, "table NAME [lines N]");
      Table t;
      t.nom = jetons[1].texte;
      if (t.nom.size() > 10) echec(ou, "a table name has at most 10 characters");
      if (jetons.size() == 4) t.lignes = entier<uint32_t>(jetons[3].texte, ou);
      tables.push_back(std::move(t));
    } else if (!mot.genre.empty()) {
      if (tables.empty()) echec(ou, "a row before any table");
      tables.back().rangees.emplace_back(ou, std::move(jetons));
    } else if (!tables.empty()) {
      echec(ou, "header keyword '" + mot.texte + "' after the first table");
    } else if (mot.texte == "name") {
      s.nom = un();
    } else if (mot.texte == "control") {
      const std::string& c = un();
      if (c == "none")
        s.controle = MC_CONTROLE_AUCUN;
      else if (c == "crc")
        s.controle = MC_CONTROLE_CRC16;
      else if (c == "sign")
        s.controle = MC_CONTROLE_SIGNATURE;
      else
        echec(ou, "control is none, crc or sign");
    } else if (mot.texte == "version") {
      champFixe(e.pcVersion, 4, un(), ou);
    } else if (mot.texte == "reserved1") {
      champFixe(e.pcReserve1, 5, un(), ou);
    } else if (mot.texte == "date") {
      champFixe(e.pcDate, 8, un(), ou);
    } else if (mot.texte == "minversion") {
      champFixe(e.pcVersionMin, 4, un(), ou);
    } else if (mot.texte == "reserved2") {
      champFixe(e.pcReserve2, 5, un(), ou);
    } else if (mot.texte == "variant") {
      champFixe(e.pcVariante, 10, un(), ou);
    } else if (mot.texte == "comment") {
      // Unquoted, the comment is the rest of the line (before any '#').
      std::string c;
      if (jetons.size() == 2 && jetons[1].cite) {
        c = jetons[1].texte;
      } else if (jetons.size() > 1) {
        // Works on the raw line, not on the tokens, so that inner spacing survives: "comment  a  b
        // # x" gives "a  b".
        std::string reste = ligne.substr(0, ligne.find('#'));
        reste = reste.substr(reste.find("comment") + 7);
        std::size_t d = reste.find_first_not_of(" \t"), f = reste.find_last_not_of(" \t\r");
        c = reste.substr(d, f - d + 1);
      }
      if (c.size() > 200) echec(ou, "a comment has at most 200 characters");
      std::snprintf(e.pcCommentaire, sizeof e.pcCommentaire, "%s", c.c_str());
    } else {
      echec(ou, "unknown keyword '" + mot.texte + "'");
    }
  }
  if (s.nom.size() > 12) echec(source.string(), "the header name has at most 12 characters");
  std::snprintf(e.pcNomFichier, sizeof e.pcNomFichier, "%s", s.nom.c_str());
  // A key forces a signature whatever the control line says; without one the control line decides,
  // and CRC is the default.
  uint16_t controle = cle ? MC_CONTROLE_SIGNATURE : s.controle.value_or(MC_CONTROLE_CRC16);
  if (controle == MC_CONTROLE_SIGNATURE && !cle) echec(source.string(), "control sign needs --key PRIVATE_KEY");

  // A bare file name has an empty parent path, which is replaced by "." to give the calls below a
  // real directory.
  fs::path dossier = sortie.parent_path().empty() ? fs::path(".") : sortie.parent_path();
  fs::create_directories(dossier);
  uint16_t f = 0;
  const std::string ou = sortie.string();
  uint16_t cr = MC_usCreerFichierBinaire(dossier.c_str(), sortie.filename().c_str(), controle, &e, &f);
  if (cr != 0) {
    // Creation can fail and still have set a handle, which must be released before the exception
    // leaves.
    if (f) MC_usLibererFichierBinaire(f, nullptr);
    verifier(cr, ou, "creation");
  }
  try {
    const fs::path dossierSource = source.parent_path();
    for (const Table& t : tables) {
      MC_EnteteTable th{};
      std::memset(th.pcIdentifiantTable, ' ', 10);
      std::memcpy(th.pcIdentifiantTable, t.nom.data(), t.nom.size());
      // The count is that of source rows, not of values: two rows of three values announce 2,
      // unless "lines N" overrides it.
      th.ulNombreLignes = t.lignes.value_or(static_cast<uint32_t>(t.rangees.size()));
      verifier(MC_usEcrireEnteteTable(f, &th), ou, "table header");
      for (const auto& [ouRangee, valeurs] : t.rangees)
        for (const Jeton& j : valeurs) ecrireValeur(f, j, dossierSource, ouRangee);
      // Must come after the last value of the table and before the next table header.
      verifier(MC_usEcrireTaille(f), ou, "table size");
    }
  } catch (...) {
    // Releases the handle before removing the partial file. The return code is ignored, so the
    // error that brought us here is the one reported.
    MC_usLibererFichierBinaire(f, nullptr);
    // With an error_code, remove does not throw, which would replace the exception being passed
    // on.
    std::error_code ec;
    fs::remove(sortie, ec);
    throw;
  }
  // The key is used only at this point, so a signing failure appears here, after all tables are
  // written; the output is then removed too.
  cr = MC_usLibererFichierBinaire(f, cle);
  if (cr != 0) {
    std::error_code ec;
    fs::remove(sortie, ec);
    verifier(cr, ou, "closing");
  }
  return 0;
}

// ---- Test keys ----------------------------------------------------------

int genererCles(const fs::path& privee, const fs::path& publique) {
  // Writes the private key as the text "1024" followed by eight fixed-width numbers, and the
  // public key as PEM. The private file takes 4 + 3 x 128 + 5 x 64 = 708 bytes.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> cle(EVP_RSA_gen(1024), &EVP_PKEY_free);
  if (!cle) echec("keygen", "RSA key generation failed");
  static const char* const noms[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                                     OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                                     OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                                     OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  // Widths in bytes, index for index with noms; the two arrays and the loop bound of 8 must change
  // together.
  static const int largeurs[] = {128, 128, 128, 64, 64, 64, 64, 64};
  std::vector<uint8_t> octets(std::string_view("1024").begin(), std::string_view("1024").end());
  for (std::size_t i = 0; i < 8; ++i) {
    // Must be null on entry so that OpenSSL allocates the number; it is ours to free on each turn.
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(cle.get(), noms[i], &bn)) echec("keygen", "cannot read the key");
    std::size_t o = octets.size();
    octets.resize(o + static_cast<std::size_t>(largeurs[i]));
    // Pads on the left with zeros to the full width, so a short number such as the exponent still
    // fills its 128 bytes. The address is taken after the resize, which may move the buffer.
    int ok = BN_bn2binpad(bn, octets.data() + o, largeurs[i]);
    BN_clear_free(bn);
    if (ok != largeurs[i]) echec("keygen", "key number too wide");
  }
  for (const fs::path& p : {privee, publique})
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
  // The private key is for the owner's eyes only.
  ::unlink(privee.c_str());
  // The mode applies only when the file is created, so an old file would keep its wider rights;
  // hence the unlink before and O_EXCL here.
  int fd = ::open(privee.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // A short write counts as a failure.
  bool ok = fd >= 0 && ::write(fd, octets.data(), octets.size()) == static_cast<ssize_t>(octets.size());
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  // Done before ok is tested, so the buffer is wiped after a failed write as well.
  OPENSSL_cleanse(octets.data(), octets.size());
  if (!ok) echec(privee.string(), std::strerror(errno));
  FILE* p = std::fopen(publique.c_str(), "w");
  if (!p || !PEM_write_PUBKEY(p, cle.get())) echec(publique.string(), "cannot write the public key");
  // Buffered bytes may reach the disk only at this close, so a full disk can show up here first.
  if (std::fclose(p) != 0) echec(publique.string(), "cannot close the public key");
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: korva-tablegen SOURCE OUTPUT [--key PRIVATE_KEY]\n"
               "       korva-tablegen keygen PRIVATE_KEY PUBLIC_KEY.pem\n");
  return 2;
}

}  // namespace

// The number of arguments selects the mode, and a count or option that fits none gives exit code
// 2. The key pointer refers into args, which outlives the call to generer.
int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "keygen") return genererCles(args[1], args[2]);
    if (args.size() == 2) return generer(args[0], args[1], nullptr);
    if (args.size() == 4 && args[2] == "--key") return generer(args[0], args[1], args[3].c_str());
    return usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korva-tablegen: %s\n", e.what());
    return 1;
  }
}
