// Rating engine U: direct-payment check, acts and formulas read from the
// input zone, the AMC amount computed from table TFORM, diagnostics coded in
// table TDIAGCOM, and the output zone.
#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine_u.h"

namespace trqu {
namespace {

// kSommeMax bounds the running sum in calculer, counted in thousandths, and is itself allowed.
// kCumulMax is the first invoice total refused by cumuler: 9999999 passes, 10000000 does not.
constexpr int32_t kSommeMax = 99999999;
constexpr int64_t kCumulMax = 10000000;

// One act being read. A bit of usPresence tells an amount that was given, even as zero, from a
// missing one: 0x0002 lDR, 0x0004 lTR, 0x0008 lMRO, 0x0020 lTM, 0x0080 lTC, 0x0100
// lMontantTheoAMClu.
struct T_Prestation {
  uint16_t usGrpId = 0;
  std::string acNumero;  // empty when no act is pending
  uint16_t usPresence = 0;
  int32_t lTM = 0, lTR = 0, lDR = 0, lMRO = 0, lTC = 0, lMontantTheoAMClu = 0;
};

// The formula attached to the current act. Here bit k-1 of usPresence stands for parameter k,
// unlike the bits of T_Prestation. An empty acFormule means the act has no formula.
struct T_Formule {
  uint16_t usPresence = 0;
  int32_t alParam[8] = {};  // parameters 1 to 8
  std::string acFormule;
};

// Totals and flags for the whole call. Bit 0x10 of usPresence says lPMSS was given, and
// bDiagBloquant records that at least one act was dropped, which suppresses the total.
struct T_Facture {
  int32_t lPMSS = 0;
  uint16_t usPresence = 0;
  int64_t lAMCCumul = 0;
  uint32_t ulNbPrestations = 0;
  bool bDiagBloquant = false;
  bool bBesoinPMSS = false;
};

struct T_Diagnostic {
  // One level digit, 'U', the four-digit code and the terminator: level 2 with code 0105 gives
  // "2U0105".
  char acCodeMotif[7];
  std::string acPrestation;
  std::string pcLibelle;
};
using Liste = std::vector<T_Diagnostic>;

// Indexed by parameter number minus one, and used as the complement of diagnostics 0104 and 0112.
const char* const kLibelles[8] = {
    "Plafond",        "Pourcentage DR",     "Pourcentage TR", "Pourcentage montant RO", "Pourcentage du PMSS",
    "Pourcentage TM", "Montant du forfait", "Pourcentage TC"};
const char* const kDR = "Dépense réelle";
const char* const kTR = "Tarif de responsabilité";
const char* const kMRO = "Montant remboursable par l'AMO";
const char* const kTC = "Tarif de convention";

// Says whether a diagnostic stops the act or the invoice. Codes 0102, 0107 and 0109 do not block.
// `connu` separates a non-blocking code from an unknown one, so a new code needs an entry here as
// well as a line in TDIAGCOM.
bool bloquant(const char* code, bool& connu) {
  static const struct {
    const char* code;
    bool bloque;
  } codes[] = {{"0100", true}, {"0101", true}, {"0102", false}, {"0103", true}, {"0104", true},
               {"0105", true}, {"0106", true}, {"0107", false}, {"0108", true}, {"0109", false},
               {"0110", true}, {"0111", true}, {"0112", true}};
  for (const auto& c : codes)
    if (std::strcmp(c.code, code) == 0) {
      connu = true;
      return c.bloque;
    }
  connu = false;
  return false;
}

// Unsigned decimal amount (digits only).
bool montant(const std::string& s, int32_t& v) {
  if (s.empty()) return false;
  // from_chars would accept a minus sign for a signed type, so digits are checked first. A value
  // beyond 32 bits, such as "3000000000", is refused by the check on `r` and leaves `v` unchanged.
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Signed decimal number (an optional leading sign).
bool signe(const std::string& s, int32_t& v) {
  // The magnitude is read by montant, so it is at most 2147483647 and its negation cannot
  // overflow. A sign with no digits after it is refused.
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  std::string chiffres = s.substr(i);
  int32_t a;
  if (!montant(chiffres, a)) return false;
  v = (!s.empty() && s[0] == '-') ? -a : a;
  return true;
}

// A 64-bit value takes at most 20 characters with its sign, so 24 are enough. to_chars writes no
// terminator, hence the length taken from r.ptr.
std::string decimal(int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

// Everything one rating or assistance call needs: both zones, the open tables, the act in progress
// and the pending diagnostics. Each entry point builds its own on the stack, so nothing here
// survives from one call to the next.
struct Appel {
  t_ZONE_TLV stCtxtZin{};
  t_ZONE_TLV stCtxtZout{};
  T_CtxtTable* pstTableDiag = nullptr;
  T_CtxtTable* pstTableForm = nullptr;
  T_Facture stFacture;
  T_Prestation stPrestation;
  T_Formule stFormule;
  Liste pstDiagActe, pstDiagFacture;
  // True while this object owns the output buffer: set by ouvrir, cleared by donner when the
  // caller takes the buffer and by liberer_sortie when it is freed.
  bool zout_creee = false;

  // Also runs when an exception unwinds the call, so the entry points' catch blocks have no buffer
  // or table left to release.
  ~Appel() {
    if (zout_creee && stCtxtZout.pcBuffer) vTRQx_free(stCtxtZout.pcBuffer);
    vTRQSIpkg_FermerTable(&pstTableDiag);
    vTRQSIpkg_FermerTable(&pstTableForm);
  }

  // Reads field n of the current input group; `ok` false when it is longer
  // than `max` (an internal error). A missing field reads empty.
  [[nodiscard]] uint16_t lire(uint8_t n, size_t max, std::string& s) {
    // `max` must not exceed these 64 bytes; the callers ask for 8 at most.
    char b[64];
    uint32_t len = 0;
    s.clear();
    if (bTRQSIzon_LireChamp(&stCtxtZin, n, b, static_cast<uint32_t>(max), &len)) {
      s.assign(b, len);
      return 0;
    }
    // The read failed: a non-zero length means the field was too long, zero means it was missing.
    // Callers that must tell a missing field test s.empty().
    return len ? TRQU_CR_INTERNE : 0;
  }

  // Finds the code's line in TDIAGCOM, takes its level and label, and appends the diagnostic to
  // `liste`. Nothing is written to the output yet; usTRQx_EcrireDiagnostics does that later. A
  // code missing from the table or from bloquant is an internal error and leaves the list
  // unchanged.
  [[nodiscard]] uint16_t usTRQx_AjouterDiagnostic(const char* code, const char* complement, const std::string* acte,
                                                  Liste& liste, bool* bloque) {
    if (!code || std::strlen(code) != 4 || !pstTableDiag) return TRQU_CR_INTERNE;
    T_Marqueur m{};
    if (!bTRQSIpkg_RechercherLigne(pstTableDiag, 1, code, 4, nullptr, &m)) return TRQU_CR_INTERNE;
    TRQU_TRACE(0, "Diagnostic trouve Ligne=%u", m.ulLigne);
    uint8_t niveau = 0;
    uint32_t len = 0;
    if (!bTRQSIpkg_LireLigne(pstTableDiag, 2, &niveau, 1, &len)) return TRQU_CR_INTERNE;
    // The label varies in size from line to line, so its length is taken from the line just found.
    // This array counts columns from 0, whereas bTRQSIpkg_LireLigne counts from 1: index 2 is
    // column 3.
    std::string libelle(pstTableDiag->pulTailleColonneLigne[2], '\0');
    if (!libelle.empty() &&
        !bTRQSIpkg_LireLigne(pstTableDiag, 3, libelle.data(), static_cast<uint32_t>(libelle.size()), &len))
      return TRQU_CR_INTERNE;
    T_Diagnostic d{};
    d.acCodeMotif[0] = static_cast<char>('0' + niveau % 10);
    d.acCodeMotif[1] = 'U';
    // Five bytes: the four digits, checked by length at the top, and the terminator, which fills
    // the last place of acCodeMotif.
    std::memcpy(d.acCodeMotif + 2, code, 5);
    d.pcLibelle = libelle;
    if (complement) d.pcLibelle += std::string(" ") + complement;
    if (acte) d.acPrestation = *acte;
    bool connu = false;
    bool b = bloquant(code, connu);
    if (!connu) return TRQU_CR_INTERNE;
    try {
      liste.push_back(std::move(d));
    } catch (const std::bad_alloc&) {
      return TRQU_CR_MEMOIRE_DIAG;
    }
    TRQU_TRACE(0, "Diagnostic complete avec succes et ajoute en fin de liste");
    // Overwrites the caller's flag, and only on success. diag_acte combines the results when an
    // act collects several diagnostics.
    if (bloque) *bloque = b;
    return 0;
  }

  // Writes one group 3750 per diagnostic, in the order they were raised. The label and act fields
  // are left unset when empty. The list is emptied once all are written, so the same diagnostics
  // do not go out twice.
  [[nodiscard]] uint16_t usTRQx_EcrireDiagnostics(Liste& liste) {
    for (const T_Diagnostic& d : liste) {
      uint16_t cr = usTRQSIzon_AjouterGroupe(&stCtxtZout, 3750, 3);
      if (!cr) cr = usTRQSIzon_ModifierChamp(&stCtxtZout, 1, d.acCodeMotif, 6);
      if (!cr && !d.pcLibelle.empty())
        cr = usTRQSIzon_ModifierChamp(&stCtxtZout, 2, d.pcLibelle.data(), static_cast<uint32_t>(d.pcLibelle.size()));
      if (!cr && !d.acPrestation.empty())
        cr = usTRQSIzon_ModifierChamp(&stCtxtZout, 3, d.acPrestation.data(),
                                      static_cast<uint32_t>(d.acPrestation.size()));
      if (cr) return usTRQx_TranscrireCRSI(cr);
    }
    TRQU_TRACE(0, "Tous diagnostics ecrit");
    liste.clear();
    return 0;
  }

  // `n` is the number of fields the group is created with, while `champs` lists just those to
  // fill, numbered from 1. After a first error the remaining fields are skipped.
  [[nodiscard]] uint16_t ajouter_groupe(uint16_t id, uint8_t n,
                                        std::initializer_list<std::pair<uint8_t, std::string>> champs) {
    uint16_t cr = usTRQSIzon_AjouterGroupe(&stCtxtZout, id, n);
    if (!cr) TRQU_TRACE(0, "Groupe %u ajouté avec succes", unsigned{id});
    for (const auto& [num, val] : champs)
      if (!cr) cr = usTRQSIzon_ModifierChamp(&stCtxtZout, num, val.data(), static_cast<uint32_t>(val.size()));
    if (cr) return usTRQx_TranscrireCRSI(cr);
    TRQU_TRACE(0, "Groupe %u cree et rempli", unsigned{id});
    return 0;
  }

  // Looks for the direct-payment indication in group 1321 first, then in group 1410. The first
  // usable one decides; with neither, diagnostic 0101 blocks the invoice.
  [[nodiscard]] uint16_t usTRQx_VerifierTiersPayant(bool& bloque) {
    TRQU_TRACE(1, "usTRQx_VerifierTiersPayant pstZin=0x%08llX ppstDiagnostic=0x%08llX", TRQ_PTR(&stCtxtZin),
               TRQ_PTR(&pstDiagFacture));
    bloque = false;
    uint8_t n;
    std::string s;
    const char* code = nullptr;
    bool tp = false;
    vTRQSIzon_PositionnerDebutZone(&stCtxtZin);
    if (bTRQSIzon_AtteindreGroupe(&stCtxtZin, 1321, &n)) {
      if (lire(5, 4, s)) return fin_tp(TRQU_CR_INTERNE);
      // The third character decides: "00H" raises 0100, and any other letter there means direct
      // payment. A shorter field says nothing, and the search goes on to group 1410.
      if (s.size() >= 3) {
        TRQU_TRACE(0, "Information TP/HTP detectee dans Donnees Complementaires");
        code = s[2] == 'H' ? "0100" : nullptr;
        tp = code == nullptr;
        return conclure_tp(code, tp, bloque);
      }
    } else {
      vTRQSIzon_PositionnerDebutZone(&stCtxtZin);
    }
    if (bTRQSIzon_AtteindreGroupe(&stCtxtZin, 1410, &n)) {
      if (lire(1, 1, s)) return fin_tp(TRQU_CR_INTERNE);
      if (s.size() == 1) {
        TRQU_TRACE(0, "Information TP/HTP detectee dans Cadre de Remboursement");
        // Values 1 and 2 raise diagnostic 0100; any other character counts as direct payment.
        code = (s[0] == '1' || s[0] == '2') ? "0100" : nullptr;
        tp = code == nullptr;
        return conclure_tp(code, tp, bloque);
      }
    }
    TRQU_TRACE(0, "Information TP/HTP non detectee : pas de TP");
    return conclure_tp("0101", false, bloque);
  }

  // A null `code` means direct payment is confirmed: no diagnostic is added and `bloque` keeps the
  // false set by the caller.
  [[nodiscard]] uint16_t conclure_tp(const char* code, bool tp, bool& bloque) {
    if (code)
      if (uint16_t cr = usTRQx_AjouterDiagnostic(code, nullptr, nullptr, pstDiagFacture, &bloque)) return fin_tp(cr);
    TRQU_TRACE(0, "TP=%u bDiagBloquant=%u", unsigned{tp}, unsigned{bloque});
    return fin_tp(0);
  }

  [[nodiscard]] uint16_t fin_tp(uint16_t cr) { return fin_interne("usTRQx_VerifierTiersPayant", cr); }

  [[nodiscard]] static uint16_t fin_interne(const char* nom, uint16_t cr) {
    if (cr) usTRQSItrc_Tracer(4, "ERREUR %s usCr=0x%04X", nom, unsigned{cr});
    TRQU_TRACE(2, "usCr=0x%04X", unsigned{cr});
    return cr;
  }

  // An act stopped by a blocking diagnostic: its list goes out and it is dropped.
  [[nodiscard]] uint16_t abandonner_acte() {
    if (uint16_t cr = usTRQx_EcrireDiagnostics(pstDiagActe)) return cr;
    // With the number empty, tarifer ignores the 2020 and 3710 groups that follow, up to the next
    // act. The flag below keeps the invoice total from being written without this act.
    stPrestation.acNumero.clear();
    stFacture.bDiagBloquant = true;
    return 0;
  }

  // Reads the act's number and amounts into stPrestation, which tarifer has just reset. Business
  // errors become diagnostics and return 0; a non-zero code means the input or tables cannot be
  // used and ends the whole call.
  [[nodiscard]] uint16_t usTRQx_ChargerActePrestation(uint16_t id) {
    TRQU_TRACE(1, "usTRQx_ChargerActePrestation pstZin=0x%08llX pstPrestation=0x%08llX usGrpId=%u", TRQ_PTR(&stCtxtZin),
               TRQ_PTR(&stPrestation), unsigned{id});
    // Field numbers of the amounts, which differ by group: the DR amount is field 6 in 1610, 4 in
    // 1620 and 5 in 1630.
    static const struct {
      uint16_t id;
      uint8_t dr, tr, mro, amc;
    } champs[] = {{1610, 6, 12, 14, 15}, {1620, 4, 7, 9, 10}, {1630, 5, 7, 9, 10}};
    const auto* c = &champs[0];
    for (const auto& x : champs)
      if (x.id == id) c = &x;
    T_Prestation& p = stPrestation;
    auto fin = [&](uint16_t cr) { return fin_interne("usTRQx_ChargerActePrestation", cr); };
    std::string s;
    // An empty number would mean "no act pending" to the rest of the code, so it is refused here.
    if (lire(1, 4, s) || s.empty()) return fin(TRQU_CR_INTERNE);
    p.acNumero = s;
    bool bloque = false;
    auto diag = [&](const char* code, const char* complement) { return diag_acte(code, complement, bloque); };
    uint16_t cr = 0;
    // Runs once; `break` leaves at the first mandatory amount that cannot be read. Diagnostic 0105
    // blocks, so the act is abandoned below with its remaining amounts unread.
    do {
      if (lire(c->dr, 7, s)) return fin(TRQU_CR_INTERNE);
      if (!montant(s, p.lDR)) {
        if ((cr = diag("0105", kDR))) return fin(cr);
        break;
      }
      p.usPresence |= 0x0002;
      if (lire(c->tr, 7, s)) return fin(TRQU_CR_INTERNE);
      // This amount is optional: empty leaves its bit unset and matters later if a parameter
      // applies to it. Text that is not a number is an internal error rather than a diagnostic.
      if (!s.empty()) {
        if (!montant(s, p.lTR)) return fin(TRQU_CR_INTERNE);
        p.usPresence |= 0x0004;
      }
      if (lire(c->mro, 7, s)) return fin(TRQU_CR_INTERNE);
      if (!montant(s, p.lMRO)) {
        if ((cr = diag("0105", kMRO))) return fin(cr);
        break;
      }
      p.usPresence |= 0x0008;
      // The TM amount is derived and needs both others: TR 2500 and MRO 1750 give 750. The MRO bit
      // was set just above, so in practice this depends on TR.
      if ((p.usPresence & 0x000C) == 0x000C) {
        p.lTM = p.lTR - p.lMRO;
        p.usPresence |= 0x0020;
      }
      if (lire(c->amc, 7, s)) return fin(TRQU_CR_INTERNE);
      if (!s.empty()) {
        if (!montant(s, p.lMontantTheoAMClu)) return fin(TRQU_CR_INTERNE);
        p.usPresence |= 0x0100;
      }
      // Equal amounts pass. Dropping the act when the DR amount is smaller also ensures that
      // `ecart` in calculer is not negative.
      if (p.lDR < p.lMRO)
        if ((cr = diag("0110", nullptr))) return fin(cr);
    } while (false);
    if (bloque && (cr = abandonner_acte())) return fin(cr);
    TRQU_TRACE(0, "Chargement termine bDiagBloquant=%u", unsigned{bloque});
    return fin(0);
  }

  // Reads the formula code from field 2, the parameter count from field 3, then pairs of number
  // and value from field 4 on. tarifer calls it only while an act is pending.
  [[nodiscard]] uint16_t usTRQx_ChargerActeFormule() {
    TRQU_TRACE(1, "usTRQx_ChargerActeFormule pstZin=0x%08llX pstFormule=0x%08llX", TRQ_PTR(&stCtxtZin),
               TRQ_PTR(&stFormule));
    auto fin = [&](uint16_t cr) { return fin_interne("usTRQx_ChargerActeFormule", cr); };
    bool bloque = false;
    auto diag = [&](const char* code, const std::string* complement) {
      return diag_acte(code, complement ? complement->c_str() : nullptr, bloque);
    };
    std::string s;
    uint16_t cr = 0;
    if (lire(2, 3, s)) return fin(TRQU_CR_INTERNE);
    if (s.empty()) {
      if ((cr = diag("0106", nullptr))) return fin(cr);
    } else {
      // The key column in TFORM is 3 characters wide and traiter searches with length 3, so a
      // shorter code is padded: "A1" becomes "A1 ".
      s.resize(3, ' ');
      stFormule.acFormule = s;
      if (lire(3, 2, s)) return fin(TRQU_CR_INTERNE);
      int32_t nombre = 0;
      // An empty count means no parameters. The limit of 8 matches the size of alParam.
      if (!s.empty() && (!montant(s, nombre) || nombre > 8)) return fin(TRQU_CR_INTERNE);
      // Records the numbers seen, apart from usPresence, which records the values read. A repeated
      // number is thus caught even when its first value was unreadable.
      uint16_t donnes = 0;
      for (int i = 1; i <= nombre && !bloque; ++i) {
        std::string num, val;
        // The count announces fields the group must hold: a missing one cannot be read.
        if (2 * i + 3 > stCtxtZin.ucNombreChamp) return fin(TRQU_CR_INTERNE);
        // Pair i sits in fields 2i+2 and 2i+3: fields 4 and 5 for the first, 18 and 19 for the
        // eighth.
        if (lire(static_cast<uint8_t>(2 * i + 2), 2, num) || lire(static_cast<uint8_t>(2 * i + 3), 8, val))
          return fin(TRQU_CR_INTERNE);
        int32_t k;
        // A pair whose number is blank or not numeric is passed over without a diagnostic.
        if (!montant(num, k)) continue;
        // Zero and numbers above 8 have no place in alParam. Diagnostic 0112 blocks, so the loop
        // condition ends the reading after it.
        if (k == 0 || k > 8) {
          std::string complement = "n\xB0 " + num;
          if ((cr = diag("0112", &complement))) return fin(cr);
          continue;
        }
        uint16_t bit = static_cast<uint16_t>(1u << (k - 1));
        if (donnes & bit) {
          std::string complement = kLibelles[k - 1];
          if ((cr = diag("0112", &complement))) return fin(cr);
          continue;
        }
        donnes |= bit;
        int32_t v;
        // An unreadable value leaves the bit unset, as if the parameter had not been given;
        // verifier_presences then raises 0104 if the table expects it from the act.
        if (signe(val, v)) {
          stFormule.alParam[k - 1] = v;
          stFormule.usPresence |= bit;
        }
      }
    }
    if (bloque && (cr = abandonner_acte())) return fin(cr);
    TRQU_TRACE(0, "Chargement termine bDiagBloquant=%u", unsigned{bloque});
    return fin(0);
  }

  // Rates the pending act through traiter, which reports a blocked act in `bloque` and not as an
  // error. The act number is cleared whatever the outcome, so the act cannot be rated a second
  // time.
  [[nodiscard]] uint16_t usTRQx_TraiterActe() {
    TRQU_TRACE(1,
               "usTRQx_TraiterActe pstTableDiag=0x%08llX pstTableForm=0x%08llX pstZout=0x%08llX pstFacture=0x%08llX "
               "pstPrestation=0x%08llX pstFormule=0x%08llX ppstDiagnostic=0x%08llX ulGxNbAlloc=%u ulGxNbAllocErr=%u",
               TRQ_PTR(pstTableDiag), TRQ_PTR(pstTableForm), TRQ_PTR(&stCtxtZout), TRQ_PTR(&stFacture),
               TRQ_PTR(&stPrestation), TRQ_PTR(&stFormule), TRQ_PTR(&pstDiagActe), g.ulGxNbAlloc, g.ulGxNbAllocErr);
    bool bloque = false;
    uint16_t cr = traiter(bloque);
    if (!cr && bloque) cr = abandonner_acte();
    stPrestation.acNumero.clear();
    TRQU_TRACE(0, "Traitement termine bDiagBloquant=%u", unsigned{bloque});
    return fin_interne("usTRQx_TraiterActe", cr);
  }

  // A diagnostic of the current act; `bloque` set when it blocks the act.
  [[nodiscard]] uint16_t diag_acte(const char* code, const char* complement, bool& bloque) {
    bool b = false;
    uint16_t cr = usTRQx_AjouterDiagnostic(code, complement, &stPrestation.acNumero, pstDiagActe, &b);
    // Combined, not overwritten, so a non-blocking diagnostic cannot undo an earlier blocking one.
    bloque = bloque || b;
    return cr;
  }

  // The amount of the invoice added up: past 7 digits it is refused.
  [[nodiscard]] uint16_t cumuler(int64_t montant, bool trace_erreur) {
    ++stFacture.ulNbPrestations;
    stFacture.lAMCCumul += montant;
    if (stFacture.lAMCCumul < kCumulMax) return 0;
    if (trace_erreur)
      usTRQSItrc_Tracer(4, "Montant Facture hors limite (7N) : %d", static_cast<int>(stFacture.lAMCCumul));
    else
      TRQU_TRACE(0, "Montant Facture hors limite (7N) : %d", static_cast<int>(stFacture.lAMCCumul));
    return TRQU_CR_INTERNE;
  }

  // The formula's parameters, columns 2 to 9 of its line: 2 x value + flag,
  // the flag set when the act's group must give it (`donne` false).
  bool lire_parametres(int32_t (&valeurs)[8], bool (&donne)[8]) {
    for (int i = 0; i < 8; ++i) {
      int32_t brut;
      uint32_t len = 0;
      if (!bTRQSIpkg_LireLigne(pstTableForm, static_cast<uint8_t>(i + 2), &brut, sizeof brut, &len) || len != 4)
        return false;
      // A stored 200 is odd-flag clear: the table gives the value 100. A stored 5 has the flag
      // set, so the act must give the parameter and the 2 left over is ignored by calculer.
      donne[i] = (brut & 1) == 0;
      valeurs[i] = brut / 2;
    }
    return true;
  }

  // Each parameter given once, by the table or by the act's group, and the
  // amount each used parameter applies to present (0112, 0104, 0105); the
  // PMSS asked of the invoice when a used parameter applies to it.
  [[nodiscard]] uint16_t verifier_presences(const int32_t (&table)[8], const bool (&donne)[8], bool& besoin_pmss,
                                            bool& bloque) {
    const T_Prestation& p = stPrestation;
    // Presence of the amount each parameter applies to; its 0105 label.
    struct Montant {
      uint16_t bit;
      const char* libelle;
    };
    // `i` counts from 0, so case 1 is parameter 2. The parameter on the TM amount (case 5) asks
    // for the two amounts TM is derived from, so the diagnostic can name the missing one.
    auto montants = [&](int i) -> std::vector<Montant> {
      switch (i) {
        case 1:
          return {{0x0002, kDR}};
        case 2:
          return {{0x0004, kTR}};
        case 3:
          return {{0x0008, kMRO}};
        case 5:
          return {{0x0004, kTR}, {0x0008, kMRO}};
        case 7:
          return {{0x0080, kTC}};
        // The ceiling and the fixed amount apply to nothing, and the PMSS is handled apart in the
        // loop below.
        default:
          return {};
      }
    };
    // The three diagnostics raised here all block, so the act reports the first problem found and
    // no more.
    for (int i = 0; i < 8 && !bloque; ++i) {
      bool groupe = stFormule.usPresence & (1u << i);
      if (donne[i] && groupe) {
        if (uint16_t cr = diag_acte("0112", kLibelles[i], bloque)) return cr;
        break;
      }
      if (!donne[i] && !groupe) {
        if (uint16_t cr = diag_acte("0104", kLibelles[i], bloque)) return cr;
        break;
      }
      // A zero from the table means the formula does not use this parameter. A zero given by the
      // act is not skipped, so its amount must still be present.
      if (donne[i] && table[i] == 0) continue;
      // The parameter is used: the amount it applies to must be there.
      if (i == 4) {
        if (!(stFacture.usPresence & 0x10)) {
          // A missing PMSS does not block the act here; tarifer raises 0108 once for the whole
          // invoice. When the table sets the percentage, the check stops, since traiter will not
          // compute the act.
          besoin_pmss = true;
          if (donne[i]) break;
        }
        continue;
      }
      for (const Montant& mt : montants(i))
        if (!(p.usPresence & mt.bit)) {
          if (uint16_t cr = diag_acte("0105", mt.libelle, bloque)) return cr;
          break;
        }
    }
    return 0;
  }

  // The formula's amount, in thousandths: the least of the expense less the
  // MRO, the ceiling and the sum of the parameters applied to their amounts.
  [[nodiscard]] uint16_t calculer(const int32_t (&table)[8], const bool (&donne)[8], int64_t& ecart, int64_t& plafond,
                                  int64_t& somme) {
    const T_Prestation& p = stPrestation;
    int32_t val[8];
    for (int i = 0; i < 8; ++i) val[i] = donne[i] ? table[i] : stFormule.alParam[i];
    ecart = (int64_t{p.lDR} - p.lMRO) * 10;
    // A zero ceiling from the table means no ceiling, so `ecart` stands in for it and leaves the
    // minimum unchanged. A ceiling given by the act is used as it is, zero included.
    plafond = !donne[0] ? int64_t{val[0]} * 10 : (table[0] != 0 ? int64_t{table[0]} * 10 : ecart);
    somme = 0;
    // Indexed like the parameters. Entries 0 and 6 are placeholders: the ceiling is not summed,
    // and parameter 7 is an amount in itself.
    const int64_t assiettes[8] = {0,     p.lDR, p.lTR, p.lMRO, (stFacture.usPresence & 0x10) ? stFacture.lPMSS : 0,
                                  p.lTM, 0,     p.lTC};
    for (int i = 1; i < 8; ++i) {
      if (donne[i] && table[i] == 0) continue;
      // Percentages are in hundredths of a percent: 10000 on an amount of 750 gives 10000 x 750 /
      // 1000 = 7500 thousandths, the full amount. A fixed amount is just scaled, so 500 becomes
      // 5000.
      double m = i == 6 ? double(val[i]) * 10.0 : double(val[i]) * double(assiettes[i]) / 1000.0;
      if (double(somme) + m > kSommeMax) return TRQU_CR_INTERNE;
      // The fraction is dropped after each parameter, not at the end: 3333 applied to 1234 gives
      // 4112.922 and adds 4112 to an empty sum.
      somme = static_cast<int64_t>(double(somme) + m);
    }
    return 0;
  }

  // The result depends on what the act brought: a formula, an AMC amount, both or neither. A
  // blocked act returns 0 with `bloque` set, and usTRQx_TraiterActe then abandons it.
  [[nodiscard]] uint16_t traiter(bool& bloque) {
    T_Prestation& p = stPrestation;
    bool f = !stFormule.acFormule.empty();
    bool a = p.usPresence & 0x0100;
    TRQU_TRACE(0, "Analyse presences formule / montant AMC terminee %u", unsigned{f} * 2 + unsigned{a});
    if (!f && !a) return diag_acte("0103", nullptr, bloque);
    // The given amount is added to the invoice total as it stands; the act's own groups are not
    // written to the output.
    if (!f) {
      // No formula: the AMC amount the act gives.
      if (uint16_t cr = cumuler(p.lMontantTheoAMClu, false)) return cr;
      return usTRQx_EcrireDiagnostics(pstDiagActe);
    }
    // When both are present the formula wins. The given amount is disregarded and the non-blocking
    // 0107 reports it.
    if (a) {
      p.usPresence &= static_cast<uint16_t>(~0x0100);
      if (uint16_t cr = diag_acte("0107", nullptr, bloque)) return cr;
    }
    T_Marqueur m{};
    if (!bTRQSIpkg_RechercherLigne(pstTableForm, 1, stFormule.acFormule.data(), 3, nullptr, &m))
      return diag_acte("0106", nullptr, bloque);
    TRQU_TRACE(0, "Recherche formule en table terminee Ligne=%u", m.ulLigne);
    int32_t table[8];
    bool donne[8];
    if (!lire_parametres(table, donne)) return TRQU_CR_INTERNE;
    bool besoin_pmss = false;
    if (uint16_t cr = verifier_presences(table, donne, besoin_pmss, bloque)) return cr;
    if (besoin_pmss) stFacture.bBesoinPMSS = true;
    TRQU_TRACE(0, "Verification presence des Po et Mo necessaires terminee bDiagBloquant=%u", unsigned{bloque});
    if (bloque) return 0;
    // The act writes no group and is not counted. If the act itself gave the percentage, the
    // computation goes on with a PMSS of 0.
    if (besoin_pmss && donne[4]) return 0;  // stopped: rated once the PMSS is given

    int64_t ecart = 0, plafond = 0, somme = 0;
    if (uint16_t cr = calculer(table, donne, ecart, plafond, somme)) return cr;
    // With DR 2500, MRO 1750, no ceiling and 100% of the TM amount 750, all three terms are 7500,
    // which is written as 750.
    const int64_t montant = std::min(ecart, std::min(plafond, somme));
    // `ecart` cannot be negative here, so this comes from a negative ceiling or from parameters
    // that bring the sum below zero.
    if (montant < 0) {
      TRQU_TRACE(0, "Calcul formule terminee montant=MIN(%d,%d,%d)=%d (en 0,001 euros sauf dernier)", int(ecart),
                 int(plafond), int(somme), int(montant));
      return diag_acte("0111", nullptr, bloque);
    }
    // Rounds to the nearest unit, halves upwards: 7504 gives 750 and 7505 gives 751. This holds
    // because negative amounts have already left.
    const int64_t arrondi = (montant % 10 >= 5 ? montant + 10 : montant) / 10;
    TRQU_TRACE(0, "Calcul formule terminee montant=MIN(%d,%d,%d)=%d (en 0,001 euros sauf dernier)", int(ecart),
               int(plafond), int(somme), int(arrondi));
    // The amount goes back into the field it is read from in usTRQx_ChargerActePrestation: 15 for
    // group 1610, 10 for the two others.
    bool g1610 = p.usGrpId == 1610;
    if (uint16_t cr = ajouter_groupe(p.usGrpId, g1610 ? 15 : 11,
                                     {{1, p.acNumero}, {static_cast<uint8_t>(g1610 ? 15 : 10), decimal(arrondi)}}))
      return cr;
    if (uint16_t cr = ajouter_groupe(2010, 2, {{1, p.acNumero}})) return cr;
    // Diagnostics that did not block, such as 0107, follow the act's own groups in the output.
    if (uint16_t cr = usTRQx_EcrireDiagnostics(pstDiagActe)) return cr;
    return cumuler(arrondi, true);
  }

  [[nodiscard]] uint16_t ouvrir() {
    uint16_t cr = usTRQSIzon_CreerZone(&stCtxtZout, 0, usTRQx_AllouerReAllouerZoneMem);
    if (cr) return usTRQx_TranscrireCRSI(cr);
    zout_creee = true;
    TRQU_TRACE(0, "Zone de sortie cree stCtxtZout=0x%08llX", TRQ_PTR(&stCtxtZout));
    return 0;
  }

  // Creates the output zone, loads the input read-only without an allocator, and opens the tables.
  // Assistance passes `formules` false because it computes nothing from TFORM.
  [[nodiscard]] uint16_t charger(void* in, int taille, bool formules) {
    if (uint16_t cr = ouvrir()) return cr;
    uint16_t cr = usTRQSIzon_ChargerZone(&stCtxtZin, in, taille, LECTURE_SEULE, nullptr);
    if (cr) return usTRQx_TranscrireCRSI(cr);
    TRQU_TRACE(0, "Zone d'entree chargee stCtxtZin=0x%08llX", TRQ_PTR(&stCtxtZin));
    // Start-up has already checked that both tables exist, so not finding one now is an internal
    // error and not a package fault.
    auto table = [](uint16_t c) { return c == TRQSI_CR_TABLE ? TRQU_CR_INTERNE : usTRQx_TranscrireCRSI(c); };
    if ((cr = usTRQSIpkg_OuvrirTable("TDIAGCOM", 100, g.pstGxPackage, &pstTableDiag))) return table(cr);
    TRQU_TRACE(0, "Table ouverte avec succes pstCtxtTableDiag=0x%08llX", TRQ_PTR(pstTableDiag));
    if (formules) {
      if ((cr = usTRQSIpkg_OuvrirTable("TFORM", 0, g.pstGxPackage, &pstTableForm))) return table(cr);
      TRQU_TRACE(0, "Table ouverte avec succes pstCtxtTableForm=0x%08llX", TRQ_PTR(pstTableForm));
    }
    return 0;
  }

  [[nodiscard]] uint16_t donner(void** out, int* taille) {
    uint16_t cr = usTRQSIzon_ObtenirZone(&stCtxtZout, out, taille);
    if (cr) return usTRQx_TranscrireCRSI(cr);
    // The caller owns the buffer from here on, and the destructor must no longer free it. If the
    // call above fails, the flag stays set and the buffer is released with this object.
    zout_creee = false;
    TRQU_TRACE(0, "Zone 0x%08llX et taille %u positionnees", TRQ_PTR(*out), static_cast<unsigned>(*taille));
    return 0;
  }

  // Called after a failed call, so the caller gets a null zone and not a partial one. Clearing the
  // flag keeps the destructor from freeing the buffer again.
  void liberer_sortie(void** out, int* taille) {
    if (zout_creee && stCtxtZout.pcBuffer) vTRQx_free(stCtxtZout.pcBuffer);
    zout_creee = false;
    *out = nullptr;
    *taille = 0;
  }

  // Writes the output in a fixed order: group 1450 with the engine and package version, the acts
  // with their diagnostics, the total, then the invoice diagnostics. Any error code stops the call
  // and the entry point discards what was written.
  [[nodiscard]] uint16_t tarifer(void* in, int taille, void** out, int* taille_out) {
    if (uint16_t cr = charger(in, taille, true)) return cr;
    const T_EnTetePackage& e = g.pstGxPackage->stEnTetePackage;
    char version[8];
    std::snprintf(version, sizeof version, "%02u%02u", unsigned(e.usVersion >> 8) % 100,
                  unsigned(e.usVersion & 0xFF) % 100);
    if (uint16_t cr = ajouter_groupe(1450, 2, {{1, "U"}, {2, version}})) return cr;
    bool bloque_tp = false;
    if (uint16_t cr = usTRQx_VerifierTiersPayant(bloque_tp)) return cr;
    // When direct payment is refused, no act is read; the output holds the version group and the
    // invoice diagnostics.
    if (!bloque_tp) {
      uint8_t n;
      std::string s;
      vTRQSIzon_PositionnerDebutZone(&stCtxtZin);
      // The PMSS is read before any act, because verifier_presences and calculer look at its
      // presence bit while the acts are being rated. An empty field counts as not given.
      if (bTRQSIzon_AtteindreGroupe(&stCtxtZin, 3730, &n)) {
        if (lire(1, 8, s)) return TRQU_CR_INTERNE;
        if (!s.empty()) {
          if (!montant(s, stFacture.lPMSS)) return TRQU_CR_INTERNE;
          stFacture.usPresence |= 0x10;
        }
      }
      vTRQSIzon_PositionnerDebutZone(&stCtxtZin);
      uint16_t id;
      // An act's base (2020) and formula (3710) come in groups after it, so it can be rated only
      // once the next act group or the end of the zone is reached.
      while (bTRQSIzon_AvancerGroupeSuivant(&stCtxtZin, &id, &n)) {
        uint16_t cr = 0;
        if (id == 1610 || id == 1620 || id == 1630) {
          TRQU_TRACE(0, "Traitement en cours d'un groupe prestation %u", unsigned{id});
          // The previous act must be rated before the resets below erase its amounts, formula and
          // diagnostics.
          if (!stPrestation.acNumero.empty() && (cr = usTRQx_TraiterActe())) return cr;
          stPrestation = T_Prestation{};
          stFormule = T_Formule{};
          pstDiagActe.clear();
          stPrestation.usGrpId = id;
          cr = usTRQx_ChargerActePrestation(id);
        } else if (id == 2020) {
          TRQU_TRACE(0, "Traitement en cours d'un groupe base de remboursement %u", unsigned{id});
          // An empty number means that no act has been read yet or that the last one was dropped;
          // the group is then passed over.
          if (!stPrestation.acNumero.empty()) {
            if (lire(2, 7, s)) return TRQU_CR_INTERNE;
            if (!s.empty()) {
              if (!montant(s, stPrestation.lTC)) return TRQU_CR_INTERNE;
              stPrestation.usPresence |= 0x0080;
            }
          }
        } else if (id == 3710) {
          TRQU_TRACE(0, "Traitement en cours d'un groupe formule %u", unsigned{id});
          if (!stPrestation.acNumero.empty()) cr = usTRQx_ChargerActeFormule();
        } else {
          TRQU_TRACE(0, "Ignorance du groupe %u", unsigned{id});
        }
        if (cr) return cr;
      }
      // No further act group triggers the rating of the last act, so it is done here.
      if (!stPrestation.acNumero.empty())
        if (uint16_t cr = usTRQx_TraiterActe()) return cr;
      // The total is written when at least one act was counted and none was dropped. The same
      // amount goes into fields 5 and 6.
      if (stFacture.ulNbPrestations > 0 && !stFacture.bDiagBloquant) {
        std::string cumul = decimal(stFacture.lAMCCumul);
        if (uint16_t cr = ajouter_groupe(1910, 6, {{5, cumul}, {6, cumul}})) return cr;
      }
      TRQU_TRACE(0, "Facturation terminee avec succes NbPrestations=%u", stFacture.ulNbPrestations);
    }
    bool bloque_facture = bloque_tp;
    if (stFacture.bBesoinPMSS && !(stFacture.usPresence & 0x10)) {
      bool b = false;
      if (uint16_t cr = usTRQx_AjouterDiagnostic("0108", nullptr, nullptr, pstDiagFacture, &b)) return cr;
      bloque_facture = bloque_facture || b;
    }
    // Diagnostic 0102, raised when the input holds a group 3720, is informative and is left out
    // when a blocking diagnostic already concerns the invoice.
    if (!bloque_facture) {
      uint8_t n;
      vTRQSIzon_PositionnerDebutZone(&stCtxtZin);
      if (bTRQSIzon_AtteindreGroupe(&stCtxtZin, 3720, &n))
        if (uint16_t cr = usTRQx_AjouterDiagnostic("0102", nullptr, nullptr, pstDiagFacture, nullptr)) return cr;
    }
    if (uint16_t cr = usTRQx_EcrireDiagnostics(pstDiagFacture)) return cr;
    return donner(out, taille_out);
  }

  // Makes the direct-payment check and computes nothing. When it passes, the answer is the
  // non-blocking diagnostic 0109; otherwise it is the one raised by the check.
  [[nodiscard]] uint16_t assister(void* in, int taille, void** out, int* taille_out) {
    if (uint16_t cr = charger(in, taille, false)) return cr;
    bool bloque = false;
    if (uint16_t cr = usTRQx_VerifierTiersPayant(bloque)) return cr;
    if (!bloque)
      if (uint16_t cr = usTRQx_AjouterDiagnostic("0109", nullptr, nullptr, pstDiagFacture, nullptr)) return cr;
    if (uint16_t cr = usTRQx_EcrireDiagnostics(pstDiagFacture)) return cr;
    if (uint16_t cr = donner(out, taille_out)) return cr;
    TRQU_TRACE(0, "Assistance terminee avec succes");
    return 0;
  }
};

// The order of the tests decides which code is returned when several things are wrong. The outputs
// are reset only once both pointers are known to be non-null.
[[nodiscard]] uint16_t verifier_appel(void* in, int taille, void** out, int* taille_out) {
  if (!g.bGxInitDone) return TRQU_CR_NON_INIT;
  if (!in || taille <= 0) return TRQU_CR_ZONE_VIDE;
  if (!out || !taille_out) return TRQU_CR_POINTEUR;
  *out = nullptr;
  *taille_out = 0;
  return 0;
}

// Like fin, but also traces the allocation counters. After a successful call the count includes
// the output buffer now held by the caller.
[[nodiscard]] uint16_t fin_appel(const char* inner, uint16_t cr) {
  if (cr) usTRQSItrc_Tracer(4, "ERREUR %s usCr=0x%04X", inner, unsigned{cr});
  TRQU_TRACE(2, "usCr=0x%04X ulGxNbAlloc=%u ulGxNbAllocErr=%u", unsigned{cr}, g.ulGxNbAlloc, g.ulGxNbAllocErr);
  return cr;
}

}  // namespace
}  // namespace trqu

using namespace trqu;

uint16_t TRQU_Tarification(char cMotifAppel, void* pvZDonneesEntree, int iTailleDonneesEntree, void** ppvZDonneesSortie,
                           int* piTailleDonneesSortie) {
  if (g.bGxTraceActive) usTRQSItrc_TracerEnTeteFonction("TRQU_Tarification");
  TRQU_TRACE(1,
             "usTRQx_Tarification cMotifAppel=0x%02X pvZDonneesEntree=0x%08llX iTailleDonneesEntree=0x%08X "
             "ppvZDonneesSortie=0x%08llX piTailleDonneesSortie=0x%08llX ulGxNbAlloc=%u ulGxNbAllocErr=%u",
             static_cast<unsigned char>(cMotifAppel), TRQ_PTR(pvZDonneesEntree),
             static_cast<unsigned>(iTailleDonneesEntree), TRQ_PTR(ppvZDonneesSortie), TRQ_PTR(piTailleDonneesSortie),
             g.ulGxNbAlloc, g.ulGxNbAllocErr);
  uint16_t cr = verifier_appel(pvZDonneesEntree, iTailleDonneesEntree, ppvZDonneesSortie, piTailleDonneesSortie);
  if (cr) return fin_appel("usTRQx_Tarification", cr);
  try {
    Appel a;
    cr = a.tarifer(pvZDonneesEntree, iTailleDonneesEntree, ppvZDonneesSortie, piTailleDonneesSortie);
    // `a` still owns a partial output at this point; it is released and the caller's pointer and
    // size are reset.
    if (cr) a.liberer_sortie(ppvZDonneesSortie, piTailleDonneesSortie);
  } catch (...) {  // no memory
    // `a` was destroyed before this handler runs, so its buffer and tables are already released
    // and just the caller's outputs need resetting.
    cr = TRQU_CR_MEMOIRE_DIAG;
    *ppvZDonneesSortie = nullptr;
    *piTailleDonneesSortie = 0;
  }
  return fin_appel("usTRQx_Tarification", cr);
}

uint16_t TRQU_Assistance(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,
                         void** ppvZDonneesSortie, int* piTailleDonneesSortie) {
  if (g.bGxTraceActive) usTRQSItrc_TracerEnTeteFonction("TRQU_Assistance");
  TRQU_TRACE(1,
             "usTRQx_Assistance cMotifAppel=0x%02X usPorteeAppel=%u pvZDonneesEntree=0x%08llX "
             "iTailleDonneesEntree=0x%08X ppvZDonneesSortie=0x%08llX piTailleDonneesSortie=0x%08llX ulGxNbAlloc=%u "
             "ulGxNbAllocErr=%u",
             static_cast<unsigned char>(cMotifAppel), unsigned{usPorteeAppel}, TRQ_PTR(pvZDonneesEntree),
             static_cast<unsigned>(iTailleDonneesEntree), TRQ_PTR(ppvZDonneesSortie), TRQ_PTR(piTailleDonneesSortie),
             g.ulGxNbAlloc, g.ulGxNbAllocErr);
  // Each output is reset here if its pointer is given, so it is cleared even when verifier_appel
  // refuses the call before reaching its own reset.
  if (ppvZDonneesSortie) *ppvZDonneesSortie = nullptr;
  if (piTailleDonneesSortie) *piTailleDonneesSortie = 0;
  uint16_t cr = verifier_appel(pvZDonneesEntree, iTailleDonneesEntree, ppvZDonneesSortie, piTailleDonneesSortie);
  if (cr) return fin_appel("usTRQx_Assistance", cr);
  try {
    Appel a;
    cr = a.assister(pvZDonneesEntree, iTailleDonneesEntree, ppvZDonneesSortie, piTailleDonneesSortie);
    if (cr) a.liberer_sortie(ppvZDonneesSortie, piTailleDonneesSortie);
  } catch (...) {  // no memory
    cr = TRQU_CR_MEMOIRE_DIAG;
    *ppvZDonneesSortie = nullptr;
    *piTailleDonneesSortie = 0;
  }
  return fin_appel("usTRQx_Assistance", cr);
}
