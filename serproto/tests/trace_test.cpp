// Exchange trace: exact text of dumps and entry/exit lines, file naming and
// modes, masking of codes.
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <korva/crc16.h>

#include "inner_fixture.h"

namespace ut {
namespace {

using SerprotoTrace = Repertoire;
using Octets = std::vector<uint8_t>;

std::string Blancs(std::size_t n) { return std::string(n, ' '); }

void Dump(const char* titre, const Octets& o) { sp::vTR_Dump(titre, o.data(), static_cast<int16_t>(o.size())); }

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

TEST_F(SerprotoTrace, CodesAreMaskedInVerifyChangeAndUnblock) {
  const Octets code = {0x31, 0x32, 0x33, 0x34, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Cas {
    uint8_t cla, ins;
    bool masque;
  };
  const Cas cas[] = {{0xA0, 0x20, true}, {0xA0, 0x24, true}, {0x80, 0x2C, true}, {0xA0, 0xB0, false}};
  for (const auto& c : cas) {
    const Octets bloc = BlocCarte(c.cla, c.ins, code);
    vTR_OpenTrace();
    Dump("Caracteres emis", bloc);
    // The same block read as a header and the rest.
    const std::span<const uint8_t> entete(bloc.data(), 3);
    sp::TR_DumpBloc("Caracteres recus ", {}, bloc.data(), 3);
    sp::TR_DumpBloc("Caracteres recus ", entete, bloc.data() + 3, static_cast<int16_t>(bloc.size() - 3));
    vTR_CloseTrace();
    const std::string texte = lire(sp::NomTraceCourant());
    EXPECT_EQ(texte.find("31 32 33 34") == std::string::npos, c.masque) << int(c.ins);
    EXPECT_EQ(texte.find("1234") == std::string::npos, c.masque) << int(c.ins);
    EXPECT_EQ(texte.find("**") != std::string::npos, c.masque) << int(c.ins);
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
    Dump("Caracteres emis", *b);
    const std::span<const uint8_t> entete(b->data(), 3);
    sp::TR_DumpBloc("Caracteres recus ", {}, b->data(), 3);
    sp::TR_DumpBloc("Caracteres recus ", entete, b->data() + 3, static_cast<int16_t>(b->size() - 3));
  }
  // A card message after them shows its bytes again.
  Dump("Caracteres emis", BlocI(0x48, {0x00, 0x00, 0x11}));
  vTR_CloseTrace();
  const std::string texte = lire(sp::NomTraceCourant());
  EXPECT_EQ(texte.find("4711"), std::string::npos) << texte;
  EXPECT_EQ(texte.find("34 37 31 31"), std::string::npos) << texte;
  EXPECT_EQ(texte.find("03 01 14 14"), std::string::npos) << texte;
  EXPECT_NE(texte.find("[00]  0F 40 3E ** **"), std::string::npos) << texte;
  EXPECT_NE(texte.find("[00]  0F 10 2E ** **"), std::string::npos) << texte;
  EXPECT_NE(texte.find("[00]  0F 48 03 00 00 11"), std::string::npos) << texte;
}

}  // namespace
}  // namespace ut
