#pragma once
/* libserproto: the serial reader protocol plug-in of the reader manager.
 *
 * Conventions of the whole interface:
 * - The reader-manager server loads the plug-in by name and calls, one at a
 *   time: ProInit once, ProConnect per serial port, ProExchange per reader
 *   message (between ProSetExclusivity and ProReleaseExclusivity when it
 *   reserves a station), ProGetStatus after a failure, ProDisconnect per port,
 *   ProTermin at the end; ProIdentify at any time.
 * - Every Pro function returns a reader-manager status word (0 success). The
 *   older PRO_ family returns the protocol's own status numbers; only an
 *   abort request (PRO_Exchange mode 3) may come from another thread while an
 *   exchange runs.
 * - Answer buffers belong to the caller; the in/out answer length holds the
 *   capacity on entry and the number of answer bytes on return (0 on failure,
 *   with the buffer zeroed).
 * - The IO_ functions are the serial-port layer: devices are found in the
 *   [MAP_DEVICE] section of "io_comm.ini" in the reader-manager directory.
 * - The exchange trace is written only after vTR_OpenTrace, in the current
 *   directory, readable by its owner only; cardholder and unblocking codes are
 *   masked in it.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* Port parameters of PRO_Connect (6 bytes). */
typedef struct {
  uint16_t usVitesse;     /* 1 = 9600 bauds, 2 = 19200 bauds */
  uint8_t ucConstante;    /* must be 1 */
  uint8_t ucBitsDonnees;  /* 5 to 8 */
  uint8_t ucParite;       /* 0 none, 1 odd, 2 even */
  uint8_t ucBitsStop;     /* 0 one, 1 one and a half, 2 two */
} T_ParamPort;

/* Identification given by ProIdentify (106 bytes). */
typedef struct {
  char acNomProtocole[100]; /* "Protocole Ostrel" and its zero */
  uint16_t usNumProtocole;
  char acVersion[4];        /* '0' '3' '0' '7' */
} T_IdentProtocole;

/* Version given by PRO_LireVersion (8 bytes). */
typedef struct {
  uint32_t ulNumProtocole;
  char acVersion[4];
} T_VersionProtocole;

/* Descriptor handed to IO_open (29 bytes, packed). */
typedef struct {
  char acNom[6];      /* "COM%d" or "LPT%d" */
  char acVitesse[7];  /* "9600", "19200", ... */
  char cParite;       /* 'N', 'O', 'E' */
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

#ifndef SERPROTO_NO_PROTOTYPES
/* Entry points of the reader-manager server. */
uint16_t ProInit(uint16_t usNumProt, const char* pcCheminConfig);
uint16_t ProTermin(void);
uint16_t ProConnect(uint8_t ucType, uint8_t ucPort, const char* pcParametres);
uint16_t ProDisconnect(uint8_t ucType, uint8_t ucPort);
uint16_t ProExchange(uint8_t ucType, uint8_t ucPort, uint8_t ucStation, uint16_t usTemps,
                     const void* pvMessage, uint32_t ulLongMessage, void* pvReponse,
                     uint32_t* pulLongReponse);
uint16_t ProGetStatus(uint16_t* pusStatus, int32_t* plStatusProtocole, uint8_t* pucReserve);
uint16_t ProIdentify(T_IdentProtocole* pstIdent);
uint16_t ProSetExclusivity(uint8_t ucType, uint8_t ucPort, uint8_t ucStation);
uint16_t ProReleaseExclusivity(uint8_t ucType, uint8_t ucPort, uint8_t ucStation);

/* Older entry points. */
int16_t PRO_Init(uint8_t ucAdresse, uint16_t usBWT, uint16_t usBGT, uint16_t usEXT,
                 uint16_t usTReponse);
int16_t PRO_Connect(uint8_t ucType, uint8_t ucPort, T_ParamPort stParam);
int16_t PRO_Disconnect(uint8_t ucType, uint8_t ucPort);
int16_t PRO_Exchange(uint8_t ucStation, const void* pvMessage, uint16_t usLong, uint16_t usTemps,
                     uint8_t ucType, uint8_t ucPort, int8_t cMode, void* pvReponse,
                     uint32_t* pulLongReponse);
int16_t PRO_Status(int16_t* psStatus);
int16_t PRO_LireVersion(T_VersionProtocole* pstVersion);
int16_t PRO_Recept(void);
int InitDnr(void);
int TermDnr(void);

/* Block forwarding between ports of the same type. */
uint16_t usLI_ReadWriteBloc(uint8_t ucType, uint8_t ucPortSource, const uint8_t* pucEntete,
                            int16_t sLongTotale);

/* Exchange trace. */
void vTR_OpenTrace(void);
void vTR_CloseTrace(void);
void vTR_TraceIn(const char* pcRoutine);
void vTR_TraceOut(const char* pcRoutine);
void vTR_TraceOutErr(const char* pcRoutine);
void vTR_Trace(const char* pcFormat, ...) __attribute__((format(printf, 1, 2)));

/* Serial-port layer. */
uint16_t IO_open(int* piDesc, const T_DescPort* pstDesc);
uint16_t IO_close(int iDesc);
uint16_t IO_write(int iDesc, const void* pvOctets, uint32_t ulNombre, uint32_t* pulEcrits);
uint16_t IO_read(int iDesc, void* pvTampon, uint32_t ulNombre, uint32_t* pulLus);
uint16_t IO_Poll(int iDesc, uint32_t* pulEtat, uint32_t* pulAttente, uint32_t* pulAEmettre);
uint16_t IO_wait(int iDesc, uint32_t* pulEtat);
uint16_t IO_flush(int iDesc);
int PollStatus(int iDesc, int32_t lAttenteMs, T_PollStatus* pstStatus);
uint32_t ReadIntern(void* pvTampon, uint32_t ulNombre);
uint16_t IO_status(void);
uint16_t IO_GetParallelState(void);
uint16_t IO_SetTrace(void);
void RelacheMain(void);
uint32_t GetConfItemString(uint32_t ulType, const char* pcItem, char* pcTampon, uint32_t ulTaille);
int32_t GetConfItemInt(uint32_t ulType, const char* pcItem);
void ToUpperN(char* pcTexte, uint32_t ulNombre);
void ToUpper(char* pcTexte);
#endif

#ifdef __cplusplus
}
static_assert(sizeof(T_ParamPort) == 6);
static_assert(sizeof(T_IdentProtocole) == 106);
static_assert(sizeof(T_VersionProtocole) == 8);
static_assert(sizeof(T_DescPort) == 29);
static_assert(sizeof(T_PollStatus) == 12);
#endif
