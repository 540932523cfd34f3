// Entry points as the reader-manager server calls them: argument checks,
// configuration, port parameters, reservations, versions and the exchange
// trace of a short exchange.
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstring>

#include "hex_dump.h"
#include "server_fixture.h"

namespace drv {
namespace {

using SerprotoEntry = Serveur;

serialsim::LecteurSerie::Traitement Zero() {
  return [](std::span<const uint8_t>) { return Octets{0x00}; };
}

// COM1 at 9600 bauds, 8 bits, no parity, no flow control.
T_DescPort Com1() {
  T_DescPort d{};
  std::strcpy(d.acNom, "COM1");
  std::strcpy(d.acVitesse, "9600");
  d.cParite = 'N';
  d.ucBitsDonnees = 8;
  d.cControleFlux = 'N';
  return d;
}

TEST_F(SerprotoEntry, IdentifyAndVersionsBeforeAndAfterInit) {
  T_IdentProtocole id;
  std::memset(&id, 0x55, sizeof id);
  ASSERT_EQ(api.ProIdentify(&id), 0);
  EXPECT_STREQ(id.acNomProtocole, "Protocole Ostrel");
  EXPECT_EQ(static_cast<uint8_t>(id.acNomProtocole[17]), 0x55);  // 17 bytes written
  EXPECT_EQ(id.usNumProtocole, 0);
  EXPECT_EQ(std::string(id.acVersion, 4), "0307");
  EXPECT_EQ(api.ProIdentify(nullptr), 0x4000);
  ecrire("proto.ini", "[Protocole42]\n");
  ASSERT_EQ(api.ProInit(42, "proto.ini"), 0);
  ASSERT_EQ(api.ProIdentify(&id), 0);
  EXPECT_EQ(id.usNumProtocole, 42);
  T_VersionProtocole v{};
  EXPECT_EQ(api.PRO_LireVersion(&v), 0);
  EXPECT_EQ(v.ulNumProtocole, 42u);
  EXPECT_EQ(std::string(v.acVersion, 4), "0307");
  EXPECT_EQ(api.PRO_LireVersion(nullptr), 1);
  // Both version blocks sit in the library's data.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(api.ProInit), &info), 0);
  const std::string image = Lire(info.dli_fname);
  for (const char* texte : {"##[ProductVersion  03.07", "##[ProductName SERPROTO", "##[ProductVersion  03.06",
                            "##[ProductName TAVOKDWE", "##[Comments    "})
    EXPECT_NE(image.find(texte), std::string::npos) << texte;
}

// A protocol number above 99 names its own section, whole: the keys of a
// section whose name is a cut of it are not read.
TEST_F(SerprotoEntry, ProtocolNumberAboveNinetyNine) {
  ecrire("proto.ini", "[Protocole12]\nCWT=0\n[Protocole123]\nCWT=70000\n");
  EXPECT_EQ(api.ProInit(123, "proto.ini"), 0x800A);
  ecrire("proto.ini", "[Protocole12]\nCWT=70000\n[Protocole123]\nCWT=57\n");
  EXPECT_EQ(api.ProInit(123, "proto.ini"), 0);
  T_IdentProtocole id{};
  ASSERT_EQ(api.ProIdentify(&id), 0);
  EXPECT_EQ(id.usNumProtocole, 123);
}

TEST_F(SerprotoEntry, ExchangeChecksInOrder) {
  lecteur(1, Zero());
  const Octets msg = {0x00, 0x00, 0x11};
  Octets rep(8);
  uint32_t cap = 8;
  auto echange = [&](uint8_t type, uint8_t port, uint8_t station, const void* m, uint32_t lm, void* r, uint32_t* c) {
    return api.ProExchange(type, port, station, 5, m, lm, r, c);
  };
  EXPECT_EQ(echange(1, 1, 0, nullptr, 3, rep.data(), &cap), 0x4000);
  EXPECT_EQ(echange(1, 1, 0, msg.data(), 3, nullptr, &cap), 0x4000);
  EXPECT_EQ(echange(1, 1, 0, msg.data(), 3, rep.data(), nullptr), 0x4000);
  EXPECT_EQ(echange(2, 1, 16, msg.data(), 3, rep.data(), &cap), 0x800C);
  EXPECT_EQ(echange(1, 64, 16, msg.data(), 3, rep.data(), &cap), 0x800C);
  EXPECT_EQ(echange(1, 1, 16, msg.data(), 3, rep.data(), &cap), 0x800F);
  EXPECT_EQ(echange(1, 1, 0, msg.data(), 3, rep.data(), &cap), 0x0008);  // nothing started yet
  ecrire("proto.ini", kConfigCourte);
  ASSERT_EQ(api.ProInit(1, "proto.ini"), 0);
  EXPECT_EQ(echange(1, 1, 0, msg.data(), 3, rep.data(), &cap), 0x0008);  // port not connected
  ASSERT_EQ(api.ProConnect(1, 1, "19200,1,8,0,0"), 0);
  cap = 0;
  EXPECT_EQ(echange(1, 1, 0, msg.data(), 3, rep.data(), &cap), 0x0010);
  // A message longer than a length of the link is refused, never cut.
  // The failure gives no answer: its length is 0 and the buffer zeroed.
  const Octets long_(65536, 0x00);
  cap = 8;
  rep.assign(8, 0xEE);
  EXPECT_EQ(echange(1, 1, 0, long_.data(), 65536, rep.data(), &cap), 0x0010);
  EXPECT_EQ(cap, 0u);
  EXPECT_EQ(rep, Octets(8, 0));
  cap = 8;
  EXPECT_EQ(echange(1, 1, 0, msg.data(), 3, rep.data(), &cap), 0x0000);
  EXPECT_EQ(cap, 1u);
  uint16_t st = 1;
  int32_t ps = 1;
  uint8_t res = 1;
  EXPECT_EQ(api.ProGetStatus(&st, &ps, &res), 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ps, 0);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(api.ProGetStatus(nullptr, &ps, &res), 0x4000);
}

// Every refusal before an exchange, once the pointers are checked, gives no
// answer: its length is 0 and the whole buffer zeroed, whatever the caller
// left in them.
TEST_F(SerprotoEntry, EarlyRefusalsGiveAnEmptyZeroedAnswer) {
  lecteur(1, Zero());
  const Octets msg = {0x00, 0x00, 0x11};
  struct Cas {
    const char* nom;
    uint8_t type, port, station;
    uint16_t mot;
  };
  auto essayer = [&](const Cas& c) {
    Octets rep(8, 0xEE);
    uint32_t cap = 8;
    EXPECT_EQ(api.ProExchange(c.type, c.port, c.station, 5, msg.data(), 3, rep.data(), &cap), c.mot) << c.nom;
    EXPECT_EQ(cap, 0u) << c.nom;
    EXPECT_EQ(rep, Octets(8, 0)) << c.nom;
  };
  const Cas avant[] = {{"bad type", 2, 1, 0, 0x800C},
                       {"bad port", 1, 64, 0, 0x800C},
                       {"bad station", 1, 1, 16, 0x800F},
                       {"nothing started", 1, 1, 0, 0x0008}};
  for (const auto& c : avant) essayer(c);
  ecrire("proto.ini", "[Protocole1]\nCWT=70000\n");
  ASSERT_EQ(api.ProInit(1, "proto.ini"), 0x800A);
  essayer({"start-up refused", 1, 1, 0, 0x800A});
  ecrire("proto.ini", kConfigCourte);
  ASSERT_EQ(api.ProInit(1, "proto.ini"), 0);
  essayer({"port not connected", 1, 1, 0, 0x0008});
  ASSERT_EQ(api.ProConnect(1, 1, "9600,1,8,0,0"), 0);
  EXPECT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);  // the refusals left the line as it was
}

TEST_F(SerprotoEntry, PortParameterTexts) {
  lecteur(1, Zero());
  ecrire("proto.ini", kConfigCourte);
  ASSERT_EQ(api.ProInit(1, "proto.ini"), 0);
  const std::string tropLong(256, '1');
  struct Cas {
    const char* texte;
    uint16_t mot;
  };
  const Cas cas[] = {
      {"19200,1,8,0,0", 0},     {"9600,1,7,2,2", 0},      {"4800,1,8,0,0", 0x800C},   {"9600,2,8,0,0", 0x800C},
      {"9600,1,9,0,0", 0x800C}, {"9600,1,4,0,0", 0x800C}, {"9600,1,8,3,0", 0x800C},   {"9600,1,8,0,3", 0x800C},
      {"9600,1,8,0", 0x800C},   {"9600,1,8,0,", 0x800C},  {"9600x,1,8,0,0", 0x800C},  {"", 0x800C},
      {",,,,", 0x4000},         {nullptr, 0x4000},        {tropLong.c_str(), 0x4000},
  };
  for (const auto& c : cas) EXPECT_EQ(api.ProConnect(1, 1, c.texte), c.mot) << (c.texte ? c.texte : "null");
  EXPECT_EQ(api.ProConnect(2, 1, "9600,1,8,0,0"), 0x800C);
  EXPECT_EQ(api.ProConnect(1, 0, "9600,1,8,0,0"), 0x800C);
  EXPECT_EQ(api.ProConnect(1, 5, "9600,1,8,0,0"), 0x800C);  // no device for COM5
  EXPECT_EQ(api.ProDisconnect(1, 7), 0);                    // never connected
  EXPECT_EQ(api.ProDisconnect(1, 1), 0);
}

struct Config {
  const char* nom;
  const char* texte;
  Octets infInit;  // BWT and EXT units of the initialisation request
  uint8_t nad;
};

void PrintTo(const Config& c, std::ostream* os) { *os << c.nom; }

class SerprotoConfig : public Serveur, public ::testing::WithParamInterface<Config> {};

// The times and address read from the configuration reach the line.
TEST_P(SerprotoConfig, ValuesReachTheInitialisationRequest) {
  auto& l = lecteur(1, Zero(), static_cast<uint8_t>(GetParam().nad & 0x0F));
  demarrer(GetParam().texte);
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
  const auto premier = l.blocsRecus().at(0);
  EXPECT_EQ(premier[0], GetParam().nad);
  EXPECT_EQ(Octets(premier.begin() + 3, premier.begin() + 7), GetParam().infInit);
}

INSTANTIATE_TEST_SUITE_P(
    Config, SerprotoConfig,
    ::testing::Values(Config{"Defaults", "[Protocole1]\n", {0x00, 0x28, 0x00, 0xC8}, 0x0F},
                      Config{"Rounded", "[Protocole1]\nConfig=1999,20,10049\n", {0x00, 0x27, 0x00, 0xC8}, 0x0F},
                      Config{"BwtAlone", "[Protocole1]\nConfig=3000\n", {0x00, 0x3C, 0x00, 0xC8}, 0x0F},
                      Config{"KeepBwt", "[protocole1]\nconfig=?,10,500\n", {0x00, 0x28, 0x00, 0x0A}, 0x0F},
                      Config{"Address", "[Protocole1]\nAdrStationMaitre=3\n", {0x00, 0x28, 0x00, 0xC8}, 0x03}),
    [](const auto& info) { return std::string(info.param.nom); });

TEST_F(SerprotoEntry, BadConfigurationsStickUntilAGoodInit) {
  lecteur(1, Zero());
  struct Cas {
    const char* texte;  // nullptr: no file
    uint16_t mot;
  };
  const Cas cas[] = {
      {nullptr, 0x8001},
      {"[Protocole1]\nAdrStationMaitre=16\n", 0x800A},
      {"[Protocole1]\nAdrStationMaitre=256\n", 0x800A},  // not its low byte 0
      {"[Protocole1]\nAdrStationMaitre=-1\n", 0x800A},
      {"[Protocole1]\nCWT=70000\n", 0x800A},
      {"[Protocole1]\nConfig=70000\n", 0x800A},
      {"[Protocole1]\nConfig=100,-1\n", 0x800A},
  };
  for (const auto& c : cas) {
    std::filesystem::remove("proto.ini");
    if (c.texte) ecrire("proto.ini", c.texte);
    EXPECT_EQ(api.ProInit(1, "proto.ini"), c.mot) << (c.texte ? c.texte : "no file");
    EXPECT_EQ(api.ProConnect(1, 1, "9600,1,8,0,0"), c.mot);
    uint16_t st;
    int32_t ps;
    uint8_t res;
    EXPECT_EQ(api.ProGetStatus(&st, &ps, &res), c.mot);
    T_IdentProtocole id{};
    EXPECT_EQ(api.ProIdentify(&id), 0);
    EXPECT_EQ(api.ProConnect(1, 1, "9600,1,8,0,0"), c.mot);  // identifying does not clear it
  }
  EXPECT_EQ(api.ProInit(1, nullptr), 0x4000);
  EXPECT_EQ(api.ProInit(1, ""), 0x4000);
  ecrire("proto.ini", kConfigCourte);
  ASSERT_EQ(api.ProInit(1, "proto.ini"), 0);
  ASSERT_EQ(api.ProConnect(1, 1, "9600,1,8,0,0"), 0);
  EXPECT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
}

// Reservations are bookkeeping for the end; the end gives every device back,
// also after a restart that forgot which ports were connected.
TEST_F(SerprotoEntry, TerminationReleasesAndClosesEverything) {
  auto& l = lecteur(1, Zero());
  lecteur(2, Zero());
  demarrer();
  ASSERT_EQ(api.ProConnect(1, 2, "9600,1,8,0,0"), 0);
  EXPECT_EQ(api.ProSetExclusivity(1, 1, 3), 0);
  EXPECT_EQ(api.ProSetExclusivity(1, 1, 16), 0x800F);
  EXPECT_EQ(api.ProSetExclusivity(1, 3, 0), 0x800C);  // not connected
  EXPECT_EQ(api.ProSetExclusivity(2, 1, 0), 0x800C);
  EXPECT_EQ(api.ProReleaseExclusivity(1, 1, 3), 0);
  EXPECT_EQ(api.ProSetExclusivity(1, 2, 15), 0);
  ASSERT_EQ(api.ProTermin(), 0);
  T_DescPort d = Com1();
  int fd = -1;
  ASSERT_EQ(api.IO_open(&fd, &d), 0);  // given back
  api.IO_close(fd);

  // A second start (a server reading its configuration again) keeps the
  // ports: exchanges go on, reservations can be released, and the end still
  // gives every device back.
  demarrer();
  ASSERT_EQ(api.ProSetExclusivity(1, 1, 0), 0);
  ASSERT_EQ(api.ProInit(1, "proto.ini"), 0);
  uint32_t cap = 8;
  Octets rep(8);
  const Octets msg = {0x00, 0x00, 0x11};
  EXPECT_EQ(api.ProExchange(1, 1, 0, 5, msg.data(), 3, rep.data(), &cap), 0x0000);
  EXPECT_EQ(cap, 1u);
  EXPECT_EQ(api.ProReleaseExclusivity(1, 1, 0), 0);
  ASSERT_EQ(api.ProTermin(), 0);
  ASSERT_EQ(api.IO_open(&fd, &d), 0);
  api.IO_close(fd);
  (void)l;
}

// The trace of a short exchange, exactly; its file readable by its owner only.
// Each block received is dumped once, whole, after its length and CRC
// checked. The link's control blocks show whole; of the information blocks,
// the header and the reader message's header (here the whole message and
// the reader's status byte), their CRC masked.
TEST_F(SerprotoEntry, ExchangeTraceOfAShortExchange) {
  lecteur(1, Zero());
  api.vTR_OpenTrace();
  demarrer(kConfigDefaut);
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
  api.vTR_CloseTrace();
  const std::string attendu =
      "\nCaracteres emis [00]  0F C0 04 00 28 00 C8 2A BC                     \t....(..*."
      "\nCaracteres recus  [00]  F0 E0 04 00 28 00 C8 EF B7" +
      std::string(7 * 3, ' ') +
      "\t....(...."
      "\nCaracteres emis [00]  0F 40 03 00 00 11 ** **                        \t.@....**"
      "\nCaracteres recus  [00]  F0 40 01 00 ** **" +
      std::string(10 * 3, ' ') + "\t.@..**";
  EXPECT_EQ(Lire("CR_Dnr00.txt"), attendu);
  struct stat st {};
  ASSERT_EQ(stat("CR_Dnr00.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Without vTR_OpenTrace no trace is kept; with it, a cardholder code sent to
// the card never reaches the file.
TEST_F(SerprotoEntry, TraceIsOffByDefaultAndMasksCodes) {
  lecteur(1, [](std::span<const uint8_t>) { return Octets{0x00, 0x03, 0x01, 0x90, 0x00}; });
  demarrer();
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
  T_ParamPort p{1, 1, 8, 0, 0};
  EXPECT_EQ(api.PRO_Connect(1, 1, p), 0);  // names the trace after the port
  EXPECT_FALSE(std::filesystem::exists("CR_Dnr00.txt"));
  EXPECT_FALSE(std::filesystem::exists("CR_PS101.TXT"));
  api.vTR_OpenTrace();
  const Octets verify = {0x00, 0x01, 0x00, 0x00, 0xA0, 0x20, 0x00, 0x00, 0x08,
                         0x31, 0x32, 0x33, 0x34, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(echanger(verify, 8).mot, 0);
  // A billing request: header, PAD, LAD, card context, the code block "4711".
  Octets facturation = {0x03, 0x01, 0x14, 0x14, 0x01, 0x01};
  facturation.resize(6 + 43, 0x00);
  for (const char c : std::string("4711        ")) facturation.push_back(static_cast<uint8_t>(c));
  ASSERT_EQ(echanger(facturation, 8).mot, 0);
  api.vTR_CloseTrace();
  const std::string texte = Lire("CR_PS101.TXT");
  const std::string joint = serproto_test::DumpsJoints(texte);
  EXPECT_EQ(joint.find("4711"), std::string::npos) << texte;
  EXPECT_EQ(joint.find("34 37 31 31"), std::string::npos) << texte;
  // Block: 0F 40 11, then 00 01 00 00 A0 20 00 00 08, the code and the CRC.
  EXPECT_NE(texte.find(" A0 20 00 00 08 ** ** ** **\t"), std::string::npos) << texte;
  EXPECT_NE(texte.find("[16]  ** ** ** ** ** **"), std::string::npos) << texte;
  EXPECT_EQ(joint.find("1234"), std::string::npos);
  EXPECT_EQ(joint.find("31 32 33 34"), std::string::npos);
}

// A FIFO, /dev/zero or a link in place of ProInit's configuration file
// answers at once that there is no configuration file (0x8001); in place of
// "io_comm.ini", that the port's device cannot be had; neither call hangs.
TEST_F(SerprotoEntry, ConfigurationFilesThatAreNoRegularFilesAnswerAtOnce) {
  lecteur(1, Zero());
  const std::string carte = Lire("io_comm.ini");
  ASSERT_EQ(mkfifo("tube", 0600), 0);
  ecrire("bon.ini", kConfigCourte);
  std::filesystem::create_symlink("/dev/zero", "zero");
  std::filesystem::create_symlink("tube", "lien-tube");
  std::filesystem::create_symlink("bon.ini", "lien-bon");
  for (const char* chemin : {"tube", "zero", "lien-tube", "lien-bon", "/dev/zero"}) {
    const auto mot = SansBlocage([&] { return api.ProInit(1, chemin); });
    ASSERT_TRUE(mot.has_value()) << chemin << ": hung";
    EXPECT_EQ(*mot, 0x8001) << chemin;
  }
  const std::function<void()> cartes[] = {
      [] { ASSERT_EQ(mkfifo("io_comm.ini", 0600), 0); },
      [] { std::filesystem::create_symlink("/dev/zero", "io_comm.ini"); },
      [] { std::filesystem::create_symlink("tube", "io_comm.ini"); },
  };
  for (const auto& preparer : cartes) {
    std::filesystem::remove("io_comm.ini");
    preparer();
    const auto mot = SansBlocage([&] {
      const uint16_t init = api.ProInit(1, "bon.ini");
      return init != 0 ? init : api.ProConnect(1, 1, "9600,1,8,0,0");
    });
    ASSERT_TRUE(mot.has_value()) << "hung";
    EXPECT_EQ(*mot, 0x800C);
  }
  std::filesystem::remove("io_comm.ini");
  ecrire("io_comm.ini", carte);
  ASSERT_EQ(api.ProInit(1, "bon.ini"), 0);
  EXPECT_EQ(api.ProConnect(1, 1, "9600,1,8,0,0"), 0);
}

// "io_comm.ini" says which device each port opens (where a VERIFY and its
// code go): a map others could write, or another user's, is not read. The
// device is never opened, IO_open answers that the port has no device and
// ProConnect that it cannot be connected, and the trace says which file and
// why. The same map, ours and 0644, works.
TEST_F(SerprotoEntry, DeviceMapIsReadOnlyWhenNoOneElseCouldWriteIt) {
  lecteur(1, Zero());
  demarrer();
  ASSERT_EQ(api.ProDisconnect(1, 1), 0);
  const std::string carte = Lire("io_comm.ini");
  const std::string appareil =
      carte.substr(carte.find('=') + 1, carte.find('\n', carte.find('=')) - carte.find('=') - 1);
  struct Cas {
    const char* nom;
    std::function<void()> preparer;
  };
  std::vector<Cas> cas = {
      {"0666", [] { std::filesystem::permissions("io_comm.ini", std::filesystem::perms(0666)); }},
      {"group-writable", [] { std::filesystem::permissions("io_comm.ini", std::filesystem::perms(0664)); }}};
  if (geteuid() == 0)  // planting another user's file needs root
    cas.push_back({"another user's", [] {
                     std::filesystem::permissions("io_comm.ini", std::filesystem::perms(0644));
                     ASSERT_EQ(chown("io_comm.ini", 65534, 65534), 0);
                   }});
  for (const auto& c : cas) {
    std::filesystem::remove("CR_Dnr00.txt");
    std::filesystem::remove("io_comm.ini");
    ecrire("io_comm.ini", carte);
    c.preparer();
    // Every opening of the device would show here.
    const int veille = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(veille, 0);
    ASSERT_GE(inotify_add_watch(veille, appareil.c_str(), IN_OPEN), 0) << appareil;
    api.vTR_OpenTrace();
    const T_DescPort d = Com1();
    int fd = -1;
    EXPECT_EQ(api.IO_open(&fd, &d), IO_ERR_ABSENT) << c.nom;
    EXPECT_EQ(api.ProConnect(1, 1, "9600,1,8,0,0"), SERPROTO_PORT) << c.nom;
    api.vTR_CloseTrace();
    char evenements[4096];
    EXPECT_LT(read(veille, evenements, sizeof evenements), 0) << c.nom << ": the device was opened";
    close(veille);
    const std::string trace = Lire("CR_Dnr00.txt");
    EXPECT_NE(trace.find("io_comm.ini"), std::string::npos) << c.nom << "\n" << trace;
    EXPECT_NE(trace.find("refuse"), std::string::npos) << c.nom << "\n" << trace;
  }
  std::filesystem::remove("io_comm.ini");
  ecrire("io_comm.ini", carte);
  std::filesystem::permissions("io_comm.ini", std::filesystem::perms(0644));
  const T_DescPort d = Com1();
  int fd = -1;
  ASSERT_EQ(api.IO_open(&fd, &d), 0);
  api.IO_close(fd);
  EXPECT_EQ(api.ProConnect(1, 1, "9600,1,8,0,0"), 0);
  EXPECT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
}

// The trace file that PRO_Connect names and reopens: a file of ours is
// continued and made 0600; a FIFO in its place is refused at once and the
// trace closes; another user's file (0666) is never written into and stays
// theirs.
TEST_F(SerprotoEntry, TraceFileReopenedByConnectIsOursAlone) {
  lecteur(1, Zero());
  demarrer();
  const T_ParamPort p{1, 1, 8, 0, 0};
  ecrire("CR_PS101.TXT", "avant");
  std::filesystem::permissions("CR_PS101.TXT", std::filesystem::perms(0644));
  api.vTR_OpenTrace();
  EXPECT_EQ(api.PRO_Connect(1, 1, p), 0);
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
  api.vTR_CloseTrace();
  struct stat st {};
  ASSERT_EQ(stat("CR_PS101.TXT", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string suite = Lire("CR_PS101.TXT");
  EXPECT_EQ(suite.rfind("avant\nCaracteres emis", 0), 0u) << suite;

  ASSERT_EQ(mkfifo("CR_PS102.TXT", 0600), 0);
  const auto mot = SansBlocage([&] {
    api.vTR_OpenTrace();
    static_cast<void>(api.PRO_Connect(1, 2, p));  // no device on COM2: the name is taken all the same
    return uint16_t{0};
  });
  EXPECT_TRUE(mot.has_value()) << "hung on a FIFO";

  if (geteuid() != 0) return;  // planting another user's file needs root
  ecrire("CR_PS103.TXT", "a eux\n");
  ASSERT_EQ(chown("CR_PS103.TXT", 65534, 65534), 0);
  std::filesystem::permissions("CR_PS103.TXT", std::filesystem::perms(0666));
  api.vTR_OpenTrace();
  static_cast<void>(api.PRO_Connect(1, 3, p));  // no device on COM3; the trace moves to its name
  ASSERT_EQ(echanger({0x00, 0x00, 0x11}, 8).mot, 0);
  api.vTR_CloseTrace();
  ASSERT_EQ(stat("CR_PS103.TXT", &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(Lire("CR_PS103.TXT"), "a eux\n");
}

// The older family: its own times (not multiples of 50), protocol statuses,
// checks in order, and the end that gives every device back.
TEST_F(SerprotoEntry, OlderFamilyEndToEnd) {
  auto& l = lecteur(1, Zero());
  EXPECT_EQ(api.PRO_Init(15, 1999, 10, 1049, 400), 0);
  const T_ParamPort p{1, 1, 8, 0, 0};
  EXPECT_EQ(api.PRO_Connect(3, 1, p), 9);
  EXPECT_EQ(api.PRO_Connect(1, 1, p), 0);
  const Octets msg = {0x00, 0x00, 0x11};
  Octets rep(4);
  uint32_t cap = 4;
  EXPECT_EQ(api.PRO_Exchange(0, nullptr, 3, 5, 1, 1, 0, rep.data(), &cap), 1);
  EXPECT_EQ(api.PRO_Exchange(0, msg.data(), 3, 5, 1, 64, 0, rep.data(), &cap), 9);
  EXPECT_EQ(api.PRO_Exchange(0, msg.data(), 3, 5, 1, 2, 0, rep.data(), &cap), 2);
  EXPECT_EQ(api.PRO_Exchange(16, msg.data(), 3, 5, 1, 1, 0, rep.data(), &cap), 14);
  EXPECT_EQ(api.PRO_Exchange(0, msg.data(), 3, 5, 1, 1, 7, rep.data(), &cap), 1);  // unknown mode
  // The response echoes the units sent (39 and 20), which the link accepts.
  EXPECT_EQ(api.PRO_Exchange(0, msg.data(), 3, 5, 1, 1, 0, rep.data(), &cap), 0);
  EXPECT_EQ(cap, 1u);
  EXPECT_EQ(l.blocsRecus().at(0),
            Octets({0x0F, 0xC0, 0x04, 0x00, 0x27, 0x00, 0x14, l.blocsRecus()[0][7], l.blocsRecus()[0][8]}));
  int16_t st = -1;
  EXPECT_EQ(api.PRO_Status(&st), 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(api.PRO_Status(nullptr), 1);
  EXPECT_EQ(api.PRO_Init(15, 2000, 0xFFFF, 10000, 400), 0);
  EXPECT_EQ(api.PRO_Connect(1, 1, p), 0);
  cap = 4;
  EXPECT_EQ(api.PRO_Exchange(0, msg.data(), 3, 5, 1, 1, 0, rep.data(), &cap), 7);
  EXPECT_EQ(api.TermDnr(), 1);
  T_DescPort d = Com1();
  int fd = -1;
  ASSERT_EQ(api.IO_open(&fd, &d), 0);
  api.IO_close(fd);
}

}  // namespace
}  // namespace drv
