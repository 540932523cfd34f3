// Reader answers: their largest size, the application count of a reader
// configuration answer, its conversion into output groups, and the
// configuration read of one reader (functions 13 then 43).
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "acces_tables.h"
#include "base_installee.h"
#include "billsvc.h"
#include "lecteur.h"
#include "trace.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 2;
constexpr uint8_t kGenreCompte = 7;       // a count the library writes (no answer bytes)
constexpr uint8_t kGenreCompteLong = 15;  // read as 7
constexpr uint8_t kFonctionConfig = 13;
constexpr uint8_t kFonctionEtat = 43;
constexpr size_t kTailleEtat = 122;  // answer of function 43
// Offsets of two four-byte versions in the function 43 answer; the second ends at 122, exactly the
// size required of that answer.
constexpr size_t kNoyau = 114, kSupDC = 118;
constexpr uint16_t kGroupeApplications = 61;

bool est_compte(uint8_t genre) { return genre == kGenreCompte || genre == kGenreCompteLong; }

// One answer field taken at the position and trimmed by its kind.
struct Lecture {
  std::span<const uint8_t> reponse;
  size_t position;
  // Gives a pointer into the answer, not a copy, so the answer must outlive its use. Trimming
  // changes only the pointer and length handed out.
  uint16_t prendre(uint32_t lg, uint8_t genre, const unsigned char*& octets, uint32_t& taille) {
    // The min keeps the subtraction from wrapping when the position is past the end. With 10 bytes
    // and position 8, a field of 3 is refused because 2 remain.
    if (lg > reponse.size() - std::min(position, reponse.size())) return kReponseInvalide;
    octets = reponse.data() + position;
    taille = lg;
    // Advances by the full field length, not the trimmed one, or the next field would start too
    // early.
    position += lg;
    vMANReduireTailleSegment(octets, taille, genre);
    return 0;
  }
};

// Writes groups at the caller's end position, held by reference so that successive groups follow
// one another. A group must be opened before its fields are added, since ouvrir sets the group and
// field positions they use.
struct Ecriture {
  const T_MatriceZData& m;
  T_PositionMatrice& fin;
  T_PositionMatrice groupe{}, champ{};
  uint16_t ouvrir(uint16_t id) { return usMANAddGroupeDataOut(id, m, fin, groupe, champ); }
  uint16_t champ_(const unsigned char* o, uint32_t lg) {
    return usMANAddSegmentDansDataOut(o, lg, 0, 0, false, m, groupe, champ, fin);
  }
  uint16_t texte(std::string_view t) {
    return champ_(reinterpret_cast<const unsigned char*>(t.data()), static_cast<uint32_t>(t.size()));
  }
};

}  // namespace

// Adds to the fixed size, for each super-group, the bytes of one occurrence times its occurrences:
// a fixed part of 10 and fields of 4 and 6 occurring 3 times give 40. The caller's size is written
// only on success.
[[nodiscard]] uint16_t usLECCalculerTailleMsgOut(uint8_t fonction, uint32_t& taille) {
  uint16_t fixe = 0;
  if (usGTGetTailleMsg(fonction, fixe) != 0) return 1;
  std::vector<SuperGroupeLect> d;
  if (uint16_t r = usGTLireDisposition(fonction, d)) return r;
  const bool cfg = bChampsCfg(fonction);
  uint64_t total = fixe;
  for (const SuperGroupeLect& sg : d) {
    uint64_t s = 0;
    for (const GroupeLect& g : sg.groupes)
      for (const ChampLect& c : g.champs) {
        // Outside configuration functions a field counts for its whole length, whatever its kind
        // or sub-fields.
        if (!cfg) {
          s += c.lg;
        } else if (!c.sousChamps.empty()) {
          uint64_t ss = 0;
          for (const SousChampLect& sc : c.sousChamps) ss += sc.lg;
          // A repeated field is sized for its maximum number of occurrences: sub-fields of 20 and
          // 4 bytes with occMax 10 take 240.
          s += ss * c.occMax;
        } else if (!est_compte(c.genre)) {
          // A field of this date kind counts four bytes less than its table length, 12 giving 8;
          // the length test keeps the subtraction from going below zero.
          s += c.genre == kTypeDate12 && c.lg >= 4 ? c.lg - 4u : c.lg;
        }
      }
    total += s * sg.occLecteur;
  }
  if (total > 0xFFFF) return NKL_ERR_INTERNE;  // answers are counted in 16 bits
  taille = static_cast<uint32_t>(total);
  return 0;
}

// Solves the answer length for the number of applications: with 20 fixed bytes and 30 per
// application, 110 bytes give 3, while 111 leave a remainder and are refused. The length must not
// include the leading byte, which the caller takes off.
[[nodiscard]] uint16_t usLECCalculerNbAppli(uint32_t lgDonnees, uint16_t& nbAppli) {
  std::vector<SuperGroupeLect> d;
  if (uint16_t r = usGTLireDisposition(kFonctionConfig, d)) return r;
  uint64_t fixe = 0, appli = 0;
  for (const SuperGroupeLect& sg : d) {
    // The conversion reads no bytes for a super-group without occurrences, so it must not weigh in
    // this sum either.
    if (sg.occLecteur == 0) continue;
    for (const GroupeLect& g : sg.groupes)
      for (const ChampLect& c : g.champs) {
        if (c.sousChamps.empty()) {
          if (!est_compte(c.genre)) fixe += c.lg;
        } else {
          for (const SousChampLect& sc : c.sousChamps) appli += sc.lg;
        }
      }
  }
  // Without sub-fields the divisions below would be by zero.
  if (appli == 0) return NKL_ERR_INTERNE;
  // An answer shorter than the reader's fixed part holds no application.
  if (lgDonnees < fixe || (lgDonnees - fixe) % appli != 0 || (lgDonnees - fixe) / appli > 0xFFFF)
    return kReponseInvalide;
  nbAppli = static_cast<uint16_t>((lgDonnees - fixe) / appli);
  return 0;
}

// Walks the layout and the answer together, starting at debut, and writes one output group per
// layout group. The application count given must already include the two entries added here.
[[nodiscard]] uint16_t usLECConverMsgLecteurCfgDataOut(uint8_t fonction, std::span<const uint8_t> reponse,
                                                       const char noyau[4], const char supDC[4], uint32_t debut,
                                                       uint16_t nbAppli, const T_MatriceZData& sortie,
                                                       T_PositionMatrice& fin) {
  std::vector<SuperGroupeLect> d;
  if (uint16_t r = usGTLireDisposition(fonction, d)) return r;
  Lecture l{reponse, debut};
  Ecriture e{sortie, fin};
  for (const SuperGroupeLect& sg : d) {
    // The end of the answer ends the occurrences without error; a field cut in the middle is
    // refused by prendre.
    for (uint32_t occ = 0; occ < sg.occLecteur && l.position < reponse.size(); ++occ) {
      for (const GroupeLect& g : sg.groupes) {
        if (uint16_t r = e.ouvrir(g.id)) return r;
        for (const ChampLect& c : g.champs) {
          const unsigned char* o = nullptr;
          uint32_t lg = 0;
          if (!c.sousChamps.empty()) {
            // occMax is only a ceiling: the length of the answer decides how many applications are
            // read.
            for (uint32_t k = 0; k < c.occMax && l.position < reponse.size(); ++k)
              for (const SousChampLect& sc : c.sousChamps) {
                if (uint16_t r = l.prendre(sc.lg, sc.genre, o, lg)) return r;
                if (uint16_t r = e.champ_(o, lg)) return r;
              }
          } else if (est_compte(c.genre)) {
            char chiffres[10];
            // The width is capped by the ten characters of the buffer: a field of 12 is written
            // with 10. No byte of the answer is consumed.
            uint8_t largeur = static_cast<uint8_t>(std::min<uint16_t>(c.lg, sizeof chiffres));
            if (usMANLongEnChaine(chiffres, nbAppli, largeur)) return NKL_ERR_INTERNE;
            if (uint16_t r = e.texte({chiffres, largeur})) return r;
          } else {
            if (uint16_t r = l.prendre(c.lg, c.genre, o, lg)) return r;
            if (uint16_t r = e.champ_(o, lg)) return r;
          }
        }
        if (g.id == kGroupeApplications) {
          // The reader's kernel and SupDC versions as two more applications.
          for (const auto& [nom, version] : {std::pair{"Noyau", noyau}, std::pair{"SupDC", supDC}}) {
            const unsigned char* v = reinterpret_cast<const unsigned char*>(version);
            uint32_t lgv = 4;
            vMANReduireTailleSegment(v, lgv, kTypeNumerique);
            // The four writes all run, in order, before the first status is tested; the first
            // failure among them is then returned. Each added application has a name, a version
            // and two empty fields.
            for (uint16_t r : {e.texte(nom), e.champ_(v, lgv), e.texte(""), e.texte("")})
              if (r) return r;
          }
        }
      }
    }
  }
  return 0;
}

// Both dialogues are finished before anything is written to the output, so a reader that fails in
// either leaves it unchanged.
[[nodiscard]] uint16_t usLECLireConfigLecteur(const T_MatriceZData& sortie, const char* ressource,
                                              std::span<uint8_t> requete, std::span<uint8_t> reponse,
                                              T_PositionMatrice& fin, uint16_t& nbLecteurs) {
  std::array<uint8_t, 5> entete{};
  uint16_t lgEntete = 0;
  if (usLECEnteteMsgIn(kFonctionConfig, entete, lgEntete) != 0 || requete.size() < lgEntete || reponse.empty() ||
      reponse.size() > 0xFFFF)
    return NKL_ERR_INTERNE;
  std::copy_n(entete.begin(), lgEntete, requete.begin());
  // Capacity on the way in, answer length on the way out; hence the 16-bit limit tested above.
  uint16_t lg = static_cast<uint16_t>(reponse.size());
  uint16_t r = usLECDialogue("NKL_LireConfig", ressource, kModeFacturation, kFonctionConfig, requete.first(lgEntete),
                             reponse.data(), &lg);
  if (r) return r;
  // The data start after one leading byte, so a single byte holds none. The same byte explains the
  // length less one below and the start position 1 of the conversion.
  if (lg <= 1) return kReponseInvalide;
  // Counted as soon as the reader has answered, so a later failure leaves the count raised.
  ++nbLecteurs;
  uint16_t nbAppli = 0;
  if ((r = usLECCalculerNbAppli(lg - 1u, nbAppli)) != 0) return r;
  // Room for the kernel and SupDC entries: 3 applications read are announced as 5.
  nbAppli = static_cast<uint16_t>(nbAppli + 2);

  // The reader's state: its kernel and SupDC versions.
  if (usLECEnteteMsgIn(kFonctionEtat, entete, lgEntete) != 0 || requete.size() < lgEntete) return NKL_ERR_INTERNE;
  std::copy_n(entete.begin(), lgEntete, requete.begin());
  std::vector<uint8_t> etatLecteur(kTailleEtat, 0);
  uint16_t lgEtat = kTailleEtat;
  r = usLECDialogue("NKL_EtatLecteur", ressource, kModeFacturation, kFonctionEtat, requete.first(lgEntete),
                    etatLecteur.data(), &lgEtat);
  if (r) return r;
  if (lgEtat < kTailleEtat) {
    tracer_erreur(kSousModule, "Taille du message lecteur incorrect (%u)", static_cast<unsigned>(lgEtat));
    return kReponseInvalide;
  }
  char noyau[4], supDC[4];
  std::memcpy(noyau, &etatLecteur[kNoyau], 4);
  std::memcpy(supDC, &etatLecteur[kSupDC], 4);

  // The view stops at the length received, not at the buffer's size, because the conversion takes
  // the end of the view as the end of the applications.
  r = usLECConverMsgLecteurCfgDataOut(kFonctionConfig, std::span<const uint8_t>(reponse.data(), lg), noyau, supDC, 1,
                                      nbAppli, sortie, fin);
  if (r) return r;
  return usSPAjouterInfoLecteur(ressource, nbLecteurs, sortie);
}

}  // namespace nkl
