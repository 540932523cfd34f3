// Criteria and DPC selection: definition criteria (short texts) and
// application criteria (0 or 1) computed from the rule tables T4 and T5, then
// the ten stages that narrow the card's coverage entries down to one.
#include <algorithm>
#include <cstring>

#include "interne.h"

namespace trq4 {

namespace {

// Groups read at act level: the one whose field 1 holds the act's number.
constexpr uint16_t kGroupesActe[] = {1610, 1620, 1630, 1710, 1720, 1730, 1810, 1820, 1830, 1840, 1850,
                                     1860, 1870, 1880, 1890, 2000, 2010, 2020, 2100, 2200, 3760};

bool groupe_acte(uint16_t groupe) {
  return std::find(std::begin(kGroupesActe), std::end(kGroupesActe), groupe) != std::end(kGroupesActe);
}

struct Occurrences {
  std::vector<t_ZONE_TLV> groupes;  // contexts on each group G of the act, in zone order
};

// One walk of the input zone for the whole call.
const IndexZone& index_zone(Facture& f) {
  if (f.index) return *f.index;
  IndexZone& index = f.index.emplace();
  t_ZONE_TLV z{};
  si.vTRQSIzon_DupliquerContexte(&z, &f.zin);
  si.vTRQSIzon_PositionnerDebutZone(&z);
  uint16_t groupe = 0;
  uint8_t champs = 0;
  while (si.bTRQSIzon_AvancerGroupeSuivant(&z, &groupe, &champs)) {
    index.premier.try_emplace(groupe, z);
    if (!groupe_acte(groupe)) continue;
    t_ZONE_TLV lecture = z;
    const Valeur v = lire_nombre(lecture, 1);
    if (v.present) index.parActe[IndexZone::cle(groupe, v.val)].push_back(z);
  }
  return index;
}

// Every group G of the input whose field 1, read as a number, is the act's number.
Occurrences groupes_de_l_acte(Facture& f, const Acte& a, uint16_t groupe) {
  Occurrences o;
  const IndexZone& index = index_zone(f);
  const auto it = index.parActe.find(IndexZone::cle(groupe, convertir_nombre(a.numero)));
  if (it != index.parActe.end()) o.groupes = it->second;
  return o;
}

enum class Recherche { trouve, absent, repete };

// The group G an act-level criterion reads, with the repetition rules of the
// act's groups 1710, 1720, 1730 and 2100.
Recherche groupe_critere_acte(Facture& f, const Acte& a, uint16_t groupe, t_ZONE_TLV& resultat) {
  Occurrences o = groupes_de_l_acte(f, a, groupe);
  if (o.groupes.empty()) return Recherche::absent;
  if (groupe == 1720 && a.usGroupe == 1610) {
    if (o.groupes.size() > 2) return Recherche::repete;
    if (o.groupes.size() == 2) {
      const bool nul0 = lire_nombre(o.groupes[0], 4).val == 0, nul1 = lire_nombre(o.groupes[1], 4).val == 0;
      if (nul0 == nul1) return Recherche::repete;
      resultat = nul0 ? o.groupes[1] : o.groupes[0];
      return Recherche::trouve;
    }
  } else if ((groupe == 1710 || groupe == 1720 || groupe == 1730 || groupe == 2100) && o.groupes.size() > 1) {
    return Recherche::repete;
  }
  resultat = o.groupes.front();
  return Recherche::trouve;
}

struct TableRegles {
  IdTable table;
  uint8_t colCondition;  // column of the condition in the rule table
  uint8_t colValeur;     // column of the value to keep
  bool application;
};

// The rule lines of a table by criterion, in table order, read once per call:
// walking them is walking the lines whose column 1 is the criterion.
[[nodiscard]] uint16_t lire_regles(Facture& f, const TableRegles& r, unsigned nombre, Regles& regles) {
  Table* t = nullptr;
  TRQ4_ESSAI(f.table(r.table, t));
  regles.assign(nombre, {});
  for (bool l = t->premiere(); l; l = t->suivante()) {
    const std::optional<int32_t> c = t->nombre(1);
    if (!c || *c < 1 || static_cast<unsigned>(*c) > nombre) continue;
    Regle regle;
    const std::optional<int32_t> groupe = t->nombre(2), champ = t->nombre(3);
    std::string format;
    regle.lisible = groupe && champ && t->texte(4, format);
    if (regle.lisible) {
      regle.groupe = *groupe;
      regle.champ = *champ;
      regle.format = format.empty() ? ' ' : format[0];
      t->texte(r.colCondition, regle.condition);
      t->texte(r.colValeur, regle.retenue);
    }
    regles[static_cast<size_t>(*c) - 1].push_back(std::move(regle));
  }
  return 0;
}

// The group G a rule line reads: the act's own for an act-level group, else
// the invoice's first. A repeated act group refuses the act (0519) and sets
// `acteBloque`.
[[nodiscard]] uint16_t groupe_de_regle(Facture& f, Acte& a, uint16_t g, t_ZONE_TLV& z, bool& trouve, bool& acteBloque) {
  trouve = false;
  if (!groupe_acte(g)) {
    const IndexZone& index = index_zone(f);
    const auto it = index.premier.find(g);
    trouve = it != index.premier.end();
    if (trouve) z = it->second;
    if (!trouve) tracer(0, "\t- Groupe %u  non trouvé dans la facture", unsigned{g});
    return 0;
  }
  switch (groupe_critere_acte(f, a, g, z)) {
    case Recherche::trouve:
      trouve = true;
      break;
    case Recherche::absent:
      tracer(0, "\t- Groupe %u non trouvé pour cet acte", unsigned{g});
      break;
    case Recherche::repete:
      if (g == 1720 && a.usGroupe == 1610)
        tracer(0,
               "\t- Il y a plusieurs groupes 1720 pour cet acte 1610 sans respecter la règle \"au plus un de "
               "quantité nulle et au plus un de quantité non nulle\"");
      else
        tracer(0, "\t- Il y a plusieurs groupes %u pour cet acte", unsigned{g});
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(a.diags, "0519"));
      a.montantAMC = 0;
      a.bEcrireActe = true;
      f.bActeBloque = true;
      acteBloque = true;
      break;
  }
  return 0;
}

// What the rule lines of one criterion gave.
struct Evaluation {
  bool tenue = false;       // a line held: its value and format are kept
  bool sansValeur = false;  // a line found no value in the invoice
  bool acteBloque = false;  // a repeated act group refused the act
  std::string valeur;
  char format = '\0';
  uint16_t dernierGroupe = 0;  // of the last line tried
  uint8_t dernierChamp = 0;
};

// The criterion's rule lines in table order, up to the first that holds.
[[nodiscard]] uint16_t evaluer_regles(const TableRegles& r, const std::vector<Regle>& lignes, size_t largeur,
                                      Facture& f, Acte& a, Evaluation& ev) {
  for (const Regle& regle : lignes) {
    if (!regle.lisible) return kInterne;
    const int32_t champ = regle.champ;
    const std::string& condition = regle.condition;
    std::string retenue = regle.retenue;
    const char fmt = regle.format;
    const auto g = static_cast<uint16_t>(regle.groupe);
    ev.dernierGroupe = g;
    ev.dernierChamp = static_cast<uint8_t>(champ);

    // The invoice's value.
    t_ZONE_TLV z{};
    bool groupeTrouve = false;
    TRQ4_ESSAI(groupe_de_regle(f, a, g, z, groupeTrouve, ev.acteBloque));
    if (ev.acteBloque) return 0;
    std::string valeur;
    bool aValeur = groupeTrouve && largeur > 0 && champ > 0 && champ <= 0xFF &&
                   lire_texte(z, static_cast<uint8_t>(champ), largeur, valeur);
    aValeur = aValeur && usTRQ4_FormaterDonneeCritere(valeur, largeur, fmt);
    if (!aValeur) ev.sansValeur = true;

    const char op = condition.empty() ? '\0' : condition[0];
    bool vrai = (op == '*' && groupeTrouve) || (op == '?' && !groupeTrouve) || (op == '+' && aValeur) ||
                (op == '~' && !aValeur);
    if (!vrai && aValeur) vrai = usTRQ4_EvaluerCritere(condition, valeur, fmt);
    if (!vrai) {
      tracer(0, "\t- Evaluation avec operateur %c : KO", op ? op : ' ');
      continue;
    }
    tracer(0, "\t- Evaluation avec operateur %c : OK", op);
    if (r.application) {
      if (retenue != "0" && retenue != "1") return kInterne;
    } else if (!retenue.empty() && retenue[0] == '*') {
      retenue = valeur;
      usTRQ4_SuppressionDonneesSuperflues(retenue, 'A');
    }
    ev.valeur = retenue;
    ev.format = fmt;
    ev.tenue = true;
    return 0;
  }
  return 0;
}

// Definition criteria (T4) or application criteria (T5): one value per criterion.
[[nodiscard]] uint16_t evaluer_criteres(const TableRegles& r, const std::vector<Critere>& catalogue,
                                        std::optional<Regles>& lues, std::vector<std::string>& valeurs,
                                        std::vector<char>& formats, Facture& f, Acte& a) {
  const unsigned nombre = static_cast<unsigned>(catalogue.size());
  valeurs.assign(nombre, std::string());
  formats.assign(nombre, '\0');
  if (!lues) {
    Regles regles;
    TRQ4_ESSAI(lire_regles(f, r, nombre, regles));
    lues = std::move(regles);
  }
  for (unsigned c = 1; c <= nombre && !f.bloquee() && !a.diags.bBloquant; ++c) {
    const std::vector<Regle>& lignes = (*lues)[c - 1];
    if (lignes.empty()) {
      tracer(0, "Critère n°%u non trouvé", c);
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(f.diags, "0516"));
      continue;
    }
    // The criterion's width, from its T1 line.
    const Critere& critere = catalogue[c - 1];
    if (!lignes.front().lisible) return kInterne;
    if (!critere.present) {
      tracer(0, "\t- Non trouvé en table");
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(f.diags, "0516"));
      continue;
    }
    const std::optional<int32_t> largeur = critere.largeur;
    if (!largeur || *largeur < 0 || static_cast<size_t>(*largeur) > kLargeurMaxCritere) return kInterne;
    Evaluation ev;
    TRQ4_ESSAI(evaluer_regles(r, lignes, static_cast<size_t>(*largeur), f, a, ev));
    if (ev.acteBloque) return 0;
    if (ev.tenue) {
      valeurs[c - 1] = ev.valeur;
      formats[c - 1] = ev.format;
    } else if (ev.sansValeur) {
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(f.diags, "0514", " " + critere.libelle));
    } else {
      tracer(0, "Critère n°%u non trouvé en Zin dans le champ %u du groupe %u ", c, unsigned{ev.dernierChamp},
             unsigned{ev.dernierGroupe});
      TRQ4_ESSAI(usTRQ4_SoumettreDiagnostic(f.diags, "0516"));
    }
  }
  return 0;
}

bool contient(const std::vector<uint16_t>& v, uint16_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

std::string liste_dpc(const std::vector<uint16_t>& v) {
  std::string s;
  for (uint16_t d : v) s += (s.empty() ? "" : ",") + std::to_string(d);
  return s;
}

// Definition and exclusion values of criterion i on the current T2 line,
// cleaned with the criterion's format.
void valeurs_t2(Table& t2, unsigned n, unsigned i, char format, std::string& definition, std::string& exclusion) {
  t2.texte(static_cast<uint8_t>(i + 2), definition);
  t2.texte(static_cast<uint8_t>(n + i + 2), exclusion);
  usTRQ4_SuppressionDonneesSuperflues(definition, format);
  usTRQ4_SuppressionDonneesSuperflues(exclusion, format);
}

bool joker(const std::string& v) { return v.empty() || v[0] == '*'; }

// Priority of an elementary DPC: the highest T6 priority of the criteria its
// first T2 line uses; the scan stops at the first used criterion missing from T6.
uint8_t priorite_elementaire(Facture& f, const CriteresDefinition& crit, uint16_t dpc) {
  Table *t2 = nullptr, *t6 = nullptr;
  if (f.table(T2, t2) || f.table(T6, t6) || !t2->chercher_nombre(1, dpc)) return 0;
  const unsigned n = g.usNbMaxCritDef;
  uint8_t priorite = 0;
  for (unsigned i = 1; i <= n; ++i) {
    std::string definition, exclusion;
    valeurs_t2(*t2, n, i, crit.formats[i - 1], definition, exclusion);
    if (joker(definition) && joker(exclusion)) continue;
    std::optional<int32_t> p;
    if (!t6->chercher_nombre(1, i) || !(p = t6->nombre(2))) break;
    priorite = std::max(priorite, static_cast<uint8_t>(*p));
  }
  tracer(0, "- DPCe %u - Priorité = %u", unsigned{dpc}, unsigned{priorite});
  return priorite;
}

bool est_elementaire(Facture& f, uint16_t dpc) {
  Table* t2 = nullptr;
  return !f.table(T2, t2) && t2->chercher_nombre(1, dpc);
}

// Priority of a compound DPC: the highest priority of its elementary members,
// members that are compound being expanded in turn (each number once).
uint8_t priorite_composee(Facture& f, const CriteresDefinition& crit, uint16_t dpc) {
  constexpr size_t kMaxClosure = 100;
  Table* t3 = nullptr;
  if (f.table(T3, t3)) return 0;
  std::vector<uint16_t> composes{dpc}, elementaires;
  for (size_t i = 0; i < composes.size(); ++i) {
    std::vector<uint16_t> membres;
    for (bool l = t3->chercher_nombre(1, composes[i]); l; l = t3->chercher_nombre(1, composes[i], true))
      if (std::optional<int32_t> m = t3->nombre(2)) membres.push_back(static_cast<uint16_t>(*m));
    for (uint16_t m : membres) {
      if (est_elementaire(f, m)) {
        if (!contient(elementaires, m) && elementaires.size() < kMaxClosure) elementaires.push_back(m);
      } else if (t3->chercher_nombre(1, m)) {
        if (!contient(composes, m) && composes.size() < kMaxClosure) composes.push_back(m);
      }
    }
  }
  uint8_t priorite = 0;
  for (uint16_t e : elementaires) priorite = std::max(priorite, priorite_elementaire(f, crit, e));
  tracer(0, "- DPCc %u - Priorité critère définition = %u", unsigned{dpc}, unsigned{priorite});
  return priorite;
}

struct Entree {
  uint16_t dpc;
  size_t daf;  // index in the invoice's DAF list
};

std::string liste_entrees(const std::vector<Entree>& v) {
  std::string s;
  for (const Entree& e : v) s += (s.empty() ? "" : ",") + std::to_string(e.dpc);
  return s;
}

// Keeps the entries whose key is the best, in order.
template <typename Cle, typename Meilleur>
void garder_meilleures(std::vector<Entree>& entrees, const std::vector<Cle>& cles, Meilleur meilleur) {
  Cle best = cles.front();
  for (const Cle& c : cles)
    if (meilleur(c, best)) best = c;
  std::vector<Entree> gardees;
  for (size_t i = 0; i < entrees.size(); ++i)
    if (!meilleur(best, cles[i]) && !meilleur(cles[i], best)) gardees.push_back(entrees[i]);
  entrees.swap(gardees);
}

// Formula type of a formula number from T7 column 10: 'C' calculation, 'P' coverage.
std::optional<char> type_formule(Table& t7, std::string_view numero) {
  std::optional<int32_t> cle;
  if (!chercher_formule(t7, numero) || !(cle = t7.nombre(10))) return std::nullopt;
  return (*cle & 1) ? 'P' : 'C';
}

}  // namespace

bool usTRQ4_FormaterDonneeCritere(std::string& texte, size_t largeur, char format) {
  if (texte.empty() || texte.size() > largeur) {
    texte.clear();
    return false;
  }
  std::string_view t = texte;
  bool valide = true;
  switch (format) {
    case 'D':
      valide = t.substr(0, 8) != "00000000";
      break;
    case 'N':
      if (t.find_first_not_of("0 ") == std::string_view::npos)
        t = "0";
      else
        t.remove_prefix(t.find_first_not_of('0'));
      break;
    default: {
      const size_t debut = t.find_first_not_of(' ');
      if (debut == std::string_view::npos)
        valide = false;
      else
        t.remove_prefix(debut);
    }
  }
  if (!valide) {
    texte.clear();
    return false;
  }
  std::string normal(largeur, ' ');
  normal.replace(0, t.size(), t);
  texte = normal;
  return true;
}

size_t usTRQ4_SuppressionDonneesSuperflues(std::string& texte, char format) {
  switch (format) {
    case 'A': {
      const size_t fin = texte.find_last_not_of(' ');
      texte.erase(fin == std::string::npos ? 0 : fin + 1);
      texte.erase(0, std::min(texte.find_first_not_of(' '), texte.size()));
      break;
    }
    case 'N': {
      const size_t debut = texte.find_first_not_of('0');
      texte.erase(0, debut == std::string::npos ? (texte.empty() ? 0 : texte.size() - 1) : debut);
      break;
    }
    case 'D':
      if (texte.compare(0, 8, "00000000") == 0 && texte.size() >= 8) texte.clear();
      break;
    default:
      break;
  }
  return texte.size();
}

bool usTRQ4_EvaluerCritere(std::string condition, std::string_view valeur, char format) {
  const size_t longueur = condition.size(), w = valeur.size();
  bool resultat = false;
  if (longueur > 0 && w > 0) {
    const char op = condition[0];
    if (op != '.' && op != '/') {
      for (size_t pos = 1; pos + w <= longueur; pos += w) {
        std::string piece = condition.substr(pos, w);
        if (usTRQ4_FormaterDonneeCritere(piece, w, format)) condition.replace(pos, w, piece);
      }
    }
    const size_t operandes = (longueur - 1) / w;
    auto comparer = [&](size_t i) { return std::memcmp(valeur.data(), condition.data() + 1 + i * w, w); };
    auto un_parmi = [&] {
      for (size_t i = 0; i < operandes; ++i)
        if (comparer(i) == 0) return true;
      return false;
    };
    const bool position =
        longueur == 3 && static_cast<unsigned char>(condition[1]) >= 1 && static_cast<unsigned char>(condition[1]) <= w;
    switch (op) {
      case '=':
        resultat = operandes >= 1 && comparer(0) == 0;
        break;
      case '#':
        resultat = operandes >= 1 && comparer(0) != 0;
        break;
      case '<':
        resultat = operandes >= 1 && comparer(0) < 0;
        break;
      case '>':
        resultat = operandes >= 1 && comparer(0) > 0;
        break;
      case '(':
        resultat = operandes >= 1 && comparer(0) <= 0;
        break;
      case ')':
        resultat = operandes >= 1 && comparer(0) >= 0;
        break;
      case '{':
        resultat = un_parmi();
        break;
      case '}':
        resultat = !un_parmi();
        break;
      case '.':
        resultat = position && valeur[static_cast<unsigned char>(condition[1]) - 1u] == condition[2];
        break;
      case '/':
        resultat = position && valeur[static_cast<unsigned char>(condition[1]) - 1u] != condition[2];
        break;
      default:
        break;
    }
  }
  tracer(0, resultat ? "Critère vérifié" : "Critère non vérifié");
  return resultat;
}

[[nodiscard]] uint16_t usTRQ4_InitCriteresDefinition(CriteresDefinition& crit, Facture& f, Acte& a) {
  const TableRegles r{T4, 5, 6, false};
  TRQ4_ESSAI(evaluer_criteres(r, g.criteresDef, f.reglesDef, crit.valeurs, crit.formats, f, a));
  std::string bilan;
  for (size_t c = 0; c < crit.valeurs.size(); ++c)
    bilan += ",(" + std::to_string(c + 1) + ":'" + crit.valeurs[c] + "')";
  tracer(0, "Bilan crit definition :[%s]", bilan.c_str());
  return 0;
}

[[nodiscard]] uint16_t usTRQ4_InitCriteresApplication(std::vector<uint8_t>& valeurs, Facture& f, Acte& a) {
  const TableRegles r{T5, 6, 5, true};
  std::vector<std::string> textes;
  std::vector<char> formats;
  TRQ4_ESSAI(evaluer_criteres(r, g.criteresAppl, f.reglesAppl, textes, formats, f, a));
  valeurs.assign(textes.size(), 0);
  std::string bilan;
  for (size_t c = 0; c < textes.size(); ++c) {
    valeurs[c] = textes[c] == "1" ? 1 : 0;
    bilan += ",(" + std::to_string(c + 1) + ":'" + std::to_string(valeurs[c]) + "')";
  }
  tracer(0, "Bilan crit application :[%s]", bilan.c_str());
  return 0;
}

namespace {

// Elementary DPCs whose T2 definition matches the definition criteria.
[[nodiscard]] uint16_t dpc_elementaires(Table& t2, const CriteresDefinition& crit, std::vector<uint16_t>& candidats) {
  const unsigned n = g.usNbMaxCritDef;
  tracer(0, "Recherche dans table des DPC élémentaires");
  for (bool l = t2.premiere(); l; l = t2.suivante()) {
    const std::optional<int32_t> dpc = t2.nombre(1);
    if (!dpc) return kInterne;
    bool ok = true;
    std::string trace = "DPCe " + std::to_string(*dpc);
    for (unsigned i = 1; i <= n && ok; ++i) {
      std::string definition, exclusion;
      valeurs_t2(t2, n, i, crit.formats[i - 1], definition, exclusion);
      const std::string& v = crit.valeurs[i - 1];
      ok = (joker(definition) || definition == v) && exclusion != v;
      trace += " - Crit " + std::to_string(i) + (ok ? " OK" : " KO");
    }
    tracer(0, "%s", trace.c_str());
    if (ok) candidats.push_back(static_cast<uint16_t>(*dpc));
  }
  return 0;
}

// Second pass: a candidate one of whose lines excludes the criterion's value goes.
void exclure_candidats(Table& t2, const CriteresDefinition& crit, std::vector<uint16_t>& candidats) {
  const unsigned n = g.usNbMaxCritDef;
  tracer(0, "2nde recherche dans table des DPC élémentaires");
  std::vector<uint16_t> restants;
  for (uint16_t dpc : candidats) {
    bool exclu = false;
    for (bool l = t2.chercher_nombre(1, dpc); l && !exclu; l = t2.chercher_nombre(1, dpc, true)) {
      for (unsigned i = 1; i <= n && !exclu; ++i) {
        std::string definition, exclusion;
        valeurs_t2(t2, n, i, crit.formats[i - 1], definition, exclusion);
        exclu = exclusion == crit.valeurs[i - 1];
      }
    }
    if (!exclu) restants.push_back(dpc);
  }
  candidats.swap(restants);
}

// Compound DPCs containing a candidate, in one walk of T3.
[[nodiscard]] uint16_t ajouter_composes(Table& t3, std::vector<uint16_t>& candidats) {
  tracer(0, "Recherche dans table des DPC composés les DPCc contenant les DPCE trouvés");
  for (bool l = t3.premiere(); l; l = t3.suivante()) {
    const std::optional<int32_t> compose = t3.nombre(1), membre = t3.nombre(2);
    if (!compose || !membre) return kInterne;
    if (contient(candidats, static_cast<uint16_t>(*membre)) && !contient(candidats, static_cast<uint16_t>(*compose)))
      candidats.push_back(static_cast<uint16_t>(*compose));
  }
  if (candidats.empty())
    tracer(0, "Il n'y a pas de DPC éligible après recherche des DPCe et des DPCc.");
  else
    tracer(0, "Liste des DPC éligibles après recherche des DPCe et des DPCc: [%s]", liste_dpc(candidats).c_str());
  return 0;
}

// Comparison with the card: one entry per DAF record of each candidate.
std::vector<Entree> entrees_de_la_carte(const Facture& f, const std::vector<uint16_t>& candidats) {
  tracer(0, "Comparaison des DPC trouvés avec ceux trouvés en zone RUF");
  std::vector<uint16_t> uniques;
  for (uint16_t d : candidats)
    if (!contient(uniques, d)) uniques.push_back(d);
  std::vector<Entree> entrees;
  for (uint16_t d : uniques) {
    bool daf = false;
    for (size_t i = 0; i < f.dafs.size(); ++i)
      if (f.dafs[i].usDPC == d) {
        entrees.push_back({d, i});
        daf = true;
      }
    if (!daf) tracer(0, "- DPC %u => Pas de DAF", unsigned{d});
  }
  tracer(0, "DPC en zone RUF : [%s]", liste_entrees(entrees).c_str());
  return entrees;
}

// Application conditions of each entry's DAF: an entry stays when no
// condition it states is contradicted and one of conditions 2 to 5 holds.
void garder_applicables(const Facture& f, const std::vector<uint8_t>& application, std::vector<Entree>& entrees) {
  std::vector<Entree> gardees;
  for (const Entree& e : entrees) {
    const DAF& daf = f.dafs[e.daf];
    bool rejet = false, exigence = false;
    std::string trace;
    for (unsigned c = 1; c <= g.usNbMaxCritAppl; ++c) {
      const Condition cond = c <= daf.conditions.size() ? daf.conditions[c - 1] : Condition{};
      const uint8_t v = application[c - 1];
      const char* etat;
      if (c >= 2 && c <= 5) {
        const bool ok = cond.indicateur && cond.valeur == v && cond.valeur == 1;
        exigence = exigence || ok;
        etat = ok ? "OK" : "NOK";
      } else if (!cond.indicateur) {
        etat = "X";
      } else if (cond.valeur != v) {
        rejet = true;
        etat = "KO";
      } else {
        etat = "OK";
      }
      trace += ",(" + std::to_string(c) + ":" + etat + ")";
    }
    const bool reste = !rejet && exigence;
    tracer(0, "DPC %u [%s]=>%s", unsigned{e.dpc}, trace.c_str(), reste ? "OK" : "KO");
    if (reste) gardees.push_back(e);
  }
  entrees.swap(gardees);
  tracer(0, "DPC applicables : [%s]", liste_entrees(entrees).c_str());
}

// Definition-criterion priority.
void priorite_definition(Facture& f, const CriteresDefinition& crit, std::vector<Entree>& entrees) {
  std::vector<uint8_t> priorites;
  for (const Entree& e : entrees)
    priorites.push_back(est_elementaire(f, e.dpc) ? priorite_elementaire(f, crit, e.dpc)
                                                  : priorite_composee(f, crit, e.dpc));
  garder_meilleures(entrees, priorites, [](uint8_t x, uint8_t y) { return x > y; });
  tracer(0, "DPC après priorité critère définition : [%s]", liste_entrees(entrees).c_str());
}

// Action-criterion priority: T9's priority of each entry's formula type.
[[nodiscard]] uint16_t priorite_action(const Facture& f, Table& t7, Table& t9, std::vector<Entree>& entrees) {
  std::vector<uint8_t> priorites;
  for (const Entree& e : entrees) {
    const DAF& daf = f.dafs[e.daf];
    const std::optional<char> type = type_formule(t7, daf.desc.acNumero);
    std::optional<int32_t> p;
    if (!type || !t9.chercher_texte(1, std::string_view(&*type, 1)) || !(p = t9.nombre(2))) return kInterne;
    priorites.push_back(static_cast<uint8_t>(*p));
    tracer(0, "- DPC %u - Priorité critère action = %u (formule=%s)", unsigned{e.dpc}, unsigned{priorites.back()},
           daf.desc.acNumero);
  }
  garder_meilleures(entrees, priorites, [](uint8_t x, uint8_t y) { return x > y; });
  tracer(0, "DPC après priorité critère action : [%s]", liste_entrees(entrees).c_str());
  return 0;
}

// The formula of an entry's DAF with the act's and the invoice's data, the
// act's own parameters in place of the card's for a coverage formula the act
// states (group 3710).
Formule formule_de_l_entree(const Facture& f, const Acte& a, Table& t7, const DAF& daf) {
  Formule fo;
  std::memcpy(fo.acNumero, daf.desc.acNumero, sizeof fo.acNumero);
  if (a.dr.present) fo.dr = a.dr;
  if (a.tr.present) fo.tr = a.tr;
  if (a.mro.present) fo.mro = a.mro;
  if (a.tc.present) fo.tc = a.tc;
  if (f.pmss.present) fo.pmss = f.pmss;
  for (unsigned k = 0; k < 8; ++k)
    if (daf.desc.param[k].numero) fo.param[k] = {true, daf.desc.param[k].valeur};
  if (type_formule(t7, daf.desc.acNumero) == 'P' && a.b3710)
    for (unsigned k = 0; k < 8; ++k)
      if (a.formule.param[k].present) fo.param[k] = a.formule.param[k];
  return fo;
}

// Lowest AMC amount. A formula that the act's data or the card leave
// incomplete (0104), or a DR below the MRO (0110), refuses the act with that
// diagnostic (the act's diagnostics then block, nothing is kept); only a
// fault of the engine itself is a status.
[[nodiscard]] uint16_t montant_le_plus_bas(const Facture& f, Acte& a, Table& t7, std::vector<Entree>& entrees) {
  std::vector<int32_t> montants;
  for (const Entree& e : entrees) {
    Formule fo = formule_de_l_entree(f, a, t7, f.dafs[e.daf]);
    bool pmssManquant = false, coherente = false;
    TRQ4_ESSAI(usTRQ4_ControleCoherenceFormule(fo, t7, a.diags, pmssManquant, true, coherente));
    int32_t montant = 0;
    uint16_t cr = 0;
    if (coherente) cr = usTRQ4_CalculFormule(a.diags, fo, montant);
    if (a.diags.bBloquant) return 0;
    if (!coherente || cr) return cr ? cr : kInterne;
    montants.push_back(montant);
    tracer(0, "- DPC %u - Montant AMC = %d", unsigned{e.dpc}, montant);
  }
  garder_meilleures(entrees, montants, [](int32_t x, int32_t y) { return x < y; });
  tracer(0, "DPC après montant AMC le plus bas : [%s]", liste_entrees(entrees).c_str());
  return 0;
}

}  // namespace

[[nodiscard]] uint16_t usTRQ4_RechercheDPCApplicable(Facture& f, Acte& a, bool& trouve, DAF& copie) {
  trouve = false;
  auto actif = [&] { return !f.bloquee() && !a.diags.bBloquant && !f.bCarteIllisible; };
  tracer(1, "usTRQ4_RechercheDPCApplicable acte=%s", a.numero.c_str());
  uint16_t cr = 0;
  auto fin = [&](uint16_t code) {
    if (code) tracer(4, "ERREUR usTRQ4_RechercheDPCApplicable usCr=0x%04X", unsigned{code});
    tracer(2, "usCr=0x%04X trouve=%u", unsigned{code}, trouve ? 1u : 0u);
    return code;
  };
  if (!actif()) return fin(0);

  // 1. Definition criteria.
  CriteresDefinition crit;
  if ((cr = usTRQ4_InitCriteresDefinition(crit, f, a)) || !actif()) return fin(cr);
  if (2 * g.usNbMaxCritDef + 2 > 0xFF) return fin(kInterne);

  // 2 to 4. Elementary DPCs that match, less those excluded, and the
  // compound DPCs containing them.
  Table *t2 = nullptr, *t3 = nullptr;
  if ((cr = f.table(T2, t2)) || (cr = f.table(T3, t3))) return fin(cr);
  std::vector<uint16_t> candidats;
  if ((cr = dpc_elementaires(*t2, crit, candidats))) return fin(cr);
  exclure_candidats(*t2, crit, candidats);
  if ((cr = ajouter_composes(*t3, candidats)) || candidats.empty()) return fin(cr);

  // 5. The card's entries for them.
  std::vector<Entree> entrees = entrees_de_la_carte(f, candidats);
  if (entrees.empty() || !actif()) return fin(0);

  // 6. Application conditions.
  std::vector<uint8_t> application;
  if ((cr = usTRQ4_InitCriteresApplication(application, f, a)) || !actif()) return fin(cr);
  garder_applicables(f, application, entrees);

  // 7 to 9. Priorities, then the lowest AMC amount.
  if (entrees.size() > 1 && actif()) priorite_definition(f, crit, entrees);
  Table *t7 = nullptr, *t9 = nullptr;
  if ((cr = f.table(T7, t7)) || (cr = f.table(T9, t9))) return fin(cr);
  if (entrees.size() > 1 && actif() && (cr = priorite_action(f, *t7, *t9, entrees))) return fin(cr);
  if (entrees.size() > 1 && actif()) {
    if ((cr = montant_le_plus_bas(f, a, *t7, entrees)) || a.diags.bBloquant) return fin(cr);
  }

  // 10. The first entry left.
  if (!entrees.empty() && actif()) {
    if (entrees.size() > 1) tracer(0, "Il reste plusieurs DPC applicable. On ne garde que le premier.");
    copie = f.dafs[entrees.front().daf];
    trouve = true;
  }
  if (f.bloquee()) trouve = false;
  return fin(0);
}

}  // namespace trq4
