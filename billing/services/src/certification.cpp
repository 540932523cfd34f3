// Invoice certification.
#include "certification.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "acces_tables.h"
#include "base_installee.h"
#include "billsvc.h"
#include "catalogue.h"
#include "etat.h"
#include "lecteur.h"
#include "masquage.h"
#include "remplissage_b2.h"
#include "trace.h"

namespace nkl {
namespace {

// Builds a certification request, exchanges it with the reader and puts the returned certificate
// into the invoice. The request takes one of two forms: zones assembled from table rows, or the
// whole invoice behind a short prefix. The caller's invoice goes through a request builder that
// runs inside the exchange, since the card context depends on the open session. The answer then
// follows the form of the request: table-driven zones are written into the work copy, which is
// copied to the output, while a whole-form answer is recognised by its length and copied directly.
constexpr uint16_t kSousModule = 0;
constexpr uint16_t kPasDeFonction = 0xF022;
// The certificate area is the last 32 bytes of the invoice; the digest leaves it out and the
// certificate is written there.
constexpr uint32_t kZoneCertificat = 32;
constexpr uint8_t kJoker = 0x99;

// Row numbers are computed in 32 bits; one past 0xFFFF reads as 0 instead of being cut down to
// some other row.
int32_t v(uint16_t table, uint32_t ligne, uint16_t champ) {
  return ligne > 0xFFFF ? 0 : lGTValeur(table, static_cast<uint16_t>(ligne), champ);
}

// Appends to a request without ever passing its allocated size.
class Ecriture {
 public:
  explicit Ecriture(std::span<uint8_t> b) : b_(b) {}
  // These methods keep pos_ at or below the buffer size, so the subtraction cannot wrap, whereas
  // adding n to pos_ first could.
  bool place(size_t n) const { return n <= b_.size() - pos_; }
  bool ajouter(const uint8_t* p, size_t n) {
    if (!place(n)) return false;
    if (n) std::memcpy(b_.data() + pos_, p, n);
    pos_ += n;
    return true;
  }
  bool octet(uint8_t o) { return ajouter(&o, 1); }
  bool avancer(size_t n) {
    if (!place(n)) return false;
    pos_ += n;
    return true;
  }
  std::span<uint8_t> tampon() const { return b_; }
  // Gives the position itself, so that a function writing straight into tampon() can move it on.
  uint16_t& position() { return pos_; }

 private:
  std::span<uint8_t> b_;
  uint16_t pos_ = 0;
};

// Modes '1' and '5' share type 0 here; the whole form tells them apart by other means. The type is
// a search key in both the request and the answer tables.
[[nodiscard]] uint16_t type_certification(char mode, uint8_t& type) {
  switch (mode) {
    case '1':
    case '5':
      type = 0;
      return 0;
    case '4':
      type = 1;
      return 0;
    case '3':
      type = 2;
      return 0;
    case '/':
      type = 3;
      return 0;
    default:
      return NKL_ERR_INTERNE;
  }
}

// PAD, LAD, card context, cardholder-code block and logical situation.
[[nodiscard]] uint16_t partie_carte(const RequeteCertification& q, Ecriture& w) {
  uint8_t pad = 0, lad = 0;
  if (usGTGetPAD(q.ressourcePS, pad) != 0 || usGTGetLAD(q.ressourcePS, lad) != 0) return kRessourceInvalide;
  if (!w.octet(pad) || !w.octet(lad)) return NKL_ERR_INTERNE;
  if (uint16_t r = usLECInsereCtxMsgIn(q.session, w.tampon(), w.position())) return r;
  std::array<uint8_t, 12> code{};
  uint16_t r = usLECCtrlEtMajCodePS(code, q.codePorteur);
  if (r == 0 && !w.ajouter(code.data(), code.size())) r = NKL_ERR_INTERNE;
  // The local code block is wiped on success and on failure alike; the copy in the request is
  // wiped by the exchange.
  vEffacerOctets(code.data(), code.size());
  if (r == 0 && !w.octet(q.numLogSitu)) r = NKL_ERR_INTERNE;
  return r;
}

[[nodiscard]] uint16_t zones_requete(const RequeteCertification& q, uint8_t type, Ecriture& w) {
  // Modes other than '/' share the '.' rows, so what separates them in the search is the type.
  const char selecteur = q.mode == '/' ? '/' : '.';
  const Cle cles[] = {{0, static_cast<uint8_t>(selecteur)}, {1, static_cast<uint8_t>(q.genre)}, {2, type}};
  uint16_t l551 = 0;
  if (usGTLireLigne(551, kPremier, cles, l551) != 0) {
    tracer_erreur(kSousModule, "Pas de message de certification (%c, %c, %u)", selecteur, q.genre,
                  static_cast<unsigned>(type));
    return NKL_ERR_INTERNE;
  }
  const auto nb = static_cast<uint16_t>(v(551, l551, 3));
  const auto premier = static_cast<uint32_t>(v(551, l551, 4));
  for (uint32_t z = 0; z < nb; ++z) {
    const uint32_t l = premier + z;
    // Checked for each row, because the start and count come from another table.
    if (l >= usGTNombreLignes(552)) return NKL_ERR_INTERNE;
    const auto source = static_cast<char>(v(552, l, 0));
    const IdTypeB2 idType = id_type(svGTT2(552, static_cast<uint16_t>(l), 1));
    const auto offset = static_cast<uint16_t>(v(552, l, 2));
    const auto lg = static_cast<uint16_t>(v(552, l, 3));
    const auto constante = static_cast<uint16_t>(v(552, l, 4));
    bool ok = true;
    if (z == 0 && source != '0') {
      // The first zone is the constant before the card part: another source adds nothing.
    } else if (source == '0') {
      uint8_t octet = static_cast<uint8_t>(constante);
      // After the first zone, the constant '1' stands for a byte that depends on the invoice kind:
      // 5 for '1', 6 for the other. In the first zone it is written as it is.
      if (z > 0 && constante == '1') octet = q.genre == '1' ? 5 : 6;
      // One byte is written and the rest of the zone is skipped, keeping the zeros the request was
      // allocated with: a length of 4 gives the byte and three zeros. A length of 0 still writes
      // the byte.
      ok = w.place(std::max<size_t>(lg, 1)) && w.octet(octet) && w.avancer(lg > 1 ? lg - 1u : 0);
    } else if (source == '1') {
      uint8_t valeur[4];
      // A value made only of blanks is sent as 0xFF bytes.
      const bool blancs = std::all_of(q.valeur.begin(), q.valeur.end(), [](uint8_t b) { return b == ' '; });
      for (size_t i = 0; i < 4; ++i) valeur[i] = blancs ? 0xFF : q.valeur[i];
      ok = lg <= 4 && w.ajouter(valeur, lg);
    } else if (source == '2') {
      // The field must lie inside one record, otherwise it would run into the next one.
      if (static_cast<uint32_t>(offset) + lg > kTailleB2) return NKL_ERR_INTERNE;
      // The first record with both identifier characters supplies the field; when none matches,
      // the zone adds nothing.
      for (size_t o = 0; o + kTailleB2 <= q.facture.size(); o += kTailleB2) {
        if (q.facture[o] != static_cast<uint8_t>(idType[0]) ||
            q.facture[o + kComplementB2] != static_cast<uint8_t>(idType[1]))
          continue;
        // A field of the invoice, with room for the amount's comma: wiped
        // when it goes.
        std::vector<uint8_t> octets;
        const EffacesEnSortant effacerOctets(octets);
        // Reserved before filling: growing later would move the bytes and leave a copy that the
        // wipe does not reach.
        octets.reserve(lg + 1u);
        octets.assign(q.facture.begin() + static_cast<long>(o + offset),
                      q.facture.begin() + static_cast<long>(o + offset + lg));
        uint32_t n = lg;
        if (constante == '3') {
          octets.push_back(0);
          static_cast<void>(usMANMontantLec(reinterpret_cast<char*>(octets.data()), n));
        }
        ok = w.ajouter(octets.data(), n);
        break;
      }
    } else if (source == '3') {
      ok = lg <= q.condensat.size() && w.ajouter(q.condensat.data(), lg);
    }
    if (!ok) {
      tracer_erreur(kSousModule, "Zone %lu du message de certification trop longue", static_cast<unsigned long>(z + 1));
      return NKL_ERR_INTERNE;
    }
    // The card's part follows the first zone, except for a reader that
    // certifies without the card (mode '4').
    if (z == 0 && q.mode != '4')
      if (uint16_t r = partie_carte(q, w)) return r;
  }
  return 0;
}

}  // namespace

[[nodiscard]] uint16_t SHA_Condensat(std::span<const uint8_t> donnees, Condensat& condensat) {
  condensat.fill(0);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return NKL_ERR_MEMOIRE;
  unsigned int n = 0;
  // The digest counts as valid only if each step succeeded and exactly 20 bytes came out.
  const bool ok = EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, donnees.data(), donnees.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, condensat.data(), &n) == 1 && n == condensat.size();
  EVP_MD_CTX_free(ctx);  // wipes the context
  return ok ? 0 : NKL_ERR_INTERNE;
}

Condensat condensat_facture(std::span<const uint8_t> facture) {
  Condensat c{};
  // A 512-byte invoice has 512 - 128 - 32 = 352 bytes digested, from byte 128 to byte 479. The
  // comparison also keeps the subtraction from wrapping.
  if (facture.size() > kTailleB2 + kZoneCertificat) {
    static_cast<void>(SHA_Condensat(facture.subspan(kTailleB2, facture.size() - kTailleB2 - kZoneCertificat), c));
    tracer(kSousModule, "HFact : %lu octets", static_cast<unsigned long>(facture.size() - kTailleB2 - kZoneCertificat));
  }
  return c;
}

[[nodiscard]] uint16_t usLECMEFMsgFSE(const RequeteCertification& q, std::span<uint8_t> requete, uint16_t& lg,
                                      uint8_t& typeCertif) {
  lg = 0;
  if (uint16_t r = type_certification(q.mode, typeCertif)) return r;
  Ecriture w(requete);
  std::array<uint8_t, 5> entete{};
  uint16_t lgEntete = 0;
  uint16_t r = 0;
  if (q.chiffree) {
    if (usLECEnteteMsgIn(46, entete, lgEntete) != 0 || !w.ajouter(entete.data(), lgEntete)) return NKL_ERR_INTERNE;
    r = zones_requete(q, typeCertif, w);
  } else {
    if (usLECEnteteMsgIn(3, entete, lgEntete) != 0 || !w.ajouter(entete.data(), lgEntete)) return NKL_ERR_INTERNE;
    // In mode '4' the invoice follows the header directly, with neither card part nor mode byte.
    if (q.mode != '4') {
      r = partie_carte(q, w);
      // Mode '5' is sent as 1 and a digit mode as its value, so '3' gives 3.
      const uint8_t modeCertif = q.mode == '5' ? 1 : static_cast<uint8_t>(q.mode - '0');
      if (r == 0 && !w.octet(modeCertif)) r = NKL_ERR_INTERNE;
    }
    if (r == 0 && !w.ajouter(q.facture.data(), q.facture.size())) r = NKL_ERR_INTERNE;
  }
  lg = w.position();
  return r;
}

[[nodiscard]] uint16_t usSECURMajCertif(uint8_t fonction, char genre, uint8_t typeCertif, std::span<uint8_t> facture,
                                        std::span<const uint8_t> reponse) {
  const Cle cles[] = {{0, fonction}, {1, static_cast<uint8_t>(genre)}, {2, typeCertif}};
  uint16_t l553 = 0;
  if (usGTLireLigne(553, kPremier, cles, l553) != 0) return NKL_ERR_INTERNE;
  const auto nb = static_cast<uint16_t>(v(553, l553, 3));
  const auto premier = static_cast<uint32_t>(v(553, l553, 4));
  // The certificate area is found from the end and the records by steps of 128, so the invoice
  // must be a whole number of records. An empty one fails the first test.
  if (facture.size() < kZoneCertificat || facture.size() % kTailleB2 != 0) return NKL_ERR_INTERNE;
  // Exactly the zone rows the answer row names, as the request side reads them.
  for (uint32_t z = 0; z < nb; ++z) {
    const uint32_t l = premier + z;
    if (l >= usGTNombreLignes(554)) return NKL_ERR_INTERNE;
    const auto destination = static_cast<char>(v(554, l, 0));
    const IdTypeB2 idType = id_type(svGTT2(554, static_cast<uint16_t>(l), 1));
    const auto offset = static_cast<uint32_t>(v(554, l, 2));
    const auto lg = static_cast<uint32_t>(v(554, l, 3));
    const auto ajout = static_cast<uint8_t>(v(554, l, 4));
    const auto position = static_cast<uint32_t>(v(554, l, 5));
    // A record zone copies its whole length; the certificate area takes one
    // byte, the answer's plus the value, when there is a value to add.
    const uint32_t lgEcrite = destination == '2' || ajout == ' ' ? lg : 1;
    // The offset is tested first, so that the remaining length cannot wrap. The bound is what was
    // received, not what was expected.
    if (offset > reponse.size() || lgEcrite > reponse.size() - offset) {
      tracer_erreur(kSousModule, "Zone de certificat hors de la reponse (%lu, %lu)", static_cast<unsigned long>(offset),
                    static_cast<unsigned long>(lg));
      return kReponseInvalide;
    }
    if (destination == '2') {
      if (position + lg > kTailleB2) return kReponseInvalide;
      // Each record with the identifier receives the bytes, unlike the request side, which reads
      // just the first match.
      for (size_t o = 0; o + kTailleB2 <= facture.size(); o += kTailleB2)
        if (facture[o] == static_cast<uint8_t>(idType[0]) &&
            facture[o + kComplementB2] == static_cast<uint8_t>(idType[1]))
          std::memcpy(facture.data() + o + position, reponse.data() + offset, lg);
    } else if (destination == '4') {
      if (position + lgEcrite > kZoneCertificat) return kReponseInvalide;
      // Counted from the invoice's end: in 512 bytes, position 4 is byte 484.
      uint8_t* zone = facture.data() + facture.size() - kZoneCertificat + position;
      // With a value to add, the sum is kept to one byte: an answer byte of 2 and an added 48
      // store 50, the character '2'.
      if (ajout == ' ')
        std::memcpy(zone, reponse.data() + offset, lg);
      else
        *zone = static_cast<uint8_t>(reponse[offset] + ajout);
    }
  }
  return 0;
}

[[nodiscard]] uint16_t usLECEchangeCertification(const char* application, const char* ressourcePS, uint8_t fonction,
                                                 uint32_t tailleRequete, uint32_t tailleReponse, bool ecrireContexte,
                                                 const ConstructeurRequete& construire, std::vector<uint8_t>& reponse) {
  reponse.clear();
  const Etat& e = etat();
  if (e.usEtatTREMO != 0) return e.usEtatTREMO;
  const FonctionsTremo& t = e.tremo;
  uint16_t session = 0, handle = 0;
  uint8_t unite = 0;
  uint16_t r = t.OuvrirSession(application, ressourcePS, &session, &unite);
  // What was really obtained is noted in two flags, so that the release at the end undoes just
  // that, whichever step failed.
  const bool ouverte = r == 0;
  bool exclusive = false;
  if (ouverte) {
    r = usLECPoseExclusivite(session, kModeFacturation, nullptr, nullptr, handle);
    exclusive = r == 0;
  }
  if (r == 0 && fonction == 0) r = kPasDeFonction;
  std::vector<uint8_t> requete;
  // Lengths travel as 16-bit values further on, and an answer needs at least its kind byte.
  if (r == 0 && (tailleRequete > 0xFFFF || tailleReponse > 0xFFFF || tailleReponse == 0)) r = NKL_ERR_INTERNE;
  if (r == 0) {
    try {
      requete.assign(tailleRequete, 0);
      reponse.assign(tailleReponse, 0);  // nothing past what the reader sends is taken for its answer
    } catch (const std::bad_alloc&) {
      r = NKL_ERR_MEMOIRE;
    }
  }
  uint16_t lg = 0;
  if (r == 0) r = construire(session, requete, lg);
  if (r == 0) {
    tracer_ligne(kSousModule, 4, "pcMsgIn : fonction %u, %u octets", static_cast<unsigned>(fonction),
                 static_cast<unsigned>(lg));
    // Both lengths are passed by address and may be changed by the call, so they are set again
    // before the resend.
    uint32_t envoye = lg, recu = tailleReponse;
    r = t.Echange(session, 0xFFFF, requete.data(), &envoye, reponse.data(), &recu);
    if (r == kAbandonLecteur) {
      static_cast<void>(usSPUpdateEtatConfigLecteur(ressourcePS, "1"));
      envoye = lg;
      recu = tailleReponse;
      r = t.Echange(session, 0xFFFF, requete.data(), &envoye, reponse.data(), &recu);
    }
    // A length larger than the buffer is cut back before the resize, and an earlier error keeps
    // priority over this one.
    if (recu > tailleReponse) {
      recu = tailleReponse;
      if (r == 0) r = kReponseInvalide;
    }
    reponse.resize(r == 0 ? recu : 0);
    if (r == 0 && reponse.empty()) r = kReponseInvalide;
  }
  // Wiped after the possible resend, which needs the same bytes.
  vEffacerOctets(requete.data(), requete.size());
  if (r == 0) {
    tracer_ligne(kSousModule, 4, "pcMsgOut : type %u, %lu octets", static_cast<unsigned>(reponse[0]),
                 static_cast<unsigned long>(reponse.size()));
    if (reponse[0] == 1) {
      r = usLECVerifLongueurMessageLecteur(fonction, static_cast<uint16_t>(reponse.size()));
      if (r == 0) {
        r = erreur_lecteur(reponse.size() > 1 ? reponse[1] : 0);
        // The context is still written back after an error report, but its result is dropped so
        // that the reader's own error is returned.
        static_cast<void>(usLECEcritContexte(session, reponse, 2));
      }
    } else if (reponse[0] != 0) {
      r = kReponseInvalide;
    } else if (ecrireContexte) {
      r = usLECEcritContexte(session, reponse, 1);
    }
  }
  // The release can itself turn a success into an error, so the answer is cleared after it.
  r = usLECLibererSession(r, session, ouverte, exclusive, handle);
  if (r != 0) reponse.clear();
  return r;
}

[[nodiscard]] uint16_t usLECCertifierFact(const Certification& c, char& marque) {
  marque = ' ';
  if (etat().usEtatTREMO != 0) return etat().usEtatTREMO;
  if (uint16_t r = usLECControleTremoEtParametres(c.ressourcePS, c.ressourceLecteur, "NKL_CertifFSE", c.codePorteur))
    return r;
  uint8_t fonction = 0;
  // The function follows from form and mode: ciphered, '3' gives 57, '4' gives 56, '1' and '5'
  // give 55; whole, 3 for kind '1' outside mode '4'. Other combinations leave 0, which the
  // exchange refuses.
  if (c.chiffree)
    fonction = c.mode == '3' ? 57 : c.mode == '4' ? 56 : (c.mode == '1' || c.mode == '5') ? 55 : 0;
  else if (c.genre == '1' && c.mode != '4')
    fonction = 3;
  const uint32_t lg = static_cast<uint32_t>(c.copie.size());
  uint32_t tailleRequete = 0;
  uint16_t tailleReponse = 0;
  if (fonction != 0) {
    static_cast<void>(usLECCalculerTailleMsgIn(fonction, tailleRequete));
    static_cast<void>(usGTGetTailleMsg(fonction, tailleReponse));
  }
  // In the whole form the invoice travels both ways, so its length is added to both message sizes;
  // the ciphered form sends just its table zones.
  const uint32_t ajout = c.chiffree ? 0 : lg;
  RequeteCertification q;
  q.ressourcePS = c.ressourcePS;
  q.codePorteur = c.codePorteur;
  q.numLogSitu = c.numLogSitu;
  q.mode = c.mode;
  q.facture = c.copie;
  q.genre = c.genre;
  q.valeur = c.valeur;
  q.condensat = c.condensat;
  q.chiffree = c.chiffree;
  uint8_t type = 0;
  std::vector<uint8_t> reponse;
  // The answer holds the certificate, or in the whole form the whole
  // certified invoice.
  const EffacesEnSortant effacerReponse(reponse);
  // Function 56 belongs to mode '4', whose request carries no card part, so no card context is
  // written back from its answer.
  uint16_t r = usLECEchangeCertification(
      "NKL_CertifFSE", c.ressourcePS, fonction, tailleRequete + ajout, tailleReponse + ajout, fonction != 56,
      [&](uint16_t session, std::span<uint8_t> requete, uint16_t& lgRequete) {
        q.session = session;
        return usLECMEFMsgFSE(q, requete, lgRequete, type);
      },
      reponse);
  if (r) return r;
  if (c.chiffree) {
    r = usSECURMajCertif(fonction, c.genre, type, c.copie, reponse);
    if (r == 0) r = usMANCopieSegmentDansDataOut(*c.sortie, c.position, c.copie.data(), lg);
    // The marking character follows the 44 bytes of kind and context; without a context, in mode
    // '4', it comes right after the kind byte.
    const size_t octetMarque = c.mode == '4' ? 1 : 44;
    if (r == 0 && reponse.size() <= octetMarque) r = kReponseInvalide;
    if (r == 0) marque = static_cast<char>(reponse[octetMarque]);
    return r;
  }
  // The whole form: the certified invoice, or its certificate, aligned on the
  // invoice's end.
  const std::span<const uint8_t> a(reponse);
  std::span<const uint8_t> octets;
  // The length tells the answers apart. For a 512-byte invoice, 557 is a mark and the invoice, 556
  // the invoice without mark, so marque stays blank, and 77 a mark and the 32-byte certificate
  // alone.
  if (a.size() == lg + 45u) {
    marque = static_cast<char>(a[44]);
    tracer(kSousModule, "Lecteur avec marquage de flux ('%c')", marque);
    octets = a.subspan(45);
  } else if (a.size() == lg + 44u) {
    tracer(kSousModule, "Lecteur sans marquage de flux");
    octets = a.subspan(44);
  } else if (a.size() == 77) {
    marque = static_cast<char>(a[44]);
    octets = a.subspan(45, kZoneCertificat);
  } else {
    tracer_erreur(kSousModule, "Longueur du message lecteur incorrecte : usTailleMsgOut = %u, usLgExtrait = %u",
                  static_cast<unsigned>(a.size()), static_cast<unsigned>(lg));
    return kReponseInvalide;
  }
  T_PositionMatrice p = c.position;
  // A whole invoice moves the position by 0; a lone certificate for 512 bytes moves it by 480,
  // onto the certificate area.
  if (usMANAvanceDansZone(*c.sortie, p, lg - static_cast<uint32_t>(octets.size())) != 0) return NKL_ERR_INTERNE;
  return usMANCopieSegmentDansDataOut(*c.sortie, p, octets.data(), static_cast<uint32_t>(octets.size()));
}

}  // namespace nkl
