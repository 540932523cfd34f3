#include "Referentiel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <korva/atomic_file.h>
#include <korva/crc16.h>
#include <korva/file_lock.h>
#include <korva/safe_open.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <string_view>

#include "../basics/Assertion.h"
#include "../basics/Trace.h"
#include "../tables/Catalogue.h"
#include "../tables/Lignes.h"
#include "ArbreActe.h"
#include "Ecrivain.h"
#include "Lecteur.h"
#include "ModificationDonnees.h"

namespace tarifref {

namespace {

const char* const NOM_REFERENTIEL = "tablebin.vkd";
const char* const NOM_MODIFICATIONS = "modifref.vkd";
const char* const NOM_PRECEDENT = "modif~.vkd";
const char* const NOM_SAUVEGARDE = "modif~.sav";

// The tables of the modifications file, 035 to 043 in a row.
constexpr unsigned short PREMIERE_MODIFICATION = numero(IdTable::ModificationPrixUnitaire);
constexpr unsigned short DERNIERE_MODIFICATION = numero(IdTable::ModificationNouveauCodeRegroupement);

// An open file closed on every path; fermer() reports a failed close.
class Fichier {
 public:
  explicit Fichier(std::FILE* flux) : flux_(flux) {}
  Fichier(Fichier&& autre) noexcept : flux_(autre.liberer()) {}
  ~Fichier() {
    if (flux_) std::fclose(flux_);
  }
  Fichier(const Fichier&) = delete;
  Fichier& operator=(const Fichier&) = delete;
  Fichier& operator=(Fichier&&) = delete;
  std::FILE* flux() const { return flux_; }
  explicit operator bool() const { return flux_ != nullptr; }
  // Before any read: the stream's buffer is the aligned block, which must
  // outlive the stream (the stream's own would be aligned on 16 bytes only).
  void tamponner(const korva::BlocAligne& tampon) {
    if (flux_ != nullptr && tampon.size() != 0)
      static_cast<void>(std::setvbuf(flux_, reinterpret_cast<char*>(tampon.data()), _IOFBF, tampon.size()));
  }
  // The stream, no longer closed here.
  std::FILE* liberer() {
    std::FILE* f = flux_;
    flux_ = nullptr;
    return f;
  }
  bool fermer() {
    std::FILE* f = flux_;
    flux_ = nullptr;
    return f == nullptr || std::fclose(f) == 0;
  }

 private:
  std::FILE* flux_;
};

bool existe(const std::string& chemin) { return ::access(chemin.c_str(), F_OK) == 0; }

// A referential file opened for reading: without waiting, without following
// a link, a regular file of at most 2 GiB (its offsets are signed 32-bit).
// Null with the reason when it is refused.
std::FILE* ouvrirLecture(const std::string& chemin, korva::FileStatus& etat) {
  korva::ReadRules regles;
  regles.max_size = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  korva::FilePtr flux;
  etat = korva::open_read_stream(chemin, regles, flux);
  return flux.release();
}

// The whole content of an open file, read at its offsets (the descriptor's
// position is left as it is): false when it cannot be read or fewer bytes
// come than its size announces.
bool lireTout(int fd, std::string& octets) {
  struct stat etat {};
  if (::fstat(fd, &etat) != 0) return false;
  octets.assign(static_cast<std::size_t>(etat.st_size), '\0');
  std::size_t lus = 0;
  while (lus < octets.size()) {
    const ssize_t n = ::pread(fd, octets.data() + lus, octets.size() - lus, static_cast<off_t>(lus));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    lus += static_cast<std::size_t>(n);
  }
  return true;
}

// The whole content of a file and its permissions: false when it cannot be
// opened (a link is not followed, only a regular file is read) or read, or
// when fewer bytes come than its size announces.
bool lireFichier(const std::string& chemin, std::string& octets, mode_t& mode) {
  korva::UniqueFd fd;
  struct stat etat {};
  korva::ReadRules regles;
  regles.max_size = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (korva::open_read(chemin, regles, fd, &etat) != korva::FileStatus::ok || !lireTout(fd.get(), octets)) return false;
  mode = etat.st_mode & 0777;
  return true;
}

// The file under that name still holds what this object loaded or last
// wrote (never read through a link), or is still missing.
bool inchange(const ContenuFichier& contenu, const std::string& chemin) {
  if (!contenu.connu) return true;
  if (contenu.present) return korva::file_holds(chemin, contenu.octets);
  struct stat etat {};
  return ::lstat(chemin.c_str(), &etat) != 0 && errno == ENOENT;
}

// The longest a save waits for another process's save of the same
// directory to end (a save takes milliseconds).
constexpr std::chrono::milliseconds ATTENTE_SAUVEGARDE{10000};

// The saves of one modifications directory and the clean-up of it are
// serialised between processes by the lock file "modifref.vkd.korva-lock"
// of that directory (korva/file_lock.h: a file of the running user no one
// else can open, which no other user's lock on the directory or its files
// can stand for), let go when the lock object goes or the process ends.
std::string cheminVerrou(const std::string& repertoire) {
  return korva::lock_file_path(Referentiel::nomCompletFichier(repertoire, NOM_MODIFICATIONS));
}

// Takes the lock of a save: 0 and serialisee when held; 0 alone where the
// file system offers no locks (the save goes on unserialised, one trace line
// saying so); 0xD700 with a trace line naming the lock file otherwise.
Statut verrouillerSauvegarde(korva::FileLock& verrou, const std::string& repertoire, bool& serialisee) {
  const std::string chemin = cheminVerrou(repertoire);
  serialisee = false;
  switch (verrou.take(chemin, ATTENTE_SAUVEGARDE)) {
    case korva::LockResult::held:
      serialisee = true;
      return CR_OK;
    case korva::LockResult::no_locks:
      Trace::ecrire(TR_SAUVEGARDE,
                    "ATTENTION : pas de verrou sur le systeme de fichiers de %s (%s) : les sauvegardes n'y "
                    "sont pas serialisees entre processus",
                    repertoire.empty() ? "." : repertoire.c_str(), chemin.c_str());
      return CR_OK;
    case korva::LockResult::busy:
      Trace::ecrire(TR_SAUVEGARDE,
                    "ERREUR : le repertoire %s n'a pas pu etre verrouille (%s tenu par un autre processus)",
                    repertoire.empty() ? "." : repertoire.c_str(), chemin.c_str());
      return CR_ECRITURE;
    case korva::LockResult::refused:
      Trace::ecrire(TR_SAUVEGARDE, "ERREUR : fichier de verrou %s refuse, %s : sauvegarde refusee", chemin.c_str(),
                    korva::lock_file_reason(verrou.file_status()));
      return CR_ECRITURE;
    case korva::LockResult::failed:
      break;
  }
  Trace::ecrire(TR_SAUVEGARDE, "ERREUR : fichier de verrou %s impossible a ouvrir, %s", chemin.c_str(),
                korva::lock_file_reason(verrou.file_status()));
  return CR_ECRITURE;
}

// Under the directory lock: the temporaries that killed saves left
// ("modifref.vkd" or "modif~.vkd" rewritten; those of a running rewrite are
// held and stay, copies named by hand are no temporaries), and a
// "modif~.sav" that a killed save left. It is the previous generation still
// when "modif~.vkd" is missing (set aside) or holds the bytes of
// "modifref.vkd" (copied, not yet replaced): it is then put back as
// "modif~.vkd"; otherwise the new file was in place and it goes.
void nettoyer(const std::string& repertoire, const std::string& courant, const std::string& precedent,
              const std::string& sauvegarde) {
  korva::remove_abandoned_temporaries(repertoire, {NOM_MODIFICATIONS, NOM_PRECEDENT}, [&](const std::string& nom) {
    Trace::ecrire(TR_SAUVEGARDE, "Fichier temporaire d'une sauvegarde interrompue supprime : %s/%s",
                  repertoire.empty() ? "." : repertoire.c_str(), nom.c_str());
  });
  struct stat etat {};
  if (::lstat(sauvegarde.c_str(), &etat) != 0 || !S_ISREG(etat.st_mode)) return;
  const bool absent = ::lstat(precedent.c_str(), &etat) != 0 && errno == ENOENT;
  std::string octets;
  mode_t mode = 0;
  const bool copieDuCourant = !absent && lireFichier(courant, octets, mode) && korva::file_holds(precedent, octets);
  if (absent || copieDuCourant) {
    if (std::rename(sauvegarde.c_str(), precedent.c_str()) == 0)
      Trace::ecrire(TR_SAUVEGARDE, "Fichier %s d'une sauvegarde interrompue remis en %s", sauvegarde.c_str(),
                    precedent.c_str());
    else
      Trace::ecrire(TR_SAUVEGARDE, "ERREUR : probleme lors du renommage: %s", std::strerror(errno));
  } else if (std::remove(sauvegarde.c_str()) == 0) {
    Trace::ecrire(TR_SAUVEGARDE, "Fichier %s d'une sauvegarde interrompue supprime", sauvegarde.c_str());
  }
}

std::string texteVersion(const char* v) {
  // Four characters compared byte by byte; a shorter text counts as NULs.
  std::string s(4, '\0');
  for (std::size_t i = 0; i < 4 && v[i] != '\0'; ++i) s[i] = v[i];
  return s;
}

int comparerVersions(const char* a, const char* b) {
  const std::string x = texteVersion(a);
  const std::string y = texteVersion(b);
  return std::memcmp(x.data(), y.data(), 4);
}

unsigned short numeroIdentifiant(const char* identifiant) {
  return static_cast<unsigned short>((identifiant[0] - '0') * 100 + (identifiant[1] - '0') * 10 +
                                     (identifiant[2] - '0'));
}

// The rows a frame announces cannot need more bytes than its data size;
// false writes the error line.
bool nombreLignesPossible(const char* identifiant, std::uint32_t nombreLignes, std::uint32_t tailleTable) {
  const EntreeCatalogue* entree = entreeCatalogue(numeroIdentifiant(identifiant));
  // An unknown table is skipped: nothing allocated.
  if (entree == nullptr || std::uint64_t{nombreLignes} * entree->tailleMinimale() <= tailleTable) return true;
  Trace::ecrire(TR_CHARGEMENT, "ERREUR : %lu lignes annoncees pour %lu octets de donnees dans la table %s",
                static_cast<unsigned long>(nombreLignes), static_cast<unsigned long>(tailleTable), identifiant);
  return false;
}

// The tables of a written referential file in their order (the keywords
// before the synonyms); the index comes after them, followed by the acts.
constexpr IdTable ORDRE_REFERENTIEL[] = {
    IdTable::AssociationNonPrevue,
    IdTable::HistoriqueAssociationNonPrevue,
    IdTable::RegleTarifaire,
    IdTable::HistoriqueRegleTarifaire,
    IdTable::Specialite,
    IdTable::HistoriqueSpecialite,
    IdTable::ClasseSpecialite,
    IdTable::HistoriqueClasseSpecialite,
    IdTable::SpecialiteDansClasse,
    IdTable::Seuil,
    IdTable::JourFerieCaisse,
    IdTable::JourFerieListe,
    IdTable::ReductionNonConventionne,
    IdTable::CodeRegroupement,
    IdTable::ObligationCodage,
    IdTable::DateObligationCodage,
    IdTable::NombreModificateurTarifant,
    IdTable::ConceptCCAM,
    IdTable::HistoriqueConceptCCAM,
    IdTable::ValeurConceptCCAM,
    IdTable::Modificateur,
    IdTable::HistoriqueAgeModificateur,
    IdTable::ModificateurCompatible,
    IdTable::HistoriqueCoherenceModificateur,
    IdTable::HistoriqueValeurModificateur,
    IdTable::HistoriqueModificateurOC,
    IdTable::MotCle,
    IdTable::Synonyme,
    IdTable::ActeIndexe,
    IdTable::Arborescence,
    IdTable::Codes,
    IdTable::LibelleCode,
    IdTable::InformationRegle,
    IdTable::NombreModificateurTransmissible,
    IdTable::ServiceDebrayable,
    IdTable::ReferenceRegleEntrainantDebrayage,
    IdTable::ReferenceRegleEnErreur,
    IdTable::ReferenceRegleNonVerifiable,
    IdTable::DescriptifSuperGroupe,
    IdTable::DescriptifGroupe,
    IdTable::DescriptifChamp,
    IdTable::ValeurAutorisee,
    IdTable::FilsSuperGroupe,
    IdTable::PrioriteIndicateurForcage,
    IdTable::ReferenceCdC,
    IdTable::ExceptionPrioriteIndicateur,
    IdTable::ValeurException,
    IdTable::NombreActeAssociation,
};

// ---- the integrity controls

using ControleLigne = Statut (*)(const Referentiel&, const LigneTable&);

struct ControleTable {
  const char* nom;
  IdTable table;
  bool nonVide;
  const char* erreurVide;  // null: "ERREUR : table vide"
  ControleLigne ligne;     // null: no row check
  bool ligneHistorique;    // a failing row also writes "Ligne Historique numero %lu"
};

// The check of a row of class L against the child tables its runs
// designate, in the order of its controlerLigne.
template <class L, IdTable... enfants>
Statut lignesEtEnfants(const Referentiel& r, const LigneTable& ligne) {
  return static_cast<const L&>(ligne).controlerLigne(r.lireTable(enfants)...);
}

const ControleTable CONTROLES[] = {
    {"controlerTableArborescence", IdTable::Arborescence, true, nullptr, nullptr, false},
    {"controlerTableAssociationsNP", IdTable::AssociationNonPrevue, true, nullptr,
     &lignesEtEnfants<AssociationNonPrevue, IdTable::HistoriqueAssociationNonPrevue>, false},
    {"controlerTableClassesSpecialites", IdTable::ClasseSpecialite, true, nullptr,
     &lignesEtEnfants<ClasseSpecialite, IdTable::HistoriqueClasseSpecialite>, false},
    {"controlerTableCodes", IdTable::Codes, false, nullptr, &lignesEtEnfants<Codes, IdTable::LibelleCode>, false},
    {"controlerTableCodesRegroupement", IdTable::CodeRegroupement, true, nullptr, nullptr, false},
    {"controlerTableConceptsCCAM", IdTable::ConceptCCAM, false, nullptr,
     &lignesEtEnfants<ConceptCCAM, IdTable::HistoriqueConceptCCAM>, false},
    {"controlerTableHistoriquesClasseSpecialite", IdTable::HistoriqueClasseSpecialite, false, nullptr,
     &lignesEtEnfants<HistoriqueClasseSpecialite, IdTable::SpecialiteDansClasse>, true},
    {"controlerTableHistoriquesConceptsCCAM", IdTable::HistoriqueConceptCCAM, false, nullptr,
     &lignesEtEnfants<HistoriqueConceptCCAM, IdTable::ValeurConceptCCAM>, true},
    {"controlerTableIndex", IdTable::Index, true, nullptr, nullptr, false},
    {"controlerTableInformationsRegles", IdTable::InformationRegle, true, nullptr, nullptr, false},
    {"controlerTableJoursFeriesCaisse", IdTable::JourFerieCaisse, true, nullptr,
     &lignesEtEnfants<JourFerieCaisse, IdTable::JourFerieListe>, false},
    {"controlerTableModificateurs", IdTable::Modificateur, true,
     "ERREUR : la table Modificateurs ne doit pas etre vide",
     &lignesEtEnfants<Modificateur, IdTable::HistoriqueAgeModificateur, IdTable::ModificateurCompatible,
                      IdTable::HistoriqueCoherenceModificateur, IdTable::HistoriqueValeurModificateur,
                      IdTable::HistoriqueModificateurOC>,
     false},
    {"controlerTableMotsCles", IdTable::MotCle, false, nullptr,
     &lignesEtEnfants<MotCle, IdTable::Synonyme, IdTable::ActeIndexe>, false},
    {"controlerTableNombreModificateursTarifiants", IdTable::NombreModificateurTarifant, true, nullptr, nullptr, false},
    {"controlerTableObligationsCodage", IdTable::ObligationCodage, false, nullptr,
     &lignesEtEnfants<ObligationCodage, IdTable::DateObligationCodage>, false},
    {"controlerTableReductionsNC", IdTable::ReductionNonConventionne, true, nullptr, nullptr, false},
    {"controlerTableReglesTarifaires", IdTable::RegleTarifaire, true, nullptr,
     &lignesEtEnfants<RegleTarifaire, IdTable::HistoriqueRegleTarifaire>, false},
    {"controlerTableSeuils", IdTable::Seuil, true, nullptr, nullptr, false},
    {"controlerTableSpecialites", IdTable::Specialite, true, nullptr,
     &lignesEtEnfants<Specialite, IdTable::HistoriqueSpecialite>, false},
    {"controlerTableModificateursTransmissibles", IdTable::NombreModificateurTransmissible, true, nullptr, nullptr,
     false},
    {"controlerTableActeAssociation", IdTable::NombreActeAssociation, true, nullptr, nullptr, false},
    {"controlerTableServicesDebrayables", IdTable::ServiceDebrayable, true, nullptr,
     &lignesEtEnfants<ServiceDebrayable, IdTable::ReferenceRegleEntrainantDebrayage>, false},
    {"controlerTableReferencesReglesEntrainantDebrayage", IdTable::ReferenceRegleEntrainantDebrayage, true, nullptr,
     nullptr, false},
    {"controlerTableReferencesReglesEnErreur", IdTable::ReferenceRegleEnErreur, true, nullptr,
     &lignesEtEnfants<ReferenceRegleEnErreur, IdTable::ReferenceRegleNonVerifiable>, false},
    {"controlerTableReferencesReglesNonVerifiables", IdTable::ReferenceRegleNonVerifiable, true, nullptr, nullptr,
     false},
    {"controlerTableSuperGroupes", IdTable::DescriptifSuperGroupe, true, nullptr,
     &lignesEtEnfants<DescriptifSuperGroupe, IdTable::FilsSuperGroupe>, false},
    {"controlerTableGroupes", IdTable::DescriptifGroupe, true, nullptr,
     &lignesEtEnfants<DescriptifGroupe, IdTable::DescriptifChamp>, false},
    {"controlerTableChamps", IdTable::DescriptifChamp, true, nullptr,
     &lignesEtEnfants<DescriptifChamp, IdTable::ValeurAutorisee>, false},
    {"controlerTableValeursAutorisees", IdTable::ValeurAutorisee, true, nullptr, nullptr, false},
    {"controlerTableFilsSuperGroupes", IdTable::FilsSuperGroupe, true, nullptr, nullptr, false},
    {"controlerTablePrioriteIndicateurForcage", IdTable::PrioriteIndicateurForcage, true, nullptr, nullptr, false},
    {"controlerTableReferencesCdC", IdTable::ReferenceCdC, true, nullptr, nullptr, false},
    {"controlerTableExceptions", IdTable::ExceptionPrioriteIndicateur, false, nullptr,
     &lignesEtEnfants<ExceptionPrioriteIndicateur, IdTable::ValeurException>, false},
};
static_assert(sizeof CONTROLES / sizeof CONTROLES[0] == 33);

bool chargee(const Table* t) { return t != nullptr && t->etatTable() == Table::ETAT_CHARGEE; }

[[nodiscard]] Statut controler(const Referentiel& r, const ControleTable& c) {
  const EntreeCatalogue* entree = entreeCatalogue(c.table);
  Trace::debut(TR_CHARGEMENT, "Referentiel::%s, controle de la table %s", c.nom, entree->nomTable);
  Statut cr = CR_OK;
  const Table* table = r.lireTable(c.table);
  if (c.table == IdTable::Arborescence && !chargee(table)) {
    Trace::ecrire(TR_CHARGEMENT, "Referentiel::controlerTableArborescence non fait car table Arborescence non chargée");
  } else if (c.table == IdTable::MotCle && !chargee(table)) {
    Trace::ecrire(TR_CHARGEMENT, "Referentiel::controlerTableMotsCles non fait car table Mots Clés non chargée");
  } else if (c.table == IdTable::MotCle && !chargee(r.lireTable(IdTable::ActeIndexe))) {
    Trace::ecrire(TR_CHARGEMENT, "Referentiel::controlerTableMotsCles non fait car table Actes Indexés non chargée");
  } else if (table == nullptr || (c.nonVide && table->lireNombreLignes() == 0)) {
    Trace::ecrire(TR_CHARGEMENT, "%s", c.erreurVide != nullptr ? c.erreurVide : "ERREUR : table vide");
    cr = CR_FORMAT_REF;
  } else if (c.ligne != nullptr) {
    for (std::uint32_t i = 0; cr == CR_OK && i < table->lireNombreLignes(); ++i) {
      cr = c.ligne(r, *table->ligne(i));
      if (cr != CR_OK && c.ligneHistorique)
        Trace::ecrire(TR_CHARGEMENT, "Ligne Historique numero %lu", static_cast<unsigned long>(i));
    }
  }
  Trace::fin(TR_CHARGEMENT, "Code retour de Referentiel::%s : 0x%04X", c.nom, unsigned{cr});
  return cr;
}

}  // namespace

Referentiel::Referentiel() { Trace::debutFin(TR_CHARGEMENT, "Referentiel::Referentiel : construction du referentiel"); }

Referentiel::~Referentiel() {
  if (fichier_ != nullptr) std::fclose(fichier_);
}

bool Referentiel::calculerCRC16(std::FILE* fichier, std::uint16_t* crc) {
  return korva::crc16_stream(fichier, 4, *crc);
}

std::string Referentiel::nomCompletFichier(const std::string& repertoire, const char* nom) {
  if (repertoire.empty()) return nom;
  std::string chemin = repertoire;
  if (chemin.back() != '/') chemin += '/';
  return chemin + nom;
}

void Referentiel::lireDateSysteme(Date& date) const {
  if (horloge_) {
    date = horloge_();
    return;
  }
  const std::time_t maintenant = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&maintenant, &local) == nullptr) return;
  date = Date(static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint8_t>(local.tm_mon + 1),
              static_cast<std::uint8_t>(local.tm_mday));
}

Statut Referentiel::controlerNumerosVersions(const char* versionLogicielle, const char* versionMinimale) {
  if (comparerVersions(version, versionMinimale) < 0) {
    Trace::ecrire(TR_CHARGEMENT,
                  "ERREUR: Version du referentiel differente de la version attendue par la partie logicielle");
    return CR_VERSION_REF;
  }
  if (comparerVersions(versionLogicielle, versionMinimaleLogicielle) < 0) {
    Trace::ecrire(TR_CHARGEMENT,
                  "ERREUR: Version logicielle différente de la version minimale attendue par le progiciel");
    return CR_VERSION_REF;
  }
  return CR_OK;
}

void Referentiel::placerTable(std::unique_ptr<Table> table) {
  const unsigned short numero = table->lireNumero();
  tables_[numero] = std::move(table);
  ++nombreTables_;
}

// ---- loading

Statut Referentiel::chargerReferentiel(const char* repertoire, const char* repertoireModification,
                                       const char* versionLogicielle, const char* versionMinimale) {
  TR_ASSERT_TEXTE(versionLogicielle != nullptr, "pcVersionLogicielle!=__null");
  TR_ASSERT_TEXTE(versionMinimale != nullptr, "pcVersionMinimale!=__null");
  return charger(repertoire, repertoireModification, versionLogicielle, versionMinimale, nullptr);
}

Statut Referentiel::charger(const char* repertoire, const char* repertoireModification, const char* versionLogicielle,
                            const char* versionMinimale, std::FILE* ouvert) {
  // A stream given is a copy of another referential's file, read as it is:
  // no version check, no user modifications.
  const bool modifications = ouvert == nullptr;
  TR_ASSERT_TEXTE(nombreTables_ == 0, "nombreTables==0");
  TR_ASSERT_TEXTE(repertoire != nullptr, "pcRepertoire!=__null");
  TR_ASSERT_TEXTE(repertoireModification != nullptr, "pcRepertoireModification!=__null");
  Trace::debut(TR_CHARGEMENT, "Referentiel::chargerReferentiel : chargement du referentiel");
  Trace::ecrire(TR_CHARGEMENT, "Parametres:");
  Trace::ecrire(TR_CHARGEMENT, "   Repertoire = %s", repertoire);
  Trace::ecrire(TR_CHARGEMENT, "   RepertoireModification = %s", repertoireModification);
  if (modifications) {
    Trace::ecrire(TR_CHARGEMENT, "   Version logicielle VKD = %s", versionLogicielle);
    Trace::ecrire(TR_CHARGEMENT, "   Version minimale exigee du referentiel = %s", versionMinimale);
  }
  Statut cr = CR_OK;
  try {
    repertoire_ = repertoire;
    repertoireModification_ = repertoireModification;
    const std::string chemin = nomCompletFichier(repertoire_, NOM_REFERENTIEL);
    Trace::ecrire(TR_CHARGEMENT, "Ouverture du fichier %s", chemin.c_str());
    korva::FileStatus etat = korva::FileStatus::ok;
    Fichier fichier(ouvert != nullptr ? ouvert : ouvrirLecture(chemin, etat));
    if (ouvert == nullptr) fichier.tamponner(tamponFichier_);
    if (ouvert != nullptr && std::fseek(ouvert, 0, SEEK_SET) != 0) {
      fichier.fermer();
      etat = korva::FileStatus::unreadable;
    }
    if (!fichier) {
      Trace::ecrire(TR_CHARGEMENT, "ERREUR : Probleme d'ouverture du fichier %s, %s", chemin.c_str(),
                    korva::file_status_reason(etat));
      cr = CR_FICHIER_REF;
    } else {
      Lecteur lecteur(this, fichier.flux());
      std::uint16_t crcLu = 0;
      std::uint16_t crcCalcule = 0;
      if (lecteur.lireCRC(&crcLu) != CR_OK || !calculerCRC16(fichier.flux(), &crcCalcule)) {
        cr = CR_FORMAT_REF;
      } else if (crcLu != crcCalcule) {
        Trace::ecrire(TR_CHARGEMENT, "ERREUR : CRC du fichier %s different du CRC calcule", chemin.c_str());
        cr = CR_CRC_REF;
      }
      if (cr == CR_OK) cr = lecteur.lireEnteteRef();
      if (cr == CR_OK && modifications) cr = controlerNumerosVersions(versionLogicielle, versionMinimale);
      if (cr == CR_OK) cr = chargerTablesReferentiel(lecteur);
      if (cr == CR_OK && modifications) {
        // Not while another process saves (its files are its own until it
        // ends), nor where saves cannot be serialised (one may be running).
        korva::FileLock verrou;
        const std::string chemin = cheminVerrou(repertoireModification_);
        const korva::LockResult pris = verrou.take(chemin, std::chrono::milliseconds(0));
        if (pris == korva::LockResult::held)
          nettoyer(repertoireModification_, nomCompletFichier(repertoireModification_, NOM_MODIFICATIONS),
                   nomCompletFichier(repertoireModification_, NOM_PRECEDENT),
                   nomCompletFichier(repertoireModification_, NOM_SAUVEGARDE));
        else if (pris == korva::LockResult::refused)
          Trace::ecrire(TR_CHARGEMENT, "ERREUR : fichier de verrou %s refuse, %s", chemin.c_str(),
                        korva::lock_file_reason(verrou.file_status()));
        verrou.release();
        cr = chargerModifications();
      }
      if (cr == CR_OK && modifications) {
        // The recorded overrides of the tables, in this order; those of the
        // acts are replayed when each act is read.
        ModificationDonnees modification(this);
        for (auto rejouer : {&ModificationDonnees::appliquerModificationsReglesAssociationsNP,
                             &ModificationDonnees::appliquerModificationsModificateurs,
                             &ModificationDonnees::appliquerModificationsReductionNC,
                             &ModificationDonnees::appliquerModificationsSeuils,
                             &ModificationDonnees::appliquerModificationsNouveauCodeRegroupement}) {
          if (cr == CR_OK) cr = (modification.*rejouer)();
        }
      }
      // The file stays open: the deferred tables and the acts are read
      // from the very file the index was read from, even if the name is
      // given to another file meanwhile.
      if (cr == CR_OK) {
        struct stat etat {};
        tailleFichier_ = ::fstat(::fileno(fichier.flux()), &etat) == 0 ? static_cast<std::uint64_t>(etat.st_size) : 0;
        fichier_ = fichier.liberer();
      } else {
        Trace::ecrire(TR_CHARGEMENT, "Fermeture du fichier");
        if (!fichier.fermer()) {
          Trace::ecrire(TR_CHARGEMENT, "ERREUR : Probleme lors de la fermeture du fichier, %s", std::strerror(errno));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    cr = CR_MEMOIRE;
  }
  Trace::fin(TR_CHARGEMENT, "Code retour de Referentiel::chargerReferentiel : 0x%04X", unsigned{cr});
  return cr;
}

Statut Referentiel::chargerTablesReferentiel(Lecteur& lecteur) {
  unsigned short dernier = 0xFFFF;
  while (nombreTables_ < NOMBRE_TABLES_REFERENTIEL && dernier != numero(IdTable::Index)) {
    char identifiant[4];
    std::uint32_t nombreLignes = 0;
    std::int32_t position = 0;
    if (lecteur.lireEnteteTable(identifiant, &nombreLignes, position) != CR_OK) return CR_FORMAT_REF;
    dernier = numeroIdentifiant(identifiant);
    if (!nombreLignesPossible(identifiant, nombreLignes, lecteur.lireTailleTable())) return CR_FORMAT_REF;
    auto table = std::make_unique<Table>(identifiant, nombreLignes, position, FICHIER_REFERENTIEL, true);
    switch (table->etatTable()) {
      case Table::ETAT_ERREUR_MEMOIRE:
        Trace::ecrire(TR_CHARGEMENT, "ERREUR : probleme lors de la creation de la table");
        return CR_MEMOIRE;
      case Table::ETAT_IDENTIFIANT_INCONNU:
        Trace::ecrire(TR_CHARGEMENT, "WARNING : Identifiant de la table inconnu : table ignoree");
        table.reset();
        if (lecteur.tableSuivante() != CR_OK) return CR_FORMAT_REF;
        continue;
      default:
        break;
    }
    if (tables_[dernier]) {
      Trace::ecrire(TR_CHARGEMENT, "ERREUR : Table deja chargee");
      return CR_FORMAT_REF;
    }
    if (table->etatTable() == Table::ETAT_NON_CHARGEE) {
      Trace::ecrire(TR_CHARGEMENT, "Chargement de la table %03hu différé", dernier);
      if (lecteur.tableSuivante() != CR_OK) return CR_FORMAT_REF;
    } else {
      const Statut cr = table->lireTable(&lecteur);
      if (cr != CR_OK) return cr;
    }
    placerTable(std::move(table));
  }
  if (dernier != numero(IdTable::Index)) {
    Trace::ecrire(TR_CHARGEMENT, "ERREUR : la table d'index n'a pas ete trouvee");
    return CR_FORMAT_REF;
  }
  if (nombreTables_ > NOMBRE_TABLES_REFERENTIEL) {
    Trace::ecrire(TR_CHARGEMENT, "ERREUR : Nombre de tables superieur au nombre attendu");
    return CR_FORMAT_REF;
  }
  if (nombreTables_ < NOMBRE_TABLES_REFERENTIEL) {
    Trace::ecrire(TR_CHARGEMENT, "ERREUR : Nombre de tables inferieur au nombre attendu");
    return CR_NOMBRE_TABLES_REF;
  }
  return controlerTables();
}

Statut Referentiel::chargerModifications() {
  Trace::debut(TR_CHARGEMENT, "Referentiel::chargerModifications : chargement des modifications");
  Statut cr = CR_OK;
  bool vides = false;
  try {
    const std::string chemin = nomCompletFichier(repertoireModification_, NOM_MODIFICATIONS);
    Trace::ecrire(TR_CHARGEMENT, "Ouverture du fichier %s", chemin.c_str());
    const korva::BlocAligne tampon(4096);
    korva::FileStatus etat = korva::FileStatus::ok;
    Fichier fichier(ouvrirLecture(chemin, etat));
    fichier.tamponner(tampon);
    contenuModifications_ = ContenuFichier{};
    if (!fichier) {
      if (etat == korva::FileStatus::absent) {
        contenuModifications_.connu = true;
        vides = true;
      } else {
        Trace::ecrire(TR_CHARGEMENT, "ERREUR : Probleme d'ouverture du fichier %s, %s", chemin.c_str(),
                      korva::file_status_reason(etat));
        cr = CR_FICHIER_MODIF;
      }
    } else {
      // What a later save checks: the file it replaces must still hold
      // these bytes.
      if (lireTout(::fileno(fichier.flux()), contenuModifications_.octets)) {
        contenuModifications_.connu = true;
        contenuModifications_.present = true;
      } else {
        Trace::ecrire(TR_CHARGEMENT, "ERREUR : Probleme de lecture du fichier %s", chemin.c_str());
        cr = CR_FICHIER_MODIF;
      }
      Lecteur lecteur(this, fichier.flux());
      std::uint16_t crcLu = 0;
      std::uint16_t crcCalcule = 0;
      char versionLue[5];
      if (cr != CR_OK) {
        // unreadable: nothing more is read
      } else if (lecteur.lireCRC(&crcLu) != CR_OK) {
        Trace::ecrire(TR_CHARGEMENT, "ERREUR : probleme de lecture du CRC");
        cr = CR_FORMAT_MODIF;
      } else if (!calculerCRC16(fichier.flux(), &crcCalcule)) {
        cr = CR_FORMAT_REF;
      } else if (crcLu != crcCalcule) {
        Trace::ecrire(TR_CHARGEMENT, "ERREUR : CRC du fichier %s different du CRC calcule", chemin.c_str());
        cr = CR_CRC_MODIF;
      } else if (lecteur.lireVersion(versionLue) != CR_OK) {
        cr = CR_FORMAT_REF;
      } else if (std::memcmp(versionLue, version, 4) != 0) {
        // Made for another version of the referential: left on disk until the
        // next save replaces it, and not loaded.
        vides = true;
      } else {
        cr = lecteur.lireEnteteModif();
      }
      if (cr == CR_OK && !vides) cr = chargerTablesModifications(lecteur);
      if (!fichier.fermer()) {
        Trace::ecrire(TR_CHARGEMENT, "ERREUR : probleme lors de la fermeture du fichier: %s", std::strerror(errno));
        if (cr == CR_OK) cr = CR_FICHIER_MODIF;
      }
    }
    if (cr == CR_OK && vides) {
      for (unsigned short numero = PREMIERE_MODIFICATION; numero <= DERNIERE_MODIFICATION; ++numero) {
        char identifiant[4];
        std::snprintf(identifiant, sizeof identifiant, "%03hu", numero);
        placerTable(std::make_unique<Table>(identifiant, 0, 0, FICHIER_MODIFICATIONS));
      }
    }
  } catch (const std::bad_alloc&) {
    cr = CR_MEMOIRE;
  }
  Trace::fin(TR_CHARGEMENT, "Code retour de Referentiel::chargerModifications : 0x%04X", unsigned{cr});
  return cr;
}

Statut Referentiel::chargerTablesModifications(Lecteur& lecteur) {
  for (;;) {
    char identifiant[4];
    std::uint32_t nombreLignes = 0;
    std::int32_t position = 0;
    const Statut lu = lecteur.lireEnteteTable(identifiant, &nombreLignes, position);
    if (lu == CR_FIN_FICHIER) {
      Trace::ecrire(TR_CHARGEMENT, "Fin du fichier");
      if (nombreTables_ >= NOMBRE_TABLES) return CR_OK;
      Trace::ecrire(TR_CHARGEMENT, "ERREUR: nombre de tables trouvees inferieur au nombre attendu");
      return CR_NOMBRE_TABLES_MODIF;
    }
    if (lu != CR_OK) {
      Trace::ecrire(TR_CHARGEMENT, "ERREUR lors de la lecture de l'entete de la table");
      return CR_FORMAT_MODIF;
    }
    const unsigned short numero = numeroIdentifiant(identifiant);
    if (!nombreLignesPossible(identifiant, nombreLignes, lecteur.lireTailleTable())) return CR_FORMAT_MODIF;
    auto table = std::make_unique<Table>(identifiant, nombreLignes, position, FICHIER_MODIFICATIONS, true);
    if (table->etatTable() == Table::ETAT_ERREUR_MEMOIRE) {
      Trace::ecrire(TR_CHARGEMENT, "ERREUR: probleme d'allocation memoire lors de la creation de la table");
      return CR_MEMOIRE;
    }
    if (table->etatTable() == Table::ETAT_IDENTIFIANT_INCONNU) {
      Trace::ecrire(TR_CHARGEMENT, "WARNING: identifiant de table inconnu, table ignoree");
      if (lecteur.tableSuivante() != CR_OK) return CR_FORMAT_MODIF;
      continue;
    }
    if (tables_[numero]) {
      Trace::ecrire(TR_CHARGEMENT, "ERREUR : table deja chargee");
      return CR_FORMAT_MODIF;
    }
    const Statut cr = statutModifications(table->lireTable(&lecteur));
    if (cr != CR_OK) return cr;
    placerTable(std::move(table));
  }
}

Statut Referentiel::controlerTables() {
  for (const ControleTable& c : CONTROLES) {
    const Statut cr = controler(*this, c);
    if (cr != CR_OK) return cr;
  }
  return CR_OK;
}

Statut Referentiel::chargerTable(unsigned short identifiant) {
  Trace::debut(TR_CHARGEMENT, "Referentiel::chargerTable : chargement de la table %03hu", identifiant);
  Table* table = lireTable(identifiant);
  TR_ASSERT_TEXTE(table != nullptr, "table != __null");
  Statut cr = CR_OK;
  try {
    if (fichier_ == nullptr) {
      Trace::ecrire(TR_CHARGEMENT, "ERREUR : fichier %s non ouvert", NOM_REFERENTIEL);
      cr = CR_FICHIER_REF;
    } else {
      cr = table->chargerTable(identifiant, this, fichier_);
      if (cr == CR_OK) cr = controlerTables();
    }
  } catch (const std::bad_alloc&) {
    cr = CR_MEMOIRE;
  }
  Trace::fin(TR_CHARGEMENT, "Code retour de Referentiel::chargerTable : 0x%04X", unsigned{cr});
  return cr;
}

std::uint64_t Referentiel::finEnregistrement(std::uint32_t positionActe) {
  if (debutsActes_.empty()) {
    if (const Table* index = lireTable(IdTable::Index); index != nullptr && index->etatTable() == Table::ETAT_CHARGEE) {
      debutsActes_.reserve(index->lireNombreLignes());
      for (std::uint32_t i = 0; i < index->lireNombreLignes(); ++i)
        debutsActes_.push_back(index->ligneDe<Index>(i)->positionActe);
      std::sort(debutsActes_.begin(), debutsActes_.end());
    }
  }
  const auto suivant = std::upper_bound(debutsActes_.begin(), debutsActes_.end(), positionActe);
  return suivant != debutsActes_.end() && *suivant < tailleFichier_ ? *suivant : tailleFichier_;
}

Statut Referentiel::chargerActe(std::uint32_t positionActe, NiveauActe* acte, const char* codeActe, bool rejouer) {
  Trace::debut(TR_CHARGEMENT, "Referentiel::chargerActe : chargement d'un acte du referentiel");
  if (Trace::detailActif(TR_CHARGEMENT)) {
    Trace::ecrire(TR_CHARGEMENT, "Parametres positionActe = 0x%08lX", static_cast<unsigned long>(positionActe));
    if (codeActe != nullptr) Trace::ecrire(TR_CHARGEMENT, "Code acte = %.13s", codeActe);
  }
  Statut cr = CR_OK;
  try {
    if (fichier_ == nullptr) {
      Trace::ecrire(TR_CHARGEMENT, "ERREUR : fichier %s non ouvert", NOM_REFERENTIEL);
      cr = CR_FICHIER_REF;
    } else {
      // The record's own bytes, read at its offset: no stream position is
      // shared (a forked host's processes share the open file's).
      const std::uint64_t fin = finEnregistrement(positionActe);
      std::vector<unsigned char> octets;
      if (fin <= positionActe) {
        Trace::ecrire(TR_CHARGEMENT, "ERREUR : position d'acte hors du fichier");
        cr = CR_FORMAT_REF;
      } else {
        octets.resize(static_cast<std::size_t>(fin - positionActe));
        int erreur = 0;
        if (!Lecteur::lireA(fichier_, positionActe, octets, erreur)) {
          Trace::ecrire(TR_CHARGEMENT, "ERREUR : probleme lors de la lecture de l'acte: %s",
                        erreur != 0 ? std::strerror(erreur) : "fin du fichier");
          cr = CR_FORMAT_REF;
        } else {
          // The reader stops where the next record begins: a record running
          // into it is no whole record of this act.
          Lecteur lecteur(this, std::span<const unsigned char>(octets.data(), octets.size()), positionActe);
          cr = acte->lireNiveauActe(&lecteur);
        }
      }
      // The record read must be the act the index names.
      if (cr == CR_OK && codeActe != nullptr && std::memcmp(acte->code.c, codeActe, sizeof acte->code.c) != 0) {
        Trace::ecrire(TR_CHARGEMENT, "ERREUR : l'enregistrement lu (%.13s) n'est pas l'acte de l'index (%.13s)",
                      acte->code.c, codeActe);
        cr = CR_FORMAT_REF;
      }
      if (cr == CR_OK && codeActe != nullptr && rejouer) {
        // The act's recorded grouping codes, then its phase values.
        ModificationDonnees modification(this);
        cr = modification.appliquerModificationsCodesRegroupement(codeActe, acte);
        if (cr == CR_OK) cr = modification.appliquerModificationsHistoriquePhase(codeActe, acte);
      }
    }
  } catch (const std::bad_alloc&) {
    cr = CR_MEMOIRE;
  }
  Trace::fin(TR_CHARGEMENT, "Code retour de Referentiel::chargerActe : 0x%04X", unsigned{cr});
  return cr;
}

// ---- saving

Statut Referentiel::ecrireModifications(korva::AtomicFile& fichier) {
  // A temporary of a name of its own, created (never opened through a link)
  // in the modifications directory.
  std::FILE* flux = fichier.open();
  if (flux == nullptr) {
    Trace::ecrire(TR_SAUVEGARDE, "ERREUR : probleme lors de la creation du fichier temporaire: %s",
                  std::strerror(errno));
    return CR_ECRITURE;
  }
  Ecrivain ecrivain(this, flux);
  Statut cr = ecrivain.ecrireEntete(NOM_MODIFICATIONS, dateModification, "0000", revision, variante);
  for (unsigned short numero = PREMIERE_MODIFICATION; cr == CR_OK && numero <= DERNIERE_MODIFICATION; ++numero) {
    if (Table* table = lireTable(numero)) {
      cr = table->ecrireTable(&ecrivain);
    } else {
      char identifiant[4];
      std::snprintf(identifiant, sizeof identifiant, "%03hu", numero);
      cr = ecrivain.ecrireEnteteTable(identifiant, 0);
      if (cr == CR_OK) cr = ecrivain.ecrireTailleDonnees();
    }
  }
  std::uint16_t crc = 0;
  if (cr == CR_OK && (std::fflush(flux) != 0 || !calculerCRC16(flux, &crc))) cr = CR_ECRITURE;
  if (cr == CR_OK) cr = ecrivain.ecrireCRC(crc);
  if (cr == CR_OK && (std::fflush(flux) != 0 || ::fsync(::fileno(flux)) != 0)) cr = CR_ECRITURE;
  if (cr != CR_OK) {
    Trace::ecrire(TR_SAUVEGARDE, "ERREUR : probleme lors de l'ecriture du fichier temporaire: %s",
                  std::strerror(errno));
    fichier.abandon();
  }
  return cr == CR_OK ? CR_OK : CR_ECRITURE;
}

Statut Referentiel::sauvegarderModifications() {
  Trace::debut(TR_SAUVEGARDE, "Referentiel::sauvegarderModifications : Sauvegarde des modifications");
  Statut cr = CR_OK;
  try {
    const std::string courant = nomCompletFichier(repertoireModification_, NOM_MODIFICATIONS);
    const std::string precedent = nomCompletFichier(repertoireModification_, NOM_PRECEDENT);
    const std::string sauvegarde = nomCompletFichier(repertoireModification_, NOM_SAUVEGARDE);
    lireDateSysteme(dateModification);

    // 0. The directory is this save's alone until it ends: another process's
    // save waits, and what a killed save left is put right first.
    korva::FileLock verrou;
    bool serialisee = false;
    cr = verrouillerSauvegarde(verrou, repertoireModification_, serialisee);
    if (serialisee) nettoyer(repertoireModification_, courant, precedent, sauvegarde);
    // The file on disk must hold what this object read or last wrote:
    // written over, another process's saved modifications would be lost.
    // This one's stay pending.
    if (cr == CR_OK && !inchange(contenuModifications_, courant)) {
      Trace::ecrire(TR_SAUVEGARDE,
                    "ERREUR : un autre processus a sauvegarde les modifications depuis leur chargement : "
                    "sauvegarde refusee, les modifications restent a sauvegarder");
      cr = CR_ECRITURE;
    }

    // 1. The new file is complete on disk before anything else is touched.
    korva::AtomicFile temporaire(courant);
    if (cr == CR_OK) cr = etape(EtapeSauvegarde::EcritureTemporaire) ? ecrireModifications(temporaire) : CR_ECRITURE;
    std::string ecrit;
    if (cr == CR_OK && !lireTout(::fileno(temporaire.stream()), ecrit)) {
      Trace::ecrire(TR_SAUVEGARDE, "ERREUR : relecture du fichier temporaire impossible: %s", std::strerror(errno));
      cr = CR_ECRITURE;
    }
    bool misDeCote = false;
    bool copie = false;
    std::string copieEcrite;
    // 2. The previous generation is set aside by an atomic rename.
    if (cr == CR_OK && existe(precedent)) {
      if (!etape(EtapeSauvegarde::MiseDeCote) || std::rename(precedent.c_str(), sauvegarde.c_str()) != 0) {
        Trace::ecrire(TR_SAUVEGARDE, "ERREUR : probleme lors du renommage: %s", std::strerror(errno));
        cr = CR_ECRITURE;
      } else {
        misDeCote = true;
      }
    }
    // 3. The current file is copied (never moved) to the previous one.
    if (cr == CR_OK && existe(courant)) {
      bool bon = etape(EtapeSauvegarde::Copie);
      if (bon) {
        // A file that cannot be opened or is read short is no copy: the
        // previous generation would be lost.
        // The copy keeps the permissions of the file it copies.
        mode_t mode = 0600;
        bon = lireFichier(courant, copieEcrite, mode) &&
              korva::write_file_atomic(precedent, copieEcrite, static_cast<int>(mode)) == korva::AtomicResult::ok;
      }
      if (!bon) {
        Trace::ecrire(TR_SAUVEGARDE, "ERREUR : probleme lors de la copie du fichier %s", courant.c_str());
        cr = CR_ECRITURE;
      } else {
        copie = true;
      }
    }
    // 4. The new file replaces the current one in one rename.
    if (cr == CR_OK) {
      if (!etape(EtapeSauvegarde::Remplacement) || temporaire.commit() != korva::AtomicResult::ok) {
        Trace::ecrire(TR_SAUVEGARDE, "Renommage du fichier temporaire en %s", courant.c_str());
        Trace::ecrire(TR_SAUVEGARDE, "ERREUR : probleme lors du renommage: %s", std::strerror(errno));
        cr = CR_ECRITURE;
      }
    }
    if (cr == CR_OK) {
      contenuModifications_.connu = true;
      contenuModifications_.present = true;
      contenuModifications_.octets.swap(ecrit);
      // 5. The renames are made durable (the directory itself, opened as a
      // directory, is synced); 6. the set-aside copy goes.
      DIR* repertoire = etape(EtapeSauvegarde::Synchronisation)
                            ? ::opendir(repertoireModification_.empty() ? "." : repertoireModification_.c_str())
                            : nullptr;
      if (repertoire == nullptr || ::fsync(::dirfd(repertoire)) != 0)
        Trace::ecrire(TR_SAUVEGARDE, "ERREUR : synchronisation du repertoire %s impossible",
                      repertoireModification_.c_str());
      if (repertoire != nullptr) ::closedir(repertoire);
      if (misDeCote && (!etape(EtapeSauvegarde::Nettoyage) || std::remove(sauvegarde.c_str()) != 0))
        Trace::ecrire(TR_SAUVEGARDE, "ERREUR : probleme lors de la suppression du fichier %s : %s", sauvegarde.c_str(),
                      std::strerror(errno));
    } else {
      // Back to the state before the save: the current file was never
      // touched; only what this save wrote goes (a "modif~.vkd" that is no
      // longer its copy is another writer's and stays), and the set-aside
      // generation comes back where none is.
      temporaire.abandon();
      if (copie && korva::file_holds(precedent, copieEcrite)) std::remove(precedent.c_str());
      if (misDeCote) nettoyer(repertoireModification_, courant, precedent, sauvegarde);
    }
  } catch (const std::bad_alloc&) {
    cr = CR_MEMOIRE;
  }
  Trace::fin(TR_SAUVEGARDE, "Code retour de Referentiel::sauvegarderModifications : 0x%04X", unsigned{cr});
  return cr;
}

Statut Referentiel::sauvegarderReferentiel(const char* repertoire) {
  TR_ASSERT_TEXTE(repertoire != nullptr, "pcRepertoire!=__null");
  TR_ASSERT_TEXTE(nombreTables_ >= NOMBRE_TABLES - NOMBRE_TABLES_MODIFICATION,
                  "nombreTables>=NOMBRE_TABLES-NOMBRE_TABLES_MODIFICATION");
  Trace::debut(TR_SAUVEGARDE, "Referentiel::sauvegarderReferentiel : Sauvegarde du referentiel");
  Statut cr = CR_OK;
  try {
    // The referential is written as it was read: the user's modifications
    // live in their own file and are applied at each start-up; written into
    // the tables as well, they would be applied twice. A second copy is read
    // from the open file (through a descriptor of its own), without them.
    Referentiel lu;
    lu.horloge_ = horloge_;
    const int copie = fichier_ != nullptr ? ::fcntl(::fileno(fichier_), F_DUPFD_CLOEXEC, 0) : -1;
    std::FILE* flux = copie >= 0 ? ::fdopen(copie, "rb") : nullptr;
    if (flux == nullptr) {
      if (copie >= 0) ::close(copie);
      Trace::ecrire(TR_SAUVEGARDE, "ERREUR : fichier %s non ouvert", NOM_REFERENTIEL);
      cr = CR_FICHIER_REF;
    } else {
      cr = lu.charger(repertoire_.c_str(), repertoireModification_.c_str(), nullptr, nullptr, flux);
    }
    if (cr == CR_OK) cr = lu.ecrireReferentiel(repertoire);
    // The acts are still read from the file open since start-up, which
    // holds the same data.
    if (cr == CR_OK) repertoire_ = repertoire;
  } catch (const std::bad_alloc&) {
    cr = CR_MEMOIRE;
  }
  Trace::fin(TR_SAUVEGARDE, "Code retour de Referentiel::sauvegarderReferentiel : 0x%04X", unsigned{cr});
  return cr;
}

Statut Referentiel::ecrireReferentiel(const char* repertoire) {
  Statut cr = CR_OK;
  // Every table and every act in memory first: a file written from a part
  // of them would lose the rest.
  for (IdTable id : {IdTable::ActeIndexe, IdTable::Arborescence, IdTable::MotCle}) {
    Table* table = lireTable(id);
    if (cr == CR_OK && table != nullptr && table->etatTable() == Table::ETAT_NON_CHARGEE) cr = chargerTable(id);
  }
  Table* index = lireTable(IdTable::Index);
  for (std::uint32_t i = 0; cr == CR_OK && index != nullptr && i < index->lireNombreLignes(); ++i) {
    Index* ligne = index->ligneDe<Index>(i);
    if (ligne->etatActe == EtatActe::Charge) continue;
    auto acte = std::make_unique<NiveauActe>();
    cr = chargerActe(ligne->positionActe, acte.get(), ligne->codeActe.c, false);
    if (cr == CR_OK) {
      ligne->acte = std::move(acte);
      ligne->etatActe = EtatActe::Charge;
    }
  }
  if (cr != CR_OK) return cr;

  const std::string cible = nomCompletFichier(repertoire, NOM_REFERENTIEL);
  korva::AtomicFile fichier(cible);
  std::FILE* flux = fichier.open();
  if (flux == nullptr) {
    Trace::ecrire(TR_SAUVEGARDE, "ERREUR : Probleme d'ouverture du fichier %s, %s", cible.c_str(),
                  std::strerror(errno));
    return CR_ECRITURE;
  }
  Ecrivain ecrivain(this, flux);
  Date aujourdhui;
  lireDateSysteme(aujourdhui);
  cr = ecrivain.ecrireEntete(NOM_REFERENTIEL, aujourdhui, versionMinimaleLogicielle, 0, variante);
  for (IdTable id : ORDRE_REFERENTIEL) {
    if (cr != CR_OK) break;
    if (Table* table = lireTable(id)) cr = table->ecrireTable(&ecrivain);
  }
  const std::int32_t debutIndex = ecrivain.lirePositionFinFichier();
  if (cr == CR_OK && (debutIndex < 0 || index == nullptr)) cr = CR_ECRITURE;
  if (cr == CR_OK) cr = index->ecrireTable(&ecrivain);
  for (std::uint32_t i = 0; cr == CR_OK && i < index->lireNombreLignes(); ++i) {
    Index* ligne = index->ligneDe<Index>(i);
    cr = ecrivain.lirePositionFinFichier() < 0 ? CR_ECRITURE : ecrivain.ecrirePositionActe(debutIndex, i);
    if (cr == CR_OK) cr = ligne->acte->ecrireNiveauActe(&ecrivain);
  }
  std::uint16_t crc = 0;
  if (cr == CR_OK && (std::fflush(flux) != 0 || !calculerCRC16(flux, &crc))) cr = CR_ECRITURE;
  if (cr == CR_OK) cr = ecrivain.ecrireCRC(crc);
  if (cr == CR_OK && fichier.commit() != korva::AtomicResult::ok) cr = CR_ECRITURE;
  if (cr != CR_OK && cr != CR_MEMOIRE) cr = CR_ECRITURE;
  return cr;
}

// ---- dump

void Referentiel::dump(unsigned short module) const {
  Trace::debut(module, "-------------------------------");
  Trace::ecrire(module, "DUMP DES DONNEES DU REFERENTIEL");
  Trace::ecrire(module, "Version du referentiel : \"%.4s\"", version);
  Trace::ecrire(module, "Version de la base CCAM : \"%.5s\"", versionBaseCCAM);
  Trace::ecrire(module, "Date de derniere modification : %02u/%02u/%04u", unsigned{dateModification.lireJour()},
                unsigned{dateModification.lireMois()}, unsigned{dateModification.lireAnnee()});
  Trace::ecrire(module, "Version minimale logicielle : \"%.4s\"", versionMinimaleLogicielle);
  Trace::ecrire(module, "Numero de revision : %u", static_cast<unsigned>(revision));
  Trace::ecrire(module, "Variante : \"%.10s\"", variante);
  Trace::ecrire(module, "Commentaire : %s", commentaire.lireValeur());
  Trace::ecrire(module, "Compteur lecture  : %u", unsigned{compteurLecture});
  Trace::ecrire(module, "Compteur ecriture : %u", unsigned{compteurEcriture});
  Trace::ecrire(module, "Repertoire : %s", repertoire_.c_str());
  Trace::ecrire(module, "Nombre de tables en memoire : %u", unsigned{nombreTables_});
  for (unsigned i = 0; i < tables_.size(); ++i) {
    if (!tables_[i]) continue;
    Trace::ecrire(module, "TABLE D'INDICE %u :", i);
    tables_[i]->dump(module);
  }
  Trace::ecrire(module, "*******************************");
  Trace::ecrire(module, "DONNEES DE TYPE ACTE:");
  Trace::ecrire(module, "*******************************");
  bool aucun = true;
  if (const Table* index = lireTable(IdTable::Index); index != nullptr && index->etatTable() == Table::ETAT_CHARGEE) {
    for (std::uint32_t i = 0; i < index->lireNombreLignes(); ++i) {
      const Index* ligne = index->ligneDe<Index>(i);
      if (ligne->etatActe != EtatActe::Charge || !ligne->acte) continue;
      aucun = false;
      Trace::ecrire(module, "-------------------------------");
      Trace::ecrire(module, "ACTE D'INDICE %u:", static_cast<unsigned>(i));
      Trace::ecrire(module, "-------------------------------");
      ligne->acte->dump(module);
    }
  }
  if (aucun) Trace::ecrire(module, "Aucune donnee de type acte en memoire");
  Trace::ecrire(module, "FIN DUMP");
  Trace::fin(module, "-------------------------------");
}

}  // namespace tarifref
