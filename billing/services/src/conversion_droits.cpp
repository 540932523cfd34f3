// First-generation rights data (function 22) and the portable reader's
// patients of the older generations (functions 37 and 38) into output groups,
// driven by the table-503 layouts: beneficiary count, coverage codes (table
// 570), periods with their groups, and the coherence of the exclusive rights
// groups (tables 590, 595, 580).
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "acces_tables.h"
#include "billsvc.h"
#include "catalogue.h"
#include "lecteur.h"
#include "lecteurs.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

// Turns a card reader's raw rights data into output groups by walking a table-driven layout of
// super-groups, groups, fields and sub-fields. For function 22, usLECConverMsgDroitsDataOut makes
// two passes over the same bytes: usLECCalculerNbBenef measures them so that the output can be
// allocated, then usLECConverDroits writes the groups. In both passes a period count met in one
// field decides how often later sub-fields repeat, so fields must be taken strictly in layout
// order. Coherence watches the groups as they are opened and clears a flag that changes the final
// status.
constexpr uint16_t kSousModule = 2;

// Field kinds of the rights layouts.
constexpr uint8_t kGenreNumerique = 1, kGenreAlpha = 3, kGenreDate = 5, kGenrePeriodes = 7, kGenrePeriodesLong = 15,
                  kGenreBourrage = 17, kGenrePresence = 19, kGenreCouverture = 24, kGenrePeriodeOptionnelle = 30;
constexpr uint8_t kGroupeImmediat = 1, kGroupeScript = 2;
constexpr uint32_t kLgDate = 12;
constexpr size_t kLgCodeCouverture = 4;

// A date takes 4 bytes fewer in the reader's data than in the layout: layout length 12 is read as
// 8.
uint32_t longueur_lue(uint8_t genre, uint16_t lg) { return genre == kGenreDate && lg >= 4 ? lg - 4u : lg; }

bool est_periodes(uint8_t genre) { return genre == kGenrePeriodes || genre == kGenrePeriodesLong; }

// The period count at a position: one digit, at most 3 (kind 7) or 5 (kind 15).
[[nodiscard]] uint16_t lire_periodes(std::span<const uint8_t> d, size_t position, uint8_t genre, uint32_t& n) {
  // Reads without moving the position; the caller does that. A count of 0 is accepted and makes
  // the repeated sub-fields that follow take no bytes.
  if (position >= d.size() || d[position] < '0' || d[position] > '9') return kReponseInvalide;
  n = d[position] - '0';
  if (n > (genre == kGenrePeriodes ? 3u : 5u)) {
    tracer_erreur(kSousModule, "usNbPeriodes > limite");
    return kReponseInvalide;
  }
  return 0;
}

// Tables 590 and 595: the groups a beneficiary may hold one kind of.
struct Coherence {
  int32_t beneficiaire = usGTNombreLignes(595) ? lGTValeur(595, 0, 0) : -1;
  int32_t courant = -1;
  bool& coherent;
  // Remembers the first group of table 590 met since the last beneficiary group and clears
  // coherent when a different one follows: 30, 30 is fine, 30, 31 is not. Nothing here sets the
  // flag back to true.
  void ajoute(uint16_t id) {
    if (static_cast<int32_t>(id) == beneficiaire) {
      courant = -1;
      return;
    }
    for (uint16_t l = 0; l < usGTNombreLignes(590); ++l) {
      if (lGTValeur(590, l, 0) != id) continue;
      if (courant < 0)
        courant = id;
      else if (courant != id)
        coherent = false;
      return;
    }
  }
};

}  // namespace

void vGTGetCodCouvPdT(std::span<uint8_t> segment) {
  if (segment.size() < kLgCodeCouverture) return;
  for (uint16_t l = 0; l < usGTNombreLignes(570); ++l) {
    const char* lecteur = pcGTTexte(570, l, 0);
    const char* poste = pcGTTexte(570, l, 1);
    // Both texts must supply the four bytes compared and copied below; shorter rows are passed
    // over.
    if (!lecteur || !poste || std::strlen(lecteur) < kLgCodeCouverture || std::strlen(poste) < kLgCodeCouverture)
      continue;
    if (std::memcmp(segment.data(), lecteur, kLgCodeCouverture) == 0) {
      std::memcpy(segment.data(), poste, kLgCodeCouverture);
      return;
    }
  }
}

// Measures the data without writing anything: skips the first super-group, then applies the second
// over and over, adding one for each group begun.
[[nodiscard]] uint16_t usLECCalculerNbBenef(std::span<const uint8_t> donnees, uint8_t& nb) {
  std::vector<SuperGroupeLect> d;
  if (uint16_t r = usGTLireDisposition(22, d)) return r;
  if (d.size() < 2) return NKL_ERR_INTERNE;
  const size_t L = donnees.size();
  uint64_t position = 0;
  for (const GroupeLect& g : d[0].groupes)
    for (const ChampLect& c : g.champs) position += c.lg;
  uint32_t periodes = 1, groupes = 0;
  bool progres = true;
  while (position < L && progres) {
    const uint64_t avant = position;
    for (const GroupeLect& g : d[1].groupes) {
      if (position >= L) break;
      ++groupes;
      bool sauter = false;
      for (const ChampLect& c : g.champs) {
        if (position >= L) break;
        if (sauter) {  // the optional period announced absent
          sauter = false;
          continue;
        }
        uint64_t lg = longueur_lue(c.genre, c.lg);
        if (!c.sousChamps.empty()) {
          uint64_t s = 0;
          for (const SousChampLect& sc : c.sousChamps) s += longueur_lue(sc.genre, sc.lg);
          // Sub-fields repeat once per period: two dates of layout length 12 over 3 periods take
          // (8 + 8) x 3 = 48 bytes.
          lg = s * periodes;
        } else if (est_periodes(c.genre)) {
          if (uint16_t r = lire_periodes(donnees, position, c.genre, periodes)) return r;
        } else if (c.genre == kGenrePeriodeOptionnelle) {
          if (donnees[position] == 'N')
            sauter = true;
          else
            periodes = 1;
        } else if (c.genre == kGenrePresence && donnees[position] == 'N') {
          position += lg;
          break;
        }
        position += lg;
      }
    }
    progres = position > avant;  // a beneficiary part of no bytes would never end
  }
  // Landing past the end means that a field was cut short; only an exact end is accepted.
  if (position > L || !progres) {
    tracer_erreur(kSousModule, "=> format message lecteur incorrect");
    return kReponseInvalide;
  }
  if (groupes > 0xFF) return kReponseInvalide;  // counted in one byte
  nb = static_cast<uint8_t>(groupes);
  return 0;
}

[[nodiscard]] uint16_t usLECConverDroits(ConversionDroits& c, std::span<const uint8_t> donnees, EcritureSortie& e) {
  std::vector<SuperGroupeLect> d;
  if (uint16_t r = usGTLireDisposition(c.fonction, d)) return r;
  const size_t L = donnees.size();
  // The card type, a number, becomes its digit.
  std::vector<uint8_t> copie(donnees.begin(), donnees.end());
  // The data is worked on in a copy because coverage codes are replaced in place. Declared after
  // copie, this object is destroyed first, while the bytes still exist.
  const EffacerEnSortant effacerCopie{copie};
  if (c.typeCarteEnChiffre && !copie.empty()) copie[0] = static_cast<uint8_t>(copie[0] + '0');

  Coherence coherence{.coherent = c.coherent};
  auto ouvrir = [&](uint16_t id) {
    coherence.ajoute(id);
    return e.ouvrir(id);
  };
  // One field or sub-field taken at the position and written.
  uint32_t position = 0;
  auto ecrire = [&](uint8_t genre, uint16_t lgChamp) -> uint16_t {
    const uint32_t lu = longueur_lue(genre, lgChamp);
    // The subtraction cannot wrap, because every path that moves position keeps it at or below L.
    if (lu > L - position) return kReponseInvalide;
    uint8_t* o = copie.data() + position;
    position += lu;
    if (genre == kGenreCouverture) {
      vGTGetCodCouvPdT(std::span<uint8_t>(o, lu));
      genre = kGenreAlpha;
    }
    const unsigned char* debut = o;
    uint32_t lg = lu;
    vMANReduireTailleSegment(debut, lg, genre);
    // A date left with no bytes is written as a plain empty field, without the length and kind
    // given to a real date.
    const bool date = genre == kGenreDate && lg > 0;
    return e.ajouter(debut, lg, date ? kLgDate : 0, date ? kGenreDate : 0);
  };

  uint32_t periodes = 1;
  for (const SuperGroupeLect& sg : d) {
    // -1 means that periods write into the group already open.
    int32_t groupeARetenir = -1;
    for (uint32_t occ = 0; occ < sg.occLecteur && occ < c.occurrencesMax && position < L; ++occ) {
      for (const GroupeLect& g : sg.groupes) {
        if (position >= L) break;
        if (g.genre == kGroupeScript) {
          // A script group is written by the callback, which also moves position; the bound is
          // checked right after it, before L - position is computed again.
          if (!c.groupeScript) return NKL_ERR_INTERNE;
          if (uint16_t r = c.groupeScript(e, position)) return r;
          if (position > L) return kReponseInvalide;
          e.groupeOuvert = false;  // its fields are the script's
          continue;
        }
        // Other kinds wait for a presence field or a period to open their group.
        if (g.genre == kGroupeImmediat)
          if (uint16_t r = ouvrir(g.id)) return r;
        bool sauter = false;
        for (size_t k = 0; k < g.champs.size() && position < L; ++k) {
          const ChampLect& ch = g.champs[k];
          if (sauter) {
            // The optional period is absent: empty numeric fields in its place.
            sauter = false;
            for (size_t n = 0; n < ch.sousChamps.size(); ++n)
              if (uint16_t r = e.ajouter(nullptr, 0)) return r;
            continue;
          }
          if (ch.genre == kGenreBourrage) {
            if (ch.lg > L - position) return kReponseInvalide;
            position += ch.lg;
          } else if (ch.genre == kGenrePresence) {
            if (ch.lg > L - position) return kReponseInvalide;
            // With 'N' the break comes before ouvrir and skips the group's remaining fields.
            const bool absent = copie[position] == 'N';
            position += ch.lg;
            if (absent) break;
            if (uint16_t r = ouvrir(g.id)) return r;
          } else if (ch.genre == kGenrePeriodeOptionnelle) {
            if (ch.lg > L - position) return kReponseInvalide;
            sauter = copie[position] == 'N';
            position += ch.lg;
            if (!sauter) {
              periodes = 1;
              if (ch.idGroupe) groupeARetenir = ch.idGroupe;
            }
          } else if (ch.sousChamps.empty()) {
            if (est_periodes(ch.genre))
              if (uint16_t r = lire_periodes(copie, position, ch.genre, periodes)) return r;
            if (ch.idGroupe != 0) {
              // The count names the group each period opens; it is not written.
              if (ch.lg > L - position) return kReponseInvalide;
              position += ch.lg;
              groupeARetenir = ch.idGroupe;
            } else {
              if (uint16_t r = ecrire(ch.genre, ch.lg)) return r;
              // A field written normally drops the retained group, so periods after it no longer
              // open one.
              groupeARetenir = -1;
            }
          } else {
            // A count of 2 with retained group 40 opens group 40 twice, each followed by one set
            // of sub-fields; a count of 0 writes nothing.
            for (uint32_t p = 0; p < periodes && position < L; ++p) {
              if (groupeARetenir >= 0)
                if (uint16_t r = ouvrir(static_cast<uint16_t>(groupeARetenir))) return r;
              for (const SousChampLect& sc : ch.sousChamps)
                if (uint16_t r = ecrire(sc.genre, sc.lg)) return r;
            }
          }
        }
      }
    }
  }
  return 0;
}

[[nodiscard]] uint16_t usLECConverMsgDroitsDataOut(std::span<const uint8_t> donnees, const T_MatriceZData& sortie) {
  uint8_t nb = 0;
  // The count comes first because the output is sized from it, and it then caps the occurrences
  // converted.
  if (uint16_t r = usLECCalculerNbBenef(donnees, nb)) return r;
  if (nb == 0) return kReponseInvalide;
  T_MatriceZData m = sortie;
  if (uint16_t r = usMEMCalculeEtAlloueZoneSortie(22, nb, m)) return r;
  EcritureSortie e{m};
  ConversionDroits c;
  c.fonction = 22;
  c.occurrencesMax = nb;
  uint16_t r = usLECConverDroits(c, donnees, e);
  uint32_t taille = 0;
  // taille stays 0 after a failure, so the output is declared empty. Incoherent rights still give
  // an error status, but their length is kept when table 580 holds 1.
  if (r == 0 && c.coherent) {
    taille = e.fin.szPosDansMatrice;
  } else if (r == 0) {
    r = kDonneesIncoherentes;
    if (usGTNombreLignes(580) && lGTValeur(580, 0, 0) == 1) taille = e.fin.szPosDansMatrice;
  }
  m.TTailleZone[e.fin.usIndiceMatrice] = taille;
  return r;
}

}  // namespace nkl
