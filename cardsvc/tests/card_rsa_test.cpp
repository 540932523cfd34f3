// Computation with the card's private keys: key file choice, key length,
// chunks, and the result checked with the library's own public-key RSA.
#include "card_support.h"
#include "cardsvc_crypto.h"

using namespace cardtest;

namespace {

class PrivateKey : public CardTest {
 public:
  // result^e mod n, with the card's public key of file fid.
  Bytes undo(uint16_t fid, const Bytes& result) {
    uint8_t n[256], e[8];
    uint16_t nl = sizeof n, el = sizeof e;
    EXPECT_EQ(SIM_TremoCardPublicKey("ZRM", fid, n, &nl, e, &el), 0);
    Bytes out(nl);
    EXPECT_EQ(ZRM(ZRM_CalculRSA2)(result.data(), e, el, n, nl, out.data()), 0);
    return out;
  }
  static Bytes block(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    b[0] = 0x00;  // below any modulus of that length
    b[1] = 0x01;
    return b;
  }
};

TEST_F(PrivateKey, AuthenticationKeyOf128Bytes) {
  uint16_t s = ready("zrm-rev4.card");
  Bytes in = block(128), out(128);
  ASSERT_EQ(ZRM(ZRM_Calcul_RSA_Prive_ZRM)(s, 'A', 128, in.data(), out.data(), &st, &etat), 0);
  EXPECT_EQ(st.usNumeroAPI, 204);
  EXPECT_EQ(st.usVersionAPI, 0x0432);
  EXPECT_EQ(undo(0x16, out), in);
  int rsa = 0;
  for (const Bytes& c : card_commands())
    if (c[1] == 0x3E) {
      ++rsa;
      EXPECT_EQ(c[3], 0x16);
    }
  EXPECT_EQ(rsa, 1);
}

TEST_F(PrivateKey, SignatureKeyIn244ByteFileIs96BytesLong) {
  uint16_t s = ready("zrm-rev4.card");
  Bytes in = block(96), out(96);
  Bytes wrong(128);
  EXPECT_EQ(ZRM(ZRM_Calcul_RSA_Prive_ZRM)(s, 'S', 128, wrong.data(), wrong.data(), &st, &etat), 15);
  EXPECT_EQ(st.usStatusAPI, 25);
  ASSERT_EQ(ZRM(ZRM_Calcul_RSA_Prive_ZRM)(s, 'S', 96, in.data(), out.data(), &st, &etat), 0);
  EXPECT_EQ(undo(0x17, out), in);
}

TEST_F(PrivateKey, MissingFileFallsBackToTheNextOfTheList) {
  insert_text("include zrm-rev4.card\nremove 3F00/0016\n");
  uint16_t s = open();
  ASSERT_EQ(intro(s), 0);
  SIM_TremoLogClear();
  Bytes in = block(96), out(96);
  ASSERT_EQ(ZRM(ZRM_Calcul_RSA_Prive_ZRM)(s, 'A', 96, in.data(), out.data(), &st, &etat), 0);
  EXPECT_EQ(undo(0x13, out), in);
  for (const Bytes& c : card_commands()) {
    if (c[1] == 0x3E) {
      EXPECT_EQ(c[3], 0x13);
    }
  }
}

TEST_F(PrivateKey, KeyOf256BytesGoesInTwoChunksAndComesBackInTwoPieces) {
  insert_text("include zrm-rev4.card\nef 3F00/0016 size=256 key\n");
  uint16_t s = open();
  ASSERT_EQ(intro(s), 0);
  SIM_TremoLogClear();
  Bytes in = block(256), out(256);
  ASSERT_EQ(ZRM(ZRM_Calcul_RSA_Prive_ZRM)(s, 'A', 256, in.data(), out.data(), &st, &etat), 0);
  EXPECT_EQ(undo(0x16, out), in);
  std::vector<int> chunks, pieces;
  for (const Bytes& c : card_commands()) {
    if (c[1] == 0x3E) chunks.push_back(c[4]);
    if (c[1] == 0xC0) pieces.push_back(c[4]);
  }
  EXPECT_EQ(chunks, (std::vector<int>{240, 16}));
  EXPECT_EQ(pieces.back(), 128);
  EXPECT_EQ(pieces[pieces.size() - 2], 128);
}

TEST_F(PrivateKey, ArgumentsAndCardRefusals) {
  uint16_t s = ready("zrm-rev4.card");
  Bytes buf(128);
  const struct {
    char letter;
    uint16_t len;
    bool null_data;
    uint16_t detail;
  } bad[] = {{'A', 128, true, 23}, {'A', 0, false, 25}, {'R', 96, false, 35}, {'X', 96, false, 35}};
  for (const auto& b : bad) {
    EXPECT_EQ(
        ZRM(ZRM_Calcul_RSA_Prive_ZRM)(s, b.letter, b.len, b.null_data ? nullptr : buf.data(), buf.data(), &st, &etat),
        15);
    EXPECT_EQ(st.usStatusAPI, b.detail);
  }
  // A key file too small for any key this service knows.
  insert_text("include zrm-rev4.card\nef 3F00/0016 size=64\n");
  ASSERT_EQ(intro(s), 0);
  EXPECT_EQ(ZRM(ZRM_Calcul_RSA_Prive_ZRM)(s, 'A', 96, buf.data(), buf.data(), &st, &etat), 12);
  EXPECT_EQ(st.usStatusAPI, 24);
  // No key file at all: the last selection's refusal.
  insert_text("include zrm-rev1.card\n");
  ASSERT_EQ(intro(s), 0);
  EXPECT_EQ(ZRM(ZRM_Calcul_RSA_Prive_ZRM)(s, 'S', 96, buf.data(), buf.data(), &st, &etat), 12);
  EXPECT_EQ(st.usStatusCarte, 0x9404);
  // A key protected by the cardholder code.
  insert_text("include zrm-rev4.card\nef 3F00/0016 size=128 key code\n");
  ASSERT_EQ(intro(s), 0);
  EXPECT_EQ(ZRM(ZRM_Calcul_RSA_Prive_ZRM)(s, 'A', 128, buf.data(), buf.data(), &st, &etat), 11);
  ASSERT_EQ(ZRM(ZRM_PresCodePorteur)(s, "1234", &st, &etat), 0);
  Bytes in = block(128);
  EXPECT_EQ(ZRM(ZRM_Calcul_RSA_Prive_ZRM)(s, 'A', 128, in.data(), buf.data(), &st, &etat), 0);
}

// A card announcing a result of another length than the block, or giving
// more bytes than announced, is refused without writing past the result.
TEST_F(PrivateKey, CardAnsweringTheWrongLengths) {
  uint16_t s = ready("zrm-rev4.card");
  uint8_t c[1076];
  SIM_TremoGetContext(2, s, c);
  const uint8_t cpt = c[20];
  (void)cpt;
  Bytes in = block(96);
  Bytes out(96 + 16, 0xEE);
  // SELECT 3F00, SELECT 0016 and its GET RESPONSE pass; the RSA command's answer is scripted.
  insert_text("include zrm-rev4.card\nef 3F00/0016 size=96 key\n");
  ASSERT_EQ(intro(s), 0);
  SIM_TremoGetContext(2, s, c);
  const uint8_t cpt2 = c[20];
  const uint8_t announce96[] = {0, 3, cpt2, 0x9F, 0x60};
  const uint8_t announce64[] = {0, 3, cpt2, 0x9F, 0x40};
  SIM_TremoInjectAnswer(3, announce64, sizeof announce64);
  EXPECT_EQ(ZRM(ZRM_Calcul_RSA_Prive_ZRM)(s, 'A', 96, in.data(), out.data(), &st, &etat), 12);
  // Announced 96, then a piece of 96 claiming 32 more still waiting.
  Bytes piece{0, 3, cpt2};
  piece.resize(3 + 96, 0x11);
  piece.push_back(0x9F);
  piece.push_back(0x20);
  SIM_TremoInjectAnswer(3, announce96, sizeof announce96);
  SIM_TremoInjectAnswer(4, piece.data(), static_cast<uint32_t>(piece.size()));
  EXPECT_EQ(ZRM(ZRM_Calcul_RSA_Prive_ZRM)(s, 'A', 96, in.data(), out.data(), &st, &etat), 12);
  EXPECT_EQ(out[96], 0xEE);
}

}  // namespace
