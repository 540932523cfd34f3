// Diagnostics of engine R and the groups of its output zones.
#include <cstdio>
#include <string>

#include "internal.h"

namespace trqr {

namespace {

struct CodeBloquant {
  const char* code;
  bool bloquant;
};

// Codes added by engine R with their blocking value.
constexpr CodeBloquant kCodes[] = {
    {"0100", true},  {"0101", true},  {"0102", false}, {"0103", true}, {"0104", true}, {"0105", true}, {"0106", true},
    {"0107", false}, {"0108", true},  {"0109", false}, {"0110", true}, {"0111", true}, {"0112", true}, {"0200", true},
    {"0201", true},  {"0202", true},  {"0203", true},  {"0204", true}, {"0205", true}, {"0206", true}, {"0207", false},
    {"0208", false}, {"0209", false}, {"0210", true},  {"0211", true}, {"0212", true}, {"0213", true}, {"0214", true},
    {"0216", true},  {"0217", true},  {"0218", true},
};

constexpr const char* kNomsParametres[8] = {
    "Plafond",        "Pourcentage DR",     "Pourcentage TR", "Pourcentage montant RO", "Pourcentage du PMSS",
    "Pourcentage TM", "Montant du forfait", "Pourcentage TC"};

}  // namespace

// Scans kCodes from the start and returns the flag of the first equal code. A code the table lacks
// blocks: 0215 has no entry, so it gives true, and a newly added code blocks until it is listed.
bool diagnostic_bloquant(std::string_view code) {
  for (const auto& c : kCodes)
    if (code == c.code) return c.bloquant;
  return true;
}

// Numbers 1 to 8 return a constant name and leave tampon alone. Others, such as 0 or 9, are
// written into tampon, so the result must not outlive it or be used after it changes. The escapes
// are Latin-1 bytes.
const char* nom_parametre(unsigned numero, std::string& tampon) {
  if (numero >= 1 && numero <= 8) return kNomsParametres[numero - 1];
  // The text takes 13 characters, at most 10 digits for a 32-bit unsigned and the final zero: 24
  // of the 32 bytes.
  char b[32];
  std::snprintf(b, sizeof b, "Param\xE8tre n\xB0 %u", numero);
  tampon = b;
  return tampon.c_str();
}

std::string montant(int64_t v) { return std::to_string(v); }

[[nodiscard]] uint16_t usTRQZP5_SoumettreDiagnostic(Facture& f, ListeDiagnostics& liste, const char* code,
                                                    std::string_view complement) {
  tracer(TRQSI_TRC_LIGNE, "Diagnostic %s %.*s", code, static_cast<int>(complement.size()), complement.data());
  if (liste.entrees.size() >= 10) return erreur("usTRQZP5_SoumettreDiagnostic", TRQR_CR_INTERNE);
  if (uint16_t cr = ouvrir_commune(f, f.t11, "T11")) return cr;
  // Filled apart from the list, so a failed T11 lookup or read leaves the list as it was.
  Diagnostic d;
  if (!f.t11.rechercher_texte(1, code, 4, false) || !f.t11.lire_u8(2, d.niveau) || !f.t11.lire(3, d.libelle))
    return erreur("usTRQZP5_SoumettreDiagnostic", TRQR_CR_INTERNE);
  // Level 2 and code 0106 give 2R0106.
  d.code = std::to_string(d.niveau) + "R" + code;
  if (!complement.empty()) {
    d.libelle += ' ';
    d.libelle += complement;
  }
  liste.entrees.push_back(std::move(d));
  liste.bloquant = diagnostic_bloquant(code);
  return 0;
}

[[nodiscard]] uint16_t usTRQZP5_SoumettreDiagnosticParametre(Facture& f, ListeDiagnostics& liste, const char* code,
                                                             unsigned parametre) {
  std::string tampon;
  return usTRQZP5_SoumettreDiagnostic(f, liste, code, nom_parametre(parametre, tampon));
}

// ---- Output zone ------------------------------------------------------------------

ZoneSortie::~ZoneSortie() {
  // Frees the buffer only while this object owns it: creation worked and remettre has not handed
  // it over.
  if (creee_ && z_.pcBuffer) vTRQZP5_free(z_.pcBuffer);
}

[[nodiscard]] uint16_t ZoneSortie::creer() {
  const uint16_t cr = usTRQZP5_EncoderCrSI(usTRQSIzon_CreerZone(&z_, 0, TRQZP5_AllouerReAllouerZoneMem));
  creee_ = cr == 0;
  return cr;
}

// An empty value writes nothing and counts as success, so an optional field just stays out: an
// empty label gives 3715 with field 1 alone.
[[nodiscard]] uint16_t ZoneSortie::champ(uint8_t numero, std::string_view valeur) {
  if (valeur.empty()) return 0;
  return usTRQZP5_EncoderCrSI(
      usTRQSIzon_ModifierChamp(&z_, numero, valeur.data(), static_cast<uint32_t>(valeur.size())));
}

// After the first error the loop still runs but writes no more, and that error is returned. champ
// takes no group number, so a group's fields are written before the next group is added.
[[nodiscard]] uint16_t ZoneSortie::groupe(uint16_t id, uint8_t champs,
                                          std::initializer_list<std::pair<uint8_t, std::string_view>> valeurs) {
  uint16_t cr = usTRQZP5_EncoderCrSI(usTRQSIzon_AjouterGroupe(&z_, id, champs));
  for (const auto& [n, v] : valeurs)
    if (!cr) cr = champ(n, v);
  return cr;
}

[[nodiscard]] uint16_t ZoneSortie::remettre(void** sortie, int* taille) {
  const uint16_t cr = usTRQZP5_EncoderCrSI(usTRQSIzon_ObtenirZone(&z_, sortie, taille));
  // On failure the caller gets null and 0, and the destructor still frees the zone.
  if (cr) {
    *sortie = nullptr;
    *taille = 0;
    return cr;
  }
  creee_ = false;  // the caller's now
  return 0;
}

// ---- Groups -----------------------------------------------------------------------

[[nodiscard]] uint16_t usTRQZP5_FormateDiagnostic(const ListeDiagnostics& liste, const std::string* numero,
                                                  ZoneSortie& z) {
  for (const Diagnostic& d : liste.entrees)
    if (uint16_t cr = z.groupe(3750, 3, {{1, d.code}, {2, d.libelle}, {3, numero ? *numero : std::string()}}))
      return erreur("usTRQZP5_FormateDiagnostic", cr);
  return 0;
}

// Five fixed fields, then four per parameter: two parameters need 4 * 2 + 5 = 13 fields and start
// at 6 and 10. The field count is one byte, which holds up to 62 parameters.
[[nodiscard]] uint16_t usTRQZP5_Formate3760(const DescFormule& d, const std::string* numero, ZoneSortie& z) {
  const size_t n = d.entrees.size();
  uint16_t cr = z.groupe(
      3760, static_cast<uint8_t>(4 * n + 5),
      {{1, numero ? *numero : std::string()}, {2, d.numero}, {3, d.texte1}, {4, d.texte2}, {5, std::to_string(n)}});
  for (size_t i = 0; i < n && !cr; ++i) {
    const auto& e = d.entrees[i];
    const std::string numero_p = std::to_string(e.numero), type(1, e.type);
    // A zero value becomes an empty text, which champ skips, so the fourth field of that parameter
    // is absent.
    const std::string valeur = e.valeur ? std::to_string(e.valeur) : std::string();
    const auto base = static_cast<uint8_t>(4 * i + 6);
    if (!(cr = z.champ(base, numero_p)) && !(cr = z.champ(static_cast<uint8_t>(base + 1), e.nom)) &&
        !(cr = z.champ(static_cast<uint8_t>(base + 2), type)))
      cr = z.champ(static_cast<uint8_t>(base + 3), valeur);
  }
  return erreur("usTRQZP5_Formate3760", cr);
}

[[nodiscard]] uint16_t usTRQZP5_FormateGroupeActe(const ActeR& a, ZoneSortie& z) {
  uint16_t cr = 0;
  // A blocking diagnostic or a missing amount drops the amount and label groups, yet the
  // description and diagnostics below are still written.
  if (!a.diagnostics.bloquant && a.montant_amc) {
    // An amount kept as given has neither flag set, so its act gets no amount group here.
    if (a.calcule || a.mis_a_zero) {
      const std::string m = montant(*a.montant_amc);
      if (a.groupe == 1610)
        cr = z.groupe(1610, 15, {{1, a.numero}, {15, m}});
      else
        cr = z.groupe(a.groupe, 11, {{1, a.numero}, {10, m}});
    }
    // An act set to zero gets its amount but no label.
    if (!cr && a.calcule) {
      if (a.formule_facture) cr = z.groupe(2010, 2, {{1, a.numero}, {2, "F"}});
      if (!cr) cr = z.groupe(3715, 2, {{1, a.numero}, {2, a.libelle}});
    }
  }
  if (!cr && a.retour_description) cr = usTRQZP5_Formate3760(a.description, &a.numero, z);
  if (!cr) cr = usTRQZP5_FormateDiagnostic(a.diagnostics, &a.numero, z);
  return erreur("usTRQZP5_FormateGroupeActe", cr);
}

[[nodiscard]] uint16_t usTRQZP5_CalculerTotalAMC(Facture& f, ZoneSortie& z) {
  // Exceeding the limit is only traced; the totals are written unchanged.
  if (f.total_amc > f.total_dr - f.total_mro)
    tracer(TRQSI_TRC_LIGNE, "Total AMC %lld au-dela de DR - MRO %lld", static_cast<long long>(f.total_amc),
           static_cast<long long>(f.total_dr - f.total_mro));
  return erreur("usTRQZP5_CalculerTotalAMC",
                z.groupe(1910, 6, {{5, montant(f.total_amc)}, {6, montant(f.total_amc_theorique)}}));
}

}  // namespace trqr
