// The patient card's reserved zone (group 111 field 1, 115 characters of
// 6-bit values): structure check while the invoice is read, then translation
// into DAF records, one per coverage that may apply.
#include <cstring>

#include "interne.h"

namespace trq4 {

namespace {

// Character at a position of the padded zone; blank past its end.
char car(const StructureRUF& r, size_t pos) { return pos < r.texte.size() ? r.texte[pos] : ' '; }

bool bit(uint8_t valeur, unsigned rang) { return ((valeur >> rang) & 1u) != 0; }

// A contract-type entry: first character '_' (63), second 'Q' to '_' (49 to 63).
bool est_contrat(uint8_t v1, uint8_t v2) { return v1 == 63 && v2 >= 49; }

[[nodiscard]] uint16_t illisible(Facture& f) {
  f.bCarteIllisible = true;
  return usTRQ4_SoumettreDiagnostic(f.diags, "0505");
}

// Checks that every character of [debut, fin) is a 6-bit character.
bool alphabet(const StructureRUF& r, size_t debut, size_t fin) {
  for (size_t p = debut; p < fin && p < kTailleRUF; ++p)
    if (!valeur6(car(r, p))) return false;
  return true;
}

uint32_t valeur18(const StructureRUF& r, size_t pos) {
  return uint32_t{*valeur6(car(r, pos))} << 12 | uint32_t{*valeur6(car(r, pos + 1))} << 6 |
         uint32_t{*valeur6(car(r, pos + 2))};
}

}  // namespace

std::optional<uint8_t> valeur6(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u > 0x5F) return std::nullopt;
  return static_cast<uint8_t>(u - 0x20);
}

DAF pstTRQ4_InitDAF() {
  DAF daf;
  daf.conditions.assign(g.usNbMaxCritAppl, Condition{});
  return daf;
}

[[nodiscard]] uint16_t usTRQ4_Analyse111(Facture& f, t_ZONE_TLV& groupe) {
  f.b111 = true;
  std::string champ;
  // Empty, or longer than the zone (then taken as empty): rated semi-manually.
  if (!lire_texte(groupe, 1, kTailleRUF, champ) || champ.empty()) {
    tracer(0, "Zone RUF vide");
    return 0;
  }
  f.bRUFRenseignee = true;
  StructureRUF& r = f.ruf;
  r = StructureRUF{};
  r.texte = champ;
  r.texte.resize(kTailleRUF, ' ');
  const size_t longueur = champ.size();
  tracer(0, "Zone RUF=[%s]", r.texte.c_str());

  if (car(r, 0) != '0' || longueur <= 1) return illisible(f);
  const std::optional<uint8_t> n = valeur6(car(r, 1));
  if (!n || *n > 15 || longueur <= 2) return illisible(f);
  size_t pos = 2;
  for (unsigned e = 0; e < *n && pos <= kTailleRUF - 1; ++e) {
    const std::optional<uint8_t> v1 = valeur6(car(r, pos)), v2 = valeur6(car(r, pos + 1));
    if (!v1 || !v2) return illisible(f);
    r.entrees.push_back(pos);
    if (est_contrat(*v1, *v2)) {
      pos += 2;
    } else {
      // The display indicator (offset 2) is a character of its own, checked
      // when the entry is translated.
      if (!alphabet(r, pos + 3, pos + 6)) return illisible(f);
      pos += 6;
    }
  }
  if (pos > kTailleRUF - 1) return illisible(f);
  const std::optional<uint8_t> l1 = valeur6(car(r, pos));
  if (!l1 || *l1 > 15) return illisible(f);
  r.L1 = *l1;
  r.posIdentifiants = pos + 1;
  pos += 1 + r.L1;
  if (pos > kTailleRUF - 1 || !alphabet(r, r.posIdentifiants, pos)) return illisible(f);
  const std::optional<uint8_t> l2 = valeur6(car(r, pos));
  if (!l2 || *l2 > 15) return illisible(f);
  r.L2 = *l2;
  r.posValeurs = pos + 1;
  if (r.L2 != 0 && (r.posValeurs >= kTailleRUF || r.posValeurs + 3u * r.L2 > kTailleRUF)) return illisible(f);
  if (!alphabet(r, r.posValeurs, r.posValeurs + 3u * r.L2)) return illisible(f);
  return 0;
}

[[nodiscard]] uint16_t usTRQ4_EcrireDAF(Facture& f, DAF& daf, Table& t10, Table& t7) {
  const std::optional<int32_t> dpc = t10.nombre(3), categorie = t10.nombre(7), affichage = t10.nombre(4);
  if (!dpc || !categorie || !affichage || *categorie < 0 || *categorie > 0xFF) return kInterne;
  daf.usDPC = static_cast<uint16_t>(*dpc);
  if (!chercher_categorie(t7, static_cast<uint8_t>(*categorie))) return usTRQ4_SoumettreDiagnostic(f.diags, "0106");
  daf.ucCategorie = static_cast<uint8_t>(*categorie);
  std::string numero;
  if (!t7.texte(1, numero)) return kInterne;
  std::memset(daf.desc.acNumero, 0, sizeof daf.desc.acNumero);
  std::memcpy(daf.desc.acNumero, numero.data(), std::min<size_t>(numero.size(), 3));
  tracer(0, "\tFormule n°%s", daf.desc.acNumero);

  const int32_t ind = '0' + *affichage;
  daf.cAffichage = static_cast<char>(ind);
  if (ind < '1' || ind > '4') TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(f.diags, "0505"));

  if (!f.bloquee()) {
    const std::optional<int32_t> masqueIndicateurs = t10.nombre(5), masqueValeurs = t10.nombre(6);
    if (!masqueIndicateurs || !masqueValeurs) return kInterne;
    daf.conditions.assign(g.usNbMaxCritAppl, Condition{});
    for (unsigned i = 1; i <= g.usNbMaxCritAppl && i <= 8; ++i) {
      Condition& c = daf.conditions[i - 1];
      c.valeur = bit(static_cast<uint8_t>(*masqueValeurs), i - 1) ? 1 : 0;
      c.indicateur = bit(static_cast<uint8_t>(*masqueIndicateurs), i - 1) ? 1 : 0;
      tracer(0, "\tcondition d'application %u : indicateur=%u, valeur=%u", i, unsigned{c.indicateur},
             unsigned{c.valeur});
    }
  }
  if (!f.bloquee()) {
    TRQ4_ESSAI(usTRQ4_EcrireDescFormule(daf.desc, t7));
    for (unsigned k = 1; k <= 8; ++k) {
      const std::optional<int32_t> colonne = t10.nombre(static_cast<uint8_t>(7 + k));
      if (!colonne) return kInterne;
      if (*colonne & 1) {
        daf.desc.param[k - 1].valeur = *colonne >> 1;
        tracer(0, "\tparamètre n°%u valorisé : %u", k, static_cast<unsigned>(*colonne >> 1));
      }
    }
  }
  tracer(0, "\tindicateur d'affichage : %c", daf.cAffichage);
  return 0;
}

namespace {

// A contract-type entry: one DAF per T10 line of the type, the first in
// the DAF `courant`.
[[nodiscard]] uint16_t traduire_contrat(Facture& f, unsigned type, size_t courant, Table& t10, Table& t7) {
  uint16_t cr = 0;
  tracer(0, "Contrat type n°%u", type);
  bool ligne = t10.chercher_nombre(1, type);
  if (!ligne) {
    cr = illisible(f);
  }
  for (bool premiere = true; ligne && !cr; ligne = t10.chercher_nombre(1, type, true), premiere = false) {
    if (!premiere) {
      f.dafs.push_back(pstTRQ4_InitDAF());
      courant = f.dafs.size() - 1;
    }
    cr = usTRQ4_EcrireDAF(f, f.dafs[courant], t10, t7);
    if (!cr && f.bloquee()) {
      f.bCarteIllisible = true;
      break;
    }
  }
  tracer(0, "Fin contrat type n°%u avec cr=%04X", type, unsigned{cr});
  return cr;
}

// The eight application conditions coded in the entry's characters c1 and c2.
void lire_conditions(DAF& daf, uint8_t c1, uint8_t c2) {
  daf.conditions.assign(g.usNbMaxCritAppl, Condition{});
  daf.conditions[0] = {static_cast<uint8_t>(bit(c1, 4)), static_cast<uint8_t>(bit(c1, 5))};
  for (unsigned k = 2; k <= 5; ++k) daf.conditions[k - 1] = {static_cast<uint8_t>(bit(c1, 5 - k)), 1};
  daf.conditions[5] = {static_cast<uint8_t>(bit(c2, 4)), static_cast<uint8_t>(bit(c2, 5))};
  daf.conditions[6] = {static_cast<uint8_t>(bit(c2, 2)), static_cast<uint8_t>(bit(c2, 3))};
  daf.conditions[7] = {static_cast<uint8_t>(bit(c2, 0)), static_cast<uint8_t>(bit(c2, 1))};
  std::string liste;
  for (unsigned k = 1; k <= 8; ++k) {
    char element[32];
    const Condition& c = daf.conditions[k - 1];
    if (c.indicateur)
      std::snprintf(element, sizeof element, ",(%u:'%u')", k, unsigned{c.valeur});
    else
      std::snprintf(element, sizeof element, ",(%u:-)", k);
    liste += element;
  }
  tracer(0, "Conditions d'application :[%s]", liste.c_str());
}

// The value of the formula's parameter k from the card: the next identifier
// of the identifier block names a 3-character value of the card (0 to 15) or
// a rate of T8 (32 and above). A card that does not hold it is unreadable.
[[nodiscard]] uint16_t valoriser_parametre(Facture& f, const StructureRUF& r, Table& t8, unsigned k,
                                           size_t& identifiant, ParametreDesc& p) {
  if (identifiant >= r.L1) {
    tracer(0, "Plus de données en zone RUF!!!");
    return illisible(f);
  }
  const char code = car(r, r.posIdentifiants + identifiant++);
  const uint8_t v = *valeur6(code);
  tracer(0, "Identifiant parametre=%u(0x%x) - Retranchement de 0x20=>%d", unsigned{static_cast<unsigned char>(code)},
         unsigned{static_cast<unsigned char>(code)}, int{v});
  int32_t valeur = 0;
  if (v <= 15) {
    tracer(0, "Parametre en carte sur 3 octets");
    if (v >= r.L2) {
      tracer(0, "Numero de valorisation de parametre (%u) > Nb de valorisation de parametres (%u)", unsigned{v},
             unsigned{r.L2});
      return illisible(f);
    }
    valeur = static_cast<int32_t>(valeur18(r, r.posValeurs + 3u * v));
    tracer(0, "Paramètre n°%u valorisé : %u", k, static_cast<unsigned>(valeur));
  } else if (v >= 32) {
    tracer(0, "Recherche de l'identifiant de parametre dans TTAUX");
    std::optional<int32_t> taux;
    if (!t8.chercher_nombre(1, v - 32u) || !(taux = t8.nombre(2))) return illisible(f);
    valeur = *taux;
    tracer(0, "paramètre n°%u valorisé en table de taux : %u", k, static_cast<unsigned>(valeur));
  } else {
    tracer(0, "Valeur d'identifiant en dehors des plages");
    return illisible(f);
  }
  p.numero = static_cast<uint8_t>(k);
  p.valeur = valeur;
  return 0;
}

// A DPC entry at `pos`: its DPC, display indicator, application conditions,
// formula (of the entry's category in T7) and, for a calculation formula,
// the parameters the card values.
[[nodiscard]] uint16_t traduire_dpc(Facture& f, size_t pos, DAF& daf, Table& t7, Table& t8, size_t& identifiant) {
  const StructureRUF& r = f.ruf;
  daf.usDPC = static_cast<uint16_t>(*valeur6(car(r, pos)) << 6 | *valeur6(car(r, pos + 1)));
  const char affichage = car(r, pos + 2);
  if (affichage < '1' || affichage > '4') {
    tracer(0, "DPC n° %u - carte illisible", unsigned{daf.usDPC});
    return illisible(f);
  }
  daf.cAffichage = affichage;
  tracer(0, "DPC n° %u - indicateur d'affichage : %c", unsigned{daf.usDPC}, affichage);
  if (g.usNbMaxCritAppl < 8) return kInterne;
  lire_conditions(daf, *valeur6(car(r, pos + 3)), *valeur6(car(r, pos + 4)));

  const uint8_t categorie = *valeur6(car(r, pos + 5));
  bool calcul = true;
  if (t7.chercher_nombre(10, 2u * categorie)) {
    calcul = true;
  } else if (t7.chercher_nombre(10, 2u * categorie + 1)) {
    calcul = false;
  } else {
    return illisible(f);
  }
  TRQ4_ESSAI(usTRQ4_EcrireDescFormule(daf.desc, t7));
  if (calcul)
    tracer(0, "Numéro de formule de type calcul : %s", daf.desc.acNumero);
  else
    tracer(0, "Numéro de formule de type prise en charge : %s", daf.desc.acNumero);

  uint16_t cr = 0;
  for (unsigned k = 1; calcul && k <= 8 && !cr && !f.bCarteIllisible; ++k) {
    ParametreDesc& p = daf.desc.param[k - 1];
    if (p.numero == 0) continue;
    p.numero = 0;
    cr = valoriser_parametre(f, r, t8, k, identifiant, p);
  }
  tracer(0, "Fin DPC n°%u avec cr=%04X", unsigned{daf.usDPC}, unsigned{cr});
  return cr;
}

}  // namespace

[[nodiscard]] uint16_t usTRQ4_TraductionZoneRUF(Facture& f) {
  if (f.bCarteIllisible) return 0;
  tracer(1, "usTRQ4_TraductionZoneRUF");
  Table *t7 = nullptr, *t8 = nullptr, *t10 = nullptr;
  uint16_t cr = f.table(T7, t7);
  if (!cr) cr = f.table(T8, t8);
  if (!cr) cr = f.table(T10, t10);
  const StructureRUF& r = f.ruf;
  size_t identifiant = 0;  // the identifier block is consumed in entry order
  // An entry that fails leaves a status or an unreadable card: the walk ends.
  for (size_t e = 0; e < r.entrees.size() && !cr && !f.bCarteIllisible; ++e) {
    if (e > 0) f.dafs.push_back(pstTRQ4_InitDAF());
    const size_t courant = f.dafs.size() - 1;
    const size_t pos = r.entrees[e];
    const uint8_t v1 = *valeur6(car(r, pos)), v2 = *valeur6(car(r, pos + 1));
    if (est_contrat(v1, v2))
      cr = traduire_contrat(f, v2 - 49u, courant, *t10, *t7);
    else
      cr = traduire_dpc(f, pos, f.dafs[courant], *t7, *t8, identifiant);
  }
  if (cr) tracer(4, "ERREUR usTRQ4_TraductionZoneRUF usCr=0x%04X", unsigned{cr});
  tracer(2, "usCr=0x%04X", unsigned{cr});
  return cr;
}

}  // namespace trq4
