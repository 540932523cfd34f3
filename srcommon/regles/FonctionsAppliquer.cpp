/*
 * Runs eight rule operations, picked by number in executer; each reads its own input zone, calls
 * rules of Reglementation or Tarification and writes a result zone. Three treat a single act with
 * a fixed list of fields. The other five loop over lines, where a group 3530 may name a rule that
 * disengages the line: it then skips the rule and is written with its number alone. The
 * disengaging rules must be loaded by rechercherDebrayage before the first line is read. One
 * status runs through each operation, and the output is sized before it is allocated, so sizing
 * and writing must list the same fields.
 */
#include "FonctionsAppliquer.h"

#include <string>
#include <vector>

#include "../basics/Assertion.h"
#include "../basics/Trace.h"
#include "../manip/Operations.h"
#include "../referent/LectureDonnees.h"
#include "Facture.h"

namespace tarifref {

namespace {

constexpr unsigned short M = TR_REGLES;

constexpr std::uint16_t GROUPE_DENTS = 3301;
constexpr std::uint16_t GROUPE_COMPATIBILITE = 3311;
constexpr std::uint16_t GROUPE_ASSOCIATION = 3321;
constexpr std::uint16_t GROUPE_PRIX = 3411;
constexpr std::uint16_t GROUPE_BASES = 3421;
constexpr std::uint16_t GROUPE_TAUX = 3431;
// Serves both ways: C_ExoActe writes this group and lireLigneActeExo reads it.
constexpr std::uint16_t GROUPE_FACTURE_EXONEREE = 3441;
constexpr std::uint16_t GROUPE_LIGNE_ACTE = 3450;
constexpr std::uint16_t GROUPE_LIGNE_AUTRE = 3460;
constexpr std::uint16_t GROUPE_INDICATEUR = 3461;
constexpr std::uint16_t GROUPE_LIGNE_FRAIS = 3462;
// The answer of C_Dent has this many tooth fields, whatever number of answers the rule leaves.
constexpr std::uint16_t NOMBRE_DENTS = 16;

// Takes an extracted value when the extraction gave one.
template <class T, class U>
void prendre(T& cible, const std::unique_ptr<U>& valeur) {
  if (valeur) cible = *valeur;
}

// Bytes of a field holding the value (an unset value gives an empty field).
std::size_t champ(const TypeSimple& valeur) { return Zone::calculerTailleChamp(longueurZone(valeur)); }
// Rates are written by ajouterTaux rather than ajouterChamp, so their length is taken from
// lireBytes and not from longueurZone.
std::size_t champTaux(const Coefficient& taux) {
  std::size_t longueur = 0;
  taux.lireBytes(longueur, 2);
  return Zone::calculerTailleChamp(longueur);
}
std::size_t champVide() { return Zone::calculerTailleChamp(0); }

// Size of a group of given field sizes.
std::size_t groupe(std::initializer_list<std::size_t> champs) {
  std::size_t contenu = 0;
  for (std::size_t c : champs) contenu += c;
  return Zone::calculerTailleGroupe(contenu);
}

// Group 3431: service number, then the rate and the exemption code when the
// rate is set (the code left empty when it is), or two empty fields.
std::size_t tailleTaux(const Nombre& numero, const Coefficient& taux, const Code& code) {
  // These two cases mirror the branches that write the group in C_ExoPrevention and C_ExoActe; a
  // change on one side needs the same change on the other.
  if (!taux.estRenseigne()) return groupe({champ(numero), champVide(), champVide()});
  return groupe({champ(numero), champTaux(taux), champ(code)});
}

// The result of one line: its service number, then its fields; a
// disengaged line has group 3531 with its number alone.
struct ResultatLigne {
  // The number is a reference and the fields are pointers: the lines and associations they come
  // from must stay alive and in place until ecrireResultats has run.
  const Nombre& numero;
  bool debrayee;
  std::vector<const TypeSimple*> champs;
};

// One group per line, in a zone made to the exact size first.
void ecrireResultats(Fonctions& f, Statut& cr, std::unique_ptr<Zone>& zout, std::uint16_t groupe,
                     const std::vector<ResultatLigne>& resultats) {
  std::size_t taille = 0;
  for (const ResultatLigne& r : resultats) {
    std::size_t contenu = champ(r.numero);
    if (!r.debrayee)
      for (const TypeSimple* c : r.champs) contenu += champ(*c);
    // The parameter groupe hides the sizing function of the same name here, hence the direct call.
    taille += Zone::calculerTailleGroupe(contenu);
  }
  // With an error status nothing is allocated and the loop below stops at once, so operations may
  // call this without testing the status first.
  if (cr == CR_OK) zout = f.allouerZoneOut(cr, taille);
  for (const ResultatLigne& r : resultats) {
    if (cr != CR_OK) break;
    f.ajouterGroupe(cr, zout.get(), r.debrayee ? GROUPE_LIGNE_DEBRAYEE : groupe);
    f.ajouterChamp(cr, zout.get(), r.numero);
    if (!r.debrayee)
      for (const TypeSimple* c : r.champs) f.ajouterChamp(cr, zout.get(), *c);
  }
}

}  // namespace

// The three services are kept as plain pointers and are not deleted here, so they must outlive
// this object.
FonctionsAppliquer::FonctionsAppliquer(Zone* zin, const SuperGroupe* superGroupe, LectureDonnees* acces,
                                       Reglementation* reglementation, Tarification* tarification)
    : Fonctions(zin, superGroupe), reglementation_(reglementation), tarification_(tarification), acces_(acces) {
  TR_ASSERT_TEXTE(reglementation != nullptr, "reglementation != __null");
  TR_ASSERT_TEXTE(tarification != nullptr, "tarification != __null");
  TR_ASSERT_TEXTE(acces != nullptr, "acces != __null");
  TR_ASSERT_TEXTE(zin != nullptr, "zin != __null");
}

Statut FonctionsAppliquer::executer(Interface::Identifiant numero, std::unique_ptr<Zone>& zout) {
  using Operation = Statut (FonctionsAppliquer::*)(std::unique_ptr<Zone>&);
  // Each entry binds an operation number to a member function: 71 runs C_Dent. A number absent
  // from the table, such as 69, leaves zout untouched and gives CR_SANS_OPERATION.
  static constexpr OperationLiee<Operation> OPERATIONS[] = {
      {67, &FonctionsAppliquer::C_Association},   {68, &FonctionsAppliquer::C_Base},
      {70, &FonctionsAppliquer::C_Compatibilite}, {71, &FonctionsAppliquer::C_Dent},
      {72, &FonctionsAppliquer::C_ExoActe},       {73, &FonctionsAppliquer::C_ExoFacture},
      {77, &FonctionsAppliquer::C_ExoPrevention}, {78, &FonctionsAppliquer::C_Pu},
  };
  if (const auto* o = trouverOperation(OPERATIONS, numero)) return (this->*(o->operation))(zout);
  Trace::erreur(M, "Identifiant (%d) non prévu dans les fonctions de règle", int{numero});
  return CR_SANS_OPERATION;
}

bool FonctionsAppliquer::resteDonnees() const { return zin() != nullptr && !zin()->finDonnees(); }

void FonctionsAppliquer::rechercherDebrayage(Statut& cr, const char* service, ListeCodes& regles) {
  // Does nothing after an earlier failure, so the first error is the one that is returned.
  if (cr == CR_OK) cr = acces_->rechercherReglesEntrainantDebrayage(Texte(service), regles);
}

// Tells whether the override disengages the line, which is so when its rule is in
// reglesDebrayage_. The override itself is not stored, and an error gives false. The repeated
// service number has to be checked before the rule code is extracted, since it comes first in the
// group.
bool FonctionsAppliquer::extraireGroupe3530(Statut& cr, const Nombre& numero, std::uint16_t ligne) {
  Trace::debut(M, "FonctionsAppliquer::extraireGroupes3530 : ligne n° %d", int{ligne});
  verifierNumeroPrestation(cr, numero, ligne);
  const auto regle = extraireCode(cr);
  bool debrayage = false;
  if (cr == CR_OK) {
    Trace::ecrire(M, "Règle %s outrepassée à la prestation n° %ld", regle->lireValeur(),
                  static_cast<long>(numero.lireValeur()));
    debrayage = reglesDebrayage_.contient(*regle);
  }
  Trace::fin(M, "top débrayage = %s", vraiFaux(debrayage));
  return debrayage;
}

void FonctionsAppliquer::extraireGroupes3530(Statut& cr, LigneActe* ligne, std::uint16_t numeroLigne) {
  std::uint16_t identifiant = 0;
  // Moves to the next group by itself, unlike FonctionControleComplet::lireGroupes3530, which
  // expects this to be done. The last identifiant is dropped, as lireLignes goes on by reading
  // fields from where the zone stands.
  positionnerGroupeSuivant(cr, identifiant);
  while (cr == CR_OK && identifiant == GROUPE_REGLE_OUTREPASSEE) {
    if (extraireGroupe3530(cr, ligne->numero, numeroLigne) && cr == CR_OK) ligne->debrayerService();
    positionnerGroupeSuivant(cr, identifiant);
  }
}

// Reads lines until the data or the allowed count runs out. The caller's function lire extracts
// the fields proper to its operation; it receives the line and its rank, counted from 1. The text
// groupe serves only the error message.
template <class LireLigne>
void FonctionsAppliquer::lireLignes(Statut& cr, Facture& facture, const char* groupe, LireLigne lire) {
  while (cr == CR_OK && facture.nbLignes() < MAX_LIGNES_REGLE && resteDonnees()) {
    // Lines are created as LigneCCAM without exception, which is what permits the static_cast in
    // C_Association, C_Pu and C_Base. The line joins the invoice before it is filled, so
    // nbLignes() is already its rank.
    auto nouvelle = std::make_unique<LigneCCAM>();
    LigneCCAM* ligne = nouvelle.get();
    facture.ajouterLigne(std::move(nouvelle));
    const auto n = facture.nbLignes();
    lire(*ligne, n);
    extraireGroupes3530(cr, ligne, n);
  }
  // Reaching the limit is not an error in itself: exactly MAX_LIGNES_REGLE lines with nothing
  // after them are accepted.
  if (cr == CR_OK && resteDonnees()) {
    Trace::erreur(M, "Nombre de groupes %s trop grand", groupe);
    cr = CR_TROP_DE_LIGNES;
  }
}

void FonctionsAppliquer::lireEnTeteFacture(Statut& cr, Facture& facture) {
  prendre(facture.conventionPS, extraireCode(cr));
  prendre(facture.caissePS, extraireCode(cr));
}

// Works for any type with a numero and a date. The third field changes meaning with the operation,
// so the caller says where it goes: the act, the place of execution or the prestation.
template <class Ligne>
void FonctionsAppliquer::lireEnTete(Statut& cr, Ligne& ligne, Code& code) {
  prendre(ligne.numero, extraireNombre(cr));
  prendre(ligne.date, extraireDate(cr));
  prendre(code, extraireCode(cr));
}

// ---- one act

Statut FonctionsAppliquer::C_Dent(std::unique_ptr<Zone>& zout) {
  BlocOperation bloc(M, "FonctionsAppliquer::C_Dent");
  Statut& cr = bloc.cr;
  const auto numero = extraireNombre(cr);
  const auto date = extraireDate(cr);
  const auto acte = extraireCode(cr);
  const auto activite = extraireCode(cr);
  const auto phase = extrairePhase(cr);
  // The number is dereferenced, so the status is tested first. The expected rank is 1 because the
  // zone holds a single act.
  if (cr == CR_OK) verifierNumeroPrestation(cr, *numero, 1);
  const auto dents = extraireDents(cr);
  verifierFinDonnees(cr);
  // Sixteen answers, false until the rule sets them.
  TypeListe<Booleen> reponses(NOMBRE_DENTS, false);
  if (cr == CR_OK) cr = reglementation_->appliquerCDent(*acte, *activite, *phase, *dents, *date, reponses);
  // The output only once every value was read: a value whose extraction
  // failed is null.
  if (cr != CR_OK) return cr;
  std::size_t contenu = champ(*numero);
  // Missing answers still count as empty fields, which keeps the group at the number plus sixteen
  // fields. If the rule left 14 answers, fields 15 and 16 of the teeth would be empty. The writing
  // loop below makes the same choice.
  for (std::uint16_t i = 0; i < NOMBRE_DENTS; ++i)
    contenu += i < reponses.lireNombreElements() ? champ(reponses[i]) : champVide();
  zout = allouerZoneOut(cr, Zone::calculerTailleGroupe(contenu));
  ajouterGroupe(cr, zout.get(), GROUPE_DENTS);
  ajouterChamp(cr, zout.get(), *numero);
  for (std::uint16_t i = 0; i < NOMBRE_DENTS && cr == CR_OK; ++i) {
    if (i < reponses.lireNombreElements())
      ajouterChamp(cr, zout.get(), reponses[i]);
    else
      ajouterChampVide(cr, zout.get());
  }
  return cr;
}

Statut FonctionsAppliquer::C_ExoPrevention(std::unique_ptr<Zone>& zout) {
  BlocOperation bloc(M, "FonctionsAppliquer::C_ExoPrevention");
  Statut& cr = bloc.cr;
  const auto numero = extraireNombre(cr);
  const auto date = extraireDate(cr);
  const auto acte = extraireCode(cr);
  const auto prevention = extraireBooleen(cr);
  verifierFinDonnees(cr);
  Coefficient taux;
  Code justification;
  // The rule's warnings come with the output: held apart while it is made.
  Statut avertissement = CR_OK;
  if (cr == CR_OK) cr = tarification_->appliquerCExoPrevention(*acte, *prevention, *date, taux, justification);
  // These two statuses do not prevent a result. Putting cr back to CR_OK lets the output be made
  // as for a normal answer.
  if (cr == CR_PREVENTION_NON_SIGNALEE || cr == CR_PREVENTION_INJUSTIFIEE) {
    avertissement = cr;
    cr = CR_OK;
  }
  if (cr != CR_OK) return cr;  // a value whose extraction failed is null
  zout = allouerZoneOut(cr, tailleTaux(*numero, taux, justification));
  ajouterGroupe(cr, zout.get(), GROUPE_TAUX);
  ajouterChamp(cr, zout.get(), *numero);
  if (taux.estRenseigne()) {
    ajouterTaux(cr, zout.get(), taux);
    ajouterChamp(cr, zout.get(), justification);
  } else {
    ajouterChampVide(cr, zout.get());
    ajouterChampVide(cr, zout.get());
  }
  // The warning is returned only if the writing succeeded; a writing error takes precedence over
  // it.
  if (cr == CR_OK) cr = avertissement;
  return cr;
}

Statut FonctionsAppliquer::C_ExoActe(std::unique_ptr<Zone>& zout) {
  BlocOperation bloc(M, "FonctionsAppliquer::C_ExoActe");
  Statut& cr = bloc.cr;
  const auto convention = extraireCode(cr);  // read, not used
  const auto caisse = extraireCode(cr);
  const auto numero = extraireNombre(cr);
  const auto date = extraireDate(cr);
  const auto acte = extraireCode(cr);
  const auto motif = extraireCode(cr);
  if (cr == CR_OK) verifierNumeroPrestation(cr, *numero, 1);
  // Of the three amounts only baseHorsForfait goes to the rule; the other two are extracted
  // because they stand before and after it in the zone.
  const auto base = extraireMontant(cr);
  const auto baseHorsForfait = extraireMontant(cr);
  const auto baseTheorique = extraireMontant(cr);
  verifierFinDonnees(cr);
  Coefficient taux;
  Code justification;
  Booleen factureExoneree;
  if (cr == CR_OK)
    cr = tarification_->appliquerCExoActe(*caisse, *acte, *date, *baseHorsForfait, *motif, taux, justification,
                                          factureExoneree);
  if (cr != CR_OK) return cr;  // a value whose extraction failed is null
  // Two groups share the zone, the rate (3431) and the invoice indicator (3441), so both sizes are
  // added before the single allocation.
  zout =
      allouerZoneOut(cr, tailleTaux(*numero, taux, justification) + groupe({champ(*numero), champ(factureExoneree)}));
  ajouterGroupe(cr, zout.get(), GROUPE_TAUX);
  ajouterChamp(cr, zout.get(), *numero);
  if (taux.estRenseigne()) {
    ajouterTaux(cr, zout.get(), taux);
    ajouterChamp(cr, zout.get(), justification);
  } else {
    ajouterChampVide(cr, zout.get());
    ajouterChampVide(cr, zout.get());
  }
  ajouterGroupe(cr, zout.get(), GROUPE_FACTURE_EXONEREE);
  ajouterChamp(cr, zout.get(), *numero);
  ajouterChamp(cr, zout.get(), factureExoneree);
  return cr;
}

// ---- small invoices

Statut FonctionsAppliquer::C_Association(std::unique_ptr<Zone>& zout) {
  BlocOperation bloc(M, "FonctionsAppliquer::C_Association");
  Statut& cr = bloc.cr;
  rechercherDebrayage(cr, "C-Association", reglesDebrayage_);
  Facture facture;
  lireLignes(cr, facture, "3310", [&](LigneCCAM& l, std::uint16_t) {
    lireEnTete(cr, l, l.acte);
    prendre(l.activite, extraireCode(cr));
    prendre(l.numeroPS, extraireNumeroPS(cr));
  });
  if (cr == CR_OK) {
    // Grouping needs the complete set of lines, so it comes after the reading; the rule then works
    // on an association as a whole, not on a line.
    facture.grouperParAssociations();
    facture.dump();
  }
  for (AssociationCCAM* a = facture.associations(); a != nullptr && cr == CR_OK; a = a->suivante())
    if (!a->topDebrayage) cr = reglementation_->appliquerCAssociation(*a);
  std::vector<ResultatLigne> resultats;
  // The status test matters here: associations are set by the grouping, which is skipped on an
  // error, and the loop dereferences them.
  for (std::uint16_t i = 0; i < facture.nbLignes() && cr == CR_OK; ++i) {
    const auto& l = *static_cast<const LigneCCAM*>(facture.ligne(i));
    const AssociationCCAM& a = *l.association;
    // The fields point into the association, so lines of one association are written with the same
    // number and type.
    resultats.push_back({l.numero, a.topDebrayage, {&a.numero, &a.typeAssociation}});
  }
  ecrireResultats(*this, cr, zout, GROUPE_ASSOCIATION, resultats);
  return cr;
}

Statut FonctionsAppliquer::C_Pu(std::unique_ptr<Zone>& zout) {
  BlocOperation bloc(M, "FonctionsAppliquer::C_Pu");
  Statut& cr = bloc.cr;
  rechercherDebrayage(cr, "C-Pu", reglesDebrayage_);
  Facture facture;
  lireEnTeteFacture(cr, facture);
  lireLignes(cr, facture, "3410", [&](LigneCCAM& l, std::uint16_t) {
    lireEnTete(cr, l, l.acte);
    prendre(l.activite, extraireCode(cr));
    prendre(l.phase, extrairePhase(cr));
  });
  // Prices do not depend on the other lines, so there is no grouping: the rule is called line by
  // line and fills prixUnitaire in place.
  for (std::uint16_t i = 0; i < facture.nbLignes() && cr == CR_OK; ++i) {
    auto& l = *static_cast<LigneCCAM*>(facture.ligne(i));
    if (!l.topDebrayage)
      cr = tarification_->appliquerProd840(l.acte, l.activite, l.phase, l.date, facture.caissePS, l.prixUnitaire);
  }
  std::vector<ResultatLigne> resultats;
  // No status test is needed, as only the lines' own fields are used; after an error
  // ecrireResultats writes nothing.
  for (std::uint16_t i = 0; i < facture.nbLignes(); ++i) {
    const LigneActe& l = *facture.ligne(i);
    resultats.push_back({l.numero, l.topDebrayage, {&l.prixUnitaire}});
  }
  ecrireResultats(*this, cr, zout, GROUPE_PRIX, resultats);
  return cr;
}

Statut FonctionsAppliquer::C_Base(std::unique_ptr<Zone>& zout) {
  BlocOperation bloc(M, "FonctionsAppliquer::C_Base");
  Statut& cr = bloc.cr;
  rechercherDebrayage(cr, "C-Base", reglesDebrayage_);
  Facture facture;
  lireEnTeteFacture(cr, facture);
  lireLignes(cr, facture, "3420", [&](LigneCCAM& l, std::uint16_t n) {
    // In this operation the third header field is the place of execution; the act comes two fields
    // later.
    lireEnTete(cr, l, l.lieuExecution);
    prendre(l.identifiantLieu, extraireCode(cr));
    prendre(l.acte, extraireCode(cr));
    prendre(l.activite, extraireCode(cr));
    prendre(l.phase, extrairePhase(cr));
    prendre(l.modificateur, extraireModificateurs(cr));
    prendre(l.codeAssociation, extraireCode(cr));
    prendre(l.codeRemboursement, extraireCode(cr));
    prendre(l.supplementCharges, extraireCode(cr));
    prendre(l.numeroPS, extraireNumeroPS(cr));
    // The service number is repeated just before the unit price, so this check has to stay between
    // the two extractions.
    if (cr == CR_OK) verifierNumeroPrestation(cr, l.numero, n);
    prendre(l.prixUnitaire, extraireMontant(cr));
  });
  if (cr == CR_OK) {
    facture.grouperParAssociations();
    facture.dump();
  }
  // The bases are computed for an association at a time, since the rule receives the whole group;
  // disengaged associations are passed over and their lines go out with the number alone.
  for (AssociationCCAM* a = facture.associations(); a != nullptr && cr == CR_OK; a = a->suivante())
    if (!a->topDebrayage) cr = tarification_->appliquerCBase(facture.conventionPS, *a);
  std::vector<ResultatLigne> resultats;
  for (std::uint16_t i = 0; i < facture.nbLignes() && cr == CR_OK; ++i) {
    const auto& l = *static_cast<const LigneCCAM*>(facture.ligne(i));
    // A line without an association is treated as not disengaged.
    resultats.push_back({l.numero,
                         l.association != nullptr && l.association->topDebrayage,
                         {&l.baseRemboursement, &l.baseHorsForfait, &l.baseTheoriqueAMO}});
  }
  ecrireResultats(*this, cr, zout, GROUPE_BASES, resultats);
  return cr;
}

// ---- compatibility of the acts of one date

namespace {

// A light line used instead of Facture: the fields as read, then the verdict that the comparison
// of pairs builds up. The names numero and date are required by lireEnTete.
struct LigneCompatibilite {
  Nombre numero;
  Date date;
  Code acte;
  Code activite;
  Code numeroPS;
  Booleen compatible;
  Code diagnostic;
  Texte message;
  Code acteAssocie;
  Code procedure;
  // Set by an override on the line, or by another line of the same date that is disengaged.
  bool ecartee = false;
};

// The sentence that explains a line's diagnosis; false for an unknown one.
bool expliquer(LigneCompatibilite& l) {
  const std::string acte = l.acte.lireValeur();
  const std::string associe = l.acteAssocie.lireValeur();
  const std::string procedure = l.procedure.lireValeur();
  std::string texte;
  const std::string d = l.diagnostic.lireValeur();
  // The sentences go to the host as ISO 8859-1 bytes, written as escapes so
  // that no compiler's execution character set changes them.
  if (d == "1") {
    texte = "L'acte " + acte + " est compatible avec les autres actes.";
  } else if (d == "2") {
    // The literal is cut after the escape for "é" because a hexadecimal escape swallows every
    // hexadecimal digit after it: the "d" of "dure" would become part of the number. The same cut
    // is needed before "dicalement" below.
    texte = "L'acte " + acte +
            " appartient \xE0 la m\xEAme proc\xE9"
            "dure " +
            procedure + " que l'acte " + associe +
            " ; ces deux actes peuvent cependant \xEAtre associ\xE9s en renseignant le code \"association non "
            "pr\xE9vue\".";
  } else if (d == "3") {
    texte = "L'acte " + acte +
            " appartient \xE0 la m\xEAme proc\xE9"
            "dure " +
            procedure + " que l'acte " + associe + " ; ces deux actes ne peuvent pas \xEAtre associ\xE9s.";
  } else if (d == "4") {
    texte = "L'acte " + acte +
            " est incompatible m\xE9"
            "dicalement avec l'acte " +
            associe + " ; ces deux actes ne peuvent pas \xEAtre associ\xE9s.";
  } else {
    // The message is left unset; the caller turns this into an error status.
    return false;
  }
  l.message = texte.c_str();
  return true;
}

}  // namespace

Statut FonctionsAppliquer::C_Compatibilite(std::unique_ptr<Zone>& zout) {
  BlocOperation bloc(M, "FonctionsAppliquer::C_Compatibilite");
  Statut& cr = bloc.cr;
  rechercherDebrayage(cr, "C-Compatibilite", reglesDebrayage_);
  std::vector<LigneCompatibilite> lignes;
  while (cr == CR_OK && lignes.size() < MAX_LIGNES_REGLE && resteDonnees()) {
    lignes.emplace_back();
    // This reference holds for the current pass only: the next emplace_back may move the lines.
    // Pointers to them are taken later, once the vector has stopped growing.
    LigneCompatibilite& l = lignes.back();
    const auto n = static_cast<std::uint16_t>(lignes.size());
    lireEnTete(cr, l, l.acte);
    prendre(l.activite, extraireCode(cr));
    prendre(l.numeroPS, extraireNumeroPS(cr));
    std::uint16_t identifiant = 0;
    positionnerGroupeSuivant(cr, identifiant);
    while (cr == CR_OK && identifiant == GROUPE_REGLE_OUTREPASSEE) {
      if (extraireGroupe3530(cr, l.numero, n) && cr == CR_OK) l.ecartee = true;
      positionnerGroupeSuivant(cr, identifiant);
    }
    // The starting verdict is "compatible"; the comparison below can only make it worse, so a line
    // alone on its date keeps it.
    l.compatible = true;
    l.diagnostic = "1";
  }
  if (cr == CR_OK && resteDonnees()) {
    Trace::erreur(M, "Nombre de groupes 3310 trop grand");
    cr = CR_TROP_DE_LIGNES;
  }
  for (std::size_t a = 0; a < lignes.size() && cr == CR_OK; ++a) {
    LigneCompatibilite& premiere = lignes[a];
    // Starting at a + 1 examines each pair once. The result is applied to both lines, so the
    // reverse pair is not needed.
    for (std::size_t b = a + 1; b < lignes.size() && cr == CR_OK; ++b) {
      LigneCompatibilite& seconde = lignes[b];
      if (!(premiere.date == seconde.date)) continue;
      // Disengagement spreads over the date. With three lines of one date and the second
      // disengaged, pair 1-2 marks the first, then pair 1-3 marks the third, and no rule is called
      // for these pairs.
      if (premiere.ecartee || seconde.ecartee) {
        premiere.ecartee = seconde.ecartee = true;
        continue;
      }
      Code diagnostic;
      Code procedure;
      cr = reglementation_->appliquerCCompatibilite(premiere.acte, premiere.activite, premiere.numeroPS, seconde.acte,
                                                    seconde.activite, seconde.numeroPS, premiere.date, diagnostic,
                                                    procedure);
      if (cr != CR_OK) break;
      const std::string d = diagnostic.lireValeur();
      // The verdict is recorded twice with the roles exchanged, so that each line names the other
      // one as its associated act.
      for (auto [moi, autre] : {std::pair{&premiere, &seconde}, std::pair{&seconde, &premiere}}) {
        // The first "3" or "4" is final for a line, and it may replace a "2"; a "2" is taken only
        // over the initial "1" and leaves the line compatible. A line that gets "2" with act B,
        // "3" with C, then "4" with D ends with "3" and C.
        if ((d == "3" || d == "4") && moi->compatible) {
          moi->compatible = false;
          moi->diagnostic = diagnostic;
          moi->procedure = procedure;
          moi->acteAssocie = autre->acte;
        } else if (d == "2" && moi->diagnostic == Code("1")) {
          moi->diagnostic = diagnostic;
          moi->procedure = procedure;
          moi->acteAssocie = autre->acte;
        }
      }
    }
    // The sentence can be made now: pairs with earlier lines were treated in earlier passes and
    // those with later lines in the loop just ended, so this line's diagnosis no longer changes.
    if (cr == CR_OK && !expliquer(premiere)) {
      Trace::erreur(M, "Code diagnostic (%s) inconnu", premiere.diagnostic.lireValeur());
      cr = CR_SANS_OPERATION;
    }
  }
  std::vector<ResultatLigne> resultats;
  for (const LigneCompatibilite& l : lignes)
    resultats.push_back(
        {l.numero, l.ecartee, {&l.compatible, &l.diagnostic, &l.message, &l.acteAssocie, &l.procedure}});
  ecrireResultats(*this, cr, zout, GROUPE_COMPATIBILITE, resultats);
  return cr;
}

// ---- exemption of the invoice

// The invoice of C_ExoFacture as read, with what the reading noted.
struct FonctionsAppliquer::FactureExoneration {
  // The invoice owns the lines; the vector below has one entry for each of them, whatever its
  // kind, so that the same index serves both. Lines must therefore be added through ajouter.
  Facture facture;
  ListeCodes reglesExoActe;           // overrides that disengage Prod790C
  std::vector<bool> exoActeDebrayee;  // by line: Prod790C disengaged
  bool tauxReduit = false;            // R: a line's rate is below 100 %
  bool ligneExoneree = false;         // L: a line states the invoice exempted

  // Appends a line, Prod790C not disengaged.
  template <class L>
  L& ajouter(std::unique_ptr<L> ligne) {
    // The reference is taken before the move, which changes the owner but not the object.
    L& l = *ligne;
    facture.ajouterLigne(std::move(ligne));
    exoActeDebrayee.push_back(false);
    return l;
  }
};

// Group 3450 (a CCAM act), then its groups 3441 and 3530; identifiant is
// left on the group that follows them.
void FonctionsAppliquer::lireLigneActeExo(Statut& cr, FactureExoneration& f, std::uint16_t& identifiant) {
  LigneCCAM& l = f.ajouter(std::make_unique<LigneCCAM>());
  const auto n = f.facture.nbLignes();
  lireEnTete(cr, l, l.acte);
  // The service number comes back before the amounts and again before the rate, so both checks
  // must keep their places among the extractions.
  if (cr == CR_OK) verifierNumeroPrestation(cr, l.numero, n);
  prendre(l.baseRemboursement, extraireMontant(cr));
  prendre(l.baseHorsForfait, extraireMontant(cr));
  ignoreChamp(cr);
  if (cr == CR_OK) verifierNumeroPrestation(cr, l.numero, n);
  prendre(l.tauxRemboursement, extraireCoefficient(cr));
  prendre(l.exonerationTM, extraireCode(cr));
  positionnerGroupeSuivant(cr, identifiant);
  if (cr == CR_OK && identifiant == GROUPE_FACTURE_EXONEREE) {
    verifierNumeroPrestation(cr, l.numero, n);
    const auto exoneree = extraireBooleen(cr);
    // The flag is only ever raised: an absent or false value on one line does not cancel what
    // another line stated.
    if (exoneree && *exoneree) f.ligneExoneree = true;
    positionnerGroupeSuivant(cr, identifiant);
  }
  while (cr == CR_OK && identifiant == GROUPE_REGLE_OUTREPASSEE) {
    verifierNumeroPrestation(cr, l.numero, n);
    const auto regle = extraireCode(cr);
    // The two lists are consulted independently, so one rule can disengage the invoice threshold,
    // Prod790C, both or neither.
    if (cr == CR_OK && reglesDebrayage_.contient(*regle)) {
      Trace::ecrire(M, "Débrayage de la règle du seuil facture à cause de la règle %s, pour la prestation n° %ld",
                    regle->lireValeur(), static_cast<long>(l.numero.lireValeur()));
      l.debrayerService();
    }
    if (cr == CR_OK && f.reglesExoActe.contient(*regle)) {
      Trace::ecrire(M, "Débrayage de la Prod790C à cause de la règle %s, pour la prestation n° %ld",
                    regle->lireValeur(), static_cast<long>(l.numero.lireValeur()));
      // The last entry is this line's, as nothing has been appended since the line was.
      f.exoActeDebrayee.back() = true;
    }
    positionnerGroupeSuivant(cr, identifiant);
  }
}

// Group 3460 (another prestation) or 3462 (a travel fee, attached to the
// line before it).
void FonctionsAppliquer::lireLigneAutreExo(Statut& cr, FactureExoneration& f, bool frais) {
  LigneActe& l = f.ajouter(std::make_unique<LigneActe>());
  const auto n = f.facture.nbLignes();
  lireEnTete(cr, l, l.prestation);
  // Only group 3460 repeats its number and carries an exemption code. A travel fee goes straight
  // to its rate and is then attached; its code is copied from that line in appliquerExoneration.
  if (!frais && cr == CR_OK) verifierNumeroPrestation(cr, l.numero, n);
  prendre(l.tauxRemboursement, extraireCoefficient(cr));
  if (!frais)
    prendre(l.exonerationTM, extraireCode(cr));
  else if (cr == CR_OK)
    cr = l.rattacher();
}

void FonctionsAppliquer::lireLignesExo(Statut& cr, FactureExoneration& f) {
  while (cr == CR_OK && f.facture.nbLignes() < MAX_LIGNES_REGLE && resteDonnees()) {
    std::uint16_t identifiant = 0;
    positionnerGroupeSuivant(cr, identifiant);
    if (cr != CR_OK) break;
    if (identifiant == GROUPE_LIGNE_ACTE) {
      lireLigneActeExo(cr, f, identifiant);
    } else if (identifiant == GROUPE_LIGNE_AUTRE || identifiant == GROUPE_LIGNE_FRAIS) {
      lireLigneAutreExo(cr, f, identifiant == GROUPE_LIGNE_FRAIS);
    } else {
      // A group that is none of the three line kinds is refused, not skipped.
      Trace::erreur(TR_CONTROLE, "Groupe %d non attendu dans zone d'entrée", int{identifiant});
      cr = CR_SANS_OPERATION;
    }
    // Looks at the line just added, which is the last one. A rate of 0.7 raises the flag, 1.0 does
    // not, and later lines cannot lower it.
    if (cr == CR_OK &&
        f.facture.ligne(static_cast<std::uint16_t>(f.facture.nbLignes() - 1))->tauxRemboursement < Coefficient(1.0))
      f.tauxReduit = true;
  }
  if (cr == CR_OK && resteDonnees()) {
    Trace::erreur(M, "Nombre de groupes 3450, 3460 et 3462 trop grand");
    cr = CR_TROP_DE_LIGNES;
  }
}

bool FonctionsAppliquer::exonereeParSeance(Statut& cr, Facture& facture) {
  // The date groups can be formed only when all the lines are known, so this must follow
  // lireLignesExo.
  facture.grouperParDates();
  facture.dump();
  bool exoneree = false;
  // One exempted group is enough: the search stops at the first code "2". Disengaged groups are
  // passed over and cannot exempt the invoice.
  for (Seance* s = facture.seances(); s != nullptr && cr == CR_OK && !exoneree; s = s->suivante()) {
    if (s->topDebrayage) continue;
    Code code;
    cr = tarification_->appliquerProd790B(facture.caissePS, *s, code);
    if (cr == CR_OK && code == Code("2")) exoneree = true;
  }
  return exoneree;
}

// The rate and exemption code of each line of an exempted invoice: an act's
// own, a travel fee's from the act it is attached to.
void FonctionsAppliquer::appliquerExoneration(Statut& cr, FactureExoneration& f) {
  for (std::uint16_t i = 0; i < f.facture.nbLignes() && cr == CR_OK; ++i) {
    LigneActe& l = *f.facture.ligne(i);
    if (auto* acte = dynamic_cast<LigneCCAM*>(&l)) {
      // Until now topDebrayage concerned the invoice threshold; from here it says whether Prod790C
      // is disengaged, which is also what ecrireExoFacture reads. The date groups and the
      // indicator must therefore be worked out before this call.
      acte->topDebrayage = f.exoActeDebrayee[i];
      if (!acte->topDebrayage)
        cr = tarification_->appliquerProd790C(acte->acte, acte->date, acte->exonerationTM, acte->tauxRemboursement);
    } else if (auto* rattache = dynamic_cast<LigneCCAM*>(l.rattachement)) {
      // A fee follows the act it is attached to. That act stands earlier in the invoice, so its
      // own flag and code have already been updated by this loop.
      l.topDebrayage = rattache->topDebrayage;
      if (!l.topDebrayage)
        cr = tarification_->appliquerProd790D(l.prestation, rattache->acte, l.date, l.tauxRemboursement);
    }
    // Applies to attached lines even when the other line is not an act; such a fee keeps the rate
    // it was read with. A line of group 3460 that is not attached keeps both its rate and its
    // code.
    if (l.rattachement != nullptr) l.exonerationTM = l.rattachement->exonerationTM;
  }
}

// Group 3461 with the indicator, then, for an exempted invoice, one group
// 3431 (or 3531 for a disengaged line) per line.
void FonctionsAppliquer::ecrireExoFacture(Statut& cr, const Facture& facture, const Code& indicateur, bool exoneree,
                                          std::unique_ptr<Zone>& zout) {
  // If the invoice is not exempted, the indicator group is the whole output and the lines add
  // nothing.
  std::size_t taille = groupe({champ(indicateur)});
  for (std::uint16_t i = 0; i < facture.nbLignes() && exoneree; ++i) {
    const LigneActe& l = *facture.ligne(i);
    taille += l.topDebrayage ? groupe({champ(l.numero)})
                             : groupe({champ(l.numero), champTaux(l.tauxRemboursement), champ(l.exonerationTM)});
  }
  if (cr == CR_OK) zout = allouerZoneOut(cr, taille);
  ajouterGroupe(cr, zout.get(), GROUPE_INDICATEUR);
  ajouterChamp(cr, zout.get(), indicateur);
  for (std::uint16_t i = 0; i < facture.nbLignes() && exoneree && cr == CR_OK; ++i) {
    const LigneActe& l = *facture.ligne(i);
    ajouterGroupe(cr, zout.get(), l.topDebrayage ? GROUPE_LIGNE_DEBRAYEE : GROUPE_TAUX);
    ajouterChamp(cr, zout.get(), l.numero);
    // The number alone makes up the group of a disengaged line, as counted in the size above.
    if (l.topDebrayage) continue;
    ajouterTaux(cr, zout.get(), l.tauxRemboursement);
    ajouterChamp(cr, zout.get(), l.exonerationTM);
  }
}

Statut FonctionsAppliquer::C_ExoFacture(std::unique_ptr<Zone>& zout) {
  BlocOperation bloc(M, "FonctionsAppliquer::C_ExoFacture");
  Statut& cr = bloc.cr;
  rechercherDebrayage(cr, "C-ExoFacture", reglesDebrayage_);
  FactureExoneration f;
  // A second list, separate from reglesDebrayage_: its rules disengage Prod790C for the act that
  // names them. Both must be loaded before the lines are read.
  rechercherDebrayage(cr, "C-ExoFacture-2", f.reglesExoActe);
  lireEnTeteFacture(cr, f.facture);
  lireLignesExo(cr, f);
  // S: a date group exempts the invoice.
  const bool seanceExoneree = cr == CR_OK && f.tauxReduit && !f.ligneExoneree && exonereeParSeance(cr, f.facture);
  // The order of the tests decides. If all rates are 100 % the answer is "1", even when a line
  // states the exemption. With one rate at 0.7 it is "2" if a line or a date group exempts the
  // invoice, otherwise "4" if the invoice is disengaged and "3" if not.
  const char* indicateur = !f.tauxReduit                       ? "1"
                           : f.ligneExoneree || seanceExoneree ? "2"
                           : f.facture.topDebrayage            ? "4"
                                                               : "3";
  // The status is tested again because an indicator is chosen even after a failure, and the
  // exemption rules must not run then.
  const bool exoneree = cr == CR_OK && indicateur[0] == '2';
  if (exoneree) appliquerExoneration(cr, f);
  ecrireExoFacture(cr, f.facture, Code(indicateur), exoneree, zout);
  return cr;
}

}  // namespace tarifref
