// Pass-through card commands, exclusivity across calls, the reader manager's
// dump, the workstation description and the card's random numbers.
#include <algorithm>
#include <cstring>

#include "frame_internal.h"

using namespace cardsvc;

namespace {

// A command the caller built: header of 5 bytes, and for direction 0
// exactly P3 data bytes.
bool command_ok(uint16_t dir, const uint8_t* cmd, uint16_t len) {
  // The length test comes first because cmd[4] is read next. For direction 0, a P3 of 0x10
  // requires exactly 5 + 16 = 21 bytes; for direction 1, the bytes after the header are not
  // checked against P3.
  if (dir > 1 || len < 5) return false;
  return dir == 1 || len == 5u + cmd[4];
}

// Sends one caller-built command and splits off its status word. *len brings the command length in
// and takes the answer length out, so callers must run command_ok before this function clears it.
[[nodiscard]] uint16_t pass_through(CardIo& io, uint16_t dir, const uint8_t* cmd, uint16_t* len, uint8_t* ans,
                                    uint16_t done_step) {
  StatusService* st = io.st;
  // As *len described the command, it says nothing of the room at ans. The caller's buffer must
  // therefore hold ZRM_TAILLE_REPONSE_CARTE bytes.
  uint16_t alen = ZRM_TAILLE_REPONSE_CARTE;
  *len = 0;
  io.before();
  uint16_t r = CMD_InstructionCarte(io.session, io.fu, dir, cmd, &alen, ans, &io.etat, &io.cpt, io.g(), io.l());
  if (r == ZRM_OK) {
    *len = alen;
    // The last two bytes are the card's status word, high byte first: 90 00 gives 0x9000. They
    // stay counted in *len. A shorter answer leaves the step and the card status as they were.
    if (alen >= 2) {
      st->usStatusInterne = done_step;
      st->usStatusCarte = static_cast<uint16_t>(ans[alen - 2] << 8 | ans[alen - 1]);
    }
  }
  return r;
}

}  // namespace

// ---- operation 133 ----
[[nodiscard]] static uint16_t ZRMI_InstructionCarte(uint16_t session, uint16_t dir, const uint8_t* cmd, uint16_t* len,
                                                    uint8_t* ans, StatusService* st, uint16_t* etat) {
  if (!begin(st, 0x0001, 133)) return ZRM_MAUVAIS_PARAMETRE;
  // The command is checked before run_card_op is entered, so a malformed one never reaches the
  // reader.
  if (!cmd || !ans || !len || !etat || !command_ok(dir, cmd, *len)) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  *etat = 0;
  return run_card_op(CardOp{session, st, 0, 133, 70}, etat,
                     [&](uint8_t*, CardIo& io) { return pass_through(io, dir, cmd, len, ans, 60); });
}

uint16_t ZRM_InstructionCarte(uint16_t session, uint16_t dir, const uint8_t* cmd, uint16_t* len, uint8_t* ans,
                              StatusService* st, uint16_t* etat) {
  return ZRMI_InstructionCarte(session, dir, cmd, len, ans, st, etat);
}

// ---- operation 202: the caller already holds the reader ----
[[nodiscard]] static uint16_t ZRMI_InstructionCarteExcl(uint16_t session, uint16_t dir, const uint8_t* cmd,
                                                        uint16_t* len, uint8_t* ans, StatusService* st,
                                                        uint16_t* etat) {
  // Does by hand what the other operations leave to run_card_op, without taking exclusivity: loads
  // the context, sends the command, then updates the context.
  if (!begin(st, 0x0001, 202)) return ZRM_MAUVAIS_PARAMETRE;
  if (!cmd || !ans || !len || !etat) return ZRM_MAUVAIS_PARAMETRE;
  // Step 150 sets a malformed command apart from a null pointer, which returns the same code. Once
  // the command is accepted the step goes back to the normal sequence.
  st->usStatusInterne = 150;
  if (!command_ok(dir, cmd, *len)) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  *etat = 0;
  PlatBuffer c(ctx::kSize);
  if (!c) return ZRM_MANQUE_RESSOURCE;
  st->usStatusInterne = 30;
  uint16_t e = 0;
  uint16_t result = GestionContexte(session, c.data(), 0, &st->usStatusGestionnaire, &e);
  if (result == ZRM_OK) {
    st->usStatusInterne = 40;
    // The card exchange starts from the state and counter of the loaded context; cpt_prev starts
    // equal to cpt because nothing has been sent yet.
    CardIo io;
    io.session = session;
    io.fu = ctx::le(c.data(), ctx::kNumLAD);
    io.etat = e;
    io.cpt = ctx::le(c.data(), ctx::kCpt);
    io.cpt_prev = io.cpt;
    io.st = st;
    result = pass_through(io, dir, cmd, len, ans, 50);
    e = io.etat;
    // Called even when the command failed, since the counter and state may have moved all the
    // same. It receives the address of result, so the value returned is the one left after this
    // update.
    MajContextes(session, c.data(), &st->usStatusGestionnaire, kVersionAPIs, 202, io.etat, io.cpt_prev, io.cpt,
                 &result);
  }
  *etat = e;
  return result;
}

uint16_t ZRM_InstructionCarteExcl(uint16_t session, uint16_t dir, const uint8_t* cmd, uint16_t* len, uint8_t* ans,
                                  StatusService* st, uint16_t* etat) {
  return ZRMI_InstructionCarteExcl(session, dir, cmd, len, ans, st, etat);
}

// ---- operations 200 and 201 ----
[[nodiscard]] static uint16_t ZRMI_DebutExclusivite(uint16_t session, StatusService* st, uint16_t* handle) {
  // Takes the reader for several calls. The handle returned has to be kept, since
  // ZRM_FinExclusivite needs it to release the reader; commands sent in between go through
  // ZRM_InstructionCarteExcl.
  if (!begin(st, 0x0001, 200)) return ZRM_MAUVAIS_PARAMETRE;
  if (!handle) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  return DebutExclusiviteLadGen(session, st, handle);
}
[[nodiscard]] static uint16_t ZRMI_FinExclusivite(uint16_t, StatusService* st, uint16_t handle) {
  // The handle alone says what to release; the session is not used.
  if (!begin(st, 0x0001, 201)) return ZRM_MAUVAIS_PARAMETRE;
  return Fin_Exclusivite(st, handle);
}

uint16_t ZRM_DebutExclusivite(uint16_t session, StatusService* st, uint16_t* handle) {
  return ZRMI_DebutExclusivite(session, st, handle);
}
uint16_t ZRM_FinExclusivite(uint16_t session, StatusService* st, uint16_t handle) {
  return ZRMI_FinExclusivite(session, st, handle);
}

// ---- operation 134 ----
[[nodiscard]] static uint16_t ZRMI_DumpTRM(uint16_t session, uint16_t kind, uint16_t* len, uint8_t* buf,
                                           StatusService* st) {
  // Collects the dump page by page through a 512-byte buffer and joins the pages in the caller's.
  // *len is the room on entry and the total on success.
  if (!begin(st, 0x0001, 134)) return ZRM_MAUVAIS_PARAMETRE;
  if (!len || !buf || (kind != 1 && kind != 2)) return ZRM_MAUVAIS_PARAMETRE;
  if (session == 0) return ZRM_SESSION_NON_OUVERTE;
  const uint16_t capacity = *len;
  *len = 0;
  st->usStatusInterne = 20;
  PlatBuffer page(512);
  if (!page) return ZRM_MANQUE_RESSOURCE;
  st->usStatusInterne = 30;
  uint32_t total = 0;
  uint16_t more = 0;
  do {
    // Each call replaces plen with the size of its page, so the capacity must be set again on
    // every pass.
    uint16_t plen = 512;
    uint16_t r = Dump_Tremo(session, kind, &more, &plen, page.data(), &st->usStatusGestionnaire);
    if (r != ZRM_OK) return r;
    // Keeps the copy inside the page even if a larger length is reported.
    plen = std::min<uint16_t>(plen, 512);
    // total is 32 bits wide, so the sum cannot wrap around a 16-bit capacity. With room for 600
    // bytes, a first page of 512 is copied and a second one is refused at 512 + 512 = 1024; *len
    // then stays 0 although buf already holds the first page.
    if (total + plen > capacity) {
      st->usStatusInterne = 40;
      return ZRM_MAUVAIS_PARAMETRE;
    }
    std::copy(page.data(), page.data() + plen, buf + total);
    total += plen;
  } while (more != 0);
  *len = static_cast<uint16_t>(total);
  return ZRM_OK;
}

uint16_t ZRM_DumpTRM(uint16_t session, uint16_t kind, uint16_t* len, uint8_t* buf, StatusService* st) {
  return ZRMI_DumpTRM(session, kind, len, buf, st);
}

// ---- operation 203: InfosPoste ----
namespace {

// Offsets in the record: the line count at 96, sixteen 32-byte lines from 98 to 609, the
// configuration size at 610, the number of bytes copied at 612 and the text from 614.
constexpr size_t kLineSize = 32, kLines = 16, kCount = 96, kFirstLine = 98, kConfSize = 610, kConfCopied = 612,
                 kConfText = 614, kWork = 8192;
// The lines must end exactly where the configuration size begins: 98 + 16 * 32 = 610.
static_assert(kFirstLine + kLines * kLineSize == kConfSize);

constexpr char kProductLine[] = "CARDSVC-05.03";

// Appends to a 32-byte line, keeping it at 31 characters and a NUL.
void append(char* line, const char* text, size_t n) {
  // The search stops at 31, so pos is a valid index even for a line without a terminator. Text
  // that does not fit is cut silently: a line of 29 characters takes only two more.
  size_t pos = strnlen(line, kLineSize - 1);
  for (size_t i = 0; i < n && pos < kLineSize - 1; ++i) line[pos++] = text[i];
  line[pos] = '\0';
}

}  // namespace

// Takes four version characters, with no terminator needed: "0503" is appended as "-05.03".
void AddVersion(char* line, const char* ver) {
  if (!line || !ver) return;
  const char text[] = {'-', ver[0], ver[1], '.', ver[2], ver[3]};
  append(line, text, sizeof text);
}

// Returns 0 when the identifier was found and its version appended to the line, 1 otherwise.
uint16_t ChercheComposant(void* table, uint16_t count, uint32_t id, char* line) {
  if (!table || !line) return 1;
  auto* entries = static_cast<TremoVersion*>(table);
  for (uint16_t i = 0; i < count; ++i) {
    if (entries[i].id != id) continue;
    AddVersion(line, entries[i].ver);
    // An empty first character marks the entry as already shown, and add_other_components skips
    // it. The version must be appended before this, as the mark destroys its first character.
    entries[i].ver[0] = 0;  // used
    return 0;
  }
  return 1;
}

namespace {

// A failure of the platform's description, as the operation's step and code.
[[nodiscard]] uint16_t platform_failure(uint16_t p, StatusService* st) {
  struct Map {
    uint16_t platform, step, code;
  };
  static constexpr Map kMap[] = {{3, 50, ZRM_MAUVAIS_PARAMETRE}, {9, 51, ZRM_MANQUE_RESSOURCE},
                                 {6, 52, ZRM_ERREUR_POSTE_1},    {8, 53, ZRM_ERREUR_POSTE_1},
                                 {7, 54, ZRM_ERREUR_POSTE_2},    {10, 55, ZRM_ERREUR_POSTE_1},
                                 {11, 56, ZRM_ERREUR_POSTE_2}};
  // The default for a platform code that the table does not list, returned with
  // ZRM_ERREUR_LOGICIELLE. A listed one replaces it: 9 gives step 51 and ZRM_MANQUE_RESSOURCE.
  st->usStatusInterne = 57;
  for (const Map& m : kMap) {
    if (m.platform == p) {
      st->usStatusInterne = m.step;
      return m.code;
    }
  }
  return ZRM_ERREUR_LOGICIELLE;
}

using Lines = char[kLines][kLineSize];

// The lines the platform wrote, from `count` on, completed with the version
// of the component each names.
void complete_known_lines(Lines& lines, uint16_t* count, const char* general, TremoVersion* table, uint16_t n) {
  // *count is the line being worked on and moves only when that line is finished. The limit on
  // tries ends the loop when a line stays where it is.
  for (int tries = 0; tries < 16 && *count < kLines && lines[*count][0] != '\0'; ++tries) {
    char* l = lines[*count];
    struct Known {
      const char* prefix;
      uint32_t id;
    };
    // Five-letter prefixes and the component identifiers they stand for. A line "TRMCL" becomes
    // "TRMCL-05.03" if component 101 has version "0503".
    static constexpr Known kKnown[] = {{"TRMCL", 101}, {"TRMIN", 102}, {"TRMSV", 100}, {"DNRIN", 0}};
    bool matched = false;
    for (const Known& k : kKnown) {
      if (std::strncmp(l, k.prefix, 5) == 0) {
        matched = true;
        if (ChercheComposant(table, n, k.id, l) == 0) ++*count;
        break;
      }
    }
    if (matched) continue;
    // This line takes the general version string rather than an entry of the table; only its first
    // four characters are used.
    if (std::strncmp(l, "TREMO", 5) == 0) {
      AddVersion(l, general);
      if (general[0] != '\0') ++*count;
      continue;
    }
    // A line with an unknown prefix gets a placeholder and counts as finished, so it does not hold
    // up the lines after it.
    append(l, "-xx.xx", 6);
    ++*count;
  }
}

// A line for each component of the reader manager no line named:
// "Composant[<id, least significant byte first>]-vv.vv".
void add_other_components(Lines& lines, uint16_t* count, const TremoVersion* table, uint16_t n) {
  static const char hex[] = "0123456789ABCDEF";
  for (uint16_t i = 0; i < n && *count < kLines; ++i) {
    // Entries already used by a named line were marked with an empty version, as are table slots
    // that were never filled.
    if (table[i].ver[0] == 0) continue;
    char* l = lines[*count];
    // append starts at the first NUL, so anything left in this slot has to be cleared before the
    // new text goes in.
    std::memset(l, 0, kLineSize);
    char text[31] = "Composant[";
    size_t pos = 10;
    // Bytes go from least to most significant, each with its high digit first: identifier
    // 0x01020304 with version "0503" gives "Composant[04030201]-05.03". That is 25 characters,
    // within both text and the line.
    for (int b = 0; b < 4; ++b) {
      uint8_t byte = static_cast<uint8_t>(table[i].id >> (8 * b));
      text[pos++] = hex[byte >> 4];
      text[pos++] = hex[byte & 15];
    }
    const char tail[] = {']', '-', table[i].ver[0], table[i].ver[1], '.', table[i].ver[2], table[i].ver[3]};
    std::memcpy(text + pos, tail, sizeof tail);
    pos += sizeof tail;
    append(l, text, pos);
    ++*count;
  }
}

// Versions of the reader manager's components complete the lines.
void add_versions(Lines& lines, uint16_t* count) {
  char general[64] = {};
  TremoVersion table[16] = {};
  uint16_t n = 16;
  const uint16_t v = LireVersion(general, &n, table);
  // With these two results the lines and the count stay exactly as the platform gave them.
  if (v == 0x0001 || v == 0x4000) return;
  // After any other failure the lines are still completed, but with no component table and no
  // general version, so that half-filled results are not used.
  if (v != 0) {
    n = 0;
    general[0] = '\0';
  }
  // Bounds the loops that follow to the 16 entries of the table.
  n = std::min<uint16_t>(n, 16);
  // The order matters: this pass marks the components it names, and the next one lists only those
  // left. Reversed, a named component would appear twice.
  complete_known_lines(lines, count, general, table, n);
  add_other_components(lines, count, table, n);
}

}  // namespace

[[nodiscard]] static uint16_t ZRMI_InformationPoste(uint16_t, uint16_t* len, uint8_t* rec, StatusService* st) {
  if (!begin(st, 0x0001, 203)) return ZRM_MAUVAIS_PARAMETRE;
  if (!rec || !len) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  // The fixed part of the record is written in full below, up to offset 613, so this minimum must
  // not fall under 614 bytes.
  if (*len < ZRM_TAILLE_MIN_INFOSPOSTE) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 30;
  PlatBuffer work(kWork);
  if (!work) return ZRM_MANQUE_RESSOURCE;
  uint8_t* w = work.data();
  std::fill(w, w + kWork, 0);  // the lines rely on zero bytes after their text
  // The record goes to the platform with one line already in place, the product's own, and a count
  // that says so.
  uint16_t one = 1;
  std::memcpy(w + kCount, &one, 2);
  std::memcpy(w + kFirstLine, kProductLine, sizeof kProductLine - 1);
  uint16_t wlen = kWork;
  const uint16_t p = CAS_INFORMATION_POSTE(&wlen, w);
  // Returns before anything is written to rec or *len.
  if (p != 0) return platform_failure(p, st);
  st->usStatusInterne = 40;
  // The length and count come back from outside this code, so both are bounded before they are
  // used for copying or indexing.
  wlen = std::min<uint16_t>(wlen, kWork);
  uint16_t count = 0;
  std::memcpy(&count, w + kCount, 2);
  count = std::min<uint16_t>(count, kLines);
  Lines lines;
  std::memcpy(lines, w + kFirstLine, sizeof lines);
  // A line that fills all 32 bytes loses its last character here, so that every line is terminated
  // for the string functions.
  for (auto& l : lines) l[kLineSize - 1] = '\0';
  const uint16_t out_len = std::min(*len, wlen);
  uint16_t conf_size = 0, conf_copied = 0;
  std::memcpy(&conf_size, w + kConfSize, 2);
  std::memcpy(&conf_copied, w + kConfCopied, 2);
  // The text starts at 614 and one further byte is held back: a record of 1000 bytes leaves 385
  // for it, and one of 615 or less leaves none.
  const size_t room = out_len > 615 ? out_len - 615u : 0;
  // The smallest of three limits: the caller's room, the amount the platform says it copied, and
  // the 8192 - 614 = 7578 bytes of the work area after the text offset.
  const uint16_t copied = static_cast<uint16_t>(std::min<size_t>({room, conf_copied, kWork - kConfText}));
  add_versions(lines, &count);
  std::copy(w, w + kCount, rec);
  std::memcpy(rec + kCount, &count, 2);
  std::memcpy(rec + kFirstLine, lines, sizeof lines);
  // The size is passed on as the platform gave it, while the next field tells how many bytes
  // really follow in this record. The two differ when the text was cut.
  std::memcpy(rec + kConfSize, &conf_size, 2);
  std::memcpy(rec + kConfCopied, &copied, 2);
  std::copy(w + kConfText, w + kConfText + copied, rec + kConfText);
  *len = out_len;
  return ZRM_OK;
}

uint16_t ZRM_InformationPoste(uint16_t session, uint16_t* len, uint8_t* rec, StatusService* st) {
  return ZRMI_InformationPoste(session, len, rec, st);
}

// ---- operation 40: the card's random bytes ----
[[nodiscard]] static uint16_t ZRMI_Genere_Alea_ZRM(uint16_t session, uint16_t count, uint8_t* buf, StatusService* st,
                                                   uint16_t* etat) {
  // Fills the caller's buffer with card random numbers, asking again until count is reached. A
  // count of 0 still goes through run_card_op but asks for nothing.
  if (!begin(st, 0x0414, 40)) return ZRM_MAUVAIS_PARAMETRE;
  if (!etat || !buf) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  *etat = 0;
  PlatBuffer answer;
  return run_card_op(
      CardOp{session, st, 0, 40, 60, &answer, kFileBufferSize, 30}, etat, [&](uint8_t*, CardIo& io) -> uint16_t {
        // The count is unsigned: 0 to 65535 bytes.
        uint32_t done = 0;
        uint8_t r8[8];
        while (done < count) {
          io.before();
          uint16_t r = APDU_ZRM_Ask_Random(io.session, io.fu, r8, &io.etat, &io.cpt, io.g(), io.l(), io.s());
          if (r != ZRM_OK) return r;
          // Each command yields 8 bytes and the last block may be used in part: a count of 20
          // takes three commands and copies 8, 8 and 4. If one fails, the blocks copied before it
          // remain in buf.
          uint32_t n = std::min<uint32_t>(8, count - done);
          std::copy(r8, r8 + n, buf + done);
          done += n;
        }
        return ZRM_OK;
      });
}

uint16_t ZRM_Genere_Alea_ZRM(uint16_t session, uint16_t count, uint8_t* buf, StatusService* st, uint16_t* etat) {
  return ZRMI_Genere_Alea_ZRM(session, count, buf, st, etat);
}

// ---- operation 204: computation with one of the card's private keys ----

// Key files tried in order: authentication, signature, key encipherment.
const uint16_t TabFileIdAut[3] = {0x0016, 0x0013, 0x0019};
// The order is the order of the search: the first file present on the card is used, even if a
// later one exists too.
const uint16_t TabFileIdSig[3] = {0x0017, 0x0014, 0x001A};
// The second entry, 0x0012, is the file ZRM_DeChiffreCleSession selects directly.
const uint16_t TabFileIdKek[3] = {0x0015, 0x0012, 0x0018};

[[nodiscard]] static uint16_t ZRMI_Calcul_RSA_Prive_ZRM(uint16_t session, char letter, uint16_t len,
                                                        const uint8_t* data, uint8_t* result, StatusService* st,
                                                        uint16_t* etat) {
  // Finds the key file for the chosen use, derives the key's length from the file size, and has
  // the card compute on a block of exactly that length.
  if (!begin(st, 0x0432, 204)) return ZRM_MAUVAIS_PARAMETRE;
  if (!data || !result || !etat) {
    // All three argument checks return the same code, so the API status tells them apart: 23 for a
    // null pointer, 25 for a zero length, 35 for the letter.
    st->usStatusAPI = 23;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  if (len == 0) {
    st->usStatusAPI = 25;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  if (letter != 'A' && letter != 'S') {  // 'R' is not offered
    st->usStatusAPI = 35;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  const uint16_t* files = letter == 'A' ? TabFileIdAut : TabFileIdSig;
  st->usStatusInterne = 20;
  *etat = 0;
  PlatBuffer answer;
  return run_card_op(CardOp{session, st, 0, 204, 150, &answer, kFileBufferSize, 21}, etat,
                     [&](uint8_t*, CardIo& io) -> uint16_t {
                       uint16_t alen = 0;
                       uint16_t r = io.select(0x3F00, &alen);
                       if (r != ZRM_OK) return r;
                       uint16_t fid = 0;
                       for (int i = 0; i < 3; ++i) {
                         // The step shows which candidate was being tried: 60, 70 or 80.
                         st->usStatusInterne = static_cast<uint16_t>(60 + 10 * i);
                         fid = files[i];
                         r = io.select(fid, &alen);
                         // Only an absent file, refused with 9404, leads to the next candidate;
                         // success or any other error ends the search. When all three are absent,
                         // r still holds the refusal and is returned just below.
                         if (!(r == ZRM_REFUSE && st->usStatusCarte == 0x9404)) break;
                       }
                       if (r != ZRM_OK) return r;
                       st->usStatusInterne = 120;
                       uint16_t got = alen;
                       if ((r = io.get_response(&got, answer)) != ZRM_OK) return r;
                       // The file size is in bytes 2 and 3, so a shorter answer cannot be used.
                       if (got < 4) return ZRM_ERREUR_TRANSMISSION;
                       st->usStatusInterne = 130;
                       const uint16_t size = static_cast<uint16_t>(answer.data()[2] << 8 | answer.data()[3]);
                       const uint16_t key = key_length(size);
                       if (key == 0) {
                         st->usStatusAPI = 24;  // no key of a size this service knows
                         return ZRM_REFUSE;
                       }
                       // The raw computation works on one whole block, so the caller's length has
                       // to match the key's exactly; nothing is padded or cut here.
                       if (key != len) {
                         st->usStatusAPI = 25;
                         return ZRM_MAUVAIS_PARAMETRE;
                       }
                       st->usStatusInterne = 140;
                       // Every identifier in the tables has a zero high byte, so the narrowing
                       // loses nothing: 0x0016 becomes 0x16. A new table entry must keep to that.
                       return Calcul_RSA_ZRM(io.session, io.fu, data, static_cast<uint8_t>(fid), len, result, &io.etat,
                                             &io.cpt, &io.cpt_prev, io.g(), io.l(), io.s());
                     });
}

uint16_t ZRM_Calcul_RSA_Prive_ZRM(uint16_t session, char letter, uint16_t len, const uint8_t* data, uint8_t* result,
                                  StatusService* st, uint16_t* etat) {
  return ZRMI_Calcul_RSA_Prive_ZRM(session, letter, len, data, result, st, etat);
}
