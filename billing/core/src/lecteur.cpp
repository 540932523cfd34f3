// Reader dialogue and reader requests.
#include "lecteur.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include <korva/endian.h>

#include "base_installee.h"
#include "catalogue.h"
#include "etat.h"
#include "sysutil.h"
#include "trace.h"

namespace nkl {
namespace {

namespace ctx = korva::contexte_zrm;

constexpr uint16_t kSousModule = 2;
// Room offered to LitContexte, larger than the 1076-byte context; usLECInsereCtxMsgIn keeps the
// first ctx::kSize bytes of what is read.
constexpr uint16_t kTailleLectureContexte = 1176;

// Error-report lengths accepted per reader function.
struct LongueursErreur {
  std::initializer_list<uint8_t> fonctions;
  // Lengths of the whole answer, kind byte included, as usLECDialogue passes the received count.
  std::initializer_list<uint16_t> longueurs;
  bool auDela71 = false;  // any length above 71 too
};
// The first row holding the function decides. Function 8 accepts 44 bytes and nothing else;
// function 41 accepts 45, or 72 and more.
const LongueursErreur kLongueursErreur[] = {
    {{3, 7, 13, 20, 22, 25, 30, 42, 44, 55, 57}, {2, 45}},
    {{8}, {44}},
    {{17, 18, 43}, {2, 55}},
    {{31, 32}, {2, 3, 52}},
    {{33}, {2, 3}},
    {{34}, {1, 2}},
    {{35}, {45, 48}},
    {{36}, {2, 45, 47}},
    {{40}, {2, 45, 54}},
    {{41}, {45}, true},
    {{50}, {1, 3}},
    {{51}, {1, 2, 3}},
    {{52, 56}, {2}},
};

// Request sizes: the base (head and the bytes every request of the function
// carries) and the fixed part; table 511's items come on top.
struct TailleRequete {
  std::initializer_list<uint8_t> fonctions;
  uint16_t valeur;
};
// A function absent from these rows takes kBaseAutres, while one absent from kPartiesFixes has a
// fixed part of 0.
const TailleRequete kBases[] = {{{10}, 5}, {{8}, 3}, {{23, 24, 30, 33, 34, 35, 36, 37, 40, 41, 50}, 6}, {{32, 51}, 7}};
constexpr uint16_t kBaseAutres = 4;
const TailleRequete kPartiesFixes[] = {{{3, 9}, 59}, {{10}, 64}, {{17, 30}, 12},  {{20}, 57},         {{22, 25}, 65},
                                       {{32}, 1},    {{33}, 17}, {{35}, 69},      {{36, 40, 41}, 66}, {{44, 45}, 5},
                                       {{47}, 228},  {{52}, 6},  {{55, 57}, 224}, {{56}, 166}};

template <typename T>
bool contient(std::initializer_list<T> l, T v) {
  return std::find(l.begin(), l.end(), v) != l.end();
}

[[nodiscard]] uint16_t taille_pour(std::span<const TailleRequete> table, uint8_t fonction, uint16_t defaut) {
  for (const TailleRequete& t : table)
    if (contient(t.fonctions, fonction)) return t.valeur;
  return defaut;
}

// First row whose name matches exactly, or nullptr for a null or unknown name. The strlen test
// refuses a name that fills the whole array without leaving space for its terminator. The pointer
// refers into pdtConfig, so it must not be kept across a change to that list.
const PosteConfigPdt* poste(const char* nom) {
  if (!nom) return nullptr;
  for (const PosteConfigPdt& p : etat().pdtConfig)
    if (std::strncmp(p.nom.data(), nom, p.nom.size()) == 0 && std::strlen(nom) < p.nom.size()) return &p;
  return nullptr;
}

std::span<const uint8_t, ctx::kSize> vue(const ContexteZRM& c) { return std::span<const uint8_t, ctx::kSize>(c); }

// Index into pdtConfig kept between calls and shared by all callers, so two walks cannot be
// interleaved.
size_t iteration_pad = 0;  // cursor of usGTGetNomRessPAD

}  // namespace

// Starts as a copy of the default context at first use. The reference gives access to the single
// process-wide copy, which usLECInsereCtxMsgIn and usLECEcritContexte both modify.
ContexteZRM& contexte_zrm() {
  static ContexteZRM c = contexte_defaut();
  return c;
}

const ContexteZRM& contexte_defaut() {
  static const ContexteZRM c = [] {
    ContexteZRM d{};
    std::memcpy(d.data(), ctx::kDenominationText, sizeof ctx::kDenominationText);
    ctx::set_le(d.data(), ctx::kLg, ctx::kSize);
    ctx::set_le(d.data(), ctx::kNumLAD, 1);
    ctx::set_le(d.data(), ctx::kEtat, 0xAF30);
    return d;
  }();
  return c;
}

// Layout: counter low byte at 0, card state at 1-2, kLgAtr at 3, 32 bytes of kAtr at 4, 5 of kIIN
// at 36, 2 of kType at 41, hence 43. The state is little-endian in the context but big-endian
// here: 0xAF30 travels as AF 30. usLECEcritContexte unpacks the same layout, so the two must
// change together.
std::array<uint8_t, kTailleSegmentCtx> segment_contexte(const ContexteZRM& c) {
  std::array<uint8_t, kTailleSegmentCtx> s{};
  s[0] = c[ctx::kCpt];  // low byte of the little-endian counter
  korva::put_be16(s, 1, korva::get_le16(vue(c), ctx::kEtat));
  s[3] = c[ctx::kLgAtr];
  std::memcpy(&s[4], &c[ctx::kAtr], 32);
  std::memcpy(&s[36], &c[ctx::kIIN], 5);
  std::memcpy(&s[41], &c[ctx::kType], 2);
  return s;
}

[[nodiscard]] uint16_t usLECPoseExclusivite(uint16_t session, uint8_t mode, char* t17, char* t9, uint16_t& handle) {
  const Etat& e = etat();
  uint16_t r = session == 0 || mode == 0 ? NKL_ERR_INTERNE : 0;
  // A manager that is not ready takes precedence over the parameter error set just above.
  if (e.usEtatTREMO != 0) r = e.usEtatTREMO;
  if (r) return r;
  // The longest name, "65535:255", needs 10 bytes with its terminator. Session 12 in mode 2 gives
  // "12:2".
  char nom[16];
  std::snprintf(nom, sizeof nom, "%u:%u", static_cast<unsigned>(session), static_cast<unsigned>(mode));
  // A configured count of 0 still makes one attempt.
  const uint16_t essais = std::max<uint16_t>(1, e.usRepeteExclusivite);
  for (uint16_t n = 0; n < essais; ++n) {
    r = e.tremo.DebutExclusivite(nom, t17, t9, &handle);
    // Only a reader held elsewhere is worth another attempt; success and other errors end the loop
    // at once.
    if (r != kExclusiviteTenue) break;
    if (e.usTempoExclusivite != 0) attendre(e.usTempoExclusivite);
  }
  return r;
}

[[nodiscard]] uint16_t usLECLibererSession(uint16_t statut, uint16_t session, bool ouverte, bool exclusive,
                                           uint16_t handle) {
  const FonctionsTremo& t = etat().tremo;
  // The exclusivity ends before the session closes, and a failure here does not prevent the close
  // below.
  if (exclusive) {
    const uint16_t r = t.FinExclusivite(handle);
    if (statut == 0) statut = r;
  }
  if (ouverte) {
    // In and out: the manager may replace it with the handle of the exclusivity it still holds,
    // which is the one to end.
    uint16_t h = handle;
    uint16_t r = t.FermerSession(session, &h);
    if (r == kExclusiviteTenue) {
      // The manager still holds an exclusivity of the session and names it:
      // ended, the session can be closed.
      if (statut == 0) statut = r;
      // r is reused from here, but the refusal already kept in statut remains the result even if
      // the second close succeeds.
      r = t.FinExclusivite(h);
      if (r == 0) r = t.FermerSession(session, &h);
    }
    if (statut == 0) statut = r;
  }
  return statut;
}

// Tells whether an error report has a length known for its function: for function 41, 45 and 72
// give 0 while 60 gives kReponseInvalide. A function without a row gives NKL_ERR_INTERNE, which
// points to the table and not to the reader.
[[nodiscard]] uint16_t usLECVerifLongueurMessageLecteur(uint8_t fonction, uint16_t lg) {
  for (const LongueursErreur& l : kLongueursErreur) {
    if (!contient(l.fonctions, fonction)) continue;
    return contient(l.longueurs, lg) || (l.auDela71 && lg > 71) ? 0 : kReponseInvalide;
  }
  return NKL_ERR_INTERNE;
}

[[nodiscard]] uint16_t usLECDialogue(const char* application, const char* ressource, uint8_t mode, uint8_t fonction,
                                     std::span<const uint8_t> requete, uint8_t* reponse, uint16_t* lgReponse) {
  if (!application || !ressource || requete.empty() || !reponse || !lgReponse || *lgReponse == 0 ||
      requete.size() > 0xFFFF)
    return NKL_ERR_INTERNE;
  const Etat& e = etat();
  if (e.usEtatTREMO != 0) return e.usEtatTREMO;
  const FonctionsTremo& t = e.tremo;
  // Saved before the length is cleared: if the session or the exclusivity then fails, the caller
  // sees 0 bytes received.
  const uint32_t capacite = *lgReponse;
  *lgReponse = 0;

  uint16_t session = 0, handle = 0;
  uint8_t unite = 0;
  uint16_t r = t.OuvrirSession(application, ressource, &session, &unite);
  // ouverte and exclusive record what was really obtained, so that usLECLibererSession gives back
  // exactly that.
  const bool ouverte = r == 0;
  bool exclusive = false;
  if (ouverte) {
    r = usLECPoseExclusivite(session, mode, nullptr, nullptr, handle);
    exclusive = r == 0;
  }
  if (exclusive) {
    // The request may hold a cardholder-code block: only its function and
    // length are traced.
    tracer_ligne(kSousModule, 4, "pcMsgIn : fonction %u, %u octets", static_cast<unsigned>(fonction),
                 static_cast<unsigned>(requete.size()));
    uint32_t envoye = static_cast<uint32_t>(requete.size());
    uint32_t recu = capacite;
    r = t.Echange(session, 0xFFFF, requete.data(), &envoye, reponse, &recu);
    if (r == kAbandonLecteur) {
      // The reader's configuration changed: it is to be read again, and the
      // request is sent once more.
      static_cast<void>(usSPUpdateEtatConfigLecteur(ressource, "1"));
      // Both lengths were passed by address to the first exchange, so they are set again; recu
      // must offer the full capacity once more.
      envoye = static_cast<uint32_t>(requete.size());
      recu = capacite;
      // There is no third attempt: a second kAbandonLecteur stays in r and is returned after the
      // release.
      r = t.Echange(session, 0xFFFF, requete.data(), &envoye, reponse, &recu);
    }
    // A manager that claims more than the buffer holds is not believed.
    if (recu > capacite) {
      // Capping keeps the reported length within the caller's buffer, and within 16 bits since the
      // capacity came from a uint16_t.
      recu = capacite;
      if (r == 0) r = kReponseInvalide;
    }
    *lgReponse = static_cast<uint16_t>(recu);
    // Guarantees at least one byte before the kind byte reponse[0] is examined.
    if (r == 0 && recu == 0) r = kReponseInvalide;
    if (r == 0) {
      tracer_ligne(kSousModule, 4, "pcMsgOut : type %u, %u octets", static_cast<unsigned>(reponse[0]),
                   static_cast<unsigned>(recu));
      // Kind 1 is an error report, kind 0 a normal answer, and other kinds are refused. The length
      // is checked before the code is used: for function 33, the two bytes 01 12 (hex) give
      // 0xF012.
      if (reponse[0] == 1) {
        r = usLECVerifLongueurMessageLecteur(fonction, static_cast<uint16_t>(recu));
        // Functions 34, 50 and 51 may report an error in a single byte; the code is then taken as
        // 0 and the status is 0xF000, still a failure.
        if (r == 0) r = erreur_lecteur(recu >= 2 ? reponse[1] : 0);
      } else if (reponse[0] != 0) {
        r = kReponseInvalide;
      }
    }
  }
  // Reached on success and failure alike once opening was tried; r goes in as the first status, so
  // a release error cannot hide it.
  return usLECLibererSession(r, session, ouverte, exclusive, handle);
}

[[nodiscard]] uint16_t usLECEcritContexte(uint16_t session, std::span<const uint8_t> reponse, uint16_t offset) {
  // The sum is made in size_t, so a large offset cannot wrap round and pass the test.
  if (static_cast<size_t>(offset) + kTailleSegmentCtx > reponse.size()) return kReponseInvalide;
  const Etat& e = etat();
  if (e.usEtatTREMO != 0) return e.usEtatTREMO;
  const uint8_t* s = reponse.data() + offset;
  // The library's copy changes before the manager is asked to store it, and it is not restored if
  // that write fails.
  ContexteZRM& c = contexte_zrm();
  c[ctx::kCpt] = s[0];  // the high byte of the counter is kept
  // Big-endian in the answer, little-endian in the context: the inverse of segment_contexte.
  ctx::set_le(c.data(), ctx::kEtat, korva::get_be16(reponse, offset + 1u));
  ctx::set_le(c.data(), ctx::kLgAtr, s[3]);
  std::memcpy(&c[ctx::kAtr], s + 4, 32);
  std::memcpy(&c[ctx::kIIN], s + 36, 5);
  std::memcpy(&c[ctx::kType], s + 41, 2);
  // The length is 7 as soon as one of the two kType bytes is not zero; with both at zero it is 0,
  // whatever kIIN holds.
  ctx::set_le(c.data(), ctx::kLgInfo, s[41] != 0 || s[42] != 0 ? 7 : 0);
  tracer_ligne(kSousModule, 4, "usLg = %u, usNumVersionAPIs = 0x%04X, usNumAPI = %u, usNumLAD = %u",
               ctx::le(c.data(), ctx::kLg), ctx::le(c.data(), ctx::kVersion), ctx::le(c.data(), ctx::kNumAPI),
               ctx::le(c.data(), ctx::kNumLAD));
  tracer_ligne(kSousModule, 4, "usEtatCarte = 0x%04X, usCpt = %u, usLgAtr = %u, usLgInfo = %u",
               ctx::le(c.data(), ctx::kEtat), ctx::le(c.data(), ctx::kCpt), ctx::le(c.data(), ctx::kLgAtr),
               ctx::le(c.data(), ctx::kLgInfo));
  uint16_t lg = ctx::kSize;
  return e.tremo.EcritContexte(2, session, c.data(), &lg);
}

// An unknown resource and a wrong LAD return the same code; only the error trace tells them apart.
// A null name counts as unknown.
[[nodiscard]] uint16_t usLECCtrlLAD(uint8_t ladAttendu, const char* ressource) {
  const PosteConfigPdt* p = poste(ressource);
  if (!p) {
    tracer_erreur(kSousModule, "Ressource non trouvee %s", ressource ? ressource : "");
    return kRessourceInvalide;
  }
  if (p->lad != ladAttendu) {
    tracer_erreur(kSousModule, "Lad trouve (%u) different de la reference (%u)", static_cast<unsigned>(p->lad),
                  static_cast<unsigned>(ladAttendu));
    return kRessourceInvalide;
  }
  return 0;
}

[[nodiscard]] uint16_t usLECControleTremoEtParametres(const char* ressourcePS, const char* ressourceLecteur,
                                                      const char* application, const char* codePorteur) {
  if (etat().usEtatTREMO != 0) return etat().usEtatTREMO;
  if (!ressourcePS || !ressourceLecteur || !application || std::strlen(ressourcePS) > 8 ||
      std::strlen(ressourceLecteur) > 8 || std::strlen(application) > 16)
    return NKL_ERR_PARAMETRE;
  if (codePorteur) {
    const size_t n = std::strlen(codePorteur);
    // A null or empty code is accepted, otherwise it must have four characters. That they are
    // digits is checked by usLECCtrlEtMajCodePS.
    if (n != 0 && n != 4) {
      tracer_erreur(kSousModule, "Longueur du Code Porteur incorrecte");
      return NKL_ERR_PARAMETRE;
    }
  }
  // ressourcePS must be declared with LAD 1 and ressourceLecteur with LAD 0, so swapped arguments
  // are refused.
  if (uint16_t r = usLECCtrlLAD(1, ressourcePS)) return r;
  if (uint16_t r = usLECCtrlLAD(0, ressourceLecteur)) return r;
  // Neither lookup can return nullptr here, since usLECCtrlLAD has just found both names.
  const PosteConfigPdt* ps = poste(ressourcePS);
  const PosteConfigPdt* lec = poste(ressourceLecteur);
  // Both resources must sit on one physical reader: same PAD, same channel type and same channel
  // index.
  if (ps->pad != lec->pad || ps->typeCanal != lec->typeCanal || ps->indiceCanal != lec->indiceCanal)
    return kRessourceInvalide;
  tracer(kSousModule, "PADPS = PADLecteur");
  return 0;
}

[[nodiscard]] uint16_t usLECCtrlEtMajCodePS(std::span<uint8_t, 12> bloc, const char* codePorteur) {
  // The scan stops at 13 characters, enough to recognise a code too long for the 12-byte block
  // without reading further.
  const size_t n = codePorteur ? strnlen(codePorteur, bloc.size() + 1) : 0;
  if (n > bloc.size()) return NKL_ERR_PARAMETRE;
  for (size_t i = 0; i < n; ++i)
    if (codePorteur[i] < '0' || codePorteur[i] > '9') return NKL_ERR_PARAMETRE;
  // The block is touched only after all checks have passed. "1234" becomes 1234 and eight blanks;
  // a null or empty code leaves twelve blanks.
  std::fill(bloc.begin(), bloc.end(), ' ');
  if (n) std::memcpy(bloc.data(), codePorteur, n);
  return 0;
}

// Returns 1 with pad unchanged when the resource is unknown; the two lookups below treat their
// outputs the same way.
[[nodiscard]] uint16_t usGTGetPAD(const char* ressource, uint8_t& pad) {
  const PosteConfigPdt* p = poste(ressource);
  if (!p) return 1;
  pad = p->pad;
  return 0;
}

[[nodiscard]] uint16_t usGTGetLAD(const char* ressource, uint8_t& lad) {
  const PosteConfigPdt* p = poste(ressource);
  if (!p) return 1;
  lad = p->lad;
  return 0;
}

[[nodiscard]] uint16_t usGTGetTypeIndexCanal(const char* ressource, uint8_t& type, uint8_t& index) {
  const PosteConfigPdt* p = poste(ressource);
  if (!p) return 1;
  type = p->typeCanal;
  index = p->indiceCanal;
  return 0;
}

// With rows A and B on PAD 1 and C on PAD 2, the first call gives A, the next gives C, the next
// returns 1, and one more returns NKL_ERR_INTERNE.
[[nodiscard]] uint16_t usGTGetNomRessPAD(uint16_t mode, std::string& nom) {
  const auto& l = etat().pdtConfig;
  if (mode == kPremier) {
    iteration_pad = 0;
  } else if (mode == kSuivant) {
    if (iteration_pad >= l.size()) return NKL_ERR_INTERNE;
    const PosteConfigPdt& c = l[iteration_pad];
    // Skips the rows that share the current row's PAD and channel. Only neighbours are compared,
    // so the resources of one reader must be consecutive in the list to count once.
    size_t i = iteration_pad + 1;
    while (i < l.size() && l[i].pad == c.pad && l[i].typeCanal == c.typeCanal && l[i].indiceCanal == c.indiceCanal) ++i;
    iteration_pad = i;
  } else {
    return NKL_ERR_INTERNE;
  }
  // Also reached by kPremier on an empty list. The cursor stays at the end, which is what makes a
  // further kSuivant an error.
  if (iteration_pad >= l.size()) return 1;
  nom = l[iteration_pad].nom.data();
  return 0;
}

// Fills the head from columns 1 to 5 of the function's row in table 510; returns 1 with both
// outputs unchanged when there is no row.
[[nodiscard]] uint16_t usLECEnteteMsgIn(uint8_t fonction, std::array<uint8_t, 5>& entete, uint16_t& lg) {
  uint16_t ligne = 0;
  const Cle cle[] = {{0, fonction}};
  if (usGTLireLigne(510, kPremier, cle, ligne) != 0) return 1;
  for (uint16_t i = 0; i < 5; ++i)
    entete[i] = static_cast<uint8_t>(lGTValeur(510, ligne, static_cast<uint16_t>(i + 1)));
  // All five bytes are filled in any case; lg tells how many of them belong to the request.
  lg = fonction == 10 ? 5 : fonction == 8 ? 3 : 4;
  return 0;
}

[[nodiscard]] uint16_t usLECCalculerTailleMsgIn(uint8_t fonction, uint32_t& taille) {
  // Function 10 starts at 5 + 64 = 69 bytes, function 36 at 6 + 66 = 72, and a function in neither
  // table at 4 + 0.
  taille = taille_pour(kBases, fonction, kBaseAutres) + taille_pour(kPartiesFixes, fonction, 0);
  uint16_t ligne = 0;
  const Cle cle[] = {{0, fonction}};
  // Adds column 4 of the function's rows. A row with 0 there adds nothing, so the total covers
  // only items of declared size. Having no row at all is not an error.
  for (uint16_t r = usGTLireLigne(511, kPremier, cle, ligne); r == 0; r = usGTLireLigne(511, kSuivant, cle, ligne))
    taille += static_cast<uint32_t>(lGTValeur(511, ligne, 4));
  return 0;
}

[[nodiscard]] uint16_t usLECInsereCtxMsgIn(uint16_t session, std::span<uint8_t> requete, uint16_t& position) {
  if (static_cast<size_t>(position) + kTailleSegmentCtx > requete.size()) return NKL_ERR_INTERNE;
  const Etat& e = etat();
  if (e.usEtatTREMO != 0) return e.usEtatTREMO;
  std::vector<uint8_t> lu;
  try {
    // An allocation failure is turned into a status, like the other errors of this function.
    lu.assign(kTailleLectureContexte, 0);
  } catch (const std::bad_alloc&) {
    return NKL_ERR_MEMOIRE;
  }
  uint16_t lg = kTailleLectureContexte;
  const uint16_t r = e.tremo.LitContexte(2, session, lu.data(), &lg);
  // 0x0020 and 0x8020 mean that the manager has no context, which is a normal case; other statuses
  // end the call with request and position unchanged.
  if (r != 0 && r != 0x0020 && r != 0x8020) return r;
  if (r != 0) tracer(kSousModule, "Pas de contexte (0x%04x)", r);
  // A read shorter than a full context is treated as none. The default replaces the library's copy
  // too, so the next usLECEcritContexte builds on it.
  if (r != 0 || lg < ctx::kSize)
    contexte_zrm() = contexte_defaut();
  else
    std::memcpy(contexte_zrm().data(), lu.data(), ctx::kSize);
  const auto s = segment_contexte(contexte_zrm());
  std::memcpy(requete.data() + position, s.data(), s.size());
  position = static_cast<uint16_t>(position + s.size());
  return 0;
}

[[nodiscard]] uint16_t usLECInsereChampsDataInDansMsgIn(uint8_t fonction, const T_MatriceZData& entree,
                                                        std::span<uint8_t> requete, uint16_t& position) {
  uint16_t ligne = 0;
  const Cle cle[] = {{0, fonction}};
  // The order of the rows in table 511 is the order of the items in the request. No row leaves the
  // request as it is and returns 0.
  for (uint16_t rl = usGTLireLigne(511, kPremier, cle, ligne); rl == 0; rl = usGTLireLigne(511, kSuivant, cle, ligne)) {
    const auto groupe = static_cast<uint16_t>(lGTValeur(511, ligne, 1));
    const auto champ = static_cast<uint16_t>(lGTValeur(511, ligne, 2));
    const auto genre = static_cast<uint8_t>(lGTValeur(511, ligne, 3));
    uint32_t taille = static_cast<uint8_t>(lGTValeur(511, ligne, 4));
    const auto format = static_cast<uint8_t>(lGTValeur(511, ligne, 5));
    T_PositionMatrice pos;
    uint32_t lg = 0;
    if (uint16_t r = usMANGetAdresseChamp(groupe, 1, champ, entree, pos, lg)) return r;
    std::vector<uint8_t> article;
    // Kind 1 inserts the field's data, kind 2 the field's length written in decimal digits.
    if (genre == 1) {
      // A declared size of 0 means the field's own length. A longer field is refused, not
      // truncated.
      if (taille == 0) taille = lg;
      if (lg > taille) return kErreurFormat;
      article.resize(lg);
      if (lg && usMANExtraitDonneesZDataDansSegment(entree, pos, lg, article.data())) return kErreurFormat;
    } else if (genre == 2) {
      // A 32-bit length has at most 10 digits, so to_chars cannot run out of room and ec needs no
      // test.
      char chiffres[12];
      const auto [fin, ec] = std::to_chars(chiffres, chiffres + sizeof chiffres, lg);
      const auto n = static_cast<uint32_t>(fin - chiffres);
      if (taille == 0) taille = n;
      if (n > taille) return NKL_ERR_INTERNE;
      article.assign(chiffres, fin);
    } else {
      return NKL_ERR_INTERNE;
    }
    // An item that does not fit the request is refused rather than written past it.
    if (static_cast<size_t>(position) + taille > requete.size()) return kErreurFormat;
    uint8_t* dst = requete.data() + position;
    // Cannot go below zero: both kinds have already refused an article longer than taille.
    const size_t reste = taille - article.size();
    // Numeric items are right-aligned behind zeros: a length of 37 in 4 bytes gives 0037. The
    // others are left-aligned, filled with blanks when alphanumeric and with zero bytes otherwise.
    if (format == kTypeNumerique) {
      std::fill_n(dst, reste, '0');
      std::copy(article.begin(), article.end(), dst + reste);
    } else {
      std::copy(article.begin(), article.end(), dst);
      std::fill_n(dst + article.size(), reste, format == kTypeAlphanumerique ? ' ' : 0);
    }
    position = static_cast<uint16_t>(position + taille);
  }
  return 0;
}

// Source 1 gives function 3 for type 3 and function 4 for type 2; another source gives function 9,
// for type 3 only. Other pairs return NKL_ERR_INTERNE with request and lg unchanged. No size is
// passed, so the caller must provide at least 6 bytes.
[[nodiscard]] uint16_t usLECMefMsgDechgFacture(uint8_t* requete, uint16_t& lg, uint8_t premier, uint8_t typeFacture,
                                               uint8_t source) {
  if (!requete) return NKL_ERR_INTERNE;
  uint8_t fonction = 0;
  if (source == 1 && typeFacture == 3)
    fonction = 3;
  else if (source == 1 && typeFacture == 2)
    fonction = 4;
  else if (source != 1 && typeFacture == 3)
    fonction = 9;
  else
    return NKL_ERR_INTERNE;
  // The last byte is 2 when premier is 1 and 3 for the requests that follow.
  const uint8_t octets[6] = {1, 4, 0, 0, fonction, static_cast<uint8_t>(premier == 1 ? 2 : 3)};
  std::memcpy(requete, octets, sizeof octets);
  lg = sizeof octets;
  return 0;
}

[[nodiscard]] uint16_t usLECMefMsgFinDialogue(std::span<uint8_t, 4> requete, bool succes) {
  // The last byte carries the outcome: 1 for success, 2 for failure.
  const uint8_t octets[4] = {1, 4, 0, static_cast<uint8_t>(succes ? 1 : 2)};
  std::memcpy(requete.data(), octets, sizeof octets);
  return 0;
}

}  // namespace nkl
