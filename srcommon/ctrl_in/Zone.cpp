/*
 * Walks and builds a byte zone of groups and fields through one cursor, kept as offsets and sizes
 * for the current group and the current field. A step forward starts where the current item ends,
 * so the same two end offsets drive reading, searching and insertion. Reading decodes a coded
 * length, then checks it against the data or the enclosing group. Building needs a group first,
 * then its fields; each added field rewrites the group's coded length and may shift bytes already
 * written. Writers get their buffer from ecriture, which asserts that the zone owns one.
 */
#include "Zone.h"

#include <cstring>

#include <korva/longueur_codee.h>

#include "../basics/Assertion.h"
#include "../basics/Systeme.h"
#include "../basics/Trace.h"
#include "../types/Numeriques.h"

namespace tarifref {

namespace {

// Narrows a size for the %u of the traces, which takes an unsigned int and not a size_t. The
// result serves messages only, never an offset.
unsigned u(std::size_t v) { return static_cast<unsigned>(v); }

}  // namespace

// The data size stays 0 whatever the buffer size, so the new zone is empty and finZone() is true
// at once. A constructor returns no status: after a failed allocation lecture_ stays null, and the
// caller learns of it through ok().
Zone::Zone(std::size_t taille) {
  Trace::debut(TR_ZONE, "Zone::Zone : taille = %u", u(taille));
  const std::size_t octets = taille == 0 ? 1 : taille;
  void* bloc = nullptr;
  const Statut cr = Systeme::allouer(bloc, octets);
  if (cr == CR_OK) {
    tampon_ = static_cast<byte*>(bloc);
    lecture_ = tampon_;
    tailleBuffer_ = octets;
    positionnerDebut();
  }
  Trace::fin(TR_ZONE, "cr = 0x%04X", unsigned{cr});
}

// The data size equals the buffer size here, since the input is already complete. tampon_ stays
// null, which makes the zone read only and leaves the destructor nothing of the caller's to
// release.
Zone::Zone(const byte* buffer, std::size_t taille) : lecture_(buffer), tailleBuffer_(taille), tailleDonnees_(taille) {
  Trace::debut(TR_ZONE, "Zone::Zone : buffer = %p, taille = %u", static_cast<const void*>(buffer), u(taille));
  if (buffer != nullptr || taille != 0) positionnerDebut();
  Trace::fin(TR_ZONE, "ok() = %d", ok() ? 1 : 0);
}

Zone::~Zone() { Systeme::liberer(tampon_); }

// Gate of the building operations: a zone that wraps the caller's bytes, or whose buffer went out
// through ceder, has a null tampon_ and fails the second assertion.
byte* Zone::ecriture() {
  TR_ASSERT(ok());
  TR_ASSERT_TEXTE(tampon_ != nullptr, "zone de sortie");
  return tampon_;
}

// Clearing tampon_ is what passes ownership on: the destructor would otherwise release a block
// that the caller now holds.
byte* Zone::ceder() {
  byte* b = tampon_;
  tampon_ = nullptr;
  return b;
}

// Puts the cursor before the first group. With all sizes at 0 finGroupeCourant() is 0, so the next
// avancerGroupe decodes at offset 0 without a special case. Identifier 0 means no current group
// and rank 0 no current field.
void Zone::positionnerDebut() {
  identifiantGroupe_ = 0;
  positionGroupe_ = tailleEnteteGroupe_ = tailleContenuGroupe_ = 0;
  ordinalGroupe_ = 0;
  rangChamp_ = 0;
  positionChamp_ = tailleLongueurChamp_ = tailleChamp_ = 0;
  ordinalChamp_ = 0;
}

// Groups are crossed by their lengths alone; only the fields of the last one are walked. In an
// empty zone neither loop runs and the result is CR_OK with no current group.
Statut Zone::positionnerFin() {
  TR_ASSERT(ok());
  std::uint16_t identifiant = 0;
  while (!finZone()) {
    const Statut cr = avancerGroupe(identifiant, false);
    if (cr != CR_OK) return cr;
  }
  while (!finGroupe()) {
    const Statut cr = avancerChamp();
    if (cr != CR_OK) return cr;
  }
  return CR_OK;
}

// ---- coded lengths

std::size_t Zone::calculerTailleLongueur(std::size_t longueur) { return korva::taille_longueur(longueur); }

// A field costs its data plus its coded length: 200 bytes of data need a two-byte length, so 202
// in all.
std::size_t Zone::calculerTailleChamp(std::size_t longueur) { return longueur + calculerTailleLongueur(longueur); }

std::size_t Zone::calculerTailleGroupe(std::size_t longueurChamps) {
  return longueurChamps + calculerTailleLongueur(longueurChamps) + 2;
}

// Sums the full size of each field, then adds the group header. For data sizes 3 and 200 the
// fields take 4 and 202, the content is 206, its coded length takes 2 bytes and the identifier 2,
// giving 210.
std::size_t Zone::calculerTailleGroupe(std::initializer_list<std::size_t> champs) {
  std::size_t total = 0;
  for (std::size_t l : champs) total += calculerTailleChamp(l);
  return calculerTailleGroupe(total);
}

// Writes over what stands at the offset and moves nothing, so the caller must have made room for
// the whole coded length beforehand.
std::size_t Zone::coderLongueur(std::size_t longueur, std::size_t position) {
  byte* b = ecriture();
  const std::size_t taille = calculerTailleLongueur(longueur);
  TR_ASSERT(position + taille <= tailleBuffer_);
  korva::ecrire_longueur(longueur, static_cast<unsigned>(taille), b + position);
  return taille;
}

std::size_t Zone::coderEnteteGroupe(std::uint16_t identifiant, std::size_t longueur, std::size_t position) {
  byte* b = ecriture();
  TR_ASSERT(position + 2 <= tailleBuffer_);
  b[position] = static_cast<byte>(identifiant >> 8);
  b[position + 1] = static_cast<byte>(identifiant);
  return 2 + coderLongueur(longueur, position + 2);
}

// Decodes within the buffer size, not the data size; the callers then compare the result with the
// data or the group. The bytes 0x82 0x01 0x2C give longueur 300 and taille 3. Both outputs are
// written only on CR_OK.
Statut Zone::decoderLongueur(std::size_t& longueur, std::size_t& taille, std::size_t position) const {
  TR_ASSERT(ok());
  // Must come first: the reads below, even those of the error messages, take the byte at this
  // offset.
  if (position >= tailleBuffer_) {
    Trace::erreur(TR_ZONE, "Buffer trop petit pour coder la longueur (%u) (tailleBuffer = %u).", 0u, u(tailleBuffer_));
    return CR_ZONE_MAL_FORMEE;
  }
  std::uint32_t valeur = 0;
  unsigned octets = 0;
  switch (korva::lire_longueur(lecture_ + position, tailleBuffer_ - position, valeur, octets)) {
    case korva::LectureLongueur::kOk:
      longueur = valeur;
      taille = octets;
      return CR_OK;
    case korva::LectureLongueur::kTropDOctets:
      Trace::erreur(TR_ZONE, "Nombre d'octets pour coder la longueur (%u) > %d.",
                    korva::octets_apres_marque(lecture_[position]), static_cast<int>(korva::kOctetsLongueurMax));
      return CR_ZONE_MAL_FORMEE;
    case korva::LectureLongueur::kTronquee:
      break;
  }
  Trace::erreur(TR_ZONE, "Buffer trop petit pour coder la longueur (%u) (tailleBuffer = %u).",
                korva::octets_apres_marque(lecture_[position]), u(tailleBuffer_));
  return CR_ZONE_MAL_FORMEE;
}

Statut Zone::decoderEnteteGroupe(std::uint16_t& identifiant, std::size_t& longueur, std::size_t& tailleEntete,
                                 std::size_t position) const {
  TR_ASSERT(ok());
  // A header needs at least three bytes, two for the identifier and one for the length. Testing
  // the offset first keeps the unsigned subtraction from wrapping.
  if (position >= tailleBuffer_ || tailleBuffer_ - position <= 2) {
    Trace::erreur(TR_ZONE, "Buffer trop petit pour coder l'identifiant (tailleBuffer = %u).", u(tailleBuffer_));
    return CR_ZONE_MAL_FORMEE;
  }
  identifiant = static_cast<std::uint16_t>(lecture_[position] << 8 | lecture_[position + 1]);
  std::size_t tailleLongueur = 0;
  const Statut cr = decoderLongueur(longueur, tailleLongueur, position + 2);
  if (cr != CR_OK) return cr;
  tailleEntete = tailleLongueur + 2;
  return CR_OK;
}

// ---- walking

Statut Zone::avancerGroupe(std::uint16_t& identifiant, bool parcourirChamps) {
  if (finZone()) {
    Trace::erreur(TR_ZONE, "Fin de la zone atteinte.");
    return CR_ZONE_FIN;
  }
  // Checks the fields left in the group being quitted, not those of the group reached. Without it
  // a malformed field there goes unnoticed, since the group is crossed by its length.
  if (parcourirChamps) {
    while (!finGroupe()) {
      const Statut cr = avancerChamp();
      if (cr != CR_OK) return cr;
    }
  }
  const std::size_t position = finGroupeCourant();
  ++ordinalGroupe_;
  std::uint16_t id = 0;
  std::size_t contenu = 0;
  std::size_t entete = 0;
  const Statut cr = decoderEnteteGroupe(id, contenu, entete, position);
  if (cr != CR_OK) return cr;
  identifiantGroupe_ = id;
  positionGroupe_ = position;
  tailleEnteteGroupe_ = entete;
  tailleContenuGroupe_ = contenu;
  // The field cursor becomes an empty field at the start of the content, so that finChamp() gives
  // the offset of the first field to the next avancerChamp.
  rangChamp_ = 0;
  positionChamp_ = position + entete;
  tailleLongueurChamp_ = tailleChamp_ = 0;
  // Compared by subtraction: a crafted length must not wrap the end.
  if (position + entete > tailleDonnees_ || contenu > tailleDonnees_ - position - entete) {
    Trace::erreur(TR_ZONE, "La taille du groupe (%u) dépasse la taille des données.", u(contenu));
    return CR_ZONE_MAL_FORMEE;
  }
  // Given out only once the group is known to end within the data; on any failure of this step the
  // caller's identifier keeps its former value.
  identifiant = id;
  return CR_OK;
}

// A failure part-way does not bring the cursor back: the groups already crossed stay crossed.
Statut Zone::avancerGroupeSuivant(std::uint16_t& identifiant, int nombre, bool parcourirChamps) {
  TR_ASSERT(ok());
  TR_ASSERT(nombre > 0);
  for (int i = 0; i < nombre; ++i) {
    const Statut cr = avancerGroupe(identifiant, parcourirChamps);
    if (cr != CR_OK) return cr;
  }
  return CR_OK;
}

Statut Zone::avancerChamp() {
  if (finGroupe()) {
    Trace::erreur(TR_ZONE, "Fin du groupe atteinte.");
    return CR_ZONE_FIN;
  }
  // The end of the current field is the start of the next one. It has to be computed before the
  // sizes are replaced, as it depends on them.
  positionChamp_ = finChamp();
  ++rangChamp_;
  ++ordinalChamp_;
  std::size_t longueur = 0;
  std::size_t prefixe = 0;
  const Statut cr = decoderLongueur(longueur, prefixe, positionChamp_);
  if (cr != CR_OK) return cr;
  tailleLongueurChamp_ = prefixe;
  tailleChamp_ = longueur;
  const std::size_t fin = finGroupeCourant();
  // The first test ensures that the subtraction in the second cannot wrap. A field of 10 bytes
  // with a one-byte length, starting 8 bytes before the group's end, fails since 10 exceeds 7.
  if (positionChamp_ + prefixe > fin || longueur > fin - positionChamp_ - prefixe) {
    Trace::erreur(TR_ZONE, "La taille du champ (%u) dépasse la taille du groupe.", u(longueur));
    // The field must not be taken as lying inside its group.
    tailleLongueurChamp_ = tailleChamp_ = 0;
    // With the cursor on the group's end finGroupe() is true, so another step within this group
    // yields CR_ZONE_FIN instead of decoding the bytes again.
    positionChamp_ = fin;
    return CR_ZONE_MAL_FORMEE;
  }
  return CR_OK;
}

// The pointer given leads into the zone's own buffer, past the coded length; nothing is copied, so
// it lasts no longer than that buffer. The outputs are written only when all the steps succeed.
Statut Zone::avancerChampSuivant(std::uint16_t& rang, const byte*& donnees, std::size_t& taille, std::uint16_t nombre) {
  TR_ASSERT(ok());
  for (std::uint16_t i = 0; i < nombre; ++i) {
    const Statut cr = avancerChamp();
    if (cr != CR_OK) return cr;
  }
  rang = rangChamp_;
  donnees = lecture_ + positionChamp_ + tailleLongueurChamp_;
  taille = tailleChamp_;
  return CR_OK;
}

Statut Zone::rechercherGroupe(std::uint16_t identifiant, std::uint16_t occurrence) {
  positionnerDebut();
  return rechercherGroupeSuivant(identifiant, occurrence);
}

// The search starts after the current group, which is itself not counted. Seeking the second group
// 7 among 7, 5 from the start finds one and ends with CR_ZONE_OCCURRENCE; seeking any group 9
// there gives CR_ZONE_FIN.
Statut Zone::rechercherGroupeSuivant(std::uint16_t identifiant, std::uint16_t nombre) {
  TR_ASSERT(ok());
  TR_ASSERT(nombre > 0);
  for (std::uint16_t k = 1; k <= nombre; ++k) {
    std::uint16_t id = 0;
    do {
      const Statut cr = avancerGroupe(id, false);
      if (cr == CR_ZONE_FIN && k > 1) return CR_ZONE_OCCURRENCE;
      if (cr != CR_OK) return cr;
    } while (id != identifiant);
  }
  return CR_OK;
}

Statut Zone::rechercherChamp(std::uint16_t identifiant, std::uint16_t occurrenceGroupe, std::uint16_t numero,
                             const byte*& donnees, std::size_t& taille) {
  TR_ASSERT(occurrenceGroupe > 0);
  TR_ASSERT(numero > 0);
  Trace::debut(TR_ZONE, "Zone::rechercherChamp : identifiant = %u, occurrenceGroupe = %u, numero = %u",
               unsigned{identifiant}, unsigned{occurrenceGroupe}, unsigned{numero});
  Statut cr = rechercherGroupe(identifiant, occurrenceGroupe);
  std::uint16_t rang = 0;
  // rechercherGroupe leaves the cursor before the group's first field, so moving `numero` fields
  // on lands on that field. A group with fewer fields gives CR_ZONE_FIN.
  if (cr == CR_OK) cr = avancerChampSuivant(rang, donnees, taille, numero);
  Trace::fin(TR_ZONE, "cr = 0x%04X, donnees = %p, longueur = %u", unsigned{cr},
             cr == CR_OK ? static_cast<const void*>(donnees) : nullptr, cr == CR_OK ? u(taille) : 0u);
  return cr;
}

Statut Zone::lireChampCourant(std::uint16_t& identifiant, std::uint16_t& rang, const byte*& donnees,
                              std::size_t& taille) const {
  TR_ASSERT(ok());
  if (rangChamp_ == 0) {
    Trace::erreur(TR_ZONE, "champ courant invalide.");
    return CR_ZONE_FIN;
  }
  identifiant = identifiantGroupe_;
  rang = rangChamp_;
  donnees = lecture_ + positionChamp_ + tailleLongueurChamp_;
  taille = tailleChamp_;
  return CR_OK;
}

Statut Zone::lireGroupeSuivant(std::uint16_t& identifiant) const {
  TR_ASSERT(ok());
  if (finZone()) {
    Trace::erreur(TR_ZONE, "Fin de la zone atteinte.");
    return CR_ZONE_FIN;
  }
  std::size_t contenu = 0;
  std::size_t entete = 0;
  return decoderEnteteGroupe(identifiant, contenu, entete, finGroupeCourant());
}

// The call with one argument only peeks; avancerGroupe then moves the cursor. The occurrence is
// counted afresh from offset 0 at each call, so the cost grows with the position in the zone.
Statut Zone::lireGroupeSuivant(std::uint16_t& identifiant, std::uint16_t& occurrence) {
  Statut cr = lireGroupeSuivant(identifiant);
  if (cr == CR_OK) cr = avancerGroupe(identifiant, false);
  if (cr != CR_OK) return cr;
  // The groups from the start up to this one were all walked already.
  occurrence = 0;
  std::size_t position = 0;
  // The bound includes the group just reached, which therefore counts itself. With identifiers 5,
  // 7, 5, moving onto the third gives occurrence 2. A header takes at least three bytes, so the
  // offset grows at each turn.
  while (position <= positionGroupe_) {
    std::uint16_t id = 0;
    std::size_t contenu = 0;
    std::size_t entete = 0;
    if (decoderEnteteGroupe(id, contenu, entete, position) != CR_OK) break;
    if (id == identifiant) ++occurrence;
    position += entete + contenu;
  }
  return CR_OK;
}

// ---- building

Statut Zone::ajouterGroupe(std::uint16_t identifiant) {
  // Identifier 0 is reserved by the cursor as the mark of no current group, and ajouterChamp would
  // refuse to fill such a group.
  TR_ASSERT_TEXTE(identifiant > 0, "identifiant > 0");
  byte* b = ecriture();
  Trace::debut(TR_ZONE, "Zone::ajouterGroupe : identifiant = %u", unsigned{identifiant});
  Statut cr = CR_OK;
  // An empty group takes three bytes: two of identifier and one for the coded length 0.
  if (tailleDonnees_ + 3 > tailleBuffer_) {
    Trace::erreur(TR_ZONE, "buffer plein (tailleBuffer = %u).", u(tailleBuffer_));
    cr = CR_ZONE_PLEINE;
  } else {
    // Without a current group the new one goes to the front, ahead of any groups present;
    // otherwise it goes right after the current group, and the groups behind move three bytes on.
    const std::size_t insertion = identifiantGroupe_ == 0 ? 0 : finGroupeCourant();
    if (insertion < tailleDonnees_) std::memmove(b + insertion + 3, b + insertion, tailleDonnees_ - insertion);
    coderEnteteGroupe(identifiant, 0, insertion);
    identifiantGroupe_ = identifiant;
    positionGroupe_ = insertion;
    tailleEnteteGroupe_ = 3;
    tailleContenuGroupe_ = 0;
    ++ordinalGroupe_;
    rangChamp_ = 0;
    positionChamp_ = insertion + 3;
    tailleLongueurChamp_ = tailleChamp_ = 0;
    tailleDonnees_ += 3;
  }
  Trace::fin(TR_ZONE, "cr = 0x%04X, tailleDonnees = %u", unsigned{cr}, u(tailleDonnees_));
  return cr;
}

Statut Zone::ajouterChamp(const byte* donnees, std::size_t longueur) {
  byte* b = ecriture();
  TR_ASSERT(donnees != nullptr || longueur == 0);
  Trace::debut(TR_ZONE, "Zone::ajouterChamp : donnees = %p, longueur = %u", static_cast<const void*>(donnees),
               u(longueur));
  Statut cr = CR_OK;
  if (identifiantGroupe_ == 0) {
    Trace::erreur(TR_ZONE, "groupe courant invalide.");
    cr = CR_ZONE_SANS_GROUPE;
  } else {
    const std::size_t octetsChamp = calculerTailleChamp(longueur);
    // Growth of the group's own coded length caused by this field. With 125 bytes of content, a
    // field of 4 data bytes takes 5; the content becomes 130, its length passes from one byte to
    // two, and d is 1, so the zone grows by 6.
    const std::size_t d =
        calculerTailleLongueur(tailleContenuGroupe_ + octetsChamp) - calculerTailleLongueur(tailleContenuGroupe_);
    // The data never exceed the buffer, so this subtraction cannot wrap. The test comes before any
    // byte moves, hence a full buffer leaves the zone as it was.
    if (d + octetsChamp > tailleBuffer_ - tailleDonnees_) {
      Trace::erreur(TR_ZONE, "buffer plein (tailleBuffer = %u).", u(tailleBuffer_));
      cr = CR_ZONE_PLEINE;
    } else {
      std::size_t insertion = finChamp();
      // What follows the insertion point moves first, by the full growth. Were the group's earlier
      // fields shifted first, they would overwrite its first d bytes.
      if (insertion < tailleDonnees_)
        std::memmove(b + insertion + d + octetsChamp, b + insertion, tailleDonnees_ - insertion);
      if (d != 0) {
        // The group's coded length grows: its fields before the new one move on.
        const std::size_t debutContenu = positionGroupe_ + tailleEnteteGroupe_;
        std::memmove(b + debutContenu + d, b + debutContenu, insertion - debutContenu);
        tailleEnteteGroupe_ += d;
        insertion += d;
      }
      tailleContenuGroupe_ += octetsChamp;
      // Rewritten once the content has its new size and room was made; the offset skips the two
      // identifier bytes, which do not change.
      coderLongueur(tailleContenuGroupe_, positionGroupe_ + 2);
      positionChamp_ = insertion;
      ++rangChamp_;
      ++ordinalChamp_;
      tailleLongueurChamp_ = coderLongueur(longueur, positionChamp_);
      tailleChamp_ = longueur;
      if (longueur != 0) std::memcpy(b + positionChamp_ + tailleLongueurChamp_, donnees, longueur);
      tailleDonnees_ += d + octetsChamp;
    }
  }
  Trace::fin(TR_ZONE, "cr = 0x%04X, tailleDonnees = %u", unsigned{cr}, u(tailleDonnees_));
  return cr;
}

Statut Zone::ajouterChamp(const TypeSimple& valeur) {
  std::size_t longueur = 0;
  const std::unique_ptr<byte[]> octets = valeur.lireBytes(longueur);
  // A null result has two meanings, told apart by estRenseigne(): an unset value goes on to become
  // an empty field, while a set value without bytes is an error.
  if (!octets && valeur.estRenseigne()) {
    // A negative amount or coefficient read from the referential has no zone
    // form: the data are malformed. Anything else is an allocation failure.
    const auto* flottant = dynamic_cast<const Flottant*>(&valeur);
    if (flottant != nullptr && flottant->lireValeur() < 0) {
      Trace::erreur(TR_ZONE, "Valeur negative dans les donnees du referentiel.");
      return CR_FORMAT_REF;
    }
    Trace::erreur(TR_ZONE, "Conversion d'un type simple en un champ d'octets impossible.");
    return CR_MEMOIRE;
  }
  static const byte vide = 0;
  return ajouterChamp(octets ? octets.get() : &vide, octets ? longueur : 0);
}

// The size must match because the bytes are replaced in place: neither the coded lengths nor the
// following fields are touched.
Statut Zone::modifierChamp(const byte* donnees, std::size_t longueur) {
  byte* b = ecriture();
  Trace::debut(TR_ZONE, "Zone::modifierChamp : donnees = %p, longueur = %u", static_cast<const void*>(donnees),
               u(longueur));
  Statut cr = CR_OK;
  if (rangChamp_ == 0) {
    Trace::erreur(TR_ZONE, "champ courant invalide.");
    cr = CR_ZONE_FIN;
  } else if (longueur != tailleChamp_) {
    Trace::erreur(TR_ZONE, "longueur des données différente de longueur du champ (%u).", u(tailleChamp_));
    cr = CR_ZONE_TAILLE_CHAMP;
  } else if (longueur != 0) {
    std::memcpy(b + positionChamp_ + tailleLongueurChamp_, donnees, longueur);
  }
  Trace::fin(TR_ZONE, "cr = 0x%04X", unsigned{cr});
  return cr;
}

// The cursor survives the change of block since it holds offsets, but field pointers given out
// earlier do not. The old block is released only after the copy, so a failed allocation leaves the
// zone unchanged.
Statut Zone::redimensionner(std::size_t nouvelleTaille) {
  byte* ancien = ecriture();
  if (nouvelleTaille < tailleDonnees_) {
    Trace::erreur(TR_ZONE, "Nouvelle taille (%u) inférieure à la taille des données (%u).", u(nouvelleTaille),
                  u(tailleDonnees_));
    return CR_MEMOIRE_SYSTEME;
  }
  void* bloc = nullptr;
  const Statut cr = Systeme::allouer(bloc, nouvelleTaille);
  if (cr != CR_OK) return cr;
  if (tailleDonnees_ != 0) std::memcpy(bloc, ancien, tailleDonnees_);
  Systeme::liberer(ancien);
  tampon_ = static_cast<byte*>(bloc);
  lecture_ = tampon_;
  tailleBuffer_ = nouvelleTaille == 0 ? 1 : nouvelleTaille;
  return CR_OK;
}

// ---- trace

void Zone::dump() {
  Trace::ecrire(TR_ZONE, "Zone::dump : buffer = %p, tailleBuffer = %u, tailleDonnees = %u",
                static_cast<const void*>(lecture_), u(tailleBuffer_), u(tailleDonnees_));
  if (!ok()) return;
  // The dump walks with the zone's own cursor and does not restore it: afterwards a caller that
  // was reading or building must position itself again. A malformed group or field ends the dump
  // early.
  positionnerDebut();
  while (!finZone()) {
    std::uint16_t id = 0;
    if (avancerGroupe(id, false) != CR_OK) return;
    Trace::ecrire(TR_ZONE, "%u - Groupe %u (l=%u) {", unsigned{ordinalGroupe_}, unsigned{id}, u(tailleContenuGroupe_));
    while (!finGroupe()) {
      if (avancerChamp() != CR_OK) return;
      const std::string texte = dumpChamp(lecture_ + positionChamp_ + tailleLongueurChamp_, tailleChamp_);
      Trace::ecrire(TR_ZONE, "  %u - Champ %u (l=%u) = %s", unsigned{ordinalChamp_}, unsigned{rangChamp_},
                    u(tailleChamp_), texte.c_str());
    }
    Trace::ecrire(TR_ZONE, "}");
  }
}

// The cut text with its dots is n characters long: for n = 60, a field of 100 bytes gives 57 bytes
// and "...". For n below 3 a longer field gives the dots alone, as n - 3 would wrap.
std::string Zone::dumpChamp(const byte* donnees, std::size_t taille, std::size_t n) {
  TR_ASSERT(n < 255);
  const char* c = reinterpret_cast<const char*>(donnees);
  if (taille > n) return std::string(c, n < 3 ? 0 : n - 3) + "...";
  return std::string(c, taille);
}

}  // namespace tarifref
