// The card data views from fixed records and small code tables: log 3
// (identity, profession, qualifications), log 4 (situations with their
// billing, certificates) and the identity texts of the card picture.
#include <gtest/gtest.h>

#include <korva/test_support.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codetab_sim.h"
#include "dataviews.h"
#include "logs.h"
#include "records.h"
#include "screens.h"
#include "text.h"
#include "wrappers.h"

namespace {

using cp::rec::Champ;

// Card fields are padded with blanks and carry no terminating zero. Blanking the full width first
// removes what a longer earlier value left behind, and a text longer than the field is cut, so the
// next field is not touched.
void Put(char* record, const Champ& field, const std::string& text) {
  std::memset(record + field.offset, ' ', field.width);
  std::memcpy(record + field.offset, text.data(), std::min(text.size(), field.width));
}

// A start beyond the last line gives an empty list instead of an iterator past the end, so a log
// that is too short fails in the comparison. Log 3 is read from 4, after its header lines; log 4
// has none and is read from 0.
std::vector<std::string> From(int log, std::size_t first) {
  const auto& lines = cp::Lignes(log);
  std::vector<std::string> all(lines.begin(), lines.end());
  return first < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(first), all.end())
                            : std::vector<std::string>{};
}

// s must not be longer than width: the subtraction is unsigned and would wrap to a huge count.
std::string Pad(const std::string& s, std::size_t width) { return s + std::string(width - s.size(), ' '); }

class Views : public ::testing::Test {
 protected:
  // The label tables must be loaded and the records filled before a view is built, as the views
  // turn the codes of the one into the labels of the other. Several codes are left without a label
  // on purpose, to show what a view does with them.
  void SetUp() override {
    korva::test::write_text(dir_ / "tables.txt",
                            "NOM_CHAMP;G15;;Profession\n"
                            "NOM_CHAMP;G16;;Fonction\n"
                            "NOM_CHAMP;G12;;Specialites\n"
                            "NOM_CHAMP;G11;;Natures\n"
                            "NOM_CHAMP;G13;;Disciplines\n"
                            "NOM_CHAMP;G20;;Discipline\n"
                            "NOM_CHAMP;G18;;Attributs\n"
                            "NOM_CHAMP;G100;;Conv\n"
                            "NOM_CHAMP;G104;;Agréments\n"
                            "G02;00;;Carte PS\n"
                            "G03;01;;Docteur\n"
                            "G07;0;;Struct\n"
                            "G10;02;;libéral\n"
                            "G11;06;;Nature six\n"
                            "G12;03;;Specialite trois\n"
                            "G12;07;;Comp sept\n"
                            "G12;09;;Comp neuf\n"
                            "G13;02;;Disc deux\n"
                            "G15;10;;Médecin\n"
                            "G16;10;;Agent\n"
                            "G17;01;;cabinet\n"
                            "G18;05;;Attr cinq\n"
                            "G20;04;;Disc quatre\n"
                            "G100;12;;Secteur\n"
                            "G101;03;;Option\n"
                            "G102;45;3;Q45\n"
                            "G103;06;;Zone\n"
                            "G104;65;;Agr\n");
    ASSERT_EQ(SIM_CodetabLoad((dir_ / "tables.txt").c_str()), 0);
    cp::InitLogs();
    // The flag must be cleared before InitialisationFichiers, which otherwise would write nothing
    // after the first test. The tests count on its four lines at the top of log 3.
    cp::bFichiersInit = false;
    cp::InitialisationFichiers();
    // Blanks stand for absent values, so a field that no Put fills stays out of the views.
    std::memset(cp::sInfosPS2, ' ', sizeof cp::sInfosPS2);
    std::memset(cp::sInfosPorteur, ' ', sizeof cp::sInfosPorteur);
    std::memset(cp::sInfosCarte, ' ', sizeof cp::sInfosCarte);
    char* ps = cp::sInfosPS2;
    Put(ps, cp::rec::TypeCarte, "00");
    Put(ps, cp::rec::IdNatPS, "10012345678");
    Put(ps, cp::rec::CodeProfession, "10");
    Put(ps, cp::rec::CodeMetier, "07");
    Put(ps, cp::rec::NomExerc, "DR TEST");
    const char* codes[] = {"01", "06", "07", "08", "09", "10", "02", "03", "04", "02", "05", "11", "  ", "  "};
    // Fourteen codes of two characters, packed from offset 72 up to 99. They are placed by raw
    // offset and not through a Champ, so a change of the record's layout must be followed here
    // too. "08" and "11" have no label in any table, and the last two places are blank.
    for (int i = 0; i < 14; ++i) std::memcpy(ps + 72 + 2 * i, codes[i], 2);
    Put(cp::sInfosPorteur, cp::rec::CodeCivilite, "01");
    Put(cp::sInfosPorteur, cp::rec::PrenomUsuel, "JEAN");
    Put(cp::sInfosCarte, cp::rec::IdCarteLog, "0012345678");
    Put(cp::sInfosCarte, cp::rec::CategorieCarte, "81");
    Put(cp::sInfosCarte, cp::rec::DateFinVal, "20281231");
    // The views look at these flags before using the records: cleared, they give empty texts, as
    // IdentityTexts checks at its end.
    cp::sInfosPSInit = cp::sInfosPorteurInit = cp::sInfosCarteInit = true;
  }
  void TearDown() override {
    cp::LibererLogs();
    // The flags are globals that outlive the fixture, and left set they would present this test's
    // records as read to the next one.
    cp::sInfosPSInit = cp::sInfosPorteurInit = cp::sInfosCarteInit = false;
    SIM_CodetabLoad(nullptr);
  }
  korva::test::TempDir dir_{"cardprobe-views"};
};

TEST_F(Views, DataViewGolden) {
  cp::SetData();
  // Most texts come from a code and its table: "Docteur" is G03 for "01", "Carte PS" is G02 for
  // "00", "Médecin" is G15 for "10". The letter A comes from the leading 1 of the identifier, and
  // "de test" from category 81. A code without a label gives no line and uses up no number.
  const std::vector<std::string> want = {"*** Identification du porteur",
                                         "    Docteur DR TEST JEAN",
                                         "    A " + Pad("0012345678", 30),
                                         " ",
                                         "*** Identification de la carte :",
                                         "    Carte PS n° 0012345678 de test",
                                         " ",
                                         "Profession : Médecin",
                                         "Nom d'exercice : " + Pad("DR TEST", 27),
                                         "Specialites",
                                         "    1- Comp sept",  // "01" has no label: the numbering goes on from 1
                                         "    2- Comp neuf",
                                         " ",
                                         "Natures",
                                         "    1- Nature six",
                                         " ",
                                         "Disciplines",
                                         "    Disc deux",
                                         " ",
                                         "Discipline : Disc quatre",
                                         " ",
                                         "Attributs",
                                         "    Attr cinq"};
  EXPECT_EQ(From(cp::kDonnees1, 4), want);
  cp::SetData();  // rebuilt, not appended
  EXPECT_EQ(From(cp::kDonnees1, 4), want);
  // The separate line counter has to follow the store when the view is rebuilt.
  EXPECT_EQ(cp::NbLignesData, 4 + want.size());
}

// Tables G15 and G16 both have a label for code "10", so it is the card type that decides between
// Médecin and Agent. Type 03 shows the code of the trade as it stands, and type 02 has no such
// line.
TEST_F(Views, ProfessionByCardType) {
  const struct {
    const char* type;
    std::vector<std::string> lines;  // between the card block and the practice name
  } cases[] = {{"00", {"Profession : Médecin"}}, {"01", {"Fonction : Agent"}}, {"03", {"Metier : 07"}}, {"02", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Put(cp::sInfosPS2, cp::rec::TypeCarte, c.type);
    cp::SetData();
    // Skips the four header lines and the seven lines of the holder and card blocks, each block
    // ending with a blank line.
    const auto lines = From(cp::kDonnees1, 4 + 7);
    // Stops the case before the indexing below if the view came out too short.
    ASSERT_GE(lines.size(), c.lines.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(c.lines.size())), c.lines);
    // The practice name must follow at once, which proves that no further profession line was
    // written; for type 02 it is the first line.
    EXPECT_EQ(lines[c.lines.size()].rfind("Nom d'exercice : ", 0), 0u);
  }
}

// Builds one billing row: a link number in the first word, 22 digits from offset 2 and the
// signature rights at offset 24. The digits start with the identifier 0123456789; the next ones,
// read as 12, 3, 45, 6 and 65, correspond to codes 12, 03, 45, 06 and 65 of tables G100 to G104.
void Ligne(int row, uint16_t link, unsigned char autorisations) {
  char* r = cp::sSitFacturation + row * cp::rec::kTailleLigneFact;
  std::memset(r, ' ', cp::rec::kTailleLigneFact);
  cp::SetWord(r, 0, link);
  std::memcpy(r + 2, "0123456789123456654321", 22);
  r[24] = static_cast<char>(autorisations);
}

// The two rights are separate bits of one byte: 0x10 allows signing the FSE and 0x01 the lots.
// With 0x10 alone, the first line says authorised and the second not, which would fail if the bits
// were swapped.
TEST_F(Views, BillingSituationAndSignatureRights) {
  const struct {
    unsigned char byte;
    const char* fse;
    const char* lots;
  } cases[] = {{0x11, "     - autorisé à signer les FSE", "     - autorisé à signer les lots"},
               {0x00, "     - non autorisé à signer les FSE", "     - non autorisé à signer les lots"},
               {0x10, "     - autorisé à signer les FSE", "     - non autorisé à signer les lots"}};
  for (const auto& c : cases) {
    // UpdateFileSitFact appends to log 4, so the lines of the previous case have to go first.
    cp::DeleteLines(cp::kDonnees2, 0, cp::kMaxLignes);
    Ligne(0, 1, c.byte);
    cp::UpdateFileSitFact(0);
    EXPECT_EQ(From(cp::kDonnees2, 0),
              (std::vector<std::string>{"   Facturation", "   Identifiant : 0123456789", "  Conv : Secteur",
                                        "      - Option", "      - Q45", "      - Zone", "  Agréments : Agr",
                                        "  Autorisations de signature", c.fse, c.lots, " "}));
  }
}

TEST_F(Views, SituationsGolden) {
  // The situations, their directory and their flags are globals, so the test starts by clearing
  // them before it fills in its own.
  cp::ClearSit();
  std::memset(cp::sSituationPS, ' ', sizeof cp::sSituationPS);
  char* s = cp::sSituationPS[0];
  Put(s, cp::rec::ModeExerc, "01");
  Put(s, cp::rec::Statut, "02");
  Put(s, cp::rec::SpecExerc, "03");
  // The first character is looked up in table G07, where 0 is "Struct"; the rest is shown after
  // that label, with the field's blanks kept.
  Put(s, cp::rec::IdStruct, "0123456789AB");
  Put(s, cp::rec::StructRaisSoc, "CABINET");
  // This number ties a situation to its billing row: SetSit shows the row whose first word is the
  // same.
  cp::SetWord(s, cp::rec::kNoLogSit, 7);
  // Slot 3 (0x4013) is listed after a gap and read; 0x4011 is listed but unread.
  char* t = cp::sSituationPS[3];
  Put(t, cp::rec::ModeExerc, "01");
  Put(t, cp::rec::IdNatPSRemp, "80001");
  cp::SetWord(t, cp::rec::kNoLogSit, 99);
  // A directory entry is 0x4010 plus the slot. The entries are out of order here, while the
  // expected lines follow the slots: 0, then 1, then 3. Slot 2 is not listed and leaves no trace.
  cp::sDirSituationPS[0] = 0x4010;
  cp::sDirSituationPS[1] = 0x4013;
  cp::sDirSituationPS[2] = 0x4011;
  cp::NbSitExistantes = 3;
  cp::sDirSituationPSInit = true;
  // Slot 1 is listed but its flag stays false, which gives the reading error line in its place.
  cp::sSituationPSInit[0] = cp::sSituationPSInit[3] = true;
  // Link 2 belongs to neither situation, so this row must not appear. The next row has link 7 and
  // goes under the first situation, and its 0x10 explains the rights expected there. The situation
  // numbered 99 finds no row and has no billing block.
  Ligne(0, 2, 0x01);
  Ligne(1, 7, 0x10);
  cp::NbSitFactExistantes = 2;
  cp::sSitFacturationInit = true;
  cp::SetSit();
  const std::vector<std::string> want = {"*** Situations d'exercice et de facturation",
                                         " ",
                                         "  * Exercice cabinet/libéral",
                                         " ",
                                         "   Identification de la structure",
                                         "   - " + Pad("CABINET", 40),
                                         "   - Struct 123456789AB   ",
                                         "   Specialite trois",
                                         " ",
                                         "   Facturation",
                                         "   Identifiant : 0123456789",
                                         "  Conv : Secteur",
                                         "      - Option",
                                         "      - Q45",
                                         "      - Zone",
                                         "  Agréments : Agr",
                                         "  Autorisations de signature",
                                         "     - autorisé à signer les FSE",
                                         "     - non autorisé à signer les lots",
                                         " ",
                                         "  * Erreur lors de la lecture de la situation.",
                                         " ",
                                         "  * Exercice cabinet",
                                         " ",
                                         "   Identification de la structure",
                                         "   Identifiant du remplacé/remplaçant : " + Pad("80001", 31),
                                         " "};
  EXPECT_EQ(From(cp::kDonnees2, 0), want);
  cp::ClearSit();
  EXPECT_EQ(cp::NbLignesDonnees2, 0);
}

TEST_F(Views, CertificateViewOfAStructureCard) {
  // Zeros make every text of the certificate empty, so a line whose text is not set below should
  // be missing, such as the e-mail address.
  std::memset(cp::InfosX509, 0, sizeof cp::InfosX509);
  cp::InfosX509[0] = 2;
  // Validity dates have a two-digit year: 230101123456 is shown as 01/01/23 à 12:34:56. The start
  // of the key's period, at offset 1463, has four digits for the year.
  std::memcpy(cp::InfosX509 + 217, "230101123456", 12);
  std::memcpy(cp::InfosX509 + 230, "281231235959", 12);
  std::memcpy(cp::InfosX509 + 311, "Nord", 4);
  std::memcpy(cp::InfosX509 + 567, "10", 2);
  std::memcpy(cp::InfosX509 + 1463, "20230101000000", 14);
  // The same certificate is shown both ways: 2 brings the block that identifies the structure, 1
  // leaves it out.
  for (uint16_t specialite : {2, 1}) {
    SCOPED_TRACE(specialite);
    cp::SpecialiteZRM = specialite;
    cp::DeleteLines(cp::kDonnees2, 0, cp::kMaxLignes);
    cp::SetX509('S');
    const auto lines = From(cp::kDonnees2, 0);
    EXPECT_EQ(lines[0], "**** Données du certificat X.509 en signature lu dans la carte ****");
    // Gives the index of a line, or the number of lines when it is absent. Hence the two forms of
    // check below: less than the size means present, equal to it means missing.
    const auto at = [&](const std::string& text) {
      return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    EXPECT_LT(at("Date de début de validité : 01/01/23 à 12:34:56"), static_cast<long>(lines.size()));
    EXPECT_LT(at("Date de fin de validité : 31/12/28 à 23:59:59"), static_cast<long>(lines.size()));
    const long profession = at("     Profession : 10");
    // Fatal when the line is missing, because the index is used to reach the lines before it.
    ASSERT_LT(profession, static_cast<long>(lines.size()));
    if (specialite == 2) {
      // The structure block stands just before the profession, its title four lines up and the
      // department three lines up.
      EXPECT_EQ(lines[static_cast<std::size_t>(profession - 4)], "     Identification de la structure : ");
      EXPECT_EQ(lines[static_cast<std::size_t>(profession - 3)], "        Département : Nord");
    } else {
      EXPECT_EQ(at("     Identification de la structure : "), static_cast<long>(lines.size()));
    }
    EXPECT_LT(at("     Début de période d'utilisation de la clé : 01/01/2023 à 00:00:00"),
              static_cast<long>(lines.size()));
    EXPECT_EQ(at("     Adresse email du porteur : "), static_cast<long>(lines.size()));
    // The view ends with a dump in hexadecimal, sixteen zero bytes from the cleared buffer, with
    // the blank that follows each byte.
    EXPECT_EQ(lines.back(), "       00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ");
  }
}

TEST_F(Views, IdentityTexts) {
  // The tag selects the letter in front of the identifier, and 8 gives none. Categories 80, 81 and
  // 82 add "de test", while 83 and 0A do not. Title code 99 has no label, and the blank that
  // separates it from the name remains.
  const struct {
    char tag;
    const char* civilite;
    const char* categorie;
    std::string nom, id, carte;
  } cases[] = {
      {'1', "01", "81", "Docteur DR TEST JEAN", "A " + Pad("0012345678", 30), "Carte PS n° 0012345678 de test"},
      {'2', "99", "83", " DR TEST JEAN", "D " + Pad("0012345678", 30), "Carte PS n° 0012345678"},
      {'3', "01", "80", "Docteur DR TEST JEAN", "F " + Pad("0012345678", 30), "Carte PS n° 0012345678 de test"},
      {'5', "01", "0A", "Docteur DR TEST JEAN", "S " + Pad("0012345678", 30), "Carte PS n° 0012345678"},
      {'8', "01", "82", "Docteur DR TEST JEAN", Pad("0012345678", 30), "Carte PS n° 0012345678 de test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // Just the first character changes; the digits after it stay those of SetUp.
    cp::sInfosPS2[cp::rec::IdNatPS.offset] = c.tag;
    Put(cp::sInfosPorteur, cp::rec::CodeCivilite, c.civilite);
    Put(cp::sInfosCarte, cp::rec::CategorieCarte, c.categorie);
    cp::ResetVisuel();
    EXPECT_EQ(std::string_view(cp::IdPorteurNom), c.nom);
    EXPECT_EQ(std::string_view(cp::IdPorteurId), c.id);
    EXPECT_EQ(std::string_view(cp::IdCarte), c.carte);
    // The end date 20281231 is reduced to its month and year.
    EXPECT_EQ(std::string_view(cp::Expire), "Expire fin 12/2028");
  }
  // The holder's flag alone is enough to empty the name, as sInfosPSInit is still true. The last
  // case above was a test card, so the flag Categorie_Carte_Test has to be reset along with the
  // texts.
  cp::sInfosPorteurInit = cp::sInfosCarteInit = false;
  cp::ResetVisuel();
  EXPECT_EQ(std::string_view(cp::IdPorteurNom), "");
  EXPECT_EQ(std::string_view(cp::IdCarte), "");
  EXPECT_FALSE(cp::Categorie_Carte_Test);
}

TEST_F(Views, LongLabelsAndCardTextsStayWithinTheTexts) {
  korva::test::write_text(dir_ / "long.txt", "G03;01;;" + std::string(400, 'C') + "\nG02;00;;" + std::string(400, 'T') +
                                                 "\nG15;10;;" + std::string(400, 'P') + "\n");
  ASSERT_EQ(SIM_CodetabLoad((dir_ / "long.txt").c_str()), 0);
  // With no blank or zero to stop at, a field's width is the one thing that can end a read. The
  // two codes put back below are needed to reach the long labels.
  std::memset(cp::sInfosPS2, 'N', sizeof cp::sInfosPS2);  // no blank, no zero anywhere
  Put(cp::sInfosPS2, cp::rec::TypeCarte, "00");
  Put(cp::sInfosPS2, cp::rec::CodeProfession, "10");
  std::memset(cp::sInfosCarte, '9', sizeof cp::sInfosCarte);
  cp::ResetVisuel();
  // The holder's record still has title code 01 from SetUp, whose label is now 400 letters.
  // Exactly 99 shows that the text was filled and then cut; the identifier and the date have no
  // long label, so they get an upper bound.
  EXPECT_EQ(cp::IdPorteurNom.size(), 99u);
  EXPECT_EQ(cp::IdCarte.size(), 99u);
  EXPECT_LE(cp::IdPorteurId.size(), 49u);
  EXPECT_LE(cp::Expire.size(), 29u);
  cp::SetData();
  // The 400-letter labels also go through the lines of log 3, where the line writer's bound of 255
  // applies.
  for (const auto& line : cp::Lignes(cp::kDonnees1)) EXPECT_LE(line.size(), 255u);
}

}  // namespace
