// Exchange trace: exact text of dumps and entry/exit lines, file naming and
// modes, masking of codes.
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <korva/crc16.h>

#include "hex_dump.h"
#include "inner_fixture.h"

namespace ut {
namespace {

using serproto_test::DumpsJoints;
using SerprotoTrace = Repertoire;
using Octets = std::vector<uint8_t>;

std::string Blancs(std::size_t n) { return std::string(n, ' '); }

void Dump(const char* titre, const Octets& o) { sp::vTR_Dump(titre, o.data(), static_cast<int16_t>(o.size())); }

// A whole link block dumped as the port layer does it.
void DumpBloc(const char* titre, const Octets& o) {
  sp::TR_DumpBloc(titre, {}, o.data(), static_cast<int16_t>(o.size()));
}

// The same block read as its header, then the rest.
void DumpRecu(const Octets& o) {
  const std::span<const uint8_t> entete(o.data(), 3);
  sp::TR_DumpBloc("Caracteres recus ", {}, o.data(), 3);
  sp::TR_DumpBloc("Caracteres recus ", entete, o.data() + 3, static_cast<int16_t>(o.size() - 3));
}

TEST_F(SerprotoTrace, DumpRowsAndNesting) {
  vTR_OpenTrace();
  Dump("Caracteres emis", {0x41, 0x0D, 0x7E});
  sp::vTR_Dump("Titre", nullptr, 5);
  Dump("Titre", {});
  Octets seize(16);
  for (int i = 0; i < 16; ++i) seize[i] = static_cast<uint8_t>(0x1F + i * 6);  // 0x1F .. 0x7D
  vTR_TraceIn("f");
  Dump("T", seize);
  Octets dixSept(seize);
  dixSept.push_back(0x7F);
  Dump("T", dixSept);
  vTR_TraceOutErr("f");
  vTR_TraceOut("g");  // already at level 0
  vTR_Trace("n=%d", 5);
  vTR_TraceIn(std::string(491, 'x').c_str());  // no line, one level deeper
  vTR_Trace("x");
  vTR_CloseTrace();
  const std::string ligne16 = " 1F 25 2B 31 37 3D 43 49 4F 55 5B 61 67 6D 73 79\t.%+17=CIOU[agmsy";
  const std::string attendu = "\nCaracteres emis [00]  41 0D 7E" + Blancs(39) + "\tA.~" + "\nTitre: Longueur = 0 " +
                              "\nTitre: Longueur = 0 " + "\nf=> IN" + "\n\tT [00] " + ligne16 + "\n\tT [00] " +
                              ligne16 + "\n\tT [16]  7F" + Blancs(45) + "\t." + "\nf=> OUT - ERREUR" + "\ng=> OUT" +
                              "\nn=5" + "\n\tx";
  EXPECT_EQ(lire(sp::NomTraceCourant()), attendu);
}

// A count above 32767 arrives negative in its signed 16 bits: it is read as
// the unsigned count it stands for, the whole dump written.
TEST_F(SerprotoTrace, CountReadAsUnsigned) {
  Octets grand(32769, 0x41);
  vTR_OpenTrace();
  sp::vTR_Dump("T", grand.data(), static_cast<int16_t>(-32767));
  vTR_CloseTrace();
  const std::string texte = lire(sp::NomTraceCourant());
  EXPECT_EQ(std::count(texte.begin(), texte.end(), '\n'), 2049);
  EXPECT_NE(texte.find("\nT [32768]  41" + Blancs(45) + "\tA"), std::string::npos);
}

TEST_F(SerprotoTrace, NamingOpeningAndModes) {
  sp::vTR_InitTrace(0, 0);  // named even before any opening; no file yet
  EXPECT_FALSE(std::filesystem::exists("CR_PS000.TXT"));
  sp::vTR_InitTrace(1, 1);
  ecrire("CR_PS101.TXT", "old");
  vTR_OpenTrace();  // empties the file of the current name
  vTR_Trace("a");
  vTR_OpenTrace();  // already open: nothing happens
  vTR_Trace("b");
  sp::vTR_InitTrace(2, 12);  // continues in CR_PS212.TXT
  vTR_Trace("c");
  vTR_CloseTrace();
  vTR_Trace("lost");
  EXPECT_EQ(lire("CR_PS101.TXT"), "\na\nb");
  EXPECT_EQ(lire("CR_PS212.TXT"), "\nc");
  struct stat st {};
  ASSERT_EQ(stat("CR_PS212.TXT", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat("CR_PS101.TXT", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A link in place of the trace file is not followed.
  std::filesystem::create_symlink("cible", "CR_PS103.TXT");
  sp::vTR_InitTrace(1, 3);
  vTR_OpenTrace();
  vTR_Trace("z");
  vTR_CloseTrace();
  EXPECT_FALSE(std::filesystem::exists("cible"));
}

// Two processes keeping the trace of one directory: the second one's
// opening empties the file while the first writes on. The first's lines go
// to the end of what is there, never to its old offset behind a run of NUL
// bytes.
TEST_F(SerprotoTrace, EmptiedByAnotherProcessLeavesNoHole) {
  vTR_OpenTrace();
  const std::string ligne(100, 'a');
  for (int i = 0; i < 200; ++i) vTR_Trace("%s", ligne.c_str());  // 20 kB, most of it on disk already
  ASSERT_EQ(truncate(sp::NomTraceCourant().c_str(), 0), 0);      // as the other process's opening does
  vTR_Trace("fin");
  vTR_CloseTrace();
  const std::string texte = lire(sp::NomTraceCourant());
  EXPECT_EQ(texte.find('\0'), std::string::npos) << texte.size() << " bytes";
  EXPECT_EQ(texte.substr(texte.size() - 4), "\nfin");
  EXPECT_LT(texte.size(), 20000u);
}

// A card command of the reader message inside a first information block.
Octets BlocCarte(uint8_t cla, uint8_t ins, const Octets& donnees) {
  Octets inf = {0x00, 0x01, 0x00, 0x00, cla, ins, 0x00, 0x00, static_cast<uint8_t>(donnees.size())};
  inf.insert(inf.end(), donnees.begin(), donnees.end());
  Octets b = {0x0F, 0x40, static_cast<uint8_t>(inf.size())};
  b.insert(b.end(), inf.begin(), inf.end());
  const uint16_t crc = korva::crc16_link(b);
  b.push_back(static_cast<uint8_t>(crc));
  b.push_back(static_cast<uint8_t>(crc >> 8));
  return b;
}

// Whatever the card command, its data never shows: codes of VERIFY, CHANGE
// and UNBLOCK as much as the data of any other command. The reader header
// and the command's header show.
TEST_F(SerprotoTrace, CodesAreMaskedInVerifyChangeAndUnblock) {
  const Octets code = {0x31, 0x32, 0x33, 0x34, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Cas {
    uint8_t cla, ins;
    const char* entete;
  };
  const Cas cas[] = {{0xA0, 0x20, "0F 40 11 00 01 00 00 A0 20 00 00 08 ** **"},
                     {0xA0, 0x24, "0F 40 11 00 01 00 00 A0 24 00 00 08 ** **"},
                     {0x80, 0x2C, "0F 40 11 00 01 00 00 80 2C 00 00 08 ** **"},
                     {0xA0, 0xD6, "0F 40 11 00 01 00 00 A0 D6 00 00 08 ** **"}};
  for (const auto& c : cas) {
    const Octets bloc = BlocCarte(c.cla, c.ins, code);
    vTR_OpenTrace();
    DumpBloc("Caracteres emis", bloc);
    vTR_CloseTrace();
    const std::string texte = lire(sp::NomTraceCourant());
    EXPECT_EQ(DumpsJoints(texte).find("31 32 33 34"), std::string::npos) << int(c.ins);
    EXPECT_EQ(DumpsJoints(texte).find("1234"), std::string::npos) << int(c.ins);
    EXPECT_NE(texte.find(c.entete), std::string::npos) << texte;
  }
}

// A billing request: header, PAD and LAD, the 43-byte card context, then the
// 12-byte cardholder-code block (code "4711", blanks), then the rest. Such
// messages are no card dialogue (first byte not 0x00): their blocks show the
// header only, in both directions and for every block of a chained message.
Octets BlocI(uint8_t pcb, const Octets& inf) {
  Octets b = {0x0F, pcb, static_cast<uint8_t>(inf.size())};
  b.insert(b.end(), inf.begin(), inf.end());
  const uint16_t crc = korva::crc16_link(b);
  b.push_back(static_cast<uint8_t>(crc));
  b.push_back(static_cast<uint8_t>(crc >> 8));
  return b;
}

TEST_F(SerprotoTrace, BillingRequestsShowTheirHeaderOnly) {
  Octets requete = {0x03, 0x01, 0x14, 0x14, 0x01, 0x01};
  requete.resize(6 + 43, 0x00);
  for (const char c : std::string("4711        ")) requete.push_back(static_cast<uint8_t>(c));
  requete.push_back(0x01);
  Octets suite(300, 0x00);  // a chained request: the code in the first block, more data after
  std::copy(requete.begin(), requete.end(), suite.begin());
  for (std::size_t i = 200; i + 4 <= suite.size(); i += 4) std::copy_n(requete.begin() + 49, 4, suite.begin() + i);
  const Octets unique = BlocI(0x40, requete);
  const Octets premier = BlocI(0x60, Octets(suite.begin(), suite.begin() + 254));
  const Octets dernier = BlocI(0x10, Octets(suite.begin() + 254, suite.end()));
  vTR_OpenTrace();
  for (const Octets* b : {&unique, &premier, &dernier}) {
    DumpBloc("Caracteres emis", *b);
    DumpRecu(*b);
  }
  // A card message after them shows its header again.
  DumpBloc("Caracteres emis", BlocI(0x48, {0x00, 0x00, 0x11}));
  vTR_CloseTrace();
  const std::string texte = lire(sp::NomTraceCourant());
  const std::string joint = DumpsJoints(texte);
  EXPECT_EQ(joint.find("4711"), std::string::npos) << texte;
  EXPECT_EQ(joint.find("34 37 31 31"), std::string::npos) << texte;
  EXPECT_EQ(joint.find("03 01 14 14"), std::string::npos) << texte;
  EXPECT_NE(texte.find("[00]  0F 40 3E ** **"), std::string::npos) << texte;
  EXPECT_NE(texte.find("[00]  0F 10 2E ** **"), std::string::npos) << texte;
  EXPECT_NE(texte.find("[00]  0F 48 03 00 00 11"), std::string::npos) << texte;
}

// The answers: a billing answer starts with 0x00 as a card answer does, yet
// belongs to the billing request it answers and shows its block headers
// only. Card answers show their header (status, presence, counter) and the
// card's status word, never their data: a session key given by GET RESPONSE
// after a key deciphering (84 3E), the ATR of a power-on, a long record read
// in a chained answer. The link's control blocks show whole.
TEST_F(SerprotoTrace, AnswersShowTheirHeaderAndStatusWordOnly) {
  const std::string nom = "MARTIN SOPHIE";
  Octets facturation = {0x03, 0x01, 0x21, 0x00};  // a billing request, no code
  Octets reponseFacturation = {0x00, 0x00, 0x0E};
  for (const char c : nom) reponseFacturation.push_back(static_cast<uint8_t>(c));
  reponseFacturation.insert(reponseFacturation.end(), {0x01, 0x85, 0x12, 0x34, 0x56});  // the patient's number

  Octets dechiffre = {0x00, 0x01, 0x00, 0x07, 0x84, 0x3E, 0x00, 0x01, 0x60};
  dechiffre.resize(9 + 0x60, 0xC3);  // the ciphered key
  const Octets cle = {0x5A, 0x17, 0xE2, 0x9C, 0x4B, 0x80, 0x3D, 0x66};
  Octets reponseCle = {0x00, 0x03, 0x07};
  reponseCle.insert(reponseCle.end(), cle.begin(), cle.end());
  reponseCle.insert(reponseCle.end(), {0x90, 0x00});

  Octets lecture = {0x00, 0x01, 0x01, 0x07, 0xA0, 0xB2, 0x01, 0x04, 0x00};
  Octets enregistrement(256 + 5);  // 00 03 07, 256 bytes of the record, 90 00
  for (std::size_t i = 0; i < enregistrement.size(); ++i) enregistrement[i] = static_cast<uint8_t>(0x41 + i % 26);
  enregistrement[0] = 0x00;
  enregistrement[1] = 0x03;
  enregistrement[2] = 0x07;
  enregistrement[259] = 0x91;
  enregistrement[260] = 0x08;

  vTR_OpenTrace();
  DumpBloc("Caracteres emis", BlocI(0x40, facturation));
  DumpRecu(BlocI(0x40, reponseFacturation));
  DumpBloc("Caracteres emis", BlocI(0x40, dechiffre));
  DumpRecu(BlocI(0x40, {0x00, 0x03, 0x07, 0x61, 0x08}));
  DumpBloc("Caracteres emis", BlocI(0x50, {0x00, 0x01, 0x01, 0x07, 0xA0, 0xC0, 0x00, 0x00, 0x08}));
  DumpRecu(BlocI(0x50, reponseCle));
  DumpBloc("Caracteres emis", BlocI(0x40, lecture));
  DumpRecu(BlocI(0x60, Octets(enregistrement.begin(), enregistrement.begin() + 254)));
  DumpBloc("Caracteres emis", {0x0F, 0x80, 0x00, 0x00, 0x00});  // an acknowledgement: shows whole
  DumpRecu(BlocI(0x10, Octets(enregistrement.begin() + 254, enregistrement.end())));
  DumpBloc("Caracteres emis", BlocI(0x40, {0x00, 0x01, 0x14}));
  DumpRecu(BlocI(0x40, {0x00, 0x03, 0x08, 0x3B, 0x65, 0x00, 0x00}));  // ATR bytes
  vTR_CloseTrace();
  const std::string texte = lire(sp::NomTraceCourant());

  const std::string joint = DumpsJoints(texte);
  EXPECT_EQ(joint.find("MARTIN"), std::string::npos) << texte;
  EXPECT_EQ(joint.find("4D 41 52"), std::string::npos) << texte;
  EXPECT_EQ(joint.find("12 34 56"), std::string::npos) << texte;
  EXPECT_EQ(joint.find("5A 17 E2"), std::string::npos) << texte;
  EXPECT_EQ(joint.find("C3 C3"), std::string::npos) << texte;
  EXPECT_EQ(joint.find("41 42 43"), std::string::npos) << texte;
  EXPECT_EQ(joint.find("ABC"), std::string::npos) << texte;
  EXPECT_EQ(joint.find("3B 65"), std::string::npos) << texte;
  const char* montres[] = {
      "Caracteres emis [00]  0F 40 04 ** ** ** ** ** **",                 // billing request
      "Caracteres recus  [00]  ** ** ** ** ** ** ** ** ** ** ** ** **",   // billing answer, after its header
      "Caracteres emis [00]  0F 40 69 00 01 00 07 84 3E 00 01 60 ** **",  // key deciphering
      "Caracteres recus  [00]  00 03 07 61 08 ** **",                     // its answer: header, status word
      "Caracteres emis [00]  0F 50 09 00 01 01 07 A0 C0 00 00 08 ** **",  // GET RESPONSE
      "Caracteres recus  [00]  00 03 07 ** ** ** ** ** ** ** ** 90 00 ** **",
      "Caracteres emis [00]  0F 80 00 00 00",
      "Caracteres recus  [00]  ** ** ** ** ** 91 08 ** **",  // last block of a chained answer: the status word
      "Caracteres emis [00]  0F 40 03 00 01 14 ** **",
      "Caracteres recus  [00]  00 03 08 ** ** ** ** ** **",
  };
  for (const char* m : montres) EXPECT_NE(texte.find(m), std::string::npos) << m << "\n" << texte;
}

}  // namespace
}  // namespace ut
