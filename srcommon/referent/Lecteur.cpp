#include "Lecteur.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "../basics/Assertion.h"
#include "../basics/Trace.h"
#include "../types/Numeriques.h"

namespace tarifref {

namespace {

bool estBlanc(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool estChiffre(char c) { return c >= '0' && c <= '9'; }

// The digits of the field as a number; false when one is not a digit.
bool lireNombre(const char* texte, std::size_t n, std::uint32_t& valeur) {
  valeur = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!estChiffre(texte[i])) return false;
    valeur = valeur * 10 + static_cast<std::uint32_t>(texte[i] - '0');
  }
  return true;
}

// 8 digits YYYYMMDD.
bool convertirDateEntete(const char* texte, Date& date) {
  std::uint32_t annee = 0, mois = 0, jour = 0;
  if (!lireNombre(texte, 4, annee) || !lireNombre(texte + 4, 2, mois) || !lireNombre(texte + 6, 2, jour)) return false;
  date = Date(static_cast<std::uint16_t>(annee), static_cast<std::uint8_t>(mois), static_cast<std::uint8_t>(jour));
  return true;
}

}  // namespace

Lecteur::Lecteur(EnteteReferentiel* referentiel, std::FILE* fichier) : referentiel_(referentiel), fichier_(fichier) {}

Lecteur::Lecteur(EnteteReferentiel* referentiel, std::span<const unsigned char> octets, std::int64_t position)
    : referentiel_(referentiel),
      fichier_(nullptr),
      courant_(octets.data()),
      fin_(octets.data() + octets.size()),
      debutOctets_(octets.data()),
      positionOctets_(position) {}

bool Lecteur::ok() const {
  TR_ASSERT_TEXTE(referentiel_ != nullptr, "referentiel!=__null");
  TR_ASSERT_TEXTE(fichier_ != nullptr || debutOctets_ != nullptr, "fichier!=__null");
  return true;
}

long Lecteur::position() const {
  if (fichier_ == nullptr) return static_cast<long>(positionOctets_ + (courant_ - debutOctets_));
  const long p = std::ftell(fichier_);
  return p < 0 ? p : p - (fin_ - courant_);
}

std::int32_t Lecteur::positionChamp() const {
  const long p = position();
  return p < 0 || p < recul_ ? -1 : static_cast<std::int32_t>(p - recul_);
}

std::uint64_t Lecteur::octetsRestants() const {
  if (fichier_ == nullptr) return static_cast<std::uint64_t>(fin_ - courant_);
  const long p = position();
  struct stat etat {};
  if (p < 0 || fstat(fileno(fichier_), &etat) != 0 || etat.st_size < p) return 0;
  return static_cast<std::uint64_t>(etat.st_size - p);
}

void Lecteur::lireParBlocs(std::uint64_t n) {
  // A few blocks of the stream's buffer cost less than setting this up.
  constexpr std::size_t TAILLE_BLOC = 64 * 1024;
  if (fichier_ == nullptr || n < 4 * 4096 || !rendre()) return;
  if (!bloc_) {
    bloc_ = std::make_unique<korva::BlocAligne>(TAILLE_BLOC);
    if (bloc_->size() == 0) {
      bloc_.reset();
      return;
    }
  }
  resteBlocs_ = n;
}

bool Lecteur::remplir() {
  const std::size_t demande = static_cast<std::size_t>(std::min<std::uint64_t>(resteBlocs_, bloc_->size()));
  const std::size_t lus = std::fread(bloc_->data(), 1, demande, fichier_);
  // A short read ends the blocks: the stream tells the end or the error.
  resteBlocs_ = lus == demande ? resteBlocs_ - lus : 0;
  courant_ = bloc_->data();
  fin_ = courant_ + lus;
  return lus != 0;
}

bool Lecteur::rendre() {
  // Bytes given are not read ahead of anything.
  if (fichier_ == nullptr) return true;
  const long avance = fin_ - courant_;
  courant_ = fin_ = nullptr;
  resteBlocs_ = 0;
  return avance == 0 || std::fseek(fichier_, -avance, SEEK_CUR) == 0;
}

std::size_t Lecteur::prendre(unsigned char* octets, std::size_t n) {
  // From the block read ahead when there is one, else a byte at a time from
  // the stream's buffer: a field is a few bytes, and a call of fread would
  // cost more than the copy.
  std::size_t lus = 0;
  while (lus < n) {
    if (courant_ == fin_ && (resteBlocs_ == 0 || !remplir())) break;
    const std::size_t k = std::min<std::size_t>(n - lus, static_cast<std::size_t>(fin_ - courant_));
    std::memcpy(octets + lus, courant_, k);
    courant_ += k;
    lus += k;
  }
  for (; fichier_ != nullptr && lus < n; ++lus) {
    const int c = getc_unlocked(fichier_);
    if (c == EOF) break;
    octets[lus] = static_cast<unsigned char>(c);
  }
  return lus;
}

Statut Lecteur::lireOctetsFlux(unsigned char* octets, std::size_t n) {
  ok();
  const std::size_t lus = prendre(octets, n);
  // The field's position is its start.
  recul_ = static_cast<long>(lus);
  return lus == n ? CR_OK : CR_FORMAT_REF;
}

Statut Lecteur::lireSignedShort(std::int16_t* valeur) {
  std::uint16_t u = 0;
  const Statut cr = lireUnsignedShort(&u);
  if (cr == CR_OK) *valeur = static_cast<std::int16_t>(u);
  return cr;
}

Statut Lecteur::lireSignedLong(std::int32_t* valeur) {
  std::uint32_t u = 0;
  const Statut cr = lireUnsignedLong(&u);
  if (cr == CR_OK) *valeur = static_cast<std::int32_t>(u);
  return cr;
}

Statut Lecteur::lireChaineFixeFlux(char* chaine, std::size_t n) {
  ok();
  const std::size_t lus = prendre(reinterpret_cast<unsigned char*>(chaine), n);
  // The recorded position is the end of the field for fixed texts.
  recul_ = 0;
  if (lus == n) return CR_OK;
  return lus == 0 && (fichier_ == nullptr || std::feof(fichier_)) ? CR_FIN_FICHIER : CR_FORMAT_REF;
}

Statut Lecteur::lireChaineVariable(Texte& cible, char terminateur) {
  ok();
  // The characters gather in a buffer on the stack, on the heap past it.
  char local[256];
  std::string long_;
  std::size_t n = 0;
  recul_ = 0;
  for (;;) {
    const int c = caractere();
    if (c == EOF) return CR_FORMAT_REF;
    ++recul_;
    if (c == static_cast<unsigned char>(terminateur)) break;
    if (n < sizeof local) {
      local[n++] = static_cast<char>(c);
      continue;
    }
    try {
      if (long_.empty()) long_.assign(local, n);
      long_.push_back(static_cast<char>(c));
    } catch (const std::bad_alloc&) {
      return CR_MEMOIRE;
    }
  }
  if (n == 0) return CR_OK;
  if (!long_.empty()) return cible.copier(long_.data(), long_.size()) ? CR_OK : CR_MEMOIRE;
  return cible.copier(local, n) ? CR_OK : CR_MEMOIRE;
}

Statut Lecteur::lireDate(Date* date) {
  unsigned char o[4];
  const Statut cr = lireOctets(o, sizeof o);
  if (cr == CR_OK) *date = Date(static_cast<std::uint16_t>((o[0] << 8) | o[1]), o[2], o[3]);
  return cr;
}

Statut Lecteur::lireDateEntete(Date& date) {
  char texte[8];
  if (lireOctets(reinterpret_cast<unsigned char*>(texte), sizeof texte) != CR_OK) return CR_FORMAT_REF;
  return convertirDateEntete(texte, date) ? CR_OK : CR_FORMAT_REF;
}

Statut Lecteur::lireDouble(double* valeur) {
  unsigned char o[8];
  if (lireOctets(o, sizeof o) != CR_OK) return CR_FORMAT_REF;
  // Sign, then the 15 characters of the decimal text: digits, and 0xF for the point.
  char texte[18];
  std::size_t n = 0;
  if ((o[0] >> 4) != 0) texte[n++] = '-';
  int points = 0;
  for (int i = 1; i < 16; ++i) {
    const unsigned quartet = (i % 2 == 0) ? (o[i / 2] >> 4) : (o[i / 2] & 0x0Fu);
    if (quartet <= 9) {
      texte[n++] = static_cast<char>('0' + quartet);
    } else if (quartet == 0xF && i > 1 && ++points == 1) {
      texte[n++] = '.';
    } else {
      return CR_FORMAT_REF;  // not a digit, a leading point or a second point
    }
  }
  // The text always holds its point (a number of 14 integer digits ends with
  // it): 15 digits without one could not be written back.
  if (points != 1) return CR_FORMAT_REF;
  if (texte[n - 1] == '.') --n;
  texte[n] = '\0';
  const double lu = convertirChaineFlottant(texte);
  // A value within the tolerance of zero (a stored -0, a rounding residue) is
  // zero: no check or precondition on signs sees it as negative.
  *valeur = std::fabs(lu) < Flottant::EPSILON ? 0.0 : lu;
  return CR_OK;
}

double Lecteur::convertirChaineFlottant(const char* chaine) {
  bool negatif = false;
  if (*chaine == '-') {
    negatif = true;
    ++chaine;
  }
  std::uint64_t chiffres = 0;
  int decimales = -1;
  for (; *chaine != '\0'; ++chaine) {
    if (*chaine == '.') {
      decimales = 0;
      continue;
    }
    chiffres = chiffres * 10 + static_cast<std::uint64_t>(*chaine - '0');
    if (decimales >= 0) ++decimales;
  }
  // At most 15 digits: the integer and the power of ten are exact doubles, so
  // one division gives the double nearest to the decimal text (dividing by
  // ten once per decimal would round at each step).
  static constexpr double PUISSANCES[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  double resultat = static_cast<double>(chiffres);
  if (decimales > 0) {
    if (decimales < 16) {
      resultat /= PUISSANCES[decimales];
    } else {
      for (int i = 0; i < decimales; ++i) resultat /= 10.0;
    }
  }
  return negatif ? -resultat : resultat;
}

bool Lecteur::lireA(std::FILE* fichier, std::uint64_t position, std::span<unsigned char> octets, int& erreur) {
  erreur = 0;
  std::size_t lus = 0;
  while (lus < octets.size()) {
    if (position + lus > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    const ssize_t n =
        ::pread(::fileno(fichier), octets.data() + lus, octets.size() - lus, static_cast<off_t>(position + lus));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) erreur = errno;
    if (n <= 0) return false;
    lus += static_cast<std::size_t>(n);
  }
  return true;
}

int Lecteur::convertirHexa(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

Statut Lecteur::lireCRC(std::uint16_t* crc) {
  ok();
  if (fichier_ == nullptr || !rendre() || std::fseek(fichier_, 0, SEEK_SET) != 0) return CR_FORMAT_REF;
  char texte[4];
  if (lireOctets(reinterpret_cast<unsigned char*>(texte), sizeof texte) != CR_OK) return CR_FORMAT_REF;
  unsigned valeur = 0;
  for (char c : texte) {
    const int chiffre = convertirHexa(c);
    if (chiffre < 0) return CR_FORMAT_REF;
    valeur = valeur * 16 + static_cast<unsigned>(chiffre);
  }
  *crc = static_cast<std::uint16_t>(valeur);
  return CR_OK;
}

Statut Lecteur::lireVersion(char* version) {
  ok();
  const long retour = fichier_ != nullptr && rendre() ? std::ftell(fichier_) : -1;
  if (retour < 0 || std::fseek(fichier_, 18, SEEK_SET) != 0) return CR_FORMAT_REF;
  const bool lu = std::fread(version, 1, 4, fichier_) == 4;
  version[lu ? 4 : 0] = '\0';
  if (std::fseek(fichier_, retour, SEEK_SET) != 0 || !lu) return CR_FORMAT_REF;
  return CR_OK;
}

// What differs between the headers of the two files.
struct Lecteur::Fichier {
  const char* nom;
  const char* bloc;
  const char* fonction;
  const char* erreur;  // "ERREUR: " or "ERREUR : "
  Statut statut;
  bool modifications;
};

namespace {
const char* const ERREUR_REF = "ERREUR: ";
const char* const ERREUR_MODIF = "ERREUR : ";
}  // namespace

Statut Lecteur::lireEnteteRef() {
  static const Fichier ref{"tablebin.vkd",
                           "Lecteur::lireEnteteRef : Lecture de l'entete du fichier du Referentiel",
                           "Lecteur::lireEnteteRef",
                           ERREUR_REF,
                           CR_FORMAT_REF,
                           false};
  return lireEntete(ref);
}

Statut Lecteur::lireEnteteModif() {
  static const Fichier modif{"modifref.vkd",
                             "Lecteur::lireEnteteModif : Lecture de l'entete du fichier",
                             "Lecteur::lireEnteteModif",
                             ERREUR_MODIF,
                             CR_FORMAT_MODIF,
                             true};
  return lireEntete(modif);
}

namespace {

// How a header field is checked once read.
enum class FormeChamp {
  Code4,     // the first 4 characters letters A-Z or digits
  Date,      // YYYYMMDD digits
  Revision,  // 5 decimal digits, 0 to 65535
};

// One field of the header line between the name and the comment, each
// followed by a separator byte.
struct ChampEntete {
  char* cible;  // width + 1 characters: the field and a NUL
  std::size_t largeur;
  FormeChamp forme;
  const char* libelle;      // trace line "<libelle> : <value>"
  const char* lecture;      // detail line of a short read
  const char* invalide;     // detail line of a refused value
  bool versionReferentiel;  // compared with the referential's in a modifications file
};

}  // namespace

// The fields of a header line, kept until the line is read to its end.
struct Lecteur::ValeursEntete {
  char version[5], versionBase[6], dateTexte[9], versionMinimale[5], revisionTexte[6], variante[11];
  Date date;
  std::uint32_t revision = 0;
  Texte commentaire;
};

Statut Lecteur::echecEntete(const Fichier& genre, const char* detail) {
  Trace::ecrire(TR_CHARGEMENT, "%s%s", genre.erreur, detail);
  return genre.statut;
}

Statut Lecteur::lireSeparateur(const Fichier& genre) {
  unsigned char c;
  if (lireOctets(&c, 1) == CR_OK) return CR_OK;
  return echecEntete(genre, "probleme lors de la lecture du separateur");
}

Statut Lecteur::lireChampEntete(char* cible, std::size_t n) {
  const Statut cr = lireOctets(reinterpret_cast<unsigned char*>(cible), n);
  if (cr == CR_OK) cible[n] = '\0';
  return cr;
}

Statut Lecteur::lireEntete(const Fichier& genre) {
  ok();
  Trace::debut(TR_CHARGEMENT, "%s", genre.bloc);
  ValeursEntete valeurs;
  Statut cr = lireCrcEtNom(genre);
  if (cr == CR_OK) cr = lireChampsEntete(genre, valeurs);
  if (cr == CR_OK) cr = lireCommentaireEntete(genre, valeurs.commentaire);
  if (cr == CR_OK) appliquerEntete(genre, valeurs);
  Trace::fin(TR_CHARGEMENT, "Code retour %s : 0x%04X", genre.fonction, unsigned{cr});
  return cr;
}

Statut Lecteur::lireCrcEtNom(const Fichier& genre) {
  if (fichier_ == nullptr || !rendre() || std::fseek(fichier_, 0, SEEK_SET) != 0) {
    // The positioning failure is written "ERREUR de ..." in both files.
    Trace::ecrire(TR_CHARGEMENT, "ERREUR de positionnement en debut de fichier");
    return genre.statut;
  }
  char crc[5];
  if (lireChampEntete(crc, 4) != CR_OK) return echecEntete(genre, "probleme lors de la lecture du CRC du fichier");
  Trace::ecrire(TR_CHARGEMENT, "CRC = %s", crc);
  if (const Statut cr = lireSeparateur(genre); cr != CR_OK) return cr;

  // The name is a word ending at white space; a longer word is a wrong name.
  char nom[16];
  std::size_t n = 0;
  bool nomTropLong = false;
  for (;;) {
    const int c = std::fgetc(fichier_);
    if (c == EOF) break;
    if (estBlanc(c)) {
      std::ungetc(c, fichier_);
      break;
    }
    if (n < sizeof nom - 1)
      nom[n++] = static_cast<char>(c);
    else
      nomTropLong = true;
  }
  nom[n] = '\0';
  if (n == 0) return echecEntete(genre, "probleme lors de la lecture du nom du fichier");
  Trace::ecrire(TR_CHARGEMENT, "Nom du fichier : %s", nom);
  if (nomTropLong || std::strcmp(nom, genre.nom) != 0) return echecEntete(genre, "nom de fichier incorrect");
  return lireSeparateur(genre);
}

Statut Lecteur::lireChampsEntete(const Fichier& genre, ValeursEntete& v) {
  const ChampEntete champs[] = {
      {v.version, 4, FormeChamp::Code4, "Numero de version du referentiel",
       "probleme lors de la lecture du numero de version du referentiel",
       "numero de version du referentiel n est pas un code valide", true},
      {v.versionBase, 5, FormeChamp::Code4, "Numero de version de la base CCAM",
       "probleme lors de la lecture du numéro de version de la base CCAM",
       "numero de version de la base CCAM n est pas un code valide", false},
      {v.dateTexte, 8, FormeChamp::Date, "Date", "probleme lors de la lecture de la date",
       "probleme lors de la lecture de la date", false},
      {v.versionMinimale, 4, FormeChamp::Code4, "Version minimale de la partie logicielle",
       "probleme lors de la lecture de la version minimale de la partie logicielle",
       "numero de version minimum logicielle n est pas un code valide", false},
      {v.revisionTexte, 5, FormeChamp::Revision, "Numero de revision",
       "probleme lors de la lecture du numero de revision", "probleme lors de la lecture du numero de revision", false},
      {v.variante, 10, FormeChamp::Code4, "Variante", "probleme lors de la lecture de la variante",
       "numero de la variante n est pas un code valide", false},
  };
  for (const ChampEntete& f : champs) {
    if (lireChampEntete(f.cible, f.largeur) != CR_OK) return echecEntete(genre, f.lecture);
    bool valide = false;
    switch (f.forme) {
      case FormeChamp::Code4:
        // The four bytes as read: a NUL among them is no letter or digit.
        Trace::ecrire(TR_CHARGEMENT, "%s : %s", f.libelle, f.cible);
        valide = Code::estValide(reinterpret_cast<const byte*>(f.cible), 4);
        break;
      case FormeChamp::Date:
        valide = convertirDateEntete(f.cible, v.date);
        if (valide) Trace::ecrire(TR_CHARGEMENT, "%s : %s", f.libelle, v.date.lireValeur());
        break;
      case FormeChamp::Revision:
        valide = lireNombre(f.cible, f.largeur, v.revision) && v.revision <= 65535;
        if (valide) Trace::ecrire(TR_CHARGEMENT, "%s : %u", f.libelle, unsigned{v.revision});
        break;
    }
    if (!valide) return echecEntete(genre, f.invalide);
    if (f.versionReferentiel && genre.modifications && std::memcmp(f.cible, referentiel_->version, 4) != 0) {
      Trace::ecrire(TR_CHARGEMENT,
                    "ERREUR : numero de version du referentiel, lu dans le fichier de modifications, "
                    "different de celui du referentiel");
      Trace::ecrire(TR_CHARGEMENT, "Numero de version lu dans le fichier de modifications : %s", f.cible);
      Trace::ecrire(TR_CHARGEMENT, "Numero de version du Referentiel : %s", referentiel_->version);
      return CR_VERSION_MODIF;
    }
    if (const Statut cr = lireSeparateur(genre); cr != CR_OK) return cr;
  }
  return CR_OK;
}

Statut Lecteur::lireCommentaireEntete(const Fichier& genre, Texte& commentaire) {
  if (lireChaineVariable(commentaire, '\r') != CR_OK)
    return echecEntete(genre, "probleme lors de la lecture du commentaire");
  Trace::ecrire(TR_CHARGEMENT, "Commentaire : %s", commentaire.lireValeur());
  unsigned char fin[2];
  if (lireOctets(fin, sizeof fin) != CR_OK) {
    Trace::ecrire(TR_CHARGEMENT, "ERREUR de positionnement en fin d'entete");
    return genre.statut;
  }
  return CR_OK;
}

// Only a header read to its end changes the referential.
void Lecteur::appliquerEntete(const Fichier& genre, const ValeursEntete& v) {
  EnteteReferentiel& r = *referentiel_;
  if (!genre.modifications) {
    std::memcpy(r.version, v.version, sizeof r.version);
    std::memcpy(r.versionBaseCCAM, v.versionBase, sizeof r.versionBaseCCAM);
    std::memcpy(r.versionMinimaleLogicielle, v.versionMinimale, sizeof r.versionMinimaleLogicielle);
  } else {
    r.dateModification = v.date;
  }
  r.revision = v.revision;
  std::memcpy(r.variante, v.variante, sizeof r.variante);
  r.commentaire = v.commentaire;
}

Statut Lecteur::lireEnteteTable(char* identifiant, std::uint32_t* nombreLignes, std::int32_t& position) {
  ok();
  Statut cr = CR_OK;
  Trace::debut(TR_CHARGEMENT, "Lecteur::lireEnteteTable : Lecture de l'entete de la table");
  const Statut lu = lireChaineFixe(identifiant, 3);
  if (lu == CR_FIN_FICHIER) {
    identifiant[0] = '\0';
    Trace::ecrire(TR_CHARGEMENT, "Fin de fichier");
    Trace::fin(TR_CHARGEMENT, "Code retour Lecteur::lireEnteteTable : EOF");
    return CR_FIN_FICHIER;
  }
  identifiant[3] = '\0';
  if (lu != CR_OK) {
    Trace::ecrire(TR_CHARGEMENT, "ERREUR: probleme de lecture de l'identifiant de la table");
    cr = CR_FORMAT_REF;
  } else if (!estChiffre(identifiant[0]) || !estChiffre(identifiant[1]) || !estChiffre(identifiant[2])) {
    Trace::ecrire(TR_CHARGEMENT, "ERREUR: Identifiant de table non numerique, identifiant = %s", identifiant);
    cr = CR_FORMAT_REF;
  } else if (lireUnsignedLong(nombreLignes) != CR_OK) {
    Trace::ecrire(TR_CHARGEMENT, "ERREUR: probleme de lecture du nombre de lignes");
    cr = CR_FORMAT_REF;
  } else if (lireUnsignedLong(&tailleTable_) != CR_OK) {
    Trace::ecrire(TR_CHARGEMENT, "ERREUR: probleme de lecture de la taille de la table");
    cr = CR_FORMAT_REF;
  } else if (tailleTable_ > octetsRestants()) {
    // The rows cannot be longer than what the file still holds.
    Trace::ecrire(TR_CHARGEMENT, "ERREUR: taille de la table (%u) superieure a la fin du fichier",
                  unsigned{tailleTable_});
    cr = CR_FORMAT_REF;
  } else {
    const long p = this->position();
    if (p < 0 || p > INT32_MAX) {
      cr = CR_FORMAT_REF;
    } else {
      position = static_cast<std::int32_t>(p);
    }
  }
  Trace::fin(TR_CHARGEMENT, "Code retour Lecteur::lireEnteteTable : 0x%04X", unsigned{cr});
  return cr;
}

Statut Lecteur::tableSuivante() {
  ok();
  if (tailleTable_ > octetsRestants() || !rendre()) return CR_FORMAT_REF;
  if (fichier_ == nullptr) {
    courant_ += tailleTable_;
    return CR_OK;
  }
  return std::fseek(fichier_, static_cast<long>(tailleTable_), SEEK_CUR) == 0 ? CR_OK : CR_FORMAT_REF;
}

}  // namespace tarifref
