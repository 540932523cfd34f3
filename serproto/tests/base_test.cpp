// Base layer (driven clock, timers, status mapping), ini reader, port layer
// and serial-port layer.
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <korva/crc16.h>

#include "hex_dump.h"
#include "inner_fixture.h"

namespace ut {
namespace {

std::pair<uint8_t, uint8_t> Err(uint8_t m, uint8_t e) { return {m, e}; }

using serproto_test::DumpsJoints;
using serproto_test::Hex;

uint64_t g_maintenant = 0;
std::vector<uint32_t> g_sommeils;
const sp::HorlogeTest kHorloge{[] { return g_maintenant; },
                               [](uint32_t ms) {
                                 g_sommeils.push_back(ms);
                                 g_maintenant += ms;
                               }};

class SerprotoTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_maintenant = 5000;
    sp::InstallerHorloge(&kHorloge);
    static_cast<void>(sp::usIS_Init());
  }
  void TearDown() override { sp::InstallerHorloge(nullptr); }
};

TEST_F(SerprotoTimers, RunFiftySixMillisecondsLongerThanAsked) {
  EXPECT_EQ(sp::dnr_GetMillisSecondes(), 0u);  // the first reading is the reference
  uint8_t id = 0xFF;
  ASSERT_EQ(sp::usIS_StartHorloge(&id, 400), 0);
  uint32_t reste = 0;
  ASSERT_EQ(sp::usIS_GetHorloge(id, &reste), 0);
  EXPECT_EQ(reste, 456u);
  g_maintenant += 455;
  ASSERT_EQ(sp::usIS_GetHorloge(id, &reste), 0);
  EXPECT_EQ(reste, 1u);
  g_maintenant += 10;
  ASSERT_EQ(sp::usIS_GetHorloge(id, &reste), 0);
  EXPECT_EQ(reste, 0u);
  EXPECT_EQ(sp::dnr_GetMillisSecondes(), 465u);
}

TEST_F(SerprotoTimers, SlotsAndIdentifiers) {
  uint8_t id = 0;
  for (int i = 0; i < 16; ++i) ASSERT_EQ(sp::usIS_StartHorloge(&id, 10), 0);
  EXPECT_EQ(sp::usIS_StartHorloge(&id, 10), 1);
  EXPECT_EQ(DerniereErreur(), Err(1, 3));
  uint32_t reste = 0;
  EXPECT_EQ(sp::usIS_GetHorloge(0xFF, &reste), 1);
  EXPECT_EQ(DerniereErreur(), Err(1, 5));
  ASSERT_EQ(sp::usIS_StopHorloge(3), 0);
  EXPECT_EQ(sp::usIS_StopHorloge(3), 1);  // no longer running
  EXPECT_EQ(sp::usIS_StartHorloge(&id, 10), 0);
  EXPECT_EQ(id, 3);  // the first free one
  EXPECT_EQ(sp::usIS_StopAllHorloges(), 0);
  EXPECT_EQ(sp::usIS_GetHorloge(0, &reste), 1);
  sp::gb_ISModuleInit = false;
  EXPECT_EQ(sp::usIS_StartHorloge(&id, 10), 1);
  EXPECT_EQ(DerniereErreur(), Err(1, 2));
}

TEST(SerprotoStatus, MappingOfTransportResults) {
  struct Cas {
    uint16_t resultat;
    uint8_t module, erreur;
    int16_t protocole;
    uint16_t mot;
  };
  const Cas cas[] = {
      {0, 0, 0, 0, 0x0000},  {21, 0, 0, 256, 0x0200}, {259, 0, 0, 259, 0x0080},
      {1, 4, 4, 10, 0x0010}, {1, 2, 4, 1, 0x800C},    {1, 3, 3, 1, 0x0200},
  };
  for (const auto& c : cas) {
    sp::IS_SetErr(c.module, c.erreur);
    int16_t ps = -1;
    sp::vIS_AnalyseRetour(c.resultat, &ps);
    EXPECT_EQ(ps, c.protocole) << c.resultat;
    EXPECT_EQ(sp::gs_Status.load(), c.protocole);
    EXPECT_EQ(sp::gus_scStatus.load(), c.mot) << c.resultat;
  }
  // The link ended the exchange without a final number it names: software fault.
  static_cast<void>(sp::usLI_Init(15, 2000, 50, 10000, 400));
  int16_t ps = -1;
  sp::vIS_AnalyseRetour(20, &ps);
  EXPECT_EQ(ps, 2);
  EXPECT_EQ(sp::gus_scStatus.load(), 0x0001);
}

using SerprotoIni = Repertoire;

TEST_F(SerprotoIni, MatchingRulesOfTheReader) {
  ecrire("t.ini",
         "# comment\n"
         "; other=1\n"
         "  [SecTion]\n"
         "\tKey=  value with blanks \r\n"
         "spaced =x\n"
         "k=single\n"
         "Num= 42abc\n"
         "Neg=-7\n"
         "Letters=abc\n"
         "Huge=99999999999999999999999\n"
         "[X]\n"
         "key=section of one character\n"
         "[Other]\n"
         "Key=other\n");
  char b[64];
  struct Cas {
    const char *section, *cle, *defaut, *attendu;
  };
  const Cas cas[] = {
      {"section", "KEY", "d", "  value with blanks "},  // case, untrimmed, CR ends it
      {"Section", "spaced ", "d", "x"},                 // the blank is part of the key
      {"Section", "spaced", "d", "d"},
      {"Section", "k", "d", "d"},  // one-character key never matches
      {"X", "key", "d", "d"},      // nor a one-character section
      {"Section", "other", "d", "d"},
      {"Other", "key", "d", "other"},
      {"Missing", "key", "dflt", "dflt"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(sp::GetIniString(c.section, c.cle, c.defaut, b, sizeof b, "t.ini"), std::strlen(c.attendu));
    EXPECT_STREQ(b, c.attendu) << c.section << "/" << c.cle;
  }
  char petit[5];
  EXPECT_EQ(sp::GetIniString("Section", "Key", nullptr, petit, sizeof petit, "t.ini"), 4u);
  EXPECT_STREQ(petit, "  va");
  std::strcpy(b, "kept");
  EXPECT_EQ(sp::GetIniString("Section", "absent", nullptr, b, sizeof b, "t.ini"), 4u);
  EXPECT_STREQ(b, "kept");
  EXPECT_STREQ((sp::GetIniString("Section", "Key", "d", b, sizeof b, "missing.ini"), b), "d");

  EXPECT_EQ(sp::GetIniInt("Section", "Num", 5, "t.ini"), 42);
  EXPECT_EQ(sp::GetIniInt("Section", "Neg", 5, "t.ini"), -7);
  EXPECT_EQ(sp::GetIniInt("Section", "Letters", 5, "t.ini"), 0);
  EXPECT_EQ(sp::GetIniInt("Section", "Huge", 5, "t.ini"), LONG_MAX);
  EXPECT_EQ(sp::GetIniInt("Section", "Absent", 5, "t.ini"), 5);
  EXPECT_EQ(sp::GetIniInt("Section", "Num", 5, "missing.ini"), 5);
}

using SerprotoSerial = Repertoire;

T_DescPort Desc(const char* nom, const char* vitesse = "9600", char parite = 'N', uint8_t bits = 8, uint8_t stop = 0,
                char flux = 'N') {
  T_DescPort d{};
  std::strncpy(d.acNom, nom, sizeof d.acNom - 1);
  std::strncpy(d.acVitesse, vitesse, sizeof d.acVitesse - 1);
  d.cParite = parite;
  d.ucBitsDonnees = bits;
  d.ucBitsStop = stop;
  d.cControleFlux = flux;
  d.ulReadIntervalTimeout = 56;
  d.ulTotalTimeoutRead = 200;
  d.ulTotalTimeoutWrite = 200;
  return d;
}

TEST_F(SerprotoSerial, OpeningChecksDescriptorMapAndExclusiveUse) {
  ASSERT_GE(pty(1), 0);
  struct Cas {
    T_DescPort d;
    uint16_t attendu;
  };
  const Cas cas[] = {
      {Desc("COM1", "9600", 'N', 5, 2), 0x1001},
      {Desc("COM1", "9600", 'N', 8, 1), 0x1001},
      {Desc("COM1", "9600", 'Q'), 0x1001},
      {Desc("COM1", "9600", 'N', 9), 0x1001},
      {Desc("COM1", "9600", 'N', 8, 0, 'Z'), 0x1001},
      {Desc("COM7"), 0x1002},
  };
  for (const auto& c : cas) {
    int fd = -1;
    EXPECT_EQ(IO_open(&fd, &c.d), c.attendu);
  }
  int fd = -1, second = -1;
  const T_DescPort d = Desc("com1", "1800");
  ASSERT_EQ(IO_open(&fd, &d), 0);
  EXPECT_EQ(IO_open(&second, &d), 0x1005);  // already opened exclusively
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));  // any other text selects 38400
  EXPECT_EQ(t.c_lflag, 0u);                                  // raw line (a pseudo-terminal keeps 8 bits without parity)
  IO_close(fd);
  ASSERT_EQ(IO_open(&fd, &d), 0) << strerror(errno);  // closing gave the device back
  IO_close(fd);
}

TEST_F(SerprotoSerial, ReadTakesTheQueueThenTheDevice) {
  const int maitre = pty(1);
  int fd = -1;
  const T_DescPort d = Desc("COM1");
  ASSERT_EQ(IO_open(&fd, &d), 0);
  ASSERT_EQ(write(maitre, "abcd", 4), 4);
  T_PollStatus st{};
  ASSERT_EQ(PollStatus(fd, 1000, &st), 0);
  EXPECT_EQ(st.ulEtat, 5u);
  EXPECT_EQ(st.ulAttente, 4u);
  ASSERT_EQ(write(maitre, "efghij", 6), 6);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  char b[16] = {};
  uint32_t lus = 0;
  ASSERT_EQ(IO_read(fd, b, 10, &lus), 0);
  EXPECT_EQ(lus, 10u);
  EXPECT_EQ(std::string(b, 10), "abcdefghij");
  // Nothing more: the read ends empty after its time-out.
  ASSERT_EQ(IO_read(fd, b, 10, &lus), 0);
  EXPECT_EQ(lus, 0u);
  uint32_t ecrits = 0;
  ASSERT_EQ(IO_write(fd, "xyz", 3, &ecrits), 0);
  EXPECT_EQ(ecrits, 3u);
  char r[4] = {};
  ASSERT_EQ(read(maitre, r, 3), 3);
  EXPECT_EQ(std::string(r, 3), "xyz");
  IO_close(fd);
}

// Bytes taken from one device are queued for that device only: another
// open port neither counts them nor reads them.
TEST_F(SerprotoSerial, EachDeviceHasItsOwnQueue) {
  const int maitre1 = pty(1);
  ASSERT_GE(pty(2), 0);
  int fd1 = -1, fd2 = -1;
  const T_DescPort d1 = Desc("COM1"), d2 = Desc("COM2");
  ASSERT_EQ(IO_open(&fd1, &d1), 0);
  ASSERT_EQ(IO_open(&fd2, &d2), 0);
  ASSERT_EQ(write(maitre1, "ab", 2), 2);
  T_PollStatus st{};
  ASSERT_EQ(PollStatus(fd1, 1000, &st), 0);
  EXPECT_EQ(st.ulAttente, 2u);
  ASSERT_EQ(PollStatus(fd2, 0, &st), 0);
  EXPECT_EQ(st.ulAttente, 0u);
  char b[8] = {};
  uint32_t lus = 9;
  ASSERT_EQ(IO_read(fd2, b, sizeof b, &lus), 0);
  EXPECT_EQ(lus, 0u);
  EXPECT_EQ(ReadIntern(b, sizeof b), 0u);  // the last device opened: COM2
  ASSERT_EQ(IO_read(fd1, b, sizeof b, &lus), 0);
  EXPECT_EQ(std::string(b, lus), "ab");
  IO_close(fd2);
  IO_close(fd1);
}

// A line that takes nothing more: the write gives up after its time-out
// instead of retrying for ever.
TEST_F(SerprotoSerial, BlockedWriteEndsAfterItsTimeOut) {
  ASSERT_GE(pty(1), 0);
  int fd = -1;
  const T_DescPort d = Desc("COM1");  // write time-out 200 ms
  ASSERT_EQ(IO_open(&fd, &d), 0);
  const std::vector<uint8_t> beaucoup(1 << 20, 0x55);
  uint32_t ecrits = 0;
  EXPECT_EQ(IO_write(fd, beaucoup.data(), static_cast<uint32_t>(beaucoup.size()), &ecrits), 0x10FF);
  IO_close(fd);
}

TEST_F(SerprotoSerial, ConfigurationItems) {
  char b[32];
  ecrire("io_comm.ini", "[MAP_DEVICE]\nCOM2=/dev/null\n");
  EXPECT_EQ(GetConfItemString(2, "TRACE_FILE_EXT", b, sizeof b), 3u);
  EXPECT_STREQ(b, "log");
  EXPECT_EQ(GetConfItemInt(2, "TRACE_SIZE"), 512000);
  EXPECT_EQ(GetConfItemString(1, "COM2", b, sizeof b), 9u);
  EXPECT_STREQ(b, "/dev/null");
  EXPECT_EQ(GetConfItemString(3, "COM2", b, sizeof b), 0u);
  char texte[] = "com1,lpt";
  ToUpperN(texte, 3);
  EXPECT_STREQ(texte, "COM1,lpt");
  ToUpper(texte);
  EXPECT_STREQ(texte, "COM1,LPT");
}

using SerprotoPorts = Repertoire;

TEST_F(SerprotoPorts, DescriptorFromParameters) {
  static_cast<void>(sp::usIS_Init());
  ASSERT_EQ(sp::usPH_Init(1, 3, T_ParamPort{1, 1, 7, 2, 0}), 0);
  const T_DescPort* d = sp::PH_Descripteur(1, 3);
  EXPECT_STREQ(d->acNom, "COM3");
  EXPECT_STREQ(d->acVitesse, "9600");
  EXPECT_EQ(d->cParite, 'E');
  EXPECT_EQ(d->ucBitsDonnees, 7);
  EXPECT_EQ(d->ucBitsStop, 0);
  EXPECT_EQ(d->cControleFlux, 'N');
  const uint32_t lecture = d->ulReadIntervalTimeout, total = d->ulTotalTimeoutRead, ecriture = d->ulTotalTimeoutWrite;
  EXPECT_EQ(lecture, 56u);
  EXPECT_EQ(total, 10000u);
  EXPECT_EQ(ecriture, 10000u);
  // Started but never opened: polled as closed.
  int16_t attente = -1, aEmettre = -1, etat = -1;
  ASSERT_EQ(sp::usPH_GetStatusPort(1, 3, &attente, &aEmettre, &etat), 0);
  EXPECT_EQ(etat, 1);
  EXPECT_EQ(attente, 0);
  EXPECT_EQ(sp::usPH_Init(1, 3, T_ParamPort{3, 1, 8, 0, 0}), 1);
  EXPECT_EQ(DerniereErreur(), Err(2, 13));
  EXPECT_EQ(sp::usPH_Init(1, 3, T_ParamPort{1, 1, 8, 3, 0}), 1);
  EXPECT_EQ(DerniereErreur(), Err(2, 15));
  EXPECT_EQ(sp::usPH_Init(1, 64, T_ParamPort{1, 1, 8, 0, 0}), 1);
  EXPECT_EQ(DerniereErreur(), Err(2, 3));
}

TEST_F(SerprotoPorts, ReconnectAndWriteDiscardsPendingInput) {
  static_cast<void>(sp::usIS_Init());
  const int maitre = pty(1);
  ASSERT_EQ(sp::usPH_Connection(1, 1, T_ParamPort{1, 1, 8, 0, 0}), 0);
  ASSERT_EQ(sp::usPH_Connection(1, 1, T_ParamPort{2, 1, 8, 0, 0}), 0);  // closed, then opened again
  ASSERT_EQ(write(maitre, "stale", 5), 5);
  int16_t attente = 0;
  ASSERT_EQ(sp::usPH_Attendre(1, 1, 1000, &attente), 0);
  EXPECT_EQ(attente, 5);
  const uint8_t bloc[] = {0x0F, 0x40};
  int16_t ecrits = 0;
  ASSERT_EQ(sp::usPH_EcrireCar(1, 1, 2, bloc, &ecrits), 0);
  EXPECT_EQ(ecrits, 2);
  int16_t aEmettre = 0, etat = 0;
  ASSERT_EQ(sp::usPH_GetStatusPort(1, 1, &attente, &aEmettre, &etat), 0);
  EXPECT_EQ(attente, 0);
  // A port without a device entry cannot be opened: (2, 4).
  EXPECT_EQ(sp::usPH_Connection(1, 2, T_ParamPort{1, 1, 8, 0, 0}), 1);
  EXPECT_EQ(DerniereErreur(), Err(2, 4));
  EXPECT_FALSE(sp::PH_Connecte(1, 2));
}

}  // namespace
}  // namespace ut

namespace ut {
namespace {

using SerprotoForward = Repertoire;

// A block arriving on one port is passed on to the other open ports of the
// same type: the header given, then the rest as it comes.
TEST_F(SerprotoForward, BlockGoesToTheOtherOpenPorts) {
  static_cast<void>(sp::usIS_Init());
  static_cast<void>(sp::usLI_Init(15, 2000, 50, 10000, 400));
  const int source = pty(1);
  const int cible = pty(2);
  ASSERT_EQ(sp::usLI_Connection(1, 1, T_ParamPort{1, 1, 8, 0, 0}), 0);
  ASSERT_EQ(sp::usLI_Connection(1, 2, T_ParamPort{1, 1, 8, 0, 0}), 0);
  const uint8_t entete[] = {0xF0, 0x40, 0x01};
  const uint8_t reste[] = {0x00, 0x85, 0x68};
  ASSERT_EQ(write(source, reste, 3), 3);
  ASSERT_EQ(usLI_ReadWriteBloc(1, 1, entete, 6), 0);
  uint8_t recu[16] = {};
  std::size_t n = 0;
  while (n < 6) {
    pollfd p{cible, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    const ssize_t r = read(cible, recu + n, sizeof recu - n);
    ASSERT_GT(r, 0);
    n += static_cast<std::size_t>(r);
  }
  EXPECT_EQ(std::vector<uint8_t>(recu, recu + n), std::vector<uint8_t>({0xF0, 0x40, 0x01, 0x00, 0x85, 0x68}));
  EXPECT_EQ(usLI_ReadWriteBloc(1, 1, nullptr, 6), 1);
}

// A block with its CRC.
std::vector<uint8_t> BlocRelaye(uint8_t adresse, uint8_t pcb, const std::vector<uint8_t>& inf) {
  std::vector<uint8_t> b = {adresse, pcb, static_cast<uint8_t>(inf.size())};
  b.insert(b.end(), inf.begin(), inf.end());
  const uint16_t crc = korva::crc16_link(b);
  b.push_back(static_cast<uint8_t>(crc));
  b.push_back(static_cast<uint8_t>(crc >> 8));
  return b;
}

// Forwarded blocks belong to no exchange of ours: each is traced once the
// forwarding ends, as read and as written. One that checks as a block shows
// its header and masks the rest; one that does not (here a bad CRC, whose
// control byte would make it a control block) shows as its count alone.
// The exchange under way traces its answer as if nothing had passed.
TEST_F(SerprotoForward, ForwardedBlocksShowTheirHeaderOnly) {
  static_cast<void>(sp::usIS_Init());
  static_cast<void>(sp::usLI_Init(15, 2000, 50, 10000, 400));
  const int source = pty(1);
  const int cible = pty(2);
  ASSERT_EQ(sp::usLI_Connection(1, 1, T_ParamPort{1, 1, 8, 0, 0}), 0);
  ASSERT_EQ(sp::usLI_Connection(1, 2, T_ParamPort{1, 1, 8, 0, 0}), 0);
  // A station's VERIFY with the code "12345678", then a billing answer with
  // a name and a patient's number.
  const std::vector<uint8_t> verify = BlocRelaye(
      0xF0, 0x40,
      {0x00, 0x01, 0x00, 0x00, 0xA0, 0x20, 0x00, 0x00, 0x08, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38});
  std::vector<uint8_t> facturation = {0x00, 0x00, 0x0E};
  for (const char c : std::string("MARTIN SOPHIE")) facturation.push_back(static_cast<uint8_t>(c));
  facturation.insert(facturation.end(), {0x01, 0x85, 0x12, 0x34, 0x56});
  const std::vector<uint8_t> reponse = BlocRelaye(0x0F, 0x40, facturation);
  const std::vector<uint8_t> acquit = BlocRelaye(0xF0, 0x80, {});  // the link's own: shows whole
  // A code in a block whose CRC went wrong on the line and whose control
  // byte reads as a supervisory one.
  std::vector<uint8_t> abime = BlocRelaye(0xF0, 0xC0, {0x39, 0x38, 0x37, 0x36});
  abime.back() ^= 0x01;
  // Our own exchange: a GET RESPONSE sent; its answer (a key, then the
  // status word) comes after the forwarding.
  const std::vector<uint8_t> getResponse = {0x0F, 0x40, 0x09, 0x00, 0x01, 0x01, 0x07,
                                            0xA0, 0xC0, 0x00, 0x00, 0x08, 0x11, 0x22};
  const std::vector<uint8_t> cle = {0x0F, 0x40, 0x0D, 0x00, 0x03, 0x07, 0x5A, 0x17, 0xE2,
                                    0x9C, 0x4B, 0x80, 0x3D, 0x66, 0x90, 0x00, 0x11, 0x22};

  vTR_OpenTrace();
  sp::TR_DumpBloc("Caracteres emis", {}, getResponse.data(), static_cast<int16_t>(getResponse.size()));
  std::vector<uint8_t> recu(64);
  const std::vector<uint8_t>* const relayes[] = {&verify, &reponse, &acquit, &abime};
  for (const std::vector<uint8_t>* b : relayes) {
    const auto n = static_cast<ssize_t>(b->size() - 3);
    ASSERT_EQ(write(source, b->data() + 3, static_cast<std::size_t>(n)), n);
    ASSERT_EQ(usLI_ReadWriteBloc(1, 1, b->data(), static_cast<int16_t>(b->size())), 0);
    ssize_t pris = 0;
    while (pris < static_cast<ssize_t>(b->size())) {
      pollfd p{cible, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 2000), 1);
      const ssize_t r = read(cible, recu.data(), recu.size());
      ASSERT_GT(r, 0);
      pris += r;
    }
  }
  const std::span<const uint8_t> entete(cle.data(), 3);
  sp::TR_DumpBloc("Caracteres recus ", {}, cle.data(), 3);
  sp::TR_DumpBloc("Caracteres recus ", entete, cle.data() + 3, static_cast<int16_t>(cle.size() - 3));
  vTR_CloseTrace();
  const std::string texte = lire(sp::NomTraceCourant());

  for (const char* cache : {"31 32", "33 34", "35 36", "37 38", "1234", "5678", "4D 41", "MARTIN", "SOPHIE", "12 34 56",
                            "34 56", "5A 17", "39 38", "37 36", "9876"})
    EXPECT_EQ(DumpsJoints(texte).find(cache), std::string::npos) << cache << "\n" << texte;
  const std::string acquitRecu = "Caracteres recus  [00]  " + Hex(acquit, 3, 2);
  const std::string acquitEmis = "Caracteres emis [00]  F0 80 00 " + Hex(acquit, 3, 2);
  const char* montres[] = {
      "Caracteres recus  [00]  ** ** **",         // the rest of the forwarded blocks, masked from its first byte
      "Caracteres emis [00]  F0 40 11 ** ** **",  // the forwarded blocks as written: headers only
      "Caracteres emis [00]  0F 40 15 ** ** **",
      acquitRecu.c_str(),
      acquitEmis.c_str(),
      "Caracteres recus : Longueur = 6 **",  // the block that does not check: its count
      "Caracteres emis: Longueur = 9 **",
      "Caracteres recus  [00]  00 03 07 ** ** ** ** ** ** ** ** 90 00 ** **",  // our answer as before
  };
  for (const char* m : montres) EXPECT_NE(texte.find(m), std::string::npos) << m << "\n" << texte;
}

}  // namespace
}  // namespace ut

namespace ut {
namespace {

class SerprotoGarde : public Repertoire {
 protected:
  void SetUp() override {
    Repertoire::SetUp();
    g_maintenant = 1000;
    g_sommeils.clear();
    sp::InstallerHorloge(&kHorloge);
    static_cast<void>(sp::usIS_Init());
  }
  void TearDown() override {
    sp::InstallerHorloge(nullptr);
    Repertoire::TearDown();
  }
};

// After a block is received, the next write waits for the guard time from
// its reception, exactly: the timer's extra 56 ms are not waited for.
TEST_F(SerprotoGarde, GuardTimeCountsFromTheLastBlockReceived) {
  const int maitre = pty(1);
  static_cast<void>(sp::usLI_Init(15, 2000, 50, 10000, 400));
  ASSERT_EQ(sp::usLI_Connection(1, 1, T_ParamPort{1, 1, 8, 0, 0}), 0);
  ASSERT_EQ(sp::usLI_StartTimerMax(10000), 0);
  ASSERT_EQ(sp::usLI_InitDialogue(10000, 0, 1, 1), 0);
  dnr::T_BlocInf message;
  message.ucKind = dnr::kKindInfo;
  message.usLen = 1;
  dnr::T_BlocInf recu;
  sp::Phase phase = sp::Phase::Emission;
  ASSERT_EQ(sp::usLI_InEmissRecept(message, true, true, &phase, &recu), 0);  // initialisation request
  EXPECT_EQ(phase, sp::Phase::Reception);
  uint8_t lu[16];
  ASSERT_EQ(read(maitre, lu, sizeof lu), 9);
  const uint8_t reponse[] = {0xF0, 0xE0, 0x04, 0x00, 0x28, 0x00, 0xC8, 0xEF, 0xB7};
  ASSERT_EQ(write(maitre, reponse, sizeof reponse), 9);
  ASSERT_EQ(sp::usLI_InEmissRecept(dnr::T_BlocInf{}, false, false, &phase, &recu), 0);
  EXPECT_EQ(phase, sp::Phase::Emission);
  EXPECT_TRUE(sp::LI_InitEnCours());
  g_maintenant += 20;  // 20 ms after the response came
  g_sommeils.clear();
  ASSERT_EQ(sp::usLI_CloseDialogue(), 0);
  EXPECT_EQ(g_sommeils, std::vector<uint32_t>({30}));
}

}  // namespace
}  // namespace ut
