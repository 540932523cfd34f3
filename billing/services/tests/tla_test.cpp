// The portable reader's erase, identification and clock services end to end:
// golden requests, the identification's groups and its fallback, every
// reader's identification, and the refusals before the reader is contacted.
#include <cstring>

#include "banc.h"

namespace nkltest {
namespace {

using TLA = Banc;

// ---- erase ------------------------------------------------------------------------

TEST_F(TLA, EraseSendsTheKindOfData) {
  // A null code is sent as twelve blanks, and the identifier is padded to nine characters.
  ASSERT_EQ(NKL_EffacerTLA("CPS1", "LEC1", nullptr, "ID1", "PDT"), 0);
  ASSERT_EQ(echanges(), 1u);
  EXPECT_EQ(requete(0),
            hex("01 04 00 00 06 01 01 01") + segment_defaut() + blancs(12) + texte("ID1") + blancs(6) + texte("PDT"));
  // Only the first three characters of the kind count; the code goes in.
  ASSERT_EQ(NKL_EffacerTLA("CPS1", "LEC1", "1234", "123456789", "BENEFICIAIRES"), 0);
  // The order of the two erases matters: the first request carries the default segment, the second
  // the reader's. The code "1234" is padded to twelve characters, while a nine-character
  // identifier fills its field and touches the kind.
  EXPECT_EQ(requete(1),
            hex("01 04 00 00 06 01 01 01") + segment_lecteur() + texte("1234") + blancs(8) + texte("123456789BEN"));
}

TEST_F(TLA, EraseRefusalsAndFaults) {
  struct Cas {
    // An identifier has one to nine characters, so the empty one, the ten-character one and null
    // are refused. The kind must be known and at least three characters long, and a code, when
    // given, cannot be as short as "12".
    const char *code, *texte, *genre;
    uint16_t statut;
  } refus[] = {
      {nullptr, "ID1", "PD", 0xF802}, {nullptr, "ID1", "XYZ", 0xF802},        {nullptr, "ID1", nullptr, 0xF802},
      {nullptr, "", "PDT", 0xF802},   {nullptr, "1234567890", "TLA", 0xF802}, {nullptr, nullptr, "TLA", 0xF802},
      {"12", "ID1", "TLA", 0xF802},
  };
  for (const Cas& c : refus)
    EXPECT_EQ(NKL_EffacerTLA("CPS1", "LEC1", c.code, c.texte, c.genre), c.statut) << (c.genre ? c.genre : "");
  EXPECT_EQ(echanges(), 0u);

  // The context is 43 bytes long, so a normal answer has 2 + 43 = 45. One byte more is malformed,
  // yet a report padded to 48 is still read and its code 0x42 returned as 0xF042.
  struct Faute {
    const char* nom;
    Bytes reponse;
    uint16_t statut;
  } fautes[] = {
      {"rapport avec contexte", hex("01 42") + segment_lecteur(), 0xF042},
      {"rapport de 48 octets", hex("01 42") + segment_lecteur() + hex("000000"), 0xF042},
      {"rapport court", hex("01 42"), 0xF0FF},  // erase reports carry their context
      {"genre inconnu", hex("05 00") + segment_lecteur(), 0xF0FF},
      {"reponse vide", {}, 0xF0FF},
      {"reponse de 46 octets", hex("00 00") + segment_lecteur() + hex("00"), 0xF0FF},
  };
  for (const Faute& f : fautes) {
    sim.repondre(f.reponse);
    EXPECT_EQ(NKL_EffacerTLA("CPS1", "LEC1", nullptr, "ID1", "TLA"), f.statut) << f.nom;
  }
  // Set after the fault cases, which need to reach the reader. The arguments below are the ones
  // they used, so the refusal can come from this flag alone.
  nkl::etat().bSerieEnCours = true;
  EXPECT_EQ(NKL_EffacerTLA("CPS1", "LEC1", nullptr, "ID1", "TLA"), 0xFF00);
}

// ---- identification ---------------------------------------------------------------

const Bytes kRequeteIdent = hex("01 04 00 00 07 01") + texte("0401") + texte("V1") + repete(0, 6);
const Bytes kIdent30 = zone_group(66, {"TLA00042", "301", "5"});
// The older answer fills two of the seven fields, and its value "201" differs from the "301"
// above, so the two forms cannot be confused.
const Bytes kIdent42 = zone_group(66, {"TLA00042", "201", "", "", "", "", ""});

TEST_F(TLA, IdentifiesOneReader) {
  SortieMono s;
  ASSERT_EQ(NKL_IdentifierTLA("LEC1", "V1", &s.bloc, &s.taille), 0);
  EXPECT_EQ(s.octets(), kIdent30);
  ASSERT_EQ(echanges(), 1u);
  EXPECT_EQ(requete(0), kRequeteIdent);
}

TEST_F(TLA, CodeThirtyFourAsksTheOlderIdentification) {
  // Code 0x22 is 34 in decimal. It is armed for a single answer, so the second request succeeds.
  sim.BillingError("LEC1", 30, 1, 0x22, 0, 1);
  SortieMono s;
  ASSERT_EQ(NKL_IdentifierTLA("LEC1", "V1", &s.bloc, &s.taille), 0);
  EXPECT_EQ(s.octets(), kIdent42);  // group 66 with five more empty fields
  ASSERT_EQ(echanges(), 2u);
  Bytes r42 = kRequeteIdent;
  // The older request differs in byte 4 alone, 01 in place of 07; the version and the padding stay
  // the same.
  r42[4] = 1;
  EXPECT_EQ(requete(1), r42);
}

TEST_F(TLA, IdentificationKeepsItsOutput) {
  struct Cas {
    const char* nom;
    void (*preparer)(Simulateur&);
    // Codes from the reader are added to 0xF000, as 0x15 gives 0xF015; an answer too short to
    // decode gives 0xF0FF, and a status of the exchange itself, 0x0400, is passed on unchanged.
    uint16_t statut;
  } cas[] = {
      {"code du lecteur", [](Simulateur& s) { s.repondre(hex("00 07")); }, 0xF007},
      {"reponse d'un octet", [](Simulateur& s) { s.repondre(hex("00")); }, 0xF0FF},
      {"rapport d'erreur", [](Simulateur& s) { s.BillingError("LEC1", 30, 1, 0x15, 0, 1); }, 0xF015},
      {"identification tronquee", [](Simulateur& s) { s.repondre(hex("00 00") + texte("TLA00042030")); }, 0xF0FF},
      {"pas de reponse", [](Simulateur& s) { s.InjectStatus("Echange", 0x0400, 0, 1); }, 0x0400},
  };
  for (const Cas& c : cas) {
    c.preparer(sim);
    SortieMono s;
    EXPECT_EQ(NKL_IdentifierTLA("LEC1", "V1", &s.bloc, &s.taille), c.statut) << c.nom;
    EXPECT_NE(s.bloc, nullptr) << c.nom;  // allocated before the reader was asked
  }
  // The cast gives both list elements the same type; a bare nullptr would stop the compiler from
  // deducing it. Nine characters are too long for a version.
  for (const char* version : {static_cast<const char*>(nullptr), "123456789"}) {
    SortieMono s;
    EXPECT_EQ(NKL_IdentifierTLA("LEC1", version, &s.bloc, &s.taille), 0xF802);
    // A refused parameter sets the caller's pointer to null, unlike the service that is not
    // started, which leaves it as it was.
    EXPECT_EQ(s.bloc, nullptr);
  }
  SortieMono s;
  EXPECT_EQ(NKL_IdentifierTLA("CPS1", "V1", &s.bloc, &s.taille), 0xF101);  // not a reader slot

  // During a lot series the entry refuses before anything is allocated.
  nkl::etat().bSerieEnCours = true;
  SortieMono serie;
  EXPECT_EQ(NKL_IdentifierTLA("LEC1", "V1", &serie.bloc, &serie.taille), 0xFF00);
  EXPECT_EQ(serie.bloc, nullptr);
  nkl::etat().bSerieEnCours = false;

  // The reader manager unavailable: an empty block to release.
  nkl::etat().usEtatTREMO = 0x8FFF;
  SortieMono t;
  EXPECT_EQ(NKL_IdentifierTLA("LEC1", "V1", &t.bloc, &t.taille), 0x8FFF);
  EXPECT_NE(t.bloc, nullptr);
  // The block exists although its size is zero, so a caller must go by the pointer, not the size,
  // to know whether there is something to release.
  EXPECT_EQ(t.taille, 0u);
  nkl::etat().usEtatTREMO = 0;
}

// The stand-in's own resource "ZRM" and three more on two readers: PAD 1
// (ZRM, CPS1, LEC1), PAD 2 (LEC2).
class TLAPlusieurs : public TLA {
 protected:
  // ZRM shares LEC1's reader on channel 1, while LEC2 gets a reader of its own on channel 2, so
  // several resource names lead to just two readers.
  void preparer() override {
    sim.SetChannel("ZRM", 1, 1, 0);
    sim.BillingShare("ZRM", "LEC1");
    sim.AddResource("LEC2", 0);
    sim.SetChannel("LEC2", 2, 1, 0);
    sim.BillingReader("LEC2", FACTURATION_PROFIL);
  }
};

TEST_F(TLAPlusieurs, IdentifiesEveryReaderOnce) {
  SortieMono s;
  // A null resource name asks for every reader. One exchange per reader is expected, not one per
  // name, and the groups are joined in one block.
  ASSERT_EQ(NKL_IdentifierTLA(nullptr, "V1", &s.bloc, &s.taille), 0);
  EXPECT_EQ(s.octets(), kIdent30 + kIdent30);
  EXPECT_EQ(echanges(), 2u);

  // A reader that does not answer does not stop the others.
  sim.InjectStatus("Echange", 0x0400, 0, 1);
  SortieMono t;
  // The status reports the failure while the block still holds the other reader's group, so output
  // can come with a nonzero status.
  EXPECT_EQ(NKL_IdentifierTLA(nullptr, "V1", &t.bloc, &t.taille), 0x0400);
  EXPECT_EQ(t.octets(), kIdent30);
}

// Uses TEST, without the fixture, so the service has not been started. The values 0x1 and 77 are
// those the output held before the call.
TEST(TLAHorsService, IdentificationNotStartedLeavesTheOutput) {
  SortieMono s;
  EXPECT_EQ(NKL_IdentifierTLA("LEC1", "V1", &s.bloc, &s.taille), 0xF600);
  EXPECT_EQ(s.bloc, reinterpret_cast<void*>(0x1));
  EXPECT_EQ(s.taille, 77u);
}

// ---- clock ------------------------------------------------------------------------

TEST_F(TLA, ReadsAndSetsTheClock) {
  char date[13];
  // Filling the buffer with x makes the string comparison fail if the terminator is not written
  // after the twelve digits.
  std::memset(date, 'x', sizeof date);
  ASSERT_EQ(NKL_LireDateLecteur("LEC1", date), 0);
  EXPECT_STREQ(date, "202401151030");
  EXPECT_EQ(requete(0), hex("03 01 12 12"));

  ASSERT_EQ(NKL_MajDateLecteur("LEC1", "202902282359"), 0);
  EXPECT_EQ(requete(1), hex("03 01 11 11") + texte("202902282359"));
  // Reads the clock back to show that the reader kept the new date, not merely that it accepted
  // the request.
  ASSERT_EQ(NKL_LireDateLecteur("LEC1", date), 0);
  EXPECT_STREQ(date, "202902282359");
}

TEST_F(TLA, ClockRefusalsAndFaults) {
  // In order: thirteen digits, eleven digits, 30 February, hour 24, and a letter among the
  // minutes.
  for (const char* d : {"2024011510300", "20240115103", "202402301030", "202401152430", "2024011510a0"})
    EXPECT_EQ(NKL_MajDateLecteur("LEC1", d), 0xF802) << d;
  EXPECT_EQ(NKL_MajDateLecteur("LEC123456", "202401151030"), 0xF802);
  EXPECT_EQ(NKL_MajDateLecteur("CPS1", "202401151030"), 0xF101);
  EXPECT_EQ(NKL_LireDateLecteur("LEC1", nullptr), 0xF802);
  EXPECT_EQ(echanges(), 0u);

  // Builds a clock answer of 122 bytes with the date at offset 102 and zeros elsewhere, then cuts
  // or extends it. The date ends at byte 114, so at 121 bytes it is intact and the length alone is
  // wrong.
  auto horloge = [](const std::string& date, size_t taille) {
    Bytes b(122, 0);
    std::memcpy(&b[102], date.data(), date.size());
    b.resize(taille);
    return b;
  };
  struct Cas {
    const char* nom;
    // A reader's code counts in a full-length answer as in a two-byte report: both give 0xF009.
    // The letter O in "2024O1151030" checks that the characters are tested as digits.
    Bytes reponse;
    uint16_t statut;
  } cas[] = {
      {"121 octets", horloge("202401151030", 121), 0xF0FF},
      {"123 octets", horloge("202401151030", 123), 0x0010},  // the manager's sizing status
      {"date invalide", horloge("202413151030", 122), 0xF0FF},
      {"heure invalide", horloge("202401152460", 122), 0xF0FF},
      {"date non numerique", horloge("2024O1151030", 122), 0xF0FF},
      {"code du lecteur", hex("00 09") + repete(0, 120), 0xF009},
      {"rapport d'erreur", hex("01 09"), 0xF009},
      {"genre inconnu", hex("07") + repete(0, 121), 0xF0FF},
  };
  for (const Cas& c : cas) {
    sim.repondre(c.reponse);
    char date[13] = "inchange";
    EXPECT_EQ(NKL_LireDateLecteur("LEC1", date), c.statut) << c.nom;
    // On failure the caller's buffer must keep its content, even when the answer held a date that
    // was rejected.
    EXPECT_STREQ(date, "inchange") << c.nom;
  }
  sim.repondre(hex("00 05"));
  EXPECT_EQ(NKL_MajDateLecteur("LEC1", "202401151030"), 0xF005);

  nkl::etat().bSerieEnCours = true;
  // Earlier cases have already exchanged with the reader, so the count is compared with this value
  // and not with zero.
  const uint32_t avant = echanges();
  char date[13] = "inchange";
  EXPECT_EQ(NKL_LireDateLecteur("LEC1", date), 0xFF00);
  EXPECT_EQ(NKL_MajDateLecteur("LEC1", "202401151030"), 0xFF00);
  EXPECT_EQ(echanges(), avant);
}

}  // namespace
}  // namespace nkltest
