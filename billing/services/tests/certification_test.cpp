// The pieces of the certification on rule tables written for them: the
// digest, the table-driven request (constants, the ciphering value, record
// bytes and amounts, the request's own size as a bound), and the certificate
// zones of an answer (exactly the rows the answer names, every record of a
// type, the bounds of the answer received and of the destination).
#include <gtest/gtest.h>

#include <string>

#include "b2.h"
#include "banc_factures.h"
#include "certification.h"
#include "facturation.h"

namespace nkl {
namespace {

using namespace nkltest;

TEST(Condensat, Sha1OfOneBuffer) {
  const std::string abc = "abc";
  Condensat c{};
  ASSERT_EQ(SHA_Condensat(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(abc.data()), 3), c), 0);
  EXPECT_EQ(Bytes(c.begin(), c.end()), korva::test::hex("A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D"));
  // An invoice of 160 bytes or less has no digest: the digest stays zero.
  std::string deux(256, ' ');
  EXPECT_EQ(condensat_facture(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(deux.data()), 160)),
            Condensat{});
  EXPECT_NE(condensat_facture(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(deux.data()), 256)),
            Condensat{});
}

// Answer zones of function 55: row 0 copies 4 answer bytes at the head of the
// certificate area, row 1 adds 1 to an answer byte, rows 2 and 3 copy into
// every "2A" record; function 56 names only the first of rows 4 and 5; rows 6
// and 7 fall outside the answer or the record; rows 8 and 9 copy into "2A"
// records with a value to add, row 8 past the answer's end.
const std::map<int, std::string> kZones = {
    {553,
     "u8:55 u8:0x99 u8:0 u16:4 u16:0\n"
     "u8:56 u8:0x99 u8:1 u16:1 u16:4\n"
     "u8:57 u8:0x99 u8:2 u16:1 u16:6\n"
     "u8:57 u8:0x99 u8:3 u16:1 u16:7\n"
     "u8:58 u8:0x99 u8:4 u16:1 u16:8\n"
     "u8:58 u8:0x99 u8:5 u16:1 u16:9"},
    {554,
     "s8:\"4\" fix:\"  \" u16:1 u16:4 s8:\" \" u16:0\n"
     "s8:\"4\" fix:\"  \" u16:5 u16:1 u8:1 u16:31\n"
     "s8:\"2\" fix:\"2A\" u16:6 u16:2 s8:\" \" u16:40\n"
     "s8:\"2\" fix:\"2A\" u16:8 u16:2 s8:\" \" u16:50\n"
     "s8:\"4\" fix:\"  \" u16:1 u16:2 s8:\" \" u16:0\n"
     "s8:\"4\" fix:\"  \" u16:1 u16:2 s8:\" \" u16:2\n"
     "s8:\"4\" fix:\"  \" u16:9 u16:4 s8:\" \" u16:0\n"
     "s8:\"2\" fix:\"2A\" u16:1 u16:2 s8:\" \" u16:127\n"
     "s8:\"2\" fix:\"2A\" u16:8 u16:4 u8:1 u16:60\n"
     "s8:\"2\" fix:\"2A\" u16:8 u16:2 u8:1 u16:70"},
};

class Certification : public AvecBibliotheque {};

TEST_F(Certification, AnswerZonesGoWhereTheTablesSay) {
  demarrer(kZones);
  const Bytes reponse = Bytes{0} + octets("ABCDEFGHI");  // 10 bytes received
  std::string f = enregistrements({enregistrement('2', 'A'), enregistrement('4', 'A'), enregistrement('2', 'A')});
  std::span<uint8_t> facture(reinterpret_cast<uint8_t*>(f.data()), f.size());
  ASSERT_EQ(usSECURMajCertif(55, '1', 0, facture, reponse), 0);
  const auto r = decouper(f);
  EXPECT_EQ(r[2].substr(96, 4), "ABCD");
  EXPECT_EQ(r[2][127], 'E' + 1);
  EXPECT_EQ(r[0].substr(40, 2), "FG");  // both zones of records of a type, in every such record
  EXPECT_EQ(r[0].substr(50, 2), "HI");
  EXPECT_EQ(r[2].substr(40, 2), "FG");
  EXPECT_EQ(r[2].substr(50, 2), "HI");
  EXPECT_EQ(r[1].substr(40, 12), std::string(12, ' '));
  // Exactly the one row the answer row names.
  ASSERT_EQ(usSECURMajCertif(56, '1', 1, facture, reponse), 0);
  EXPECT_EQ(decouper(f)[2].substr(96, 4), "ABCD");
  // Outside the answer received, outside the record; no answer row.
  EXPECT_EQ(usSECURMajCertif(57, '1', 2, facture, reponse), 0xF0FF);
  EXPECT_EQ(usSECURMajCertif(57, '2', 3, facture, reponse), 0xF0FF);
  EXPECT_EQ(usSECURMajCertif(47, '1', 3, facture, reponse), 0xFFFF);
  // A record zone with a value to add copies its whole length, so the whole
  // length must lie in the answer: 4 bytes from offset 8 of 10 do not.
  EXPECT_EQ(usSECURMajCertif(58, '1', 4, facture, reponse), 0xF0FF);
  EXPECT_EQ(decouper(f)[0].substr(60, 4), std::string(4, ' '));
  ASSERT_EQ(usSECURMajCertif(58, '1', 5, facture, reponse), 0);
  EXPECT_EQ(decouper(f)[0].substr(70, 2), "HI");
  EXPECT_EQ(decouper(f)[2].substr(70, 2), "HI");
}

TEST_F(Certification, RequestZonesOfAReaderThatCertifiesAlone) {
  demarrer();
  // Mode '4': no card part; blanks for the ciphering value give 0xFF.
  const std::string f = enregistrement('2', 'A', {{1, "000004217"}}) + enregistrement('5', 'A', {{1, "000000005"}});
  RequeteCertification q;
  q.mode = '4';
  q.genre = '2';
  q.facture = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(f.data()), f.size());
  q.valeur = {' ', ' ', ' ', ' '};
  q.condensat.fill(0xAB);
  std::vector<uint8_t> requete(170, 0xEE);
  uint16_t lg = 0;
  uint8_t type = 0;
  ASSERT_EQ(usLECMEFMsgFSE(q, requete, lg, type), 0);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(
      Bytes(requete.begin(), requete.begin() + lg),
      korva::test::hex("03 01 2E 2E 01 06 FF FF FF FF") + octets("000004217") + octets("0000000,05") + Bytes(20, 0xAB));
  // A request that the zones would overflow is refused.
  std::vector<uint8_t> court(30, 0);
  EXPECT_EQ(usLECMEFMsgFSE(q, court, lg, type), 0xFFFF);
  // A mode that certifies nothing.
  q.mode = '0';
  EXPECT_EQ(usLECMEFMsgFSE(q, requete, lg, type), 0xFFFF);
}

TEST_F(Certification, TheFirstRequestZoneTakesOnlyAConstant) {
  // The first zone of a request is the constant before the card part: a
  // first zone of another source adds nothing, the later zones go on.
  const std::string f = enregistrement('2', 'A', {{1, "000004217"}}) + enregistrement('5', 'A', {{1, "000000005"}});
  const std::string suite =
      "s8:\"0\" fix:\"  \" u16:0 u16:1 u16:0x31 u16:0\n"
      "s8:\"1\" fix:\"  \" u16:0 u16:4 u16:0 u16:0\n"
      "s8:\"2\" fix:\"2A\" u16:1 u16:9 u16:0 u16:0\n"
      "s8:\"2\" fix:\"5A\" u16:1 u16:9 u16:0x33 u16:0\n"
      "s8:\"3\" fix:\"  \" u16:0 u16:20 u16:0 u16:0";
  for (const char* premiere :
       {"s8:\"1\" fix:\"  \" u16:0 u16:4 u16:0 u16:0", "s8:\"2\" fix:\"2A\" u16:1 u16:9 u16:0 u16:0",
        "s8:\"3\" fix:\"  \" u16:0 u16:20 u16:0 u16:0"}) {
    demarrer({{551, "s8:\".\" u8:0x99 u8:1 u16:6 u16:0"}, {552, std::string(premiere) + "\n" + suite}});
    RequeteCertification q;
    q.mode = '4';
    q.genre = '2';
    q.facture = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(f.data()), f.size());
    q.valeur = {' ', ' ', ' ', ' '};
    q.condensat.fill(0xAB);
    std::vector<uint8_t> requete(170, 0xEE);
    uint16_t lg = 0;
    uint8_t type = 0;
    ASSERT_EQ(usLECMEFMsgFSE(q, requete, lg, type), 0) << premiere;
    EXPECT_EQ(
        Bytes(requete.begin(), requete.begin() + lg),
        korva::test::hex("03 01 2E 2E 06 FF FF FF FF") + octets("000004217") + octets("0000000,05") + Bytes(20, 0xAB))
        << premiere;
    ASSERT_EQ(NKL_TermLIB(), 0);
    demarree_ = false;
  }
}

}  // namespace
}  // namespace nkl
