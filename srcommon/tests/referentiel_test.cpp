// Loading the referential and its modifications: the generated fixture
// passes every control; a table of mutated files gives each failure its
// status and detail line; tables 030, 031 and 058 load on first use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <korva/crc16.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "Outils.h"
#include "referent/LectureDonnees.h"
#include "tables/Lignes.h"

namespace tarifref {
namespace {

// Loads both generated files and checks one sample of each kind of result: header fields, tables
// with no slot, deferred tables and typed rows. The mutation tests further down start from this
// same pair, so a failure here should be looked at first.
TEST(Referentiel, GeneratedFixtureLoadsWithItsModifications) {
  test::ReferentielTest f;
  f.ecrireReferentiel();
  f.ecrireModifications();
  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  EXPECT_EQ(r.lireNombreTables(), Referentiel::NOMBRE_TABLES);
  EXPECT_STREQ(r.version, "0121");
  EXPECT_STREQ(r.versionMinimaleLogicielle, "0100");
  // The modifications file's header replaces revision, variant and comment.
  EXPECT_EQ(r.revision, 7u);
  // The variant keeps its padding, ten characters with the trailing blanks, while the comment is
  // read without any. A comparison with the variant must include the blanks.
  EXPECT_STREQ(r.variante, "CABINET   ");
  EXPECT_STREQ(r.commentaire.lireValeur(), "Mes tarifs");
  EXPECT_EQ(r.dateModification, Date(2006, 2, 15));
  // Identifiers 15 and 28 have no table, and lireTable answers null for them. Code that walks the
  // identifiers must test the pointer.
  for (unsigned short id : {15, 28}) EXPECT_EQ(r.lireTable(id), nullptr);
  for (unsigned short id : {30, 31, 58}) {
    ASSERT_NE(r.lireTable(id), nullptr);
    // A deferred table has its object from the start. Its state, not a null pointer, tells that
    // the rows are still in the file.
    EXPECT_EQ(r.lireTable(id)->etatTable(), Table::ETAT_NON_CHARGEE) << id;
  }
  EXPECT_EQ(r.lireTable(0)->lireNombreLignes(), 3u);
  EXPECT_EQ(r.lireTable(35)->lireNombreLignes(), 1u);
  // The caller names the row type, and it has to be the one that belongs to the table number:
  // ModificationPrixUnitaire for 35, ModificationNouveauCodeRegroupement for 43.
  const auto* prix = r.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0);
  EXPECT_EQ(prix->codeActe.code(), Code("AAFA001"));
  EXPECT_EQ(prix->dateEffet, Date(2006, 3, 1));
  EXPECT_EQ(prix->prixUnitaire, 140.0);
  EXPECT_STREQ(r.lireTable(43)->ligneDe<ModificationNouveauCodeRegroupement>(0)->libelle.lireValeur(),
               "Code utilisateur");
}

// An index larger than a read block (64 KiB) is read across the blocks' edges
// as it is row by row: the same codes and act positions, and a refused code
// anywhere (first block, the row across the edge, the one after, the last)
// names its row and the position of its field.
TEST(Referentiel, LargeIndexReadAcrossBlocks) {
  // 6000 * 17 is 102000 bytes, so the rows spread over two blocks of 65536 and the edge falls
  // inside the table.
  const unsigned actes = 6000;  // rows of 17 bytes: about 100 KiB
  test::ReferentielTest f;
  f.ecrireModifications();
  const std::string source = test::sourceReferentiel();
  const refgen::Fichier modele = refgen::generer(source, {}, actes);
  // The index frame: "000", the row count and the data size (4 bytes each), the rows.
  std::size_t donnees = 0;
  // A frame opens with 3 bytes of identifier, 4 of row count and 4 of data size, so its rows start
  // 11 bytes after it. The value stays 0 if no frame is the index, which the next assertion
  // catches before any offset is built on it.
  for (std::size_t cadre : modele.cadres)
    if (std::memcmp(&modele.octets[cadre], "000", 3) == 0) donnees = cadre + 11;
  ASSERT_NE(donnees, 0u);
  const auto lignes = static_cast<std::uint32_t>(modele.actes.size());
  // The loops below pair row i with modele.actes[i], which needs exactly one act per row.
  ASSERT_EQ(lignes, actes);
  {
    // The untouched bytes are loaded first. This shows that the large file is good in itself, so
    // the refusals further down come from the altered row.
    korva::test::write_file(f.ref + "/tablebin.vkd", modele.octets);
    Referentiel r;
    ASSERT_EQ(f.charger(r), CR_OK);
    const Table* index = r.lireTable(IdTable::Index);
    ASSERT_EQ(index->lireNombreLignes(), lignes);
    for (std::uint32_t i = 0; i < lignes; ++i) {
      const Index* l = index->ligneDe<Index>(i);
      // A row is 13 bytes of code followed by 4 of position, 17 in all. The code is compared with
      // the raw file bytes, so a row put together wrongly across two blocks shows up at its own
      // number.
      ASSERT_EQ(std::memcmp(l->codeActe.c, &modele.octets[donnees + 17 * i], 13), 0) << i;
      ASSERT_EQ(l->positionActe, modele.actes[i]) << i;
    }
  }
  // 65536 / 17 gives 3855, and 3855 * 17 is 65535: one byte of this row is in the first block and
  // the other sixteen are in the next. If the row size changes, this value still has to land on a
  // row that straddles the edge.
  const std::uint32_t bord = 65536 / 17;  // starts one byte before the first block's end
  for (std::uint32_t ligne : {5u, bord, bord + 1, lignes - 1}) {
    // The row's code in lower case, the file's CRC made again.
    std::vector<std::uint8_t> octets = modele.octets;
    std::memcpy(&octets[donnees + 17 * ligne], "ab", 2);
    // The first four bytes hold the CRC as hexadecimal text and the sum covers what follows them.
    // It is made again after the change so that the load fails on the code and not on the CRC.
    korva::crc16_hex(korva::crc16_file(std::span<const std::uint8_t>(octets).subspan(4)),
                     reinterpret_cast<char*>(octets.data()));
    korva::test::write_file(f.ref + "/tablebin.vkd", octets);
    Referentiel r;
    test::TraceCapturee trace({TR_CHARGEMENT}, 3);
    EXPECT_EQ(f.charger(r), CR_FORMAT_REF) << ligne;
    trace.arreter();
    // A fixed text's position is the end of the field.
    char attendu[128];
    // The code is the first field, so its end is 13 bytes into the row. For row 5 that is 5 * 17 +
    // 13 = 98 bytes after the start of the data.
    std::snprintf(attendu, sizeof attendu, "ligne d'indice %u\nPOSITION de l'erreur dans le fichier : 0x%08lX\n",
                  unsigned{ligne}, static_cast<unsigned long>(donnees + 17 * ligne + 13));
    EXPECT_NE(trace.lignes().find(attendu), std::string::npos) << ligne;
  }
}

// One mutated file: the mutations of the referential file or of the
// modifications file, the status of the load and a line the trace must hold.
struct CasMutation {
  // Also the name of the test, through the lambda given to each suite. GoogleTest wants letters
  // and digits there, and no two alike in a suite.
  const char* nom;
  // Orders for the fixture generator. "ligne=001:0:2=0" puts 0 in field 2 of row 0 of table 001,
  // both counted from 0, and "vide=001" leaves the table without rows. Several orders may be
  // combined in one case.
  std::vector<std::string> referentiel;
  // Same orders for the modifications file. An empty list writes the file unchanged.
  std::vector<std::string> modifications;
  Statut cr;
  // Searched as a substring of the trace, so it may be part of a line or run over several joined
  // by newlines. The accented letters of the messages are single bytes, as in \xE9. A hexadecimal
  // escape swallows any hexadecimal digit after it, so a letter from a to f there would need the
  // literal split.
  const char* ligne;
};

// GoogleTest finds this overload through the namespace of the type and shows the case name on
// failure, where it would otherwise print the bytes of the structure.
void PrintTo(const CasMutation& c, std::ostream* os) { *os << c.nom; }

// Holds no state: the directory and the files are made inside the test body, so cases do not share
// anything on disk. Two suites, Controles and Fichiers, run the same body with their own cases.
class FichierMute : public ::testing::TestWithParam<CasMutation> {};

// Writes both files with their mutations, loads them under a level 3 trace, then checks the status
// and the detail line. Both are needed: dozens of cases share CR_FORMAT_REF, and the line alone
// tells that the intended check refused the file.
TEST_P(FichierMute, GivesItsStatusAndDetailLine) {
  const CasMutation& c = GetParam();
  test::ReferentielTest f;
  f.ecrireReferentiel(c.referentiel);
  // The modifications file is written for referential cases too, so a mutated referential is
  // loaded beside a good modifications file and the status can be put down to the mutation.
  f.ecrireModifications(c.modifications);
  Referentiel r;
  test::TraceCapturee trace({TR_CHARGEMENT}, 3);
  EXPECT_EQ(f.charger(r), c.cr);
  // The capture ends before the text is searched.
  trace.arreter();
  EXPECT_NE(trace.lignes().find(c.ligne), std::string::npos);
}

// Tables that read well but break a rule of content or a link with another table; each case here
// answers CR_FORMAT_REF. The control that fails may belong to the table that refers to the emptied
// one: emptying 048 is reported by the control of ReferencesReglesEnErreur. To reach the control
// of 052 itself, a count in 051 is first set to 0 so that Champs no longer points into the empty
// table. Table 053 needs the same in both rows of 049.
INSTANTIATE_TEST_SUITE_P(
    Controles, FichierMute,
    ::testing::Values(
        CasMutation{"AssociationsNPEmpty", {"vide=001"}, {}, CR_FORMAT_REF, "ERREUR : table vide"},
        CasMutation{"AssociationNoHistory",
                    {"ligne=001:0:2=0"},
                    {},
                    CR_FORMAT_REF,
                    "Code association NP 1 :\nERREUR : Le nombre d'historiques ne doit pas etre nul"},
        CasMutation{"AssociationPastItsHistories", {"ligne=001:1:1=2"}, {}, CR_FORMAT_REF, "Code association NP 2 :"},
        CasMutation{"ClassesSpecialites",
                    {"vide=007"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableClassesSpecialites : 0xD640"},
        CasMutation{"Codes",
                    {"ligne=032:10:0=13"},
                    {},
                    CR_FORMAT_REF,
                    "ERREUR : Position + nombre valeurs d\xE9passe le nombre de lignes de la table Libelles Codes"},
        CasMutation{"CodesRegroupement",
                    {"vide=014"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableCodesRegroupement : 0xD640"},
        CasMutation{"ConceptsCCAM",
                    {"ligne=019:0:0=1"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableConceptsCCAM : 0xD640"},
        CasMutation{"HistoriquesClasseSpecialite",
                    {"ligne=008:0:3=0"},
                    {},
                    CR_FORMAT_REF,
                    "ERREUR : Le nombre de specialites ne doit pas etre nul\nCode retour "
                    "HistoriqueClasseSpecialite::controlerLigne : 0xD640\n}\nLigne Historique numero 0"},
        CasMutation{"HistoriquesConceptsCCAM",
                    {"ligne=020:0:3=3"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableHistoriquesConceptsCCAM : 0xD640"},
        CasMutation{
            "Index", {"vide=000"}, {}, CR_FORMAT_REF, "Code retour de Referentiel::controlerTableIndex : 0xD640"},
        CasMutation{"InformationsRegles",
                    {"vide=034"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableInformationsRegles : 0xD640"},
        CasMutation{"JoursFeriesCaisse",
                    {"ligne=011:1:1=3"},
                    {},
                    CR_FORMAT_REF,
                    "Code caisse 971 :\nERREUR : Position + nombre de jours feries d\xE9passe"},
        CasMutation{"ModificateursEmpty",
                    {"vide=022"},
                    {},
                    CR_FORMAT_REF,
                    "ERREUR : la table Modificateurs ne doit pas etre vide"},
        CasMutation{"ModificateurWithoutCoherence",
                    {"ligne=022:1:6=0"},
                    {},
                    CR_FORMAT_REF,
                    "Code modificateur P :\nERREUR : Le nombre d'historiques Coherence ne doit pas etre nul"},
        CasMutation{"NombreModificateursTarifiants",
                    {"vide=018"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableNombreModificateursTarifiants : 0xD640"},
        CasMutation{"ObligationsCodage", {"ligne=016:0:1=1"}, {}, CR_FORMAT_REF, "Nature de prestation ACO :"},
        CasMutation{"ReductionsNC",
                    {"vide=013"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableReductionsNC : 0xD640"},
        CasMutation{"ReglesTarifaires", {"ligne=003:2:1=3"}, {}, CR_FORMAT_REF, "Code regle 3 :"},
        CasMutation{
            "Seuils", {"vide=010"}, {}, CR_FORMAT_REF, "Code retour de Referentiel::controlerTableSeuils : 0xD640"},
        CasMutation{"Specialites", {"ligne=005:0:2=0"}, {}, CR_FORMAT_REF, "Code specialite 01 :"},
        CasMutation{"ModificateursTransmissibles",
                    {"vide=044"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableModificateursTransmissibles : 0xD640"},
        CasMutation{"ActeAssociation",
                    {"vide=059"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableActeAssociation : 0xD640"},
        CasMutation{"ServicesDebrayables", {"ligne=045:0:2=0"}, {}, CR_FORMAT_REF, "Identifiant service : CONSULTER"},
        // Table 046 cannot be emptied alone: the run of 045 into it must not be empty.
        CasMutation{"ReferencesReglesEntrainantDebrayage",
                    {"vide=046"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableServicesDebrayables : 0xD640"},
        CasMutation{
            "ReferencesReglesEnErreur", {"ligne=047:0:2=0"}, {}, CR_FORMAT_REF, "Reference regle : \"REF0000001\""},
        CasMutation{"ReferencesReglesNonVerifiables",
                    {"vide=048"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableReferencesReglesEnErreur : 0xD640"},
        CasMutation{"SuperGroupes", {"ligne=049:1:3=2"}, {}, CR_FORMAT_REF, "Numero super-groupe : 2"},
        CasMutation{"Groupes", {"ligne=050:1:1=3"}, {}, CR_FORMAT_REF, "Numero du groupe : 2000"},
        CasMutation{"Champs",
                    {"ligne=051:2:4=1"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableChamps : 0xD640"},
        CasMutation{"ValeursAutorisees",
                    {"ligne=051:2:5=0", "vide=052"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableValeursAutorisees : 0xD640"},
        CasMutation{"FilsSuperGroupes",
                    {"ligne=049:0:4=0", "ligne=049:1:4=0", "vide=053"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableFilsSuperGroupes : 0xD640"},
        CasMutation{"PrioriteIndicateurForcage",
                    {"vide=054"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTablePrioriteIndicateurForcage : 0xD640"},
        CasMutation{"ReferencesCdC",
                    {"vide=055"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableReferencesCdC : 0xD640"},
        CasMutation{"Exceptions",
                    {"ligne=056:0:1=1"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour de Referentiel::controlerTableExceptions : 0xD640"}),
    [](const auto& info) { return std::string(info.param.nom); });

// Failures of the file itself: CRC, header, set of tables, frames and single fields. An ignored
// table does not count towards the expected number, so replacing 012 by the unknown 015 ends in
// CR_NOMBRE_TABLES_REF, while adding 040 to a full set is accepted. Versions are not treated alike
// in the two files: a referential marked 0122 is loaded, one marked 0120 is refused, and a
// modifications file marked 0122 is left aside with CR_OK.
INSTANTIATE_TEST_SUITE_P(
    Fichiers, FichierMute,
    ::testing::Values(
        CasMutation{"ReferentialCrc", {"crc"}, {}, CR_CRC_REF, "different du CRC calcule"},
        CasMutation{"ModificationsCrc", {}, {"crc"}, CR_CRC_MODIF, "different du CRC calcule"},
        CasMutation{"TableMissing",
                    {"sans=012"},
                    {},
                    CR_NOMBRE_TABLES_REF,
                    "ERREUR : Nombre de tables inferieur au nombre attendu"},
        CasMutation{"TableTwice", {"double=012"}, {}, CR_FORMAT_REF, "ERREUR : Table deja chargee"},
        CasMutation{"Table015InPlaceOfOne",
                    {"sans=012", "ajout=015"},
                    {},
                    CR_NOMBRE_TABLES_REF,
                    "WARNING : Identifiant de la table inconnu : table ignoree"},
        CasMutation{"ModificationTableInReferentialSkipped",
                    {"ajout=040"},
                    {},
                    CR_OK,
                    "WARNING : Identifiant de la table inconnu : table ignoree"},
        CasMutation{"IndexNotLast",
                    {"premier=000"},
                    {},
                    CR_NOMBRE_TABLES_REF,
                    "ERREUR : Nombre de tables inferieur au nombre attendu"},
        CasMutation{"WrongName", {"entete=nom:tablebin.vkx"}, {}, CR_FORMAT_REF, "ERREUR: nom de fichier incorrect"},
        CasMutation{"VersionTooOld",
                    {"entete=version:0120"},
                    {},
                    CR_VERSION_REF,
                    "ERREUR: Version du referentiel differente de la version attendue par la partie logicielle"},
        CasMutation{
            "NewerVersionAccepted", {"entete=version:0122"}, {}, CR_OK, "Numero de version du referentiel : 0122"},
        CasMutation{"LibraryTooOld",
                    {"entete=minimum:0114"},
                    {},
                    CR_VERSION_REF,
                    "ERREUR: Version logicielle diff\xE9rente de la version minimale attendue par le progiciel"},
        CasMutation{"CommentWithCr",
                    {"entete=commentaire:avant\\rapres"},
                    {},
                    CR_FORMAT_REF,
                    "Code retour Lecteur::lireEnteteTable : 0xD640"},
        CasMutation{"LowerCaseCode",
                    {"ligne=014:0:0=ada"},
                    {},
                    CR_FORMAT_REF,
                    "ERREUR : code regroupement incorrect, Code retour CodeRegroupement::lireLigne : 0xD640"},
        CasMutation{"NegativeCoefficient",
                    {"ligne=002:1:2=-0.5"},
                    {},
                    CR_FORMAT_REF,
                    "ERREUR : coefficient incorrect, Code retour HistoriqueAssociationNonPrevue::lireLigne"},
        CasMutation{"ModifierCoefficientBelowOne",
                    {"ligne=026:1:3=0.999"},
                    {},
                    CR_FORMAT_REF,
                    "ERREUR : le coefficient modificateur doit etre superieur ou egal a 1\n"
                    "Coefficient = 0.999000\n"},
        CasMutation{"ModifierNegativeFlatAmount",
                    {"ligne=026:0:2=-0.01"},
                    {},
                    CR_FORMAT_REF,
                    "ERREUR : le forfait modificateur doit etre superieur ou egal a zero"},
        CasMutation{
            "LowerCaseCoherenceFlag", {"ligne=025:0:2=o"}, {}, CR_FORMAT_REF, "top controle coherence incorrect"},
        CasMutation{"FunctionCodeNotACode", {"ligne=049:0:2=#"}, {}, CR_FORMAT_REF, "code fonction incorrect"},
        CasMutation{"EmptyRequiredText",
                    {"ligne=021:0:0="},
                    {},
                    CR_FORMAT_REF,
                    "ERREUR : probleme de lecture de la ligne d'indice 0"},
        // A frame announcing more rows than its bytes can hold is refused
        // before anything is allocated.
        CasMutation{"RowCountBeyondDataSize",
                    {"lignes=009:4294967295"},
                    {},
                    CR_FORMAT_REF,
                    "4294967295 lignes annoncees pour 2 octets de donnees dans la table 009"},
        CasMutation{"ModificationsMissingTable",
                    {},
                    {"sans=043"},
                    CR_NOMBRE_TABLES_MODIF,
                    "ERREUR: nombre de tables trouvees inferieur au nombre attendu"},
        CasMutation{"ModificationsUnknownTableSkipped",
                    {},
                    {"ajout=044"},
                    CR_OK,
                    "WARNING: identifiant de table inconnu, table ignoree"},
        CasMutation{"ModificationsTableTwice", {}, {"double=035"}, CR_FORMAT_MODIF, "ERREUR : table deja chargee"},
        CasMutation{"ModificationsWrongName",
                    {},
                    {"entete=nom:modifref.vkx"},
                    CR_FORMAT_MODIF,
                    "ERREUR : nom de fichier incorrect"},
        CasMutation{"ModificationsOfAnotherVersionIgnored",
                    {},
                    {"entete=version:0122"},
                    CR_OK,
                    "Code retour de Referentiel::chargerModifications : 0x0000"},
        CasMutation{"ModificationsInvalidDate",
                    {},
                    {"ligne=035:0:3=2006-02-30"},
                    CR_FORMAT_MODIF,
                    "ERREUR : date d'effet incorrect, Code retour ModificationPrixUnitaire::lireLigne : 0xD640"},
        CasMutation{"ModificationsRowCountBeyondDataSize",
                    {},
                    {"lignes=041:1000"},
                    CR_FORMAT_MODIF,
                    "1000 lignes annoncees pour 0 octets de donnees dans la table 041"}),
    [](const auto& info) { return std::string(info.param.nom); });

// The file cut at the start of each frame, and inside each frame: a format
// error of the file cut, never a crash or an overread.
TEST(Referentiel, TruncationAtEveryFrame) {
  test::ReferentielTest f;
  // Written once in full for the frame offsets. They stay valid in the loop because each pass
  // generates the same file again before cutting it.
  const refgen::Fichier complet = f.ecrireReferentiel();
  for (std::size_t cadre : complet.cadres) {
    // Three kinds of cut: before the frame, at byte 5 inside the row count that follows the 3-byte
    // identifier, and one byte past the 11-byte frame header. No modifications file exists yet,
    // and its absence is not an error, so the status comes from the referential.
    for (std::size_t coupe : {cadre, cadre + 5, cadre + 12}) {
      SCOPED_TRACE(coupe);
      f.ecrireReferentiel({"tronquer=" + std::to_string(coupe)});
      Referentiel r;
      EXPECT_EQ(f.charger(r), CR_FORMAT_REF);
    }
  }
  const refgen::Fichier modifications = f.ecrireModifications();
  // The last pass above left a cut referential on disk. Without a whole one here, the loads below
  // would answer CR_FORMAT_REF before saying anything about the modifications.
  f.ecrireReferentiel();
  for (std::size_t cadre : modifications.cadres) {
    // The cut exactly at the start of a frame is not among the cases for this file, unlike the
    // loop above. The status must also be the one of the modifications, not the shared format
    // error of the referential.
    for (std::size_t coupe : {cadre + 5, cadre + 12}) {
      SCOPED_TRACE(coupe);
      f.ecrireModifications({"tronquer=" + std::to_string(coupe)});
      Referentiel r;
      EXPECT_EQ(f.charger(r), CR_FORMAT_MODIF);
    }
  }
}

TEST(Referentiel, MissingModificationsGiveNineEmptyTables) {
  test::ReferentielTest f;
  f.ecrireReferentiel();
  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  // Tables 35 to 43 exist with no rows and count as loaded, so a query can walk them without
  // testing for a null table or asking for a deferred load.
  for (unsigned short id = 35; id <= 43; ++id) {
    ASSERT_NE(r.lireTable(id), nullptr);
    EXPECT_EQ(r.lireTable(id)->lireNombreLignes(), 0u);
    EXPECT_EQ(r.lireTable(id)->etatTable(), Table::ETAT_CHARGEE);
  }
  // With no modifications header to replace it, the comment is still the referential's own.
  EXPECT_STREQ(r.commentaire.lireValeur(), "Referentiel de test");
}

// A table of "modifref.vkd" that fails to read gives the modifications
// file's code for the shared one; no failure turns into 0 or into a code of
// no family.
TEST(Referentiel, ModificationsReadFailureKeepsItsMeaning) {
  // Pairs the status of a read with the one the caller must see. CR_MEMOIRE concerns neither file
  // and passes unchanged. CR_FIN_FICHIER and CR_PARAMETRE have no counterpart for the
  // modifications and fall back to CR_FORMAT_MODIF.
  const struct {
    Statut lu;
    Statut attendu;
  } cas[] = {
      {CR_OK, CR_OK},
      {CR_FICHIER_REF, CR_FICHIER_MODIF},
      {CR_VERSION_REF, CR_VERSION_MODIF},
      {CR_CRC_REF, CR_CRC_MODIF},
      {CR_FORMAT_REF, CR_FORMAT_MODIF},
      {CR_NOMBRE_TABLES_REF, CR_NOMBRE_TABLES_MODIF},
      {CR_MEMOIRE, CR_MEMOIRE},
      {CR_FIN_FICHIER, CR_FORMAT_MODIF},
      {CR_PARAMETRE, CR_FORMAT_MODIF},
  };
  // A failure prints the status read in hexadecimal, the form the traces use, as in 0xD640.
  for (const auto& c : cas) EXPECT_EQ(statutModifications(c.lu), c.attendu) << std::hex << c.lu;
}

// The fixture is created but no file is written. Unlike missing modifications, a missing
// referential is an error.
TEST(Referentiel, MissingReferentialFile) {
  test::ReferentielTest f;
  Referentiel r;
  EXPECT_EQ(f.charger(r), CR_FICHIER_REF);
}

// Either file is opened without waiting and without following a link: a
// FIFO or a link in its place answers its file's status at once.
TEST(Referentiel, FifoOrLinkAnswersAtOnce) {
  struct Cas {
    const char* nom;
    bool fifo;
    Statut cr;
  } cas[] = {
      {"tablebin.vkd", true, CR_FICHIER_REF},
      {"tablebin.vkd", false, CR_FICHIER_REF},
      {"modifref.vkd", true, CR_FICHIER_MODIF},
      {"modifref.vkd", false, CR_FICHIER_MODIF},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.nom) + (c.fifo ? " fifo" : " lien"));
    // A new fixture for each case, because the rename and the FIFO or link leave the directory
    // altered.
    test::ReferentielTest f;
    f.ecrireReferentiel();
    // Both files are good before one is replaced, so the expected status can only come from the
    // one in c.nom.
    f.ecrireModifications();
    const std::string dossier = std::string(c.nom) == "tablebin.vkd" ? f.ref : f.modif;
    const std::string chemin = dossier + "/" + c.nom;
    const std::string ailleurs = f.repertoire() / "ailleurs.vkd";
    // The real file is moved, not deleted. The link below then leads to valid contents, and a
    // refusal shows that the link itself was turned down and not what it points to.
    std::filesystem::rename(chemin, ailleurs);
    if (c.fifo) {
      // Nobody writes to this FIFO, so a blocking open for reading would never return. A
      // regression here shows as a test that hangs, not as a failed assertion.
      ASSERT_EQ(::mkfifo(chemin.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::symlink(ailleurs.c_str(), chemin.c_str()), 0);
    }
    Referentiel r;
    EXPECT_EQ(f.charger(r), c.cr);
  }
}

// Tables 030, 031 and 058 stay in the file until first use; a failed load
// leaves the table as it was and a later one reads it whole again.
TEST(Referentiel, DeferredTablesLoadOnFirstUse) {
  test::ReferentielTest f;
  f.ecrireReferentiel();
  Referentiel r;
  ASSERT_EQ(f.charger(r), CR_OK);
  {
    test::TraceCapturee trace({TR_CONSULTATION}, 3);
    // Dumping must not trigger the deferred load: table 030 appears with its row count of 2 and no
    // rows under it, directly followed by table 031.
    r.dump(TR_CONSULTATION);
    trace.arreter();
    EXPECT_NE(trace.lignes().find("Identifiant : \"030\"\nNombre de lignes  : 2\n\n\n}\nTABLE D'INDICE 31 :"),
              std::string::npos);
    EXPECT_NE(trace.texte().find("Aucune donnee de type acte en memoire"), std::string::npos);
  }
  Table* actes = r.lireTable(30);
  // The row count is known from the frame before the rows are read. A caller that trusts it
  // without loading the table gets null from ligne, as the next line shows.
  EXPECT_EQ(actes->lireNombreLignes(), 2u);
  EXPECT_EQ(actes->ligne(0), nullptr);
  // The pointer taken before the load is still used after it: chargerTable fills the same Table
  // object, so callers may keep it.
  ASSERT_EQ(r.chargerTable(30), CR_OK);
  EXPECT_EQ(actes->etatTable(), Table::ETAT_CHARGEE);
  EXPECT_EQ(actes->ligneDe<ActeIndexe>(1)->champsConcernes, 3u);
  ASSERT_EQ(r.chargerTable(58), CR_OK);
  EXPECT_STREQ(r.lireTable(58)->ligneDe<MotCle>(0)->motCleCanonique.lireValeur(), "ECHOGRAPHIE");
  ASSERT_EQ(r.chargerTable(31), CR_OK);
  EXPECT_STREQ(r.lireTable(31)->ligneDe<Arborescence>(1)->notesMenu.lireValeur(), "Notes du chapitre");
}

// An index row that points at another act's record: the record read is
// not the act asked, a format error (and the act stays unread); the others
// are served.
TEST(Referentiel, ActRecordMustBeTheOneTheIndexNames) {
  test::ReferentielTest f;
  // The file is built in memory because the test needs to patch raw bytes: the position of act 0
  // is replaced by that of act 1.
  refgen::Fichier g = refgen::generer(test::sourceReferentiel());
  ASSERT_GE(g.actes.size(), 2u);
  // The index is the last frame. Its data starts 11 bytes in, and the position of row 0 comes
  // after the 13 bytes of its code, so the field is at the frame's offset + 24.
  const std::size_t champ = g.cadres.back() + 11 + 13;  // row 0's offset, after its code
  // Positions are stored with the high byte first: shifts of 24, 16, 8 and 0 turn 0x00012345 into
  // 00 01 23 45.
  for (int k = 0; k < 4; ++k) g.octets[champ + k] = static_cast<std::uint8_t>(g.actes[1] >> (24 - 8 * k));
  char crc[4];
  // Computed after the patch and over everything but the first four bytes, where the next line
  // puts it. With the old CRC the file would be refused before any act is looked up.
  korva::crc16_hex(korva::crc16_file(std::span<const std::uint8_t>(g.octets.data() + 4, g.octets.size() - 4)), crc);
  std::memcpy(g.octets.data(), crc, 4);
  korva::test::write_file(f.ref + "/tablebin.vkd", g.octets);
  Referentiel r;
  // The load succeeds: a wrong position is a valid number, and the mismatch shows only when the
  // act's record is read.
  ASSERT_EQ(f.charger(r), CR_OK);
  LectureDonnees l(&r);
  Texte libelle;
  // The index row of AAFA002 was not touched, and its record is the one both rows now point to. It
  // is served, so the record itself is good.
  EXPECT_EQ(l.rechercherLibelleCourt("AAFA002", libelle), CR_OK);
  // Here the same record is reached through the row of AAFA001. Without a comparison of codes, the
  // label of AAFA002 would be returned with CR_OK.
  EXPECT_EQ(l.rechercherLibelleCourt("AAFA001", libelle), CR_FORMAT_REF);
  // The refused act keeps its unread state, so a later query reads the record again and does not
  // take half-filled data for a loaded act.
  EXPECT_EQ(r.lireTable(0)->ligneDe<Index>(0)->etatActe, EtatActe::NonCharge);
}

TEST(Referentiel, FailedDeferredLoadIsRetriedWhole) {
  struct Cas {
    std::vector<std::string> mutations;
    unsigned short table;
    // Also decides which checks run below: a text holding "controlerTable" or "Position" marks a
    // table that was read in full and then failed its control. A new case must be worded with that
    // in mind.
    const char* ligne;
  } cas[] = {
      {{"ligne=031:1:1="}, 31, "ERREUR : libelle incorrect, Code retour Arborescence::lireLigne : 0xD640"},
      {{"vide=031"}, 31, "Code retour de Referentiel::controlerTableArborescence : 0xD640"},
      {{"ligne=030:1:1=0"}, 30, "ERREUR : champs concernes incorrect"},
      {{"ligne=058:0:5=3"}, 58, "ERREUR : Position + nombre d'actes indexes d\xE9passe"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.ligne);
    test::ReferentielTest f;
    f.ecrireReferentiel(c.mutations);
    Referentiel r;
    // The bad table is deferred, so the first load does not see the mutation and must succeed.
    ASSERT_EQ(f.charger(r), CR_OK);
    if (c.table == 58) {
      // Table 030 is loaded first because the expected message of 058 is about the number of
      // indexed acts. The failure then has to come from the position in 058.
      ASSERT_EQ(r.chargerTable(30), CR_OK);
    }
    Table* table = r.lireTable(c.table);
    // Count and position are noted before the failing load, since a retry needs both as they were.
    const std::uint32_t lignes = table->lireNombreLignes();
    const std::int32_t position = table->lirePosition();
    test::TraceCapturee trace({TR_CHARGEMENT}, 3);
    EXPECT_EQ(r.chargerTable(c.table), CR_FORMAT_REF);
    trace.arreter();
    EXPECT_NE(trace.lignes().find(c.ligne), std::string::npos);
    // The control of a table that failed its own check runs once loaded:
    // the table stays loaded then, as the query keeps it in its slot.
    if (std::string(c.ligne).find("controlerTable") == std::string::npos &&
        std::string(c.ligne).find("Position") == std::string::npos) {
      // When a row fails to read, the rows already read are given up and the table goes back to
      // its earlier state. Left marked as loaded, it would serve a partial set.
      EXPECT_EQ(table->etatTable(), Table::ETAT_NON_CHARGEE);
      EXPECT_EQ(table->lireNombreLignes(), lignes);
      // The position has to be the start of the table again. If it stayed where the read stopped,
      // the retry would begin in the middle of the rows.
      EXPECT_EQ(table->lirePosition(), position);
      // The second attempt meets the same bad row and gives the same status. CR_OK here would mean
      // that the first failure had left the table looking loaded.
      EXPECT_EQ(r.chargerTable(c.table), CR_FORMAT_REF);
    }
  }
}

}  // namespace
}  // namespace tarifref
