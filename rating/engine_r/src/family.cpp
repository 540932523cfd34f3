// What engine R settles for an invoice before rating its acts: practitioner
// family and package, regime identifier, activation byte, direct payment,
// card type, operating mode and link code; controls R1 and R2 of an act.
#include <cstring>
#include <string>

#include "internal.h"

namespace trqr {
namespace {

// The literal is split after \xE9 because the e that follows would be read as one more hexadecimal
// digit of the escape.
const char* const kComplementaires =
    "Services associ\xE9s au contrat (donn\xE9"
    "es compl\xE9mentaires)";

// Table names end at the first blank, so an identifier padded to its column width must not carry
// its blanks into them.
std::string couper(std::string s) {
  const size_t b = s.find(' ');
  if (b != std::string::npos) s.resize(b);
  return s;
}

std::optional<uint32_t> valeur_decimale(const std::string& s) {
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Tested at each digit, the limit also prevents overflow: v is at most 16777215 before the
    // next multiplication by 10, far below 32 bits. Empty text and any non-digit give no value,
    // while leading zeros are accepted.
    if (v > 0xFFFFFF) return std::nullopt;
  }
  return v;
}

// Names the missing datum when group 107 is present; without it the whole block of complementary
// data is named instead.
[[nodiscard]] uint16_t diagnostic_regime(Facture& f, const char* complement) {
  return usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0212", f.g107 ? complement : kComplementaires);
}

[[nodiscard]] uint16_t usTRQZP5_DeterminerPackage(Facture& f) {
  const char* p = std::strchr(kFamilles, *f.famille);
  // strchr also finds the terminating NUL, so a zero family letter would pass for a match just
  // past the last family; the second test rules it out.
  if (!p || !*f.famille) return TRQR_CR_INTERNE;
  f.package = g.packages[static_cast<size_t>(p - kFamilles)];
  return f.package ? 0 : TRQR_CR_PACKAGE;
}

// Regimes 3 and 99: three passes over T3 (fund and centre, any fund, any).
[[nodiscard]] uint16_t usTRQZP5_IdentifierRegimeWrdDovre(Facture& f) {
  if (f.code_caisse.empty()) return diagnostic_regime(f, "Caisse gestionnaire");
  if (!f.code_centre) return diagnostic_regime(f, "Centre gestionnaire");
  if (uint16_t cr = ouvrir_famille(f, f.t3, "T3")) return cr;
  const auto caisse = valeur_decimale(f.code_caisse);
  // The most precise key wins even if its line stands lower in T3. For fund 512 and centre 34 the
  // passes look for (512, 34), then (0xFFFF, 34), then (0xFFFF, 0xFFFF), 0xFFFF in the table
  // meaning any.
  const std::optional<uint32_t> cles[3][2] = {{caisse, *f.code_centre}, {0xFFFF, *f.code_centre}, {0xFFFF, 0xFFFF}};
  for (const auto& [cle_caisse, cle_centre] : cles) {
    // A fund that is not a number cannot match a precise line, but the wildcard passes still
    // apply.
    if (!cle_caisse) continue;
    for (uint32_t l = 1; l <= f.t3.nombre_lignes(); ++l) {
      uint8_t code = 0;
      uint16_t c = 0, ce = 0;
      if (!f.t3.ligne(l) || !f.t3.lire_u8(2, code)) return TRQR_CR_INTERNE;
      if (code != *f.code_regime) continue;
      if (!f.t3.lire_u16(3, c) || !f.t3.lire_u16(4, ce)) return TRQR_CR_INTERNE;
      if (c == *cle_caisse && ce == *cle_centre) return f.t3.lire_mot(1, f.identifiant_regime) ? 0 : TRQR_CR_INTERNE;
    }
  }
  // No match is not an error: the identifier is left as it was, and when empty it keeps
  // usTRQZP5_ModeFonctionnement from choosing automatic rating.
  return 0;
}

// These regimes do not depend on the fund or the centre, so the first T3 line with the regime code
// decides.
[[nodiscard]] uint16_t usTRQZP5_IdentifierRegimeGeneral(Facture& f) {
  if (uint16_t cr = ouvrir_famille(f, f.t3, "T3")) return cr;
  for (uint32_t l = 1; l <= f.t3.nombre_lignes(); ++l) {
    uint8_t code = 0;
    if (!f.t3.ligne(l) || !f.t3.lire_u8(2, code)) return TRQR_CR_INTERNE;
    if (code == *f.code_regime) return f.t3.lire_mot(1, f.identifiant_regime) ? 0 : TRQR_CR_INTERNE;
  }
  return 0;
}

// The mutual number; none (and a diagnostic) when the data lack.
[[nodiscard]] uint16_t usTRQZP5_NumeroMutuelle(Facture& f, bool entier, size_t p, std::optional<std::string>& m) {
  m.reset();
  if (f.g107) {
    // With entier the services field is taken whole. If it is empty, the identification is used
    // instead, padded on the left to eight digits: "1234" becomes "00001234".
    if (entier && !f.services.empty()) {
      m = f.services;
    } else if (!f.identification_mutuelle.empty() && f.identification_mutuelle.size() <= 8) {
      m = std::string(8 - f.identification_mutuelle.size(), '0') + f.identification_mutuelle;
    } else {
      return usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0212", "Identification Mutuelle");
    }
  } else if (f.services.size() >= p + 7) {
    // p is a position counted from 1, so eight characters from it need p + 7 in all: with p at 10,
    // characters 10 to 17.
    m = f.services.substr(p - 1, 8);
  } else {
    return usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0212", kComplementaires);
  }
  return 0;
}

[[nodiscard]] uint16_t usTRQZP5_CodeLienKTV_Y1terTSA7(Facture& f, std::optional<std::string>& lien) {
  // Family C has no place in the table below and always gets the generic code.
  if (*f.famille == 'C') {
    lien = "GENERIQUE";
    return 0;
  }
  struct Place {
    char famille;
    size_t decalage, longueur;
  };
  // Where each family's code sits in the services field, counted from 0 with group 107. Without
  // that group three characters come first: for family D the code is at 2 and 3, or at 5 and 6.
  static constexpr Place places[] = {{'A', 11, 1}, {'D', 2, 2}, {'F', 6, 2}, {'L', 10, 1},
                                     {'T', 10, 1}, {'M', 0, 2}, {'O', 8, 2}, {'P', 4, 2}};
  for (const Place& pl : places) {
    if (pl.famille != *f.famille) continue;
    const size_t debut = (f.g107 ? 0 : 3) + pl.decalage;
    if (f.services.size() >= debut + pl.longueur) {
      lien = f.services.substr(debut, pl.longueur);
      return 0;
    }
    return usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0212",
                                        f.g107 ? "Services associ\xE9s au contrat (donn\xE9"
                                                 "es Mutuelle)"
                                               : kComplementaires);
  }
  return TRQR_CR_INTERNE;
}

[[nodiscard]] uint16_t usTRQZP5_CodeLienKTV_Y1bis(Facture& f, const std::string& m, std::optional<std::string>& lien) {
  // With no number the link code stays unset, which usTRQZP5_DeterminerCodeLien reports as a
  // failure.
  if (m.empty()) return 0;
  // The number itself is the link code when column 12 of T5 knows it, otherwise the generic one.
  // nom_t5 must have been set by usTRQZP5_ModeFonctionnement.
  lien = m;
  if (uint16_t cr = ouvrir_famille(f, f.t5, f.nom_t5)) return cr;
  if (!f.t5.rechercher(12, m.data(), static_cast<uint32_t>(m.size()), false)) {
    tracer(TRQSI_TRC_LIGNE, "Numero de mutuelle %s non trouv\xE9 dans T5", m.c_str());
    lien = "GENERIQUE";
  }
  return 0;
}

[[nodiscard]] uint16_t usTRQZP5_CodeLienDOVRE(Facture& f, const std::string& m, std::optional<std::string>& lien) {
  if (uint16_t cr = ouvrir_commune(f, f.t8, f.nom_t8)) return cr;
  // A field too short or not numeric gives no value rather than an error, and the search below
  // then falls back.
  auto morceau = [&](size_t debut, size_t n) {
    return f.services.size() >= debut + n ? valeur_decimale(f.services.substr(debut, n)) : std::nullopt;
  };
  // With group 109 the fund and centre come from the services field, at 2 to 4 and 5 to 8;
  // otherwise from the invoice.
  const std::optional<uint32_t> caisse = f.g109 ? morceau(2, 3) : valeur_decimale(f.code_caisse);
  const std::optional<uint32_t> centre_lu =
      f.g109 ? morceau(5, 4) : (f.code_centre ? std::optional<uint32_t>(*f.code_centre) : std::nullopt);
  const uint32_t centre = centre_lu.value_or(0);
  const uint32_t cles[2] = {caisse.value_or(0), 0xFFFF};
  // The first pass wants the exact fund, the second a line valid for any fund. Both need the
  // centre, so without one the result is the default code.
  for (int passe = 0; passe < 2 && centre_lu; ++passe) {
    if (passe == 0 && !caisse) continue;
    // Several T8 lines can carry the same number, so each search resumes after the previous hit
    // until fund and centre agree as well.
    for (bool reprise = false; f.t8.rechercher_texte(3, m, 8, reprise); reprise = true) {
      uint16_t c = 0, ce = 0;
      if (!f.t8.lire_u16(1, c) || !f.t8.lire_u16(2, ce)) return TRQR_CR_INTERNE;
      if (c == cles[passe] && ce == centre) {
        std::string v;
        if (!f.t8.lire(4, v)) return TRQR_CR_INTERNE;
        lien = v;
        return 0;
      }
    }
  }
  lien = "DEFAUT";
  return 0;
}

}  // namespace

[[nodiscard]] uint16_t usTRQZP5_DeterminerFamillePS(Facture& f) {
  if (!f.specialite_ps)
    return usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0212",
                                        "Code sp\xE9"
                                        "cialit\xE9 (ZRM)");
  if (!f.specialite_facture)
    return usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0212",
                                        "Code sp\xE9"
                                        "cialit\xE9 (facture)");
  const uint8_t s = *f.specialite_facture;
  // For practitioner speciality 99 the invoice's speciality decides between D and C, without T7.
  // For the others T7 gives the letter, looked up by the invoice's speciality as a single byte.
  if (*f.specialite_ps == 99) {
    f.famille = (s == 18 || s == 19 || s == 36 || s == 44 || s == 45) ? 'D' : 'C';
  } else {
    if (uint16_t cr = ouvrir_commune(f, f.t7, "T7")) return cr;
    std::string lettre;
    if (!f.t7.rechercher(1, &s, 1, false)) {
      tracer(TRQSI_TRC_LIGNE,
             "FamillePS non trouv\xE9"
             "e");
      // Returns 0 with the family unset and no package chosen; callers must test f.famille before
      // relying on either.
      return 0;
    }
    if (!f.t7.lire(2, lettre) || lettre.size() != 1) return TRQR_CR_INTERNE;
    f.famille = lettre[0];
  }
  tracer(TRQSI_TRC_LIGNE, "FamillePS=%c", *f.famille);
  return usTRQZP5_DeterminerPackage(f);
}

[[nodiscard]] uint16_t usTRQZP5_IdentifierRegime(Facture& f) {
  if (!f.code_regime) return diagnostic_regime(f, "Code r\xE9gime");
  uint16_t cr = 0;
  if (*f.code_regime == 2) {
    if (f.code_caisse.empty()) return diagnostic_regime(f, "Caisse gestionnaire");
    // Within regime 2 the last digit of the fund separates the two identifiers: 512 gives PELVO,
    // 511 gives KTV.
    f.pelvo = f.code_caisse.back() == '2';
    f.identifiant_regime = f.pelvo ? "PELVO" : "KTV";
  } else if (*f.code_regime == 3 || *f.code_regime == 99) {
    cr = usTRQZP5_IdentifierRegimeWrdDovre(f);
  } else {
    cr = usTRQZP5_IdentifierRegimeGeneral(f);
  }
  tracer(TRQSI_TRC_LIGNE, "Identifiant regime=%s", f.identifiant_regime.c_str());
  return cr;
}

[[nodiscard]] uint16_t usTRQZP5_TesterCaractereTiersPayant(Facture& f) {
  if (uint16_t cr = ouvrir_commune(f, f.t1, "T1")) return cr;
  // A regime absent from T1 leaves the activation byte as it was; only a line found but unreadable
  // is an error.
  if (f.t1.rechercher_texte(1, f.identifiant_regime, 5, false) && !f.t1.lire_u8(2, f.activation))
    return TRQR_CR_INTERNE;
  return 0;
}

[[nodiscard]] uint16_t usTRQZP5_VerifTiersPayant(Facture& f) {
  // The third character, when present and not blank, settles the matter alone: H raises 0100,
  // anything else is accepted. The reimbursement box is consulted only when that character gives
  // no answer.
  if (f.donnees_amc.size() >= 4 && f.donnees_amc[2] != ' ')
    return f.donnees_amc[2] == 'H' ? usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0100") : 0;
  if (!f.cadre_remboursement) return usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0101");
  if (*f.cadre_remboursement == '1' || *f.cadre_remboursement == '2')
    return usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0100");
  return 0;
}

[[nodiscard]] uint16_t usTRQZP5_ModeFonctionnement(Facture& f) {
  // Each early return of 0 leaves f.automatique unset, which means that the invoice is not rated
  // automatically.
  if (f.identifiant_regime.empty()) return 0;
  if (uint16_t cr = ouvrir_famille(f, f.t3, "T3")) return cr;
  if (!f.t3.rechercher_texte(1, f.identifiant_regime, 5, false)) return 0;
  f.automatique = true;
  // These names are used later to open T5 and T8, so this must run before the link code is
  // determined.
  f.nom_t5 = couper(std::string("T5") + *f.famille + f.identifiant_regime);
  f.nom_t8 = couper("T8" + f.identifiant_regime);
  std::string cellule;
  if (!f.t3.lire(5, cellule) || cellule.empty() || !f.t3.lire_u16(5, f.version_t5)) return TRQR_CR_INTERNE;
  return 0;
}

// Group 109 takes precedence over 107, and group 107 without any mutual data counts as no card.
void usTRQZP5_TypeCarteBrenel(Facture& f) {
  if (f.g109)
    f.type_carte = 2;
  else if (f.g107 && (!f.services.empty() || f.type_services || f.indicateur_mutuelle))
    f.type_carte = 1;
  else
    f.type_carte = 0;
}

[[nodiscard]] uint16_t usTRQZP5_LogiqueTarification(Facture& f) {
  if (uint16_t cr = ouvrir_famille(f, f.t3, "T3")) return cr;
  // The line was already found when the mode was chosen, so its absence here is an internal error
  // and not a diagnostic.
  if (!f.t3.rechercher_texte(1, f.identifiant_regime, 5, false) || !f.t3.lire_u16(5, f.version_t5) ||
      !f.t3.lire_u16(6, f.version_tc) || !f.t3.lire_mot(7, f.groupe_tc))
    return TRQR_CR_INTERNE;
  f.nom_tc = couper(std::string("TC") + *f.famille + (f.groupe_tc.empty() ? f.identifiant_regime : f.groupe_tc));
  const bool t5 = f.version_t5 != 0xFFFF, tc = f.version_tc != 0xFFFF;
  if (f.type_carte == 1 || f.type_carte == 2)
    f.logique = (tc && f.g111) ? Logique::carte : t5 ? Logique::table : Logique::aucune;
  else
    f.logique = t5 ? Logique::table : Logique::aucune;
  // With neither table usable, the automatic mode chosen earlier is withdrawn.
  if (f.logique == Logique::aucune) f.automatique = false;
  tracer(TRQSI_TRC_LIGNE, "%s",
         f.logique == Logique::carte   ? "Logique tarification carte"
         : f.logique == Logique::table ? "Logique tarification table"
                                       : "Logique tarification semi-manuelle");
  return 0;
}

[[nodiscard]] uint16_t usTRQZP5_DeterminerCodeLien(Facture& f, ActeR&) {
  const uint8_t regime = f.code_regime.value_or(0);
  std::optional<std::string> m, lien;
  uint16_t cr = 0;
  const bool ktv = regime == 2 && !f.pelvo;
  // In these cases the code comes from the services field or is generic, so the number is not read
  // and its absence raises no diagnostic.
  const bool sans_numero = ktv && (f.type_carte == 2 || (f.type_carte == 1 && f.type_services == '7'));
  if (!sans_numero) {
    const bool entier = regime == 2 && f.pelvo;
    // Start of the number in the services field, counted from 1; it is used only when group 107 is
    // absent.
    const size_t p = entier ? 4 : (regime == 3 || regime == 99) ? 10 : 3;
    cr = usTRQZP5_NumeroMutuelle(f, entier, p, m);
  }
  // A missing number has already raised its diagnostic; if that one blocks, the code is not
  // searched and the state becomes E.
  if (!cr && !f.diagnostics.bloquant) {
    if (regime == 1 || regime == 8 || regime == 10) {
      // Regime 8 with speciality 99 has its own codes, marked by a suffix: "00001234" becomes
      // "00001234CS".
      if (m) lien = *m + ((regime == 8 && f.specialite_ps == 99) ? "CS" : "");
    } else if (ktv) {
      if (f.type_carte != 0 && f.type_services == '7')
        cr = usTRQZP5_CodeLienKTV_Y1terTSA7(f, lien);
      else if (f.type_carte == 2)
        lien = "GENERIQUE";
      else if (m)
        cr = usTRQZP5_CodeLienKTV_Y1bis(f, *m, lien);
    } else if (regime == 3) {
      if (m) cr = usTRQZP5_CodeLienDOVRE(f, *m, lien);
    } else {
      lien = m;
    }
  }
  if (cr) return cr;
  if (lien && !lien->empty()) {
    f.code_lien = *lien;
    f.etat_code_lien = 'O';
    tracer(TRQSI_TRC_LIGNE, "Code lien=%s", f.code_lien.c_str());
  } else {
    // A failed search still returns 0, so callers must read etat_code_lien; a non-zero return
    // leaves it untouched.
    f.etat_code_lien = 'E';
    tracer(TRQSI_TRC_LIGNE, "ECHEC de determination du code lien => Abandon du traitement de l'acte");
  }
  return 0;
}

[[nodiscard]] uint16_t usTRQZP5_ControleR1(Facture& f, ActeR& a) {
  if (!a.code_acte) return usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0204", "Code prestation");
  if (uint16_t cr = ouvrir_commune(f, f.t6, "T6")) return cr;
  // The code is first sought for any regime, so that an unknown act (0201) is told apart from one
  // not open to this regime (0202).
  if (!f.t6.rechercher_texte(2, *a.code_acte, 4, false)) return usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0201");
  // T6 has one line per regime and act, so all lines of the regime are walked. The cell's trailing
  // blanks are removed before comparing, because the act code is not padded.
  for (bool reprise = false; f.t6.rechercher_texte(1, f.identifiant_regime, 5, reprise); reprise = true) {
    std::string code;
    if (!f.t6.lire(2, code)) return TRQR_CR_INTERNE;
    while (!code.empty() && code.back() == ' ') code.pop_back();
    if (code == *a.code_acte) return 0;
  }
  return usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0202");
}

[[nodiscard]] uint16_t usTRQZP5_ControleR2(Facture& f, ActeR& a) {
  if (!a.code_acte) return usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0204", "Code prestation");
  if (uint16_t cr = ouvrir_commune(f, f.t2, "T2")) return cr;
  // An act absent from T2 depends on no guarantee and passes.
  if (!f.t2.rechercher_texte(1, *a.code_acte, 4, false)) return 0;
  uint8_t rang = 0;
  if (!f.t2.lire_u8(2, rang)) return TRQR_CR_INTERNE;
  if (f.garanties_effectives.empty())
    return usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0204", "Garanties effectives");
  // The rank counts from 1 within the guarantees string: rank 3 reads index 2, and N there refuses
  // the act. A rank outside 1 to 8 or past the end of the string is an internal error, tested
  // before the string is indexed.
  if (rang < 1 || rang > 8 || rang > f.garanties_effectives.size()) return TRQR_CR_INTERNE;
  if (f.garanties_effectives[rang - 1] == 'N') return usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0203");
  return 0;
}

}  // namespace trqr
