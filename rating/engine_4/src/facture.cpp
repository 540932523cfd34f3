// The invoice of one rating or help call: reading the input zone, the checks
// that rating needs, and the output zone in its fixed order.
#include <algorithm>
#include <cstring>

#include "interne.h"

namespace trq4 {

namespace {

// Turns the input zone of one call into a Facture, checks it, and writes the output zone from what
// was gathered. lire_facture runs the reading steps in order and stops at the first nonzero
// status; the later checks, the total and the formatter then work on the same Facture. Business
// findings go to the diagnostic lists of the invoice or of an act, while returned statuses report
// technical failures. Checks do not write output themselves: they raise flags such as bEcrire1450,
// which usTRQ4_FormaterZout reads. rendre_zone_sortie comes last and either hands over the output
// buffer or frees it.
constexpr size_t kTailleNombre = 8;

[[nodiscard]] uint16_t champ(t_ZONE_TLV& zone, uint8_t numero, std::string_view valeur) {
  return si.usTRQSIzon_ModifierChamp(&zone, numero, valeur.data(), static_cast<uint32_t>(valeur.size()));
}

// Negative amounts are written as "0": -150 gives "0" and 1250 gives "1250". Without the floor,
// the unsigned conversion would print a huge number.
std::string texte_montant(int32_t montant) {
  char t[16];
  std::snprintf(t, sizeof t, "%u", static_cast<unsigned>(std::max(montant, 0)));
  return t;
}

// Field numbers of an act group: DR, TR, MRO, specified AMC, increase of the
// insured's share, the code, and the AMC amount written back.
struct ChampsActe {
  uint16_t groupe;
  uint8_t code, dr, tr, mro, amc, majoration;
  uint8_t nombreChamps;
  // Both labels begin with a space because usTRQ4_SoumettreDiagnostic appends them directly to the
  // label read from TD4.
  const char* libelleCode;
  const char* libelleDR;
};
constexpr ChampsActe kActes[] = {
    {1610, 4, 6, 12, 14, 15, 16, 16, " Code prestation", " Montant des honoraires"},
    {1620, 3, 4, 7, 9, 10, 12, 12, " Code indemnité forfaitaire de déplacement",
     " Montant de l'indemnité forfaitaire de déplacement"},
    {1630, 3, 5, 7, 9, 10, 12, 12, " Type de l'indemnité kilométrique", " Montant de l'indemnité kilométrique"},
};

// Null means that the group is not an act; usTRQ4_FormaterZout uses this to stop at the next act.
// lire_acte dereferences the result unchecked, so an act group added to the switch of
// usTRQ4_AnalyserFacture needs its row in kActes.
const ChampsActe* champs_acte(uint16_t groupe) {
  for (const auto& c : kActes)
    if (c.groupe == groupe) return &c;
  return nullptr;
}

[[nodiscard]] uint16_t lire_acte(Facture& f, t_ZONE_TLV& z, uint16_t groupe) {
  const ChampsActe& c = *champs_acte(groupe);
  Acte a;
  a.usGroupe = groupe;
  // Keeps the reading position at this act's group, from which usTRQ4_FormaterZout later searches
  // for the act's group 2010.
  si.vTRQSIzon_DupliquerContexte(&a.position, &z);
  lire_texte(z, 1, 4, a.numero);
  if (lire_texte(z, c.code, 4, a.code)) {
    // Trailing spaces are cut: "CS  " becomes "CS", and a code made only of spaces becomes empty,
    // which usTRQ4_VerifActeParamZin reports as missing.
    const size_t fin = a.code.find_last_not_of(' ');
    a.code.erase(fin == std::string::npos ? 0 : fin + 1);
  }
  a.dr = lire_nombre(z, c.dr);
  a.tr = lire_nombre(z, c.tr);
  a.mro = lire_nombre(z, c.mro);
  a.amcSpecifie = lire_nombre(z, c.amc);
  a.majoration = lire_nombre(z, c.majoration);
  tracer(0, "Acte %u n°%s code=%s DR=%d TR=%d MRO=%d", unsigned{groupe}, a.numero.c_str(), a.code.c_str(), a.dr.val,
         a.tr.val, a.mro.val);
  f.actes.push_back(std::move(a));
  f.bActe = true;
  return 0;
}

// Fills the formula of the act read last, so at least one act must exist; the caller checks this.
// Parameters come as number and value pairs from field 4: with a count of 2 and fields 1, 100, 3,
// 50, param[0] gets 100 and param[2] gets 50.
[[nodiscard]] uint16_t lire_3710(Facture& f, t_ZONE_TLV& z, uint8_t nombreChamps) {
  Acte& a = f.actes.back();
  a.b3710 = true;
  std::string numero;
  lire_texte(z, 2, 3, numero);
  std::memset(a.formule.acNumero, 0, sizeof a.formule.acNumero);
  std::memcpy(a.formule.acNumero, numero.data(), numero.size());
  const Valeur n = lire_nombre(z, 3);
  unsigned champNum = 4;
  // Past the group's last field everything is absent: the count read from the
  // zone cannot make the walk go on without end.
  for (int32_t i = 0; i < n.val && champNum <= nombreChamps; ++i) {
    const Valeur numeroParam = lire_nombre(z, static_cast<uint8_t>(champNum));
    if (!numeroParam.present) {  // the next field is read as the next parameter number
      ++champNum;
      // A missing number still uses up one of the n turns.
      continue;
    }
    // The value of a number in field 255 would be in field 256, which wraps to 0 in a uint8_t, so
    // it is taken as absent.
    const Valeur valeur = champNum + 1 <= 0xFF ? lire_nombre(z, static_cast<uint8_t>(champNum + 1)) : Valeur{};
    champNum += 2;
    if (numeroParam.val < 1 || numeroParam.val > 8) {
      char complement[32];
      std::snprintf(complement, sizeof complement, " n° %d", numeroParam.val);
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0112", complement));
    } else if (a.formule.param[numeroParam.val - 1].present) {
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0112", kNomsParametres[numeroParam.val - 1]));
    } else {
      a.formule.param[numeroParam.val - 1] = {true, valeur.val};
    }
    if (a.diags.bBloquant) f.bActeBloque = true;
  }
  return 0;
}

}  // namespace

// ---- Reading the input zone ------------------------------------------------------

bool lire_texte(t_ZONE_TLV& z, uint8_t champ, size_t max, std::string& valeur) {
  valeur.clear();
  if (champ == 0 || max == 0) return false;
  valeur.resize(max);
  uint32_t longueur = 0;
  // A length above max is a failure, not a cut, and leaves the text empty. A field of length zero
  // can still succeed, which is why callers that need content also test empty().
  if (!si.bTRQSIzon_LireChamp(&z, champ, valeur.data(), static_cast<uint32_t>(max), &longueur) || longueur > max) {
    valeur.clear();
    return false;
  }
  valeur.resize(longueur);
  return true;
}

// Skips leading spaces and reads digits up to the first other character: "  0125" gives 125,
// "12A4" gives 12, and text without digits gives 0. The test on v stops the loop after nine
// significant digits, so the result fits an int32_t and is never negative.
int32_t convertir_nombre(std::string_view texte) {
  size_t i = texte.find_first_not_of(' ');
  int64_t v = 0;
  for (; i < texte.size() && texte[i] >= '0' && texte[i] <= '9' && v <= 99999999; ++i) v = v * 10 + (texte[i] - '0');
  return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
}

// Keeps absent apart from zero: a missing, empty or too long field is not present, while a field
// of spaces is present with the value 0.
Valeur lire_nombre(t_ZONE_TLV& z, uint8_t champ) {
  std::string t;
  if (!lire_texte(z, champ, kTailleNombre, t) || t.empty()) return {};
  return {true, convertir_nombre(t)};
}

// ---- Steps of the rating and help calls --------------------------------------------

[[nodiscard]] uint16_t usTRQ4_InitZones(Facture& f, void* pvZDonneesEntree, int iTailleDonneesEntree) {
  TRQ4_ESSAI(si.usTRQSIzon_ChargerZone(&f.zin, pvZDonneesEntree, iTailleDonneesEntree, LECTURE_SEULE,
                                       usTRQ4_AllouerReAllouerZoneMem));
  // Created only once the input has loaded. Its memory comes from the engine's allocator, which is
  // why rendre_zone_sortie releases it with vTRQ4_free.
  return si.usTRQSIzon_CreerZone(&f.zout, 0, usTRQ4_AllouerReAllouerZoneMem);
}

// Reads T1 once to find the highest criterion number of kinds 'D' and 'A' and to build one
// catalogue for each. The globals are replaced only after the whole scan, so an exception during
// it leaves the earlier catalogues in place.
[[nodiscard]] uint16_t usTRQ4_InitNbCriteres() {
  Table t1;
  TRQ4_ESSAI(t1.ouvrir("T1"));
  uint16_t definition = 0, application = 0;
  std::vector<Critere> def, appl;
  for (bool l = t1.premiere(); l; l = t1.suivante()) {
    std::string genre;
    const std::optional<int32_t> numero = t1.nombre(2);
    if (!t1.texte(1, genre) || genre.empty() || !numero || *numero < 0 || *numero > 0xFF) continue;
    const auto n = static_cast<uint16_t>(*numero);
    std::vector<Critere>* catalogue = nullptr;
    if (genre[0] == 'D') {
      definition = std::max(definition, n);
      catalogue = &def;
    } else if (genre[0] == 'A') {
      application = std::max(application, n);
      catalogue = &appl;
    } else {
      continue;
    }
    // The first line of each kind and number describes the criterion.
    if (n == 0) continue;
    // Criterion n sits at index n - 1. Lines may come in any order: if number 3 is met first,
    // three entries are made and the first two stay not present until their own lines are read.
    if (catalogue->size() < n) catalogue->resize(n);
    Critere& c = (*catalogue)[n - 1];
    if (c.present) continue;
    c.present = true;
    c.largeur = t1.nombre(4);
    t1.texte(6, c.libelle);
  }
  def.resize(definition);
  appl.resize(application);
  g.usNbMaxCritDef = definition;
  g.usNbMaxCritAppl = application;
  g.criteresDef = std::move(def);
  g.criteresAppl = std::move(appl);
  tracer(0, "usNbMaxCritDef=%u usNbMaxCritAppl=%u", unsigned{definition}, unsigned{application});
  // Both kinds need at least one number above 0; otherwise the call fails, although the globals
  // have already been replaced.
  return definition == 0 || application == 0 ? kInterne : 0;
}

[[nodiscard]] uint16_t usTRQ4_InitFacture(Facture& f) {
  // Clearing first leaves exactly one entry, whatever the list held before.
  f.dafs.clear();
  f.dafs.push_back(pstTRQ4_InitDAF());
  return 0;
}

[[nodiscard]] uint16_t usTRQ4_AnalyserFacture(Facture& f) {
  Table* t7 = nullptr;
  TRQ4_ESSAI(f.table(T7, t7));
  t_ZONE_TLV z{};
  // The walk moves a copy of the context, so the position held in f.zin does not change.
  si.vTRQSIzon_DupliquerContexte(&z, &f.zin);
  si.vTRQSIzon_PositionnerDebutZone(&z);
  uint16_t groupe = 0;
  uint8_t champs = 0;
  while (si.bTRQSIzon_AvancerGroupeSuivant(&z, &groupe, &champs)) {
    std::string t;
    // True once an act group has been read. Groups that depend on it belong to the latest act, and
    // are ignored when they come before the first one.
    const bool acte = !f.actes.empty();
    switch (groupe) {
      case 107:
        f.b107 = true;
        break;
      case 109:
        f.indicTraitementAMC = lire_nombre(z, 4);
        break;
      case 111:
        TRQ4_ESSAI(usTRQ4_Analyse111(f, z));
        break;
      case 1120:
        f.b1120 = true;
        lire_texte(z, 1, 8, f.idPS);
        f.codeConventionnel = lire_nombre(z, 5);
        f.specialite = lire_nombre(z, 6);
        break;
      case 1180:
        f.cParcours = lire_texte(z, 1, 1, t) && !t.empty() ? t[0] : '\0';
        break;
      case 1321: {
        std::string reference;
        // Only the presence of the reference is kept, not its text.
        f.bRefPriseEnCharge = lire_texte(z, 4, 16, reference) && !reference.empty();
        f.bAMCPresent = lire_texte(z, 5, 4, f.donneesAMC) && !f.donneesAMC.empty();
        break;
      }
      case 1410:
        f.cadreAMO = lire_nombre(z, 1);
        break;
      case 1511:
      case 1512:
      case 1513:
      case 1514:
        f.bAssurance = true;
        break;
      case 1610:
      case 1620:
      case 1630:
        TRQ4_ESSAI(lire_acte(f, z, groupe));
        break;
      case 1710:
      case 1720:
      case 1730:
      case 2100:
        if (acte) {
          // The values of these four groups are only traced; nothing is stored in the act.
          const Valeur v = lire_nombre(z, 2);
          if (groupe == 1710) tracer(0, "Code affine=%d", v.val);
          if (groupe == 1720) tracer(0, "Code CIP=%d quantite=%d", v.val, lire_nombre(z, 4).val);
          if (groupe == 1730) tracer(0, "Code TIPS=%d", v.val);
          if (groupe == 2100) tracer(0, "Code CCAM=%d", v.val);
        }
        break;
      case 1830:
        if (acte) tracer(0, "Mode de traitement=%u", static_cast<unsigned>(lire_nombre(z, 3).val));
        break;
      case 1890:
        if (acte) tracer(0, "Id Filiere=%d", lire_nombre(z, 2).val);
        break;
      case 2020:
        if (acte) f.actes.back().tc = lire_nombre(z, 2);
        break;
      case 3710:
        if (acte) TRQ4_ESSAI(lire_3710(f, z, champs));
        break;
      case 3720:
        f.b3720 = true;
        break;
      case 3730:
        f.pmss = lire_nombre(z, 1);
        break;
      default:
        break;
    }
  }
  return 0;
}

[[nodiscard]] uint16_t usTRQ4_VerifZoneMutuelle(Facture& f) {
  return f.b107 ? usTRQ4_SoumettreDiagnostic(f.diags, "0511") : 0;
}

// Decides from characters 0 and 2 of the AMC data and from the treatment indicator of group 109.
// Missing data, or a space in position 2, ends the check with one diagnostic whose code depends on
// the kind of call.
[[nodiscard]] uint16_t usTRQ4_VerifTiersPayant(Facture& f, bool bAssistance) {
  const std::string& d = f.donneesAMC;
  const char* sansInformation = bAssistance ? "0515" : "0101";
  if (!f.bAMCPresent || d.empty()) return usTRQ4_SoumettreDiagnostic(f.diags, sansInformation);
  // Shorter data has no test on position 2 and goes straight to the one on position 0.
  if (d.size() >= 4) {
    if (d[2] == ' ') return usTRQ4_SoumettreDiagnostic(f.diags, sansInformation);
    const int32_t i = f.indicTraitementAMC.val;
    if (d[2] == 'H') {
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(f.diags, bAssistance ? "0502" : "0100"));
      f.bEcrire1450 = true;
    } else if (!f.indicTraitementAMC.present) {
      f.bReecrire1321 = true;
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(f.diags, "0514", " Indicateur de traitement AMC"));
      // Accepted indicators are 20 to 39 and 60 to 69. With 45, for example, position 2 becomes
      // 'H' and group 1321 is written again with the changed data.
      f.bEcrire1450 = true;
    } else if (!((i >= 20 && i <= 39) || (i >= 60 && i <= 69))) {
      f.bReecrire1321 = true;
      f.donneesAMC[2] = 'H';
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(f.diags, "0502"));
      f.bEcrire1450 = true;
    }
  }
  if (d[0] == ' ') TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(f.diags, "0514", " Nature de la pièce justificative AMC"));
  return 0;
}

[[nodiscard]] uint16_t usTRQ4_VerifParamZin(Facture& f) {
  struct Verification {
    bool manque;
    const char* complement;
  };
  // The order decides which gap is told first. The tests on b1120 keep a missing group 1120 from
  // also being reported as three missing fields.
  const Verification verifications[] = {
      {!f.b1120, " Identification PS"},
      {f.b1120 && f.idPS.empty(), " Numéro d'identification PS"},
      {f.b1120 && !f.codeConventionnel.present, " Code conventionnel"},
      {f.b1120 && !f.specialite.present, " Code spécialité"},
      {!f.bAssurance, " Nature d'assurance"},
      {!f.cadreAMO.present, " Cadre de remboursement AMO"},
  };
  for (const Verification& v : verifications) {
    // Tested before each entry, so once the invoice is blocked no further gap is added.
    if (f.bloquee()) return 0;
    if (v.manque) TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(f.diags, "0514", v.complement));
  }
  if (!f.bloquee() && !f.bActe) TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(f.diags, "0520"));
  return 0;
}

[[nodiscard]] uint16_t usTRQ4_PresenceFormuleFacture(Facture& f) {
  return f.b3720 ? usTRQ4_SoumettreDiagnostic(f.diags, "0102") : 0;
}

// Names only the first missing item, in the order code, DR, TR, MRO: an act with a code and DR but
// neither TR nor MRO is told about TR alone. The answer is in ok; the returned status covers only
// a failure to submit the diagnostic.
[[nodiscard]] uint16_t usTRQ4_VerifActeParamZin(Facture& f, Acte& a, bool& ok) {
  const ChampsActe& c = *champs_acte(a.usGroupe);
  const char* manque = a.code.empty()   ? c.libelleCode
                       : !a.dr.present  ? c.libelleDR
                       : !a.tr.present  ? " Tarif de responsabilité"
                       : !a.mro.present ? " Montant remboursable par l'AMO"
                                        : nullptr;
  ok = manque == nullptr;
  if (ok) return 0;
  TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0514", manque));
  // The diagnostic goes to the act's list, so the invoice's own flag has to be raised here for one
  // incomplete act to block the whole invoice.
  f.diags.bBloquant = 1;
  return 0;
}

[[nodiscard]] uint16_t usTRQ4_CalculerTotalAMC(Facture& f) {
  // Summed in 64 bits, then clamped: two acts of 2000000000 give 2147483647 instead of
  // overflowing.
  int64_t total = 0;
  for (const Acte& a : f.actes) total += a.montantAMC;
  f.totalAMC = static_cast<int32_t>(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
  if (!f.bHorsTiersPayant) f.bEcrire1910 = true;
  tracer(0, "Total AMC=%d", f.totalAMC);
  return 0;
}

// Sums DR minus MRO over the acts, counting an absent amount as 0: 2500 with 1750, then 1000
// without MRO, gives 750 + 1000 = 1750. The result is negative when the MRO amounts exceed the DR
// amounts.
int64_t reste_a_charge_avant_tarification_amc(const Facture& f) {
  int64_t reste = 0;
  for (const Acte& a : f.actes) reste += int64_t{a.dr.present ? a.dr.val : 0} - (a.mro.present ? a.mro.val : 0);
  return reste;
}

[[nodiscard]] uint16_t usTRQ4_FormaterZout(Facture& f) {
  t_ZONE_TLV& z = f.zout;
  if (f.bCarteIllisible) TRQ4_ESSAI(si.usTRQSIzon_AjouterGroupe(&z, 111, 1));

  if (f.bReecrire1321) {
    std::string donnees = f.donneesAMC;
    // Pads to four characters with spaces, so "AB" is written as "AB  ".
    donnees.resize(4, ' ');
    tracer(0, "usTRQ4_Formate1321 (DonneesAMC2=%s)", donnees.c_str());
    t_ZONE_TLV source{};
    si.vTRQSIzon_DupliquerContexte(&source, &f.zin);
    si.vTRQSIzon_PositionnerDebutZone(&source);
    uint8_t n = 0;
    if (si.bTRQSIzon_AtteindreGroupe(&source, 1321, &n))
      TRQ4_ESSAI(si.usTRQSIzon_CopierGroupe(&z, &source));
    else
      TRQ4_ESSAI(si.usTRQSIzon_AjouterGroupe(&z, 1321, 13));
    // Comes after both branches: a copied group keeps its other input fields and only field 5 is
    // replaced, while a new group gets field 5 alone.
    TRQ4_ESSAI(champ(z, 5, donnees));
  }

  if (f.bEcrire1450) {
    TRQ4_ESSAI(si.usTRQSIzon_AjouterGroupe(&z, 1450, 2));
    TRQ4_ESSAI(champ(z, 1, "4"));
    TRQ4_ESSAI(champ(z, 2, texte_version(g.pstG4Package->stEnTetePackage.usVersion)));
  }

  for (Acte& a : f.actes) {
    const ChampsActe& c = *champs_acte(a.usGroupe);
    if (a.bEcrireActe) {
      TRQ4_ESSAI(si.usTRQSIzon_AjouterGroupe(&z, a.usGroupe, c.nombreChamps));
      TRQ4_ESSAI(champ(z, 1, a.numero));
      TRQ4_ESSAI(champ(z, c.amc, texte_montant(a.montantAMC)));
    }
    if (a.bEcrire2010) {
      // The act's own group 2010: searched after the act's group, up to the
      // next act group.
      t_ZONE_TLV source{};
      si.vTRQSIzon_DupliquerContexte(&source, &a.position);
      uint16_t id = 0;
      uint8_t n = 0;
      bool trouve = false;
      while (!trouve && si.bTRQSIzon_AvancerGroupeSuivant(&source, &id, &n) && !champs_acte(id)) trouve = id == 2010;
      // The empty text is written too, so that a value in field 2 of a copied group does not
      // remain when the act is not forced.
      const std::string forcage = a.bForcage ? "1" : "";
      if (trouve) {
        TRQ4_ESSAI(si.usTRQSIzon_CopierGroupe(&z, &source));
      } else {
        TRQ4_ESSAI(si.usTRQSIzon_AjouterGroupe(&z, 2010, 2));
        TRQ4_ESSAI(champ(z, 1, a.numero));
      }
      TRQ4_ESSAI(champ(z, 2, forcage));
    }
    if (a.bEcrire3710) {
      unsigned k = 0;
      for (const Valeur& p : a.formule.param) k += p.present ? 1 : 0;
      // Three fixed fields plus two for each present parameter: with parameters 1 and 3 present,
      // the group has 7 fields and the pairs fill 4 to 7.
      TRQ4_ESSAI(si.usTRQSIzon_AjouterGroupe(&z, 3710, static_cast<uint8_t>(3 + 2 * k)));
      TRQ4_ESSAI(champ(z, 1, a.numero));
      TRQ4_ESSAI(champ(z, 2, a.formule.acNumero));
      TRQ4_ESSAI(champ(z, 3, std::to_string(k)));
      uint8_t rang = 4;
      for (unsigned i = 0; i < 8; ++i) {
        if (!a.formule.param[i].present) continue;
        TRQ4_ESSAI(champ(z, rang++, std::to_string(i + 1)));
        TRQ4_ESSAI(champ(z, rang++, std::to_string(a.formule.param[i].val)));
      }
    }
    if (a.bEcrireDescs)
      for (const DescFormule& d : a.descs) TRQ4_ESSAI(usTRQ4_Formate3760(&a.numero, d, z));
    // An act's diagnostics carry its number and follow its other groups; those of the invoice are
    // written last, without a number.
    TRQ4_ESSAI(usTRQ4_FormateDiagnostic(a.diags, &a.numero, z));
  }

  if (f.bEcrireDescs)
    for (const DescFormule& d : f.descs) TRQ4_ESSAI(usTRQ4_Formate3760(nullptr, d, z));

  if (f.bEcrire1910) {
    TRQ4_ESSAI(si.usTRQSIzon_AjouterGroupe(&z, 1910, 6));
    TRQ4_ESSAI(champ(z, 5, texte_montant(f.totalAMC)));
    TRQ4_ESSAI(champ(z, 6, texte_montant(f.totalAMC)));
  }
  return usTRQ4_FormateDiagnostic(f.diags, nullptr, z);
}

[[nodiscard]] uint16_t usTRQ4_Formate3760(const std::string* numeroActe, const DescFormule& d, t_ZONE_TLV& z) {
  // The cap at 8 bounds the group at 5 + 4 * 8 = 37 fields; two parameters give 13.
  const unsigned m = std::min<unsigned>(d.nbParam, 8);
  TRQ4_ESSAI(si.usTRQSIzon_AjouterGroupe(&z, 3760, static_cast<uint8_t>(5 + 4 * m)));
  if (numeroActe) TRQ4_ESSAI(champ(z, 1, *numeroActe));
  TRQ4_ESSAI(champ(z, 2, d.acNumero));
  TRQ4_ESSAI(champ(z, 3, d.libelle));
  TRQ4_ESSAI(champ(z, 4, d.texte2));
  TRQ4_ESSAI(champ(z, 5, std::to_string(m)));
  uint8_t rang = 6;
  unsigned ecrits = 0;
  for (const ParametreDesc& p : d.param) {
    // Slots numbered 0 are empty and skipped. Stopping at m keeps the walk from writing past the
    // fields announced for the group.
    if (p.numero == 0 || ecrits == m) continue;
    ++ecrits;
    TRQ4_ESSAI(champ(z, rang++, std::to_string(p.numero)));
    TRQ4_ESSAI(champ(z, rang++, p.libelle));
    TRQ4_ESSAI(champ(z, rang++, std::string(1, p.type)));
    if (p.valeur == 0) tracer(0, "Valeur 0 masquée pour parametre Plafond ou Forfait");
    TRQ4_ESSAI(champ(z, rang++, p.valeur == 0 ? std::string() : std::to_string(p.valeur)));
  }
  return 0;
}

// Ends a call by giving the buffer to the caller or, on an error, freeing it. The caller's two
// outputs are written only on success. A failed package check replaces the status received, even
// when that was already an error.
[[nodiscard]] uint16_t rendre_zone_sortie(Facture& f, uint16_t cr, void** ppvZDonneesSortie,
                                          int* piTailleDonneesSortie) {
  void* tampon = nullptr;
  int taille = 0;
  // The package start-up checked, changed in place since: no output read
  // from it goes out (the table library traces the package).
  if (const uint16_t fichier = g.pstG4Package ? si.usTRQSIpkg_ControlerFichier(g.pstG4Package) : 0)
    cr = usTRQ4_TranscrireCRSI(fichier);
  if (!cr && f.zout.pcBuffer) {
    cr = si.usTRQSIzon_ObtenirZone(&f.zout, &tampon, &taille);
    if (cr) cr = usTRQ4_TranscrireCRSI(cr);
  }
  if (cr) {
    if (f.zout.pcBuffer) vTRQ4_free(f.zout.pcBuffer);
    f.zout = t_ZONE_TLV{};
    return cr;
  }
  *ppvZDonneesSortie = tampon;
  *piTailleDonneesSortie = taille;
  // The buffer now belongs to the caller, so the zone is reset without freeing; the Facture must
  // no longer point to it.
  f.zout = t_ZONE_TLV{};
  return 0;
}

// Both calls share these steps; assistance only changes the codes given by
// usTRQ4_VerifTiersPayant, which is skipped once the invoice is blocked. A failure after the first
// step can leave a buffer in f.zout, which rendre_zone_sortie frees.
[[nodiscard]] uint16_t lire_facture(Facture& f, void* pvZDonneesEntree, int iTailleDonneesEntree, bool assistance) {
  uint16_t cr = usTRQ4_InitZones(f, pvZDonneesEntree, iTailleDonneesEntree);
  if (!cr) cr = usTRQ4_InitNbCriteres();
  if (!cr) cr = usTRQ4_InitFacture(f);
  if (!cr) cr = usTRQ4_AnalyserFacture(f);
  if (!cr) cr = usTRQ4_VerifZoneMutuelle(f);
  if (!cr && !f.bloquee()) cr = usTRQ4_VerifTiersPayant(f, assistance);
  return cr;
}

}  // namespace trq4
