// Read access: the admission counters, the act lookup with its first read
// and its in-progress mark, and every query family as a table of cases over
// the generated fixture (with its modifications replayed), at dates before
// creation, inside each history and after the last change.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <korva/crc16.h>

#include "Outils.h"
#include "OutilsRequetes.h"
#include "referent/ArbreActe.h"
#include "referent/OutilsLecture.h"
#include "tables/Lignes.h"

namespace tarifref {
namespace {

namespace fs = std::filesystem;
using test::CasRequete;
using test::D;
using test::question;
using test::requete;
using test::textes;

// Each test works on its own referential, loaded with its modifications, and hands f.r to the
// readers it builds. A state changed by one test, such as an act loaded or a mark set, is gone in
// the next.
class Lecture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(f.charger(), CR_OK); }
  test::ReferentielRequetes f;
};

// What a record read gives of its act: its code and both labels.
std::string empreinte(const NiveauActe& acte) {
  // The code is a fixed-width array, so its length is passed: it must not be read as a string
  // ended by a zero byte. The labels make two acts differ even if a wrong record happened to carry
  // the right code.
  return std::string(acte.code.c, sizeof acte.code.c) + '|' + acte.libelleCourt.lireValeur() + '|' +
         acte.libelleLong.lireValeur();
}

// A host that forks after start-up: parent and child both read acts from the
// referential opened before the fork, at once, many times over; each read
// must give its own act (status 0 and the act a referential of its own
// reads), whatever the other process reads meanwhile.
TEST(LectureActes, ForkedProcessesReadTheirOwnActs) {
  test::ReferentielTest f;
  // The 400 asks the generator for a large number of acts, which keeps both processes reading long
  // enough to overlap.
  korva::test::write_file(f.ref + "/tablebin.vkd", refgen::generer(test::sourceReferentiel(), {}, 400).octets);
  std::vector<std::string> attendues;
  {
    // The expected answers come from a separate referential, read by one process before the fork
    // and closed at the end of this block, so they cannot suffer from what the test looks for.
    Referentiel temoin;
    ASSERT_EQ(f.charger(temoin), CR_OK);
    const Table& index = *temoin.lireTable(IdTable::Index);
    for (std::uint32_t i = 0; i < index.lireNombreLignes(); ++i) {
      const Index& ligne = *index.ligneDe<Index>(i);
      NiveauActe acte;
      // The index row gives both the record's position and the code the record must bear; the read
      // fills a local act and not the referential's own tree.
      ASSERT_EQ(temoin.chargerActe(ligne.positionActe, &acte, ligne.codeActe.c, false), CR_OK);
      attendues.push_back(empreinte(acte));
    }
  }
  // Guards the test's strength: with a handful of acts the two processes could finish without
  // meeting.
  ASSERT_GE(attendues.size(), 400u);
  Referentiel r;
  // Opened before the fork on purpose: parent and child then share one open file and its current
  // position. A read made as a seek followed by a read could be moved by the other process between
  // the two steps and return another act.
  ASSERT_EQ(f.charger(r), CR_OK);
  // Reads every act, in an order of its own, a few times; the count of wrong answers.
  const auto lire = [&](bool aRebours) {
    const Table& index = *r.lireTable(IdTable::Index);
    const std::uint32_t n = index.lireNombreLignes();
    int fautes = 0;
    for (int tour = 0; tour < 8; ++tour) {
      for (std::uint32_t k = 0; k < n; ++k) {
        // The child goes from the last row to the first while the parent steps by 7, so the two
        // seldom want the same record. With 400 rows, k = 58 gives 406, that is row 6; the step
        // reaches each row as long as 7 does not divide the row count. The pass number shifts the
        // start.
        const std::uint32_t i = aRebours ? n - 1 - k : (k * 7 + static_cast<std::uint32_t>(tour)) % n;
        const Index& ligne = *index.ligneDe<Index>(i);
        NiveauActe acte;
        // The fingerprint is compared only after a successful read, since a failed one may leave
        // the act incomplete. Either failure counts once.
        if (r.chargerActe(ligne.positionActe, &acte, ligne.codeActe.c, false) != CR_OK ||
            empreinte(acte) != attendues[i])
          ++fautes;
      }
    }
    return fautes;
  };
  const pid_t fils = ::fork();
  ASSERT_GE(fils, 0);
  // An exit status keeps eight bits, so 256 faults would look like 0: the count is capped at 100.
  // _exit ends the child at once, without the parent's exit handlers or a second flush of its
  // buffered output.
  if (fils == 0) ::_exit(std::min(lire(true), 100));
  // The parent reads before it waits, otherwise the child would have finished and nothing would
  // run at the same time.
  const int fautesParent = lire(false);
  int etat = 0;
  ASSERT_EQ(::waitpid(fils, &etat, 0), fils);
  // A child killed by a signal has no exit status to read, so a crash must be told apart first.
  ASSERT_TRUE(WIFEXITED(etat));
  EXPECT_EQ(WEXITSTATUS(etat), 0);
  EXPECT_EQ(fautesParent, 0);
}

// A record that runs into another act's record is not the act asked, even
// when its first bytes are: the whole record must lie before the next
// record the index names (here the second act's row, moved 20 bytes into
// the first act's record; the CRC put right).
TEST(LectureActes, RecordRunningIntoTheNextActIsRefused) {
  test::ReferentielTest f;
  // The generator also returns where it put each table frame (cadres) and each act record (actes),
  // which is what makes the aimed change below possible.
  refgen::Fichier g = refgen::generer(test::sourceReferentiel());
  ASSERT_GE(g.actes.size(), 2u);
  std::vector<std::uint8_t> octets = g.octets;
  // The index is the last frame. 11 bytes are its header (identifier 3, row count 4, data size 4),
  // 17 is the first row (code 13, offset 4), and the last 13 skip the second row's code. A change
  // of the row layout must be carried over here.
  const std::size_t champ = g.cadres.back() + 11 + 17 + 13;  // index frame, row 1, its offset
  const std::uint32_t dedans = static_cast<std::uint32_t>(g.actes[0] + 20);
  // Offsets are stored high byte first: the shifts are 24, 16, 8 and 0.
  for (int i = 0; i < 4; ++i) octets[champ + i] = static_cast<std::uint8_t>(dedans >> (24 - 8 * i));
  char crc[4];
  // The first four bytes of the file hold the checksum as hexadecimal characters, and it covers
  // everything after them. It must be computed after the offset is changed, or the file would no
  // longer match its own checksum.
  korva::crc16_hex(korva::crc16_file(std::span<const std::uint8_t>(octets.data() + 4, octets.size() - 4)), crc);
  std::copy(crc, crc + 4, octets.begin());
  korva::test::write_file(f.ref + "/tablebin.vkd", octets);
  Referentiel r;
  // The load accepts the file: the overlap shows only when the act is read.
  ASSERT_EQ(f.charger(r), CR_OK);
  const Table& index = *r.lireTable(IdTable::Index);
  // Proves that the computed position hit the right field; otherwise the refusal expected below
  // could come from some other damage.
  ASSERT_EQ(index.ligneDe<Index>(1)->positionActe, dedans);
  const Index& premier = *index.ligneDe<Index>(0);
  NiveauActe acte;
  // The first act's own offset and code are intact. It is refused because the next record now
  // begins 20 bytes after its start, which leaves no room for the whole of it.
  EXPECT_EQ(r.chargerActe(premier.positionActe, &acte, premier.codeActe.c, false), CR_FORMAT_REF);
  // The last act's record ends with the file: read whole.
  const Index& dernier = *index.ligneDe<Index>(index.lireNombreLignes() - 1);
  // No index offset follows the last record, so the end of the file is its bound, and a record
  // ending exactly there must be accepted.
  NiveauActe fin;
  EXPECT_EQ(r.chargerActe(dernier.positionActe, &fin, dernier.codeActe.c, false), CR_OK);
}

// A referential whose tables left in the file (030, 031, 058) are large:
// n rows in 030 and in 031 (the fixture's rows first), and what those three
// tables then hold, as empreinteDifferees gives it.
struct GrandesTablesDifferees {
  // Text of the referential for refgen::generer, with tables 030 and 031 enlarged.
  std::string source;
  // Compared whole with empreinteDifferees, so it must keep the same table order, separators and
  // line ends.
  std::string attendue;
};

// Source and expected text are built side by side, so each row added to one needs its line in the
// other. Below n = 3 no row is added and the fixture's own rows remain.
GrandesTablesDifferees grandesTablesDifferees(unsigned n) {
  std::string actes = "table 030 C13 U32\n  AAFA001 1\n  AAFA002 3\n";
  std::string menus = "table 031 U32 T0 U32 T0\n  1 CCAM 0 \"\"\n  2 \"Chapitre 1\" 1 \"Notes du chapitre\"\n";
  std::string attendueActes = "AAFA001      |1\nAAFA002      |3\n";
  std::string attendueMenus = "1|CCAM|0|\n2|Chapitre 1|1|Notes du chapitre\n";
  for (unsigned k = 3; k <= n; ++k) {
    // Adding one million keeps the codes at nine characters and in rising order, after the AAFA
    // codes: row 3 is ZZ1000003 and row 20000 is ZZ1020000.
    const std::string code = "ZZ" + std::to_string(1000000 + k);
    actes += "  " + code + " " + std::to_string(k) + "\n";
    // Four blanks bring the nine characters to the 13 of the stored code, which the fingerprint
    // prints at full width.
    attendueActes += code + "    |" + std::to_string(k) + "\n";
    const std::string numero = std::to_string(k);
    // The added menus all hang under menu 2, hence the fixed 2 in the expected line: row 3 gives
    // 3|Menu 3|2|Notes du menu 3.
    menus += "  " + numero + " \"Menu " + numero + "\" 2 \"Notes du menu " + numero + "\"\n";
    attendueMenus += numero + "|Menu " + numero + "|2|Notes du menu " + numero + "\n";
  }
  // The text searched for must equal the fixture's own text to the character. A change to these
  // two tables in the fixture has to be repeated here and in the expected strings above.
  std::string source =
      test::remplacer(test::sourceReferentiel(), "table 030 C13 U32\n  AAFA001 1\n  AAFA002 3\n", actes);
  source = test::remplacer(
      source, "table 031 U32 T0 U32 T0\n  1 CCAM 0 \"\"\n  2 \"Chapitre 1\" 1 \"Notes du chapitre\"\n", menus);
  // The keyword line comes first because empreinteDifferees prints table 058 before 030 and 031.
  return {source, "Echographie|ECHOGRAPHIE\n" + attendueActes + attendueMenus};
}

// The rows of tables 058, 030 and 031, one a line ("?" for a table not
// loaded).
std::string empreinteDifferees(const Referentiel& r) {
  // The three states are checked before a row is touched, and "?" cannot equal an expected text,
  // so a table left in the file counts as a difference.
  for (IdTable id : {IdTable::MotCle, IdTable::ActeIndexe, IdTable::Arborescence})
    if (r.lireTable(id)->etatTable() != Table::ETAT_CHARGEE) return "?";
  std::string s;
  const Table& motsCles = *r.lireTable(IdTable::MotCle);
  for (std::uint32_t i = 0; i < motsCles.lireNombreLignes(); ++i) {
    const MotCle& l = *motsCles.ligneDe<MotCle>(i);
    s += std::string(l.motCle.lireValeur()) + '|' + l.motCleCanonique.lireValeur() + '\n';
  }
  const Table& actes = *r.lireTable(IdTable::ActeIndexe);
  for (std::uint32_t i = 0; i < actes.lireNombreLignes(); ++i) {
    const ActeIndexe& l = *actes.ligneDe<ActeIndexe>(i);
    // The code is taken at its fixed width, trailing blanks included, and the number after it is
    // the mask of fields the keyword queries filter on.
    s += std::string(l.codeActe.c, sizeof l.codeActe.c) + '|' + std::to_string(l.champsConcernes) + '\n';
  }
  const Table& menus = *r.lireTable(IdTable::Arborescence);
  for (std::uint32_t i = 0; i < menus.lireNombreLignes(); ++i) {
    const Arborescence& l = *menus.ligneDe<Arborescence>(i);
    s += std::to_string(l.codeMenu) + '|' + l.libelle.lireValeur() + '|' + std::to_string(l.codePere) + '|' +
         l.notesMenu.lireValeur() + '\n';
  }
  return s;
}

// A host that forks after start-up, then loads the tables left in the file
// in both processes at once: each must get the tables' own rows, whatever
// the other reads meanwhile. Several referentials are open before the
// fork (each table loads once), both processes going through them in the
// same order, each table order its own.
TEST(LectureTablesDifferees, ForkedProcessesLoadTheirOwnTables) {
  test::ReferentielTest f;
  // 20000 rows in two tables make one load last long enough for the other process to come in the
  // middle of it.
  const GrandesTablesDifferees g = grandesTablesDifferees(20000);
  korva::test::write_file(f.ref + "/tablebin.vkd", refgen::generer(g.source).octets);
  std::vector<std::unique_ptr<Referentiel>> referentiels;
  for (int i = 0; i < 12; ++i) {
    referentiels.push_back(std::make_unique<Referentiel>());
    // Opening leaves tables 030, 031 and 058 in the file, so both processes inherit twelve open
    // referentials with these loads still to do.
    ASSERT_EQ(f.charger(*referentiels.back()), CR_OK);
  }
  // The count of failed loads and of tables not as written.
  const auto charger = [&](std::initializer_list<unsigned short> ordre) {
    int fautes = 0;
    for (const auto& r : referentiels) {
      for (unsigned short id : ordre)
        if (r->chargerTable(id) != CR_OK) ++fautes;
      // The comparison comes after the three loads because the fingerprint needs the three tables
      // present.
      if (empreinteDifferees(*r) != g.attendue) ++fautes;
    }
    return fautes;
  };
  const pid_t fils = ::fork();
  ASSERT_GE(fils, 0);
  // The child begins with 58 and the parent with 30, so for one referential the two ask for
  // different parts of the same open file at about the same time. The cap stays well above the
  // possible 48 faults.
  if (fils == 0) ::_exit(std::min(charger({58, 31, 30}), 100));
  // Runs before the wait, so that both processes load together.
  const int fautesParent = charger({30, 31, 58});
  int etat = 0;
  ASSERT_EQ(::waitpid(fils, &etat, 0), fils);
  ASSERT_TRUE(WIFEXITED(etat));
  EXPECT_EQ(WEXITSTATUS(etat), 0);
  EXPECT_EQ(fautesParent, 0);
}

// A table's data size (the 4 bytes before its rows) bounds what its load
// reads: a size running past the end of the file, or too short for the
// rows, is refused (0xD640) and the table stays in the file; the file made
// right again, the table loads. The file is changed in place after
// start-up (the open file sees it).
TEST(LectureTablesDifferees, TableSizeBoundsItsLoad) {
  test::ReferentielTest f;
  // 50 rows are enough here: the size field is what is tested, not the duration.
  const GrandesTablesDifferees g = grandesTablesDifferees(50);
  const refgen::Fichier fichier = refgen::generer(g.source);
  const std::string chemin = f.ref + "/tablebin.vkd";
  korva::test::write_file(chemin, fichier.octets);
  // Table 031's frame: identifier, row count, data size, rows.
  const auto cadre = std::find_if(fichier.cadres.begin(), fichier.cadres.end(),
                                  [&](std::size_t c) { return std::memcmp(fichier.octets.data() + c, "031", 3) == 0; });
  // The position is dereferenced on the next line, so a frame not found must stop the test.
  ASSERT_NE(cadre, fichier.cadres.end());
  // Seven bytes on from the frame's start lies the data size, after the identifier (3) and the row
  // count (4).
  const std::size_t champ = *cadre + 7;
  // Bytes between the end of the size field and the end of the file, hence the largest size that
  // still fits: one more must be refused.
  const std::uint32_t jusquALaFin = static_cast<std::uint32_t>(fichier.octets.size() - (champ + 4));
  // Starts from the untouched bytes each time, so the cases do not add up. The checksum is not
  // recomputed: a file changed this way is met only by chargerTable, the start-up load being over
  // by then.
  const auto taille = [&](std::uint32_t t) {
    std::vector<std::uint8_t> octets = fichier.octets;
    for (int i = 0; i < 4; ++i) octets[champ + i] = static_cast<std::uint8_t>(t >> (24 - 8 * i));
    return octets;
  };
  Referentiel r;
  // The load must come before the first change: it reads the correct file and leaves table 031 to
  // be loaded from the changed ones.
  ASSERT_EQ(f.charger(r), CR_OK);
  // The two other tables are loaded while the file is still correct, because the final fingerprint
  // needs the three of them.
  ASSERT_EQ(r.chargerTable(IdTable::ActeIndexe), CR_OK);
  ASSERT_EQ(r.chargerTable(IdTable::MotCle), CR_OK);
  // The sizes try both directions. 0xFFFFFFF0 also catches a sum made on 32 bits: adding it to the
  // position amounts to subtracting 16, which would pass for a place inside the file. 40 bytes
  // cannot hold 50 rows that each have two 4-byte numbers, 400 bytes already without their texts.
  const struct {
    const char* cas;
    std::uint32_t taille;
  } cas[] = {
      {"one byte past the end", jusquALaFin + 1},
      {"far past the end", 0xFFFFFFF0u},
      {"too short for its rows", 40},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.cas);
    korva::test::write_file(chemin, taille(c.taille));
    EXPECT_EQ(r.chargerTable(IdTable::Arborescence), CR_FORMAT_REF);
    // The state must go back to not loaded. A table left half filled or marked as loaded would be
    // served to queries, and the retry below could not read it again.
    EXPECT_EQ(r.lireTable(IdTable::Arborescence)->etatTable(), Table::ETAT_NON_CHARGEE);
  }
  korva::test::write_file(chemin, fichier.octets);
  // The same referential recovers without being opened again, which shows that a refused load
  // leaves nothing behind that blocks the next.
  ASSERT_EQ(r.chargerTable(IdTable::Arborescence), CR_OK);
  EXPECT_EQ(empreinteDifferees(r), g.attendue);
}

TEST(Admission, ReadersShareWritersExclude) {
  // Without a referential, admission is refused by a status for readers and writers alike, instead
  // of going through the null pointer.
  LectureDonnees sansReferentiel(nullptr);
  EXPECT_EQ(sansReferentiel.verrouillerLecture(), CR_NON_CHARGE);
  EXPECT_EQ(ModificationDonnees(nullptr).verrouillerEcriture(), CR_NON_CHARGE);

  // The referential is not loaded here: admission depends on its two counters alone.
  Referentiel r;
  LectureDonnees l1(&r), l2(&r);
  ModificationDonnees m1(&r), m2(&r);
  ASSERT_EQ(l1.verrouillerLecture(), CR_OK);
  ASSERT_EQ(l2.verrouillerLecture(), CR_OK);
  EXPECT_EQ(r.compteurLecture, 2u);
  // A refusal comes at once as a status: the writer does not wait for the readers to leave.
  EXPECT_EQ(m1.verrouillerEcriture(), CR_ACCES_REFUSE);
  l1.libererAcces();
  l2.libererAcces();
  // Both readers have left, and the writer gets in; a single one remaining would have kept it out.
  ASSERT_EQ(m1.verrouillerEcriture(), CR_OK);
  // A writer excludes other writers as well as readers, as the next line shows.
  EXPECT_EQ(m2.verrouillerEcriture(), CR_ACCES_REFUSE);
  EXPECT_EQ(l1.verrouillerLecture(), CR_ACCES_REFUSE);
  m1.libererAcces();
  // Both counters are back at zero after several refusals. A refused request must therefore undo
  // any count it took, and its caller must not call libererAcces.
  EXPECT_EQ(r.compteurLecture, 0u);
  EXPECT_EQ(r.compteurEcriture, 0u);
}

// A release without admission would take a counter below zero, so it is treated as a programming
// error that stops the process and not as a status. Each statement runs in a child process, and
// the text is searched for in what that child prints on its error output.
TEST(Admission, ReleaseWithoutAdmissionEndsTheProcess) {
  Referentiel r;
  EXPECT_DEATH(LectureDonnees(&r).libererAcces(), "referentiel->compteurLecture>0");
  EXPECT_DEATH(ModificationDonnees(&r).libererAcces(), "referentiel->compteurEcriture>0");
}

// Version, base and minimum belong to the referential, while variant, comment, date and revision
// describe the user's modifications. The values are joined by "|" in the order of the arguments,
// so one comparison covers the seven reads.
TEST_F(Lecture, HeaderValuesOfBothFiles) {
  LectureDonnees l(f.r.get());
  Code version, base, minimum, variante;
  Texte commentaire;
  Date date;
  Nombre revision;
  l.lireVersionReferentiel(version);
  l.lireVersionBaseCCAM(base);
  l.lireVersionMinLogicielle(minimum);
  l.lireVariante(variante);
  l.lireCommentaireReferentiel(commentaire);
  l.lireDateModification(date);
  l.lireNumeroRevisionReferentiel(revision);
  EXPECT_EQ(textes(version, base, minimum, variante, commentaire, date, revision),
            "0121|04000|0100|CABINET|Mes tarifs|2006-02-15|7");
}

// The tree is read from the file by the first query on the act, then kept.
TEST_F(Lecture, ActTreeReadOnceAndKept) {
  // The load state is asked before and after the first label query, which shows the moment when
  // the tree is read.
  LectureDonnees l(f.r.get());
  Booleen charge;
  // Existence is answered from the index alone: the next query still finds the act not loaded.
  ASSERT_TRUE(l.rechercherExistenceActe("AAFA001"));
  ASSERT_EQ(l.rechercherChargementActe("AAFA001", charge), CR_OK);
  EXPECT_FALSE(charge);
  Texte libelle;
  ASSERT_EQ(l.rechercherLibelleCourt("AAFA001", libelle), CR_OK);
  ASSERT_EQ(l.rechercherChargementActe("AAFA001", charge), CR_OK);
  EXPECT_TRUE(charge);
  // The file's name given to another file while the host runs: the acts
  // not yet read come from the file open since start-up.
  const std::string fichier = f.fichiers.ref + "/tablebin.vkd";
  // A rename moves the name and not the open file, so the descriptor held since start-up still
  // reaches the real content.
  fs::rename(fichier, fichier + ".ailleurs");
  // Puts other content under the old name: code that opened the file again by its name would read
  // this and fail.
  test::write_text(fichier, "un autre fichier");
  // AAFA001 is already in memory, while the next line asks for AAFA002, which still has to be read
  // from the open file.
  EXPECT_EQ(l.rechercherLibelleLong("AAFA001", libelle), CR_OK);
  EXPECT_EQ(l.rechercherLibelleCourt("AAFA002", libelle), CR_OK);
  EXPECT_STREQ(libelle.lireValeur(), "Biopsie");
  EXPECT_EQ(f.index("AAFA002")->etatActe, EtatActe::Charge);
}

TEST_F(Lecture, ActBeingLoadedIsRefused) {
  LectureDonnees l(f.r.get());
  Index* index = f.index("AAFA001");
  // Sets by hand the mark an act bears while its tree is being read, to get without a second
  // thread the state another reader would meet.
  index->etatActe = EtatActe::EnCours;
  Texte libelle;
  // The query does not wait for the load in progress: it answers CR_ACCES_REFUSE, which the caller
  // can try again.
  EXPECT_EQ(l.rechercherLibelleCourt("AAFA001", libelle), CR_ACCES_REFUSE);
  Booleen charge;
  ASSERT_EQ(l.rechercherChargementActe("AAFA001", charge), CR_OK);
  // An act in progress counts as loaded for this query, so "vrai" does not promise that the tree
  // can be read yet.
  EXPECT_TRUE(charge);
  // The refused query must not build a tree of its own beside the load in progress.
  EXPECT_EQ(index->acte, nullptr);
  // Takes the mark off again, since no real load will do so and the act would stay refused.
  index->etatActe = EtatActe::NonCharge;
}

TEST_F(Lecture, KeysOfActCodes) {
  LectureDonnees l(f.r.get());
  // Filled with x so that a blank the function failed to write would show. The array has one byte
  // more than the key, for the literal's ending zero.
  char cle[14] = "xxxxxxxxxxxxx";
  EXPECT_EQ(l.initBufferCode("AAFA001", cle, 13), CR_OK);
  // The key is padded with blanks up to the width given, here 7 characters and 6 blanks. The
  // length is passed because the key is not treated as a terminated string.
  EXPECT_EQ(std::string(cle, 13), "AAFA001      ");
  // Fourteen characters do not fit a key of 13. The code is refused, not cut, as a cut code could
  // match another act.
  EXPECT_EQ(l.initBufferCode("AAFA001AAFA001", cle, 13), CR_PARAMETRE);
  // The yes/no question has no status to return, so a code that is too long simply does not exist.
  EXPECT_FALSE(l.rechercherExistenceActe("AAFA001AAFA001"));
  EXPECT_FALSE(l.rechercherExistenceActe("AAFA003"));
  std::uint32_t position = 0;
  // The position comes from the index row, and the last check confirms that asking for it does not
  // load the act.
  ASSERT_EQ(l.rechercherPositionActe("ZZLP025", position), CR_OK);
  EXPECT_EQ(position, f.index("ZZLP025")->positionActe);
  EXPECT_NE(position, 0u);
  EXPECT_EQ(f.index("ZZLP025")->etatActe, EtatActe::NonCharge);
}

// The searches' key compare orders like memcmp: the first differing byte as
// unsigned, wherever it lies in the eight-byte steps or the rest.
TEST(Cles, CompareAsUnsignedBytes) {
  // Lengths 1 to 13 cover a rest alone, one exact step of eight bytes, and a step followed by a
  // rest of up to five.
  const char base[] = "ABCDEFGHIJKLM";
  for (std::size_t n = 1; n <= 13; ++n) {
    EXPECT_EQ(lecture::comparerOctets(base, base, n), 0) << n;
    for (std::size_t i = 0; i < n; ++i) {
      // The three bytes lie on both sides of A to M: 01 is below, Z above, and E9 above only when
      // read as unsigned, since as a signed char it is negative and would sort first.
      for (const char autre : {'\x01', 'Z', '\xE9'}) {
        char cle[14];
        std::memcpy(cle, base, sizeof cle);
        cle[i] = autre;
        // With the first difference at i, a high last byte tries to turn the result: for 01 at i
        // the answer must stay -1 although the last byte is larger. When i is itself the last
        // byte, it is left alone.
        if (i + 1 < n) cle[n - 1] = '\x80';  // a later byte that must not decide
        // memcmp promises only a sign, so it is brought to -1 or 1, the exact values
        // comparerOctets returns. Zero cannot occur, as none of the replacement bytes is in the
        // base.
        const int attendu = std::memcmp(cle, base, n) < 0 ? -1 : 1;
        EXPECT_EQ(lecture::comparerOctets(cle, base, n), attendu) << n << " " << i << " " << int{autre};
        // Swapping the operands must give the opposite sign, which a search going left or right by
        // the result depends on.
        EXPECT_EQ(lecture::comparerOctets(base, cle, n), -attendu) << n << " " << i;
      }
    }
  }
}

// What a reader remembers answers only the key it was found for: a rule
// reference for its own identifier among hundreds sharing its slots, an
// index row for its own act.
TEST_F(Lecture, RememberedAnswersBelongToTheirKey) {
  LectureDonnees l(f.r.get());
  // The admission is held over the whole test, so the lookups follow one another under a single
  // read access.
  ASSERT_EQ(l.verrouillerLecture(), CR_OK);
  Code reference;
  // The second pass asks again for keys that the first has already looked up, when whatever was
  // remembered is in place.
  for (int tour = 0; tour < 2; ++tour) {
    ASSERT_EQ(l.rechercherReferenceCdC("RGL0000001", reference), CR_OK);
    EXPECT_STREQ(reference.lireValeur(), "REF0000001");
    for (int i = 2; i < 400; ++i) {
      char autre[16];
      std::snprintf(autre, sizeof autre, "RGL%07d", i);
      // The output is given a known content to show that a key not found leaves the caller's value
      // as it was.
      Code garde("inchange");
      EXPECT_EQ(l.rechercherReferenceCdC(autre, garde), CR_CLE_ABSENTE) << autre;
      EXPECT_STREQ(garde.lireValeur(), "inchange");
    }
    // Identifiers here are ten characters long. Nine characters form another key, absent, and must
    // not match as a beginning of a longer one; eleven are refused as a parameter.
    EXPECT_EQ(l.rechercherReferenceCdC("RGL000000", reference), CR_CLE_ABSENTE);
    EXPECT_EQ(l.rechercherReferenceCdC("RGL00000011", reference), CR_PARAMETRE);
  }
  // The order goes back to an act after another and puts an absent act in between, so a row
  // remembered for the previous question would be seen if it were given for the next.
  for (const char* acte : {"AAFA001", "ZZLP025", "AAFA001", "AAFA003", "ZZLP025"}) {
    Index* index = nullptr;
    if (f.index(acte) == nullptr) {
      EXPECT_EQ(l.chercherActeDansIndex(acte, &index), CR_CLE_ABSENTE) << acte;
    } else {
      ASSERT_EQ(l.chercherActeDansIndex(acte, &index), CR_OK) << acte;
      // The same address and not just equal content: the search hands out the index row itself,
      // the one that carries the act's load state.
      EXPECT_EQ(index, f.index(acte)) << acte;
    }
  }
  l.libererAcces();
}

// A case is a name, a query, its status and its answer as text, lists joined by commas. Dates are
// taken on both sides of a change: 100.00 on 2005-12-31, 130.00 on 2006-01-01, still 130.00 on
// 2006-02-28, then the user's 140.00 from 2006-03-01. Three refusals must stay distinct: a code
// that is too long (CR_PARAMETRE), a key not found (CR_CLE_ABSENTE), and a key found without a
// history at the date (CR_AUCUN_HISTORIQUE). The overseas majoration has positions 1 to 4, and 0
// or 5 count as absent keys.
TEST_F(Lecture, ActQueries) {
  // clang-format off
  test::verifier(f.r.get(), {
    {"Activites", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherActivites("AAFA001", v); }), CR_OK, "1,4"},
    {"ActivitesAbsent", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherActivites("ZZZZ999", v); }), CR_CLE_ABSENTE, ""},
    {"ActivitesTropLong", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherActivites("AAFA001AAFA001", v); }), CR_PARAMETRE, ""},
    {"CodeMenu", requete<std::uint32_t>([](auto& l, auto& v) { return l.rechercherCodeMenu("AAFA001", v); }), CR_OK, "2"},
    {"CodeStructure", requete<Code>([](auto& l, auto& v) { return l.rechercherCodeStructure("AAFA001", v); }), CR_OK, "AAFA001"},
    {"ConditionsGenerales", requete<Texte>([](auto& l, auto& v) { return l.rechercherConditionsGenerales("BBQP001", v); }), CR_OK, "Sur prescription"},
    {"ConditionsVides", requete<Texte>([](auto& l, auto& v) { return l.rechercherConditionsGenerales("AAFA001", v); }), CR_OK, ""},
    {"DateCreation", requete<Date>([](auto& l, auto& v) { return l.rechercherDateCreation("AAFA001", v); }), CR_OK, "2005-03-25"},
    {"DateFinSansFin", requete<Date>([](auto& l, auto& v) { return l.rechercherDateFin("AAFA001", v); }), CR_OK, "0000-00-00"},
    {"DateFin", requete<Date>([](auto& l, auto& v) { return l.rechercherDateFin("ZZLP025", v); }), CR_OK, "2030-12-31"},
    {"FraisDeplacement", requete<Code>([](auto& l, auto& v) { return l.rechercherFraisDeplacement("BBQP001", v); }), CR_OK, "O"},
    {"LibelleCourt", requete<Texte>([](auto& l, auto& v) { return l.rechercherLibelleCourt("AAFA001", v); }), CR_OK, "Exerese de lesion"},
    {"LibelleLong", requete<Texte>([](auto& l, auto& v) { return l.rechercherLibelleLong("BBQP001", v); }), CR_OK, "Radiographie intrabuccale"},
    {"NaturesAssurance", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherNaturesAssurance("BBQP001", v); }), CR_OK, "ME,AT"},
    {"Notes", requete<Texte>([](auto& l, auto& v) { return l.rechercherNotesActe("BBQP001", v); }), CR_OK, "Une par seance"},
    {"SexeCompatible", requete<Code>([](auto& l, auto& v) { return l.rechercherSexeCompatible("BBQP001", v); }), CR_OK, "F"},
    {"SexeBlanc", requete<Code>([](auto& l, auto& v) { return l.rechercherSexeCompatible("AAFA001", v); }), CR_OK, ""},
    {"TypeActe", requete<Code>([](auto& l, auto& v) { return l.rechercherTypeActe("ZZLP025", v); }), CR_OK, "A"},
    // The act's histories: 2003-07-01 and 2005-01-01.
    {"AdmissionAvantHistorique", requete<Code>([](auto& l, auto& v) { return l.rechercherAdmissionRemboursement("AAFA002", D(2003, 6, 30), v); }), CR_AUCUN_HISTORIQUE, ""},
    {"AdmissionPremierJour", requete<Code>([](auto& l, auto& v) { return l.rechercherAdmissionRemboursement("AAFA002", D(2003, 7, 1), v); }), CR_OK, "1"},
    {"EntenteAncien", requete<Booleen>([](auto& l, auto& v) { return l.rechercherEntentePrealable("AAFA002", D(2004, 12, 31), v); }), CR_OK, "vrai"},
    {"EntenteRecent", requete<Booleen>([](auto& l, auto& v) { return l.rechercherEntentePrealable("AAFA002", D(2005, 1, 1), v); }), CR_OK, "faux"},
    {"ExoAncien", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherCodesExonerationTM("AAFA002", D(2004, 12, 31), v); }), CR_OK, "0"},
    {"ExoRecent", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherCodesExonerationTM("AAFA002", D(2020, 1, 1), v); }), CR_OK, "0,2"},
    {"ProceduresAncien", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherProcedures("AAFA002", D(2004, 6, 1), v); }), CR_OK, ""},
    {"Procedures", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherProcedures("BBQP001", D(2006, 1, 1), v); }), CR_OK, "AAFA001,AAFA002"},
    {"Incompatibles", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherActesIncompatibles("AAFA002", D(2005, 6, 1), v); }), CR_OK, "ZZLP025"},
    // The activity.
    {"AgrementsRadio", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherAgrementsRadio("BBQP001", "1", v); }), CR_OK, "R1,R2"},
    {"ActiviteAbsente", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherAgrementsRadio("BBQP001", "9", v); }), CR_CLE_ABSENTE, ""},
    {"ExtensionsDocumentaires", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherCodesExtensionDocumentaire("BBQP001", "1", v); }), CR_OK, "A,B"},
    {"Phases", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherPhasesDeTraitement("BBQP001", "1", v); }), CR_OK, "1,2"},
    {"SansPhase", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherPhasesDeTraitement("ZZLP025", "4", v); }), CR_OK, ""},
    {"RMO", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherRMO("BBQP001", "1", v); }), CR_OK, "RMO01"},
    // The activity's histories: 2005-03-25 and 2006-07-01.
    {"CompatiblesAvantCreation", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherActesCompatibles("BBQP001", "1", D(2005, 3, 24), v); }), CR_AUCUN_HISTORIQUE, ""},
    {"CompatiblesAncien", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherActesCompatibles("BBQP001", "1", D(2006, 6, 30), v); }), CR_OK, ""},
    {"CompatiblesRecent", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherActesCompatibles("BBQP001", "1", D(2006, 7, 1), v); }), CR_OK, "AAFA001,AAFA002"},
    {"CategorieBlanche", requete<Code>([](auto& l, auto& v) { return l.rechercherCategorieMedicale("BBQP001", "1", D(2006, 6, 30), v); }), CR_OK, ""},
    {"Categorie", requete<Code>([](auto& l, auto& v) { return l.rechercherCategorieMedicale("BBQP001", "1", D(2006, 7, 1), v); }), CR_OK, "01"},
    {"Classes", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherClassesSpecialitesExecutant("BBQP001", "1", D(2010, 1, 1), v); }), CR_OK, "01,02"},
    {"RegroupementAncien", requete<Code>([](auto& l, auto& v) { return l.rechercherCodeRegroupement("BBQP001", "1", D(2006, 6, 30), v); }), CR_OK, "ADC"},
    {"RegroupementRecent", requete<Code>([](auto& l, auto& v) { return l.rechercherCodeRegroupement("BBQP001", "1", D(2006, 7, 1), v); }), CR_OK, "ADA"},
    {"Modificateurs", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherModificateursApplicables("AAFA001", "1", D(2006, 1, 1), v); }), CR_OK, "F,P,S,U"},
    {"RegleAssociation", requete<Code>([](auto& l, auto& v) { return l.rechercherRegleAssociation("BBQP001", "1", "AAFA002", v, D(2007, 1, 1)); }), CR_OK, "3"},
    {"RegleAssociationAbsente", requete<Code>([](auto& l, auto& v) { return l.rechercherRegleAssociation("BBQP001", "1", "ZZLP025", v, D(2007, 1, 1)); }), CR_CLE_ABSENTE, ""},
    {"RegleAssociationTropLong", requete<Code>([](auto& l, auto& v) { return l.rechercherRegleAssociation("BBQP001", "1", "AAFA001AAFA001", v, D(2007, 1, 1)); }), CR_PARAMETRE, ""},
    // The phase.
    {"AgeMinimal", requete<Periode>([](auto& l, auto& v) { return l.rechercherAgeMinimal("BBQP001", "1", "1", v); }), CR_OK, "16A0J"},
    {"AgeMaximal", requete<Periode>([](auto& l, auto& v) { return l.rechercherAgeMaximal("BBQP001", "1", "1", v); }), CR_OK, "99A0J"},
    {"PhaseAbsente", requete<Periode>([](auto& l, auto& v) { return l.rechercherAgeMaximal("BBQP001", "1", "9", v); }), CR_CLE_ABSENTE, ""},
    {"Dents", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherDentsIncompatibles("BBQP001", "1", "1", v); }), CR_OK, "11,12,21"},
    {"NombreDents", requete<Code>([](auto& l, auto& v) { return l.rechercherNombreDents("BBQP001", "1", "1", v); }), CR_OK, "02"},
    {"NombreDentsBlanc", requete<Code>([](auto& l, auto& v) { return l.rechercherNombreDents("BBQP001", "1", "2", v); }), CR_OK, ""},
    // The phase's histories: 2005-03-25, 2006-01-01, and the user's 2006-03-01.
    {"PrixAvantCreation", requete<Montant>([](auto& l, auto& v) { return l.rechercherPrixUnitaire("AAFA001", "1", "0", D(2005, 3, 24), v); }), CR_AUCUN_HISTORIQUE, ""},
    {"PrixPremierJour", requete<Montant>([](auto& l, auto& v) { return l.rechercherPrixUnitaire("AAFA001", "1", "0", D(2005, 3, 25), v); }), CR_OK, "100.00"},
    {"PrixVeille", requete<Montant>([](auto& l, auto& v) { return l.rechercherPrixUnitaire("AAFA001", "1", "0", D(2005, 12, 31), v); }), CR_OK, "100.00"},
    {"PrixSecond", requete<Montant>([](auto& l, auto& v) { return l.rechercherPrixUnitaire("AAFA001", "1", "0", D(2006, 1, 1), v); }), CR_OK, "130.00"},
    {"PrixAvantUtilisateur", requete<Montant>([](auto& l, auto& v) { return l.rechercherPrixUnitaire("AAFA001", "1", "0", D(2006, 2, 28), v); }), CR_OK, "130.00"},
    {"PrixUtilisateur", requete<Montant>([](auto& l, auto& v) { return l.rechercherPrixUnitaire("AAFA001", "1", "0", D(2006, 3, 1), v); }), CR_OK, "140.00"},
    {"PrixApres", requete<Montant>([](auto& l, auto& v) { return l.rechercherPrixUnitaire("AAFA001", "1", "0", D(2030, 1, 1), v); }), CR_OK, "140.00"},
    {"PrixPhaseTardive", requete<Montant>([](auto& l, auto& v) { return l.rechercherPrixUnitaire("BBQP001", "1", "2", D(2005, 6, 1), v); }), CR_AUCUN_HISTORIQUE, ""},
    {"Supplement", requete<Montant>([](auto& l, auto& v) { return l.rechercherSupplementCharges("AAFA002", "1", "0", D(2006, 1, 1), v); }), CR_OK, "2.50"},
    {"MajorationDOM1", requete<Coefficient>([](auto& l, auto& v) { return l.rechercherMajorationDOM("AAFA002", "1", "0", 1, D(2006, 1, 1), v); }), CR_OK, "1.100"},
    {"MajorationDOM4", requete<Coefficient>([](auto& l, auto& v) { return l.rechercherMajorationDOM("AAFA002", "1", "0", 4, D(2006, 1, 1), v); }), CR_OK, "1.400"},
    {"MajorationDOM0", requete<Coefficient>([](auto& l, auto& v) { return l.rechercherMajorationDOM("AAFA002", "1", "0", 0, D(2006, 1, 1), v); }), CR_CLE_ABSENTE, ""},
    {"MajorationDOM5", requete<Coefficient>([](auto& l, auto& v) { return l.rechercherMajorationDOM("AAFA002", "1", "0", 5, D(2006, 1, 1), v); }), CR_CLE_ABSENTE, ""},
    // An unchecked negative majoration of the file is no coefficient: a status, not an abort.
    {"MajorationNegative", requete<Coefficient>([](auto& l, auto& v) { return l.rechercherMajorationDOM("BBQP001", "1", "1", 4, D(2006, 1, 1), v); }), CR_PARAMETRE, ""},
    {"MajorationPositive", requete<Coefficient>([](auto& l, auto& v) { return l.rechercherMajorationDOM("BBQP001", "1", "1", 3, D(2006, 1, 1), v); }), CR_OK, "1.300"},
  });
  // clang-format on
}

// Before the first history a single value answers CR_AUCUN_HISTORIQUE, while the lists of
// modifiers and associations answer CR_OK and stay empty. The existence questions answer "faux"
// for an absent code, where the value queries give CR_CLE_ABSENTE. A threshold position outside 1
// to 4 is a wrong parameter, unlike the majoration positions, and a concept number outside the
// table is an absent key. Among the national holidays 0000-01-01 is served at both dates, while
// 2005-07-14 is gone on 2006-01-01.
TEST_F(Lecture, ModifierAndReferenceQueries) {
  // The modifications give modifier F a flat amount and threshold 1 a value
  // from 2006-01-01, and add the grouping code ZZZ on that date.
  // clang-format off
  test::verifier(f.r.get(), {
    {"Modificateurs", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherModificateurs(D(2006, 1, 1), v); }), CR_OK, "F,P,S,U"},
    {"ModificateursAvant", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherModificateurs(D(2004, 12, 31), v); }), CR_OK, ""},
    {"ExisteModificateur", question([](auto& l) { return l.rechercherExistenceModificateur("F", D(2006, 1, 1)); }), CR_OK, "vrai"},
    {"ExisteModificateurAvant", question([](auto& l) { return l.rechercherExistenceModificateur("F", D(2004, 1, 1)); }), CR_OK, "faux"},
    {"ExisteModificateurAbsent", question([](auto& l) { return l.rechercherExistenceModificateur("Z", D(2006, 1, 1)); }), CR_OK, "faux"},
    {"ForfaitAvant", requete<Montant>([](auto& l, auto& v) { return l.rechercherForfaitModificateur("F", D(2004, 12, 31), v); }), CR_AUCUN_HISTORIQUE, ""},
    {"ForfaitReferentiel", requete<Montant>([](auto& l, auto& v) { return l.rechercherForfaitModificateur("F", D(2005, 12, 31), v); }), CR_OK, "19.06"},
    {"ForfaitUtilisateur", requete<Montant>([](auto& l, auto& v) { return l.rechercherForfaitModificateur("F", D(2006, 1, 1), v); }), CR_OK, "20.00"},
    {"ForfaitAbsent", requete<Montant>([](auto& l, auto& v) { return l.rechercherForfaitModificateur("Z", D(2006, 1, 1), v); }), CR_CLE_ABSENTE, ""},
    // A modifier or association code is matched whole: "FPS" is not "F", "21" not "2".
    {"ForfaitCodeLong", requete<Montant>([](auto& l, auto& v) { return l.rechercherForfaitModificateur("FPS", D(2006, 1, 1), v); }), CR_CLE_ABSENTE, ""},
    {"ExisteModificateurCodeLong", question([](auto& l) { return l.rechercherExistenceModificateur("FP", D(2006, 1, 1)); }), CR_OK, "faux"},
    {"ExisteAssociationNPCodeLong", question([](auto& l) { return l.rechercherExistenceAssociationNP("21", D(2006, 1, 1)); }), CR_OK, "faux"},
    {"Taux", requete<Coefficient>([](auto& l, auto& v) { return l.rechercherTauxModificateur("P", D(2006, 1, 1), v); }), CR_OK, "1.300"},
    {"AgeMinimum", requete<Periode>([](auto& l, auto& v) { return l.rechercherAgeMinimumModificateur("F", D(2006, 1, 1), v); }), CR_OK, "0A0J"},
    {"AgeMaximum", requete<Periode>([](auto& l, auto& v) { return l.rechercherAgeMaximumModificateur("F", D(2006, 1, 1), v); }), CR_OK, "120A0J"},
    {"SansAge", requete<Periode>([](auto& l, auto& v) { return l.rechercherAgeMaximumModificateur("P", D(2006, 1, 1), v); }), CR_OK, "0A0J"},
    {"AgeAbsent", requete<Periode>([](auto& l, auto& v) { return l.rechercherAgeMaximumModificateur("Z", D(2006, 1, 1), v); }), CR_CLE_ABSENTE, ""},
    {"Compatibles", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherModificateursCompatibles("F", D(2006, 1, 1), v); }), CR_OK, "P"},
    {"SansCompatible", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherModificateursCompatibles("P", D(2006, 1, 1), v); }), CR_OK, ""},
    {"ModificateurOC", requete<Code>([](auto& l, auto& v) { return l.rechercherModificateurOC("U", D(2006, 1, 1), v); }), CR_OK, "X"},
    {"SansModificateurOC", requete<Code>([](auto& l, auto& v) { return l.rechercherModificateurOC("F", D(2006, 1, 1), v); }), CR_OK, ""},
    {"Coherence", requete<Booleen>([](auto& l, auto& v) { return l.rechercherTopControleCoherence("F", D(2006, 1, 1), v); }), CR_OK, "vrai"},
    {"CoherenceAvant", requete<Booleen>([](auto& l, auto& v) { return l.rechercherTopControleCoherence("F", D(2004, 1, 1), v); }), CR_AUCUN_HISTORIQUE, ""},
    {"PresenceMultiple", requete<Booleen>([](auto& l, auto& v) { return l.rechercherTopPresenceMultiple("F", D(2006, 1, 1), v); }), CR_OK, "faux"},
    {"Tarifants", requete<Nombre>([](auto& l, auto& v) { return l.rechercherNombreModificateursTarifants(D(2006, 1, 1), v); }), CR_OK, "4"},
    {"TarifantsAvant", requete<Nombre>([](auto& l, auto& v) { return l.rechercherNombreModificateursTarifants(D(2004, 1, 1), v); }), CR_AUCUN_HISTORIQUE, ""},
    {"Transmissibles", requete<Nombre>([](auto& l, auto& v) { return l.rechercherNombreModificateursTransmissibles(D(2006, 1, 1), v); }), CR_OK, "4"},
    {"AssociationsNP", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherCodesAssociationsNonPrevues(D(2006, 1, 1), v); }), CR_OK, "1,2"},
    {"AssociationsNPAvant", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherCodesAssociationsNonPrevues(D(2004, 1, 1), v); }), CR_OK, ""},
    {"ExisteAssociationNP", question([](auto& l) { return l.rechercherExistenceAssociationNP("2", D(2006, 1, 1)); }), CR_OK, "vrai"},
    {"ExisteAssociationNPAbsente", question([](auto& l) { return l.rechercherExistenceAssociationNP("9", D(2006, 1, 1)); }), CR_OK, "faux"},
    {"CoefficientNP", requete<Coefficient>([](auto& l, auto& v) { return l.rechercherCoefficientAssociationNonPrevue("2", D(2006, 1, 1), v); }), CR_OK, "0.500"},
    {"CoefficientNPAbsent", requete<Coefficient>([](auto& l, auto& v) { return l.rechercherCoefficientAssociationNonPrevue("9", D(2006, 1, 1), v); }), CR_CLE_ABSENTE, ""},
    {"CoefficientNPAvant", requete<Coefficient>([](auto& l, auto& v) { return l.rechercherCoefficientAssociationNonPrevue("2", D(2004, 1, 1), v); }), CR_AUCUN_HISTORIQUE, ""},
    {"CoefficientRegle", requete<Coefficient>([](auto& l, auto& v) { return l.rechercherCoefficientRegle("3", D(2006, 1, 1), v); }), CR_OK, "0.750"},
    {"CoefficientRegleAbsente", requete<Coefficient>([](auto& l, auto& v) { return l.rechercherCoefficientRegle("9", D(2006, 1, 1), v); }), CR_CLE_ABSENTE, ""},
    {"RegroupementSpecialites", requete<Code>([](auto& l, auto& v) { return l.rechercherRegroupementSpecialites("01", D(2006, 1, 1), v); }), CR_OK, "01"},
    {"SpecialiteAbsente", requete<Code>([](auto& l, auto& v) { return l.rechercherRegroupementSpecialites("99", D(2006, 1, 1), v); }), CR_CLE_ABSENTE, ""},
    {"SpecialiteTropLongue", requete<Code>([](auto& l, auto& v) { return l.rechercherRegroupementSpecialites("012", D(2006, 1, 1), v); }), CR_PARAMETRE, ""},
    {"SpecialitesDansClasse", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherSpecialitesDansClasse("01", D(2006, 1, 1), v); }), CR_OK, "01"},
    {"ClasseAbsente", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherSpecialitesDansClasse("99", D(2006, 1, 1), v); }), CR_CLE_ABSENTE, ""},
    {"SeuilReferentiel", requete<Montant>([](auto& l, auto& v) { return l.rechercherSeuilExoTM(1, D(2005, 12, 31), v); }), CR_OK, "91.00"},
    {"SeuilUtilisateur", requete<Montant>([](auto& l, auto& v) { return l.rechercherSeuilExoTM(1, D(2006, 1, 1), v); }), CR_OK, "100.00"},
    {"SeuilAutrePosition", requete<Montant>([](auto& l, auto& v) { return l.rechercherSeuilExoTM(4, D(2006, 1, 1), v); }), CR_OK, "91.00"},
    {"SeuilPosition0", requete<Montant>([](auto& l, auto& v) { return l.rechercherSeuilExoTM(0, D(2006, 1, 1), v); }), CR_PARAMETRE, ""},
    {"SeuilPosition5", requete<Montant>([](auto& l, auto& v) { return l.rechercherSeuilExoTM(5, D(2006, 1, 1), v); }), CR_PARAMETRE, ""},
    {"SeuilAvant", requete<Montant>([](auto& l, auto& v) { return l.rechercherSeuilExoTM(1, D(2004, 1, 1), v); }), CR_AUCUN_HISTORIQUE, ""},
    {"FeriesCaisse", requete<TypeListe<Date>>([](auto& l, auto& v) { return l.rechercherJoursFeriesCaisse("971", D(2006, 1, 1), v); }), CR_OK, "2005-05-27"},
    {"FeriesCaisseAbsente", requete<TypeListe<Date>>([](auto& l, auto& v) { return l.rechercherJoursFeriesCaisse("972", D(2006, 1, 1), v); }), CR_OK, ""},
    {"FeriesCaisseTropLongue", requete<TypeListe<Date>>([](auto& l, auto& v) { return l.rechercherJoursFeriesCaisse("9711", D(2006, 1, 1), v); }), CR_PARAMETRE, ""},
    {"FeriesNationaux2005", requete<TypeListe<Date>>([](auto& l, auto& v) { return l.rechercherJoursFeriesNationaux(D(2005, 12, 31), v); }), CR_OK, "0000-01-01,2005-07-14"},
    {"FeriesNationaux2006", requete<TypeListe<Date>>([](auto& l, auto& v) { return l.rechercherJoursFeriesNationaux(D(2006, 1, 1), v); }), CR_OK, "0000-01-01"},
    {"ForfaitNC", requete<Montant>([](auto& l, auto& v) { return l.rechercherForfaitNonConventionnes(D(2006, 1, 1), v); }), CR_OK, "0.00"},
    {"TauxNC", requete<Coefficient>([](auto& l, auto& v) { return l.rechercherTauxNonConventionnes(D(2006, 1, 1), v); }), CR_OK, "0.700"},
    {"TauxNCAvant", requete<Coefficient>([](auto& l, auto& v) { return l.rechercherTauxNonConventionnes(D(2004, 1, 1), v); }), CR_AUCUN_HISTORIQUE, ""},
    {"CodesRegroupement2005", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherCodesRegroupement(D(2005, 12, 31), v); }), CR_OK, "ADA,ADC,ATM"},
    {"CodesRegroupement2006", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherCodesRegroupement(D(2006, 1, 1), v); }), CR_OK, "ADA,ADC,ATM,ZZZ"},
    {"ExisteCodeAvant", question([](auto& l) { return l.rechercherExistenceCodeRegroupement("ZZZ", D(2005, 12, 31)); }), CR_OK, "faux"},
    {"ExisteCode", question([](auto& l) { return l.rechercherExistenceCodeRegroupement("ZZZ", D(2006, 1, 1)); }), CR_OK, "vrai"},
    {"ExisteCodeSansDate", question([](auto& l) { return l.rechercherExistenceCodeRegroupement("ZZZ", Date()); }), CR_OK, "vrai"},
    {"ExisteCodeTropLong", question([](auto& l) { return l.rechercherExistenceCodeRegroupement("ZZZZ", Date()); }), CR_OK, "faux"},
    {"ExisteNature", question([](auto& l) { return l.rechercherExistenceNaturePrestation("ACO"); }), CR_OK, "vrai"},
    {"ExisteNatureAbsente", question([](auto& l) { return l.rechercherExistenceNaturePrestation("XYZ"); }), CR_OK, "faux"},
    {"ObligationCodage", requete<Date>([](auto& l, auto& v) { return l.rechercherDateObligationCodage("ACO", "01", v); }), CR_OK, "2005-01-01"},
    {"ObligationSpecialiteAbsente", requete<Date>([](auto& l, auto& v) { return l.rechercherDateObligationCodage("ACO", "02", v); }), CR_OK, "0000-00-00"},
    {"ObligationNatureAbsente", requete<Date>([](auto& l, auto& v) { return l.rechercherDateObligationCodage("XYZ", "01", v); }), CR_OK, "0000-00-00"},
    {"Concept", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherValeursConcept(1, D(2006, 1, 1), v); }), CR_OK, "valeur 1,valeur 2"},
    {"ConceptSansHistorique", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherValeursConcept(1, D(2004, 1, 1), v); }), CR_OK, ""},
    {"Concept0", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherValeursConcept(0, D(2006, 1, 1), v); }), CR_CLE_ABSENTE, ""},
    {"ConceptAuDela", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherValeursConcept(2, D(2006, 1, 1), v); }), CR_CLE_ABSENTE, ""},
    {"ActesAssociation", requete<Nombre>([](auto& l, auto& v) { return l.rechercherNombreActeAssociation(D(2006, 1, 1), v); }), CR_OK, "2"},
  });
  // clang-format on
}

// These queries give the start of the user's change in force at the date asked. Without one the
// answer is CR_OK with the null date 0000-00-00, not an absent key: the price of AAFA001 answers
// null on 2006-02-28 and 2006-03-01 from that day on. The same holds for grouping codes: ZZZ,
// added by the user, has a date, and ADC, from the referential, has none. A code that is too long
// is still refused.
TEST_F(Lecture, ModificationDates) {
  // clang-format off
  test::verifier(f.r.get(), {
    {"PrixAvant", requete<Date>([](auto& l, auto& v) { return l.rechercherDateModificationPrixUnitaire("AAFA001", "1", "0", D(2006, 2, 28), v); }), CR_OK, "0000-00-00"},
    {"PrixLeJour", requete<Date>([](auto& l, auto& v) { return l.rechercherDateModificationPrixUnitaire("AAFA001", "1", "0", D(2006, 3, 1), v); }), CR_OK, "2006-03-01"},
    {"PrixAutrePhase", requete<Date>([](auto& l, auto& v) { return l.rechercherDateModificationPrixUnitaire("AAFA001", "4", "0", D(2007, 1, 1), v); }), CR_OK, "0000-00-00"},
    {"PrixTropLong", requete<Date>([](auto& l, auto& v) { return l.rechercherDateModificationPrixUnitaire("AAFA001AAFA001", "1", "0", D(2007, 1, 1), v); }), CR_PARAMETRE, ""},
    {"Supplement", requete<Date>([](auto& l, auto& v) { return l.rechercherDateModificationSupplementCharges("AAFA001", "1", "0", D(2007, 1, 1), v); }), CR_OK, "0000-00-00"},
    {"Seuil", requete<Date>([](auto& l, auto& v) { return l.rechercherDateModificationSeuilExoTM(1, D(2007, 1, 1), v); }), CR_OK, "2006-01-01"},
    {"SeuilAutrePosition", requete<Date>([](auto& l, auto& v) { return l.rechercherDateModificationSeuilExoTM(2, D(2007, 1, 1), v); }), CR_OK, "0000-00-00"},
    {"Modificateur", requete<Date>([](auto& l, auto& v) { return l.rechercherDateModificationModificateur("F", D(2006, 1, 1), v); }), CR_OK, "2006-01-01"},
    {"ModificateurAvant", requete<Date>([](auto& l, auto& v) { return l.rechercherDateModificationModificateur("F", D(2005, 12, 31), v); }), CR_OK, "0000-00-00"},
    {"NonConventionnes", requete<Date>([](auto& l, auto& v) { return l.rechercherDateModificationNonConventionnes(D(2007, 1, 1), v); }), CR_OK, "0000-00-00"},
    {"AssociationNP", requete<Date>([](auto& l, auto& v) { return l.rechercherDateModificationCoefficientAssociationNP("1", D(2007, 1, 1), v); }), CR_OK, "0000-00-00"},
    {"CreationCode", requete<Date>([](auto& l, auto& v) { return l.rechercherDateCreationCodeRegroupement("ZZZ", v); }), CR_OK, "2006-01-01"},
    {"CreationCodeReferentiel", requete<Date>([](auto& l, auto& v) { return l.rechercherDateCreationCodeRegroupement("ADC", v); }), CR_OK, "0000-00-00"},
  });
  // clang-format on
}

// Rule identifiers have two widths: nine characters for the rule information, ten for the
// references, so RGL0000001 is too long for the first and valid for the second. The order of the
// two indicators matters: (F, G) meets the recorded exception and gives F, while (G, F) falls back
// on priority and gives G. Lists of labels are numbered from 1, hence the refusal of list 0,
// whereas the grammar's ranks start at 0.
TEST_F(Lecture, RuleGrammarAndLabelQueries) {
  // Makes one case out of a query with five outputs, joined by "|", so an empty middle field stays
  // visible. The identifier is captured by value because the query runs after this function has
  // returned.
  auto informations = [](const char* regle) {
    return [regle](LectureDonnees& l, std::string& s) {
      Texte principal, secondaire;
      Code type, reference, indicateur;
      const Statut cr = l.rechercherInformationsRegle(regle, principal, secondaire, type, reference, indicateur);
      s = textes(principal, secondaire, type, reference, indicateur);
      return cr;
    };
  };
  // Group and position are ranks from 0, not the group's number: (0, 1) is the second field of the
  // first group. That group has two fields, so position 2 is the first one refused.
  auto champ = [](unsigned short groupe, unsigned short position) {
    return [=](LectureDonnees& l, std::string& s) {
      Code format, type;
      Nombre minimum, maximum;
      ListeCodes valeurs;
      const Statut cr = l.rechercherDescriptifChamp(groupe, position, format, type, minimum, maximum, valeurs);
      s = textes(format, type, minimum, maximum, valeurs);
      return cr;
    };
  };
  // Reads one child of a super group by two ranks from 0. The answer gives the child's super
  // group, its group, and the minimum and maximum.
  auto fils = [](unsigned short superGroupe, unsigned short position) {
    return [=](LectureDonnees& l, std::string& s) {
      // Started at zero, so that a query that left them unwritten would not show 65535 as
      // expected.
      unsigned short sg = 0, g = 0;
      Nombre minimum, maximum;
      const Statut cr = l.rechercherDescriptifFils(superGroupe, position, sg, g, minimum, maximum);
      s = textes(sg, g, minimum, maximum);
      return cr;
    };
  };
  // clang-format off
  test::verifier(f.r.get(), {
    {"Informations", informations("RGL000002"), CR_OK, "Age du patient|Age limite|B|REF0000002|"},
    {"InformationsIndicateur", informations("RGL000001"), CR_OK, "Association non prevue||A|REF0000001|F"},
    {"InformationsAbsente", informations("RGL000009"), CR_CLE_ABSENTE, ""},
    {"InformationsTropLong", informations("RGL0000001"), CR_PARAMETRE, ""},
    {"ReferenceCdC", requete<Code>([](auto& l, auto& v) { return l.rechercherReferenceCdC("RGL0000001", v); }), CR_OK, "REF0000001"},
    {"ReferenceCdCAbsente", requete<Code>([](auto& l, auto& v) { return l.rechercherReferenceCdC("RGL0000009", v); }), CR_CLE_ABSENTE, ""},
    {"NonVerifiables", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherReglesNonVerifiables("REF0000001", v); }), CR_OK, "REF0000002"},
    {"NonVerifiablesAbsente", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherReglesNonVerifiables("REF0000009", v); }), CR_OK, ""},
    {"Debrayage", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherReglesEntrainantDebrayage("CONSULTER", v); }), CR_OK, "REF0000001"},
    {"DebrayageAbsent", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherReglesEntrainantDebrayage("C-Base", v); }), CR_OK, ""},
    {"Priorite", requete<Nombre>([](auto& l, auto& v) { return l.rechercherPrioriteIndicateurForcage("G", v); }), CR_OK, "2"},
    {"PrioriteAbsente", requete<Nombre>([](auto& l, auto& v) { return l.rechercherPrioriteIndicateurForcage("Z", v); }), CR_CLE_ABSENTE, ""},
    // F then G: the exception answers F although G has the higher priority.
    {"CombinaisonException", requete<Code>([](auto& l, auto& v) { return l.rechercherValeurCombinaisonIndicateurs("F", "G", v); }), CR_OK, "F"},
    {"CombinaisonPriorite", requete<Code>([](auto& l, auto& v) { return l.rechercherValeurCombinaisonIndicateurs("G", "F", v); }), CR_OK, "G"},
    {"CombinaisonAbsente", requete<Code>([](auto& l, auto& v) { return l.rechercherValeurCombinaisonIndicateurs("F", "Z", v); }), CR_CLE_ABSENTE, ""},
    {"SuperGroupes", requete<unsigned short>([](auto& l, auto& v) { return l.rechercherNombreSuperGroupes(v); }), CR_OK, "2"},
    {"Groupes", requete<unsigned short>([](auto& l, auto& v) { return l.rechercherNombreGroupes(v); }), CR_OK, "2"},
    {"SuperGroupe", [](LectureDonnees& l, std::string& s) {
       // Rank 1 is the second super group, whose number is 2: the number is an answer of the query
       // and not its key.
       Nombre numero; Texte nom; Code fonction; unsigned short n = 0;
       const Statut cr = l.rechercherDescriptifSuperGroupe(1, numero, nom, fonction, n);
       s = textes(numero, nom, fonction, n);
       return cr; }, CR_OK, "2|CONTROLE|6|1"},
    {"SuperGroupeHors", [](LectureDonnees& l, std::string&) {
       // There are two super groups, so their count, used as a rank, is the first value out of
       // range.
       Nombre numero; Texte nom; Code fonction; unsigned short n = 0;
       return l.rechercherDescriptifSuperGroupe(2, numero, nom, fonction, n); }, CR_CLE_ABSENTE, ""},
    {"Groupe", [](LectureDonnees& l, std::string& s) {
       // Rank 1 answers with number 2000 and one field, the same group whose field 0 is described
       // by the case ChampValeurs below.
       Nombre numero; unsigned short n = 0;
       const Statut cr = l.rechercherDescriptifGroupe(1, numero, n);
       s = textes(numero, n);
       return cr; }, CR_OK, "2000|1"},
    {"GroupeHors", [](LectureDonnees& l, std::string&) {
       // The same bound for the groups: two exist, so the valid ranks are 0 and 1.
       Nombre numero; unsigned short n = 0;
       return l.rechercherDescriptifGroupe(2, numero, n); }, CR_CLE_ABSENTE, ""},
    {"Champ", champ(0, 1), CR_OK, "N|D|8|12|"},
    {"ChampValeurs", champ(1, 0), CR_OK, "A|B|1|1|O,N"},
    {"ChampAuNombreDeChamps", champ(0, 2), CR_CLE_ABSENTE, ""},
    {"ChampGroupeHors", champ(2, 0), CR_CLE_ABSENTE, ""},
    {"Fils", fils(0, 0), CR_OK, "65535|0|1|1"},
    {"FilsAuNombreDeFils", fils(0, 1), CR_CLE_ABSENTE, ""},
    {"FilsSuperGroupeHors", fils(2, 0), CR_CLE_ABSENTE, ""},
    {"Libelle", requete<Texte>([](auto& l, auto& v) { return l.rechercherLibelleCode(9, "ADC", v); }), CR_OK, "Actes de chirurgie"},
    {"LibelleAjoute", requete<Texte>([](auto& l, auto& v) { return l.rechercherLibelleCode(9, "ZZZ", v); }), CR_OK, "Code utilisateur"},
    {"LibelleListeSuivante", requete<Texte>([](auto& l, auto& v) { return l.rechercherLibelleCode(10, "1", v); }), CR_OK, "Valeur 10"},
    {"LibelleListe0", requete<Texte>([](auto& l, auto& v) { return l.rechercherLibelleCode(0, "1", v); }), CR_CLE_ABSENTE, ""},
    {"LibelleListeAuDela", requete<Texte>([](auto& l, auto& v) { return l.rechercherLibelleCode(12, "1", v); }), CR_CLE_ABSENTE, ""},
    {"LibelleCodeAbsent", requete<Texte>([](auto& l, auto& v) { return l.rechercherLibelleCode(9, "XYZ", v); }), CR_CLE_ABSENTE, ""},
    {"LibelleCodeVide", requete<Texte>([](auto& l, auto& v) { return l.rechercherLibelleCode(9, "", v); }), CR_CLE_ABSENTE, ""},
  });
  // clang-format on
}

// The mask is compared bit by bit with the fields recorded for an act, 1 for AAFA001 and 3 for
// AAFA002: mask 2 keeps only the second, mask 4 neither, and an empty result for a known keyword
// is still CR_OK. An unknown keyword is an absent key. The act filter matches the beginning of the
// code, an empty filter gives every act, and one longer than a code gives an empty list instead of
// the parameter error other queries return.
TEST_F(Lecture, KeywordIndexAndMenuQueries) {
  // clang-format off
  test::verifier(f.r.get(), {
    {"MotsCles", requete<TypeListe<Texte>>([](auto& l, auto& v) { return l.rechercherMotsCles(v); }), CR_OK, "Echographie"},
    {"Synonymes", requete<TypeListe<Texte>>([](auto& l, auto& v) { return l.rechercherSynonymes("ECHOGRAPHIE", v); }), CR_OK, "ECHO"},
    {"SynonymesAbsent", requete<TypeListe<Texte>>([](auto& l, auto& v) { return l.rechercherSynonymes("RADIO", v); }), CR_CLE_ABSENTE, ""},
    {"ActesIndexesTous", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherActesIndexes("ECHOGRAPHIE", 0xFFFFFFFFu, v); }), CR_OK, "AAFA001,AAFA002"},
    {"ActesIndexesMasque", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherActesIndexes("ECHOGRAPHIE", 2, v); }), CR_OK, "AAFA002"},
    {"ActesIndexesDisjoints", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherActesIndexes("ECHOGRAPHIE", 4, v); }), CR_OK, ""},
    {"ActesIndexesAbsent", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherActesIndexes("RADIO", 1, v); }), CR_CLE_ABSENTE, ""},
    {"FiltreVide", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherCodesActes(v, ""); }), CR_OK, "AAFA001,AAFA002,BBQP001,ZZLP025"},
    {"Filtre", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherCodesActes(v, "AAFA"); }), CR_OK, "AAFA001,AAFA002"},
    {"FiltreSansActe", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherCodesActes(v, "X"); }), CR_OK, ""},
    {"FiltreTropLong", requete<ListeCodes>([](auto& l, auto& v) { return l.rechercherCodesActes(v, "AAFA001AAFA001"); }), CR_OK, ""},
    {"TitreMenu", requete<Texte>([](auto& l, auto& v) { return l.rechercherTitreMenu(2, v); }), CR_OK, "Chapitre 1"},
    {"NotesMenu", requete<Texte>([](auto& l, auto& v) { return l.rechercherNotesMenu(2, v); }), CR_OK, "Notes du chapitre"},
    {"NotesMenuVides", requete<Texte>([](auto& l, auto& v) { return l.rechercherNotesMenu(1, v); }), CR_OK, ""},
    {"MenuPere", requete<std::uint32_t>([](auto& l, auto& v) { return l.rechercherMenuPere(2, v); }), CR_OK, "1"},
    {"MenuAbsent", requete<Texte>([](auto& l, auto& v) { return l.rechercherTitreMenu(9, v); }), CR_CLE_ABSENTE, ""},
  });
  // clang-format on
}

// Each query is one block of the consultation trace: what it looks for, its
// parameters, then its status or its answer.
TEST_F(Lecture, QueriesTraceTheirBlock) {
  LectureDonnees l(f.r.get());
  // Captures the two categories used below, since the last call writes under modification and the
  // others under consultation.
  test::TraceCapturee trace({TR_CONSULTATION, TR_MODIFICATION}, 3);
  ListeCodes activites;
  // The results of the three calls are left aside: this test looks only at what they write to the
  // trace.
  l.rechercherActivites("AAFA001", activites);
  l.rechercherExistenceActe("ZZZZ999");
  // Refused because 2004-01-01 lies before the start of the last history, 2006-01-01. The block
  // must name both ends of that history along with the status 0xD004.
  ModificationDonnees(f.r.get()).modifierSeuil(D(2004, 1, 1), 1, 1.0, true);
  trace.arreter();
  const std::string lignes = trace.lignes();
  // Within a fragment the lines must follow one another exactly. The fragments themselves are
  // searched for separately, so other lines may stand between them and their order is not checked.
  for (const char* attendu :
       {"{ LectureDonnees::rechercherActivites, recherche de la liste des codes activite d'un acte\n"
        "Code acte recherche : AAFA001\n",
        "Chargement code Activite : 1\nChargement code Activite : 4\n"
        "Code retour de LectureDonnees::rechercherActivites : 0x0000\n",
        "ERREUR : code acte non trouve dans la table d'Index\n"
        "Code retour de LectureDonnees::rechercherExistenceActe : faux\n",
        "ERREUR : Date d'effet non inclue dans l'intervalle de validite du dernier historique\n"
        "Date de debut dernier historique  : 2006/01/01\n"
        "Date de fin dernier historique    : 0000/00/00\n"
        "Code retour de ModificationDonnees::modifierSeuil : 0xD004\n"}) {
    EXPECT_NE(lignes.find(attendu), std::string::npos) << attendu;
  }
}

// Tables 030, 031 and 058 are read by the first query that needs them and
// kept, from the file open since start-up (whatever now bears its name).
TEST_F(Lecture, DeferredTablesReadByTheFirstQuery) {
  LectureDonnees l(f.r.get());
  // Start-up leaves the three tables in the file, which is what gives the first queries something
  // to load.
  for (unsigned short id : {30, 31, 58}) EXPECT_EQ(f.r->lireTable(id)->etatTable(), Table::ETAT_NON_CHARGEE);
  ListeCodes actes;
  Texte titre;
  const std::string fichier = f.fichiers.ref + "/tablebin.vkd";
  // The real file loses its name before the first query, and other content takes the name: a load
  // that opened the path again could not succeed.
  fs::rename(fichier, fichier + ".ailleurs");
  test::write_text(fichier, "un autre fichier");
  ASSERT_EQ(l.rechercherActesIndexes("ECHOGRAPHIE", 1, actes), CR_OK);
  ASSERT_EQ(l.rechercherTitreMenu(1, titre), CR_OK);
  // The two queries together are enough to load the three tables: the keyword search needs the
  // keywords and the indexed acts, the title needs the menus.
  for (unsigned short id : {30, 31, 58}) EXPECT_EQ(f.r->lireTable(id)->etatTable(), Table::ETAT_CHARGEE);
  // Removes the file standing in under the name. The queries that follow ask for other rows, which
  // the tables now in memory must provide.
  fs::remove(fichier);
  EXPECT_EQ(l.rechercherActesIndexes("ECHOGRAPHIE", 2, actes), CR_OK);
  EXPECT_EQ(l.rechercherTitreMenu(2, titre), CR_OK);
  EXPECT_STREQ(titre.lireValeur(), "Chapitre 1");
}

// With the check on, a served value that a recorded override in force at
// the date affects counts once; switching the check resets the count.
TEST_F(Lecture, CountOfModifiedValues) {
  LectureDonnees l(f.r.get());
  Montant prix;
  Nombre compte;
  // Runs one query and returns the running total, not the effect of that query alone: each figure
  // below therefore depends on the calls before it, and a line moved or added shifts those that
  // follow.
  auto compter = [&](auto requete) {
    requete();
    l.lireVerificationModification(compte);
    return compte.lireValeur();
  };
  // Builds the price query for a date. The date is copied into the result, while the reader and
  // the price are used by reference.
  auto prixA = [&](const Date& date) {
    return [&l, &prix, date] { l.rechercherPrixUnitaire("AAFA001", "1", "0", date, prix); };
  };
  EXPECT_EQ(compter(prixA(D(2006, 3, 1))), 0);  // check off
  l.activerVerificationModification(true);
  EXPECT_EQ(compter(prixA(D(2006, 2, 28))), 0);  // override not yet in force
  // The override starts on this very day, and the first day counts as in force.
  EXPECT_EQ(compter(prixA(D(2006, 3, 1))), 1);
  // The same override served a second time counts again: the count is of values served, not of
  // distinct overrides.
  EXPECT_EQ(compter(prixA(D(2007, 1, 1))), 2);
  // Activity 4 of the same act has no override of its own, so the total stays at 2.
  EXPECT_EQ(compter([&] { l.rechercherPrixUnitaire("AAFA001", "4", "0", D(2007, 1, 1), prix); }), 2);
  // Threshold 1 is overridden from 2006-01-01, and the next line shows that position 2 of the same
  // thresholds does not count.
  EXPECT_EQ(compter([&] { l.rechercherSeuilExoTM(1, D(2006, 1, 1), prix); }), 3);
  EXPECT_EQ(compter([&] { l.rechercherSeuilExoTM(2, D(2006, 1, 1), prix); }), 3);
  EXPECT_EQ(compter([&] { l.rechercherForfaitModificateur("F", D(2006, 1, 1), prix); }), 4);
  Coefficient taux;
  // The user's change to modifier F concerns its flat amount, yet reading its rate counts too: the
  // override is recorded for the modifier as a whole.
  EXPECT_EQ(compter([&] { l.rechercherTauxModificateur("F", D(2006, 1, 1), taux); }), 5);
  // No override exists for this rate, so the total does not move.
  EXPECT_EQ(compter([&] { l.rechercherTauxNonConventionnes(D(2006, 1, 1), taux); }), 5);
  // Switching off clears the total at once, and an overridden price read while off adds nothing.
  // Switching on again starts from zero.
  l.activerVerificationModification(false);
  EXPECT_EQ(compter([] {}), 0);
  EXPECT_EQ(compter(prixA(D(2007, 1, 1))), 0);
  l.activerVerificationModification(true);
  EXPECT_EQ(compter([] {}), 0);
}

// Values of the file that no control checks: an age in days beyond a year,
// an unknown age unit, the coding date of every specialty, two indicators
// of equal priority, a keyword without synonym.
TEST(LectureMutee, ValuesOfTheFileWithoutCheck) {
  // Each change names a table, a row, a field and the new value, rows and fields counted from 0.
  // On the modifier row, unit J with 400 makes an age of 400 days, served as 1 year and 35 days
  // (365 + 35), and unit M is unknown, which gives CR_PARAMETRE. Specialty "00" makes the coding
  // date hold for specialty 02 as well. With G brought to priority 1, the pair (G, F) answers F,
  // where it answered G before.
  test::ReferentielRequetes f(test::sourceModifications(), {"ligne=023:0:4=J", "ligne=023:0:5=400", "ligne=023:0:2=M",
                                                            "ligne=017:0:0=00", "ligne=054:1:1=1", "ligne=058:0:3=0"});
  // The load accepts every one of these values, so the queries have to cope with them and answer
  // by a status or a defined value.
  ASSERT_EQ(f.charger(), CR_OK);
  // clang-format off
  test::verifier(f.r.get(), {
    {"AgeEnJours", requete<Periode>([](auto& l, auto& v) { return l.rechercherAgeMaximumModificateur("F", D(2006, 1, 1), v); }), CR_OK, "1A35J"},
    {"UniteInconnue", requete<Periode>([](auto& l, auto& v) { return l.rechercherAgeMinimumModificateur("F", D(2006, 1, 1), v); }), CR_PARAMETRE, ""},
    {"ObligationToutesSpecialites", requete<Date>([](auto& l, auto& v) { return l.rechercherDateObligationCodage("ACO", "02", v); }), CR_OK, "2005-01-01"},
    {"PrioritesEgales", requete<Code>([](auto& l, auto& v) { return l.rechercherValeurCombinaisonIndicateurs("G", "F", v); }), CR_OK, "F"},
    {"SansSynonyme", requete<TypeListe<Texte>>([](auto& l, auto& v) { return l.rechercherSynonymes("ECHOGRAPHIE", v); }), CR_OK, ""},
  });
  // clang-format on
}

}  // namespace
}  // namespace tarifref
