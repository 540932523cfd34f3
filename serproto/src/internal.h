#pragma once
// Layers of the serial plug-in, from the bottom: base (clock, timers, last
// error, status mapping), serial-port layer (IO_), ports, exchange trace,
// link (blocks and state machine), transport. Inner operations return 0 for
// success and 1 for failure, with the detail in the last-error record.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include <korva/export.h>
#include <korva/safe_open.h>

#include "block_codec.h"
#include "serproto.h"

namespace sp {

// ---- Base layer --------------------------------------------------------
inline constexpr uint8_t kAucunTimer = 0xFF;
inline constexpr uint32_t kMargeTimer = 56;  // every timer runs this much longer than asked

enum Module : uint8_t { kModBase = 1, kModPorts = 2, kModLien = 3, kModTransport = 4, kModPRO = 5, kModPro = 6 };

void IS_SetErr(uint8_t module, uint8_t erreur);
void IS_GetErr(uint8_t* module, uint8_t* erreur);

// Millisecond clock: monotonic, 64-bit inside. Tests may drive it.
uint64_t MaintenantMs();
uint32_t dnr_GetMillisSecondes();
void Dormir(uint32_t ms);
void dnr_RelacheMain();
struct HorlogeTest {
  uint64_t (*maintenant)();
  void (*dormir)(uint32_t ms);
};
void InstallerHorloge(const HorlogeTest* h);  // nullptr: the system's monotonic clock

extern std::atomic<bool> gb_ISModuleInit;
extern std::atomic<int16_t> gs_Status;
extern std::atomic<uint16_t> gus_scStatus;

[[nodiscard]] uint16_t usIS_Init();
[[nodiscard]] uint16_t usIS_StartHorloge(uint8_t* id, uint32_t ms);
[[nodiscard]] uint16_t usIS_GetHorloge(uint8_t id, uint32_t* restant);
[[nodiscard]] uint16_t usIS_StopHorloge(uint8_t id);
[[nodiscard]] uint16_t usIS_StopAllHorloges();
// Protocol status and status word of a transport result (for result 1, from
// the last error), computed without recording them.
struct StatusCalcule {
  int16_t statusProtocole;
  uint16_t mot;
};
StatusCalcule IS_Correspondance(uint16_t resultat);
// The same, recorded as the status of the last operation.
void vIS_AnalyseRetour(uint16_t resultat, int16_t* statusProtocole);

// ---- Ini reader (own instance of the common module's) -------------------
std::size_t GetIniString(const char* section, const char* cle, const char* defaut, char* out, std::size_t taille,
                         const char* chemin);
// The same; `fiable`: the file must be one that decides what is trusted
// (owned by root or the running user, writable by no one else), else it
// reads as no file. `statut` tells how the file was found.
std::size_t GetIniStringFiable(const char* section, const char* cle, const char* defaut, char* out, std::size_t taille,
                               const char* chemin, bool fiable, korva::FileStatus& statut);
long GetIniInt(const char* section, const char* cle, long defaut, const char* chemin, bool fiable = false);

// Configuration files are small: a larger one is no configuration file.
inline constexpr std::uint64_t kTailleIniMax = 4u * 1024 * 1024;

// Path of "io_comm.ini" (directory fixed at build time).
std::string CheminIoComm();

// ---- Serial-port layer internals ----------------------------------------
// Bytes waiting in the input queue of a descriptor.
uint32_t IO_Attente(int desc);
// Takes up to `n` bytes from the front of the descriptor's queue.
uint32_t IO_ReadInternDesc(int desc, uint8_t* tampon, uint32_t n);

// ---- Ports ---------------------------------------------------------------
inline constexpr uint8_t kPortMax = 63;
[[nodiscard]] uint16_t usPH_Init(uint8_t type, uint8_t num, T_ParamPort param);
[[nodiscard]] uint16_t usPH_Connection(uint8_t type, uint8_t num, T_ParamPort param);
[[nodiscard]] uint16_t usPH_Deconnection(uint8_t type, uint8_t num);
[[nodiscard]] uint16_t usPH_OuvrirPort(uint8_t type, uint8_t num);
[[nodiscard]] uint16_t usPH_FermerPort(uint8_t type, uint8_t num);
[[nodiscard]] uint16_t usPH_ViderBuffer(uint8_t type, uint8_t num, uint8_t sens);
// Reads put nothing in the trace: the link dumps a block received once it
// knows whether it checks (TR_DumpBloc, TR_DumpRebut).
[[nodiscard]] uint16_t usPH_LireCar(uint8_t type, uint8_t num, int16_t nombre, uint8_t* tampon, int16_t* lus);
// `tracer`: the bytes are a whole block of ours, dumped as written; the
// forwarding of another party's block dumps it itself.
[[nodiscard]] uint16_t usPH_EcrireCar(uint8_t type, uint8_t num, int16_t nombre, const uint8_t* octets, int16_t* ecrits,
                                      bool tracer = true);
[[nodiscard]] uint16_t usPH_GetStatusPort(uint8_t type, uint8_t num, int16_t* attente, int16_t* aEmettre,
                                          int16_t* etat);
// Blocks in poll up to `ms` for input on the port; gives the bytes waiting.
[[nodiscard]] uint16_t usPH_Attendre(uint8_t type, uint8_t num, uint32_t ms, int16_t* attente);
[[nodiscard]] uint16_t usPH_NumPortToId(uint8_t type, uint8_t num, int* desc);
[[nodiscard]] uint16_t usPH_IdToNumPort(int desc, uint8_t* type, uint8_t* num);
bool PH_Connecte(uint8_t type, uint8_t num);
bool PH_Ouvert(uint8_t type, uint8_t num);
const T_DescPort* PH_Descripteur(uint8_t type, uint8_t num);
// Closes every port open at the port layer (end of the plug-in, restart).
void PH_FermerTout();

// ---- Exchange trace --------------------------------------------------------
void vTR_InitTrace(uint8_t type, uint8_t num);
void vTR_CalculeIndent(int32_t niveau);
// Plain dump of bytes that are no link block.
void vTR_Dump(const char* titre, const uint8_t* octets, int16_t nombre);
// Dump of a piece of a checked link block (its length and CRC right):
// `prefixe` holds the block's bytes before the piece; the message's data is
// shown as "**". A block of our own exchange is read from the title
// ("Caracteres emis": a message sent, which sets up the kind of its answer;
// otherwise a piece of that answer). A block that is not ours (`relais`:
// forwarded, or addressed to another) shows its header only, whichever way
// it goes, and leaves the kinds of our own messages as they are.
void TR_DumpBloc(const char* titre, std::span<const uint8_t> prefixe, const uint8_t* octets, int16_t nombre,
                 bool relais = false);
// Bytes that form no checked block (a stray byte, a block cut short, a bad
// CRC): nothing of them can be told apart from data, so only their count
// is written.
void TR_DumpRebut(const char* titre, std::size_t nombre);
std::string NomTraceCourant();

// What the trace knows of the message under way in one direction: a card
// dialogue message (first byte 0x00), and one that carries a card command.
struct GenreMessage {
  bool carte = false;
  bool instruction = false;
};

// Bytes of a wire block (or its prefix) not to show. The link's control
// blocks and every block's header (address, control, length) show; of an
// information block only the message's header shows: for the card dialogue
// its kind and reader header, the card command's CLA INS P1 P2 Lc and the
// answer's status word; for any other message nothing. The rest, the CRC
// included, is masked. `genre` is the direction's message under way; for a
// block sent, `reponse` is the answer's, which takes the kind of the message
// sent (null for a block received).
void MasqueSecrets(std::span<const uint8_t> bloc, std::span<uint8_t> masque, GenreMessage& genre,
                   GenreMessage* reponse);

// ---- Link -------------------------------------------------------------------
// State of the link with one station.
enum class Etat : uint8_t {
  Repos = 0,             // idle: the next step sends a message, or first initialises the link
  PremierBlocEmis = 1,   // first block of a chained message sent; its acknowledgement awaited
  BlocSuivantEmis = 2,   // a further block of a chained message sent; its acknowledgement awaited
  DernierBlocEmis = 3,   // last block of a chained message sent; the answer awaited
  MessageEmis = 4,       // a one-block message sent; the answer awaited
  ReponseChainee = 5,    // a chained answer being received; its next block awaited
  AbandonEmis = 6,       // our abort request sent; the abort response awaited
  AbandonLecteur = 7,    // the reader's abort request answered; its closing block awaited
  ExtensionRefusee = 8,  // the reader's time extension refused; its block awaited
  InitLecteur = 9,       // the reader's initialisation request answered; its block awaited
  InitEmise = 10,        // our initialisation request sent; the response awaited
};

// Phase of an exchange, shared by the link and the transport.
enum class Phase : uint8_t { Emission = 0, Reception = 1, Fini = 2 };

// What a state's handler reports.
enum class Evenement : uint8_t {
  Progres = 0,
  Repetition = 5,            // a block is asked for or sent again
  Echec = 6,                 // the exchange failed (its final number is set)
  Initialisation = 7,        // an initialisation is under way
  FinInitLecteur = 8,        // ended after the reader initialised the link
  FinAbandon = 9,            // ended after our abort
  AbandonLecteur = 10,       // the reader aborted
  Extension = 12,            // a time extension is under way
  FinExtensionRefusee = 15,  // ended after a refused time extension
  NouveauMessage = 16,       // a new message came where an answer block was awaited
};

// Final number of the last exchange: the event that ended it, or its failure.
enum class Fin : uint8_t {
  Aucune = 0,
  InitLecteur = 8,
  Abandon = 9,
  AbandonLecteur = 10,
  ExtensionRefusee = 15,
  NouveauMessage = 16,
  Sequence = 20,       // our block asked for again once too often
  RienRecu = 21,       // nothing received, three times
  BlocInvalide = 22,   // an invalid block, three times
  BlocInattendu = 23,  // an unexpected block, three times
  TempsReponse = 24,   // our next block not sent within the response time
  DureeMax = 25,       // the exchange's maximum duration passed
};

// An event that ends an exchange is its final number.
constexpr Fin FinDe(Evenement e) { return static_cast<Fin>(e); }

extern uint32_t gul_CWT;
[[nodiscard]] uint16_t usLI_Init(uint8_t adresse, uint16_t bwt, uint16_t bgt, uint16_t ext, uint16_t treponse);
[[nodiscard]] uint16_t usLI_Connection(uint8_t type, uint8_t num, T_ParamPort param);
[[nodiscard]] uint16_t usLI_Deconnection(uint8_t type, uint8_t num);
[[nodiscard]] uint16_t usLI_InitDialogue(uint32_t maxMs, uint8_t station, uint8_t type, uint8_t num);
[[nodiscard]] uint16_t usLI_InEmissRecept(const dnr::T_BlocInf& bloc, bool premier, bool dernier, Phase* phase,
                                          dnr::T_BlocInf* recu);
[[nodiscard]] uint16_t usLI_CloseDialogue();
[[nodiscard]] uint16_t usLI_GetProtocolStatus(Fin* fin);
[[nodiscard]] uint16_t usLI_StartTimerMax(uint32_t ms);
bool LI_InitEnCours();
void LI_EffacerInitEnCours();
// The exchange that just ended counts as ended by our abort.
void LI_MarquerAbandon();
bool LI_Demarre();

// Codec operations with the link's checks and error recording.
[[nodiscard]] uint16_t usLI_CreeBloc(const dnr::T_BlocInf& inf, bool premier, bool dernier, dnr::T_BlocDecode* out);
[[nodiscard]] uint16_t usLI_CreeBlocInf(const dnr::T_BlocDecode& bloc, dnr::T_BlocInf* out);

// Transport's abort request, read by the link's handlers.
bool TS_AbandonDemande();

// ---- Transport --------------------------------------------------------------
[[nodiscard]] uint16_t usTS_Init(uint8_t adresse, uint16_t bwt, uint16_t bgt, uint16_t ext, uint16_t treponse);
[[nodiscard]] uint16_t usTS_Connection(uint8_t type, uint8_t num, T_ParamPort param);
[[nodiscard]] uint16_t usTS_Deconnection(uint8_t type, uint8_t num);
[[nodiscard]] uint16_t usTS_EmissMessage(uint8_t station, const uint8_t* message, uint16_t longueur, uint16_t temps,
                                         uint8_t type, uint8_t num, int8_t mode, uint8_t* reponse,
                                         uint32_t* longReponse);
bool TS_Connecte(uint8_t type, uint8_t num);
// No answer: the `*longueur` bytes of the buffer (its capacity) zeroed, the
// length set to 0.
void ViderReponse(uint8_t* reponse, uint32_t* longueur);

// Result codes of an exchange.
enum : uint16_t { kTsOk = 0, kTsEchec = 1, kTsLien = 20, kTsOccupe = 21, kTsAbandon = 259 };

}  // namespace sp
