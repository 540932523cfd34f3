// The twenty criteria of engine R, the condition cells of T5 and TC lines,
// the search of an act's formula in T5 (table logic) and of its class of
// prestation in TC against the card's contract lines (card logic).
#include <cstring>
#include <string>

#include "internal.h"

namespace trqr {
namespace {

// Ceiling on the classes kept for one act. usTRQZP5_ExplorerTC traces and skips whatever passes
// beyond it, without failing the call.
constexpr unsigned kLignesTCMax = 200;

// Big-endian bytes of a number on the criterion's width, as the table
// library writes table numbers.
std::string nombre(uint32_t v, uint8_t largeur) {
  std::string s(largeur, '\0');
  vTRQSIpkg_TranscrireUPourTable(v, s.data(), largeur);
  return s;
}
// Signed counterpart of nombre, used for the coefficient and the rate, which go through the
// library's signed writer.
std::string nombre_signe(int32_t v, uint8_t largeur) {
  std::string s(largeur, '\0');
  vTRQSIpkg_TranscrirePourTable(v, s.data(), largeur);
  return s;
}
// Cuts or pads with blanks to exactly the given width, because evaluer refuses a value whose size
// differs from the criterion's.
std::string texte(const std::string& t, size_t largeur) {
  std::string s = t.substr(0, largeur);
  s.resize(largeur, ' ');
  return s;
}

// A group other than 1610 and 1620 is taken as IK. The literals are split after \xE9 because a
// following letter such as 'c' would be read as one more hexadecimal digit of the escape.
const char* complement_date(uint16_t groupe) {
  return groupe == 1610   ? "Date d'ex\xE9"
                            "cution"
         : groupe == 1620 ? "Date du d\xE9placement IFD"
                          : "Date du d\xE9placement IK";
}

// Leaves the criterion without a value. The return code only tells whether submitting the
// diagnostic worked; the effect on the act is seen through a.diagnostics.bloquant, which
// usTRQZP5_TesterCriteres checks after valuing.
[[nodiscard]] uint16_t manque(Facture& f, ActeR& a, const char* complement) {
  return usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0204", complement);
}

// The act's own specialty wins over the invoice's; empty when neither is present.
std::optional<uint8_t> specialite(const Facture& f, const ActeR& a) {
  return a.specialite ? a.specialite : f.specialite_facture;
}

// Each criterion's value, on its width w; a missing datum adds its
// diagnostic to the act.

[[nodiscard]] uint16_t specialite_executant(Facture& f, ActeR& a, uint8_t w, ValeurCritere& v) {
  // The comma form stores the value and then returns 0, the success code.
  if (auto s = specialite(f, a)) return v = nombre(*s, w), 0;
  return manque(f, a,
                "Code sp\xE9"
                "cialit\xE9 (facture)");
}

[[nodiscard]] uint16_t code_acte(Facture& f, ActeR& a, uint8_t w, ValeurCritere& v) {
  if (a.code_acte) return v = texte(*a.code_acte, w), 0;
  return manque(f, a, a.groupe == 1610 ? "Code prestation" : a.groupe == 1620 ? "Code IFD" : "Type d'IK");
}

// Outside group 1610 the value is a blank, which a cell can compare with. In group 1610 a missing
// complement gives no value and no diagnostic, so only a '~' cell holds.
[[nodiscard]] uint16_t complement_acte(Facture&, ActeR& a, uint8_t, ValeurCritere& v) {
  if (a.groupe != 1610)
    v = std::string(1, ' ');
  else if (a.complement)
    v = std::string(1, *a.complement);
  return 0;
}

// Groups other than 1610 are forced to 100, and a 1610 act without coefficient also counts as 100,
// so this criterion has a value in all cases.
[[nodiscard]] uint16_t coefficient(Facture&, ActeR& a, uint8_t w, ValeurCritere& v) {
  v = nombre_signe(a.groupe == 1610 ? a.coefficient.value_or(100) : 100, w);
  return 0;
}

// A one-character code of a common table (T9, T10) for a key, when found.
[[nodiscard]] uint16_t code_commun(Facture& f, Table& t, const char* nom, uint8_t cle, ValeurCritere& v) {
  if (uint16_t cr = ouvrir_commune(f, t, nom)) return cr;
  std::string c;
  // A key absent from the table is no error: the criterion stays without value. A line that is
  // found but whose column 2 is not exactly one character is an internal error.
  if (t.rechercher(1, &cle, 1, false)) {
    if (!t.lire(2, c) || c.size() != 1) return TRQR_CR_INTERNE;
    v = c;
  }
  return 0;
}

// Without f.pelvo the criterion has no value and raises no diagnostic; the sector is demanded only
// when f.pelvo is set.
[[nodiscard]] uint16_t secteur_pelvo(Facture& f, ActeR& a, uint8_t, ValeurCritere& v) {
  if (!f.pelvo) return 0;
  if (!f.secteur) return manque(f, a, "Secteur d'activit\xE9");
  return code_commun(f, f.t9, "T9", *f.secteur, v);
}

[[nodiscard]] uint16_t specialite_pelvo(Facture& f, ActeR& a, uint8_t, ValeurCritere& v) {
  if (!f.pelvo) return 0;
  const auto s = specialite(f, a);
  if (!s)
    return manque(f, a,
                  "Code sp\xE9"
                  "cialit\xE9 (facture)");
  return code_commun(f, f.t10, "T10", *s, v);
}

[[nodiscard]] uint16_t code_conventionnel(Facture& f, ActeR& a, uint8_t w, ValeurCritere& v) {
  if (f.code_conventionnel) return v = nombre(*f.code_conventionnel, w), 0;
  return manque(f, a, "Code conventionnel");
}

[[nodiscard]] uint16_t caisse_executant(Facture& f, ActeR& a, uint8_t w, ValeurCritere& v) {
  if (f.caisse_executant) return v = nombre(*f.caisse_executant, w), 0;
  return manque(f, a,
                "Num\xE9ro de caisse ex\xE9"
                "cutant");
}

// Reads an optional sign and the leading digits, stops at the first other character and keeps the
// low byte: "12A" gives 12, "-1" gives 255, "300" gives 44. Text with no digit at the start or
// just after the sign gives no value.
[[nodiscard]] uint16_t type_contrat(Facture& f, ActeR&, uint8_t w, ValeurCritere& v) {
  if (!f.type_contrat) return 0;
  const std::string& t = *f.type_contrat;
  size_t i = 0;
  // The index moves past the sign only when there is one, since t[i++] is evaluated last in the
  // chain; a '+' is skipped too but leaves negatif false.
  const bool negatif = !t.empty() && (t[0] == '-' || t[0] == '+') && t[i++] == '-';
  if (i >= t.size() || t[i] < '0' || t[i] > '9') return 0;
  int32_t x = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') x = x * 10 + (t[i++] - '0');
  v = nombre(static_cast<uint32_t>(negatif ? -x : x) & 0xFF, w);
  return 0;
}

[[nodiscard]] uint16_t nature_assurance(Facture& f, ActeR& a, uint8_t w, ValeurCritere& v) {
  // When several groups are present, the first in this order decides: 1514, 1513, 1512, then 1511.
  // The -1 marks that none is there and leads to the diagnostic.
  const int nature = f.g1514 ? 90 : f.g1513 ? 41 : f.g1512 ? 30 : f.g1511 ? 10 : -1;
  if (nature < 0) return manque(f, a, "Nature d'assurance");
  v = nombre(static_cast<uint32_t>(nature), w);
  return 0;
}

[[nodiscard]] uint16_t age_beneficiaire(Facture& f, ActeR& a, uint8_t w, ValeurCritere& v) {
  if (!f.naissance)
    return manque(f, a,
                  "Date de naissance du b\xE9n\xE9"
                  "ficiaire");
  if (!a.date) return manque(f, a, complement_date(a.groupe));
  Date naissance = *f.naissance;
  // A birth date that is not a valid calendar date is replaced by 1 January of its year, so that
  // an age can still be worked out.
  if (!usTRQZP5_DateValide(naissance)) naissance = Date{naissance.annee, 1, 1};
  // On another comparison result the criterion is left without value and no diagnostic is added.
  if (usTRQZP5_CompareDate(naissance, a.date) == 2) v = nombre(usTRQZP5_CalculeAge(naissance, *a.date), w);
  return 0;
}

[[nodiscard]] uint16_t groupe_detail(Facture&, ActeR& a, uint8_t w, ValeurCritere& v) {
  // The highest group present decides, and 0 stands for none, so the criterion has a value for
  // each act.
  v = nombre(a.g2100 ? 4 : a.g1730 ? 3 : a.g1720 ? 2 : a.g1710 ? 1 : 0, w);
  return 0;
}

[[nodiscard]] uint16_t code_detail(Facture&, ActeR& a, uint8_t w, ValeurCritere& v) {
  if (!a.code.empty()) v = texte(a.code, w);
  return 0;
}

[[nodiscard]] uint16_t taux(Facture& f, ActeR& a, uint8_t w, ValeurCritere& v) {
  if (a.taux) return v = nombre_signe(*a.taux, w), 0;
  return manque(f, a,
                a.groupe == 1610   ? "Taux applicable \xE0 la prestation"
                : a.groupe == 1620 ? "Taux applicable \xE0 l'indemnit\xE9 forfaitaire"
                                   : "Taux applicable \xE0 l'indemnit\xE9 kilom\xE9trique");
}

[[nodiscard]] uint16_t mro_nul(Facture& f, ActeR& a, uint8_t w, ValeurCritere& v) {
  // The value is a flag, not the amount: 1 for a zero or negative amount, 0 for a positive one.
  if (a.mro) return v = nombre(*a.mro <= 0 ? 1 : 0, w), 0;
  return manque(f, a, "Montant remboursable par l'AMO");
}

[[nodiscard]] uint16_t type_services(Facture& f, ActeR&, uint8_t, ValeurCritere& v) {
  if (f.type_services) v = std::string(1, *f.type_services);
  return 0;
}

[[nodiscard]] uint16_t services(Facture& f, ActeR&, uint8_t w, ValeurCritere& v) {
  if (f.services.empty()) return 0;
  if (f.g107) {
    // With group 107 the text must fit the 17 bytes of the criterion; a longer one stops the
    // rating with an internal error instead of being cut.
    if (f.services.size() > w) return TRQR_CR_INTERNE;
    v = texte(f.services, w);
  } else {
    // Without group 107 only the last 8 characters count, then blanks fill the width: "0123456789"
    // becomes "23456789" followed by nine blanks.
    v = texte(f.services.size() > 8 ? f.services.substr(f.services.size() - 8) : f.services, w);
  }
  return 0;
}

[[nodiscard]] uint16_t code_situation(Facture& f, ActeR&, uint8_t w, ValeurCritere& v) {
  if (f.code_situation) v = nombre(*f.code_situation, w);
  return 0;
}

[[nodiscard]] uint16_t top_medecin(Facture& f, ActeR& a, uint8_t, ValeurCritere& v) {
  if (f.top_medecin) return v = std::string(1, *f.top_medecin), 0;
  return manque(f, a,
                "Top m\xE9"
                "decin r\xE9"
                "f\xE9rent");
}

// A single non-digit leaves the criterion without value. Only the low byte is kept, so "999" is
// compared as 231; wrapping of the 32-bit sum does not change that byte.
[[nodiscard]] uint16_t code_caisse(Facture& f, ActeR&, uint8_t w, ValeurCritere& v) {
  uint32_t x = 0;
  if (f.code_caisse.empty()) return 0;
  for (char c : f.code_caisse) {
    if (c < '0' || c > '9') return 0;
    x = x * 10 + static_cast<uint32_t>(c - '0');
  }
  v = nombre(x & 0xFF, w);
  return 0;
}

// One entry of the criteria table. The width is both the size valoriser must give its value and
// the step by which evaluer cuts a cell's operands, so the two cannot be changed apart.
struct Critere {
  uint8_t largeur;
  bool facture;  // valued once for the invoice
  uint16_t (*valoriser)(Facture&, ActeR&, uint8_t, ValeurCritere&);
};

// The criteria 1 to 20, in order.
constexpr Critere kCriteres[20] = {{1, false, specialite_executant},
                                   {4, false, code_acte},
                                   {1, false, complement_acte},
                                   {4, false, coefficient},
                                   {1, true, secteur_pelvo},
                                   {1, false, specialite_pelvo},
                                   {1, true, code_conventionnel},
                                   {2, true, caisse_executant},
                                   {1, true, type_contrat},
                                   {1, true, nature_assurance},
                                   {1, false, age_beneficiaire},
                                   {1, false, groupe_detail},
                                   {13, false, code_detail},
                                   {2, false, taux},
                                   {1, false, mro_nul},
                                   {1, true, type_services},
                                   {17, true, services},
                                   {2, true, code_situation},
                                   {1, true, top_medecin},
                                   {1, true, code_caisse}};

// Values criterion n (from 1).
[[nodiscard]] uint16_t valoriser(Facture& f, ActeR& a, unsigned n, ValeurCritere& v) {
  // Criteria are numbered from 1 while the table is indexed from 0.
  if (n < 1 || n > 20) return TRQR_CR_INTERNE;
  const Critere& c = kCriteres[n - 1];
  return c.valoriser(f, a, c.largeur, v);
}

// Whether a condition cell holds for the value (comparisons byte by byte over
// the criterion's width; a cell too short for its operands never holds).
bool evaluer(const std::string& cellule, const ValeurCritere& v, uint8_t w) {
  // Needs a cell of at least one character; usTRQZP5_TesterCriteres skips empty cells before
  // calling.
  const char op = cellule[0];
  const std::string_view operandes = std::string_view(cellule).substr(1);
  // '~' asks for the absence of a value, so it has to be decided before the next test, which fails
  // the other operators, even '#' and '}', when there is no value.
  if (op == '~') return !v;
  if (!v || v->size() != w) return false;
  // The sign is that of the value against operand i, so '(' means at most the operand and ')' at
  // least. Byte order equals numeric order for unsigned numbers because they are written
  // big-endian.
  auto cmp = [&](size_t i) { return std::memcmp(v->data(), operandes.data() + i * w, w); };
  // Number of whole operands; leftover bytes are ignored. On a width of 4, ten operand bytes give
  // n = 2.
  const size_t n = operandes.size() / w;
  switch (op) {
    case '=':
      return n >= 1 && cmp(0) == 0;
    case '#':
      return n >= 1 && cmp(0) != 0;
    case '<':
      return n >= 1 && cmp(0) < 0;
    case '>':
      return n >= 1 && cmp(0) > 0;
    case '(':
      return n >= 1 && cmp(0) <= 0;
    case ')':
      return n >= 1 && cmp(0) >= 0;
    case '[':
      // Both bounds belong to the interval: on a width of 1 with bounds 16 and 65, the values 16
      // and 65 hold and 66 does not.
      return n >= 2 && cmp(0) >= 0 && cmp(1) <= 0;
    case '{':
    case '}': {
      bool trouve = false;
      for (size_t i = 0; i < n && !trouve; ++i) trouve = cmp(i) == 0;
      return op == '{' ? trouve : !trouve;
    }
    default:
      // An unknown operator makes the line fail with a trace, not the whole call.
      tracer(TRQSI_TRC_LIGNE, "WARNING - Operateur inconnu de TRQ-ZP5");
      return false;
  }
}

// Tests the twenty condition cells of a line.
[[nodiscard]] uint16_t usTRQZP5_TesterCriteres(Facture& f, ActeR& a, const std::array<std::string, 20>& cellules,
                                               bool& passe) {
  // The cells are joined by AND and testing stops at the first that fails, so later criteria are
  // not valued for that line. A line whose cells are all empty passes.
  passe = true;
  for (unsigned n = 1; n <= 20 && passe; ++n) {
    const std::string& cellule = cellules[n - 1];
    if (cellule.empty()) {
      tracer(TRQSI_TRC_LIGNE, "Crit\xE8re %u non renseign\xE9 => ignor\xE9", n);
      continue;
    }
    // A filled cell 6 (index 5) replaces cell 1: both derive from the specialty, and criterion 1
    // is then not even valued, so it adds no diagnostic.
    if (n == 1 && !cellules[5].empty()) {
      tracer(TRQSI_TRC_LIGNE, "Crit\xE8re %u exclu par pr\xE9sence du crit\xE8re %u", n, 6u);
      continue;
    }
    const bool facture = kCriteres[n - 1].facture;
    // Invoice criteria are cached in the Facture and shared by its acts, the others in the act. A
    // criterion that depends on act data must therefore keep facture false in kCriteres, or one
    // act's value would serve for the next.
    ValeurCritere& v = facture ? f.criteres[n - 1] : a.criteres[n - 1];
    bool& valorise = facture ? f.criteres_values[n - 1] : a.criteres_values[n - 1];
    if (!valorise) {
      if (uint16_t cr = valoriser(f, a, n, v)) return cr;
      valorise = v.has_value();  // a criterion without value is valued again at the next line
    }
    // A blocking diagnostic raised while valuing fails the line whatever the cell says, and the
    // callers then stop exploring.
    passe = !a.diagnostics.bloquant && evaluer(cellule, v, kCriteres[n - 1].largeur);
  }
  return 0;
}

// Decoded form of a T5 line. A line left with valide false ends the exploration in
// usTRQZP5_ExplorerT5.
struct LigneT5 {
  bool valide = false;
  std::string formule;
  uint8_t code = 0;
  std::optional<Date> date;
  std::array<std::optional<int32_t>, 8> parametres{};
  std::array<std::string, 20> cellules;
};

[[nodiscard]] uint16_t usTRQZP5_LireLigneT5(Table& t5, LigneT5& l) {
  l = LigneT5{};
  std::string date, formule;
  if (!t5.lire(1, date)) return TRQR_CR_INTERNE;
  if (date.size() >= 4) {
    uint16_t annee = 0;
    std::memcpy(&annee, date.data(), 2);  // host order after the read
    // A year below 256 leaves the line undated, as does a cell shorter than four bytes;
    // usTRQZP5_TesterDateValidite sets no limit on such a line.
    if ((annee >> 8) != 0) l.date = Date{annee, static_cast<uint8_t>(date[2]), static_cast<uint8_t>(date[3])};
  }
  // Holds whether the read succeeded, not the treatment code itself; a failure makes the line
  // invalid instead of returning an error.
  const bool code = t5.lire_u8(2, l.code);
  if (!t5.lire(3, formule)) return TRQR_CR_INTERNE;
  while (!formule.empty() && formule.back() == ' ') formule.pop_back();
  l.formule = formule;
  for (uint8_t p = 0; p < 8; ++p) {
    int32_t cellule = 0;
    uint32_t taille = 0;
    if (!t5.lire_i32(static_cast<uint8_t>(4 + p), cellule, taille)) return TRQR_CR_INTERNE;
    // The low bit marks a parameter as present and the value sits above it: a cell of 131 gives
    // 65, while 130 counts as absent. This keeps a parameter of 0 (cell 1) apart from a missing
    // one.
    if (taille == 4 && (cellule & 1)) l.parametres[p] = cellule / 2;
  }
  // The parameters take columns 4 to 11 and the condition cells 13 to 32; column 12 between them
  // is the key usTRQZP5_ExplorerT5 searches on.
  for (uint8_t c = 0; c < 20; ++c)
    if (!t5.lire(static_cast<uint8_t>(13 + c), l.cellules[c])) return TRQR_CR_INTERNE;
  // The formula must be filled even on a line whose treatment code does not use it.
  l.valide = code && !l.formule.empty();
  return 0;
}

// Calendar day number of a date, months and days out of range carried over
// as a calendar would (no time zone involved).
int64_t jours(const Date& d) {
  int64_t y = d.annee, m = int64_t{d.mois} - 1;
  // Carries months outside 1 to 12 into the year: month 13 becomes January of the next year, month
  // 0 December of the year before.
  y += m >= 0 ? m / 12 : (m - 11) / 12;
  m = ((m % 12) + 12) % 12 + 1;
  // Years are counted from March, so that a leap day falls at the end of its year and the month
  // lengths follow one formula.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The day is simply added, so 31 April gives the same number as 1 May. Day 0 is 1 March of year
  // 0; the callers only compare these numbers.
  return era * 146097 + doe + int64_t{d.jour} - 1;
}

[[nodiscard]] uint16_t usTRQZP5_TesterDateValidite(Facture& f, ActeR& a, const LigneT5& l, bool& passe) {
  // A line that already failed its cells is not tested again, so a missing act date raises no
  // diagnostic for it.
  if (!passe || !l.date) return 0;
  if (!a.date) {
    passe = false;
    return usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0204", complement_date(a.groupe));
  }
  // The line applies from its own date on, that day included.
  if (jours(*l.date) > jours(*a.date)) passe = false;
  return 0;
}

// Outcome of an exploration. When ambigue is set trouvee is set too, so the ambiguity needs its
// own test.
struct Retenue {
  bool trouvee = false;
  bool ambigue = false;
  LigneT5 ligne;
};

[[nodiscard]] uint16_t usTRQZP5_ExplorerT5(Facture& f, ActeR& a, const std::string& cle, Retenue& r) {
  if (uint16_t cr = ouvrir_famille(f, f.t5, f.nom_t5)) return cr;
  // The first search starts afresh; the later ones resume after the line just read and give the
  // next one with the same key.
  for (bool reprise = false; f.t5.rechercher(12, cle.data(), static_cast<uint32_t>(cle.size()), reprise);
       reprise = true) {
    LigneT5 l;
    if (uint16_t cr = usTRQZP5_LireLigneT5(f.t5, l)) return cr;
    // An invalid line ends the exploration; the lines after it are not looked at.
    if (!l.valide) break;
    bool passe = false;
    if (uint16_t cr = usTRQZP5_TesterCriteres(f, a, l.cellules, passe)) return cr;
    if (uint16_t cr = usTRQZP5_TesterDateValidite(f, a, l, passe)) return cr;
    if (a.diagnostics.bloquant) break;
    if (!passe) continue;
    if (!r.trouvee) {
      r.trouvee = true;
      r.ligne = l;
    } else if (l.date && r.ligne.date) {
      // Among passing dated lines the latest date wins: with lines of 2020 and 2022 and an act of
      // 2023, the 2022 line is kept. On equal dates the first one read stays.
      if (jours(*l.date) > jours(*r.ligne.date)) r.ligne = l;
    } else {
      // Two passing lines of which at least one is undated cannot be ranked, so the search stops
      // as ambiguous.
      r.ambigue = true;
      break;
    }
  }
  return 0;
}

// Applies a treatment code of a T5 line or a contract line.
[[nodiscard]] uint16_t appliquer_code(Facture& f, ActeR& a, uint16_t code, const std::string& formule, bool& arret) {
  // Shared by codes 1 and 2: sets the act's amount to zero, marks it as coming from the tables and
  // stops the search, with only the diagnostic differing.
  auto zero = [&](const char* diagnostic) {
    a.montant_amc = 0;
    a.mis_a_zero = true;
    a.montant_tables = true;
    arret = true;
    return usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, diagnostic);
  };
  // Code 0 means no special treatment: arret is untouched and the caller sets the formula itself.
  // Codes 3 and 4 both describe a formula, the fixed "102" for 3 and the line's own for 4.
  // decoder_zone does not produce code 4, whose contract lines would carry no formula.
  switch (code) {
    case 0:
      return 0;
    case 1:
      return zero("0207");
    case 2:
      return zero("0208");
    case 3:
      arret = true;
      return usTRQZP5_SoumettreFormule(f, a, "102", "0209");
    case 4:
      arret = true;
      return usTRQZP5_SoumettreFormule(f, a, formule, "0210");
    case 5:
      arret = true;
      return usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0211");
    default:
      return TRQR_CR_INTERNE;
  }
}

// Compares classes by number, because the card's are padded with zeros and the table's are
// stripped of trailing blanks: "0012" and "12" both give 12. A blank class or one with another
// character has no value and matches nothing.
std::optional<uint32_t> valeur_classe(const std::string& c) {
  std::optional<uint32_t> v;
  for (char ch : c) {
    if (ch == ' ') continue;
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v.value_or(0) * 10 + static_cast<uint32_t>(ch - '0');
  }
  return v;
}

[[nodiscard]] uint16_t usTRQZP5_ExplorerTC(Facture& f, ActeR& a) {
  if (uint16_t cr = ouvrir_famille(f, f.tc, f.nom_tc)) return cr;
  for (uint32_t n = 0; f.tc.ligne(n == 0 ? 1 : 0); ++n) {
    std::string classe;
    std::array<std::string, 20> cellules;
    if (!f.tc.lire(1, classe)) return TRQR_CR_INTERNE;
    while (!classe.empty() && classe.back() == ' ') classe.pop_back();
    // A blank class marks the end of the table's useful lines.
    if (classe.empty()) break;
    for (uint8_t c = 0; c < 20; ++c)
      if (!f.tc.lire(static_cast<uint8_t>(2 + c), cellules[c])) return TRQR_CR_INTERNE;
    bool passe = false;
    if (uint16_t cr = usTRQZP5_TesterCriteres(f, a, cellules, passe)) return cr;
    if (a.diagnostics.bloquant) break;
    if (!passe) continue;
    if (a.lignes_tc.size() >= kLignesTCMax) {
      tracer(TRQSI_TRC_LIGNE,
             "Classe de prestation %s ignor\xE9"
             "e: %u classes d\xE9j\xE0 gard\xE9"
             "es",
             classe.c_str(), kLignesTCMax);
      // The walk goes on after the ceiling, so later lines are still tested and can still raise
      // diagnostics.
      continue;
    }
    tracer(TRQSI_TRC_LIGNE, "On garde la classe de prestation %s", classe.c_str());
    a.lignes_tc.push_back(LigneTC{classe});
  }
  return 0;
}

}  // namespace

// Looks the formula up in T4 and fills the act's description. An unknown formula adds "0106" and
// is not a failure: the caller's diagnostic still follows, and it is left out only when an earlier
// step returned an error code.
[[nodiscard]] uint16_t usTRQZP5_SoumettreFormule(Facture& f, ActeR& a, const std::string& formule,
                                                 const char* diagnostic) {
  if (uint16_t cr = ouvrir_commune(f, f.t4, "T4")) return cr;
  uint16_t cr = 0;
  if (f.t4.rechercher_texte(1, formule, 3, false)) {
    a.description = DescFormule{};
    cr = usTRQZP5_EcrireDescFormule(f.t4, a.description);
    a.retour_description = cr == 0;
  } else {
    cr = usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0106");
  }
  if (!cr) cr = usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, diagnostic);
  return cr;
}

[[nodiscard]] uint16_t usTRQZP5_RechercherFormule(Facture& f, ActeR& a, bool& arret) {
  Retenue r;
  if (uint16_t cr = usTRQZP5_ExplorerT5(f, a, f.code_lien, r)) return cr;
  // The default lines, stored under an empty key, are tried only when the act's key gave nothing.
  // An ambiguous result or a blocking diagnostic rules them out.
  if (!r.trouvee && !r.ambigue && !a.diagnostics.bloquant) {
    tracer(TRQSI_TRC_LIGNE, "Aucune ligne retenue => Rechercher la reponse par defaut");
    if (uint16_t cr = usTRQZP5_ExplorerT5(f, a, std::string(), r)) return cr;
  }
  if (a.diagnostics.bloquant) return arret = true, 0;
  if (!r.trouvee) return arret = true, usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0205");
  if (r.ambigue) return arret = true, usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0206");
  if (uint16_t cr = appliquer_code(f, a, r.ligne.code, r.ligne.formule, arret)) return cr;
  if (r.ligne.code == 0) {
    // Only parameters present in the line overwrite those of the act's formula; the others keep
    // what they held.
    for (size_t p = 0; p < 8; ++p)
      if (r.ligne.parametres[p]) a.formule.parametres[p] = r.ligne.parametres[p];
    a.formule.numero = r.ligne.formule;
  }
  return 0;
}

// Matches the classes kept from TC with the contract lines. One match is used, none falls back on
// the generic line, and more than one stops the act.
[[nodiscard]] uint16_t usTRQZP5_RechercherClassesPrestations(Facture& f, ActeR& a, bool& arret) {
  if (uint16_t cr = usTRQZP5_ExplorerTC(f, a)) return cr;
  if (a.diagnostics.bloquant) return arret = true, 0;
  const LigneContrat* generique = nullptr;
  const LigneContrat* retenue = nullptr;
  unsigned correspondances = 0;
  for (const LigneContrat& l : f.lignes_contrat) {
    if (l.classe == "    ") {
      generique = &l;
      continue;
    }
    const auto c = valeur_classe(l.classe);
    for (const LigneTC& t : a.lignes_tc) {
      // Pairs are counted, so a class kept twice from TC gives two matches for a single contract
      // line and ends in "0217" as well.
      if (c && valeur_classe(t.classe) == c) {
        ++correspondances;
        retenue = &l;
      }
    }
  }
  if (correspondances > 1) {
    arret = true;
    // This diagnostic goes to the invoice's list, not the act's, and carries the version of TC.
    return usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0217", version_texte(f.version_tc));
  }
  if (correspondances == 0) {
    // With neither a matching class nor a generic line, the act is set to zero and stopped with
    // "0216".
    if (!generique) {
      a.montant_amc = 0;
      a.mis_a_zero = true;
      arret = true;
      return usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0216");
    }
    retenue = generique;
  }
  if (a.diagnostics.bloquant) return arret = true, 0;
  if (uint16_t cr = appliquer_code(f, a, retenue->code, retenue->formule, arret)) return cr;
  if (retenue->code == 0) {
    a.formule.numero = retenue->formule;
    // Points into f.lignes_contrat without copying, so that vector must not be changed or
    // reallocated while the act's formula is in use. The contract parameters are not copied here
    // and stay reachable through this pointer.
    a.formule.ligne_contrat = retenue;
  }
  return 0;
}

}  // namespace trqr
