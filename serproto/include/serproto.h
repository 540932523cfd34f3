#pragma once
/* libserproto: the serial reader protocol plug-in of the reader manager.
 *
 * Conventions of the whole interface:
 * - The reader-manager server loads the plug-in by name and calls, one at a
 *   time: ProInit once, ProConnect per serial port, ProExchange per reader
 *   message (between ProSetExclusivity and ProReleaseExclusivity when it
 *   reserves a station), ProGetStatus after a failure, ProDisconnect per port,
 *   ProTermin at the end; ProIdentify at any time.
 * - Every Pro function returns a reader-manager status word: SERPROTO_OK or
 *   one of the other SERPROTO_ words below. The older PRO_ family returns the
 *   protocol's own status numbers (SERPROTO_PS_). The IO_ functions that
 *   return a status give IO_OK or an IO_ERR_ code.
 * - Aborts: only an abort request (PRO_Exchange mode 3) may come from
 *   another thread, while an exchange runs or while the server starts the
 *   plug-in or connects or disconnects a port: everything it reads is shared
 *   safely. It never takes the line: with no exchange running it does
 *   nothing and answers SERPROTO_PS_OK; otherwise it answers
 *   SERPROTO_PS_ABANDON (259), registered for the exchange running and for
 *   no later one, and an abort so answered always takes effect. That
 *   exchange sends the abort on the line at its next step, in place of its
 *   next message block or of the acknowledgement of the next block of a
 *   chained answer (also one that came while the abort was posted), and ends
 *   with SERPROTO_ABANDON_STATION (SERPROTO_PS_ABANDON) and no answer. When
 *   the reader's answer is complete before the abort can go on the line (a
 *   one-block answer, the last block of a chained one, or an abort
 *   registered while the exchange closes, in the guard time after the
 *   answer), the exchange still ends with SERPROTO_ABANDON_STATION and hands
 *   back the whole answer. When the reader has already begun to end the
 *   exchange itself (link states 7 to 9: it aborted, its time extension was
 *   refused, it initialised the link), the reader's ending wins:
 *   SERPROTO_ABANDON_LECTEUR (0x0040) or SERPROTO_TEMPS_DEPASSE (0x0100),
 *   with the data of its closing block. An exchange that fails keeps the
 *   status of its failure.
 * - Every call returns the status it computed itself. ProGetStatus and
 *   PRO_Status give the status of the last operation run; an exchange
 *   refused because another runs (SERPROTO_PS_OCCUPE) and an abort request
 *   leave it as it was.
 * - A reader pulled out (the line hangs up) fails the exchange under way at
 *   once with SERPROTO_ERREUR_LIGNE, and every exchange on that port after
 *   it, until the port is connected again.
 * - A second ProInit reads the configuration again and keeps the connected
 *   ports; ProTermin gives every device back.
 * - Answer buffers belong to the caller; the in/out answer length holds the
 *   capacity on entry and the number of answer bytes on return. Once its
 *   pointers are checked, ProExchange gives 0 with the whole buffer zeroed
 *   on every refusal (a bad port or station, the plug-in not started, the
 *   port not connected, a message too long) and on every failure; only an
 *   exchange the reader ended itself, or one aborted, hands back the data
 *   described above.
 * - A line is a port type and number. The link keeps its state with a
 *   station (initialisation, sequence and message bits) per station address
 *   within one line: readers at the same address on two ports are two links,
 *   each initialised before its first message and each with its own
 *   sequence.
 * - The IO_ functions are the serial-port layer: devices are found in the
 *   [MAP_DEVICE] section of "io_comm.ini" in the reader-manager directory.
 *   That file is read only when it is a regular file owned by root or the
 *   running user and writable by no one else; otherwise it names no device:
 *   IO_open answers IO_ERR_ABSENT and ProConnect SERPROTO_PORT without
 *   opening any, and the trace says which file was refused and why.
 * - The exchange trace is written only after vTR_OpenTrace, in the current
 *   directory, created 0600 and never through a link; an existing trace file
 *   is written only when it is a regular file of the running user (then made
 *   0600), and always at its end (an opening empties it first), so that two
 *   processes keeping one trace leave no hole in it. It holds no data of a
 *   message, in either direction. A block received is dumped once, after its
 *   length and CRC are checked: a block that checks shows the link's control
 *   blocks and every block's header (address, control, length) as they are;
 *   of an information block only the message's header shows (for the card
 *   dialogue, first byte 0x00 of the message sent: the reader header, the
 *   card command's CLA INS P1 P2 Lc and the answer's header and status word;
 *   for any other message nothing), the rest written "**". Bytes that form
 *   no checked block (a stray byte, a block cut short, a bad CRC) show only
 *   as their count: "Caracteres recus : Longueur = <n> **". Blocks forwarded
 *   between two other ports (usLI_ReadWriteBloc) are dumped once forwarded,
 *   as read and as written, by the same rule, showing their header only.
 */
#include <stdint.h>

#include <korva/export.h>

/* ---- Status words of the Pro entry points ------------------------------ */

#define SERPROTO_OK 0x0000
#define SERPROTO_LOGICIEL 0x0001        /* software fault */
#define SERPROTO_MEMOIRE 0x0002         /* no memory at start-up */
#define SERPROTO_NON_CONNECTE 0x0008    /* exchange on a port that is not connected */
#define SERPROTO_TAILLE 0x0010          /* answer capacity 0, or an answer longer than it */
#define SERPROTO_ABANDON_LECTEUR 0x0040 /* abort by the reader */
#define SERPROTO_ABANDON_STATION 0x0080 /* abort by the station */
#define SERPROTO_TEMPS_DEPASSE 0x0100   /* time allowed exceeded */
#define SERPROTO_ERREUR_LIGNE 0x0200    /* transmission error on the line */
#define SERPROTO_SANS_REPONSE 0x0400    /* no answer from the reader */
#define SERPROTO_PARAMETRE 0x4000       /* null pointer, bad path or parameter text */
#define SERPROTO_CONFIG_ABSENTE 0x8001  /* configuration file missing */
#define SERPROTO_CONFIG_VALEUR 0x800A   /* a configuration value out of range */
#define SERPROTO_PORT 0x800C            /* bad port; no connection to the reader's channel */
#define SERPROTO_STATION 0x800F         /* station address above 15 */

/* ---- Protocol status numbers of the older family ------------------------ */

#define SERPROTO_PS_OK 0
#define SERPROTO_PS_ECHEC 1               /* null pointer; port not opened; other failure */
#define SERPROTO_PS_NON_CONNECTE 2        /* PRO_Exchange: port not connected; the link ended otherwise */
#define SERPROTO_PS_SEQUENCE 3            /* repeats of our block exhausted */
#define SERPROTO_PS_RIEN_RECU 4           /* nothing received */
#define SERPROTO_PS_BLOCS_INVALIDES 5     /* invalid blocks received */
#define SERPROTO_PS_BLOCS_INATTENDUS 6    /* unexpected blocks received */
#define SERPROTO_PS_TEMPS_REPONSE 7       /* response time exceeded; PRO_Exchange: guard time 65535 */
#define SERPROTO_PS_DUREE_MAX 8           /* maximum duration of the exchange exceeded */
#define SERPROTO_PS_PORT 9                /* bad port type or number */
#define SERPROTO_PS_TROP_LONG 10          /* answer longer than its capacity */
#define SERPROTO_PS_STATION 14            /* station address above 15 */
#define SERPROTO_PS_OCCUPE 256            /* an exchange is running */
#define SERPROTO_PS_INIT_LECTEUR 258      /* the reader initialised the link */
#define SERPROTO_PS_ABANDON 259           /* our abort done, or registered */
#define SERPROTO_PS_ABANDON_LECTEUR 260   /* the reader aborted */
#define SERPROTO_PS_EXTENSION_REFUSEE 261 /* time extension refused */
#define SERPROTO_PS_NOUVEAU_MESSAGE 264   /* a new message came during an answer */

/* ---- Status codes of the serial-port layer ------------------------------- */

#define IO_OK 0x0000
#define IO_ERR_DESCRIPTEUR 0x1001 /* bad port descriptor */
#define IO_ERR_ABSENT 0x1002      /* no such device */
#define IO_ERR_OCCUPE 0x1005      /* the device is in use */
#define IO_ERR_AUTRE 0x10FF       /* any other failure */

/* ---- Records --------------------------------------------------------------- */

#pragma pack(push, 1)
/* Port parameters of PRO_Connect (6 bytes). */
typedef struct {
  uint16_t usVitesse;    /* 1 = 9600 bauds, 2 = 19200 bauds */
  uint8_t ucConstante;   /* must be 1 */
  uint8_t ucBitsDonnees; /* 5 to 8 */
  uint8_t ucParite;      /* 0 none, 1 odd, 2 even */
  uint8_t ucBitsStop;    /* 0 one, 1 one and a half, 2 two */
} T_ParamPort;

/* Identification given by ProIdentify (106 bytes). */
typedef struct {
  char acNomProtocole[100]; /* "Protocole Ostrel" and its zero */
  uint16_t usNumProtocole;
  char acVersion[4]; /* '0' '3' '0' '7' */
} T_IdentProtocole;

/* Version given by PRO_LireVersion (8 bytes). */
typedef struct {
  uint32_t ulNumProtocole;
  char acVersion[4];
} T_VersionProtocole;

/* Descriptor handed to IO_open (29 bytes, packed). */
typedef struct {
  char acNom[6];     /* "COM%d" or "LPT%d" */
  char acVitesse[7]; /* "9600", "19200", ... */
  char cParite;      /* 'N', 'O', 'E' */
  uint8_t ucBitsDonnees;
  uint8_t ucBitsStop; /* 0 one, 1 one and a half, 2 two */
  char cControleFlux; /* 'N', 'S' none, 'X' XON/XOFF */
  uint32_t ulReadIntervalTimeout;
  uint32_t ulTotalTimeoutRead;
  uint32_t ulTotalTimeoutWrite;
} T_DescPort;

/* Result of PollStatus. */
typedef struct {
  uint32_t ulEtat;     /* 0 nothing, 1 no input, 5 bytes queued, 8 read failed, 10 device error */
  uint32_t ulAttente;  /* bytes in the input queue */
  uint32_t ulAEmettre; /* bytes to send (always 0) */
} T_PollStatus;
#pragma pack(pop)

/* Entry points of the reader-manager server. */
KORVA_EXPORT uint16_t ProInit(uint16_t usNumProt, const char* pcCheminConfig);
KORVA_EXPORT uint16_t ProTermin(void);
KORVA_EXPORT uint16_t ProConnect(uint8_t ucType, uint8_t ucPort, const char* pcParametres);
KORVA_EXPORT uint16_t ProDisconnect(uint8_t ucType, uint8_t ucPort);
KORVA_EXPORT uint16_t ProExchange(uint8_t ucType, uint8_t ucPort, uint8_t ucStation, uint16_t usTemps,
                                  const void* pvMessage, uint32_t ulLongMessage, void* pvReponse,
                                  uint32_t* pulLongReponse);
KORVA_EXPORT uint16_t ProGetStatus(uint16_t* pusStatus, int32_t* plStatusProtocole, uint8_t* pucReserve);
KORVA_EXPORT uint16_t ProIdentify(T_IdentProtocole* pstIdent);
KORVA_EXPORT uint16_t ProSetExclusivity(uint8_t ucType, uint8_t ucPort, uint8_t ucStation);
KORVA_EXPORT uint16_t ProReleaseExclusivity(uint8_t ucType, uint8_t ucPort, uint8_t ucStation);

/* Older entry points. */
KORVA_EXPORT int16_t PRO_Init(uint8_t ucAdresse, uint16_t usBWT, uint16_t usBGT, uint16_t usEXT, uint16_t usTReponse);
KORVA_EXPORT int16_t PRO_Connect(uint8_t ucType, uint8_t ucPort, T_ParamPort stParam);
KORVA_EXPORT int16_t PRO_Disconnect(uint8_t ucType, uint8_t ucPort);
KORVA_EXPORT int16_t PRO_Exchange(uint8_t ucStation, const void* pvMessage, uint16_t usLong, uint16_t usTemps,
                                  uint8_t ucType, uint8_t ucPort, int8_t cMode, void* pvReponse,
                                  uint32_t* pulLongReponse);
KORVA_EXPORT int16_t PRO_Status(int16_t* psStatus);
KORVA_EXPORT int16_t PRO_LireVersion(T_VersionProtocole* pstVersion);
KORVA_EXPORT int16_t PRO_Recept(void);
KORVA_EXPORT int InitDnr(void);
KORVA_EXPORT int TermDnr(void);

/* Block forwarding between ports of the same type. */
KORVA_EXPORT uint16_t usLI_ReadWriteBloc(uint8_t ucType, uint8_t ucPortSource, const uint8_t* pucEntete,
                                         int16_t sLongTotale);

/* Exchange trace. */
KORVA_EXPORT void vTR_OpenTrace(void);
KORVA_EXPORT void vTR_CloseTrace(void);
KORVA_EXPORT void vTR_TraceIn(const char* pcRoutine);
KORVA_EXPORT void vTR_TraceOut(const char* pcRoutine);
KORVA_EXPORT void vTR_TraceOutErr(const char* pcRoutine);
KORVA_EXPORT void vTR_Trace(const char* pcFormat, ...) __attribute__((format(printf, 1, 2)));

/* Serial-port layer. */
KORVA_EXPORT uint16_t IO_open(int* piDesc, const T_DescPort* pstDesc);
KORVA_EXPORT uint16_t IO_close(int iDesc);
KORVA_EXPORT uint16_t IO_write(int iDesc, const void* pvOctets, uint32_t ulNombre, uint32_t* pulEcrits);
KORVA_EXPORT uint16_t IO_read(int iDesc, void* pvTampon, uint32_t ulNombre, uint32_t* pulLus);
KORVA_EXPORT uint16_t IO_Poll(int iDesc, uint32_t* pulEtat, uint32_t* pulAttente, uint32_t* pulAEmettre);
KORVA_EXPORT uint16_t IO_wait(int iDesc, uint32_t* pulEtat);
KORVA_EXPORT uint16_t IO_flush(int iDesc);
KORVA_EXPORT int PollStatus(int iDesc, int32_t lAttenteMs, T_PollStatus* pstStatus);
KORVA_EXPORT uint32_t ReadIntern(void* pvTampon, uint32_t ulNombre);
KORVA_EXPORT uint16_t IO_status(void);
KORVA_EXPORT uint16_t IO_GetParallelState(void);
KORVA_EXPORT uint16_t IO_SetTrace(void);
KORVA_EXPORT void RelacheMain(void);
KORVA_EXPORT uint32_t GetConfItemString(uint32_t ulType, const char* pcItem, char* pcTampon, uint32_t ulTaille);
KORVA_EXPORT int32_t GetConfItemInt(uint32_t ulType, const char* pcItem);
KORVA_EXPORT void ToUpperN(char* pcTexte, uint32_t ulNombre);
KORVA_EXPORT void ToUpper(char* pcTexte);

#ifdef __cplusplus
static_assert(sizeof(T_ParamPort) == 6);
static_assert(sizeof(T_IdentProtocole) == 106);
static_assert(sizeof(T_VersionProtocole) == 8);
static_assert(sizeof(T_DescPort) == 29);
static_assert(sizeof(T_PollStatus) == 12);
#endif
