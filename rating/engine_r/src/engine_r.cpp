// Rating engine R: start-up with the common package and the family packages,
// their checks and versions, version files and version zone, trace switch,
// shutdown, the counted allocator and the exported contract.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include <korva/atomic_file.h>
#include <korva/rating_engine.h>
#include <korva/safe_open.h>

#include "internal.h"

// Each exported function must have exactly the type of its pointer in the contract header; a
// changed parameter or return type then stops the build instead of corrupting a call made through
// such a pointer.
static_assert(std::is_same_v<decltype(&TRQR_InitLIB), TRQ_FnInitLIB>);
static_assert(std::is_same_v<decltype(&TRQR_TermLIB), TRQ_FnTermLIB>);
static_assert(std::is_same_v<decltype(&TRQR_InitTrace), TRQ_FnInitTrace>);
static_assert(std::is_same_v<decltype(&TRQR_Tarification), TRQ_FnTarification>);
static_assert(std::is_same_v<decltype(&TRQR_Assistance), TRQ_FnAssistance>);
static_assert(std::is_same_v<decltype(&TRQR_LireVersion), TRQ_FnLireVersion>);
static_assert(std::is_same_v<decltype(&TRQR_AllouerZoneMem), TRQ_FnAllouerZoneMem>);
static_assert(std::is_same_v<decltype(&TRQR_LibererZoneMem), TRQ_FnLibererZoneMem>);

namespace trqr {

// Process-wide state behind every entry point: the common package, one slot per family in the
// order of kFamilles (null when that family has no package), the init and trace flags, and the
// allocation counters.
Etat g;

// Does nothing until usTRQZP5_InitTrace has set g.trace, so callers need no test of their own. A
// line longer than 1023 characters is cut.
void tracer(uint8_t type, const char* format, ...) {
  if (!g.trace) return;
  va_list ap;
  va_start(ap, format);
  char ligne[1024];
  std::vsnprintf(ligne, sizeof ligne, format, ap);
  va_end(ap);
  // The finished text is passed as an argument, not as the format: a percent sign in a path or a
  // cell would otherwise be read as a conversion.
  usTRQSItrc_Tracer(type, "%s", ligne);
}

// Returns the code it was given, so a return statement can be wrapped in it; any non-zero code is
// traced, warnings included.
[[nodiscard]] uint16_t erreur(const char* operation, uint16_t cr) {
  if (cr && g.trace) usTRQSItrc_Tracer(TRQSI_TRC_ERREUR, "ERREUR %s cr=0x%04X", operation, unsigned{cr});
  return cr;
}

// The high byte is the major number and the low byte the minor one, each written as two decimal
// digits: 0x020F gives "0215". The modulo 100 keeps the text at four characters whatever the
// value, which readers of fixed positions need.
std::string version_texte(uint16_t version) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u%02u", (version >> 8) % 100u, (version & 0xFFu) % 100u);
  return b;
}

// ---- Allocator and codes -------------------------------------------------------

void* pvTRQZP5_realloc(void* p, size_t n) {
  // Only a block obtained from a null pointer raises nb_alloc, since resizing keeps the number of
  // live blocks. On failure the old block remains valid and still belongs to the caller.
  void* q = std::realloc(p, n);
  if (!q)
    ++g.nb_alloc_err;
  else if (!p)
    ++g.nb_alloc;
  return q;
}

void vTRQZP5_free(void* p) {
  // A null pointer is counted as an error and leaves nb_alloc alone, so the counter stays the
  // number of live blocks.
  if (!p) {
    ++g.nb_alloc_err;
    return;
  }
  --g.nb_alloc;
  std::free(p);
}

// *ppvZone must be null or a block from this allocator, because it is handed to realloc. It is
// replaced only on success, so after TRQR_CR_ZONE_MEMOIRE the caller still holds its old zone and
// must free it.
[[nodiscard]] uint16_t TRQZP5_AllouerReAllouerZoneMem(void** ppvZone, int iTaille) {
  if (!ppvZone || iTaille <= 0) return TRQR_CR_POINTEUR;
  void* p = pvTRQZP5_realloc(*ppvZone, static_cast<size_t>(iTaille));
  if (!p) return TRQR_CR_ZONE_MEMOIRE;
  *ppvZone = p;
  return 0;
}

// Translates codes of the shared libraries into the engine's own. Argument errors become
// TRQR_CR_INTERNE, because here it was the engine that supplied the arguments. Unlisted codes, 0
// among them, pass through unchanged.
[[nodiscard]] uint16_t usTRQZP5_EncoderCrSI(uint16_t cr) {
  switch (cr) {
    case TRQSI_CR_FICHIER:
      return TRQR_CR_FICHIER;
    case TRQSI_CR_CRC:
      return TRQR_CR_CRC;
    case TRQSI_CR_FORMAT:
      return TRQR_CR_FORMAT;
    case TRQSI_CR_TABLE:
      return TRQR_CR_TABLE;
    case TRQSI_CR_NOM:
      return TRQR_CR_NOM;
    case 1:
    case TRQSI_CR_ARGUMENT:
      return TRQR_CR_INTERNE;
    default:
      return cr;
  }
}

[[nodiscard]] uint16_t usTRQZP5_ControlerPackages() {
  // The first failure is kept: once cr is set, the remaining packages are no longer checked.
  // Families without a package are skipped.
  uint16_t cr = g.communes ? usTRQSIpkg_ControlerFichier(g.communes) : 0;
  for (T_CtxtPackage* p : g.packages)
    if (!cr && p) cr = usTRQSIpkg_ControlerFichier(p);
  return usTRQZP5_EncoderCrSI(cr);
}

// ---- Tables -------------------------------------------------------------------

[[nodiscard]] uint16_t Table::ouvrir(T_CtxtPackage* package, const std::string& nom, uint8_t couverture) {
  // An open table is kept whatever name is passed, so fermer must come first to switch to another
  // one.
  if (ctx_) return 0;
  nom_ = nom;
  // A search that resumes starts from this marker, so one left from a previous table must not
  // survive.
  marqueur_ = {0, 0};
  return usTRQZP5_EncoderCrSI(usTRQSIpkg_OuvrirTable(nom.c_str(), couverture, package, &ctx_));
}

void Table::fermer() {
  if (ctx_) vTRQSIpkg_FermerTable(&ctx_);
  ctx_ = nullptr;
}

uint32_t Table::nombre_lignes() const { return ctx_ ? ctx_->pstInfoTable->stEnTeteTable.ulNombreLignes : 0; }

// Lines are numbered from 1. A successful move updates the marker, which is where a later search
// with reprise starts.
bool Table::ligne(uint32_t n) { return ctx_ && bTRQSIpkg_AtteindreLigne(ctx_, n, nullptr, &marqueur_); }

bool Table::rechercher(uint8_t colonne, const void* valeur, uint32_t taille, bool reprise) {
  if (!ctx_) return false;
  // The marker is both the starting point and the result of the search, so the start is copied
  // first. Without reprise the search gets no starting point.
  const T_Marqueur debut = marqueur_;
  return bTRQSIpkg_RechercherLigne(ctx_, colonne, valeur, taille, reprise ? &debut : nullptr, &marqueur_);
}

// Text cells are compared over their full width, so the key is padded with blanks: "KTV" in a
// column of 5 is searched as "KTV" plus two blanks. A text wider than the column cannot match and
// counts as not found.
bool Table::rechercher_texte(uint8_t colonne, std::string_view texte, uint32_t largeur, bool reprise) {
  if (texte.size() > largeur) {
    tracer(TRQSI_TRC_LIGNE,
           "Donn\xE9"
           "e %.*s trop grande pour la colonne %u",
           static_cast<int>(texte.size()), texte.data(), unsigned{colonne});
    return false;
  }
  std::string cle(texte);
  cle.resize(largeur, ' ');
  return rechercher(colonne, cle.data(), largeur, reprise);
}

bool Table::lire(uint8_t colonne, std::string& valeur) {
  // Columns are numbered from 1, the fixed ones and the variable ones in a single sequence.
  if (!ctx_ || colonne == 0) return false;
  const T_EnTeteTable& e = ctx_->pstInfoTable->stEnTeteTable;
  if (colonne > unsigned{e.ucNombreColonnesFixe} + e.ucNombreColonnesVariable) return false;
  // The cell's own length on the current line: a variable column's declared
  // size only bounds its cells, and may be far larger.
  const uint32_t taille = ctx_->stMarqueur.ulLigne ? ctx_->pulTailleColonneLigne[colonne - 1] : 0;
  // At least one byte is reserved so that the read always gets a real buffer; the size it reports
  // then cuts the string. An empty cell is therefore a success with an empty string, and callers
  // that need a value must test for it.
  valeur.resize(std::max<uint32_t>(taille, 1));
  uint32_t n = 0;
  if (!bTRQSIpkg_LireLigne(ctx_, colonne, valeur.data(), static_cast<uint32_t>(valeur.size()), &n)) return false;
  valeur.resize(n);
  return true;
}

bool Table::lire_u8(uint8_t colonne, uint8_t& v) {
  std::string s;
  // An empty cell is a failure here, unlike in lire; of a longer cell only the first byte counts.
  if (!lire(colonne, s) || s.empty()) return false;
  v = static_cast<uint8_t>(s[0]);
  return true;
}

bool Table::lire_u16(uint8_t colonne, uint16_t& v) {
  std::string s;
  if (!lire(colonne, s)) return false;
  // A one-byte cell is widened without sign, so 0xFF reads as 255 and not as the 0xFFFF that marks
  // an absent version. Two bytes are copied in the machine's own order; any other length fails.
  if (s.size() == 1) {
    v = static_cast<uint8_t>(s[0]);
  } else if (s.size() == 2) {
    std::memcpy(&v, s.data(), 2);
  } else {
    return false;
  }
  return true;
}

// A cell that is not four bytes long still returns true, with v at 0. Callers must look at taille
// to tell a real zero from an empty or odd-sized cell.
bool Table::lire_i32(uint8_t colonne, int32_t& v, uint32_t& taille) {
  std::string s;
  if (!lire(colonne, s)) return false;
  taille = static_cast<uint32_t>(s.size());
  v = 0;
  if (s.size() == 4) std::memcpy(&v, s.data(), 4);
  return true;
}

bool Table::lire_mot(uint8_t colonne, std::string& mot) {
  if (!lire(colonne, mot)) return false;
  // The explicit length 2 keeps the NUL in the set; built from the literal alone, the view would
  // end at the blank.
  const size_t fin = mot.find_first_of(std::string_view(" \0", 2));
  if (fin != std::string::npos) mot.resize(fin);
  return true;
}

[[nodiscard]] uint16_t ouvrir_commune(Facture&, Table& t, const std::string& nom) {
  if (t.ouverte()) return 0;
  // T4 is the one common table opened with a coverage of 0.
  const uint8_t couverture = (nom == "T4") ? 0 : 100;
  return erreur("ouverture table", t.ouvrir(g.communes, nom, couverture));
}

[[nodiscard]] uint16_t ouvrir_famille(Facture& f, Table& t, const std::string& nom) {
  if (t.ouverte()) return 0;
  // rfind at position 0 is a "starts with" test: T3 opens with 100, the T5 and TC tables with 0.
  // The invoice's package must already have been chosen by usTRQZP5_DeterminerPackage.
  const uint8_t couverture = (nom.rfind("T3", 0) == 0) ? 100 : 0;
  return erreur("ouverture table", t.ouvrir(f.package, nom, couverture));
}

namespace {

// ---- Start-up -------------------------------------------------------------------

const char* const kFichiers[kNbFamilles] = {"tablesra.trq", "tablesrl.trq", "tablesrd.trq",
                                            "tablesrp.trq", "tablesrm.trq", "tablesrc.trq",
                                            "tablesro.trq", "tablesrf.trq", "tablesrt.trq"};

std::string minuscules(std::string s) {
  // tolower is undefined for negative values, so accented bytes are made unsigned first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string sans_blancs(const std::string& s) {
  const size_t d = s.find_first_not_of(" \t");
  if (d == std::string::npos) return {};
  const size_t f = s.find_last_not_of(" \t");
  return s.substr(d, f - d + 1);
}

// Engine R's ini reader: one key of one section; empty when absent.
std::string vTRQZP5_LireIni(const char* section, const char* cle, std::FILE* f) {
  if (!section || !cle || !f) return {};
  // The same stream serves several keys in turn, so each lookup starts again from the top.
  std::rewind(f);
  // Only the file's text is lowered, so section and cle must be passed in lower case.
  const std::string entete = std::string("[") + section + "]";
  const size_t n = std::strlen(cle);
  bool dans_section = false;
  char tampon[512];
  while (std::fgets(tampon, sizeof tampon, f)) {
    std::string l = tampon;
    const size_t coupe = l.find_first_of("\r\n");
    if (coupe != std::string::npos) {
      l.resize(coupe);
    } else if (!std::feof(f)) {
      // The rest of an over-long line is skipped.
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    l = sans_blancs(l);
    if (!dans_section) {
      // Everything before the wanted section is dropped. Text after the closing bracket is
      // accepted, since only the start of the line is compared.
      dans_section = minuscules(l).rfind(entete, 0) == 0;
      continue;
    }
    // The next heading ends the search: a second section of the same name further down is not
    // read.
    if (!l.empty() && l[0] == '[') return {};
    const size_t egal = l.find('=');
    if (egal == std::string::npos) continue;
    const std::string avant = minuscules(l.substr(0, egal));
    // The key must be followed by a blank, a tab or an equals sign, so a longer name with the same
    // beginning is passed over. With "RepertoireTable = /data", n is 15, position 15 is a blank,
    // and the value starts at 18 with its case kept.
    if (avant.compare(0, n, cle) != 0) continue;
    const char apres = l[n];
    if (apres != ' ' && apres != '\t' && apres != '=') continue;
    const size_t v = l.find_first_not_of(" \t=", n);
    return v == std::string::npos ? std::string() : l.substr(v);
  }
  return {};
}

std::string repertoire(std::string r) {
  // Callers append a file name directly, so a separator is added where none ends the path. An
  // empty path stays empty rather than becoming the root.
  if (!r.empty() && r.back() != '/' && r.back() != '\\' && r.back() != ':') r += '/';
  return r;
}

// Checks that a table exists and, with non_vide, that it has lines, before any preloading. lignes
// is written only once these checks pass. Callers choose the package: common tables are looked up
// in g.communes, the T3, T5 and TC tables in the family's own.
[[nodiscard]] uint16_t usTRQZP5_GererTable(const std::string& nom, T_CtxtPackage* package, bool non_vide,
                                           bool precharger, uint32_t* lignes = nullptr) {
  BOOLEEN existe = 0;
  uint32_t n = 0;
  uint16_t cr = usTRQZP5_EncoderCrSI(usTRQSIpkg_ConsulterTable(nom.c_str(), package, &existe, &n));
  if (cr) return cr;
  if (!existe) {
    tracer(TRQSI_TRC_ERREUR, "ERREUR Table %s absente", nom.c_str());
    return TRQR_CR_TABLE;
  }
  if (non_vide && n == 0) {
    tracer(TRQSI_TRC_ERREUR, "ERREUR Table %s vide alors que c'est interdit", nom.c_str());
    return TRQR_CR_TABLE;
  }
  if (lignes) *lignes = n;
  if (precharger) return usTRQZP5_EncoderCrSI(usTRQSIpkg_PreChargerTable(nom.c_str(), package));
  return 0;
}

// Every line of a family package's T3: the tables it names must be there.
[[nodiscard]] uint16_t verifier_t3(unsigned indice, bool& t9_t10_verifies) {
  T_CtxtPackage* package = g.packages[indice];
  const char famille = kFamilles[indice];
  Table t3;
  if (uint16_t cr = t3.ouvrir(package, "T3", 100)) return cr;
  for (uint32_t l = 1; l <= t3.nombre_lignes(); ++l) {
    std::string id, groupe;
    uint16_t v5 = 0, vc = 0;
    uint8_t code = 0;
    // Column 1 is the regime identifier, 5 the T5 version and 6 the TC version, where 0xFFFF means
    // that there is no such table.
    if (!t3.ligne(l) || !t3.lire_mot(1, id) || !t3.lire_u16(5, v5) || !t3.lire_u16(6, vc)) return TRQR_CR_INTERNE;
    if (vc != 0xFFFF && !t3.lire_mot(7, groupe)) return TRQR_CR_INTERNE;
    if (v5 == 0xFFFF && vc == 0xFFFF) {
      tracer(TRQSI_TRC_ERREUR, "Erreur = Au moins un des 2 num\xE9ros de version T5 ou TC doit \xEAtre renseign\xE9!");
      return TRQR_CR_INTERNE;
    }
    // The names are built as they will be when rating: for family D and identifier KTV, the T5
    // table is "T5DKTV". A missing or empty one thus stops the start-up instead of an invoice.
    if (v5 != 0xFFFF)
      if (uint16_t cr = usTRQZP5_GererTable(std::string("T5") + famille + id, package, true, false)) return cr;
    if (vc != 0xFFFF) {
      // A group in column 7 replaces the identifier, so several regimes can share one TC table.
      const std::string tc = std::string("TC") + famille + (groupe.empty() ? id : groupe);
      tracer(TRQSI_TRC_LIGNE,
             "Table TC recherch\xE9"
             "e = %s",
             tc.c_str());
      if (uint16_t cr = usTRQZP5_GererTable(tc, package, true, false)) return cr;
    }
    if (!t3.lire_u8(2, code)) return TRQR_CR_INTERNE;
    if (code == 3) {
      if (uint16_t cr = usTRQZP5_GererTable("T8" + id, g.communes, true, false)) return cr;
    } else if (code == 2 && !t9_t10_verifies) {
      uint16_t caisse = 0;
      if (!t3.lire_u16(3, caisse)) return TRQR_CR_INTERNE;
      // A fund number ending in 2 is what usTRQZP5_IdentifierRegime turns into PELVO. T9 and T10
      // must then exist but may be empty; the flag belongs to the caller, so they are checked once
      // for all families.
      if (caisse % 10 == 2) {
        for (const char* t : {"T9", "T10"})
          if (uint16_t cr = usTRQZP5_GererTable(t, g.communes, false, false)) return cr;
        t9_t10_verifies = true;
      }
    }
  }
  return 0;
}

// "%02u%02u" at the start of a reserved field: a version.
bool version_ruf(const char* ruf, uint16_t& v) {
  // The loop stops at the first character that is not a digit, so a shorter terminated text is
  // never read past its end. v is untouched on failure.
  for (int i = 0; i < 4; ++i)
    if (!std::isdigit(static_cast<unsigned char>(ruf[i]))) return false;
  // Rebuilds the layout that version_texte writes out: "0215" gives 2 << 8 | 15, which is 0x020F.
  v = static_cast<uint16_t>(((ruf[0] - '0') * 10 + (ruf[1] - '0')) << 8 | ((ruf[2] - '0') * 10 + (ruf[3] - '0')));
  return true;
}

[[nodiscard]] uint16_t usTRQZP5_VerifierPackages() {
  // Compatibility is tested both ways: the package must not demand a newer module than this one,
  // and must not be older than the module supports.
  auto accepte = [](const T_EnTetePackage& e) {
    return e.usVersionMinAMC <= kVersionModule && e.usVersion >= kVersionPackageMin;
  };
  const T_EnTetePackage& c = g.communes->stEnTetePackage;
  if (!accepte(c)) return TRQR_CR_VERSION;
  for (T_CtxtPackage* p : g.packages)
    if (p && !accepte(p->stEnTetePackage)) return TRQR_CR_VERSION;
  // The packages are then checked against each other: the common one states the lowest version it
  // accepts for families, and each family the lowest it accepts for the common one. A field that
  // is not four digits is a format error, not an absent limit.
  uint16_t famille_min = 0;
  if (!version_ruf(c.acRUF2, famille_min)) return TRQR_CR_FORMAT;
  for (T_CtxtPackage* p : g.packages) {
    if (!p) continue;
    uint16_t commune_min = 0;
    if (!version_ruf(p->stEnTetePackage.acRUF2, commune_min)) return TRQR_CR_FORMAT;
    if (p->stEnTetePackage.usVersion < famille_min || c.usVersion < commune_min) return TRQR_CR_VERSION;
  }
  return 0;
}

// Writes the module version to file 36 and the package versions to file 37. A failed write only
// gives a warning, and 36 may already be replaced when 37 fails.
[[nodiscard]] uint16_t usTRQZP5_GenererADM(const char* dir) {
  if (!dir) return TRQR_CR_INTERNE;
  const std::string d = repertoire(dir);
  // What rewrites killed mid-way left of them (a running one's stays).
  korva::remove_abandoned_version_temporaries(d, {36, 37}, [&](const std::string& nom) {
    tracer(0, "Fichier temporaire d'une ecriture interrompue supprime : %s/%s", d.c_str(), nom.c_str());
  });
  if (korva::write_version_file(d, 36, version_texte(kVersionModule)) != korva::AtomicResult::ok) return TRQR_WAR_ADM;
  // The common version comes first, then five characters per family present: its variant and its
  // version. Common 0215 with a family of variant B at 0301 gives "0215B0301".
  std::string texte = version_texte(g.communes->stEnTetePackage.usVersion);
  for (T_CtxtPackage* p : g.packages) {
    if (!p) continue;
    // An empty variant is written as a blank, never as a NUL byte.
    texte += p->stEnTetePackage.acVariante[0] ? p->stEnTetePackage.acVariante[0] : ' ';
    texte += version_texte(p->stEnTetePackage.usVersion);
  }
  if (korva::write_version_file(d, 37, texte) != korva::AtomicResult::ok) return TRQR_WAR_ADM;
  return 0;
}

// Works on a partly loaded set, since null slots are skipped. Release codes are dropped because
// the caller is already returning the error that led here.
void liberer_packages() {
  if (g.communes) usTRQSIpkg_LibererPackage(&g.communes);
  g.communes = nullptr;
  for (T_CtxtPackage*& p : g.packages) {
    if (p) usTRQSIpkg_LibererPackage(&p);
    p = nullptr;
  }
}

// Loads the common package first, because the family checks look tables up in it. On error it
// leaves loaded what it had loaded; usTRQZP5_InitLIB then releases it.
[[nodiscard]] uint16_t charger(const std::string& tables) {
  uint16_t cr = usTRQZP5_EncoderCrSI(usTRQSIpkg_InstancierPackage((tables + "tablesr.trq").c_str(), &g.communes));
  if (cr) return cr;
  // Each assignment is tested in turn, so the first failing table stops the chain and its code is
  // returned.
  if ((cr = usTRQZP5_GererTable("T4", g.communes, true, false)) ||
      (cr = usTRQZP5_GererTable("T7", g.communes, false, true)) ||
      (cr = usTRQZP5_GererTable("T11", g.communes, true, true)))
    return cr;
  bool communes_t3 = false, t9_t10 = false;
  for (unsigned i = 0; i < kNbFamilles; ++i) {
    const std::string chemin = tables + kFichiers[i];
    cr = usTRQZP5_EncoderCrSI(usTRQSIpkg_InstancierPackage(chemin.c_str(), &g.packages[i]));
    // A missing family file is normal and leaves a null slot, which the other loops skip;
    // usTRQZP5_DeterminerPackage reports it when an invoice needs that family. Any other failure
    // stops the loading.
    if (cr == TRQR_CR_FICHIER) {
      g.packages[i] = nullptr;
      tracer(TRQSI_TRC_LIGNE, "Package (%s) absent", kFichiers[i]);
      continue;
    }
    if (cr) return cr;
    uint32_t lignes = 0;
    if ((cr = usTRQZP5_GererTable("T3", g.packages[i], false, true, &lignes))) return cr;
    if (lignes == 0) continue;  // no automatic rating for this family
    // T1, T2 and T6 are required and preloaded once, and only when some family has lines in its
    // T3.
    if (!communes_t3) {
      for (const char* t : {"T1", "T2", "T6"})
        if ((cr = usTRQZP5_GererTable(t, g.communes, false, true))) return cr;
      communes_t3 = true;
    }
    if ((cr = verifier_t3(i, t9_t10))) return cr;
  }
  // Versions come last because the comparison needs all the packages in place.
  return usTRQZP5_VerifierPackages();
}

// The ini file is a small text file of a few sections.
constexpr uint64_t kTailleIniMax = 1u << 20;

[[nodiscard]] uint16_t usTRQZP5_InitLIB(const char* pcCheminIni) {
  // A second call changes nothing, even with another path; TRQR_TermLIB must come first.
  if (g.init) return TRQR_WAR_DEJA_INIT;
  if (!pcCheminIni || !*pcCheminIni) return TRQR_CR_ARGUMENT;
  // The ini file names the directories the engine reads and writes: it is
  // read only when no one but root or the running user could have written
  // it, and never from a FIFO or a device.
  korva::FilePtr fichier;
  const korva::FileStatus lu = korva::open_read_stream(pcCheminIni, korva::ReadRules{kTailleIniMax, true}, fichier);
  if (lu != korva::FileStatus::ok) {
    tracer(4, "ERREUR usTRQZP5_InitLIB fichier %s refuse : %s", pcCheminIni, korva::file_status_reason(lu));
    return lu == korva::FileStatus::unprotected ? TRQR_CR_INI_NON_PROTEGE : TRQR_CR_INI;
  }
  std::FILE* const ini = fichier.get();
  const std::string tables = vTRQZP5_LireIni("trq", "repertoiretable", ini);
  if (tables.empty()) return TRQR_CR_INI;
  // Everything is released on failure and g.init stays false, so the caller can try again.
  if (uint16_t cr = charger(repertoire(tables))) {
    liberer_packages();
    return cr;
  }
  const std::string travail = vTRQZP5_LireIni("commun", "repertoiretravail", ini);
  const uint16_t avertissement = travail.empty() ? TRQR_WAR_TRAVAIL : usTRQZP5_GenererADM(travail.c_str());
  // Once the tables are loaded the engine is usable, so a missing working directory or a failed
  // version file gives a warning and still sets the flag. Callers must not take TRQR_WAR_TRAVAIL
  // or TRQR_WAR_ADM for a failed start.
  g.init = true;
  return avertissement;
}

[[nodiscard]] uint16_t usTRQZP5_TermLIB() {
  if (!g.init) return TRQR_CR_NON_INIT;
  // The flag falls before the releases and the slots are cleared whatever they return: the engine
  // is stopped even when an error comes back. With several errors, the last one is returned.
  g.init = false;
  uint16_t cr = 0;
  if (g.communes)
    if (uint16_t r = usTRQSIpkg_LibererPackage(&g.communes)) cr = usTRQZP5_EncoderCrSI(r);
  for (T_CtxtPackage*& p : g.packages)
    if (p)
      if (uint16_t r = usTRQSIpkg_LibererPackage(&p)) cr = usTRQZP5_EncoderCrSI(r);
  g.communes = nullptr;
  g.packages.fill(nullptr);
  return cr;
}

[[nodiscard]] uint16_t usTRQZP5_InitTrace(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule,
                                          uint8_t ucNiveau) {
  const bool etait_active = g.trace;
  if (ucNiveau == 0) {
    if (!g.trace) return 0;
    // The farewell line must precede the change of flag, since tracer is silent afterwards.
    tracer(TRQSI_TRC_LIGNE, "Arret TRACE");
    g.trace = false;
    vTRQSIzon_ArreterTrace();
    vTRQSIpkg_ArreterTrace();
    return usTRQZP5_EncoderCrSI(usTRQSItrc_ConfigTrace(nullptr, nullptr, 0));
  }
  // Also runs when tracing is already on, which is how the level or the file is changed. Level 1
  // asks for mask 8, any higher level for 255.
  const uint16_t cr = usTRQSItrc_ConfigTrace(pcNomFichier, pcModeOuverture, ucNiveau == 1 ? 8 : 255);
  // Here the arguments come from the caller, so the code is not turned into an internal error as
  // usTRQZP5_EncoderCrSI would do.
  if (cr == TRQSI_CR_ARGUMENT) return TRQR_CR_ARGUMENT;
  if (cr) return usTRQZP5_EncoderCrSI(cr);
  g.trace = true;
  // The heading, and the closing line at the end, are written only when tracing goes from off to
  // on, not on a change of level.
  if (!etait_active) {
    usTRQSItrc_TracerEnTeteFonction("TRQR_InitTrace");
    tracer(TRQSI_TRC_OUVRE, "usTRQZP5_InitTrace pcNomFichier=%s pcModeOuverture=%s usModule=%u ucNiveau=%u",
           pcNomFichier ? pcNomFichier : "(null)", pcModeOuverture ? pcModeOuverture : "(null)", unsigned{usModule},
           unsigned{ucNiveau});
  }
  if (ucNiveau == 1) {
    // Level 1 silences the zone and package libraries, which may still be tracing from an earlier
    // level 2.
    vTRQSIzon_ArreterTrace();
    vTRQSIpkg_ArreterTrace();
    tracer(TRQSI_TRC_LIGNE, "Activation TRACE niveau 1");
  } else {
    vTRQSIzon_DemarrerTrace();
    vTRQSIpkg_DemarrerTrace();
    tracer(TRQSI_TRC_LIGNE, "Activation TRACE niveau 2");
  }
  if (!etait_active) tracer(TRQSI_TRC_FERME, "cr=0x0000");
  return 0;
}

[[nodiscard]] uint16_t usTRQZP5_LireVersion(void** ppvZDonneesSortie, int* piTailleDonneesSortie) {
  if (!g.init) return TRQR_CR_NON_INIT;
  if (!ppvZDonneesSortie || !piTailleDonneesSortie) return TRQR_CR_POINTEUR;
  *ppvZDonneesSortie = nullptr;
  *piTailleDonneesSortie = 0;
  // The outputs were cleared above and are filled only by remettre, after all groups have
  // succeeded, so on an error met while building the zone the caller sees null and 0.
  ZoneSortie z;
  uint16_t cr = z.creer();
  if (cr) return cr;
  auto ajouter = [&](const T_CtxtPackage* p) {
    const T_EnTetePackage& e = p->stEnTetePackage;
    // One group 3780 per package, the common one first, each repeating the module version beside
    // the package's own.
    return z.groupe(3780, 5,
                    {{1, "R"},
                     {2, version_texte(kVersionModule)},
                     {3, version_texte(e.usVersion)},
                     {4, e.acVariante},
                     {5, e.pcCommentaires ? e.pcCommentaires : ""}});
  };
  cr = ajouter(g.communes);
  for (const T_CtxtPackage* p : g.packages)
    if (!cr && p) cr = ajouter(p);
  if (!cr) cr = z.remettre(ppvZDonneesSortie, piTailleDonneesSortie);
  return cr;
}

// Runs an operation with its trace heading and its counters, and turns an
// exhausted memory into the engine's code.
template <class F>
[[nodiscard]] uint16_t appel(const char* nom, uint16_t memoire, F&& f) {
  // All entry points but TRQR_InitTrace and TRQR_LibererZoneMem pass through here. Only bad_alloc
  // is caught; memoire lets each function choose the code it becomes.
  if (g.trace) usTRQSItrc_TracerEnTeteFonction("%s", nom);
  tracer(TRQSI_TRC_OUVRE, "%s", nom);
  uint16_t cr;
  try {
    cr = f();
  } catch (const std::bad_alloc&) {
    cr = memoire;
  }
  cr = erreur(nom, cr);
  // NbAlloc is the number of zones still held, so comparing it from call to call shows one that
  // was not freed.
  tracer(TRQSI_TRC_FERME, "cr=0x%04X NbAlloc=%u NbAllocErr=%u", unsigned{cr}, g.nb_alloc, g.nb_alloc_err);
  return cr;
}

}  // namespace
}  // namespace trqr

using namespace trqr;

uint16_t TRQR_InitLIB(const char* pcCheminIni) {
  return appel("TRQR_InitLIB", TRQR_CR_MEMOIRE, [&] {
    // Passing null to %s is undefined, hence the substitute text.
    tracer(TRQSI_TRC_LIGNE, "usTRQZP5_InitLIB pcCheminIni=%s", pcCheminIni ? pcCheminIni : "(null)");
    return usTRQZP5_InitLIB(pcCheminIni);
  });
}

uint16_t TRQR_TermLIB(void) {
  return appel("TRQR_TermLIB", TRQR_CR_MEMOIRE, [] { return usTRQZP5_TermLIB(); });
}

uint16_t TRQR_InitTrace(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule, uint8_t ucNiveau) {
  // Does not use appel: the trace is still off when the first call begins, so usTRQZP5_InitTrace
  // writes the heading itself once the file is set.
  try {
    return usTRQZP5_InitTrace(pcNomFichier, pcModeOuverture, usModule, ucNiveau);
  } catch (const std::bad_alloc&) {
    return TRQR_CR_MEMOIRE;
  }
}

uint16_t TRQR_Tarification(char cMotifAppel, void* pvZDonneesEntree, int iTailleDonneesEntree, void** ppvZDonneesSortie,
                           int* piTailleDonneesSortie) {
  return appel("TRQR_Tarification", TRQR_CR_MEMOIRE, [&] {
    return usTRQZP5_Tarification(cMotifAppel, pvZDonneesEntree, iTailleDonneesEntree, ppvZDonneesSortie,
                                 piTailleDonneesSortie);
  });
}

uint16_t TRQR_Assistance(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,
                         void** ppvZDonneesSortie, int* piTailleDonneesSortie) {
  return appel("TRQR_Assistance", TRQR_CR_MEMOIRE, [&] {
    return usTRQZP5_Assistance(cMotifAppel, usPorteeAppel, pvZDonneesEntree, iTailleDonneesEntree, ppvZDonneesSortie,
                               piTailleDonneesSortie);
  });
}

uint16_t TRQR_LireVersion(void** ppvZDonneesSortie, int* piTailleDonneesSortie) {
  return appel("TRQR_LireVersion", TRQR_CR_MEMOIRE,
               [&] { return usTRQZP5_LireVersion(ppvZDonneesSortie, piTailleDonneesSortie); });
}

uint16_t TRQR_AllouerZoneMem(void** ppvZone, int iTaille) {
  // Exhausted memory gives the zone code here, the same one that a failed realloc returns.
  return appel("TRQR_AllouerZoneMem", TRQR_CR_ZONE_MEMOIRE, [&] {
    tracer(TRQSI_TRC_LIGNE, "usTRQZP5_AllouerZoneMem ppvZone=0x%08llX iTaille=%d", TRQR_PTR(ppvZone), iTaille);
    return TRQZP5_AllouerReAllouerZoneMem(ppvZone, iTaille);
  });
}

void TRQR_LibererZoneMem(void* pvZone) {
  if (g.trace) usTRQSItrc_TracerEnTeteFonction("TRQR_LibererZoneMem");
  tracer(TRQSI_TRC_OUVRE, "usTRQZP5_LibererZoneMem pvZone=0x%08llX", TRQR_PTR(pvZone));
  // Null is accepted without effect; the test keeps it from being counted as an allocation error
  // in vTRQZP5_free.
  if (pvZone) vTRQZP5_free(pvZone);
  tracer(TRQSI_TRC_FERME, "NbAlloc=%u NbAllocErr=%u", g.nb_alloc, g.nb_alloc_err);
}
