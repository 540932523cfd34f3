// Reader-side ciphering through the simulated reader (which ciphers by XOR
// 0x5A): the requests key by key (golden bytes), the ciphered bytes written
// back and the certificate fields, a round trip back to the clear invoice,
// the keys the DUV flag leaves out, chunks of 1000 bytes, the reader's faults,
// and the clear bytes kept out of the trace.
#include <gtest/gtest.h>

#include <korva/test_support.h>

#include <string>

#include "billsvc.h"
#include "chiffrement.h"
#include "installation.h"
#include "script_bridge.h"
#include "simulateur.h"

namespace nkl {
namespace {

using korva::test::Bytes;
using korva::test::hex;

Bytes texte(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Records "2A", "4 " and "5A" in clear.
Bytes facture() {
  std::string f(3 * 128, '.');
  auto mettre = [&f](size_t o, const std::string& t) { f.replace(o, t.size(), t); };
  mettre(0, "2");
  mettre(35, "A");
  mettre(10, "ABCDE");
  mettre(20, "FGH");
  mettre(60, "abcd");
  mettre(128, "4");
  mettre(128 + 35, " ");
  mettre(128 + 40, "IJKLMNOP");
  mettre(256, "5Q");
  mettre(256 + 2, "R");
  mettre(256 + 35, "A");
  return Bytes(f.begin(), f.end());
}

class Chiffrement : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.pret());
    sim.Reset();
    sim.lecteur("CPS1", "LEC1", 1, 0);
  }
  void demarrer(const std::string& source = "") {
    if (!source.empty()) {
      ASSERT_TRUE(inst.fabriquer("tablebin.nkl", source));
    }
    ASSERT_EQ(NKL_InitLIB(), 0);
    sim.LogClear();
  }
  void TearDown() override { NKL_TermLIB(); }
  std::string majVersion() {
    std::string t;
    static_cast<void>(usJSAppelerTexte("CHIF_DerniereMajVersion", {}, t));
    return t;
  }
  nkltest::Installation inst;
  nkltest::Simulateur sim;
};

TEST_F(Chiffrement, KeysRequestsAndTheInvoiceWrittenBack) {
  demarrer();
  Bytes f = facture();
  std::array<uint8_t, 4> valeur{};
  uint8_t chiffree = 1;
  ASSERT_EQ(usCHIFFacture("LEC1", '1', f, 1, 0, valeur, chiffree), 0);
  EXPECT_EQ(chiffree, 1);
  // Key 0x11: the ranges 10 and 20 of the "2A" record and 40 of the "4 "
  // record, in one part; key 0x22 is the DUV's and takes no part; key 0x33
  // (the "5A" record from 1) is the last part.
  ASSERT_EQ(sim.LogCount(), 2u);
  EXPECT_EQ(sim.requete(0), hex("03 01 34 34 01 11") + texte("ABCDEFGHIJKLMNOP"));
  EXPECT_EQ(sim.requete(1), hex("03 01 34 34 02 33") + texte("QR"));
  EXPECT_EQ(Bytes(valeur.begin(), valeur.end()), texte("1234"));
  // Ciphered bytes at their places; the certificate: answer bytes 1 to 4 at
  // 100 of the "2A" record, its value byte 'P' (an FSE, DUV not ciphered) at 110.
  Bytes attendu = facture();
  for (size_t o : {10, 11, 12, 13, 14, 20, 21, 22, 128 + 40, 128 + 41, 128 + 42, 128 + 43, 128 + 44, 128 + 45, 128 + 46,
                   128 + 47, 256 + 1, 256 + 2})
    attendu[o] ^= 0x5A;
  std::copy_n("1234", 4, attendu.begin() + 100);
  attendu[110] = 'P';
  EXPECT_EQ(f, attendu);
  EXPECT_EQ(majVersion(), "384,49,17,5,51,2");  // length, mode '1', then each key with bytes and its version

  // A second ciphering (mode '3': no certificate field applies) gives the
  // clear bytes back.
  ASSERT_EQ(usCHIFFacture("LEC1", '3', f, 1, 0, valeur, chiffree), 0);
  Bytes clair = facture();
  std::copy_n("1234", 4, clair.begin() + 100);
  clair[110] = 'P';
  EXPECT_EQ(f, clair);

  // With the DUV ciphered, its key takes part (range 60 of the "2A" record).
  sim.LogClear();
  f = facture();
  ASSERT_EQ(usCHIFFacture("LEC1", '3', f, 1, 1, valeur, chiffree), 0);
  ASSERT_EQ(sim.LogCount(), 3u);
  EXPECT_EQ(sim.requete(1), hex("03 01 34 34 01 22") + texte("abcd"));
  EXPECT_EQ(majVersion(), "384,51,17,5,34,7,51,2");
  // The securing mode '5' is refused by the version script; a result of
  // 65536 (mode '6') is no success either.
  EXPECT_EQ(usCHIFFacture("LEC1", '5', f, 1, 0, valeur, chiffree), 21);
  EXPECT_EQ(usCHIFFacture("LEC1", '6', f, 1, 0, valeur, chiffree), 0xFFFF);

  // Mode '4': the version script writes the key versions into the invoice
  // in place ("V", then key 0x11's 5 and key 0x33's 2).
  f = facture();
  ASSERT_EQ(usCHIFFacture("LEC1", '4', f, 1, 0, valeur, chiffree), 0);
  EXPECT_EQ(Bytes(f.begin() + 120, f.begin() + 123), texte("V52"));
  EXPECT_EQ(f[119], '.');
  EXPECT_EQ(f[123], '.');
}

TEST_F(Chiffrement, AKeyScriptFailureFailsTheCall) {
  demarrer();
  // For a DRE the script fails on the last key (0x33): the call fails, no
  // byte goes to the reader and the invoice stays as it was.
  Bytes f = facture();
  std::array<uint8_t, 4> valeur{};
  uint8_t chiffree = 1;
  EXPECT_EQ(usCHIFFacture("LEC1", '1', f, 2, 0, valeur, chiffree), 0xFFFF);
  EXPECT_EQ(sim.LogCount(), 0u);
  EXPECT_EQ(f, facture());
}

TEST_F(Chiffrement, ReaderFaults) {
  demarrer();
  std::array<uint8_t, 4> valeur{};
  // The reader cannot cipher: not ciphered, no error, the invoice unchanged.
  sim.BillingError("LEC1", 52, 1, 0x22, 0, 1);
  Bytes f = facture();
  uint8_t chiffree = 1;
  ASSERT_EQ(usCHIFFacture("LEC1", '1', f, 1, 0, valeur, chiffree), 0);
  EXPECT_EQ(chiffree, 0);
  EXPECT_EQ(f, facture());
  // Another error report is the reader's code.
  sim.BillingError("LEC1", 52, 1, 0x31, 0, 1);
  chiffree = 1;
  EXPECT_EQ(usCHIFFacture("LEC1", '1', f, 1, 0, valeur, chiffree), 0xF031);
  EXPECT_EQ(f, facture());
  // An abort by the reader: the same message once more, nothing marked.
  sim.InjectStatus("Echange", 0x0040, 0, 1);
  const uint32_t avant = sim.CallCount("Echange");
  ASSERT_EQ(usCHIFFacture("LEC1", '3', f, 1, 0, valeur, chiffree), 0);
  EXPECT_EQ(sim.CallCount("Echange") - avant, 3u);
  // Twice: returned.
  sim.InjectStatus("Echange", 0x0040, 0, 2);
  EXPECT_EQ(usCHIFFacture("LEC1", '3', f, 1, 0, valeur, chiffree), 0x0040);
  // An answer with more bytes than were sent is refused.
  sim.repondre(hex("00 01 02 03"));
  EXPECT_EQ(usCHIFFacture("LEC1", '3', f, 1, 0, valeur, chiffree), 0xF0FF);
  // Nothing to cipher: no session, the flag as given.
  Bytes rien(256, 'z');
  const uint32_t sessions = sim.CallCount("OuvrirSession");
  chiffree = 1;
  EXPECT_EQ(usCHIFFacture("LEC1", '1', rien, 1, 0, valeur, chiffree), 0);
  EXPECT_EQ(chiffree, 1);
  EXPECT_EQ(sim.CallCount("OuvrirSession"), sessions);
  EXPECT_EQ(usCHIFFacture("LEC1", '1', {}, 1, 0, valeur, chiffree), 0xF802);
}

TEST_F(Chiffrement, LargeKeysGoInChunks) {
  // Key 0x44: 25 "9Z" records of 100 bytes each (2500 bytes); key 0x55: 10
  // bytes of each record (250), the last.
  const std::string src = inst.source("tablebin.nkl");
  const size_t d = src.find("table 610\n"), e = src.find("table 613\n");
  demarrer(src.substr(0, d) +
           "table 610\nu8:0x44 u16:1 u8:3 u8:0 u8:1\nu8:0x55 u16:1 u8:3 u8:0 u8:1\n"
           "table 611\nfix:\"9Z\" u8:1\nfix:\"9Z\" u8:1\n"
           "table 612\nu8:0 u8:100\nu8:110 u8:10\n" +
           src.substr(e));
  std::string s;
  for (int i = 0; i < 25; ++i) {
    std::string r(128, static_cast<char>('a' + i % 26));
    r[0] = '9';
    r[35] = 'Z';
    s += r;
  }
  Bytes f(s.begin(), s.end());
  std::array<uint8_t, 4> valeur{};
  uint8_t chiffree = 1;
  ASSERT_EQ(usCHIFFacture("LEC1", '3', f, 1, 0, valeur, chiffree), 0);
  ASSERT_EQ(sim.LogCount(), 4u);
  const size_t attendu[] = {6 + 1000, 6 + 1000, 6 + 500, 6 + 250};
  for (uint32_t i = 0; i < 4; ++i) {
    const Bytes r = sim.requete(i);
    EXPECT_EQ(r.size(), attendu[i]) << i;
    EXPECT_EQ(r[4], i < 3 ? 1 : 2) << i;
    EXPECT_EQ(r[5], i < 3 ? 0x44 : 0x55) << i;
  }
  EXPECT_EQ(f[5 * 128 + 50], ('a' + 5) ^ 0x5A);

  // A last key of more than 1000 bytes goes in parts without a last one: no
  // last answer, so a certificate field taken from it cannot be written.
  ASSERT_EQ(NKL_TermLIB(), 0);
  demarrer(src.substr(0, d) +
           "table 610\nu8:0x44 u16:1 u8:3 u8:0 u8:1\ntable 611\nfix:\"9Z\" u8:1\n"
           "table 612\nu8:0 u8:100\n" +
           src.substr(e));
  f.assign(s.begin(), s.end());
  valeur = {9, 9, 9, 9};
  EXPECT_EQ(usCHIFFacture("LEC1", '3', f, 1, 0, valeur, chiffree), 0);  // mode '3' takes nothing from the answer
  EXPECT_EQ(Bytes(valeur.begin(), valeur.end()), Bytes(4, 0));
  for (uint32_t i = 0; i < sim.LogCount(); ++i) EXPECT_EQ(sim.requete(i)[4], 1) << i;
  f.assign(s.begin(), s.end());
  EXPECT_EQ(usCHIFFacture("LEC1", '1', f, 1, 0, valeur, chiffree), 0xFFFF);
}

TEST_F(Chiffrement, ClearBytesStayOutOfTheTrace) {
  demarrer();
  korva::test::TempDir dir;
  const std::string trace = dir / "trace.txt";
  for (uint16_t sm = 0; sm <= 11; ++sm) ASSERT_EQ(NKL_InitTrace(trace.c_str(), "a", sm, 2), 0);
  Bytes f = facture();
  std::array<uint8_t, 4> valeur{};
  uint8_t chiffree = 1;
  ASSERT_EQ(usCHIFFacture("LEC1", '1', f, 1, 0, valeur, chiffree), 0);
  for (uint16_t sm = 0; sm <= 11; ++sm) NKL_InitTrace(trace.c_str(), "a", sm, 0);
  const std::string t = korva::test::read_text(trace);
  EXPECT_FALSE(t.empty());
  EXPECT_EQ(t.find("ABCDE"), std::string::npos);
  EXPECT_EQ(t.find("IJKLMNOP"), std::string::npos);
}

}  // namespace
}  // namespace nkl
