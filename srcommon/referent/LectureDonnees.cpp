// Read access: admission, header values, keys, the act lookup chain and the
// look-ups of the user modification tables.
#include "LectureDonnees.h"

#include <cstring>
#include <memory>
#include <new>

#include "../basics/Assertion.h"
#include "../tables/Lignes.h"
#include "ArbreActe.h"
#include "OutilsLecture.h"
#include "Referentiel.h"

namespace tarifref {

using lecture::Bloc;
using lecture::premier;

// Keeps the pointer without checking it. A null one is tolerated only until the first use:
// verrouillerLecture turns it into CR_NON_CHARGE, while table and the header readers assert on it.
// A caller therefore begins with verrouillerLecture, queries only after CR_OK, and ends with
// libererAcces.
LectureDonnees::LectureDonnees(Referentiel* r) : referentiel(r) {}

// Hands back what the Referentiel holds for this identifier without asking for it to be loaded;
// tableChargee is the variant that loads. The result can be null, so the searches below count a
// null table as zero rows.
Table* LectureDonnees::table(unsigned short identifiant) const {
  TR_ASSERT_TEXTE(referentiel != nullptr, "referentiel != __null");
  return referentiel->lireTable(identifiant);
}

// Loads on demand: a table still in ETAT_NON_CHARGEE goes through chargerTable first, and any
// other state is passed on as it is. The output pointer is written only on CR_OK, so callers must
// not read it after a failure.
Statut LectureDonnees::tableChargee(unsigned short identifiant, Table** resultat) {
  Table* t = table(identifiant);
  if (t == nullptr) return CR_CLE_ABSENTE;
  if (t->etatTable() == Table::ETAT_NON_CHARGEE) {
    const Statut cr = referentiel->chargerTable(identifiant);
    if (cr != CR_OK) return cr;
  }
  *resultat = t;
  return CR_OK;
}

// ---- admission

Statut LectureDonnees::verrouillerLecture() {
  // Admits a reader. The tests come before any change of state, so a refusal leaves the reader
  // count and the retained searches as they were and must not be paired with libererAcces.
  if (referentiel == nullptr) {
    Trace::erreur(TR_CONSULTATION, "Référentiel non chargé en mémoire");
    return CR_NON_CHARGE;
  }
  // Readers and writers exclude each other here: one registered writer is enough to refuse,
  // whereas other readers are not looked at, so several can hold the read access together.
  if (referentiel->compteurEcriture != 0) {
    Trace::erreur(TR_CONSULTATION, "Référentiel en cours de modification (%d écrivain)",
                  int{referentiel->compteurEcriture});
    return CR_ACCES_REFUSE;
  }
  ++referentiel->compteurLecture;
  // The index row and references kept from an earlier read period may no longer match the tables,
  // which could have changed while no read was held. Forgetting must come before the next line,
  // because oublierRecherches also switches the row retention off.
  oublierRecherches();
  lignesActeRetenues_.retenir(true);
  return CR_OK;
}

// Gives back one successful verrouillerLecture. The count must still be above zero; an extra
// release would otherwise push it below the number of readers really present.
Statut LectureDonnees::libererAcces() {
  TR_ASSERT_TEXTE(referentiel != nullptr && referentiel->compteurLecture > 0, "referentiel->compteurLecture>0");
  --referentiel->compteurLecture;
  // Retained act rows are views into a table, so they are no longer to be reused once this object
  // stops holding the read access.
  lignesActeRetenues_.retenir(false);
  return CR_OK;
}

// Switching the check on or off restarts the count at zero in both cases, so the total has to be
// read with lireVerificationModification before calling this again.
Statut LectureDonnees::activerVerificationModification(bool active) {
  verificationModification = active;
  compteurModification = 0;
  return CR_OK;
}

Statut LectureDonnees::lireVerificationModification(Nombre& nombre) {
  nombre = Nombre(static_cast<std::int32_t>(compteurModification));
  return CR_OK;
}

// Adds one per modified value reported. The verificationModification flag is not consulted here,
// so the decision to count belongs to the caller.
void LectureDonnees::compterModification(bool modifiee) {
  if (modifiee) ++compteurModification;
}

// ---- header values

namespace {

// A fixed header field of up to n characters (NUL-ended when shorter).
std::string_view champEntete(const char* champ, std::size_t n) { return std::string_view(champ, ::strnlen(champ, n)); }

}  // namespace

Statut LectureDonnees::lireVersionReferentiel(Code& version) {
  TR_ASSERT_TEXTE(referentiel != nullptr, "referentiel != __null");
  Trace::debutFin(TR_CONSULTATION, "LectureDonnees::lireVersionReferentiel");
  // The width passed to champEntete bounds the read: a version filling all 4 characters has no NUL
  // behind it, and a plain C string read would run into the next field. It has to follow the
  // field's size in Referentiel.
  lecture::codeDepuisChamp(champEntete(referentiel->version, 4), version);
  return CR_OK;
}

Statut LectureDonnees::lireVersionBaseCCAM(Code& version) {
  TR_ASSERT_TEXTE(referentiel != nullptr, "referentiel != __null");
  Trace::debutFin(TR_CONSULTATION, "LectureDonnees::lireVersionBaseCCAM");
  // This field is read over 5 characters, one more than the two other versions.
  lecture::codeDepuisChamp(champEntete(referentiel->versionBaseCCAM, 5), version);
  return CR_OK;
}

Statut LectureDonnees::lireVersionMinLogicielle(Code& version) {
  TR_ASSERT_TEXTE(referentiel != nullptr, "referentiel != __null");
  Trace::debutFin(TR_CONSULTATION, "LectureDonnees::lireVersionMinLogicielle");
  lecture::codeDepuisChamp(champEntete(referentiel->versionMinimaleLogicielle, 4), version);
  return CR_OK;
}

Statut LectureDonnees::lireVariante(Code& variante) {
  TR_ASSERT_TEXTE(referentiel != nullptr, "referentiel != __null");
  Trace::debutFin(TR_CONSULTATION, "LectureDonnees::lireVariante");
  // Up to 10 characters; a shorter variant ends at its first NUL, and what follows it in the field
  // is ignored.
  lecture::codeDepuisChamp(champEntete(referentiel->variante, 10), variante);
  return CR_OK;
}

Statut LectureDonnees::lireCommentaireReferentiel(Texte& commentaire) {
  TR_ASSERT_TEXTE(referentiel != nullptr, "referentiel != __null");
  Trace::debutFin(TR_CONSULTATION, "LectureDonnees::lireCommentaireReferentiel");
  commentaire = referentiel->commentaire;
  return CR_OK;
}

Statut LectureDonnees::lireDateModification(Date& date) {
  TR_ASSERT_TEXTE(referentiel != nullptr, "referentiel != __null");
  Trace::debutFin(TR_CONSULTATION, "LectureDonnees::lireDateModification");
  date = referentiel->dateModification;
  return CR_OK;
}

Statut LectureDonnees::lireNumeroRevisionReferentiel(Nombre& revision) {
  TR_ASSERT_TEXTE(referentiel != nullptr, "referentiel != __null");
  Trace::debutFin(TR_CONSULTATION, "LectureDonnees::lireNumeroRevisionReferentiel");
  revision = Nombre(static_cast<std::int32_t>(referentiel->revision));
  return CR_OK;
}

// ---- keys

Statut LectureDonnees::initBufferCode(const Code& code, char* buffer, unsigned int taille) {
  // Builds the fixed-width, blank-padded form in which codes are compared with table rows. For
  // example \"ABC\" in a 4-byte buffer becomes 'A', 'B', 'C', ' '. The result has no terminating
  // NUL, so it must be handled with memcmp or memcpy and its size, never as a C string.
  const std::size_t n = code.lireTaille();
  // A code exactly as long as the buffer is accepted and gets no padding. A longer one is refused
  // rather than cut, since a shortened key could match another row; the buffer is then left unset.
  if (n > taille) {
    Trace::erreur(TR_CONSULTATION, "La taille du code excede la taille attendue pour le buffer");
    return CR_PARAMETRE;
  }
  std::memcpy(buffer, code.lireValeur(), n);
  // Without the blanks the tail would hold whatever was on the stack, and the byte comparisons
  // would fail at random for short codes.
  std::memset(buffer + n, ' ', taille - n);
  return CR_OK;
}

// ---- act lookup

Statut LectureDonnees::chercherActeDansIndex(const Code& acte, Index** index) {
  // Finds the Index row of an act, first by comparing with the last act found, then by binary
  // search. The search relies on the Index rows being sorted by codeActe in the order
  // comparerOctets uses. The output pointer is set only on CR_OK.
  char cle[TAILLE_CODE_ACTE];
  Statut cr = initBufferCode(acte, cle, sizeof cle);
  if (cr != CR_OK) return cr;
  // Successive queries about the same act skip the search. The key bytes mean something only while
  // indexRetenu_ is set, which is why the pointer is tested first.
  if (indexRetenu_ != nullptr && std::memcmp(cle, cleIndexRetenu_, sizeof cle) == 0) {
    *index = indexRetenu_;
    return CR_OK;
  }
  const Table* t = table(IdTable::Index);
  // With a null table the count is 0, so the search never calls the lambda and t is not
  // dereferenced.
  const std::uint32_t nombre = t != nullptr ? t->lireNombreLignes() : 0;
  const auto trouve = lecture::rechercheDichotomique(nombre, [&](std::uint32_t i) {
    return lecture::comparerOctets(cle, t->ligneDe<Index>(i)->codeActe.c, sizeof cle);
  });
  if (!trouve) {
    Trace::erreur(TR_CONSULTATION, "code acte non trouve dans la table d'Index");
    return CR_CLE_ABSENTE;
  }
  *index = t->ligneDe<Index>(*trouve);
  // Only a hit is retained; a failed search leaves the previous act in place. Pointer and key must
  // change together, or the shortcut above would return one act's row for another's code.
  indexRetenu_ = *index;
  std::memcpy(cleIndexRetenu_, cle, sizeof cle);
  return CR_OK;
}

// ---- what the object already found

void LectureDonnees::oublierRecherches() {
  // Value-initialising the array sets each taille to 0, which referenceConnue reads as an empty
  // slot. Needed whenever the tables may have changed, as the index pointer and the rows refer to
  // table contents.
  referencesRetenues_ = {};
  indexRetenu_ = nullptr;
  lignesActeRetenues_.retenir(false);
}

// Gives the entries of one act in an act-keyed table, reusing the previous answer when table and
// key are both the same. Only one answer is kept, so alternating between two tables or two acts
// replaces it each time. The span does not own its entries and is usable only while the table
// keeps them in place.
bool LectureDonnees::LignesActeRetenues::chercher(const Table* t, const char* cle, Table::CodeActeDe codeActe,
                                                  std::span<const Table::EntreeActe>& lignes) {
  // codeActe takes no part in the comparison, so a given table must always be queried with the
  // same one.
  if (actif_ && t == table_ && std::memcmp(cle, cle_, sizeof cle_) == 0) {
    lignes = lignes_;
    return true;
  }
  // On failure nothing is retained and the earlier answer stays, still tied to its own table and
  // key.
  if (!t->lignesActe(cle, codeActe, lignes)) return false;
  if (actif_) {
    table_ = t;
    std::memcpy(cle_, cle, sizeof cle_);
    lignes_ = lignes;
  }
  return true;
}

namespace {

// The identifier's characters and their count (0 when it cannot be kept),
// and its slot: a mix of its characters.
std::size_t longueurRetenue(const Code& identifiant, std::size_t& place) {
  const char* c = identifiant.lireValeur();
  // Each step computes h * 33 + character in unsigned 32-bit arithmetic, where overflow simply
  // wraps. For \"AB\": 65, then 65 * 33 + 66 = 2211, and the final mix gives 2211 ^ 17 = 2226.
  std::uint32_t h = 0;
  std::size_t n = 0;
  for (; c[n] != '\0'; ++n) {
    // Reached only when a further character follows the longest length allowed, so an identifier
    // of exactly TAILLE_IDENTIFIANT_REGLE characters is still accepted. An empty identifier also
    // yields 0 and is never retained.
    if (n == LectureDonnees::TAILLE_IDENTIFIANT_REGLE) return 0;
    h = (h << 5) + h + static_cast<unsigned char>(c[n]);
  }
  // Folds higher bits into the lower ones, as the callers keep only the remainder by the number of
  // slots.
  place = h ^ (h >> 7);
  return n;
}

}  // namespace

// Looks in the single slot the identifier can occupy. False means only that the answer is not
// retained, not that the identifier has no reference, so the caller must then search for it
// itself.
bool LectureDonnees::referenceConnue(const Code& identifiant, Code& reference) const {
  std::size_t place = 0;
  const std::size_t n = longueurRetenue(identifiant, place);
  if (n == 0) return false;
  const ReferenceRetenue& r = referencesRetenues_[place % referencesRetenues_.size()];
  // Comparing n + 1 bytes includes the terminating NUL, so \"AB\" does not match a slot holding
  // \"ABC\". This also settles collisions, where another identifier sits in the same slot.
  if (r.taille == 0 || std::memcmp(r.identifiant, identifiant.lireValeur(), n + 1) != 0) return false;
  // At most TAILLE_REFERENCE_REGLE characters: held in the code itself.
  return reference.copier(r.reference, r.taille - 1u);
}

// Remembers a reference for referenceConnue. A newcomer overwrites whatever its slot held, which
// loses only a shortcut. Identifiers or references too long for the slot are silently not kept.
void LectureDonnees::retenirReference(const Code& identifiant, std::string_view reference) {
  std::size_t place = 0;
  const std::size_t n = longueurRetenue(identifiant, place);
  if (n == 0 || reference.size() > TAILLE_REFERENCE_REGLE) return;
  ReferenceRetenue& r = referencesRetenues_[place % referencesRetenues_.size()];
  // Stored as length plus one so that 0 can mean an empty slot: an empty reference gives 1 and a
  // 3-character one gives 4. referenceConnue subtracts the one again, and needs this length
  // because the reference is copied without a NUL.
  r.taille = static_cast<std::uint8_t>(reference.size() + 1);
  std::memcpy(r.identifiant, identifiant.lireValeur(), n + 1);
  std::memcpy(r.reference, reference.data(), reference.size());
}

// Returns the act's data, loading it at the first request. The state in the Index row drives this:
// NonCharge becomes EnCours during the load, then Charge on success or NonCharge again on failure.
// The row owns the loaded object, so callers receive a borrowed pointer and must not delete it.
Statut LectureDonnees::chercherActe(const Code& acte, NiveauActe** niveau) {
  Index* ligne = nullptr;
  Statut cr = chercherActeDansIndex(acte, &ligne);
  if (cr != CR_OK) return cr;
  switch (ligne->etatActe) {
    case EtatActe::EnCours:
      Trace::erreur(TR_CONSULTATION, "Acte %s en cours de chargement par un autre thread", acte.lireValeur());
      // The call does not wait for the load under way; the caller gets a refusal and may ask again
      // later.
      return CR_ACCES_REFUSE;
    case EtatActe::Charge:
      *niveau = ligne->acte.get();
      return CR_OK;
    case EtatActe::NonCharge:
      break;
  }
  // Allocated before the state changes, so running out of memory leaves the row in NonCharge with
  // nothing to undo. Until the load succeeds the local pointer owns the object and frees it on the
  // error return.
  std::unique_ptr<NiveauActe> nouveau(new (std::nothrow) NiveauActe());
  if (!nouveau) return CR_MEMOIRE;
  // Every exit after this line has to replace EnCours, otherwise the act would be refused to all
  // later queries.
  ligne->etatActe = EtatActe::EnCours;
  cr = referentiel->chargerActe(ligne->positionActe, nouveau.get(), ligne->codeActe.c);
  if (cr != CR_OK) {
    // Loadable again by a later query.
    ligne->etatActe = EtatActe::NonCharge;
    return cr;
  }
  // The object is put in the row before the state says Charge, because the Charge case above hands
  // out this pointer without testing it.
  ligne->acte = std::move(nouveau);
  ligne->etatActe = EtatActe::Charge;
  *niveau = ligne->acte.get();
  return CR_OK;
}

// Second step of the chain: the act is found, and loaded if need be, before its activity is
// searched. An error from chercherActe is returned unchanged, so CR_ACCES_REFUSE or CR_MEMOIRE can
// come out of any of the searches built on it.
Statut LectureDonnees::chercherActivite(const Code& acte, const Code& activite, NiveauActivite** niveau) {
  NiveauActe* a = nullptr;
  const Statut cr = chercherActe(acte, &a);
  if (cr != CR_OK) return cr;
  return a->chercherActivite(premier(activite), niveau);
}

// Goes one level further down through chercherActivite, so asking for a phase can also trigger the
// loading of the act.
Statut LectureDonnees::chercherPhase(const Code& acte, const Code& activite, const Code& phase, NiveauPhase** niveau) {
  NiveauActivite* a = nullptr;
  const Statut cr = chercherActivite(acte, activite, &a);
  if (cr != CR_OK) return cr;
  return a->chercherNiveauPhase(premier(phase), niveau);
}

// The three history searches first resolve their level, then let that level choose the entry for
// the reference date. The level found is only an intermediate and is not returned.
Statut LectureDonnees::chercherHistoActe(const Code& acte, const Date& reference, HistoriqueNiveauActe** historique) {
  NiveauActe* a = nullptr;
  const Statut cr = chercherActe(acte, &a);
  if (cr != CR_OK) return cr;
  return a->chercherHistorique(historique, reference);
}

Statut LectureDonnees::chercherHistoActivite(const Code& acte, const Code& activite, const Date& reference,
                                             HistoriqueNiveauActivite** historique) {
  NiveauActivite* a = nullptr;
  const Statut cr = chercherActivite(acte, activite, &a);
  if (cr != CR_OK) return cr;
  return a->chercherHistorique(historique, reference);
}

Statut LectureDonnees::chercherHistoPhase(const Code& acte, const Code& activite, const Code& phase,
                                          const Date& reference, HistoriqueNiveauPhase** historique) {
  NiveauPhase* p = nullptr;
  const Statut cr = chercherPhase(acte, activite, phase, &p);
  if (cr != CR_OK) return cr;
  return p->chercherHistorique(historique, reference);
}

// ---- look-ups of the modification tables

namespace {

// The rows of a modification table, from the first or from the last, and
// the first that the test accepts.
template <class L, class Test>
L* premiereLigne(const Table* t, bool depuisFin, Test test) {
  // A null table counts as empty, so the result is then nullptr, as when no row passes the test.
  // The scan is linear and asks for no sort order.
  const std::uint32_t nombre = t != nullptr ? t->lireNombreLignes() : 0;
  for (std::uint32_t k = 0; k < nombre; ++k) {
    // With 3 rows, k = 0, 1, 2 visits rows 2, 1, 0 from the end. Counting k upwards avoids a
    // descending unsigned index, which would wrap past 0.
    L* ligne = t->ligneDe<L>(depuisFin ? nombre - 1 - k : k);
    if (test(*ligne)) return ligne;
  }
  return nullptr;
}

// The first row of an act-keyed table, from the first or from the last, of
// the act key that the test accepts (through the table's index by act).
template <class L, class Test>
const L* premiereLigneActe(LectureDonnees::LignesActeRetenues& retenues, const Table* t, const char* cle,
                           bool depuisFin, Test test) {
  // Stays null when the act has no accepted row. The visitor asks to go on only while this is
  // null, so the first accepted row is not replaced by a later one.
  const L* trouvee = nullptr;
  lecture::parcourirLignesActe<L>(
      t, cle, depuisFin,
      [&](std::uint32_t, const L& l) {
        if (test(l)) trouvee = &l;
        return trouvee == nullptr;
      },
      [&](const Table* table, const char* c, Table::CodeActeDe codeActe, std::span<const Table::EntreeActe>& lignes) {
        return retenues.chercher(table, c, codeActe, lignes);
      });
  return trouvee;
}

// A row of an act-keyed table matches the act key, the activity and the phase.
template <class L>
bool memePhase(const L& l, const char* cle, char activite, char phase) {
  // The activity and phase arrive as single characters, and the act key must already be padded by
  // initBufferCode, since all its bytes are compared.
  return std::memcmp(l.codeActe.c, cle, LectureDonnees::TAILLE_CODE_ACTE) == 0 && l.codeActivite == activite &&
         l.codePhase == phase;
}

}  // namespace

// Tells whether at least one recorded unit price change applies, that is, has an effect date on or
// before the reference date. Only existence matters, so the scan direction has no effect on the
// answer. An act code too long for the key gives false, like an act with no change.
bool LectureDonnees::chercherModificationPrixUnitaire(const Code& acte, const Code& activite, const Code& phase,
                                                      const Date& reference) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::chercherModificationPrixUnitaire",
            "recherche d'une modification du prix unitaire");
  char cle[TAILLE_CODE_ACTE];
  if (initBufferCode(acte, cle, sizeof cle) != CR_OK) return bloc.fermerNombre(false);
  return bloc.fermerNombre(
      premiereLigneActe<ModificationPrixUnitaire>(
          lignesActeRetenues_, table(IdTable::ModificationPrixUnitaire), cle, false, [&](const auto& l) {
            return memePhase(l, cle, premier(activite), premier(phase)) && l.dateEffet <= reference;
          }) != nullptr);
}

// Same test as for the unit price, on the table of charge supplements; a row taking effect on the
// reference date itself counts.
bool LectureDonnees::chercherModificationSupplementCharge(const Code& acte, const Code& activite, const Code& phase,
                                                          const Date& reference) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::chercherModificationSupplementCharge",
            "recherche d'une modification du supplement de charge");
  char cle[TAILLE_CODE_ACTE];
  if (initBufferCode(acte, cle, sizeof cle) != CR_OK) return bloc.fermerNombre(false);
  return bloc.fermerNombre(
      premiereLigneActe<ModificationSupplementCharge>(
          lignesActeRetenues_, table(IdTable::ModificationSupplementCharge), cle, false, [&](const auto& l) {
            return memePhase(l, cle, premier(activite), premier(phase)) && l.dateEffet <= reference;
          }) != nullptr);
}

// The DOM position must match as well: a change recorded for the same act, activity and phase at
// another position does not count.
bool LectureDonnees::chercherModificationMajorationDOM(const Code& acte, const Code& activite, const Code& phase,
                                                       unsigned short position, const Date& reference) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::chercherModificationMajorationDOM",
            "recherche d'une modification de la majoration DOM");
  char cle[TAILLE_CODE_ACTE];
  if (initBufferCode(acte, cle, sizeof cle) != CR_OK) return bloc.fermerNombre(false);
  return bloc.fermerNombre(
      premiereLigneActe<ModificationMajorationDOM>(lignesActeRetenues_, table(IdTable::ModificationMajorationDOM), cle,
                                                   false, [&](const auto& l) {
                                                     return memePhase(l, cle, premier(activite), premier(phase)) &&
                                                            l.positionDOM == position && l.dateEffet <= reference;
                                                   }) != nullptr);
}

// This table is not keyed by act, so its rows are scanned one after the other through
// premiereLigne, without the retained act rows.
bool LectureDonnees::chercherModificationRegleAssociationNP(const Code& association, const Date& reference) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::chercherModificationRegleAssociationNP",
            "recherche d'une modification du coefficient d'une association non prevue");
  return bloc.fermerNombre(premiereLigne<ModificationRegleAssociationNonPrevue>(
                               table(IdTable::ModificationRegleAssociationNonPrevue), false, [&](const auto& l) {
                                 return l.codeAssociation == lecture::seul(association) && l.dateEffet <= reference;
                               }) != nullptr);
}

// Thresholds are identified by their position number alone, so the caller must pass the same
// position that was recorded in the row.
bool LectureDonnees::chercherModificationSeuil(unsigned short position, const Date& reference) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::chercherModificationSeuil", "recherche d'une modification de seuil");
  return bloc.fermerNombre(
      premiereLigne<ModificationSeuil>(table(IdTable::ModificationSeuil), false, [&](const auto& l) {
        return l.positionSeuil == position && l.dateEffet <= reference;
      }) != nullptr);
}

bool LectureDonnees::chercherModificationModificateur(const Code& modificateur, const Date& reference) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::chercherModificationModificateur",
            "recherche d'une modification de la valeur d'un modificateur");
  return bloc.fermerNombre(
      premiereLigne<ModificationModificateur>(table(IdTable::ModificationModificateur), false, [&](const auto& l) {
        return l.codeModificateur == lecture::seul(modificateur) && l.dateEffet <= reference;
      }) != nullptr);
}

// These rows carry no key to compare, so any row already in effect at the reference date is
// enough.
bool LectureDonnees::chercherModificationReductionNC(const Date& reference) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::chercherModificationReductionNC",
            "recherche d'une modification des valeurs non conventionnees");
  return bloc.fermerNombre(
      premiereLigne<ModificationNonConventionne>(table(IdTable::ModificationNonConventionne), false,
                                                 [&](const auto& l) { return l.dateEffet <= reference; }) != nullptr);
}

// Looks at act and activity only, so one recorded change holds for every phase. The test leaves
// out the act key because premiereLigneActe already limits the rows to that act.
bool LectureDonnees::chercherModificationCodeRegroupement(const Code& acte, const Code& activite,
                                                          const Date& reference) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::chercherModificationCodeRegroupement",
            "recherche d'une modification du code regroupement");
  char cle[TAILLE_CODE_ACTE];
  if (initBufferCode(acte, cle, sizeof cle) != CR_OK) return bloc.fermerNombre(false);
  return bloc.fermerNombre(
      premiereLigneActe<ModificationCodeRegroupement>(
          lignesActeRetenues_, table(IdTable::ModificationCodeRegroupement), cle, false,
          [&](const auto& l) { return l.codeActivite == premier(activite) && l.dateEffet <= reference; }) != nullptr);
}

namespace {

// The effect date of the latest recorded row in force at the reference date,
// or an unset date.
template <class L, class Test>
void dateDerniereModification(const Table* t, const Date& reference, Test test, Date& date) {
  // Reads from the end, so the last recorded row wins, not the one with the greatest date. With
  // rows dated 1 March then 1 January and a reference in June, the result is 1 January.
  const L* ligne = premiereLigne<L>(t, true, [&](const L& l) { return test(l) && l.dateEffet <= reference; });
  // The date is written in both cases, so a value left by the caller does not survive as if it had
  // been found.
  date = ligne != nullptr ? ligne->dateEffet : Date();
}

// The same for a table keyed by act.
template <class L, class Test>
void dateDerniereModificationActe(LectureDonnees::LignesActeRetenues& retenues, const Table* t, const char* cle,
                                  const Date& reference, Test test, Date& date) {
  // The reference date is tested together with the caller's condition: a newer row not yet in
  // effect is passed over and the scan goes on to older ones.
  const L* ligne =
      premiereLigneActe<L>(retenues, t, cle, true, [&](const L& l) { return test(l) && l.dateEffet <= reference; });
  date = ligne != nullptr ? ligne->dateEffet : Date();
}

}  // namespace

// Finding no change is not an error: the status is CR_OK and the date comes back unset, so callers
// must test the date. Only an act code too long for the key fails, with CR_PARAMETRE and the date
// untouched.
Statut LectureDonnees::rechercherDateModificationPrixUnitaire(const Code& acte, const Code& activite, const Code& phase,
                                                              const Date& reference, Date& date) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::rechercherDateModificationPrixUnitaire",
            "recherche de la date de modification du prix unitaire");
  lecture::tracerCode(TR_CONSULTATION, "Code acte", acte);
  lecture::tracerCode(TR_CONSULTATION, "Code activite", activite);
  lecture::tracerCode(TR_CONSULTATION, "Code phase", phase);
  lecture::tracerReference(TR_CONSULTATION, reference);
  char cle[TAILLE_CODE_ACTE];
  const Statut cr = initBufferCode(acte, cle, sizeof cle);
  if (cr != CR_OK) return bloc.fermer(cr);
  dateDerniereModificationActe<ModificationPrixUnitaire>(
      lignesActeRetenues_, table(IdTable::ModificationPrixUnitaire), cle, reference,
      [&](const auto& l) { return memePhase(l, cle, premier(activite), premier(phase)); }, date);
  return bloc.fermer(CR_OK);
}

// Follows the unit price search step for step on the supplement table, with the same meaning for
// an unset date.
Statut LectureDonnees::rechercherDateModificationSupplementCharges(const Code& acte, const Code& activite,
                                                                   const Code& phase, const Date& reference,
                                                                   Date& date) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::rechercherDateModificationSupplementCharges",
            "recherche de la date de modification du supplement de charge");
  lecture::tracerCode(TR_CONSULTATION, "Code acte", acte);
  lecture::tracerCode(TR_CONSULTATION, "Code activite", activite);
  lecture::tracerCode(TR_CONSULTATION, "Code phase", phase);
  lecture::tracerReference(TR_CONSULTATION, reference);
  char cle[TAILLE_CODE_ACTE];
  const Statut cr = initBufferCode(acte, cle, sizeof cle);
  if (cr != CR_OK) return bloc.fermer(cr);
  dateDerniereModificationActe<ModificationSupplementCharge>(
      lignesActeRetenues_, table(IdTable::ModificationSupplementCharge), cle, reference,
      [&](const auto& l) { return memePhase(l, cle, premier(activite), premier(phase)); }, date);
  return bloc.fermer(CR_OK);
}

// Adds the DOM position to the row condition, so that the date returned belongs to that position
// and not to a later change made for another one.
Statut LectureDonnees::rechercherDateModificationMajorationDOM(const Code& acte, const Code& activite,
                                                               const Code& phase, unsigned short position,
                                                               const Date& reference, Date& date) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::rechercherDateModificationMajorationDOM",
            "recherche de la date de modification de la majoration DOM");
  lecture::tracerCode(TR_CONSULTATION, "Code acte", acte);
  lecture::tracerCode(TR_CONSULTATION, "Code activite", activite);
  lecture::tracerCode(TR_CONSULTATION, "Code phase", phase);
  Trace::ecrire(TR_CONSULTATION, "Position DOM : %u", unsigned{position});
  lecture::tracerReference(TR_CONSULTATION, reference);
  char cle[TAILLE_CODE_ACTE];
  const Statut cr = initBufferCode(acte, cle, sizeof cle);
  if (cr != CR_OK) return bloc.fermer(cr);
  dateDerniereModificationActe<ModificationMajorationDOM>(
      lignesActeRetenues_, table(IdTable::ModificationMajorationDOM), cle, reference,
      [&](const auto& l) { return memePhase(l, cle, premier(activite), premier(phase)) && l.positionDOM == position; },
      date);
  return bloc.fermer(CR_OK);
}

// No act key has to be built here, so this search has no failure of its own and reports a missing
// change only through the unset date.
Statut LectureDonnees::rechercherDateModificationCoefficientAssociationNP(const Code& association,
                                                                          const Date& reference, Date& date) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::rechercherDateModificationCoefficientAssociationNP",
            "recherche de la date de modification du coefficient d'une association non prevue");
  lecture::tracerCode(TR_CONSULTATION, "Code association", association);
  lecture::tracerReference(TR_CONSULTATION, reference);
  dateDerniereModification<ModificationRegleAssociationNonPrevue>(
      table(IdTable::ModificationRegleAssociationNonPrevue), reference,
      [&](const auto& l) { return l.codeAssociation == lecture::seul(association); }, date);
  return bloc.fermer(CR_OK);
}

// Uses the same position and date conditions as chercherModificationSeuil, but from the end of the
// table, so as to give the date of the last recorded change.
Statut LectureDonnees::rechercherDateModificationSeuilExoTM(unsigned short position, const Date& reference,
                                                            Date& date) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::rechercherDateModificationSeuilExoTM",
            "recherche de la date de modification d'un seuil d'exoneration");
  Trace::ecrire(TR_CONSULTATION, "Position seuil : %u", unsigned{position});
  lecture::tracerReference(TR_CONSULTATION, reference);
  dateDerniereModification<ModificationSeuil>(
      table(IdTable::ModificationSeuil), reference, [&](const auto& l) { return l.positionSeuil == position; }, date);
  return bloc.fermer(CR_OK);
}

Statut LectureDonnees::rechercherDateModificationModificateur(const Code& modificateur, const Date& reference,
                                                              Date& date) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::rechercherDateModificationModificateur",
            "recherche de la date de modification d'un modificateur");
  lecture::tracerCode(TR_CONSULTATION, "Code modificateur", modificateur);
  lecture::tracerReference(TR_CONSULTATION, reference);
  dateDerniereModification<ModificationModificateur>(
      table(IdTable::ModificationModificateur), reference,
      [&](const auto& l) { return l.codeModificateur == lecture::seul(modificateur); }, date);
  return bloc.fermer(CR_OK);
}

Statut LectureDonnees::rechercherDateModificationNonConventionnes(const Date& reference, Date& date) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::rechercherDateModificationNonConventionnes",
            "recherche de la date de modification des valeurs non conventionnees");
  lecture::tracerReference(TR_CONSULTATION, reference);
  // The condition accepts every row, leaving the effect date as the only filter.
  dateDerniereModification<ModificationNonConventionne>(
      table(IdTable::ModificationNonConventionne), reference, [](const auto&) { return true; }, date);
  return bloc.fermer(CR_OK);
}

// Matches on the activity within the act's rows; as there is no phase parameter, the date applies
// to the activity as a whole.
Statut LectureDonnees::rechercherDateModificationCodeRegroupement(const Code& acte, const Code& activite,
                                                                  const Date& reference, Date& date) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::rechercherDateModificationCodeRegroupement",
            "recherche de la date de modification du code regroupement");
  lecture::tracerCode(TR_CONSULTATION, "Code acte", acte);
  lecture::tracerCode(TR_CONSULTATION, "Code activite", activite);
  lecture::tracerReference(TR_CONSULTATION, reference);
  char cle[TAILLE_CODE_ACTE];
  const Statut cr = initBufferCode(acte, cle, sizeof cle);
  if (cr != CR_OK) return bloc.fermer(cr);
  dateDerniereModificationActe<ModificationCodeRegroupement>(
      lignesActeRetenues_, table(IdTable::ModificationCodeRegroupement), cle, reference,
      [&](const auto& l) { return l.codeActivite == premier(activite); }, date);
  return bloc.fermer(CR_OK);
}

// Looks for the recorded creation of a grouping code. Unlike the searches above it takes no
// reference date, so a creation with a future effect date is returned too, and the first matching
// row is the one used.
Statut LectureDonnees::rechercherDateCreationCodeRegroupement(const Code& code, Date& date) {
  Bloc bloc(TR_CONSULTATION, "LectureDonnees::rechercherDateCreationCodeRegroupement",
            "recherche de la date de creation d'un code regroupement");
  lecture::tracerCode(TR_CONSULTATION, "Code regroupement", code);
  char cle[TAILLE_CODE_REGROUPEMENT];
  if (initBufferCode(code, cle, sizeof cle) != CR_OK) return bloc.fermer(CR_OK);
  const auto* ligne = premiereLigne<ModificationNouveauCodeRegroupement>(
      table(IdTable::ModificationNouveauCodeRegroupement), false,
      [&](const auto& l) { return std::memcmp(l.codeRegroupement.c, cle, sizeof cle) == 0; });
  if (ligne != nullptr) {
    date = ligne->dateEffet;
    lecture::tracerDate(TR_CONSULTATION, "Date de creation trouvee", date);
  } else {
    // A code absent from this table is an ordinary outcome: it is traced, and the unset date tells
    // the caller so.
    date = Date();
    Trace::ecrire(TR_CONSULTATION, "Code regroupement non trouve dans la table de modification");
  }
  return bloc.fermer(CR_OK);
}

// ---- looked up by the write access too

Statut LectureDonnees::chercherModificateur(const Code& modificateur, Modificateur** ligne, std::uint32_t* position) {
  // Binary search on one character, which requires the rows to be sorted by codeModificateur in
  // the order of comparerCaracteres. Whoever inserts a row must keep that order, or existing codes
  // stop being found.
  const Table* t = table(IdTable::Modificateur);
  const char cle = lecture::seul(modificateur);
  const auto trouve = lecture::rechercheDichotomique(t != nullptr ? t->lireNombreLignes() : 0, [&](std::uint32_t i) {
    return lecture::comparerCaracteres(cle, t->ligneDe<Modificateur>(i)->codeModificateur);
  });
  if (!trouve) {
    Trace::erreur(TR_CONSULTATION, "Code modificateur non trouve dans la table des modificateurs");
    return CR_CLE_ABSENTE;
  }
  *ligne = t->ligneDe<Modificateur>(*trouve);
  // The row number is optional: callers that need only the row pass a null pointer. Like the row
  // pointer, it is left untouched when the code is not found.
  if (position != nullptr) *position = *trouve;
  return CR_OK;
}

Statut LectureDonnees::chercherAssociationNP(const Code& association, AssociationNonPrevue** ligne,
                                             std::uint32_t* position) {
  // Works as chercherModificateur does, with rows that must be sorted by codeAssociation. The
  // pointer returned leads into the table itself, so a change made through it changes the table.
  const Table* t = table(IdTable::AssociationNonPrevue);
  const char cle = lecture::seul(association);
  const auto trouve = lecture::rechercheDichotomique(t != nullptr ? t->lireNombreLignes() : 0, [&](std::uint32_t i) {
    return lecture::comparerCaracteres(cle, t->ligneDe<AssociationNonPrevue>(i)->codeAssociation);
  });
  if (!trouve) {
    Trace::erreur(TR_CONSULTATION,
                  "Code 'Association Non Prevue' non trouve dans la table des associations non prevues");
    return CR_CLE_ABSENTE;
  }
  *ligne = t->ligneDe<AssociationNonPrevue>(*trouve);
  if (position != nullptr) *position = *trouve;
  return CR_OK;
}

}  // namespace tarifref
