// Diagnostic views of the card's file system: one path read, the list of
// applications, the topology.
#include <algorithm>

#include "frame_internal.h"
#include "zrm_walk.h"

using namespace cardsvc;

namespace {

// The records mix two byte orders. Lengths and counts use the machine's own order through memcpy,
// which also allows odd addresses; file identifiers and card status use put_be, high byte first,
// so 0x3F00 is stored as 3F 00.
void put_u16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
uint16_t get_u16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void put_be(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace

// ---- operation 132: file reading record (1068 bytes) ----
[[nodiscard]] static uint16_t ZRMI_LectureFichier(uint16_t session, uint8_t* rec, StatusService* st, uint16_t* etat) {
  // The record is both request and reply. Path at 0, last identifier tried at 8, answer length at
  // 10 and answer at 12, card status at 62, data length at 64, data at 66, status of the data read
  // at 1066. The limits of 50 and 1000 bytes make each area end where the next field starts.
  if (!begin(st, 0x0001, 132)) return ZRM_MAUVAIS_PARAMETRE;
  if (!rec || !etat) return ZRM_MAUVAIS_PARAMETRE;
  uint16_t path[4];
  // The path is up to four identifiers, high byte first, and FFFF ends it early: 3F 00 2F 00 FF FF
  // selects 3F00, then 2F00.
  for (int i = 0; i < 4; ++i) path[i] = static_cast<uint16_t>(rec[2 * i] << 8 | rec[2 * i + 1]);
  if (path[0] == 0xFFFF) return ZRM_MAUVAIS_PARAMETRE;  // nothing to select
  // Capacities beyond the record's areas are cut to them.
  const uint16_t answer_cap = std::min<uint16_t>(get_u16(rec + 10), 50);
  const uint16_t wanted = std::min<uint16_t>(get_u16(rec + 64), 1000);
  st->usStatusInterne = 20;
  *etat = 0;
  // The two length fields held the caller's capacities, already copied above. Clearing them now
  // means that a later failure does not leave a capacity looking like a returned length.
  put_u16(rec + 10, 0);
  put_u16(rec + 64, 0);
  put_be(rec + 62, 0);
  put_be(rec + 1066, 0);
  return run_card_op(CardOp{session, st, 0, 132, 100}, etat, [&](uint8_t*, CardIo& io) -> uint16_t {
    uint16_t len = 0, r = ZRM_OK;
    for (int i = 0; i < 4 && path[i] != 0xFFFF; ++i) {
      // Stored before the select, so after a failure the record names the identifier that was
      // refused.
      put_be(rec + 8, path[i]);
      if ((r = io.select(path[i], &len)) != ZRM_OK) break;
    }
    if (r != ZRM_OK) {
      st->usStatusInterne = 90;
      put_u16(rec + 10, len);
      put_be(rec + 62, st->usStatusCarte);
      return r;
    }
    st->usStatusInterne = 60;
    // The answer is fetched into a local buffer because the size and type bytes are needed below
    // even when the caller asked for few or no answer bytes. answer_cap limits only what is copied
    // to the record.
    uint8_t answer[256] = {};
    uint16_t got = len;
    r = io.get_response(&got, answer, sizeof answer);
    // Written before the result is tested, so the record carries the card status on failure too.
    put_be(rec + 62, st->usStatusCarte);
    if (r != ZRM_OK) return r;
    const uint16_t kept = std::min(got, answer_cap);
    std::copy(answer, answer + kept, rec + 12);
    put_u16(rec + 10, kept);
    st->usStatusInterne = 70;
    // Data are read only when the caller asked for some and byte 6 of the answer is 4. Otherwise
    // the call ends with ZRM_CONTROLE_INCORRECT, but the selection answer is already in the
    // record.
    if (wanted == 0 || got < 7 || answer[6] != 4) {
      st->usStatusInterne = 80;
      return ZRM_CONTROLE_INCORRECT;
    }
    const uint16_t size = got >= 4 ? static_cast<uint16_t>(answer[2] << 8 | answer[3]) : 0;
    const uint16_t n = std::min(wanted, size);
    // Reads in pieces of at most 240 bytes: for n = 500 the offsets are 0, 240 and 480 with
    // lengths 240, 240 and 20. The data length is stored only after the last piece, so a failure
    // midway leaves it at 0.
    for (uint16_t off = 0; off < n; off = static_cast<uint16_t>(off + 240)) {
      uint16_t piece = std::min<uint16_t>(240, static_cast<uint16_t>(n - off));
      io.before();
      r = APDU_ZRM_ReadBinary(io.session, io.fu, off, piece, rec + 66 + off, &io.etat, &io.cpt, io.g(), io.l(), io.s());
      put_be(rec + 1066, st->usStatusCarte);
      if (r != ZRM_OK) return r;
    }
    put_u16(rec + 64, n);
    return ZRM_OK;
  });
}

uint16_t ZRM_LectureFichier(uint16_t session, uint8_t* rec, StatusService* st, uint16_t* etat) {
  return ZRMI_LectureFichier(session, rec, st, etat);
}

// ---- operation 9: applications record (658 bytes) ----
[[nodiscard]] static uint16_t ZRMI_ListeApplications(uint16_t session, uint16_t number, char* rec, StatusService* st,
                                                     uint16_t* etat) {
  if (!begin(st, 0x0001, 9)) return ZRM_MAUVAIS_PARAMETRE;
  if (!rec || !etat || number != 0) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  *etat = 0;
  PlatBuffer file(kFileBufferSize);
  if (!file) return ZRM_MANQUE_RESSOURCE;
  return run_card_op(CardOp{session, st, 1, 9, 130}, etat, [&](uint8_t*, CardIo& io) -> uint16_t {
    uint16_t len = 0;
    uint16_t r = io.select(0x3F00, &len);
    if (r != ZRM_OK) return r;
    st->usStatusInterne = 60;
    if ((r = io.select(0x2F00, &len)) != ZRM_OK) return r;
    if (len > file.size()) {
      st->usStatusInterne = 70;
      return ZRM_ERREUR_LOGICIELLE;
    }
    st->usStatusInterne = 75;
    uint16_t got = len;
    if ((r = io.get_response(&got, file)) != ZRM_OK) return r;
    // The record is blanked only once the selection answer has arrived; earlier failures leave the
    // caller's record as it was. The count is set to 0 at once, so later error returns show no
    // applications.
    std::fill(rec, rec + ZRM_TAILLE_APPLICATIONS, ' ');
    put_u16(reinterpret_cast<uint8_t*>(rec), 0);
    if (got < 4) return ZRM_ERREUR_TRANSMISSION;
    const uint16_t size = static_cast<uint16_t>(file.data()[2] << 8 | file.data()[3]);
    if (size > file.size()) {
      st->usStatusInterne = 80;
      return ZRM_ERREUR_LOGICIELLE;
    }
    st->usStatusInterne = 85;
    // The file content replaces the selection answer in the same buffer, so the size had to be
    // taken from it beforehand.
    if (size > 0 && (r = io.read_file(0, size, file.data())) != ZRM_OK) return r;
    const uint8_t* b = file.data();
    // Expected start of the file: tag 79 and its length, then tag 4F with its length and value.
    // Steps 110 and 90 tell which of the two tags was missing.
    if (size < 2 || b[0] != 0x79) {
      st->usStatusInterne = 110;
      return ZRM_CONTROLE_INCORRECT;
    }
    if (size < 4 || b[2] != 0x4F) {
      st->usStatusInterne = 90;
      return ZRM_CONTROLE_INCORRECT;
    }
    st->usStatusInterne = 100;
    // The length is cut to the declared one, to the 8 bytes that fill columns 2 to 17 at two
    // characters each, and to what remains of the file after its 4 header bytes.
    hex_to_asc(b + 4, rec + 2, std::min<size_t>({b[3], 8, static_cast<size_t>(size - 4)}));
    st->usStatusInterne = 120;
    uint16_t count = 0;
    // Skips the whole 79 element: with a length byte of 7, the first application template is
    // expected at offset 9.
    size_t start = static_cast<size_t>(b[1]) + 2;
    // Stops at 16 entries, which fill the record (18 + 16 * 40 = 658), or at the first tag other
    // than 61. The size test keeps both the tag and the length byte inside the file.
    while (count < 16 && start + 2 <= size && b[start] == 0x61) {
      // A template that claims more than the file holds is cut at the end of the file.
      size_t end = std::min<size_t>(size, start + 2 + b[start + 1]);
      Template t{b + start + 2, b + end, 3};
      char* app = rec + 18 + 40 * count;
      for (Element e; t.next(&e);) {
        // Each 40-character entry has three columns, 4F at 0, 50 at 16 and 51 at 32. Values are
        // cut to their column, and a missing element leaves its spaces.
        if (e.tag == 0x4F) hex_to_asc(e.value, app, std::min<size_t>(e.len, 8));
        if (e.tag == 0x50) std::copy(e.value, e.value + std::min<size_t>(e.len, 16), app + 16);
        if (e.tag == 0x51) hex_to_asc(e.value, app + 32, std::min<size_t>(e.len, 4));
      }
      ++count;
      // Moves by the declared length, not the cut one; a template that overran the file therefore
      // puts start past size and ends the loop.
      start += 2u + b[start + 1];
    }
    put_u16(reinterpret_cast<uint8_t*>(rec), count);
    return ZRM_OK;
  });
}

uint16_t ZRM_ListeApplications(uint16_t session, uint16_t number, char* rec, StatusService* st, uint16_t* etat) {
  return ZRMI_ListeApplications(session, number, rec, st, etat);
}

// ---- operation 13: topology record (1921 bytes) ----
namespace {

// 64 lines of 30 characters take 1920 bytes, which leaves one byte of the record for the closing
// 0x0C.
constexpr size_t kTopoLines = 64, kLine = 30;
// The work block: three directory areas (one per level), then the area of
// the selection answers.
constexpr uint16_t kArea = 128, kAnswerArea = 32, kTopoWork = 3 * kArea + kAnswerArea;

// Writes the topology lines and holds the directory entries while the card is walked. It borrows
// the record and work block, and does not track the card's current folder: the caller must select
// a folder before directory(). Each level has its own area because outer loops still read their
// entries while inner folders are listed.
class Topology {
 public:
  Topology(CardIo& io, StatusService* st, char* rec, uint8_t* work) : io_(io), st_(st), rec_(rec), work_(work) {}

  size_t lines() const { return lines_; }

  // Selects fid, fetches its answer and writes its line.
  uint16_t file_line(uint16_t fid, uint16_t step) {
    uint16_t len = 0;
    st_->usStatusInterne = step;
    uint16_t r = io_.select(fid, &len);
    if (r != ZRM_OK) return r;
    st_->usStatusInterne = static_cast<uint16_t>(step + 10);
    uint8_t* a = work_ + 3 * kArea;
    // line() reads up to byte 11 whatever the answer's length, so clearing first prevents bytes of
    // the previous file from showing in a short answer.
    std::fill(a, a + kAnswerArea, 0);
    if (len > kAnswerArea) return ZRM_ERREUR_LOGICIELLE;
    uint16_t got = len;
    if ((r = io_.get_response(&got, a, kAnswerArea)) != ZRM_OK) return r;
    st_->usStatusInterne = static_cast<uint16_t>(step + 20);
    return line(a);
  }

  // The entries of the current folder's directory into area `level`.
  uint16_t directory(int level, uint16_t step, size_t* entries) {
    *entries = 0;
    uint16_t len = 0;
    st_->usStatusInterne = step;
    uint16_t r = io_.dir(&len);
    // An empty directory is a success with no entries, and no fetch is sent.
    if (r != ZRM_OK || len == 0) return r;
    st_->usStatusInterne = static_cast<uint16_t>(step + 10);
    // An area holds 32 entries of 4 bytes; a longer directory stops the walk with an error rather
    // than being cut.
    if (len > kArea) return ZRM_ERREUR_LOGICIELLE;
    uint16_t got = len;
    if ((r = io_.get_response(&got, area(level), kArea)) != ZRM_OK) return r;
    *entries = got / 4;
    return ZRM_OK;
  }

  uint8_t* area(int level) { return work_ + kArea * level; }
  // The identifier is in the last two bytes of the 4-byte entry, high byte first: a tail of 7F 10
  // gives 0x7F10.
  static uint16_t fid(const uint8_t* entry) { return static_cast<uint16_t>(entry[2] << 8 | entry[3]); }

  // Changes the current file without fetching the answer or adding a line; the walk uses it to go
  // back up.
  uint16_t select(uint16_t fid, uint16_t step) {
    uint16_t len = 0;
    st_->usStatusInterne = step;
    return io_.select(fid, &len);
  }

 private:
  uint16_t line(const uint8_t* a) {
    if (lines_ == kTopoLines) return ZRM_ERREUR_LOGICIELLE;  // the record holds 64 lines
    char* l = rec_ + kLine * lines_;
    std::fill(l, l + kLine, ' ');
    // Answer bytes 4-5, 2-3, 6, 8-10 and 11 go in hexadecimal to columns 0, 5, 10, 13 and 20. At
    // two characters per byte, a space remains between neighbours.
    hex_to_asc(a + 4, l + 0, 2);
    hex_to_asc(a + 2, l + 5, 2);
    hex_to_asc(a + 6, l + 10, 1);
    hex_to_asc(a + 8, l + 13, 3);
    hex_to_asc(a + 11, l + 20, 1);
    l[29] = 0x0D;
    ++lines_;
    return ZRM_OK;
  }

  CardIo& io_;
  StatusService* st_;
  char* rec_;
  uint8_t* work_;
  size_t lines_ = 0;
};

}  // namespace

[[nodiscard]] static uint16_t ZRMI_LectureTopoCarte(uint16_t session, uint16_t* out_len, char* rec, StatusService* st,
                                                    uint16_t* etat) {
  if (!begin(st, 0x0001, 13)) return ZRM_MAUVAIS_PARAMETRE;
  if (!out_len || !rec || !etat) return ZRM_MAUVAIS_PARAMETRE;
  *out_len = 0;
  *etat = 0;
  st->usStatusInterne = 20;
  PlatBuffer work(kTopoWork);
  if (!work) return ZRM_MANQUE_RESSOURCE;
  return run_card_op(CardOp{session, st, 0, 13, 320}, etat, [&](uint8_t*, CardIo& io) -> uint16_t {
    std::fill(rec, rec + ZRM_TAILLE_TOPOLOGIE, ' ');
    Topology t(io, st, rec, work.data());
    uint16_t r = t.file_line(0x3F00, 50);
    if (r != ZRM_OK) return r;
    size_t n0 = 0;
    if ((r = t.directory(0, 80, &n0)) != ZRM_OK) return r;
    // Two passes over the same entries: plain files first, then the 7F folders. Listing a folder
    // makes it current, so files of the root must be done before any descent.
    for (size_t i = 0; i < n0; ++i) {
      uint16_t f = Topology::fid(t.area(0) + 4 * i);
      if ((f >> 8) == 0x7F || f == 0xFFFF) continue;
      if ((r = t.file_line(f, 100)) != ZRM_OK) return r;
    }
    for (size_t i = 0; i < n0; ++i) {
      uint16_t df = Topology::fid(t.area(0) + 4 * i);
      if ((df >> 8) != 0x7F) continue;
      if ((r = t.file_line(df, 130)) != ZRM_OK) return r;
      size_t n1 = 0;
      // file_line has just selected df, so this lists df. Area 0 stays untouched for the outer
      // loop.
      if ((r = t.directory(1, 160, &n1)) != ZRM_OK) return r;
      for (size_t j = 0; j < n1; ++j) {
        uint16_t f = Topology::fid(t.area(1) + 4 * j);
        if ((f >> 8) == 0xBF || f == 0xFFFF) continue;
        if ((r = t.file_line(f, 180)) != ZRM_OK) return r;
      }
      for (size_t j = 0; j < n1; ++j) {
        uint16_t sub = Topology::fid(t.area(1) + 4 * j);
        if ((sub >> 8) != 0xBF) continue;
        if ((r = t.file_line(sub, 210)) != ZRM_OK) return r;
        size_t n2 = 0;
        if ((r = t.directory(2, 240, &n2)) != ZRM_OK) return r;
        for (size_t k = 0; k < n2; ++k) {
          uint16_t f = Topology::fid(t.area(2) + 4 * k);
          if (f == 0xFFFF) continue;
          if ((r = t.file_line(f, 260)) != ZRM_OK) return r;
        }
        // Goes back to the parent so that the next BF folder is looked up from df, not from inside
        // its sibling. The select of 3F00 below does the same for the next 7F folder.
        if ((r = t.select(df, 290)) != ZRM_OK) return r;
      }
      if ((r = t.select(0x3F00, 300)) != ZRM_OK) return r;
    }
    size_t lines = t.lines();
    // With 3 lines the 0x0C goes to offset 90 and the length is 91; with the full 64 it takes the
    // last byte, 1920. On an earlier failure *out_len stays 0, even if some lines were written.
    rec[kLine * lines] = 0x0C;
    *out_len = static_cast<uint16_t>(kLine * lines + 1);
    st->usStatusInterne = 310;
    return ZRM_OK;
  });
}

uint16_t ZRM_LectureTopoCarte(uint16_t session, uint16_t* len, char* rec, StatusService* st, uint16_t* etat) {
  return ZRMI_LectureTopoCarte(session, len, rec, st, etat);
}
