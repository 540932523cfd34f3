// Engine R's rating call: field readers, analysis of the invoice groups, the
// steps of the invoice and the walk over its acts.
#include <cstring>
#include <string>

#include "internal.h"

namespace trqr {

// ---- Dates ----------------------------------------------------------------------

bool usTRQZP5_DateValide(const std::optional<Date>& d) {
  // The month is checked before it indexes the table of lengths; an absent date is invalid.
  if (!d || d->mois < 1 || d->mois > 12 || d->jour < 1) return false;
  static constexpr uint8_t jours[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const unsigned a = d->annee;
  // Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
  const bool bissextile = a % 400 == 0 || (a % 4 == 0 && a % 100 != 0);
  const unsigned max = d->mois == 2 && bissextile ? 29u : jours[d->mois - 1];
  return d->jour <= max;
}

uint16_t usTRQZP5_CompareDate(const std::optional<Date>& a, const std::optional<Date>& b) {
  if (!a || !b) return kDatesIncomparables;
  // Packs the date as yyyymmdd, 29 February 2024 giving 20240229, so that one integer comparison
  // orders year, month and day. This holds while month and day stay below 100.
  const uint32_t x = a->annee * 10000u + a->mois * 100u + a->jour;
  const uint32_t y = b->annee * 10000u + b->mois * 100u + b->jour;
  return x > y ? 1 : x == y ? 0 : 2;
}

uint16_t usTRQZP5_CalculeAge(const Date& naissance, const Date& jour) {
  int age = int{jour.annee} - int{naissance.annee};
  // The year difference counts one too many until the birthday is reached: born on 20 May 2000,
  // the person is 23 on 19 May 2024 and 24 the day after.
  if (jour.mois < naissance.mois || (jour.mois == naissance.mois && jour.jour < naissance.jour)) --age;
  return static_cast<uint16_t>(age);
}

namespace {

// ---- Field readers -------------------------------------------------------------------

// Field n of the current group in a buffer of `taille` characters; a missing,
// empty or longer field reads as absent.
std::optional<std::string> champ(t_ZONE_TLV& z, uint8_t n, uint32_t taille) {
  std::string b(taille, '\0');
  uint32_t lu = 0;
  if (!bTRQSIzon_LireChamp(&z, n, b.data(), taille, &lu) || lu == 0) return std::nullopt;
  b.resize(lu);
  return b;
}

// Decimal number as "%u" / "%d" read it: leading blanks, a sign, digits.
std::optional<int64_t> decimal(const std::string& s, bool signe) {
  size_t i = s.find_first_not_of(" \t");
  if (i == std::string::npos) return std::nullopt;
  bool negatif = false;
  // Without `signe` a '-' is not consumed, so the digit test below rejects it and the number reads
  // as absent.
  if (s[i] == '+' || (signe && s[i] == '-')) negatif = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
  // Stops at the first non-digit, so "12A" gives 12. There is no overflow test: the callers pass
  // at most 8 characters, which fit easily.
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  return negatif ? -v : v;
}

std::optional<uint16_t> usTRQZP5_LectureU(t_ZONE_TLV& z, uint8_t n) {
  auto s = champ(z, n, 8);
  if (!s) return std::nullopt;
  auto v = decimal(*s, false);
  if (!v) return std::nullopt;
  // Keeps the low 16 bits of a larger number: 70000 becomes 4464.
  return static_cast<uint16_t>(*v);
}

std::optional<uint8_t> usTRQZP5_LectureUC(t_ZONE_TLV& z, uint8_t n) {
  auto v = usTRQZP5_LectureU(z, n);
  if (!v) return std::nullopt;
  return static_cast<uint8_t>(*v);
}

std::optional<int32_t> usTRQZP5_LectureL(t_ZONE_TLV& z, uint8_t n) {
  auto s = champ(z, n, 8);
  if (!s) return std::nullopt;
  auto v = decimal(*s, true);
  if (!v) return std::nullopt;
  // Eight characters hold at most 99999999, so the cast loses nothing.
  return static_cast<int32_t>(*v);
}

std::optional<char> usTRQZP5_LectureC(t_ZONE_TLV& z, uint8_t n) {
  auto s = champ(z, n, 1);
  if (!s || (*s)[0] == ' ') return std::nullopt;
  return (*s)[0];
}

std::string usTRQZP5_LectureCh(t_ZONE_TLV& z, uint8_t n, uint32_t max) {
  auto s = champ(z, n, max);
  // A field of blanks counts as empty, but blanks around a text are kept.
  if (!s || s->find_first_not_of(' ') == std::string::npos) return {};
  return *s;
}

// Unlike usTRQZP5_LectureCh, keeps a field made only of blanks. The CRC check and the zone decoder
// thus receive the characters as they were read, and the caller tests for blanks itself.
std::string usTRQZP5_LectureCh111(t_ZONE_TLV& z, uint8_t n) { return champ(z, n, 115).value_or(std::string()); }

std::optional<Date> usTRQZP5_LectureD(t_ZONE_TLV& z, uint8_t n) {
  auto s = champ(z, n, 12);
  // Eight zeros stand for no date. Characters after the eighth are ignored, and the calendar is
  // not checked here: "20241345" is returned with month 13, which usTRQZP5_DateValide rejects.
  if (!s || s->size() < 8 || s->compare(0, 8, "00000000") == 0) return std::nullopt;
  for (int i = 0; i < 8; ++i)
    if ((*s)[i] < '0' || (*s)[i] > '9') return std::nullopt;
  auto chiffres = [&](int d, int k) {
    unsigned v = 0;
    for (int i = d; i < d + k; ++i) v = v * 10 + static_cast<unsigned>((*s)[i] - '0');
    return v;
  };
  return Date{static_cast<uint16_t>(chiffres(0, 4)), static_cast<uint8_t>(chiffres(4, 2)),
              static_cast<uint8_t>(chiffres(6, 2))};
}

// ---- Invoice analysis ----------------------------------------------------------------

void usTRQZP5_ExtraireCodesGroupe109(Facture& f) {
  // Cuts `services` by position, the layout depending on the regime in its first two characters.
  // "991234567" gives regime 99, caisse "123" and centre 4567; with regime 2 the caisse is the
  // third character alone. A text shorter than two characters leaves the codes already read
  // untouched.
  const std::string& s = f.services;
  if (s.size() < 2) return;
  const auto regime = decimal(s.substr(0, 2), false);
  f.code_regime = regime ? std::optional<uint8_t>(static_cast<uint8_t>(*regime)) : std::nullopt;
  // An empty optional compares unequal to a number, so a non-numeric regime skips both branches
  // and leaves caisse and centre as they were.
  if (f.code_regime == 2 && s.size() >= 3) {
    f.code_caisse = s.substr(2, 1);
  } else if ((f.code_regime == 3 || f.code_regime == 99) && s.size() >= 5) {
    f.code_caisse = s.substr(2, 3);
    if (s.size() >= 9) {
      const auto centre = decimal(s.substr(5, 4), false);
      f.code_centre = centre ? std::optional<uint16_t>(static_cast<uint16_t>(*centre)) : std::nullopt;
    }
  }
}

// Copies the fields of interest from the current group into the invoice; other groups are ignored.
// A repeated group overwrites what the earlier one set, and so do different groups that share a
// member: 107 and 109 both write `services` and `type_services`.
[[nodiscard]] uint16_t analyser_groupe(t_ZONE_TLV& z, uint16_t id, Facture& f) {
  switch (id) {
    case 2:
      f.secteur = usTRQZP5_LectureUC(z, 4);
      f.specialite_ps = usTRQZP5_LectureUC(z, 14);
      break;
    case 101:
      f.code_regime = usTRQZP5_LectureUC(z, 10);
      f.code_caisse = usTRQZP5_LectureCh(z, 11, 3);
      f.code_centre = usTRQZP5_LectureU(z, 12);
      break;
    case 104:
      f.naissance = usTRQZP5_LectureD(z, 12);
      break;
    case 107:
      f.identification_mutuelle = usTRQZP5_LectureCh(z, 1, 8);
      f.garanties_effectives = usTRQZP5_LectureCh(z, 2, 8);
      f.indicateur_mutuelle = usTRQZP5_LectureUC(z, 3);
      f.type_services = usTRQZP5_LectureC(z, 4);
      f.services = usTRQZP5_LectureCh(z, 5, 17);
      f.g107 = true;
      break;
    case 109:
      f.services = usTRQZP5_LectureCh(z, 12, 17);
      f.type_services = usTRQZP5_LectureC(z, 11);
      f.g109 = true;
      // Must follow the reading of `services`, which it cuts up. The codes it finds replace those
      // of a 101 group met earlier, and a later 101 group replaces them in turn.
      usTRQZP5_ExtraireCodesGroupe109(f);
      break;
    case 111:
      f.zone_111 = usTRQZP5_LectureCh111(z, 1);
      // The flag tells a zone with content from a group present but blank.
      f.g111 = f.zone_111.find_first_not_of(' ') != std::string::npos;
      break;
    case 1120:
      f.code_conventionnel = usTRQZP5_LectureUC(z, 5);
      f.specialite_facture = usTRQZP5_LectureUC(z, 6);
      break;
    case 1130:
      f.code_situation = usTRQZP5_LectureU(z, 8);
      break;
    case 1321: {
      std::string t = usTRQZP5_LectureCh(z, 1, 2);
      f.type_contrat = t.empty() ? std::nullopt : std::optional<std::string>(std::move(t));
      f.donnees_amc = usTRQZP5_LectureCh(z, 5, 4);
      break;
    }
    case 1410:
      f.cadre_remboursement = usTRQZP5_LectureC(z, 1);
      break;
    case 1511:
      f.g1511 = true;
      break;
    case 1512:
      f.g1512 = true;
      break;
    case 1513:
      f.g1513 = true;
      break;
    case 1514:
      f.g1514 = true;
      break;
    case 3500:
      f.caisse_executant = usTRQZP5_LectureU(z, 1);
      break;
    case 3700:
      f.top_medecin = usTRQZP5_LectureC(z, 2);
      break;
    case 3720:
      // Only noted here; usTRQZP5_Tarification turns the flag into diagnostic 0102.
      f.g3720 = true;
      tracer(TRQSI_TRC_LIGNE, "Groupe 3720 (formule de niveau facture) rencontr\xE9");
      break;
    case 3730:
      f.pmss = usTRQZP5_LectureL(z, 1);
      break;
    default:
      break;
  }
  return 0;
}

// ---- Acts ---------------------------------------------------------------------------------

bool groupe_acte(uint16_t id) { return id == 1610 || id == 1620 || id == 1630; }

void usTRQZP5_AnalyseGroupeActe(t_ZONE_TLV& z, ActeR& a) {
  a.numero = usTRQZP5_LectureCh(z, 1, 4);
  a.date = usTRQZP5_LectureD(z, 2);
  struct Champs {
    uint8_t code, dr, tr, taux, mro, amc;
  };
  // The three act groups carry the same amounts at different field numbers, so this table selects
  // them by `a.groupe`, which the caller must set beforehand. The dr amount, for instance, is
  // field 6 in 1610, 4 in 1620 and 5 in 1630.
  const Champs c = a.groupe == 1610   ? Champs{4, 6, 12, 13, 14, 15}
                   : a.groupe == 1620 ? Champs{3, 4, 7, 8, 9, 10}
                                      : Champs{3, 5, 7, 8, 9, 10};
  std::string code = usTRQZP5_LectureCh(z, c.code, 4);
  a.code_acte = code.empty() ? std::nullopt : std::optional<std::string>(std::move(code));
  if (a.groupe == 1610) {
    a.complement = usTRQZP5_LectureC(z, 5);
    a.coefficient = usTRQZP5_LectureL(z, 8);
  }
  a.dr = usTRQZP5_LectureL(z, c.dr);
  a.tr = usTRQZP5_LectureL(z, c.tr);
  a.taux = usTRQZP5_LectureL(z, c.taux);
  a.mro = usTRQZP5_LectureL(z, c.mro);
  a.montant_amc = usTRQZP5_LectureL(z, c.amc);
}

void usTRQZP5_AnalyseGroupeSuivant(t_ZONE_TLV& z, uint16_t id, ActeR& a) {
  // Several of these groups may follow one act: the last code read wins, while the flags add up.
  auto code = [&](bool& marque) {
    a.code = usTRQZP5_LectureCh(z, 2, 13);
    marque = true;
  };
  switch (id) {
    case 1710:
      code(a.g1710);
      break;
    case 1720:
      code(a.g1720);
      break;
    case 1730:
      code(a.g1730);
      break;
    case 2100:
      code(a.g2100);
      break;
    case 1870:
      a.specialite = usTRQZP5_LectureUC(z, 4);
      // Shares the flag of group 2100, so nothing later tells the two groups apart by flag.
      code(a.g2100);
      break;
    case 2020:
      a.tc = usTRQZP5_LectureL(z, 2);
      break;
    case 3710: {
      a.formule.numero = usTRQZP5_LectureCh(z, 2, 3);
      const uint16_t n = usTRQZP5_LectureU(z, 3).value_or(0);
      std::array<bool, 8> donne{};
      // Parameters come as pairs of number and value from field 4 on: k = 0 reads fields 4 and 5,
      // k = 1 reads 6 and 7. The second condition keeps the field number within 8 bits whatever
      // count is announced; the last possible pair is 254 and 255.
      for (unsigned k = 0; k < n && 2 * k + 5 <= 255; ++k) {
        const auto numero = usTRQZP5_LectureUC(z, static_cast<uint8_t>(2 * k + 4));
        if (!numero) continue;
        if (*numero == 0 || *numero > 8 || donne[*numero - 1]) {
          // The first number out of range or given twice is kept for diagnostic 0112, which the
          // coherence check of the formula submits. The remaining pairs are still read.
          if (!a.formule.mauvais_parametre) {
            a.formule.mauvais_parametre = true;
            a.formule.numero_mauvais_parametre = *numero;
          }
          continue;
        }
        // Marked even when the value is absent, so a second occurrence of the number counts as a
        // duplicate.
        donne[*numero - 1] = true;
        a.formule.parametres[*numero - 1] = usTRQZP5_LectureL(z, static_cast<uint8_t>(2 * k + 5));
      }
      a.g3710 = true;
      break;
    }
    default:
      break;
  }
}

// Rates an act that has neither amount nor formula of its own.
[[nodiscard]] uint16_t usTRQZP5_ActeNonCalculeSansFormule(Facture& f, ActeR& a, bool& arret) {
  // In semi-manual mode nothing is searched for: the act needs an amount or a formula from the
  // caller.
  if (!f.automatique) {
    arret = true;
    return usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0103");
  }
  if (f.logique == Logique::table) {
    // State 'E' lives in the invoice, so once it is set the later acts without amount or formula
    // stop here too, with no diagnostic of their own.
    if (f.etat_code_lien == 'E') {
      arret = true;
      return 0;
    }
    if (f.activation & 0x80) {
      if (uint16_t cr = usTRQZP5_ControleR1(f, a)) return cr;
      // The comma expression sets `arret` and returns 0: the act stops on its diagnostic, not on
      // an error code.
      if (a.diagnostics.bloquant) return arret = true, 0;
    }
    if ((f.activation & 0x40) && !f.garanties_effectives.empty() && f.type_carte == 0) {
      if (uint16_t cr = usTRQZP5_ControleR2(f, a)) return cr;
      if (a.diagnostics.bloquant) return arret = true, 0;
    }
    // 'N' is the initial state. Once the call has changed it, later acts reuse the result instead
    // of determining it again.
    if (f.etat_code_lien == 'N')
      if (uint16_t cr = usTRQZP5_DeterminerCodeLien(f, a)) return cr;
    // Tested again because the call just above may have set it.
    if (f.etat_code_lien == 'E') return arret = true, 0;
  }
  if (f.logique == Logique::carte) return usTRQZP5_RechercherClassesPrestations(f, a, arret);
  return usTRQZP5_RechercherFormule(f, a, arret);
}

[[nodiscard]] uint16_t usTRQZP5_TraiterActe(Facture& f, ActeR& a) {
  // Such an act also stays out of total_dr and total_mro, but usTRQZP5_MajFacture still adds its
  // amount to the AMC totals.
  if (a.montant_amc && !a.g3710) return 0;  // amount given: kept as it is
  bool arret = false;
  uint16_t cr = 0;
  if (!a.g3710) {
    cr = usTRQZP5_ActeNonCalculeSansFormule(f, a, arret);
  } else {
    // Amount and formula were both given; unless an error or a blocking diagnostic intervenes, the
    // formula's result replaces the amount.
    if (a.montant_amc) cr = usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0107");
    a.formule_facture = true;
    if (!cr && a.formule.numero.empty()) {
      cr = usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0106");
      arret = true;
    }
  }
  if (!cr && !arret) cr = usTRQZP5_CalculerMontantAMC(f, a);
  if (cr) return cr;
  // The version is reported only for amounts found through the tables, not for a formula supplied
  // with the act.
  if (f.automatique && !a.g3710 && a.montant_tables)
    f.texte_version = version_texte(f.logique == Logique::carte ? f.version_tc : f.version_t5);
  if (!arret && !a.diagnostics.bloquant) {
    if (!a.dr) {
      cr = usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0105",
                                        "D\xE9pense r\xE9"
                                        "elle");
    } else if (!a.mro) {
      cr = usTRQZP5_SoumettreDiagnostic(f, a.diagnostics, "0105", "Montant remboursable par l'AMO");
    } else {
      f.total_dr += *a.dr;
      f.total_mro += *a.mro;
    }
  }
  return cr;
}

void usTRQZP5_MajFacture(Facture& f, const ActeR& a) {
  ++f.actes_vus;
  if (a.montant_amc) {
    f.total_amc += *a.montant_amc;
    f.total_amc_theorique += *a.montant_amc;
  }
  // One such act is enough to drop the totals of the whole invoice.
  if (a.diagnostics.bloquant || a.retour_description) f.sans_totaux = true;
}

[[nodiscard]] uint16_t usTRQZP5_TraiterFacture(t_ZONE_TLV& z, Facture& f, ZoneSortie& sortie) {
  vTRQSIzon_PositionnerDebutZone(&z);
  uint8_t champs = 0;
  bool courant = bTRQSIzon_AtteindreGroupe(&z, 1610, &champs);
  uint16_t cr = 0;
  while (courant && !cr && !f.diagnostics.bloquant) {
    // A new record per act, so that no flag, code or parameter passes from one act to the next.
    ActeR a;
    a.groupe = z.usIdentifiantGroupe;
    usTRQZP5_AnalyseGroupeActe(z, a);
    courant = false;
    uint16_t id = 0;
    // Gathers the groups that belong to the act. On the next act group the loop breaks with the
    // zone still positioned there, and the outer loop reads that group without advancing.
    while (bTRQSIzon_AvancerGroupeSuivant(&z, &id, &champs)) {
      if (groupe_acte(id)) {
        courant = true;
        break;
      }
      usTRQZP5_AnalyseGroupeSuivant(z, id, a);
    }
    // Has to wait until the following groups are read, as they bring the formula, the codes and
    // the tc amount.
    cr = usTRQZP5_TraiterActe(f, a);
    if (!cr) cr = usTRQZP5_FormateGroupeActe(a, sortie);
    if (!cr) usTRQZP5_MajFacture(f, a);
  }
  // Submitted once after the walk, however many acts needed the value.
  if (!cr && f.pmss_manquant) cr = usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0108");
  return erreur("usTRQZP5_TraiterFacture", cr);
}

// Whether the amounts are still to be entered (semi-manual first pass).
[[nodiscard]] uint16_t usTRQZP5_VerifierPremierPassage(t_ZONE_TLV& z, bool& premier) {
  premier = true;
  vTRQSIzon_PositionnerDebutZone(&z);
  uint16_t id = 0;
  uint8_t champs = 0;
  // One formula or one filled AMC amount is enough to show that entry has begun, and the search
  // ends there.
  while (premier && bTRQSIzon_AvancerGroupeSuivant(&z, &id, &champs)) {
    if (id == 3710) {
      premier = false;
    } else if (groupe_acte(id)) {
      // The AMC amount field, when the group has it, must fit its 7 characters.
      const uint8_t n = id == 1610 ? 15 : 10;
      // A group too short to have the field counts as one without an amount.
      if (champs < n) continue;
      std::string b(7, '\0');
      uint32_t lu = 0;
      if (!bTRQSIzon_LireChamp(&z, n, b.data(), 7, &lu)) return TRQR_CR_INTERNE;
      if (lu > 0) premier = false;
    }
  }
  return 0;
}

}  // namespace

[[nodiscard]] uint16_t usTRQZP5_AnalyserFacture(t_ZONE_TLV& z, Facture& f) {
  vTRQSIzon_PositionnerDebutZone(&z);
  uint16_t id = 0;
  uint8_t champs = 0;
  // A complete pass before any decision, since the steps combine fields of groups that may come in
  // any order. The zone ends up past its last group, which is why later walks go back to the
  // start.
  while (bTRQSIzon_AvancerGroupeSuivant(&z, &id, &champs))
    if (uint16_t cr = analyser_groupe(z, id, f)) return cr;
  return 0;
}

// Steps shared by the rating call and the help call: input checks, input and
// output zones.
[[nodiscard]] uint16_t preparer(void* entree, int taille, void** sortie, int* taille_sortie, t_ZONE_TLV& z,
                                ZoneSortie& out) {
  // The outputs are cleared only once the input has loaded; if loading fails, the caller's pointer
  // and size keep their values.
  if (uint16_t cr = usTRQZP5_EncoderCrSI(
          usTRQSIzon_ChargerZone(&z, entree, taille, LECTURE_SEULE, TRQZP5_AllouerReAllouerZoneMem)))
    return cr;
  *sortie = nullptr;
  *taille_sortie = 0;
  return out.creer();
}

[[nodiscard]] uint16_t usTRQZP5_Tarification(char cMotifAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,
                                             void** ppvZDonneesSortie, int* piTailleDonneesSortie) {
  tracer(TRQSI_TRC_LIGNE, "cMotifAppel=%c iTailleDonneesEntree=%d", cMotifAppel ? cMotifAppel : ' ',
         iTailleDonneesEntree);
  if (!g.init) return TRQR_CR_NON_INIT;
  if (!pvZDonneesEntree || iTailleDonneesEntree <= 0) return TRQR_CR_ZONE_VIDE;
  if (!ppvZDonneesSortie || !piTailleDonneesSortie) return TRQR_CR_POINTEUR;
  t_ZONE_TLV z;
  ZoneSortie sortie;
  uint16_t cr = preparer(pvZDonneesEntree, iTailleDonneesEntree, ppvZDonneesSortie, piTailleDonneesSortie, z, sortie);
  if (cr) return cr;
  Facture f;
  cr = usTRQZP5_AnalyserFacture(z, f);
  auto bloque = [&] { return f.diagnostics.bloquant; };
  if (!cr && f.g3720) cr = usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0102");
  if (!cr && !bloque()) cr = usTRQZP5_DeterminerFamillePS(f);
  // A 109 group whose `services` is too short to contain a regime cannot lead to automatic rating.
  if (!cr && !bloque() && f.g109 && f.services.size() < 2) f.force_semi_manuel = true;
  if (!cr) {
    if (f.famille && !f.force_semi_manuel) {
      if (!bloque()) cr = usTRQZP5_IdentifierRegime(f);
      if (!cr && !bloque()) {
        cr = usTRQZP5_TesterCaractereTiersPayant(f);
        // True when bit 0x20 is set and the five lower bits are clear, whatever 0x40 and 0x80
        // hold.
        if (!cr && (f.activation == 0x20 || f.activation == 0x60 || f.activation == 0xA0 || f.activation == 0xE0))
          cr = usTRQZP5_VerifTiersPayant(f);
      }
      if (!cr && !bloque()) cr = usTRQZP5_ModeFonctionnement(f);
    } else {
      tracer(TRQSI_TRC_LIGNE,
             "For\xE7"
             "age du mode semi manuel");
      cr = usTRQZP5_VerifTiersPayant(f);
    }
  }
  if (!cr && !bloque()) usTRQZP5_TypeCarteBrenel(f);
  if (!cr && !bloque() && f.automatique) {
    cr = usTRQZP5_LogiqueTarification(f);
    if (!cr && f.logique == Logique::carte) {
      tracer(TRQSI_TRC_LIGNE, "Mode tarification carte");
      // The CRC comes before the decoding, so that contract lines are not built from a damaged
      // zone.
      if (!crc_zone_correct(f.zone_111)) {
        tracer(TRQSI_TRC_LIGNE, "Les deux CRC sont diff\xE9rents! Erreur bloquante");
        cr = usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0213");
      }
      if (!cr && !bloque()) {
        const ResultatZone r = decoder_zone(f.zone_111, f.lignes_contrat);
        if (r == ResultatZone::syntaxe)
          cr = usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0214", "Analyse Zone Commune KO");
        else if (r == ResultatZone::doublon)
          cr = usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0214",
                                            "Analyse Zone Commune KO => Classes de prestation en double");
      }
    }
  }
  // Written before the acts so that it precedes their groups in the output. The version may still
  // be empty or change while the acts are rated; it is written again below.
  if (!cr) cr = sortie.groupe(1450, 2, {{1, "R"}, {2, f.texte_version}});
  if (!cr && !bloque()) {
    if (!f.automatique) {
      bool premier = false;
      cr = usTRQZP5_VerifierPremierPassage(z, premier);
      if (!cr && premier) cr = usTRQZP5_SoumettreDiagnostic(f, f.diagnostics, "0200");
    } else if (f.logique == Logique::table) {
      // Run again now that the table logic is settled; in card logic this second call is skipped.
      cr = usTRQZP5_TesterCaractereTiersPayant(f);
    }
  }
  if (!cr && !bloque()) cr = usTRQZP5_TraiterFacture(z, f, sortie);
  // Left out when an act had a blocking diagnostic or returns a formula description, as the sum
  // would be incomplete.
  if (!cr && !bloque() && !f.sans_totaux) cr = usTRQZP5_CalculerTotalAMC(f, sortie);
  // Comes after the acts and totals, so it includes the invoice diagnostics they raised. A
  // blocking diagnostic is still returned in a normal output with code 0.
  if (!cr) cr = usTRQZP5_FormateDiagnostic(f.diagnostics, nullptr, sortie);
  if (!cr && f.automatique && !f.texte_version.empty()) {
    uint8_t champs = 0;
    // Returns to group 1450 to put the version known after rating into field 2.
    vTRQSIzon_PositionnerDebutZone(&sortie.zone());
    cr = bTRQSIzon_AtteindreGroupe(&sortie.zone(), 1450, &champs) ? sortie.champ(2, f.texte_version) : TRQR_CR_INTERNE;
  }
  // Runs even after an error and overrides its code. As the hand-over comes after it, amounts
  // computed from a changed package are not delivered.
  if (const uint16_t fichier = usTRQZP5_ControlerPackages()) cr = fichier;
  if (!cr) cr = sortie.remettre(ppvZDonneesSortie, piTailleDonneesSortie);
  return usTRQZP5_EncoderCrSI(cr);
}

}  // namespace trqr
