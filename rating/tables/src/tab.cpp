// Package tables: open-table contexts (empty, preloaded or cached through a
// page cache), moves, searches by column with the first-byte index, column
// reads in host order, and the big-endian transcriptions.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal.h"

namespace {

// Gives line-by-line access to a package's tables through a context that is opened, positioned,
// read and closed. Bytes come from a page held in the context or from a whole copy attached to the
// table's info, and octets hides which. Moves and searches bring a line into memory with amener,
// find its size, then pass it to positionner, which sets the marker and column layout that
// bTRQSIpkg_LireLigne relies on. A line must therefore be current before it is read. Data stays in
// table byte order in memory and is turned only in the caller's value or buffer.
uint32_t nb_colonnes(const T_EnTeteTable& e) { return uint32_t{e.ucNombreColonnesFixe} + e.ucNombreColonnesVariable; }
// One variable column is enough to make the whole table variable: its lines then start with a
// coded length, and their offsets can no longer be computed from the line number.
bool est_variable(const T_CtxtTable* t) { return t->pstInfoTable->stEnTeteTable.ucNombreColonnesVariable != 0; }
const T_EnTeteTable& entete(const T_CtxtTable* t) { return t->pstInfoTable->stEnTeteTable; }
// Null for empty tables and for contexts opened on a preloaded copy. The choice is made at
// opening, so preloading a table later does not switch a context that already has a page.
bool en_cache(const T_CtxtTable* t) { return t->stCache.pcCache != nullptr; }

// Bytes of the table's data readable from `offset` in the current memory
// (preloaded copy or cached page); null when none.
const unsigned char* octets(const T_CtxtTable* t, uint64_t offset, uint64_t& disponibles) {
  // On success `disponibles` counts the bytes up to the end of the page or table, not of the line,
  // so callers still compare it with the line size. A pointer into the page holds its line only
  // until the next page load, which overwrites the same buffer.
  const T_EnTeteTable& e = entete(t);
  if (en_cache(t)) {
    uint64_t base = t->stCache.ulOffsetBase;
    uint64_t fin = std::min<uint64_t>(base + t->stCache.ulTailleCache, e.ulTaille);
    if (offset < base || offset >= fin) return nullptr;
    disponibles = fin - offset;
    return t->stCache.pcCache + (offset - base);
  }
  const unsigned char* d = t->pstInfoTable->pcTablePreChargee;
  if (!d || offset >= e.ulTaille) return nullptr;
  disponibles = e.ulTaille - offset;
  return d + offset;
}

// Brings the line starting at `offset` into the cached page.
[[nodiscard]] bool amener(T_CtxtTable* t, uint64_t offset) {
  if (!en_cache(t)) return true;
  const T_EnTeteTable& e = entete(t);
  // The size of a variable line is unknown until its length is decoded, so the largest extent is
  // requested, cut at the end of the table. usTRQSIpkg_OuvrirTable adds the same 5 bytes to the
  // smallest page; the two must agree or a page could be too short for this range.
  uint64_t fin =
      est_variable(t) ? std::min<uint64_t>(offset + e.ulTailleLigne + 5, e.ulTaille) : offset + e.ulTailleLigne;
  auto dedans = [&] {
    return offset >= t->stCache.ulOffsetBase && fin <= uint64_t{t->stCache.ulOffsetBase} + t->stCache.ulTailleCache;
  };
  if (dedans()) return true;
  // Checked again after loading, because a successful read does not prove that the whole line fits
  // before the end of the table.
  if (offset >= e.ulTaille || usTRQSIpkg_ChargerPageCache(t, static_cast<uint32_t>(offset)) != 0) return false;
  return dedans();
}

// Size (coded length plus content) of the variable line at `offset`, 0 when
// it cannot be read.
uint64_t taille_ligne_variable(const T_CtxtTable* t, uint64_t offset) {
  uint64_t n = 0;
  const unsigned char* p = octets(t, offset, n);
  uint32_t len, size;
  // The sum is done in 64 bits so that a corrupt length near the 32-bit limit cannot wrap and pass
  // the test.
  if (!p || !trqsi::decode_length(p, p + n, len, size) || size + uint64_t{len} > n) return 0;
  return size + uint64_t{len};
}

void trace_erreur(const char* fn, unsigned d) { usTRQSItrc_Tracer(4, "ERREUR %s usCr=0x%04X", fn, d); }

// Makes (ligne, offset) the current line and analyses it.
void positionner(T_CtxtTable* t, uint32_t ligne, uint32_t offset, T_Marqueur* out) {
  // The marker goes first because the analysis reads its line and offset. The line must already be
  // in memory: nothing here loads a page. For a fixed table the analysis returns at once and the
  // layout set at opening stays valid.
  t->stMarqueur.ulLigne = ligne;
  t->stMarqueur.ulOffset = offset;
  vTRQSIpkg_AnalyserLigneTable(t);
  if (out) *out = t->stMarqueur;
}

bool hote_little_endian() {
  const uint16_t un = 1;
  return *reinterpret_cast<const unsigned char*>(&un) == 1;
}

void tourner(unsigned char* p, uint32_t n) { std::reverse(p, p + n); }

}  // namespace

uint16_t usTRQSIpkg_PreChargerTable(const char* pcNomTable, T_CtxtPackage* pstCPackage) {
  static const char* fn = "usTRQSIpkg_PreChargerTable";
  if (!pcNomTable || !*pcNomTable || !pstCPackage) {
    trace_erreur(fn, TRQSI_CR_ARGUMENT);
    return TRQSI_CR_ARGUMENT;
  }
  T_InfoTable* t = trqsi::find_table(pstCPackage, pcNomTable);
  if (!t) {
    trace_erreur(fn, TRQSI_CR_TABLE);
    return TRQSI_CR_TABLE;
  }
  const T_EnTeteTable& e = t->stEnTeteTable;
  // An empty table has nothing to load and a second call keeps the existing copy; both count as
  // success.
  if (e.ulTaille == 0 || t->pcTablePreChargee) return 0;
  auto* d = static_cast<unsigned char*>(pvTRQSIpkg_malloc(e.ulTaille));
  if (!d) {
    trace_erreur(fn, TRQSI_CR_MEMOIRE);
    return TRQSI_CR_MEMOIRE;
  }
  // The copy is attached to the table only after a complete read, so a failure leaves the table as
  // it was.
  if (trqsi::lire_package(pstCPackage, e.ulOffsetDonnees, d, e.ulTaille) != 0) {
    vTRQSIpkg_free(d);
    trace_erreur(fn, TRQSI_CR_FICHIER);
    return TRQSI_CR_FICHIER;
  }
  t->pcTablePreChargee = d;
  return 0;
}

uint16_t usTRQSIpkg_DeChargerTable(const char* pcNomTable, T_CtxtPackage* pstCPackage) {
  if (!pcNomTable || !*pcNomTable || !pstCPackage) return TRQSI_CR_ARGUMENT;
  T_InfoTable* t = trqsi::find_table(pstCPackage, pcNomTable);
  if (!t) return TRQSI_CR_TABLE;
  // Contexts opened on this copy have no page of their own, so once it is gone octets returns null
  // for them and their reads fail. Contexts with a page are not affected.
  if (t->pcTablePreChargee) vTRQSIpkg_free(t->pcTablePreChargee);
  t->pcTablePreChargee = nullptr;
  return 0;
}

uint16_t usTRQSIpkg_OuvrirTable(const char* pcNomTable, uint8_t ucCouvertureCache, T_CtxtPackage* pstCPackage,
                                T_CtxtTable** ppstCTable) {
  static const char* fn = "usTRQSIpkg_OuvrirTable";
  if (bGPkgTraceActive)
    usTRQSItrc_Tracer(1, "%s pcNomTable=%s ucCouvertureCache=%u pstCPackage=0x%08llX ppstCTable=0x%08llX", fn,
                      pcNomTable ? pcNomTable : "(null)", unsigned{ucCouvertureCache}, TRQ_PTR(pstCPackage),
                      TRQ_PTR(ppstCTable));
  // Common exit that traces the code and returns it, so failures and success leave the same trail.
  auto fin = [&](uint16_t cr) {
    if (cr) trace_erreur(fn, cr);
    if (bGPkgTraceActive) usTRQSItrc_Tracer(2, "usCr=0x%04X", unsigned{cr});
    return cr;
  };
  // Cleared before the checks, so after a failure the caller holds null and may still pass it to
  // vTRQSIpkg_FermerTable.
  if (ppstCTable) *ppstCTable = nullptr;
  if (!pcNomTable || !pstCPackage || !ppstCTable) return fin(TRQSI_CR_ARGUMENT);
  T_InfoTable* info = trqsi::find_table(pstCPackage, pcNomTable);
  if (!info) return fin(TRQSI_CR_TABLE);
  const T_EnTeteTable& e = info->stEnTeteTable;
  uint32_t nc = nb_colonnes(e);
  bool vide = e.ulTaille == 0;
  bool precharge = !vide && info->pcTablePreChargee;
  uint64_t cache = 0;
  if (!vide && !precharge) {
    // The coverage is a percentage of the table, with 0 standing for a tenth. For 50000 bytes and
    // a coverage of 5 this gives 2500, then 3072 once rounded up to whole kilobytes.
    cache = ucCouvertureCache ? uint64_t{e.ulTaille} * ucCouvertureCache / 100 : e.ulTaille / 10;
    uint64_t ligne = uint64_t{e.ulTailleLigne} + (e.ucNombreColonnesVariable ? 5 : 0);
    cache = std::max(cache, ligne);
    cache = (cache + 1023) / 1024 * 1024;
    // The cap comes after the rounding: a 500-byte table would otherwise get a 1024-byte page and
    // the first read would run past its data. usTRQSIpkg_ChargerPageCache also needs a page no
    // larger than the table for its subtraction.
    cache = std::min<uint64_t>(cache, e.ulTaille);
    if (bGPkgTraceActive)
      usTRQSItrc_Tracer(0, "Taille du cache ajuste=%u (taille table=%u)", static_cast<unsigned>(cache), e.ulTaille);
  }
  size_t tableaux = vide ? 0 : 2 * sizeof(uint32_t) * nc;
  // One block holds the context, the two column arrays (sizes, then offsets) and the page, so a
  // single free releases everything. With 3 columns the arrays take 24 bytes. An empty table gets
  // neither arrays nor page.
  size_t taille = sizeof(T_CtxtTable) + tableaux + static_cast<size_t>((cache + 3) / 4 * 4);
  auto* bloc = static_cast<unsigned char*>(pvTRQSIpkg_malloc(taille));
  if (!bloc) return fin(TRQSI_CR_MEMOIRE);
  std::memset(bloc, 0, taille);
  auto* t = reinterpret_cast<T_CtxtTable*>(bloc);
  t->pstCtxtPackage = pstCPackage;
  t->pstInfoTable = info;
  if (!vide) {
    t->pulTailleColonneLigne = reinterpret_cast<uint32_t*>(bloc + sizeof(T_CtxtTable));
    t->pulOffsetColonneLigne = t->pulTailleColonneLigne + nc;
  }
  if (cache) {
    t->stCache.pcCache = bloc + sizeof(T_CtxtTable) + tableaux;
    t->stCache.ulTailleCache = static_cast<uint32_t>(cache);
    // The first page has to be read here: usTRQSIpkg_ChargerPageCache does nothing when asked for
    // the base already recorded, which is 0 from the start.
    if (trqsi::lire_package(pstCPackage, e.ulOffsetDonnees, t->stCache.pcCache, static_cast<size_t>(cache)) != 0) {
      vTRQSIpkg_free(bloc);
      return fin(TRQSI_CR_FICHIER);
    }
  }
  // All lines of a fixed table share one layout, so it is worked out once. Widths of 4, 2 and 8
  // give offsets 0, 4 and 6. Variable tables get theirs line by line from
  // vTRQSIpkg_AnalyserLigneTable.
  if (!vide && !e.ucNombreColonnesVariable) {
    uint32_t off = 0;
    for (uint32_t c = 0; c < nc; ++c) {
      t->pulTailleColonneLigne[c] = e.pulTailleColonne[c];
      t->pulOffsetColonneLigne[c] = off;
      off += e.pulTailleColonne[c];
    }
    t->ulTailleLigne = e.ulTailleLigne;
  }
  if (bGPkgTraceActive) usTRQSItrc_Tracer(0, "Contexte %s", vide ? "VIDE" : (precharge ? "PRECHARGEE" : "CACHE"));
  *ppstCTable = t;
  return fin(0);
}

void vTRQSIpkg_FermerTable(T_CtxtTable** ppstCTable) {
  if (!ppstCTable || !*ppstCTable) return;
  // Frees the arrays and the page with the context, as they share its block. A preloaded copy
  // belongs to the table's info and stays.
  vTRQSIpkg_free(*ppstCTable);
  *ppstCTable = nullptr;
}

uint16_t usTRQSIpkg_ChargerPageCache(T_CtxtTable* pstCTable, uint32_t ulOffset) {
  if (!pstCTable) return TRQSI_CR_ARGUMENT;
  if (!en_cache(pstCTable) || !pstCTable->pstCtxtPackage) return TRQSI_CR_ARGUMENT;
  const T_EnTeteTable& e = entete(pstCTable);
  const T_CtxtPackage* pkg = pstCTable->pstCtxtPackage;
  const size_t taille = pstCTable->stCache.ulTailleCache;
  uint64_t debut = ulOffset;
  // Near the end the page slides back so that it stays full. With a 10000-byte table and a
  // 3072-byte page, offset 9000 gives a start of 6928, so the requested offset is inside the page
  // but not at its beginning.
  if (debut + taille > e.ulTaille) debut = e.ulTaille - taille;
  if (debut == pstCTable->stCache.ulOffsetBase) return 0;
  if (trqsi::lire_package(pkg, e.ulOffsetDonnees + debut, pstCTable->stCache.pcCache, taille) != 0) {
    // The page may be partly overwritten: read the old one back, or clear it
    // when the file no longer gives it as it was checked.
    if (trqsi::lire_package(pkg, e.ulOffsetDonnees + pstCTable->stCache.ulOffsetBase, pstCTable->stCache.pcCache,
                            taille) != 0)
      std::memset(pstCTable->stCache.pcCache, 0, taille);
    return TRQSI_CR_FICHIER;
  }
  // Changed only after a full read, so that the base keeps describing what the buffer holds;
  // octets derives its addresses from it.
  pstCTable->stCache.ulOffsetBase = static_cast<uint32_t>(debut);
  return 0;
}

void vTRQSIpkg_AnalyserLigneTable(T_CtxtTable* pstCTable) {
  if (!pstCTable || !est_variable(pstCTable) || pstCTable->stMarqueur.ulLigne == 0) return;
  const T_EnTeteTable& e = entete(pstCTable);
  uint32_t nc = nb_colonnes(e);
  // Everything is cleared first, so when the scan stops early the columns it did not reach have
  // size and offset 0 rather than values from the previous line.
  for (uint32_t c = 0; c < nc; ++c) pstCTable->pulTailleColonneLigne[c] = pstCTable->pulOffsetColonneLigne[c] = 0;
  pstCTable->ulTailleLigne = 0;
  uint64_t n = 0;
  const unsigned char* p = octets(pstCTable, pstCTable->stMarqueur.ulOffset, n);
  uint32_t len, size;
  if (!p || !trqsi::decode_length(p, p + n, len, size) || size + uint64_t{len} > n) return;
  pstCTable->ulTailleLigne = size + len;
  // Offsets are counted from the start of the line, coded length included. With one-byte length
  // codes, a content of 9, a fixed column of 4 and a variable one of 4, the columns sit at 1 and 6
  // and the line takes 10 bytes.
  uint64_t pos = size;
  uint64_t fin = size + uint64_t{len};
  for (uint32_t c = 0; c < e.ucNombreColonnesFixe; ++c) {
    if (pos + e.pulTailleColonne[c] > fin) return;
    pstCTable->pulOffsetColonneLigne[c] = static_cast<uint32_t>(pos);
    pstCTable->pulTailleColonneLigne[c] = e.pulTailleColonne[c];
    pos += e.pulTailleColonne[c];
  }
  // Variable columns follow the fixed ones, each with its own coded length. The recorded offset
  // skips that code, so a column read returns content only.
  for (uint32_t c = e.ucNombreColonnesFixe; c < nc; ++c) {
    uint32_t vl, vs;
    if (!trqsi::decode_length(p + pos, p + fin, vl, vs) || pos + vs + vl > fin) return;
    pstCTable->pulOffsetColonneLigne[c] = static_cast<uint32_t>(pos + vs);
    pstCTable->pulTailleColonneLigne[c] = vl;
    pos += vs + vl;
  }
}

BOOLEEN bTRQSIpkg_AtteindreLigne(T_CtxtTable* pstCTable, uint32_t ulLigne, const T_Marqueur* pstMarqueurIn,
                                 T_Marqueur* pstMarqueurOut) {
  static const char* fn = "bTRQSIpkg_AtteindreLigne";
  if (!pstCTable) {
    trace_erreur(fn, TRQSI_CR_ARGUMENT);
    return 0;
  }
  const T_EnTeteTable& e = entete(pstCTable);
  uint64_t courante = pstCTable->stMarqueur.ulLigne;
  uint64_t cible = pstMarqueurIn ? (ulLigne == 0 ? uint64_t{pstMarqueurIn->ulLigne} + 1
                                                 : uint64_t{pstMarqueurIn->ulLigne} + ulLigne - 1)
                                 : (ulLigne == 0 ? courante + 1 : ulLigne);
  if (e.ulNombreLignes == 0 || e.ulTaille == 0 || cible == 0 || cible > e.ulNombreLignes) {
    if (bGPkgTraceActive) usTRQSItrc_Tracer(0, "Ligne %u inaccessible", static_cast<unsigned>(cible));
    return 0;
  }
  uint64_t ligne = 1, offset = 0;
  if (courante != 0 && cible >= courante) {
    ligne = courante;
    offset = pstCTable->stMarqueur.ulOffset;
  }
  bool variable = est_variable(pstCTable);
  if (!variable) {
    offset += (cible - ligne) * e.ulTailleLigne;
  } else {
    for (; ligne < cible; ++ligne) {
      uint64_t n;
      // Each skipped line must be in memory for its length to be decoded, hence amener before the
      // size. A failure returns with the marker untouched.
      if (!amener(pstCTable, offset) || (n = taille_ligne_variable(pstCTable, offset)) == 0) {
        trace_erreur(fn, 258);
        return 0;
      }
      offset += n;
    }
  }
  // The loop only brought in the lines before the target; the target itself has to be in memory
  // before positionner analyses it.
  if (offset >= e.ulTaille || !amener(pstCTable, offset)) {
    trace_erreur(fn, variable ? 258 : 257);
    return 0;
  }
  positionner(pstCTable, static_cast<uint32_t>(cible), static_cast<uint32_t>(offset), pstMarqueurOut);
  return 1;
}

namespace {

// The searched value in the table's byte order (big-endian numbers and
// date years).
std::vector<unsigned char> valeur_ordre_table(const void* pcValeur, uint32_t ulTailleValeur, char type) {
  // Works on a copy so that the caller's value is left alone.
  std::vector<unsigned char> v(static_cast<const unsigned char*>(pcValeur),
                               static_cast<const unsigned char*>(pcValeur) + ulTailleValeur);
  if (hote_little_endian()) {
    // With the value in table order, lines can be compared byte by byte without converting them,
    // and v[0] is the byte the index is keyed on. On a little-endian host 04 03 02 01 becomes 01
    // 02 03 04.
    if ((type == 'U' || type == 'I')) tourner(v.data(), ulTailleValeur);
    // Only the two year bytes are turned; the rest of the date is compared as given. Year 2000,
    // held as D0 07, becomes 07 D0.
    if (type == 'D' && ulTailleValeur >= 2) tourner(v.data(), 2);
  }
  return v;
}

// The first-byte index of the searched column narrows the lines walked: to
// those before the first indexed line for an empty value, else to the
// lines whose first byte is the value's (`ligne` and `offset` moved to the
// first of them). False when no line can match.
[[nodiscard]] bool bornes_index(const T_CtxtTable* pstCTable, const std::vector<unsigned char>& v, uint64_t& ligne,
                                uint64_t& offset, uint64_t& arret) {
  const T_EnTeteTable& e = entete(pstCTable);
  const uint32_t* index = pstCTable->pstInfoTable->pulIndexLignes;
  if (v.empty()) {
    for (int b = 0; b < 255; ++b)
      if (index[b] != 0xFFFFFFFF) arret = std::min<uint64_t>(arret, index[b]);
    return ligne < arret;  // else 513
  }
  uint32_t premiere = index[v[0]];
  // 0xFFFFFFFF marks a byte with which no line's column starts.
  if (premiere == 0xFFFFFFFF) return false;  // 514
  for (int b = v[0] + 1; b < 256; ++b)
    if (index[b] != 0xFFFFFFFF) {
      arret = index[b];
      break;
    }
  if (ligne >= arret) return false;  // 515
  if (ligne < premiere) {
    ligne = premiere;
    offset = est_variable(pstCTable) ? pstCTable->pstInfoTable->pulIndexOffsets[v[0]]
                                     : uint64_t{premiere - 1} * e.ulTailleLigne;
  }
  return true;
}

// Parse this line's columns in place: the bytes of column c of a variable
// line `p` of `taille` bytes (`n` readable); false when a column overruns.
[[nodiscard]] bool colonne_en_place(const T_EnTeteTable& e, const unsigned char* p, uint64_t n, uint64_t taille,
                                    uint32_t c, const unsigned char*& val, uint64_t& nv) {
  uint32_t len, size;
  // The result needs no test: parcourir_lignes has already decoded this length through
  // taille_ligne_variable and dropped lines where that failed. The context's column arrays are not
  // used, since they describe the current line and must survive a fruitless search.
  trqsi::decode_length(p, p + n, len, size);
  uint64_t pos = size;
  const uint64_t fin = taille;
  for (uint32_t k = 0; k <= c; ++k) {
    if (k < e.ucNombreColonnesFixe) {
      if (pos + e.pulTailleColonne[k] > fin) return false;
      if (k == c)
        val = p + pos, nv = e.pulTailleColonne[k];
      else
        pos += e.pulTailleColonne[k];
    } else {
      uint32_t vl, vs;
      if (!trqsi::decode_length(p + pos, p + fin, vl, vs) || pos + vs + vl > fin) return false;
      if (k == c)
        val = p + pos + vs, nv = vl;
      else
        pos += vs + vl;
    }
  }
  return true;
}

// Whether column c of the line `p` (`taille` bytes, `n` readable) holds the
// value: a fixed column compares the value's bytes, a variable one its
// length as well.
bool ligne_egale(const T_CtxtTable* pstCTable, const unsigned char* p, uint64_t n, uint64_t taille, uint32_t c,
                 const std::vector<unsigned char>& v) {
  const T_EnTeteTable& e = entete(pstCTable);
  const bool col_fixe = c < e.ucNombreColonnesFixe;
  if (!est_variable(pstCTable)) {
    uint64_t oc = 0;
    for (uint32_t k = 0; k < c; ++k) oc += e.pulTailleColonne[k];
    // Stays inside the column because the caller refuses values longer than it. A shorter value
    // matches as a prefix: "AB" finds a column holding "ABC".
    return std::memcmp(p + oc, v.data(), v.size()) == 0;
  }
  const unsigned char* val = nullptr;
  uint64_t nv = 0;
  if (!colonne_en_place(e, p, n, taille, c, val, nv)) return false;
  return col_fixe ? std::memcmp(val, v.data(), v.size()) == 0
                  : (nv == v.size() && (nv == 0 || std::memcmp(val, v.data(), nv) == 0));
}

// The walk of the lines from `ligne` (at `offset`) to before `arret`: true
// with the first line that matches made current.
[[nodiscard]] bool parcourir_lignes(T_CtxtTable* pstCTable, uint32_t c, const std::vector<unsigned char>& v,
                                    uint64_t ligne, uint64_t offset, uint64_t arret, T_Marqueur* pstMarqueurOut) {
  static const char* fn = "bTRQSIpkg_RechercherLigne";
  const T_EnTeteTable& e = entete(pstCTable);
  const bool variable = est_variable(pstCTable);
  for (; ligne < arret && ligne <= e.ulNombreLignes; ++ligne) {
    // The page is brought in before the line's address is taken, because loading rewrites the
    // buffer that address points into.
    if (offset >= e.ulTaille || !amener(pstCTable, offset)) {
      trace_erreur(fn, variable ? 273 : 272);
      return false;
    }
    uint64_t n = 0;
    const unsigned char* p = octets(pstCTable, offset, n);
    // A variable line gives 0 when its length cannot be decoded. That ends the search as an error,
    // since the next line could not be located either.
    uint64_t taille = variable ? taille_ligne_variable(pstCTable, offset) : e.ulTailleLigne;
    if (!p || taille == 0 || taille > n) {
      trace_erreur(fn, variable ? 273 : 272);
      return false;
    }
    if (ligne_egale(pstCTable, p, n, taille, c, v)) {
      positionner(pstCTable, static_cast<uint32_t>(ligne), static_cast<uint32_t>(offset), pstMarqueurOut);
      if (bGPkgTraceActive)
        usTRQSItrc_Tracer(0, "Recherche fructueuse  Ligne=%u Offset=0x%08X", static_cast<unsigned>(ligne),
                          static_cast<unsigned>(offset));
      return true;
    }
    offset += taille;
  }
  return false;
}

}  // namespace

[[nodiscard]] static BOOLEEN bTRQSIpkg_RechercherLigne_sans_exception(T_CtxtTable* pstCTable, uint8_t ucColonne,
                                                                      const void* pcValeur, uint32_t ulTailleValeur,
                                                                      const T_Marqueur* pstMarqueurIn,
                                                                      T_Marqueur* pstMarqueurOut) {
  static const char* fn = "bTRQSIpkg_RechercherLigne";
  // An empty value is accepted for a variable column only, where it finds empty contents; in a
  // fixed column a comparison over zero bytes would match every line.
  if (!pstCTable || !pcValeur || ucColonne == 0 || ucColonne > nb_colonnes(entete(pstCTable)) ||
      (ulTailleValeur == 0 && ucColonne <= entete(pstCTable).ucNombreColonnesFixe)) {
    trace_erreur(fn, TRQSI_CR_ARGUMENT);
    return 0;
  }
  const T_EnTeteTable& e = entete(pstCTable);
  if (e.ulNombreLignes == 0 || e.ulTaille == 0) return 0;
  uint32_t c = ucColonne - 1u;
  if (ulTailleValeur > e.pulTailleColonne[c]) {
    trace_erreur(fn, 259);
    return 0;
  }
  const std::vector<unsigned char> v = valeur_ordre_table(pcValeur, ulTailleValeur, e.pcTypeColonne[c]);
  // The first line walked: the table's first, or the one after the current
  // line for a search continued from it.
  uint64_t ligne = 1, offset = 0;
  if (pstMarqueurIn) {
    uint64_t courante = pstCTable->stMarqueur.ulLigne;
    if (courante >= e.ulNombreLignes) return 0;  // 512
    if (courante) {
      ligne = courante + 1;
      offset = uint64_t{pstCTable->stMarqueur.ulOffset} + pstCTable->ulTailleLigne;
    }
  }
  // Exclusive limit, one past the last line; the index may lower it.
  uint64_t arret = uint64_t{e.ulNombreLignes} + 1;
  if (pstCTable->pstInfoTable->pulIndexLignes && ucColonne == e.ucColonneIndex &&
      !bornes_index(pstCTable, v, ligne, offset, arret))
    return 0;
  // Kept because bTRQSIpkg_LireLigne reads the current line from the page without reloading it:
  // after a fruitless search, that line must still be there.
  uint32_t base_initiale = pstCTable->stCache.ulOffsetBase;
  if (parcourir_lignes(pstCTable, c, v, ligne, offset, arret, pstMarqueurOut)) return 1;
  // A search that found nothing leaves the cached page it started on.
  if (en_cache(pstCTable) && pstCTable->stCache.ulOffsetBase != base_initiale &&
      usTRQSIpkg_ChargerPageCache(pstCTable, base_initiale) != 0)
    trace_erreur(fn, 274);
  return 0;  // 528
}

BOOLEEN bTRQSIpkg_LireLigne(T_CtxtTable* pstCTable, uint8_t ucColonne, void* pcBuffer, uint32_t ulTailleBuffer,
                            uint32_t* pulLongueur) {
  static const char* fn = "bTRQSIpkg_LireLigne";
  if (!pstCTable || !pcBuffer || !pulLongueur || ulTailleBuffer == 0 || pstCTable->stMarqueur.ulLigne == 0 ||
      ucColonne > nb_colonnes(entete(pstCTable))) {
    trace_erreur(fn, TRQSI_CR_ARGUMENT);
    return 0;
  }
  uint64_t n = 0;
  const unsigned char* p = octets(pstCTable, pstCTable->stMarqueur.ulOffset, n);
  if (!p || pstCTable->ulTailleLigne > n) {
    trace_erreur(fn, TRQSI_CR_ARGUMENT);
    return 0;
  }
  auto* dst = static_cast<unsigned char*>(pcBuffer);
  if (ucColonne == 0) {
    if (ulTailleBuffer < pstCTable->ulTailleLigne) {
      trace_erreur(fn, 256);
      return 0;
    }
    // The whole line is copied raw: a variable line keeps its coded lengths, and numbers stay in
    // table order.
    std::memcpy(dst, p, pstCTable->ulTailleLigne);
    *pulLongueur = pstCTable->ulTailleLigne;
    return 1;
  }
  uint32_t c = ucColonne - 1u;
  uint32_t taille = pstCTable->pulTailleColonneLigne[c];
  uint64_t off = pstCTable->pulOffsetColonneLigne[c];
  if (off + taille > pstCTable->ulTailleLigne) {
    trace_erreur(fn, TRQSI_CR_ARGUMENT);
    return 0;
  }
  if (ulTailleBuffer < taille) {
    trace_erreur(fn, 257);
    return 0;
  }
  *pulLongueur = taille;
  if (taille == 0) return 1;
  std::memcpy(dst, p + off, taille);
  char type = entete(pstCTable).pcTypeColonne[c];
  // Turned in the caller's buffer, never in the page, which searches compare in table order. It
  // mirrors valeur_ordre_table, so a value read here can be passed back to a search.
  if (hote_little_endian()) {
    if (type == 'U' || type == 'I') tourner(dst, taille);
    if (type == 'D' && taille >= 2) tourner(dst, 2);
  }
  return 1;
}

void vTRQSIpkg_RealigneDonnee(void* pcDonnee, uint32_t ulTaille) {
  // Reverses the whole buffer in place when bGPkgLittleEndian is set; a second call restores it.
  if (pcDonnee && bGPkgLittleEndian) tourner(static_cast<unsigned char*>(pcDonnee), ulTaille);
}

uint16_t usTRQSIpkg_TranscrireUShort(const void* pcOctets, uint32_t ulTaille) {
  const auto* p = static_cast<const unsigned char*>(pcOctets);
  if (!p || ulTaille == 0) return 0;
  if (ulTaille == 1) return p[0];
  // Bytes after the second are ignored: 01 2C gives 300.
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t ulTRQSIpkg_TranscrireULong(const void* pcOctets, uint32_t ulTaille) {
  const auto* p = static_cast<const unsigned char*>(pcOctets);
  if (!p || ulTaille == 0) return 0;
  uint32_t v = 0;
  // Takes at most the first four bytes and accepts shorter widths: 01 00 00 gives 65536.
  for (uint32_t i = 0; i < std::min<uint32_t>(ulTaille, 4); ++i) v = (v << 8) | p[i];
  return v;
}

int16_t sTRQSIpkg_TranscrireShort(const void* pcOctets, uint32_t ulTaille) {
  const auto* p = static_cast<const unsigned char*>(pcOctets);
  if (!p || ulTaille == 0) return 0;
  // A single byte goes through int8_t to carry its sign: FF gives -1, not 255.
  if (ulTaille == 1) return static_cast<int8_t>(p[0]);
  return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

int32_t lTRQSIpkg_TranscrireLong(const void* pcOctets, uint32_t ulTaille) {
  const auto* p = static_cast<const unsigned char*>(pcOctets);
  if (!p || ulTaille == 0) return 0;
  uint32_t n = std::min<uint32_t>(ulTaille, 4);
  uint32_t v = ulTRQSIpkg_TranscrireULong(p, n);
  // Extends the sign of a narrow number: FF FE is first read as 0xFFFE, then filled to 0xFFFFFFFE,
  // that is -2. The n < 4 test also avoids a shift by 32, which is undefined.
  if (n < 4 && (p[0] & 0x80)) v |= ~uint32_t{0} << (8 * n);
  return static_cast<int32_t>(v);
}

void vTRQSIpkg_TranscrireUPourTable(uint32_t ulNombre, void* pcOctets, uint32_t ulTaille) {
  auto* p = static_cast<unsigned char*>(pcOctets);
  if (!p || ulTaille == 0) return;
  uint32_t n = std::min<uint32_t>(ulTaille, 4);
  // Writes the low n bytes, highest first: 300 over two bytes gives 01 2C. High bits that do not
  // fit are dropped, and bytes beyond the fourth are left untouched.
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(ulNombre >> (8 * (n - 1 - i)));
}

void vTRQSIpkg_TranscrirePourTable(int32_t lNombre, void* pcOctets, uint32_t ulTaille) {
  // The unsigned conversion keeps the two's complement bits, so -2 over two bytes is written FF FE
  // and lTRQSIpkg_TranscrireLong reads -2 back.
  vTRQSIpkg_TranscrireUPourTable(static_cast<uint32_t>(lNombre), pcOctets, ulTaille);
}

BOOLEEN bTRQSIpkg_RechercherLigne(T_CtxtTable* pstCTable, uint8_t ucColonne, const void* pcValeur,
                                  uint32_t ulTailleValeur, const T_Marqueur* pstMarqueurIn,
                                  T_Marqueur* pstMarqueurOut) {
  // Keeps exceptions from reaching the caller, who sees the same 0 as for a value not found. The
  // work buffer is built before the page or the marker changes, so the context is intact if that
  // allocation fails.
  try {
    return bTRQSIpkg_RechercherLigne_sans_exception(pstCTable, ucColonne, pcValeur, ulTailleValeur, pstMarqueurIn,
                                                    pstMarqueurOut);
  } catch (...) {  // no memory for a work buffer
    return 0;
  }
}
