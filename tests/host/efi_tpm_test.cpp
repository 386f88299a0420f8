// The TPM event log copied for the kernel and tagged measurements, against the
// strict fake firmware and a TCG2 provider local to these tests that offers
// logs built here byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "fake_firmware.h"
#include "fake_protocols.h"
#include "firmware/tcg2.h"
#include "stub_state.h"
#include "tpm/tpm.h"
#include "tpm_log_record.h"

namespace {

// Hash algorithm numbers as the TPM standard assigns them. No header built here lists sm3, which
// makes it the algorithm a log entry may carry without its size being known.
constexpr uint16_t sha1 = 0x0004, sha256 = 0x000B, sm3 = 0x0012;

// Log fields are little-endian and packed, so they are written byte by byte without regard to
// alignment.
void put32(std::vector<uint8_t> &v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put16(std::vector<uint8_t> &v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put_bytes(std::vector<uint8_t> &v, size_t n, uint8_t b) { v.insert(v.end(), n, b); }
// Works on its own copy, so a sound entry can serve as the base of several damaged ones. at()
// throws if the offset lies outside the entry, which catches a wrong offset in a test.
std::vector<uint8_t> with32(std::vector<uint8_t> v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.at(at + i) = static_cast<uint8_t>(x >> (8 * i));
  return v;
}

struct algorithm {
  uint16_t id;
  uint16_t digest_size;
};

// A TCG 1.2 entry (the header event of a crypto-agile log has this form).
std::vector<uint8_t> tcg_1_2_entry(uint32_t pcr, uint32_t type, const std::vector<uint8_t> &event) {
  // The fixed part is 4 + 4 + 20 + 4 = 32 bytes, with the event size at offset 28 and the event
  // data at 32.
  std::vector<uint8_t> e;
  put32(e, pcr);
  put32(e, type);
  // Type 3 is the header event's type, and a header is accepted only with a digest of zeros. Other
  // entries get a nonzero filler.
  put_bytes(e, 20, type == 3 ? 0 : 0x11);
  put32(e, static_cast<uint32_t>(event.size()));
  e.insert(e.end(), event.begin(), event.end());
  return e;
}

std::vector<uint8_t> spec_id_header(const std::vector<algorithm> &algorithms, const char *signature = "Spec ID Event03") {
  // The 15 characters of the signature and their NUL make 16 bytes. Another signature passed in
  // must have that same length.
  std::vector<uint8_t> event(signature, signature + 16);
  put32(event, 0);  // platform class
  event.insert(event.end(), {0, 2, 0, 2});  // version minor, major, errata, uintn size
  // The count lands at offset 32 + 16 + 4 + 4 = 56 of the entry and the pairs at 60. With two
  // algorithms the event is 37 bytes and the whole header 69.
  put32(event, static_cast<uint32_t>(algorithms.size()));
  for (const auto &a : algorithms) {
    put16(event, a.id);
    put16(event, a.digest_size);
  }
  event.push_back(0);  // no vendor information
  return tcg_1_2_entry(0, 3, event);
}

// A crypto-agile entry carrying one digest per listed algorithm.
std::vector<uint8_t> agile_entry(uint32_t type, const std::vector<algorithm> &digests, uint32_t event_size) {
  // The digests come without a length of their own, just an algorithm number each. A reader
  // therefore needs the sizes listed in the header to find the event size behind them.
  std::vector<uint8_t> e;
  put32(e, 9);
  put32(e, type);
  put32(e, static_cast<uint32_t>(digests.size()));
  for (const auto &d : digests) {
    put16(e, d.id);
    put_bytes(e, d.digest_size, 0xD1);
  }
  put32(e, event_size);
  put_bytes(e, event_size, 0xE5);
  return e;
}

// The usual set of algorithms. An entry with both digests takes 12 + 22 + 34 + 4 = 72 bytes plus
// its event.
const std::vector<algorithm> two_banks = {{sha1, 20}, {sha256, 32}};

// A log in memory and where its last entry starts.
struct event_log {
  std::vector<uint8_t> bytes;
  size_t last = 0;
  void add(const std::vector<uint8_t> &entry) {
    // Taken before the insertion, so it is the offset of the entry being added; after several
    // calls it marks the newest one.
    last = bytes.size();
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  }
  // The address points into the vector, so it holds only until the next add(), which may move the
  // bytes. Tests finish building a log before they offer it.
  uint64_t address() const { return reinterpret_cast<uintptr_t>(bytes.data()); }
  uint64_t last_address() const { return address() + last; }
};

// The final-events table: version, number of events, the entries.
std::vector<uint8_t> final_events(uint64_t number, const std::vector<std::vector<uint8_t>> &entries) {
  std::vector<uint8_t> t;
  put32(t, 1);
  put32(t, 0);
  // The number is given apart from the entries and may disagree with them, which lets a test claim
  // more or fewer events than the table holds. The entries start after a head of 16 bytes.
  put32(t, static_cast<uint32_t>(number));
  put32(t, static_cast<uint32_t>(number >> 32));
  for (const auto &e : entries) t.insert(t.end(), e.begin(), e.end());
  return t;
}

// Gives each test a firmware and a TCG2 provider that has not been registered yet. A test calls
// offer_tpm() to make the protocol findable, offer() to set the answer for a log format, then
// copy_tpm_event_log(), and checks the table left in the firmware.
class Tpm : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_stub_state();
    fw.expect({service::locate_protocol, service::allocate_pool, service::free_pool,
               service::install_configuration_table});
  }
  void TearDown() override { reset_stub_state(); }
  void offer_tpm() { fw.add_protocol(fw.add_handle(), EFI_TCG2_PROTOCOL_GUID, &tcg2.protocol); }
  // Hands over addresses and no copy of the log, so the log must stay alive and unchanged until
  // the code under test has run. Format 2 is the crypto-agile log, 1 the TCG 1.2 one.
  void offer(uint32_t format, const event_log &log, EFI_STATUS status = EFI_SUCCESS) {
    tcg2.formats[format] = {status, log.address(), log.last_address()};
  }
  // Null as long as no record has been installed, which several tests use as proof that nothing
  // was handed on.
  const tpm_log_record *record() const { return static_cast<const tpm_log_record *>(fw.table(tpm_log_table_guid)); }

  // The installed record holds the log's first length bytes and a zero tail.
  void expect_record(const event_log &log, uint32_t length, uint32_t final_length, uint8_t format) {
    const tpm_log_record *r = record();
    // A failed ASSERT leaves just this helper, not the calling test, but it does keep the lines
    // below from reading through a null pointer.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->log_length, length);
    EXPECT_EQ(r->final_log_length, final_length);
    EXPECT_EQ(r->log_format, format);
    EXPECT_EQ(std::vector<uint8_t>(r->log_bytes, r->log_bytes + length),
              std::vector<uint8_t>(log.bytes.begin(), log.bytes.begin() + length));
    const auto *block = fw.pool_block_at(r);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->live);
    EXPECT_EQ(block->type, EfiACPIReclaimMemory);
    // The log bytes start at offset 9, after two 32-bit lengths and the format byte, while the
    // size without any log is 12. The block thus ends in 3 bytes beyond the log, which must be
    // zero and not stale pool contents.
    EXPECT_EQ(block->size, 12 + length);
    const auto *tail = reinterpret_cast<const uint8_t *>(r) + 9 + length;
    EXPECT_EQ(std::vector<uint8_t>(tail, tail + 3), std::vector<uint8_t>(3, 0));
  }

  fake_firmware fw;
  fake_tcg2 tcg2;
};

// --- copy_tpm_event_log --------------------------------------------------

TEST_F(Tpm, WithoutTcg2NothingIsAllocatedOrPrinted) {
  // A machine without a TPM is an ordinary case: the copy returns silently, and a measurement
  // reports EFI_UNSUPPORTED before it allocates anything.
  copy_tpm_event_log();
  EXPECT_EQ(measure_tagged_data(0x1000, 16, tagged_event_load_options), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.call_count(service::allocate_pool), 0u);
  EXPECT_EQ(record(), nullptr);
  EXPECT_EQ(fw.console(), "");
}

// The firmware tells where the last entry starts, not where it ends, so its size has to be worked
// out and added. Here the header takes 69 bytes, the second entry 75 and the last 82, which makes
// a log of 226.
TEST_F(Tpm, CryptoAgileLogReachesToTheEndOfItsLastEntry) {
  offer_tpm();
  event_log log;
  log.add(spec_id_header(two_banks));
  log.add(agile_entry(1, two_banks, 3));
  // Both digests and a 10-byte event: 12 + (2 + 20) + (2 + 32) + 4 + 10.
  log.add(agile_entry(0x80000001, two_banks, 10));
  ASSERT_EQ(log.bytes.size() - log.last, 82u);
  offer(2, log);
  copy_tpm_event_log();
  // The crypto-agile format is asked for first, and its success makes a second question needless.
  EXPECT_EQ(tcg2.asked, std::vector<uint32_t>{2});
  expect_record(log, static_cast<uint32_t>(log.bytes.size()), 0, 2);
  EXPECT_EQ(fw.console(), "");
}

TEST_F(Tpm, DigestsMaySitInAnyOrder) {
  offer_tpm();
  event_log log;
  log.add(spec_id_header(two_banks));
  // Digest sizes are looked up by algorithm number and not by place. The entry measures 12 + 34 +
  // 22 + 4 + 5 = 77 bytes in this order just as in the header's order.
  log.add(agile_entry(1, {{sha256, 32}, {sha1, 20}}, 5));
  offer(2, log);
  copy_tpm_event_log();
  expect_record(log, static_cast<uint32_t>(log.bytes.size()), 0, 2);
}

struct last_entry_case {
  const char *name;
  std::vector<uint8_t> header;
  std::vector<uint8_t> last;
};

// An entry without a known size counts 0, so the copied log ends where that entry starts and the
// earlier ones are kept. The rows spoil either the header, which supplies the digest sizes, or the
// last entry itself.
TEST_F(Tpm, ALastEntryThatCannotBeSizedIsLeftOut) {
  const last_entry_case cases[] = {
      {"header without the signature", spec_id_header(two_banks, "Spec ID Event02"), agile_entry(1, two_banks, 4)},
      {"header of PCR 1", [] { auto h = spec_id_header(two_banks); h[0] = 1; return h; }(),
       agile_entry(1, two_banks, 4)},
      {"header with a nonzero digest", [] { auto h = spec_id_header(two_banks); h[20] = 1; return h; }(),
       agile_entry(1, two_banks, 4)},
      {"header of no algorithms", spec_id_header({}), agile_entry(1, {}, 4)},
      {"blank entry", spec_id_header(two_banks), agile_entry(0, two_banks, 0)},
      {"algorithm the header does not list", spec_id_header(two_banks), agile_entry(1, {{sha1, 20}, {sm3, 32}}, 4)},
      {"fewer digests than algorithms", spec_id_header(two_banks), agile_entry(1, {{sha1, 20}}, 4)},
  };
  for (const auto &c : cases) {
    fake_firmware fw2;
    // Each row runs on a firmware of its own, with the provider registered anew. free_pool is not
    // among the expected services, because an installed record stays allocated.
    fw2.expect({service::locate_protocol, service::allocate_pool, service::install_configuration_table});
    fw2.add_protocol(fw2.add_handle(), EFI_TCG2_PROTOCOL_GUID, &tcg2.protocol);
    event_log log;
    log.add(c.header);
    log.add(agile_entry(1, two_banks, 2));
    log.add(c.last);
    offer(2, log);
    copy_tpm_event_log();
    const auto *r = static_cast<const tpm_log_record *>(fw2.table(tpm_log_table_guid));
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_EQ(r->log_length, log.last) << c.name;
    EXPECT_EQ(r->final_log_length, 0u) << c.name;
  }
}

TEST_F(Tpm, ATcg12LogIsTakenWhenTheCryptoAgileOneIsNotOffered) {
  offer_tpm();
  event_log log;
  // The first entry takes 32 + 7 = 39 bytes, so the last starts at 39 and the log ends at 39 + 32
  // + 13 = 84. The sizes come from the entry alone; this format has no header listing algorithms.
  log.add(tcg_1_2_entry(0, 8, std::vector<uint8_t>(7, 1)));
  log.add(tcg_1_2_entry(4, 5, std::vector<uint8_t>(13, 2)));
  offer(1, log);
  // A final-events table does not count for a TCG 1.2 log.
  auto table = final_events(1, {agile_entry(1, two_banks, 1)});
  fw.install_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, table.data());
  copy_tpm_event_log();
  EXPECT_EQ(tcg2.asked, (std::vector<uint32_t>{2, 1}));
  expect_record(log, static_cast<uint32_t>(log.last + 32 + 13), 0, 1);
}

TEST_F(Tpm, ACryptoAgileAnswerWithoutAnAddressAsksForTcg12) {
  offer_tpm();
  event_log agile, old;
  agile.add(spec_id_header(two_banks));
  old.add(tcg_1_2_entry(0, 8, std::vector<uint8_t>(3, 1)));
  // A success status is not enough: a log address of 0 means there is no log in this format, and
  // the older format gets its turn.
  tcg2.formats[2] = {EFI_SUCCESS, 0, agile.last_address()};
  offer(1, old);
  copy_tpm_event_log();
  EXPECT_EQ(tcg2.asked, (std::vector<uint32_t>{2, 1}));
  // 35 is the fixed 32 bytes plus an event of 3.
  expect_record(old, 35, 0, 1);
}

TEST_F(Tpm, NoLogInEitherFormatInstallsNothing) {
  offer_tpm();
  event_log log;
  log.add(tcg_1_2_entry(0, 8, {}));
  // Format 2 has no answer set and format 1 succeeds without an address, so both ways of having no
  // log are met in one run. The allocation count shows that the copy gave up before making a
  // record.
  tcg2.formats[1] = {EFI_SUCCESS, 0, log.last_address()};
  copy_tpm_event_log();
  EXPECT_EQ(tcg2.asked, (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(fw.call_count(service::allocate_pool), 0u);
  EXPECT_EQ(record(), nullptr);
}

// Differs from a log address of 0: the log exists but holds no entry. A record of length 0 is
// still installed, 12 bytes in size.
TEST_F(Tpm, ALastEntryAddressOfZeroGivesAnEmptyLog) {
  offer_tpm();
  event_log log;
  log.add(spec_id_header(two_banks));
  log.add(agile_entry(1, two_banks, 2));
  tcg2.formats[2] = {EFI_SUCCESS, log.address(), 0};
  copy_tpm_event_log();
  expect_record(log, 0, 0, 2);
}

// The last entry is the header event itself, at offset 0. It has the TCG 1.2 form even in a
// crypto-agile log, so it must be sized as 32 + 37 = 69 bytes and not by the rules for entries
// with several digests.
TEST_F(Tpm, ALogOfOnlyItsHeaderEventKeepsIt) {
  offer_tpm();
  event_log log;
  log.add(spec_id_header(two_banks));
  offer(2, log);
  copy_tpm_event_log();
  expect_record(log, static_cast<uint32_t>(log.bytes.size()), 0, 2);
}

TEST_F(Tpm, ALogOutOfReachOrRunningBackwardsIsNotHandedOn) {
  offer_tpm();
  event_log log;
  log.add(spec_id_header(two_banks));
  log.add(agile_entry(1, two_banks, 2));
  const fake_tcg2::answer answers[] = {
      {EFI_SUCCESS, 0x100000000ull + 0x1000, 0x100000000ull + 0x1100},  // above 4 GiB
      {EFI_SUCCESS, log.address(), 0x100000000ull + log.last},           // last entry above 4 GiB
      {EFI_SUCCESS, log.last_address(), log.address()},                  // last before first
  };
  // All three answers run against the same firmware, so the counts after the loop cover them
  // together: none may have led to an allocation.
  for (const auto &a : answers) {
    tcg2.formats[2] = a;
    copy_tpm_event_log();
  }
  EXPECT_EQ(fw.call_count(service::allocate_pool), 0u);
  EXPECT_EQ(record(), nullptr);
}

struct final_case {
  const char *name;
  uint64_t number;
  std::vector<std::vector<uint8_t>> entries;
  uint32_t expected;
};

// The final-events table has no header of its own, so the digest sizes come from the header of the
// main log. Event a takes 72 + 6 = 78 bytes and b takes 72, which gives 150 when both are counted.
TEST_F(Tpm, FinalEventsAreSummedByTheMainLogsHeader) {
  const auto a = agile_entry(1, two_banks, 6), b = agile_entry(7, two_banks, 0), blank = agile_entry(0, two_banks, 0);
  const uint32_t sa = static_cast<uint32_t>(a.size()), sb = static_cast<uint32_t>(b.size());
  // The number of events is judged by its low 32 bits as a signed value: 0x80000001 is negative
  // and 0x100000000 has a low half of 0, so neither adds anything. A blank entry ends the sum and
  // is not skipped, hence b behind it is left out.
  const final_case cases[] = {
      {"two events", 2, {a, b}, sa + sb},
      {"only the first of two counted", 1, {a, b}, sa},
      {"no events", 0, {a}, 0},
      {"a count whose low half reads negative", 0x80000001ull, {a}, 0},
      {"a count whose low half is zero", 0x100000000ull, {a}, 0},
      {"a blank entry stops the sum", 3, {a, blank, b}, sa},
  };
  for (const auto &c : cases) {
    fake_firmware fw2;
    fw2.expect({service::locate_protocol, service::allocate_pool, service::install_configuration_table});
    fw2.add_protocol(fw2.add_handle(), EFI_TCG2_PROTOCOL_GUID, &tcg2.protocol);
    event_log log;
    log.add(spec_id_header(two_banks));
    log.add(agile_entry(1, two_banks, 2));
    offer(2, log);
    auto table = final_events(c.number, c.entries);
    fw2.install_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, table.data());
    copy_tpm_event_log();
    const auto *r = static_cast<const tpm_log_record *>(fw2.table(tpm_log_table_guid));
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_EQ(r->final_log_length, c.expected) << c.name;
    // The final events have a length field of their own and must not lengthen the copied log.
    EXPECT_EQ(r->log_length, log.bytes.size()) << c.name;
  }
}

// Offsets the damaged logs below write over.
constexpr size_t header_event_size_at = 28, header_count_at = 56, digest_count_at = 8;
// The event size of a two-bank entry comes after the 12 fixed bytes and both digests, at offset
// 68.
constexpr size_t two_bank_event_size_at = 12 + (2 + 20) + (2 + 32);

// A log and table with one or more false fields, and the two lengths still to be expected. Each
// row owns its log, so the addresses offered for it stay valid while the row runs.
struct damaged_case {
  const char *name;
  uint32_t format;
  event_log log;
  std::vector<uint8_t> final_table;  // empty: none installed
  uint32_t log_length, final_log_length;
};

// A log or final-events table whose counts and sizes pass its own bytes, or
// would wrap a 32-bit sum, is sized only as far as its bytes reach: an entry
// that cannot be sized counts 0, nothing is read outside its buffer (the
// suite runs under the address sanitizer).
TEST_F(Tpm, DamagedCountsAndSizesAreNotTrusted) {
  const auto header = spec_id_header(two_banks);
  const auto sound = agile_entry(1, two_banks, 6), other = agile_entry(7, two_banks, 3);
  const uint32_t sound_size = static_cast<uint32_t>(sound.size());
  // The entry's size would be 72 + 0xFFFFFFF0, which wraps to 56 in 32 bits. Taken at that value
  // it would look like a small, plausible entry.
  const auto wrapping = with32(agile_entry(1, two_banks, 0), two_bank_event_size_at, 0xFFFFFFF0);
  // Its size would add up with the entry before it to exactly 4 GiB, bringing
  // the sum back to the table's first entry.
  const auto cycling = with32(agile_entry(1, two_banks, 0), two_bank_event_size_at,
                              0u - sound_size - static_cast<uint32_t>(two_bank_event_size_at + 4));
  // Puts a sound entry between the given header and last entry, so a rejected last entry still
  // leaves something behind the header to keep.
  const auto agile_log = [&](const std::vector<uint8_t> &first, const std::vector<uint8_t> &last) {
    event_log log;
    log.add(first);
    log.add(agile_entry(1, two_banks, 2));
    log.add(last);
    return log;
  };
  const auto sound_log = agile_log(header, sound);
  const uint32_t whole = static_cast<uint32_t>(sound_log.bytes.size());
  const uint32_t without_last = static_cast<uint32_t>(sound_log.last);

  std::vector<damaged_case> cases;
  {
    // Header and entry claim the same 1000, so comparing the two counts finds nothing wrong. What
    // must stop the reader is that the pairs would run past the header's event data.
    const auto log = agile_log(with32(header, header_count_at, 1000), with32(sound, digest_count_at, 1000));
    cases.push_back({"count 1000 in a header holding two pairs", 2, log,
                     final_events(1, {with32(sound, digest_count_at, 1000)}), without_last, 0});
  }
  {
    // Signature and count, but the pairs lie after the event data.
    const auto log = agile_log(with32(header, header_event_size_at, 28), sound);
    // 28 bytes cover the signature (16), the platform class (4), the versions (4) and the count
    // (4), and end right before the first pair.
    cases.push_back({"header whose event data stops before its pairs", 2, log, final_events(1, {sound}),
                     without_last, 0});
  }
  {
    // The pairs it claims would reach far past the log; the first digest's
    // algorithm is not among the two real pairs, so all would be searched.
    auto h = with32(with32(header, header_event_size_at, 0x10000000), header_count_at, 0x3FFFFF0);
    // The claims agree with each other: 0x3FFFFF0 pairs of 4 bytes and the 28 bytes before them
    // come to 0xFFFFFDC, below the claimed event size of 0x10000000. Only the real distance to the
    // last entry shows that they cannot be there.
    const auto log = agile_log(h, with32(agile_entry(1, {{sm3, 32}, {sha1, 20}}, 4), digest_count_at, 0x3FFFFF0));
    cases.push_back({"header claiming more pairs than lie before the last entry", 2, log, {}, without_last, 0});
  }
  cases.push_back({"last entry of event size 0xFFFFFFF0", 2, agile_log(header, wrapping), {}, without_last, 0});
  // The sum ends at the entry that cannot be sized. The first event's 78 bytes stay counted, and
  // the sound third one is not reached.
  cases.push_back({"final event of event size 0xFFFFFFF0", 2, sound_log, final_events(3, {sound, wrapping, other}),
                   whole, sound_size});
  // With 78 bytes for the first event, the second claims an event size of 2^32 - 150, or
  // 0xFFFFFF6A. A sum that wrapped back to 0 would go round the same two entries until the count
  // of 0x7FFFFFFE ran out.
  cases.push_back({"huge number of final events, a size wrapping the sum", 2, sound_log,
                   final_events(0x7FFFFFFE, {sound, cycling}), whole, sound_size});
  {
    event_log log;
    log.add(tcg_1_2_entry(0, 8, std::vector<uint8_t>(7, 1)));
    // 32 + 0xFFFFFFF0 would wrap to 16, less than the fixed part of an entry. The log is cut at
    // its start, offset 39.
    log.add(with32(tcg_1_2_entry(4, 5, {}), header_event_size_at, 0xFFFFFFF0));
    cases.push_back({"TCG 1.2 last entry of event size 0xFFFFFFF0", 1, log, {}, static_cast<uint32_t>(log.last), 0});
  }
  {
    // The log of only its header event, whose size would wrap to 8 bytes.
    event_log log;
    log.add(with32(header, header_event_size_at, 0xFFFFFFE8));
    // With the header unsized nothing of the log is kept, and the sound final event counts 0 as
    // well, since there is no accepted header to size it by.
    cases.push_back({"header-only log of a wrapping size", 2, log, final_events(1, {sound}), 0, 0});
  }

  for (auto &c : cases) {
    fake_firmware fw2;
    fw2.expect({service::locate_protocol, service::allocate_pool, service::install_configuration_table});
    fw2.add_protocol(fw2.add_handle(), EFI_TCG2_PROTOCOL_GUID, &tcg2.protocol);
    // The provider is shared by all rows. A format 2 answer left from an earlier row would be
    // taken before the TCG 1.2 row's format 1 log was asked for.
    tcg2.formats.clear();
    offer(c.format, c.log);
    if (!c.final_table.empty()) fw2.install_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, c.final_table.data());
    copy_tpm_event_log();
    const auto *r = static_cast<const tpm_log_record *>(fw2.table(tpm_log_table_guid));
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_EQ(r->log_length, c.log_length) << c.name;
    EXPECT_EQ(r->final_log_length, c.final_log_length) << c.name;
    EXPECT_EQ(r->log_format, c.format) << c.name;
    EXPECT_EQ(memcmp(r->log_bytes, c.log.bytes.data(), r->log_length), 0) << c.name;
  }
}

// The final event is sound in itself, but a signature ending in 02 rules out the header that would
// give its digest sizes. The record is installed all the same, with a final length of 0.
TEST_F(Tpm, FinalEventsNeedAValidHeaderInTheMainLog) {
  offer_tpm();
  event_log log;
  log.add(spec_id_header(two_banks, "Spec ID Event02"));
  log.add(agile_entry(1, two_banks, 2));
  offer(2, log);
  auto table = final_events(1, {agile_entry(1, two_banks, 6)});
  fw.install_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, table.data());
  copy_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->final_log_length, 0u);
}

TEST_F(Tpm, AFailedAllocationIsReportedAndAFailedInstallationFreesTheRecord) {
  offer_tpm();
  event_log log;
  log.add(spec_id_header(two_banks));
  offer(2, log);
  // Makes the first allocation fail, so no record comes into being. The second copy below runs on
  // the same firmware and gets its memory.
  fw.fail_allocation(1);
  copy_tpm_event_log();
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Unable to allocate memory for event log\n");
  EXPECT_EQ(record(), nullptr);

  // Until the table is installed the record belongs to the copying code, which must free it when
  // the installation fails.
  fw.fail_call(service::install_configuration_table, 1, EFI_OUT_OF_RESOURCES);
  copy_tpm_event_log();
  EXPECT_EQ(record(), nullptr);
  EXPECT_TRUE(fw.live_pool().empty());
  EXPECT_EQ(fw.call_count(service::free_pool), 1u);
  // The text is unchanged from the first failure, so a failed installation prints nothing.
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Unable to allocate memory for event log\n");
}

// --- measure_tagged_data -------------------------------------------------

std::vector<uint8_t> expected_event(uint32_t tag, const std::string &text) {
  std::vector<uint8_t> e;
  const uint32_t text_length = static_cast<uint32_t>(text.size() + 1);
  // The fixed part is 26 bytes: the total size (4), the event header (14), the tag (4) and the
  // text length (4). The text length includes the NUL, so 25 characters give 26 and an event of 52
  // bytes.
  put32(e, 26 + text_length);
  put32(e, 14);
  // The 14-byte header is its own size (4), the version 1 (2), PCR 9 (4) and the event type 6 (4),
  // packed without padding.
  put16(e, 1);
  put32(e, 9);
  put32(e, 6);
  put32(e, tag);
  put32(e, text_length);
  e.insert(e.end(), text.begin(), text.end());
  e.push_back(0);
  return e;
}

// The data address and length are passed to the provider as they are. No buffer was built at these
// addresses, so the measuring code must not read the data itself.
TEST_F(Tpm, TaggedEventsCarryTheirTagAndText) {
  offer_tpm();
  EXPECT_EQ(measure_tagged_data(0x12345678, 0x9ABC, tagged_event_load_options), EFI_SUCCESS);
  EXPECT_EQ(measure_tagged_data(0x40000000, 1, tagged_event_initrd), EFI_SUCCESS);
  ASSERT_EQ(tcg2.measurements.size(), 2u);
  EXPECT_EQ(tcg2.measurements[0].event.size(), 52u);
  EXPECT_EQ(tcg2.measurements[0].event, expected_event(0x8F3B22ED, "LOADED_IMAGE::LoadOptions"));
  EXPECT_EQ(tcg2.measurements[0].flags, 0u);
  EXPECT_EQ(tcg2.measurements[0].data, 0x12345678u);
  EXPECT_EQ(tcg2.measurements[0].length, 0x9ABCu);
  EXPECT_EQ(tcg2.measurements[1].event.size(), 39u);
  EXPECT_EQ(tcg2.measurements[1].event, expected_event(0x8F3B22EC, "Tavro initrd"));
  EXPECT_EQ(tcg2.measurements[1].data, 0x40000000u);
  // The event records live in loader data only for the call.
  EXPECT_TRUE(fw.live_pool().empty());
  // The fake keeps freed blocks in its list, so their type and size can still be checked after the
  // call.
  EXPECT_EQ(fw.pool[0].type, EfiLoaderData);
  EXPECT_EQ(fw.pool[0].size, 52u);
  EXPECT_EQ(fw.console(), "");
}

TEST_F(Tpm, AFailedMeasurementWarnsAndReturnsItsStatus) {
  offer_tpm();
  // The provider refuses the measurement but still notes it, which is why one measurement is
  // counted below. The event record must be freed on this path too.
  tcg2.hash_status = EFI_NOT_READY;
  EXPECT_EQ(measure_tagged_data(0x1000, 4, tagged_event_load_options), EFI_NOT_READY);
  EXPECT_TRUE(fw.live_pool().empty());
  // The first measurement used allocation 1, so this hits the event record of the second one. That
  // call ends before it reaches the provider.
  fw.fail_allocation(2);
  EXPECT_EQ(measure_tagged_data(0x1000, 4, tagged_event_initrd), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(tcg2.measurements.size(), 1u);  // no record, no measurement
  // The printed event number is the index into the table: 1 for the load options, 0 for the
  // initrd. The low digits of the status are the UEFI error codes, 6 for not ready and 9 for out
  // of resources.
  EXPECT_EQ(fw.console(),
            "EFI stub: WARNING: Failed to measure data for event 1: 0x80000006\n"
            "EFI stub: WARNING: Failed to measure data for event 0: 0x80000009\n");
}

// The order of the entries matters, because the tagged_event values used above select them by
// index. Each text_length counts the NUL: 12 + 1 = 13 and 25 + 1 = 26.
TEST(TaggedEventTable, HoldsTheTwoPcr9Events) {
  EXPECT_EQ(tagged_event_table[0].pcr, 9u);
  EXPECT_EQ(tagged_event_table[0].tag, 0x8F3B22ECu);
  EXPECT_EQ(tagged_event_table[0].text_length, 13u);
  EXPECT_STREQ(tagged_event_table[0].text, "Tavro initrd");
  EXPECT_EQ(tagged_event_table[1].tag, 0x8F3B22EDu);
  EXPECT_EQ(tagged_event_table[1].text_length, 26u);
  EXPECT_STREQ(tagged_event_table[1].text, "LOADED_IMAGE::LoadOptions");
  // Zero padded: nothing after the text leaks into an event.
  for (const auto &e : tagged_event_table) {
    for (size_t i = e.text_length; i < sizeof e.text; ++i) EXPECT_EQ(e.text[i], 0);
  }
}

}  // namespace
