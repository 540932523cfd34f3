#pragma once
// The tariff referential in memory: the header data of its files, the 60
// table slots, the admission counters of readers and writers, and the
// directories of its two files. Loads "tablebin.vkd" and "modifref.vkd" with
// every integrity check, loads deferred tables and acts on first use, and
// saves the user modifications with a rotation that never leaves the
// practice without a loadable modifications file.
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <korva/atomic_file.h>
#include <korva/bloc_aligne.h>

#include "../basics/Statuts.h"
#include "../tables/Catalogue.h"
#include "../tables/Table.h"
#include "EnteteReferentiel.h"

namespace tarifref {

class NiveauActe;

// The modifications file as this object read or last wrote it: its bytes,
// all of them (a file's identity, device, inode, size and time, can tell that
// it changed, never that it did not: a rename frees an inode number the next
// file may take, and many file systems keep whole seconds only).
struct ContenuFichier {
  bool connu = false;    // looked at
  bool present = false;  // the file existed
  std::string octets;
};

// The steps of a save of the modifications, in order.
enum class EtapeSauvegarde {
  EcritureTemporaire,  // a temporary of a unique name written whole and synced
  MiseDeCote,          // "modif~.vkd" renamed "modif~.sav"
  Copie,               // "modifref.vkd" copied to "modif~.vkd"
  Remplacement,        // the temporary renamed "modifref.vkd"
  Synchronisation,     // the directory synced
  Nettoyage,           // "modif~.sav" removed
};

class Referentiel : public EnteteReferentiel {
 public:
  static constexpr unsigned short NOMBRE_TABLES = 58;
  static constexpr unsigned short NOMBRE_TABLES_MODIFICATION = 9;
  static constexpr unsigned short NOMBRE_TABLES_REFERENTIEL = NOMBRE_TABLES - NOMBRE_TABLES_MODIFICATION;

  Referentiel();
  virtual ~Referentiel();
  Referentiel(const Referentiel&) = delete;
  Referentiel& operator=(const Referentiel&) = delete;

  // Loads both files: 0 or the first error; what was loaded before an error
  // stays until the object goes.
  [[nodiscard]] Statut chargerReferentiel(const char* repertoire, const char* repertoireModification,
                                          const char* versionLogicielle, const char* versionMinimale);
  // The modifications file, or nine empty modification tables when it is
  // missing or made for another version of the referential.
  [[nodiscard]] Statut chargerModifications();
  // A table left in the file (030, 031, 058), read at its position without
  // moving the shared stream (a forked host's processes share it), then every
  // control again; a data size running past the file's end is refused (0xD640).
  [[nodiscard]] Statut chargerTable(unsigned short identifiant);
  [[nodiscard]] Statut chargerTable(IdTable id) { return chargerTable(numero(id)); }
  // Reads the act's record at the position into the act, from its own
  // bytes read at that offset (no position shared with anyone: a forked
  // host's processes read at once). The whole record must lie before the
  // next record the index names (or the end of the file) and its code must
  // be the index's (0xD640 otherwise); with rejouer, the act's recorded
  // modifications are applied to it.
  [[nodiscard]] Statut chargerActe(std::uint32_t positionActe, NiveauActe* acte, const char* codeActe,
                                   bool rejouer = true);
  // Writes the modifications file and keeps the previous one: 0, 0xD700 or
  // 0xDFFC. Saves of one directory are serialised between processes (a lock
  // file of the running user in it, "modifref.vkd.korva-lock"; where the
  // file system offers no locks they go on unserialised, the trace saying
  // so); a save is refused (0xD700, nothing written) when the file on disk
  // no longer holds the bytes this object loaded or last saved (another
  // process saved since), so that nothing that process saved is lost.
  [[nodiscard]] Statut sauvegarderModifications();
  // Writes a whole referential file (every act loaded first) into the
  // directory, replacing "tablebin.vkd" there atomically: 0, 0xD700, 0xDFFC
  // or the status of a table or act that could not be loaded.
  [[nodiscard]] Statut sauvegarderReferentiel(const char* repertoire);
  // The 33 integrity controls, in order; the first failure ends them.
  [[nodiscard]] Statut controlerTables();
  [[nodiscard]] Statut controlerNumerosVersions(const char* versionLogicielle, const char* versionMinimale);
  void dump(unsigned short module) const;

  // CRC of the file from offset 4 to its end; false when it cannot be read.
  static bool calculerCRC16(std::FILE* fichier, std::uint16_t* crc);
  // The directory, a '/' unless it ends with one, and the name; the name
  // alone for an empty directory.
  static std::string nomCompletFichier(const std::string& repertoire, const char* nom);
  void lireDateSysteme(Date& date) const;

  Table* lireTable(unsigned short identifiant) const {
    return identifiant < tables_.size() ? tables_[identifiant].get() : nullptr;
  }
  Table* lireTable(IdTable id) const { return lireTable(numero(id)); }
  unsigned short lireNombreTables() const { return nombreTables_; }
  const std::string& lireRepertoire() const { return repertoire_; }
  const std::string& lireRepertoireModification() const { return repertoireModification_; }

  // Admission counters of the read and write accesses.
  std::uint16_t compteurLecture = 0;
  std::uint16_t compteurEcriture = 0;

  // Today's date (the local clock unless a test gives its own).
  void definirHorloge(std::function<Date()> horloge) { horloge_ = std::move(horloge); }
  // Called before each step of a save; false makes the step fail (tests).
  void definirControleSauvegarde(std::function<bool(EtapeSauvegarde)> controle) {
    controleSauvegarde_ = std::move(controle);
  }

 private:
  [[nodiscard]] Statut charger(const char* repertoire, const char* repertoireModification,
                               const char* versionLogicielle, const char* versionMinimale, std::FILE* ouvert);
  // Loads what is missing of the tables and acts and writes the file.
  [[nodiscard]] Statut ecrireReferentiel(const char* repertoire);
  [[nodiscard]] Statut chargerTablesReferentiel(class Lecteur& lecteur);
  // The tables of the modifications file after its header, to its end.
  [[nodiscard]] Statut chargerTablesModifications(class Lecteur& lecteur);
  [[nodiscard]] Statut ecrireModifications(korva::AtomicFile& fichier);
  bool etape(EtapeSauvegarde e) const { return !controleSauvegarde_ || controleSauvegarde_(e); }
  void placerTable(std::unique_ptr<Table> table);

  std::array<std::unique_ptr<Table>, NOMBRE_IDENTIFIANTS> tables_;
  // "tablebin.vkd" open from start-up: the deferred tables and the acts are
  // read from it.
  std::FILE* fichier_ = nullptr;
  // Its stream's buffer, aligned (see korva::BlocAligne); outlives the stream.
  korva::BlocAligne tamponFichier_{4096};
  unsigned short nombreTables_ = 0;
  std::string repertoire_;
  std::string repertoireModification_;
  std::function<Date()> horloge_;
  std::function<bool(EtapeSauvegarde)> controleSauvegarde_;
  // The modifications file as this object read or last wrote it.
  ContenuFichier contenuModifications_;
  // The sorted offsets of the act records and the file's size: a record
  // ends where the next one begins (built on the first act read).
  std::vector<std::uint32_t> debutsActes_;
  std::uint64_t tailleFichier_ = 0;
  // The end of the record at the position (the next offset, or the end of
  // the file).
  std::uint64_t finEnregistrement(std::uint32_t positionActe);
};

}  // namespace tarifref
