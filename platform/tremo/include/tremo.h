#pragma once
// Stand-in for the reader manager's client (libtremocl) and information
// (libtremoin) libraries: the functions of <korva/tremo.h>, and the SIM_
// functions below for tests.
//
// Behind Echange sits an in-process simulated reader (readersim). At first use
// one resource "ZRM" (functional unit 1) exists with an empty slot; when the
// environment variable KORVA_TREMO_SIM_CARD names a card profile, that card is
// in the slot. Time comes from the platform clock (CAS_GETMILLISSECONDES).
// Like every stand-in, it is built with default visibility: its version
// scripts (exports-cl.txt, exports-in.txt) say what it exports.
#include <stdint.h>

#include <korva/tremo.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- test control ----
// Forgets sessions, contexts, injections and resources; the resource "ZRM"
// (unit 1) with an empty slot remains.
void SIM_TremoReset(void);
int SIM_TremoAddResource(const char* name, uint8_t fu);
uint16_t SIM_TremoResourceCount(void);
int SIM_TremoResourceInfo(uint16_t index, char* name32, uint8_t* fu);
// Card from a profile file (or text) enters the resource's slot at at_ms
// (0: now). 0 on success, 1 resource unknown, 2 profile refused.
int SIM_TremoInsertCard(const char* resource, const char* profile_path, uint32_t at_ms);
int SIM_TremoInsertCardText(const char* resource, const char* profile_text, uint32_t at_ms);
int SIM_TremoRemoveCard(const char* resource, uint32_t at_ms);
int SIM_TremoRemoveAfterCommands(const char* resource, uint32_t n);
int SIM_TremoRepower(const char* resource);
int SIM_TremoCardCodeTries(const char* resource, uint8_t* code, uint8_t* unblock, int* presented);
// The calls of `function` ("Echange", "OuvrirSession", "LitContexte", ...)
// after `skip` further calls answer `status` for `times` calls without doing
// their work. Echange with 0x0010 still sets the answer length (to 300).
void SIM_TremoInjectStatus(const char* function, uint16_t status, uint32_t skip, uint32_t times);
// After `skip` further exchanges (counted from now), one exchange answers
// these bytes instead of the reader (nothing reaches the reader).
void SIM_TremoInjectAnswer(uint32_t skip, const uint8_t* bytes, uint32_t len);
// Another process holds the resource's exclusivity until the clock reaches
// until_ms (0xFFFFFFFF: for ever; 0: released).
int SIM_TremoBusy(const char* resource, uint32_t until_ms);
void SIM_TremoSetNoContextStatus(uint16_t status);
uint32_t SIM_TremoLogCount(void);
uint32_t SIM_TremoLogEntry(uint32_t index, uint8_t* buf, uint32_t cap);
void SIM_TremoLogClear(void);
uint32_t SIM_TremoCallCount(const char* function);
// Contexts as stored (kind 1 of the session, kind 2 of its resource).
int SIM_TremoGetContext(uint16_t kind, uint16_t session, uint8_t* buf1076);
int SIM_TremoPutContext(uint16_t kind, uint16_t session, const uint8_t* buf1076);
int SIM_TremoDropContext(uint16_t kind, uint16_t session);
// Public half of the simulated card's key in key file 00xx (big-endian).
int SIM_TremoCardPublicKey(const char* resource, uint16_t fid, uint8_t* modulus, uint16_t* modulus_len,
                           uint8_t* exponent, uint16_t* exponent_len);
// Replaces the content of the card's elementary file at `path` ("3F00/1113").
// 0 done, 1 resource or card unknown, 2 no such file.
int SIM_TremoCardPutFile(const char* resource, const char* path, const uint8_t* data, uint32_t len);
// The card in the resource's slot announces every response as 9F 00 (256
// bytes, zero-padded) when `on`: a card answer that no caller's buffer is
// sized for. 0 done, 1 resource or card unknown.
int SIM_TremoCardLongAnswers(const char* resource, int on);
// The card in the resource's slot answers every card command from `bytes`
// (records: a length byte L, L data bytes, SW1 SW2; L = FF: one more byte E
// and 255 + E data bytes; 6F 00 once they run out), its ATR staying its
// profile's. 0 done, 1 resource or card unknown.
int SIM_TremoCardAnswerStream(const char* resource, const uint8_t* bytes, uint32_t len);
// The answers the card in the slot gave so far, in that format: the full
// length is returned, at most `cap` bytes copied.
uint32_t SIM_TremoCardAnswersGiven(const char* resource, uint8_t* buf, uint32_t cap);
void SIM_TremoSetVersions(const char* general, const TremoVersion* table, uint16_t count);

// ---- billing side of the simulated readers ----
// A billing side from a billing profile (file or text; format in readersim's
// README) behind the resource: 0, 1 resource unknown, 2 profile refused.
int SIM_TremoBillingReader(const char* resource, const char* profile_path);
int SIM_TremoBillingReaderText(const char* resource, const char* profile_text);
// The resource answers through `from`'s billing side: the card slot and the
// reader slot of one physical reader.
int SIM_TremoBillingShare(const char* resource, const char* from);
// The patient card in the reader (null or "" takes it out); 2 unknown name.
int SIM_TremoBillingPatient(const char* resource, const char* name);
// The next `times` requests of a reader function answer an error report
// (kind 1) or a warning with the data (kind 3) with `code`, after `skip`.
int SIM_TremoBillingError(const char* resource, uint8_t function, uint8_t kind, uint8_t code, uint32_t skip,
                          uint32_t times);
// The billing side behind the resource answers every billing request from
// `bytes` (records: a length byte L and L answer bytes; L = FF: two more
// bytes E, most significant first, and 255 + E bytes; empty answers once they
// run out). 0 done, 1 resource unknown or without a billing side.
int SIM_TremoBillingAnswerStream(const char* resource, const uint8_t* bytes, uint32_t len);
// The answers the billing side gave from its profile so far, in that format:
// the full length is returned, at most `cap` bytes copied.
uint32_t SIM_TremoBillingAnswersGiven(const char* resource, uint8_t* buf, uint32_t cap);
// What the reader holds: "clock", "application", "data", "invoices"; the
// full length is returned, at most `cap` bytes copied.
uint32_t SIM_TremoBillingRead(const char* resource, const char* what, uint8_t* buf, uint32_t cap);
// PAD, channel type and channel index the information library lists for a
// resource (default: PAD 0, type 1, index = its row); SIM_TremoResourceChannel
// gives them by row.
int SIM_TremoSetChannel(const char* resource, uint8_t pad, uint8_t type, uint8_t index);
int SIM_TremoResourceChannel(uint16_t index, uint8_t* pad, uint8_t* type, uint8_t* channel);

// ---- serial route ----
// The resource's exchanges go through the serial protocol plug-in
// "libserproto.so" (loaded by name, as the manager's server loads it) on
// serial port COM<port>, to its simulated reader behind the serial reader
// simulator on a pseudo-terminal. The plug-in's "io_comm.ini" and settings
// are written in `directory`. 0, 1 bad argument, 2 routed already, 3 the
// plug-in cannot be loaded or started, 4 the port cannot be connected. A
// reset ends every route.
int SIM_TremoRouteSerie(const char* resource, uint8_t port, const char* directory);
// Messages the serial reader simulator received for the resource.
uint32_t SIM_TremoRouteSerieMessages(const char* resource);

#ifdef __cplusplus
}
#endif
