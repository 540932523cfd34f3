// Output-zone engine. Inside, a position is turned into a linear offset over
// the blocks laid end to end; every operation works on linear offsets and
// turns them back into (offset, block) positions at the end.
#include "zdata.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <korva/longueur_codee.h>
#include <korva/position.h>

#include "trace.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 3;

// The blocks of a matrix laid end to end, addressed by linear offsets.
class BlocsBoutABout {
 public:
  // The matrix is held by reference and must outlive this object. Its total is summed once, so
  // block sizes must not change meanwhile. Without blocks the total stays 0, and no position is
  // valid.
  explicit BlocsBoutABout(const T_MatriceZData& m) : m_(m) {
    total_ = 0;
    if (m.sNbZData > 0 && m.TZData && m.TTailleZone)
      for (int i = 0; i < m.sNbZData; ++i) total_ += m.TTailleZone[i];
  }
  uint64_t total() const { return total_; }
  bool blocs() const { return m_.sNbZData > 0 && m_.TZData && m_.TTailleZone; }

  // A position is valid when its block exists and its offset is not past the block.
  bool valide(const T_PositionMatrice& p) const {
    // The end of a block is accepted as well as the start of the next one: with blocks of 10 and
    // 20 bytes, (10, block 0) and (0, block 1) both give linear offset 10.
    return blocs() && p.usIndiceMatrice < m_.sNbZData && p.szPosDansMatrice <= m_.TTailleZone[p.usIndiceMatrice];
  }
  uint64_t lin(const T_PositionMatrice& p) const {
    uint64_t o = 0;
    for (int i = 0; i < p.usIndiceMatrice; ++i) o += m_.TTailleZone[i];
    return o + p.szPosDansMatrice;
  }
  // The end of a block is offset 0 of the next one; past every block stays at
  // the end of the last.
  T_PositionMatrice pos(uint64_t o) const {
    T_PositionMatrice p;
    if (!blocs()) return p;
    // With blocks of 10 and 20 bytes, 10 gives offset 0 of block 1. 30 leaves 20 after block 0 and
    // gives offset 20 of block 1, the end of the data; 35 is cut back to the same place.
    for (int i = 0; i < m_.sNbZData; ++i) {
      const uint32_t t = m_.TTailleZone[i];
      if (o < t || i == m_.sNbZData - 1) {
        p.usIndiceMatrice = static_cast<uint16_t>(i);
        p.szPosDansMatrice = static_cast<uint32_t>(std::min<uint64_t>(o, t));
        return p;
      }
      o -= t;
    }
    return p;
  }
  // There is no bound on the block index: o must be below total(), which callers establish first.
  // Empty blocks are stepped over. The blocks are walked again for each byte, which lets a field
  // straddle two blocks.
  unsigned char& at(uint64_t o) const {
    for (int i = 0;; ++i) {
      if (o < m_.TTailleZone[i]) return m_.TZData[i][o];
      o -= m_.TTailleZone[i];
    }
  }
  void lire(uint64_t o, unsigned char* dst, uint64_t n) const {
    for (uint64_t k = 0; k < n; ++k) dst[k] = at(o + k);
  }
  void ecrire(uint64_t o, const unsigned char* src, uint64_t n) const {
    for (uint64_t k = 0; k < n; ++k) at(o + k) = src[k];
  }
  // Moves [from, end) right by n (callers have checked the room) and zeroes the gap.
  void decaler(uint64_t from, uint64_t end, uint64_t n) const {
    // Copies from the last byte down because the two ranges can overlap; going upwards would
    // overwrite bytes not yet moved. With from 4, end 7 and n 2, bytes 6, 5 and 4 go to 8, 7 and
    // 6, then 4 and 5 are zeroed.
    for (uint64_t k = end; k > from; --k) at(k - 1 + n) = at(k - 1);
    for (uint64_t k = 0; k < n; ++k) at(from + k) = 0;
  }

 private:
  const T_MatriceZData& m_;
  uint64_t total_;
};

uint8_t taille_code(uint64_t lg) { return static_cast<uint8_t>(korva::taille_longueur(lg)); }

// Reads a coded length at linear offset o. A zero byte reads as no length at
// all (nb = 0): the zero-filled rest of an output matrix.
[[nodiscard]] uint16_t lire_longueur(const BlocsBoutABout& z, uint64_t o, uint32_t& lg, uint8_t& nb) {
  lg = 0;
  nb = 0;
  if (o >= z.total()) return kErreurFormat;
  const unsigned char premier = z.at(o);
  // Success with nb = 0, so callers that must step over a physical zero length byte have to count
  // it themselves.
  if (premier == 0) return 0;
  unsigned taille = 0;
  // The reader fetches bytes through the lambda, so a length may straddle two blocks, and it is
  // told how many bytes are left.
  switch (korva::lire_longueur([&z, o](unsigned i) { return z.at(o + i); }, z.total() - o, lg, taille)) {
    case korva::LectureLongueur::kOk:
      nb = static_cast<uint8_t>(taille);
      return 0;
    case korva::LectureLongueur::kTropDOctets:
      tracer_erreur(kSousModule, "Nombre d'octets pour coder la longueur (%u) > %d => ERREUR",
                    korva::octets_apres_marque(premier), static_cast<int>(korva::kOctetsLongueurMax));
      return kErreurFormat;
    case korva::LectureLongueur::kTronquee:
      break;
  }
  return kErreurFormat;
}

// Writes lg in exactly `taille` bytes when given (at least the shortest
// form): a length already coded in a longer form than needed keeps that form's
// size when it is rewritten, so no stray byte of the old form stays behind and
// nothing after it moves.
void ecrire_longueur(const BlocsBoutABout& z, uint64_t o, uint32_t lg, uint8_t taille = 0) {
  unsigned char c[korva::kTailleLongueurMax];
  const unsigned court = korva::taille_longueur(lg);
  // If the shortest form takes 1 byte and the old form took 2, 2 bytes are written; a size of 0,
  // or one above the maximum, falls back to the shortest form. Callers have already made room for
  // the n bytes.
  const unsigned n = taille > court && taille <= korva::kTailleLongueurMax ? taille : court;
  korva::ecrire_longueur(lg, n, c);
  z.ecrire(o, c, n);
}

bool place(const BlocsBoutABout& z, uint64_t fin, uint64_t n) {
  // Testing fin against the total first keeps the subtraction from wrapping. Adding 0 bytes at the
  // very end is accepted.
  if (z.total() < fin || z.total() - fin < n) {
    tracer_erreur(kSousModule, "Pas assez de place pour ajouter les %lu octets a ajouter",
                  static_cast<unsigned long>(n));
    return false;
  }
  return true;
}

// Field `rang` (from 1; 0 = the group's contents) of the group whose
// identifier stands at linear offset g.
[[nodiscard]] uint16_t champ_du_groupe(const BlocsBoutABout& z, uint64_t g, uint16_t rang, uint64_t& data, uint32_t& lg,
                                       uint64_t* posLg = nullptr, uint8_t* nbLg = nullptr) {
  // A group is a two-byte identifier, a coded length, then its fields, each a coded length
  // followed by its data. Fields have no index, so a rank is reached by stepping over those before
  // it.
  uint32_t lgGroupe = 0;
  uint8_t nbGroupe = 0;
  if (z.total() - std::min(z.total(), g) < 2) return kErreurFormat;
  if (uint16_t r = lire_longueur(z, g + 2, lgGroupe, nbGroupe)) return r;
  const uint64_t debut = g + 2 + nbGroupe;
  if (z.total() - debut < lgGroupe) return kErreurFormat;
  if (rang == 0) {
    data = debut;
    lg = lgGroupe;
    return 0;
  }
  const uint64_t finGroupe = debut + lgGroupe;
  uint64_t o = debut;
  // With one-byte lengths, contents from 3 to 10 and fields of 2 and 3 bytes, rank 2 goes from
  // offset 3 to 3 + 1 + 2 = 6 and finds its data at 7. nf is at least 1, so each turn moves
  // forward and the walk ends.
  for (uint16_t i = 1;; ++i) {
    if (o >= finGroupe) return kErreur;  // fewer fields than asked
    uint32_t f = 0;
    uint8_t nf = 0;
    if (uint16_t r = lire_longueur(z, o, f, nf)) return r;
    if (nf == 0) nf = 1;  // a length 0 still takes one byte
    if (finGroupe - o < static_cast<uint64_t>(nf) + f) return kErreur;
    if (i == rang) {
      data = o + nf;
      lg = f;
      if (posLg) *posLg = o;
      // Reports 1, not 0, for an empty field: usMANInsertSegmentDansDataOut needs the size that
      // the length physically takes.
      if (nbLg) *nbLg = nf;
      return 0;
    }
    o += nf + f;
  }
}

// Steps over the group at g: its end, or an error when it runs past the data.
[[nodiscard]] uint16_t fin_groupe(const BlocsBoutABout& z, uint64_t g, uint64_t& suivant, uint16_t& id) {
  if (z.total() - std::min(z.total(), g) < 2) return 1;
  id = static_cast<uint16_t>((z.at(g) << 8) | z.at(g + 1));
  uint32_t lg = 0;
  uint8_t nb = 0;
  // An identifier that fills the last two bytes has no length byte to read; it passes as an empty
  // group ending at the end of the data.
  if (g + 2 >= z.total()) {
    suivant = g + 2;
    return 0;
  }
  if (uint16_t r = lire_longueur(z, g + 2, lg, nb)) return r;
  suivant = g + 2 + nb + lg;
  return 0;
}

// Zero-filled rest of an output matrix: identifier 0 ends the groups.
bool fin_des_donnees(const BlocsBoutABout& z, uint64_t g) {
  return z.total() - std::min(z.total(), g) < 2 || (z.at(g) == 0 && z.at(g + 1) == 0);
}

// How a walk of the groups ended.
enum class FinParcours {
  kArrete,         // the visitor stopped it at `groupe`
  kFinDesGroupes,  // identifier 0 or the end of the data, at `groupe`
  kDebordement,    // the group at `groupe` runs past the data
  kErreur,         // `cr` from fin_groupe (1: an identifier cut short)
};
struct Parcours {
  FinParcours fin;
  uint64_t groupe;
  uint16_t cr;
};

// Walks the groups from the start of the data, calling visite(g, id) for each
// group at linear offset g until it answers true.
template <class Visite>
Parcours parcourir_groupes(const BlocsBoutABout& z, Visite&& visite) {
  uint64_t g = 0;
  while (!fin_des_donnees(z, g)) {
    uint64_t suivant = 0;
    uint16_t id = 0;
    if (uint16_t r = fin_groupe(z, g, suivant, id)) return {FinParcours::kErreur, g, r};
    // The visitor is asked before the overflow test, so a search can stop on a last group whose
    // length runs past the data; champ_du_groupe refuses that group if its fields are then read.
    if (visite(g, id)) return {FinParcours::kArrete, g, 0};
    if (suivant > z.total()) return {FinParcours::kDebordement, g, 0};
    g = suivant;
  }
  return {FinParcours::kFinDesGroupes, g, 0};
}

// The failure of a search for a mandatory group: its position code, or the
// format error that stopped the walk.
[[nodiscard]] uint16_t groupe_absent(const Parcours& p, uint16_t usIdGroupe) {
  // The end of the groups, a group running past the data and a cut identifier are reported alike,
  // as the mandatory group missing, with its identifier in the code.
  if (p.fin == FinParcours::kErreur && p.cr != 1) return p.cr;
  return korva::position(korva::kPosGroupeObligatoire, usIdGroupe);
}

// The data of a field at linear offset e, from a buffer or from the input
// matrix, padded by `manque` bytes as its kind wants: zeros before a number,
// blanks after a text, zeros after a 12-figure date. Returns the new end.
uint64_t ecrire_donnees(const BlocsBoutABout& z, uint64_t e, const BlocsBoutABout* in, uint64_t oIn,
                        const unsigned char* buffer, uint32_t lgDonnees, uint32_t manque, uint8_t type) {
  // For an expected size of 5, the number "42" becomes "00042" and the text "42" becomes "42" and
  // three blanks. The date "20240131" of kind kTypeDate12 becomes "202401310000".
  if (manque && type == kTypeNumerique) {
    tracer(kSousModule, "Ajoute %lu 0x30 avant le champ", static_cast<unsigned long>(manque));
    for (uint32_t k = 0; k < manque; ++k) z.at(e++) = '0';
  }
  for (uint32_t k = 0; k < lgDonnees; ++k) {
    unsigned char b = 0;
    if (buffer)
      b = buffer[k];
    else if (in)
      b = in->at(oIn + k);
    z.at(e++) = b;
  }
  if (manque && type != kTypeNumerique) {
    unsigned char bourrage = 0;
    if (type == kTypeAlphanumerique) {
      tracer(kSousModule, "Ajoute %lu 0x20 apres le champ ALPHANUM", static_cast<unsigned long>(manque));
      bourrage = ' ';
    } else if (type == kTypeDate12) {
      tracer(kSousModule, "Ajoute %lu 0x30 apres le champ DATE12", static_cast<unsigned long>(manque));
      bourrage = '0';
    }
    // Other kinds: the coded length already counts these bytes; they stay 0.
    for (uint32_t k = 0; k < manque; ++k) z.at(e++) = bourrage;
  }
  return e;
}

[[nodiscard]] uint16_t ajouter_champ(const BlocsBoutABout& z, const BlocsBoutABout* in, uint64_t oIn,
                                     const unsigned char* buffer, uint32_t lgDonnees, uint32_t tailleAttendue,
                                     uint8_t type, bool prolonger, T_PositionMatrice& posGroupe,
                                     T_PositionMatrice& posChamp, T_PositionMatrice& fin) {
  // posGroupe must stand on the group's length, just after the identifier, as
  // usMANAddGroupeDataOut leaves it. New bytes go in at fin, so the caller must see to it that the
  // group, and the field when it is extended, are the last in the data. Refusals come before the
  // first write, so they leave the matrix and the positions as they were.
  if (!z.valide(fin) || !z.valide(posGroupe) || !z.valide(posChamp)) return kErreur;
  // A data length above the expected size would not fit the coded length.
  if (tailleAttendue != 0 && lgDonnees > tailleAttendue) return kErreur;
  if (in && in->total() - std::min<uint64_t>(in->total(), oIn) < lgDonnees) return kErreurFormat;
  const uint32_t lgAjoutee = tailleAttendue ? tailleAttendue : lgDonnees;
  const uint64_t g = z.lin(posGroupe);
  uint64_t c = z.lin(posChamp);
  uint64_t e = z.lin(fin);

  uint32_t lgGroupe = 0, lgChamp = 0;
  uint8_t nbGroupe = 0, nbChamp = 0;
  // A new group reads here as length 0 on 0 bytes, so its length bytes are opened by the shift
  // below. With the identifier at 0, g and fin at 2, one-byte lengths and a first field of 3
  // bytes, the field adds 4: the group length 4 goes to offset 2, the field length 3 to offset 3,
  // the data to 4 to 6, and fin becomes 7.
  if (uint16_t r = lire_longueur(z, g, lgGroupe, nbGroupe)) return r;
  uint64_t croissance = 0;
  uint8_t nbChampNouveau = 0;
  uint8_t nbChampPhysique = 0;
  if (prolonger) {
    if (uint16_t r = lire_longueur(z, c, lgChamp, nbChamp)) return r;
    // A field of length 0 keeps its single length byte in the data.
    nbChampPhysique = nbChamp ? nbChamp : (c < e ? 1 : 0);
    nbChampNouveau = taille_code(static_cast<uint64_t>(lgChamp) + lgAjoutee);
    croissance = lgAjoutee + (nbChampNouveau > nbChampPhysique ? nbChampNouveau - nbChampPhysique : 0);
  } else {
    nbChampNouveau = taille_code(lgAjoutee);
    croissance = static_cast<uint64_t>(nbChampNouveau) + lgAjoutee;
  }
  const uint64_t lgGroupeNouvelle = lgGroupe + croissance;
  if (lgGroupeNouvelle > 0xFFFFFFFFull || static_cast<uint64_t>(lgChamp) + lgAjoutee > 0xFFFFFFFFull) return kErreur;
  const uint8_t nbGroupeNouveau = taille_code(lgGroupeNouvelle);
  const uint64_t decalGroupe = nbGroupeNouveau > nbGroupe ? nbGroupeNouveau - nbGroupe : 0;
  if (!place(z, e, decalGroupe + croissance)) return kErreur;

  // Widening the group's length pushes its contents right, so the end and the field's position
  // move by the same amount before they are used again.
  if (decalGroupe) {
    z.decaler(g + nbGroupe, e, decalGroupe);
    e += decalGroupe;
    c += decalGroupe;
  }
  ecrire_longueur(z, g, static_cast<uint32_t>(lgGroupeNouvelle), std::max(nbGroupe, nbGroupeNouveau));
  if (prolonger) {
    if (nbChampNouveau > nbChampPhysique) {
      const uint64_t d = nbChampNouveau - nbChampPhysique;
      z.decaler(c + nbChampPhysique, e, d);
      e += d;
    }
    ecrire_longueur(z, c, lgChamp + lgAjoutee, std::max(nbChampPhysique, nbChampNouveau));
  } else {
    // The new field starts at the old end. posChamp is moved onto its length, so a following call
    // with prolonger set extends this field.
    c = e;
    ecrire_longueur(z, e, lgAjoutee);
    e += nbChampNouveau;
  }

  e = ecrire_donnees(z, e, in, oIn, buffer, lgDonnees, lgAjoutee - lgDonnees, type);
  posChamp = z.pos(c);
  fin = z.pos(e);
  return 0;
}

}  // namespace

[[nodiscard]] uint16_t usMANCodeLongueur(uint32_t lg, unsigned char octets[5], uint8_t& nb) {
  nb = static_cast<uint8_t>(korva::coder_longueur(lg, octets));
  return 0;
}

[[nodiscard]] uint16_t usMANRechercheLgEtNbOctetsDejaCodes(const T_MatriceZData& m, const T_PositionMatrice& pos,
                                                           uint32_t& lg, uint8_t& nb) {
  BlocsBoutABout z(m);
  if (!z.valide(pos)) return kErreur;
  return lire_longueur(z, z.lin(pos), lg, nb);
}

[[nodiscard]] uint16_t usMANVerifieTailleResteOK(const T_MatriceZData& m, const T_PositionMatrice& pos, uint64_t n) {
  BlocsBoutABout z(m);
  if (!z.valide(pos)) return kErreur;
  return place(z, z.lin(pos), n) ? 0 : kErreur;
}

[[nodiscard]] uint16_t usMANAddGroupeDataOut(uint16_t usIdGroupe, const T_MatriceZData& m, T_PositionMatrice& fin,
                                             T_PositionMatrice& posGroupe, T_PositionMatrice& posChamp) {
  BlocsBoutABout z(m);
  uint16_t r = 0;
  // On a refusal posGroupe is reset to a default position, while fin and posChamp keep their
  // values. The incoming posGroupe and posChamp must be valid even though success overwrites them.
  if (!z.valide(fin)) {
    tracer_erreur(kSousModule, "La zone de sortie est complete, impossible d'ajouter un groupe");
    r = kErreur;
  } else if (!z.valide(posGroupe)) {
    tracer_erreur(kSousModule, "La position de debut de groupe est erronee");
    r = kErreur;
  } else if (!z.valide(posChamp)) {
    tracer_erreur(kSousModule, "La position de debut de champ est erronee");
    r = kErreur;
  } else if (!place(z, z.lin(fin), 2)) {
    r = kErreur;
  }
  if (r) {
    posGroupe = T_PositionMatrice{};
    return r;
  }
  uint64_t e = z.lin(fin);
  z.at(e++) = static_cast<unsigned char>(usIdGroupe >> 8);
  z.at(e++) = static_cast<unsigned char>(usIdGroupe);
  fin = z.pos(e);
  // Both positions stand where the group's length will go. No length is written yet: the
  // zero-filled output reads as no length until the first field is added.
  posGroupe = fin;
  posChamp = fin;
  return 0;
}

[[nodiscard]] uint16_t usMANAddChampDansDataOut(const T_MatriceZData* mIn, const T_PositionMatrice* posIn,
                                                const unsigned char* buffer, uint32_t lgDonnees,
                                                uint32_t tailleAttendue, uint8_t type, bool prolonger,
                                                const T_MatriceZData& m, T_PositionMatrice& posGroupe,
                                                T_PositionMatrice& posChamp, T_PositionMatrice& fin) {
  BlocsBoutABout z(m);
  if (mIn && posIn && !buffer) {
    BlocsBoutABout in(*mIn);
    if (!in.valide(*posIn)) return kErreur;
    return ajouter_champ(z, &in, in.lin(*posIn), nullptr, lgDonnees, tailleAttendue, type, prolonger, posGroupe,
                         posChamp, fin);
  }
  // Without a source a length of 0 is still accepted: the field is then made of padding alone, or
  // is empty. When both sources are given, the buffer is used.
  if (!buffer && lgDonnees) return kErreur;
  return ajouter_champ(z, nullptr, 0, buffer, lgDonnees, tailleAttendue, type, prolonger, posGroupe, posChamp, fin);
}

[[nodiscard]] uint16_t usMANAddSegmentDansDataOut(const unsigned char* buffer, uint32_t lg, uint32_t tailleAttendue,
                                                  uint8_t type, bool prolonger, const T_MatriceZData& m,
                                                  T_PositionMatrice& posGroupe, T_PositionMatrice& posChamp,
                                                  T_PositionMatrice& fin) {
  return usMANAddChampDansDataOut(nullptr, nullptr, buffer, lg, tailleAttendue, type, prolonger, m, posGroupe, posChamp,
                                  fin);
}

[[nodiscard]] uint16_t usMANAddChampDataInDansDataOut(const T_MatriceZData& mIn, const T_PositionMatrice& posIn,
                                                      uint32_t lg, uint32_t tailleAttendue, uint8_t type,
                                                      bool prolonger, const T_MatriceZData& m,
                                                      T_PositionMatrice& posGroupe, T_PositionMatrice& posChamp,
                                                      T_PositionMatrice& fin) {
  return usMANAddChampDansDataOut(&mIn, &posIn, nullptr, lg, tailleAttendue, type, prolonger, m, posGroupe, posChamp,
                                  fin);
}

// posGroupe stands on the group's identifier here, unlike in the calls that append a field.
// recoderChamp tells whether the inserted bytes lengthen field rangChamp; otherwise only the
// group's length takes them in, as for bytes that bring their own length. The caller's positions
// after the insertion point are not updated, apart from fin.
[[nodiscard]] uint16_t usMANInsertSegmentDansDataOut(const unsigned char* octets, uint8_t lg, bool recoderChamp,
                                                     uint16_t rangChamp, const T_MatriceZData& m,
                                                     const T_PositionMatrice& posGroupe,
                                                     const T_PositionMatrice& posInsertion, T_PositionMatrice& fin) {
  BlocsBoutABout z(m);
  if (!z.valide(posGroupe) || !z.valide(posInsertion) || !z.valide(fin) || (!octets && lg)) return kErreur;
  const uint64_t g = z.lin(posGroupe);
  const uint64_t ins = z.lin(posInsertion);
  uint64_t e = z.lin(fin);
  if (ins > e || g > ins) return kErreur;
  uint64_t data = 0, posLgChamp = 0;
  uint32_t lgChamp = 0;
  uint8_t nbChamp = 0;
  if (rangChamp == 0) return kErreur;
  if (uint16_t r = champ_du_groupe(z, g, rangChamp, data, lgChamp, &posLgChamp, &nbChamp)) return r;
  uint32_t lgGroupe = 0;
  uint8_t nbGroupe = 0;
  if (uint16_t r = lire_longueur(z, g + 2, lgGroupe, nbGroupe)) return r;
  // The insertion lands inside the group's contents.
  if (ins < g + 2 + nbGroupe || ins > g + 2 + nbGroupe + lgGroupe) return kErreur;

  // Work out every growth first so that a lack of room changes nothing.
  uint64_t croissanceChamp = 0;
  if (recoderChamp) {
    const uint8_t nbChampNouveau = taille_code(static_cast<uint64_t>(lgChamp) + lg);
    croissanceChamp = nbChampNouveau > nbChamp ? nbChampNouveau - nbChamp : 0;
  }
  const uint64_t lgGroupeNouvelle = static_cast<uint64_t>(lgGroupe) + lg + croissanceChamp;
  if (lgGroupeNouvelle > 0xFFFFFFFFull) return kErreur;
  const uint8_t nbGroupeNouveau = taille_code(lgGroupeNouvelle);
  const uint64_t croissanceGroupe = nbGroupeNouveau > nbGroupe ? nbGroupeNouveau - nbGroupe : 0;
  if (!place(z, e, lg + croissanceChamp + croissanceGroupe)) return kErreur;

  // The field's length is widened before the group's, so that posLgChamp is still right when it is
  // used. With one-byte lengths and a group at 0 holding fields of 2 and 3 bytes, inserting 2
  // bytes at 6 into field 1 turns its length at 3 into 4 and the group's length into 9, and the
  // end moves from 10 to 12.
  z.decaler(ins, e, lg);
  e += lg;
  z.ecrire(ins, octets, lg);
  if (ins <= posLgChamp) posLgChamp += lg;
  if (recoderChamp) {
    if (croissanceChamp) {
      z.decaler(posLgChamp, e, croissanceChamp);
      e += croissanceChamp;
    }
    ecrire_longueur(z, posLgChamp, static_cast<uint32_t>(lgChamp + lg),
                    std::max(nbChamp, taille_code(static_cast<uint64_t>(lgChamp) + lg)));
  }
  if (croissanceGroupe) {
    z.decaler(g + 2, e, croissanceGroupe);
    e += croissanceGroupe;
  }
  ecrire_longueur(z, g + 2, static_cast<uint32_t>(lgGroupeNouvelle), std::max(nbGroupe, nbGroupeNouveau));
  fin = z.pos(e);
  return 0;
}

// Opens a gap of n zero bytes at pos. The lengths of the group and the field around it are not
// rewritten; that is left to the caller.
[[nodiscard]] uint16_t usMANDecalerADroite(const T_MatriceZData& m, const T_PositionMatrice& pos, uint8_t n,
                                           T_PositionMatrice& fin) {
  BlocsBoutABout z(m);
  if (!z.valide(pos) || !z.valide(fin)) return kErreur;
  const uint64_t p = z.lin(pos);
  const uint64_t e = z.lin(fin);
  if (p > e || !place(z, e, n)) return kErreur;
  z.decaler(p, e, n);
  fin = z.pos(e + n);
  return 0;
}

[[nodiscard]] uint16_t usMANDeplaceDonneesDataOut(const T_MatriceZData& m, uint32_t nb, uint8_t n,
                                                  T_PositionMatrice& fin) {
  BlocsBoutABout z(m);
  if (!z.valide(fin)) return kErreur;
  const uint64_t e = z.lin(fin);
  if (nb > e || !place(z, e, n)) return kErreur;
  // With the end at 20, nb 5 and n 3, bytes 15 to 19 go to 18 to 22, bytes 15 to 17 become 0 and
  // fin becomes 23. An nb of 0 just appends n zero bytes.
  z.decaler(e - nb, e, n);
  fin = z.pos(e + n);
  return 0;
}

[[nodiscard]] uint16_t usMANCopieSegmentDansDataOut(const T_MatriceZData& m, const T_PositionMatrice& pos,
                                                    const unsigned char* octets, uint32_t nb) {
  BlocsBoutABout z(m);
  if (!z.valide(pos) || (!octets && nb)) return kErreur;
  const uint64_t p = z.lin(pos);
  if (!place(z, p, nb)) return kErreur;
  z.ecrire(p, octets, nb);
  return 0;
}

[[nodiscard]] uint16_t usMANCopieDonneesDataInFinDataOut(const T_MatriceZData& mIn, const T_PositionMatrice& posIn,
                                                         uint32_t nb, const T_MatriceZData& m, T_PositionMatrice& fin) {
  BlocsBoutABout in(mIn);
  BlocsBoutABout z(m);
  if (!in.valide(posIn) || !z.valide(fin)) return kErreur;
  const uint64_t src = in.lin(posIn);
  // Too little input is a format error, while too little room in the output is kErreur. The bytes
  // are copied as they are, without a coded length.
  if (in.total() - src < nb) return kErreurFormat;
  const uint64_t e = z.lin(fin);
  if (!place(z, e, nb)) return kErreur;
  for (uint32_t k = 0; k < nb; ++k) z.at(e + k) = in.at(src + k);
  fin = z.pos(e + nb);
  return 0;
}

[[nodiscard]] uint16_t usMANGetAdresseChamp(uint16_t usIdGroupe, uint16_t occurrence, uint16_t rangChamp,
                                            const T_MatriceZData& m, T_PositionMatrice& pos, uint32_t& lg) {
  BlocsBoutABout z(m);
  uint16_t vu = 0;
  const Parcours p =
      parcourir_groupes(z, [&](uint64_t, uint16_t id) { return id == usIdGroupe && ++vu == occurrence; });
  if (p.fin != FinParcours::kArrete) return groupe_absent(p, usIdGroupe);
  uint64_t data = 0;
  if (uint16_t r = champ_du_groupe(z, p.groupe, rangChamp, data, lg)) return r;
  pos = z.pos(data);
  return 0;
}

// posGroupe must stand on the identifier; the posGroupe left by usMANAddGroupeDataOut is two bytes
// further on.
[[nodiscard]] uint16_t usMANGetAdresseChampGroupeCourant(uint16_t rangChamp, const T_MatriceZData& m,
                                                         const T_PositionMatrice& posGroupe, T_PositionMatrice& pos,
                                                         uint32_t& lg) {
  BlocsBoutABout z(m);
  if (!z.valide(posGroupe)) return kErreur;
  uint64_t data = 0;
  if (uint16_t r = champ_du_groupe(z, z.lin(posGroupe), rangChamp, data, lg)) return r;
  pos = z.pos(data);
  return 0;
}

[[nodiscard]] uint16_t usMANGetPosGroupe(uint16_t usIdGroupe, uint16_t k, const T_MatriceZData& m,
                                         T_PositionMatrice& pos) {
  BlocsBoutABout z(m);
  uint16_t vu = 0;
  // Looks for a larger identifier, not an equal one, which gives the insertion place when groups
  // are in ascending order. With groups 10, 20, 30 and k = 1, asking for 20 gives the start of 30,
  // and asking for 30 gives the end of the groups.
  const Parcours p = parcourir_groupes(z, [&](uint64_t, uint16_t id) { return id > usIdGroupe && ++vu == k; });
  if (p.fin == FinParcours::kErreur) return p.cr == 1 ? 0 : p.cr;
  // No such group: the end of the groups, where one would be appended.
  const uint64_t g = p.fin == FinParcours::kDebordement ? z.total() : p.groupe;
  pos = z.pos(std::min(g, z.total()));
  return 0;
}

[[nodiscard]] uint16_t usMANGetCompteurGroupe(uint16_t usIdGroupe, uint16_t k, const T_MatriceZData& m,
                                              T_PositionMatrice& pos, uint16_t& rang) {
  BlocsBoutABout z(m);
  uint16_t vu = 0;
  uint16_t n = 0;
  const Parcours p = parcourir_groupes(z, [&](uint64_t, uint16_t id) {
    // n counts the groups passed over as well: with identifiers 10, 20, 20 the second 20 has rank
    // 3. pos and rang are written on success alone.
    ++n;
    return id == usIdGroupe && ++vu == k;
  });
  if (p.fin != FinParcours::kArrete) return groupe_absent(p, usIdGroupe);
  pos = z.pos(p.groupe);
  rang = n;
  return 0;
}

[[nodiscard]] uint16_t usMANGetNbChampsAvantGroupe(uint16_t usIdGroupe, uint16_t k, const T_MatriceZData& m,
                                                   uint32_t& nb) {
  BlocsBoutABout z(m);
  nb = 0;
  uint16_t vu = 0;
  // A group running past the data holds no field that can be read: it adds
  // nothing and ends the walk; so does a malformed one.
  static_cast<void>(parcourir_groupes(z, [&](uint64_t g, uint16_t id) {
    // With group 10 holding 3 fields and group 20 holding 2, asking for the first group 20 gives
    // 3. When the group does not exist the walk runs to the end, giving 5 for group 30, still with
    // status 0.
    if (id == usIdGroupe && ++vu == k) return true;
    for (uint16_t rang = 1;; ++rang) {
      uint64_t data = 0;
      uint32_t lg = 0;
      if (champ_du_groupe(z, g, rang, data, lg) != 0) break;
      ++nb;
    }
    return false;
  }));
  return 0;
}

[[nodiscard]] uint16_t usMANAvanceDebutGroupeSuivant(const T_MatriceZData& m, bool premier, T_PositionMatrice& pos,
                                                     uint16_t& usIdGroupe) {
  BlocsBoutABout z(m);
  uint64_t g = 0;
  if (!premier) {
    if (!z.valide(pos)) return 1;
    uint64_t suivant = 0;
    uint16_t id = 0;
    if (uint16_t r = fin_groupe(z, z.lin(pos), suivant, id)) return r;
    g = suivant;
  }
  // Unlike in parcourir_groupes, identifier 0 does not end the walk here: on the zero-filled rest
  // the caller gets usIdGroupe 0 with status 0 and has to stop by itself.
  if (g >= z.total() || z.total() - g < 2) return 1;
  pos = z.pos(g);
  usIdGroupe = static_cast<uint16_t>((z.at(g) << 8) | z.at(g + 1));
  return 0;
}

[[nodiscard]] uint16_t usMANAvanceDansZone(const T_MatriceZData& m, T_PositionMatrice& pos, uint32_t n) {
  BlocsBoutABout z(m);
  if (!z.valide(pos)) return 1;
  const uint64_t p = z.lin(pos) + n;
  // Reaching the very end is accepted, one byte more is not; a refused move leaves pos where it
  // was.
  if (p > z.total()) return 1;
  pos = z.pos(p);
  return 0;
}

[[nodiscard]] uint16_t usMANReculeDansZone(const T_MatriceZData& m, T_PositionMatrice& pos, uint32_t n) {
  BlocsBoutABout z(m);
  if (!z.valide(pos)) return 1;
  const uint64_t p = z.lin(pos);
  if (p < n) return 1;
  pos = z.pos(p - n);
  return 0;
}

void vMANGetCoordonneesOctetSuivant(const T_MatriceZData& m, T_PositionMatrice& pos) {
  // The status is dropped: at the end of the data pos simply stays there.
  static_cast<void>(usMANAvanceDansZone(m, pos, 1));
}

[[nodiscard]] uint16_t usMANExtraitDonneesZDataDansSegment(const T_MatriceZData& m, const T_PositionMatrice& pos,
                                                           uint32_t n, unsigned char* buffer) {
  BlocsBoutABout z(m);
  if (!z.valide(pos) || (!buffer && n)) return kErreur;
  const uint64_t p = z.lin(pos);
  if (z.total() - p < n) return kErreur;
  z.lire(p, buffer, n);
  return 0;
}

[[nodiscard]] uint16_t usMANCopieDonneesZDataDansSegment(const T_MatriceZData& m, const T_PositionMatrice& pos,
                                                         uint32_t n, unsigned char* buffer, uint32_t& remplissage) {
  if (!buffer) return kErreur;
  // remplissage is the fill level of the buffer: it moves on after a success alone, so successive
  // calls lay segments side by side. The caller provides room for remplissage + n bytes.
  if (uint16_t r = usMANExtraitDonneesZDataDansSegment(m, pos, n, buffer + remplissage)) return r;
  remplissage += n;
  return 0;
}

[[nodiscard]] uint16_t usMANGetValeurChampEnUShort(const T_MatriceZData& m, uint16_t usIdGroupe, uint16_t occurrence,
                                                   uint16_t rangChamp, uint16_t& valeur) {
  T_PositionMatrice p;
  uint32_t lg = 0;
  if (uint16_t r = usMANGetAdresseChamp(usIdGroupe, occurrence, rangChamp, m, p, lg)) return r;
  // Leading zeros go first so that a padded field passes the limit of 5 digits: "00000123" becomes
  // "123" and gives 123.
  vMANReduireTailleChampDataIn(m, p, lg, kTypeNumerique);
  if (lg > 5) return kErreur;
  char texte[5];
  if (usMANExtraitDonneesZDataDansSegment(m, p, lg, reinterpret_cast<unsigned char*>(texte))) return kErreur;
  vMANChaineEnUShort(texte, lg, valeur);
  return 0;
}

[[nodiscard]] uint16_t usMANGetValeurChampCourantEnULong(const T_MatriceZData& m, const T_PositionMatrice& pos,
                                                         uint32_t lg, uint32_t& valeur) {
  if (lg > 10) return kErreur;
  char texte[10];
  if (usMANExtraitDonneesZDataDansSegment(m, pos, lg, reinterpret_cast<unsigned char*>(texte))) return kErreur;
  vMANChaineEnULong(texte, lg, valeur);
  return 0;
}

void vMANChaineEnUShort(const char* chiffres, uint32_t nb, uint16_t& valeur) {
  // Expects digits and a value of at most 65535. "42" goes 4, then 4 x 10 + 2 = 42; no characters
  // give 0.
  uint16_t v = 0;
  for (uint32_t i = 0; i < nb; ++i) v = static_cast<uint16_t>(v * 10 + (chiffres[i] - '0'));
  valeur = v;
}

void vMANChaineEnULong(const char* chiffres, uint32_t nb, uint32_t& valeur) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < nb; ++i) v = v * 10u + static_cast<uint32_t>(chiffres[i] - '0');
  valeur = v;
}

[[nodiscard]] uint16_t usMANLongEnChaine(char* buffer, uint32_t valeur, uint8_t& largeur) {
  char tmp[10];
  uint8_t n = 0;
  // Digits come out lowest first and are reversed below: 305 fills tmp with 5, 0, 3. The loop runs
  // once for 0, giving "0". largeur is the room on entry and the digit count on return; no ending
  // zero byte is written.
  do {
    tmp[n++] = static_cast<char>('0' + valeur % 10);
    valeur /= 10;
  } while (valeur);
  if (n > largeur) return kErreur;
  for (uint8_t i = 0; i < n; ++i) buffer[i] = tmp[n - 1 - i];
  largeur = n;
  return 0;
}

[[nodiscard]] uint16_t usMANFormaterChaine(uint8_t type, char* buffer, uint32_t lg, uint32_t tailleAttendue) {
  if (lg > tailleAttendue) return kErreur;
  const uint32_t manque = tailleAttendue - lg;
  // buffer must hold tailleAttendue characters, as the padding is done in place. "42" for a size
  // of 5 is moved right by 3 and filled to "00042". Kinds other than number and text are left as
  // they are.
  if (type == kTypeNumerique) {
    std::memmove(buffer + manque, buffer, lg);
    std::memset(buffer, '0', manque);
  } else if (type == kTypeAlphanumerique) {
    std::memset(buffer + lg, ' ', manque);
  }
  return 0;
}

void vMANReduireTailleSegmentLocal(unsigned char* buffer, uint32_t& lg, uint8_t type) {
  // The reverse of the padding. A number keeps its last digit, so "000" becomes "0", while a text
  // of blanks becomes empty.
  if (type == kTypeNumerique) {
    uint32_t debut = 0;
    while (lg - debut > 1 && buffer[debut] == '0') ++debut;
    std::memmove(buffer, buffer + debut, lg - debut);
    lg -= debut;
  } else if (type == kTypeAlphanumerique) {
    while (lg > 0 && buffer[lg - 1] == ' ') --lg;
  }
}

void vMANReduireTailleChampDataIn(const T_MatriceZData& m, T_PositionMatrice& pos, uint32_t& lg, uint8_t type) {
  BlocsBoutABout z(m);
  if (!z.valide(pos)) return;
  uint64_t p = z.lin(pos);
  if (z.total() - p < lg) return;
  // The matrix itself is not changed: pos moves past the zeros and lg shrinks, or lg alone shrinks
  // for a text. An invalid position, or a length past the data, changes nothing.
  if (type == kTypeNumerique) {
    while (lg > 1 && z.at(p) == '0') {
      ++p;
      --lg;
    }
    pos = z.pos(p);
  } else if (type == kTypeAlphanumerique) {
    while (lg > 0 && z.at(p + lg - 1) == ' ') --lg;
  }
}

bool bMANGetSegment(const unsigned char* source, uint32_t lgSource, uint32_t offset, uint32_t n,
                    unsigned char* buffer) {
  if (!source || offset > lgSource || n > lgSource - offset) return false;
  if (n) std::memcpy(buffer, source + offset, n);
  return true;
}

bool bMANIsDateValide(uint32_t annee, uint32_t mois, uint32_t jour, uint32_t heure, uint32_t minute) {
  static constexpr uint8_t kJours[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool ok = mois >= 1 && mois <= 12 && jour >= 1 && heure <= 23 && minute <= 59;
  // The month must be known to be 1 to 12 before it indexes kJours. 1900 divides by 100 but not by
  // 400, so 29 February 1900 is refused; 2000 divides by 400, so that day is accepted.
  if (ok) {
    const bool bissextile = (annee % 4 == 0 && annee % 100 != 0) || annee % 400 == 0;
    const uint32_t max = mois == 2 && bissextile ? 29 : kJours[mois - 1];
    ok = jour <= max;
  }
  tracer(kSousModule, ok ? "Date valide" : "Date invalide");
  return ok;
}

namespace {
bool chiffres(const char* t, unsigned n) {
  if (!t) return false;
  // A zero byte is not a digit, so a shorter text stops the loop at its end. Characters after the
  // first n are not looked at.
  for (unsigned i = 0; i < n; ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}
uint32_t valeur(const char* t, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v * 10 + static_cast<uint32_t>(t[i] - '0');
  return v;
}
}  // namespace

[[nodiscard]] uint16_t usMANIsDate8(const char* texte) {
  if (!chiffres(texte, 8)) return 1;
  return bMANIsDateValide(valeur(texte, 4), valeur(texte + 4, 2), valeur(texte + 6, 2), 0, 0) ? 0 : 1;
}

[[nodiscard]] uint16_t usMANIsDate12(const char* texte) {
  if (!chiffres(texte, 12)) return 1;
  return bMANIsDateValide(valeur(texte, 4), valeur(texte + 4, 2), valeur(texte + 6, 2), valeur(texte + 8, 2),
                          valeur(texte + 10, 2))
             ? 0
             : 1;
}

[[nodiscard]] uint16_t usMANMontantLec(char* buffer, uint32_t& lg) {
  if (!buffer || lg < 2) return kErreur;
  // The last two characters move right by one to make room for the comma: "1234" becomes "12,34"
  // and lg 5; "05" becomes ",05". The buffer must hold lg + 1 characters.
  std::memmove(buffer + lg - 1, buffer + lg - 2, 2);
  buffer[lg - 2] = ',';
  ++lg;
  return 0;
}

}  // namespace nkl
