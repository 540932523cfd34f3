// Professional situations (directory and one situation file) and the billing
// situations of the billing application.
#include <algorithm>

#include "frame_internal.h"
#include "zrm_walk.h"

using namespace cardsvc;

namespace {

// Hexadecimal digits of a value, a final nibble F dropped, at most `width`
// characters.
void hex_pad_field(char* out, size_t width, const uint8_t* v, size_t len) {
  char tmp[512];
  // Each byte gives two digits, so the length is cut to 256 bytes to fit the 512 characters of
  // tmp.
  len = std::min<size_t>(len, sizeof tmp / 2);
  // An empty value must leave here, because the count below reads the last byte, v[len - 1].
  if (len == 0) return;
  std::fill(tmp, tmp + 2 * len, ' ');
  hex_to_asc_pad(v, tmp, len);
  // For the value 12 3F the count is 4 - 1 = 3 and "123" is copied. Characters of the field past
  // the count keep what the caller put there, so records are filled with spaces first.
  size_t count = 2 * len - ((v[len - 1] & 0x0F) == 0x0F ? 1 : 0);
  std::copy(tmp, tmp + std::min(count, width), out);
}

// A byte holds two digits, so a 3-byte value in an 8-digit field asks for 6 digits only and the
// input is not read past its end. The remaining positions keep the caller's fill.
void bcd_field(char* out, size_t digits, const Element& e) {
  bcd_to_asc(e.value, out, std::min<size_t>(digits, 2 * e.len));
}

// Fetches the selection answer just announced (len) into buf, hands it to
// `on_answer` (the operation's step and status checks), then reads the whole
// file it describes.
template <typename F>
[[nodiscard]] uint16_t fetch_and_read(CardIo& io, uint16_t len, PlatBuffer& buf, uint16_t* size, F&& on_answer) {
  *size = 0;
  uint16_t r = io.fetch_answer(len, buf, 12);
  if (r != ZRM_OK) return r;
  // The checks must run before the file is read: the content is written over the answer in the
  // same buffer.
  on_answer(buf.data());
  // The file size is in bytes 2 and 3 of the answer, high byte first: 01 2C gives 300.
  uint16_t fsize = static_cast<uint16_t>(buf.data()[2] << 8 | buf.data()[3]);
  if (fsize > buf.size()) return ZRM_ERREUR_LOGICIELLE;
  // An empty file skips the read, and buf then still holds the selection answer. Callers must go
  // by *size, which stays 0 on every failure too.
  if (fsize > 0 && (r = io.read_file(0, fsize, buf.data())) != ZRM_OK) return r;
  *size = fsize;
  return ZRM_OK;
}

// Records of an application directory, one after the other.
template <typename F>
bool each_record(const uint8_t* b, size_t size, F&& f) {
  size_t start = 0;
  // The first test keeps size - 2 from wrapping below zero. The second wants at least one byte
  // after the tag and length, so an empty record in the last two bytes is not visited.
  while (size >= 2 && start < size - 2) {
    size_t len = b[start + 1];
    // A record whose length passes the end of the data is cut there, so f may get fewer bytes than
    // the record's own length byte announces and must bound itself by the size it is given.
    size_t end = std::min(size, start + 2 + len);
    if (f(b + start, static_cast<size_t>(end - start))) return true;
    start += len + 2;
  }
  return false;
}

}  // namespace

namespace cardsvc {

// Fills the record from the elements still to be read in t, in whatever order they come. Unknown
// tags are skipped and a repeated tag overwrites the earlier one. Nothing is blanked here: the
// caller fills the record with spaces first, so that an absent element leaves a blank field.
void situation_fields(char* rec, Template& t) {
  for (Element e; t.next(&e);) {
    const uint8_t* v = e.value;
    switch (e.tag) {
      case 0x80:
        if (e.len >= 1) dec_to_asc(v, rec + 0, 1);
        if (e.len >= 2) hex_to_asc(v + 1, rec + 2, 1);
        break;
      case 0x82:
        if (e.len >= 1) dec_to_asc(v, rec + 4, 1);
        if (e.len >= 2) dec_to_asc(v + 1, rec + 6, 1);
        break;
      // The value is stored out of order: bytes from the third on become up to 15 digits at 8 to
      // 22, while the first two bytes go behind them at 23 and 25. FF in either of these leaves
      // its field blank.
      case 0x81:
        if (e.len > 2) hex_pad_field(rec + 8, 15, v + 2, e.len - 2);
        if (e.len >= 1 && v[0] != 0xFF) dec_to_asc(v, rec + 23, 1);
        if (e.len >= 2 && v[1] != 0xFF) dec_to_asc(v + 1, rec + 25, 1);
        break;
      case 0x88:
        std::copy(v, v + std::min<size_t>(e.len, 40), rec + 27);
        break;
      case 0x83:
        std::copy(v, v + std::min<size_t>(e.len, 2), rec + 67);
        break;
      // This field is one character followed by a zero byte, not a blank; when the element is
      // absent both positions keep the caller's fill.
      case 0x84:
        if (e.len >= 1) {
          rec[70] = static_cast<char>(v[0]);
          rec[71] = 0;
        }
        break;
      case 0x85:
        hex_pad_field(rec + 72, 31, v, e.len);
        break;
      case 0x86:
        bcd_field(rec + 103, 8, e);
        break;
      case 0x87:
        bcd_field(rec + 111, 8, e);
        break;
    }
  }
}

}  // namespace cardsvc

// ---- operation 32 ----
[[nodiscard]] static uint16_t ZRMI_DirSituationPS(uint16_t session, uint16_t* count, uint16_t* dir, StatusService* st,
                                                  uint16_t* etat) {
  if (!begin(st, 0x0001, 32)) return ZRM_MAUVAIS_PARAMETRE;
  if (!count || !dir || !etat) return ZRM_MAUVAIS_PARAMETRE;
  *count = 0;
  *etat = 0;
  st->usStatusInterne = 20;
  PlatBuffer file;
  return run_card_op(CardOp{session, st, 0, 32, 100, &file, kFileBufferSize, 21}, etat,
                     [&](uint8_t*, CardIo& io) -> uint16_t {
                       uint16_t len = 0;
                       uint16_t r = io.select(0x3F00, &len);
                       if (r != ZRM_OK) return r;
                       // The step is set ahead of each exchange, so that an early return leaves
                       // the number of the one that failed.
                       st->usStatusInterne = 60;
                       if ((r = io.dir(&len)) != ZRM_OK) return r;
                       if (len == 0) return ZRM_REFUSE;
                       st->usStatusInterne = 70;
                       uint16_t got = len;
                       if ((r = io.get_response(&got, file)) != ZRM_OK) return r;
                       st->usStatusInterne = 80;
                       uint16_t found[16];
                       // Unused places hold FFFF. The list is built in a local array and copied
                       // out at the end, so a refusal midway leaves the caller's dir untouched.
                       std::fill(found, found + 16, 0xFFFF);
                       uint16_t n = 0;
                       // Identifiers are read two bytes at a time; an odd byte at the end is
                       // ignored.
                       for (uint16_t i = 0; i + 1 < got; i += 2) {
                         const uint8_t* p = file.data() + i;
                         // Only 4010 to 401F are kept: 40 13 passes and is stored as 4013, while
                         // 40 00 or 40 20 is skipped.
                         if (p[0] != 0x40 || (p[1] & 0xF0) != 0x10) continue;
                         // The test comes before the store, so a seventeenth match is refused
                         // instead of being written past the array.
                         if (n == 16) {
                           st->usStatusInterne = 90;
                           return ZRM_REFUSE;
                         }
                         found[n++] = static_cast<uint16_t>(0x4000 | p[1]);
                       }
                       // The caller's array needs room for 16 entries whatever the count, since
                       // the FFFF fill is copied as well.
                       std::copy(found, found + 16, dir);
                       *count = n;
                       return ZRM_OK;
                     });
}

uint16_t ZRM_DirSituationPS(uint16_t session, uint16_t* count, uint16_t* dir, StatusService* st, uint16_t* etat) {
  return ZRMI_DirSituationPS(session, count, dir, st, etat);
}

// ---- operation 15: SituationPS (120 bytes) ----
[[nodiscard]] static uint16_t ZRMI_LecSituationPS(uint16_t session, uint16_t id, uint16_t* fstate, char* rec,
                                                  StatusService* st, uint16_t* etat) {
  if (!begin(st, 0x0001, 15)) return ZRM_MAUVAIS_PARAMETRE;
  // The range is the same sixteen identifiers that the directory operation reports.
  if (id < 0x4010 || id > 0x401F || !fstate || !rec || !etat) return ZRM_MAUVAIS_PARAMETRE;
  *fstate = 0;
  *etat = 0;
  st->usStatusInterne = 20;
  PlatBuffer file;
  return run_card_op(CardOp{session, st, 1, 15, 110, &file, kFileBufferSize, 21}, etat,
                     [&](uint8_t*, CardIo& io) -> uint16_t {
                       uint16_t len = 0;
                       uint16_t r = io.select(0x3F00, &len);
                       if (r != ZRM_OK) return r;
                       st->usStatusInterne = 60;
                       if ((r = io.select(id, &len)) != ZRM_OK) return r;
                       st->usStatusInterne = 70;
                       uint16_t size = 0;
                       // A clear low bit in byte 11 of the answer only raises bit 1 of *fstate;
                       // the content is still read, and the result is settled at the end.
                       r = fetch_and_read(io, len, file, &size, [&](const uint8_t* answer) {
                         st->usStatusInterne = 80;
                         if (!(answer[11] & 1)) {
                           st->usStatusInterne = 85;
                           *fstate |= 1;
                         }
                       });
                       // The record is blanked before r is tested, so a failed read gives spaces.
                       // A failed selection returns earlier and leaves rec as it was.
                       std::fill(rec, rec + ZRM_TAILLE_SITUATIONPS, ' ');
                       if (r != ZRM_OK) return r;
                       st->usStatusInterne = 90;
                       Template t;
                       if (!open_template(file.data(), size, 0xE8, &t, 3)) {
                         st->usStatusInterne = 100;
                         return ZRM_CONTROLE_INCORRECT;
                       }
                       if (t.pos == t.end) {
                         st->usStatusInterne = 95;
                         *fstate |= 2;
                       }
                       situation_fields(rec, t);
                       // A marked file gives ZRM_CONTROLE_INCORRECT although its fields have been
                       // decoded, so the caller can still use rec along with *fstate.
                       return (*fstate & 3) ? ZRM_CONTROLE_INCORRECT : ZRM_OK;
                     });
}

uint16_t ZRM_LecSituationPS(uint16_t session, uint16_t id, uint16_t* fstate, char* rec, StatusService* st,
                            uint16_t* etat) {
  return ZRMI_LecSituationPS(session, id, fstate, rec, st, etat);
}

// ---- operation 31: SitFacturation (8 rows of 26 bytes) ----
namespace {

// The billing application's path, from its entry in the card's application
// directory (2F00 of the master file).
[[nodiscard]] uint16_t billing_application_path(CardIo& io, StatusService* st, PlatBuffer& file, uint8_t* path,
                                                size_t* path_len) {
  uint16_t len = 0;
  st->usStatusInterne = 70;
  uint16_t r = io.select(0x3F00, &len);
  if (r == ZRM_OK) r = io.select(0x2F00, &len);
  if (r != ZRM_OK) return r;
  st->usStatusInterne = 80;
  uint16_t got = len;
  if ((r = io.get_response(&got, file)) != ZRM_OK) return r;
  // The size is taken from bytes 2 and 3, so a shorter answer cannot be used.
  if (got < 4) return ZRM_ERREUR_TRANSMISSION;
  const uint16_t size = static_cast<uint16_t>(file.data()[2] << 8 | file.data()[3]);
  st->usStatusInterne = 90;
  // One byte is asked for when the file is empty, so that a null buffer means a lack of memory and
  // nothing else.
  PlatBuffer directory(size ? size : 1);
  if (!directory) return ZRM_MANQUE_RESSOURCE;
  st->usStatusInterne = 100;
  if (size > 0 && (r = io.read_file(0, size, directory.data())) != ZRM_OK) return r;
  st->usStatusInterne = 110;
  const bool found = each_record(directory.data(), size, [&](const uint8_t* rcd, size_t n) {
    if (rcd[0] != 0x61) return false;
    Template t{rcd + 2, rcd + n, 2};
    bool match = false;
    for (Element e; t.next(&e);) {
      // The name must be 8 bytes: the five of kIssuerRID, any sixth byte, then 10 00.
      if (e.tag == 0x4F && e.len == 8 && std::equal(e.value, e.value + 5, kIssuerRID) && e.value[6] == 0x10 &&
          e.value[7] == 0x00)
        match = true;
    }
    if (!match) return false;
    // The first walk has used up the template, so a second one starts again from the top. The path
    // in 51 is thus found whether it comes before or after the name in 4F.
    t = Template{rcd + 2, rcd + n, 2};
    for (Element e; t.next(&e);) {
      if (e.tag == 0x51) {
        *path_len = e.len;
        std::copy(e.value, e.value + e.len, path);
        return true;
      }
    }
    // A matching entry with no path does not end the search; the next records are still tried.
    return false;
  });
  if (!found) {
    st->usStatusInterne = 130;
    return ZRM_REFUSE;
  }
  return ZRM_OK;
}

// The billing application selected by its path, and its own entry in its
// directory checked.
[[nodiscard]] uint16_t select_billing_application(CardIo& io, StatusService* st, PlatBuffer& file) {
  uint8_t path[256];
  size_t path_len = 0;
  uint16_t r = billing_application_path(io, st, file, path, &path_len);
  if (r != ZRM_OK) return r;
  st->usStatusInterne = 140;
  uint16_t len = 0;
  // The path is followed one two-byte identifier at a time: 3F 00 7F 10 selects 3F00, then 7F10.
  // An odd last byte is ignored.
  for (size_t i = 0; i + 1 < path_len; i += 2) {
    if ((r = io.select(static_cast<uint16_t>(path[i] << 8 | path[i + 1]), &len)) != ZRM_OK) return r;
  }
  st->usStatusInterne = 150;
  // The same identifier as in the master file, but now selected after the path has been followed,
  // so the order of these steps decides which directory is read.
  if ((r = io.select(0x2F00, &len)) != ZRM_OK) return r;
  st->usStatusInterne = 160;
  uint16_t size = 0;
  r = fetch_and_read(io, len, file, &size, [&](const uint8_t*) { st->usStatusInterne = 165; });
  if (r != ZRM_OK) return r;
  st->usStatusInterne = 170;
  const bool found = each_record(file.data(), size, [&](const uint8_t* rcd, size_t n) {
    // The length test comes first because bytes up to 11 are read. The name is expected as the
    // first element, its value starting at byte 4; its sixth byte, rcd[9], is not compared.
    return n >= 12 && rcd[0] == 0x79 && rcd[2] == 0x4F && std::equal(rcd + 4, rcd + 9, kIssuerRID) && rcd[10] == 0x00 &&
           rcd[11] == 0x01;
  });
  if (!found) return ZRM_REFUSE;
  st->usStatusInterne = 180;
  return ZRM_OK;
}

// The billing situations' file (4000 of the application) read whole; an
// invalidated file sets bit 1 of *fstate.
[[nodiscard]] uint16_t read_billing_file(CardIo& io, StatusService* st, PlatBuffer& file, uint16_t* fstate,
                                         PlatBuffer& billing, uint16_t* size) {
  uint16_t len = 0;
  st->usStatusInterne = 190;
  uint16_t r = io.select(0x4000, &len);
  if (r != ZRM_OK) return r;
  st->usStatusInterne = 200;
  if ((r = io.fetch_answer(len, file, 12)) != ZRM_OK) return r;
  if (!(file.data()[11] & 1)) {
    st->usStatusInterne = 210;
    *fstate |= 1;
  }
  *size = static_cast<uint16_t>(file.data()[2] << 8 | file.data()[3]);
  st->usStatusInterne = 220;
  // The content gets a buffer of its own, sized from the answer held in file. The caller tests the
  // size before looking at a byte, as an empty file still has a one-byte buffer.
  if (!billing.allocate(*size ? *size : 1)) return ZRM_MANQUE_RESSOURCE;
  st->usStatusInterne = 230;
  if (*size > 0 && (r = io.read_file(0, *size, billing.data())) != ZRM_OK) return r;
  return ZRM_OK;
}

// One billing situation (an A0 element's content) as a row of 26 bytes.
void billing_row(char* row, const uint8_t* value, size_t len) {
  // Fields are at 0, 2, 12, 18 and 24 of the row. Missing elements leave the caller's spaces, and
  // byte 25 is never written.
  Template a0{value, value + len, 2};
  for (Element e; a0.next(&e);) {
    switch (e.tag) {
      case 0x80:
        if (e.len >= 1) {
          row[0] = static_cast<char>(e.value[0]);
          row[1] = 0;
        }
        break;
      case 0x81:
        bcd_field(row + 2, 10, e);
        break;
      case 0x82:
        bcd_field(row + 12, 6, e);
        break;
      case 0x83:
        bcd_field(row + 18, 6, e);
        break;
      case 0x84:
        if (e.len >= 1) row[24] = static_cast<char>(e.value[0]);
        break;
    }
  }
}

}  // namespace

[[nodiscard]] static uint16_t ZRMI_LecSitFacturation(uint16_t session, uint16_t index, char* rec, uint16_t* nb_sit,
                                                     uint16_t* nb_rows, uint16_t* fstate, StatusService* st,
                                                     uint16_t* etat) {
  if (!begin(st, 0x0001, 31)) return ZRM_MAUVAIS_PARAMETRE;
  if (!rec || !nb_sit || !nb_rows || !fstate || !etat) return ZRM_MAUVAIS_PARAMETRE;
  *nb_sit = *nb_rows = *fstate = *etat = 0;
  st->usStatusInterne = 20;
  // The steps run one ten later than the frame's: 30 once the context
  // buffer is taken, 40 once the file buffer is, 50 and 60 after the
  // exclusivity and the context check.
  PlatBuffer file;
  return run_card_op(CardOp{session, st, 1, 31, 280, &file, kFileBufferSize, 30, 10}, etat,
                     [&](uint8_t*, CardIo& io) -> uint16_t {
                       st->usStatusInterne = 60;
                       uint16_t r = select_billing_application(io, st, file);
                       if (r != ZRM_OK) return r;
                       PlatBuffer billing;
                       uint16_t size = 0;
                       if ((r = read_billing_file(io, st, file, fstate, billing, &size)) != ZRM_OK) return r;
                       st->usStatusInterne = 240;
                       // The rows are blanked only once the file has been read; an earlier failure
                       // leaves rec unchanged.
                       std::fill(rec, rec + ZRM_TAILLE_SITFACTURATION, ' ');
                       const uint8_t* b = billing.data();
                       // No content, a leading zero byte or an empty template (E0 00) all count as
                       // an empty file, bit 2 of *fstate. The size is tested first so that no byte
                       // is read from an empty file.
                       if (size == 0 || b[0] == 0 || (b[0] == 0xE0 && size >= 2 && b[1] == 0)) {
                         st->usStatusInterne = 260;
                         *fstate |= 2;
                         return ZRM_CONTROLE_INCORRECT;
                       }
                       if (b[0] != 0xE0) {
                         st->usStatusInterne = 250;
                         return ZRM_REFUSE;
                       }
                       st->usStatusInterne = 270;
                       size_t vlen = 0, hdr = 0;
                       // The template must fit in what was read: with 60 bytes and a one-byte
                       // length, 3A (58) is accepted and 3B is refused.
                       if (!ber_length(b + 1, b + size, &vlen, &hdr) || vlen > size - 1 - hdr) return ZRM_REFUSE;
                       Template e0{b + 1 + hdr, b + 1 + hdr + vlen, 3};
                       uint16_t situations = 0, rows = 0;
                       // Every A0 element is a billing situation; rows from the index wanted.
                       while (e0.pos < e0.end && e0.end - e0.pos >= 3) {
                         const uint8_t* p = e0.pos;
                         size_t l = p[1];
                         // An element running past the template ends the walk without an error;
                         // the situations already counted and their rows are kept.
                         if (l > static_cast<size_t>(e0.end - p) - 2) break;
                         // The position moves on before the tag is tested, otherwise skipping
                         // another tag would loop for ever.
                         e0.pos = p + 2 + l;
                         if (p[0] != 0xA0) continue;
                         // With 11 situations and index 8, situations 8, 9 and 10 fill rows 0 to
                         // 2, at offsets 0, 26 and 52: *nb_sit is 11 and *nb_rows 3. Counting goes
                         // on after the eighth row, so the total lets a caller ask for the next
                         // rows.
                         if (situations >= index && rows < 8) billing_row(rec + 26 * rows++, p + 2, l);
                         ++situations;
                       }
                       *nb_sit = situations;
                       *nb_rows = rows;
                       // An index past the last situation is refused, as is index 0 when there are
                       // none; the total has already been stored for the caller.
                       if (index >= situations) return ZRM_REFUSE;
                       return (*fstate & 3) ? ZRM_CONTROLE_INCORRECT : ZRM_OK;
                     });
}

uint16_t ZRM_LecSitFacturation(uint16_t session, uint16_t index, char* rec, uint16_t* nb_sit, uint16_t* nb_rows,
                               uint16_t* fstate, StatusService* st, uint16_t* etat) {
  return ZRMI_LecSitFacturation(session, index, rec, nb_sit, nb_rows, fstate, st, etat);
}
