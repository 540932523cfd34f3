// Card, holder and professional records: the identity files read whole and
// turned into space-filled text records.
#include <algorithm>

#include "frame_internal.h"
#include "zrm_walk.h"

using namespace cardsvc;

namespace {

// Reads the whole file `fid` (after 3F00) into the file buffer. `steps`:
// the step values around the fetch and the read (70/75 and 80/85 for the
// card and holder records; 70 and 80 for the professional ones). `on_fetched`
// runs once the selection answer is in.
template <typename F>
[[nodiscard]] uint16_t read_whole(CardIo& io, uint16_t fid, PlatBuffer& file, uint16_t* size, bool split_steps,
                                  uint16_t select_step, F&& on_fetched) {
  // Each step is stored before the work it covers, so an early return leaves the step that failed
  // in `st`. With `select_step` 50 and `split_steps` set, the values run 50, 60, 70, 75, 80, 85;
  // without it, 75 and 85 are skipped. `*size` stays 0 unless the whole read succeeds.
  StatusService* st = io.st;
  *size = 0;
  uint16_t len = 0;
  st->usStatusInterne = select_step;
  uint16_t r = io.select(0x3F00, &len);
  if (r != ZRM_OK) return r;
  st->usStatusInterne = static_cast<uint16_t>(select_step + 10);
  if ((r = io.select(fid, &len)) != ZRM_OK) return r;
  st->usStatusInterne = static_cast<uint16_t>(select_step + 20);
  // The announced answer length is checked before `get_response`, because the answer lands in the
  // same buffer that later receives the file.
  if (len > file.size()) return ZRM_ERREUR_LOGICIELLE;
  if (split_steps) st->usStatusInterne = static_cast<uint16_t>(select_step + 25);
  uint16_t got = len;
  r = io.get_response(&got, file);
  // This runs before the answer is checked for length, so the card and holder records are blanked
  // even if a later check or the read fails. When a selection fails, they are left untouched.
  if (r == ZRM_OK) on_fetched();
  if (r != ZRM_OK) return r;
  if (got < 4) return ZRM_ERREUR_TRANSMISSION;
  // The file size is big-endian in bytes 2 and 3 of the answer: 0x01 0x2C gives 300. It must be
  // taken out now, since `read_file` overwrites the buffer from its start.
  uint16_t fsize = static_cast<uint16_t>(file.data()[2] << 8 | file.data()[3]);
  st->usStatusInterne = static_cast<uint16_t>(select_step + 30);
  if (fsize > file.size()) return ZRM_ERREUR_LOGICIELLE;
  if (split_steps) st->usStatusInterne = static_cast<uint16_t>(select_step + 35);
  // An empty file is not read and still returns ZRM_OK with a size of 0; the buffer then still
  // holds the selection answer, so callers must go by the size.
  if (fsize > 0 && (r = io.read_file(0, fsize, file.data())) != ZRM_OK) return r;
  *size = fsize;
  return ZRM_OK;
}

void spaces(char* rec, size_t n) { std::fill(rec, rec + n, ' '); }

// Decimal field: two digits per byte, as many bytes as the value holds and
// the field can take.
void dec_field(char* out, size_t width, const Element& e) {
  // The count passed is in bytes, not digits: a width of 4 takes at most 2 bytes. A shorter value
  // fills the left of the field and leaves the spaces already there.
  dec_to_asc(e.value, out, std::min<size_t>(e.len, width / 2));
}
void copy_field(char* out, size_t width, const Element& e) {
  std::copy(e.value, e.value + std::min<size_t>(e.len, width), out);
}
void bcd_field(char* out, size_t digits, const Element& e) {
  // Here the count is in digits, so an odd width works: for 11 digits, a 6-byte value gives 11 and
  // a 5-byte value only 10.
  bcd_to_asc(e.value, out, std::min<size_t>(digits, 2 * e.len));
}

// Copies a first name ended by 0xFF (MultiCpy): the bytes consumed.
size_t first_name(const uint8_t* p, size_t left, char* out, size_t max) {
  // Capped before narrowing, as a plain cast would turn 65536 into 0.
  uint16_t remaining = static_cast<uint16_t>(std::min<size_t>(left, 0xFFFF));
  return MultiCpy(p, &remaining, static_cast<uint16_t>(max), reinterpret_cast<uint8_t*>(out));
}

[[nodiscard]] uint16_t end_step_and_frame(uint16_t session, StatusService* st, uint16_t number, uint16_t end_step,
                                          uint16_t* etat, PlatBuffer& file, auto&& body) {
  // The file buffer is taken at step 21, after the context buffer.
  return run_card_op(CardOp{session, st, 1, number, end_step, &file, kFileBufferSize, 21}, etat,
                     [&](uint8_t*, CardIo& io) { return body(io, file); });
}

}  // namespace

// ---- operation 7: InfosCarte (39 bytes) ----
[[nodiscard]] static uint16_t ZRMI_InformationsCarte(uint16_t session, char* rec, StatusService* st, uint16_t* etat) {
  if (!begin(st, 0x0001, 7)) return ZRM_MAUVAIS_PARAMETRE;
  if (!rec || !etat) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  *etat = 0;
  // Declared outside the operation so that the buffer outlives the callback that fills and parses
  // it.
  PlatBuffer file;
  return end_step_and_frame(session, st, 7, 110, etat, file, [&](CardIo& io, PlatBuffer& f) {
    uint16_t size = 0;
    uint16_t r = read_whole(io, 0x0003, f, &size, true, 50, [&] { spaces(rec, ZRM_TAILLE_INFOSCARTE); });
    if (r != ZRM_OK) return r;
    st->usStatusInterne = 90;
    Template t;
    if (!open_template(f.data(), size, 0xE3, &t)) return ZRM_CONTROLE_INCORRECT;
    // Each tag has a fixed place in the record, so the order of elements does not matter. An
    // unknown tag is skipped, a missing one leaves its spaces, and a repeated one writes over the
    // same place.
    for (Element e; t.next(&e);) {
      switch (e.tag) {
        case 0x80:
          bcd_field(rec + 0, 11, e);
          break;
        case 0x81:
          bcd_field(rec + 11, 10, e);
          break;
        case 0x82:
          if (e.len) hex_to_asc(e.value, rec + 21, 1);
          break;
        case 0x83:
          bcd_field(rec + 23, 8, e);
          break;
        case 0x84:
          bcd_field(rec + 31, 8, e);
          break;
      }
    }
    return ZRM_OK;
  });
}

uint16_t ZRM_InformationsCarte(uint16_t session, char* rec, StatusService* st, uint16_t* etat) {
  return ZRMI_InformationsCarte(session, rec, st, etat);
}

// ---- operation 8: InfosPorteur (172 bytes) ----
[[nodiscard]] static uint16_t ZRMI_InformationsPorteur(uint16_t session, char* rec, StatusService* st, uint16_t* etat) {
  if (!begin(st, 0x0001, 8)) return ZRM_MAUVAIS_PARAMETRE;
  if (!rec || !etat) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  *etat = 0;
  PlatBuffer file;
  return end_step_and_frame(session, st, 8, 170, etat, file, [&](CardIo& io, PlatBuffer& f) {
    uint16_t size = 0;
    uint16_t r = read_whole(io, 0x0004, f, &size, true, 50, [&] { spaces(rec, ZRM_TAILLE_INFOSPORTEUR); });
    if (r != ZRM_OK) return r;
    st->usStatusInterne = 90;
    Template t;
    if (!open_template(f.data(), size, 0xE4, &t)) return ZRM_CONTROLE_INCORRECT;
    for (Element e; t.next(&e);) {
      switch (e.tag) {
        case 0x80:
          if (e.len) dec_to_asc(e.value, rec + 0, 1);
          break;
        case 0x81:
          copy_field(rec + 2, 27, e);
          break;
        case 0x82:
          copy_field(rec + 29, 27, e);
          break;
        case 0x83: {
          size_t pos = 0;
          // Up to three names share one element. `pos` advances by the bytes consumed, and each
          // name gets its own 27-character slot, at 56, 83 and 110; the last ends where the field
          // at 137 begins. Names that are absent leave their slots blank.
          for (int i = 0; i < 3 && pos < e.len; ++i)
            pos += first_name(e.value + pos, e.len - pos, rec + 56 + 27 * i, 27);
          break;
        }
        case 0x84:
          copy_field(rec + 137, 27, e);
          break;
      }
    }
    // Languages, optional: the value of the element after the E5 header.
    st->usStatusInterne = 110;
    uint16_t len = 0;
    // Only a card refusal (no such file) means no languages; a reader or
    // memory failure is reported.
    r = io.select(0x0006, &len);
    // The record is already complete apart from its last 8 characters, which stay as spaces, and
    // the operation succeeds.
    if (r == ZRM_REFUSE) {
      st->usStatusInterne = 160;
      return ZRM_OK;
    }
    if (r != ZRM_OK) return r;
    st->usStatusInterne = 115;
    if ((r = io.fetch_answer(len, f, 4)) != ZRM_OK) return r;
    // From the fetch on, `f` no longer holds the holder file, so all of that file's elements must
    // have been copied out before this point.
    size = static_cast<uint16_t>(f.data()[2] << 8 | f.data()[3]);
    st->usStatusInterne = 120;
    if (size > f.size()) return ZRM_ERREUR_LOGICIELLE;
    st->usStatusInterne = 130;
    if (size > 0 && (r = io.read_file(0, size, f.data())) != ZRM_OK) return r;
    st->usStatusInterne = 140;
    // The size is tested first: after an empty file, the first byte would be left over from the
    // selection answer.
    if (size < 2 || f.data()[0] != 0xE5) {
      st->usStatusInterne = 150;
      return ZRM_CONTROLE_INCORRECT;
    }
    // A file with only the two headers is accepted and gives no languages. The test also keeps
    // `size - 4` from going below zero.
    if (size > 4) {
      // The copy is bounded by the element's own length byte, the 8 characters left in the record
      // (164 to 171) and the bytes really read. With a length byte of 6 in a 9-byte file, 5 are
      // copied.
      size_t n = std::min<size_t>({f.data()[3], 8, static_cast<size_t>(size - 4)});
      std::copy(f.data() + 4, f.data() + 4 + n, rec + 164);
    }
    return ZRM_OK;
  });
}

uint16_t ZRM_InformationsPorteur(uint16_t session, char* rec, StatusService* st, uint16_t* etat) {
  return ZRMI_InformationsPorteur(session, rec, st, etat);
}

// ---- operations 14 and 41: InfosPS (86 bytes) and InfosPS2 (100 bytes) ----
namespace {

// Holds the offsets that differ between the two records; fields at the same place in both are
// written with literal offsets in `professional`. An offset of 0 in `nature_qual` or `competences`
// means the record lacks that field, which is unambiguous because offset 0 holds the card type.
struct PsLayout {
  size_t size;
  size_t spec_qual, nature_qual, competences, discip_part, discip_spec, sit_prof, attrib, attrib_values;
};
// `attrib_values` counts two-character values, and they close the record: 82 + 2 * 2 = 86 here, 92
// + 4 * 2 = 100 below.
constexpr PsLayout kPs{ZRM_TAILLE_INFOSPS, 72, 0, 0, 74, 78, 80, 82, 2};
constexpr PsLayout kPs2{ZRM_TAILLE_INFOSPS2, 72, 74, 76, 84, 88, 90, 92, 4};

[[nodiscard]] uint16_t professional(uint16_t session, char* rec, StatusService* st, uint16_t* etat, uint16_t number,
                                    uint16_t version, const PsLayout& L) {
  if (!begin(st, version, number)) return ZRM_MAUVAIS_PARAMETRE;
  if (!rec || !etat) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  *etat = 0;
  PlatBuffer file;
  return end_step_and_frame(session, st, number, 180, etat, file, [&](CardIo& io, PlatBuffer& f) {
    uint16_t size = 0;
    uint16_t r = read_whole(io, 0x4000, f, &size, false, 50, [] {});
    // Done before the result is tested, so a failed read also leaves a blank record.
    spaces(rec, L.size);
    if (r != ZRM_OK) return r;
    st->usStatusInterne = 90;
    Template t;
    if (!open_template(f.data(), size, 0xE6, &t)) {
      st->usStatusInterne = 110;
      return ZRM_CONTROLE_INCORRECT;
    }
    st->usStatusInterne = 100;
    // Stays -1 when no type element is found; such a card is treated like any non-zero type, and
    // the qualifications are not read.
    int type = -1;
    for (Element e; t.next(&e);) {
      switch (e.tag) {
        case 0x80:
          if (e.len >= 1) {
            type = e.value[0];
            hex_to_asc(e.value, rec + 0, 1);
            // Bits are taken from the highest down into characters 2 to 9: 0xA0 gives "ONONNNNN".
            // Without a second byte, all eight are 'N'.
            for (int b = 0; b < 8; ++b) rec[2 + b] = (e.len >= 2 && (e.value[1] & (0x80 >> b))) ? 'O' : 'N';
          }
          break;
        case 0x81:
          copy_field(rec + 10, 31, e);
          break;
        case 0x82:
          dec_field(rec + 41, 2, e);
          break;
        case 0x83:
          dec_field(rec + 43, 2, e);
          break;
        case 0x84:
          dec_field(rec + L.sit_prof, 2, e);
          break;
        case 0x85:
          copy_field(rec + 45, 27, e);
          break;
      }
    }
    if (type != 0) return ZRM_OK;
    // Qualifications (file 4001), for professional cards only.
    uint16_t len = 0;
    st->usStatusInterne = 120;
    // Unlike the optional languages of the holder record, a refusal here fails the operation.
    if ((r = io.select(0x4001, &len)) != ZRM_OK) return r;
    st->usStatusInterne = 130;
    if ((r = io.fetch_answer(len, f, 4)) != ZRM_OK) return r;
    size = static_cast<uint16_t>(f.data()[2] << 8 | f.data()[3]);
    st->usStatusInterne = 140;
    if (size > f.size()) return ZRM_ERREUR_LOGICIELLE;
    if (size > 0 && (r = io.read_file(0, size, f.data())) != ZRM_OK) return r;
    st->usStatusInterne = 150;
    // `t` is opened again because the buffer now holds the second file; only `type` was kept from
    // the first.
    if (!open_template(f.data(), size, 0xE7, &t)) {
      st->usStatusInterne = 170;
      return ZRM_CONTROLE_INCORRECT;
    }
    st->usStatusInterne = 160;
    // Counts across elements, so values from tags 0x83 and 0x86 follow one another in file order.
    // Each element gives at most two, and those beyond the record's room are dropped: two 2-byte
    // elements fill 92 to 99 in the longer record.
    size_t values = 0;
    auto attrib = [&](const Element& e) {
      for (size_t i = 0; i < std::min<size_t>(e.len, 2) && values < L.attrib_values; ++i, ++values)
        dec_to_asc(e.value + i, rec + L.attrib + 2 * values, 1);
    };
    for (Element e; t.next(&e);) {
      switch (e.tag) {
        case 0x80:
          dec_field(rec + L.spec_qual, 2, e);
          break;
        case 0x81:
          dec_field(rec + L.discip_part, 4, e);
          break;
        case 0x82:
          dec_field(rec + L.discip_spec, 2, e);
          break;
        case 0x83:
          attrib(e);
          break;
        case 0x84:
          if (L.nature_qual) dec_field(rec + L.nature_qual, 2, e);
          break;
        case 0x85:
          // Two pairs of bytes, each giving four digits, at 76 and 80. An incomplete pair is
          // ignored: a length of 3 writes only the first.
          if (L.competences && e.len >= 2) dec_to_asc(e.value, rec + L.competences, 2);
          if (L.competences && e.len >= 4) dec_to_asc(e.value + 2, rec + L.competences + 4, 2);
          break;
        case 0x86:
          // `nature_qual` serves here as the mark of the longer record; the shorter one ignores
          // this tag.
          if (L.nature_qual) attrib(e);
          break;
      }
    }
    return ZRM_OK;
  });
}

}  // namespace

[[nodiscard]] static uint16_t ZRMI_InformationsPS(uint16_t session, char* rec, StatusService* st, uint16_t* etat) {
  return professional(session, rec, st, etat, 14, 0x0001, kPs);
}
[[nodiscard]] static uint16_t ZRMI_InformationsPS2(uint16_t session, char* rec, StatusService* st, uint16_t* etat) {
  return professional(session, rec, st, etat, 41, 0x041E, kPs2);
}

uint16_t ZRM_InformationsPS(uint16_t session, char* rec, StatusService* st, uint16_t* etat) {
  return ZRMI_InformationsPS(session, rec, st, etat);
}
uint16_t ZRM_InformationsPS2(uint16_t session, char* rec, StatusService* st, uint16_t* etat) {
  return ZRMI_InformationsPS2(session, rec, st, etat);
}
