#include <string.h>

#include "console/console.h"
#include "firmware/config_table.h"
#include "firmware/firmware.h"
#include "firmware/rng.h"
#include "random/random_seed.h"

namespace {

constexpr CHAR16 seed_variable_name[] = u"RandomSeed";

// Sizes that would wrap stay at the top of the 32-bit space, so that the
// allocation fails instead of coming out too small.
uint32_t saturating_add(uint32_t a, uint32_t b) {
  const uint32_t sum = a + b;
  return sum < a ? 0xFFFFFFFFu : sum;
}

void warn_retaining_earlier_seed(const random_seed_record *earlier) {
  if (earlier != nullptr) print_leveled_message(MESSAGE_LEVEL_WARNING "WARNING: Retaining bootloader-supplied seed only");
}

// A block that is not installed goes back to the firmware zeroed.
void discard_seed_block(random_seed_record *block, uint32_t block_size, const random_seed_record *earlier) {
  memset(block, 0, block_size);
  // A refused free leaves nothing to do: the block holds no seed any more.
  (void)boot_services()->FreePool(block);
  print_leveled_message(MESSAGE_LEVEL_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
  warn_retaining_earlier_seed(earlier);
}

}  // namespace

EFI_STATUS gather_seed_table() {
  EFI_BOOT_SERVICES *bs = boot_services();
  EFI_RUNTIME_SERVICES *rt = runtime_services();
  CHAR16 *name = const_cast<CHAR16 *>(seed_variable_name);
  EFI_GUID seed_guid = random_seed_table_guid;

  EFI_RNG_PROTOCOL *rng = nullptr;
  EFI_STATUS status = locate_rng(&rng);

  // Only the size matters here: it stays 0 when the variable is absent.
  UINTN variable_size = 0;
  (void)rt->GetVariable(name, &seed_guid, nullptr, &variable_size, nullptr);
  if (variable_size == 0 && rng == nullptr) return status;

  random_seed_record *earlier = static_cast<random_seed_record *>(lookup_config_table_by_guid(random_seed_table_guid));
  const uint32_t merge_bytes =
      earlier != nullptr && earlier->byte_count <= earlier_seed_merge_limit ? earlier->byte_count : 0;

  uint32_t room = saturating_add(variable_size, rng != nullptr ? rng_seed_bytes : 0);
  room = saturating_add(room, merge_bytes);
  const uint32_t block_size = saturating_add(room, RANDOM_SEED_RECORD_HEADER_SIZE);
  random_seed_record *seed = nullptr;
  status = bs->AllocatePool(EfiACPIReclaimMemory, block_size, reinterpret_cast<void **>(&seed));
  if (status != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
    warn_retaining_earlier_seed(earlier);
    return status;
  }

  // A source that fails leaves the offset where it was: the next one writes
  // over whatever it left.
  uint32_t offset = 0;
  if (rng != nullptr) {
    EFI_GUID raw = EFI_RNG_ALGORITHM_RAW;
    status = rng->GetRNG(rng, &raw, rng_seed_bytes, seed->seed_bytes);
    if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, rng_seed_bytes, seed->seed_bytes);
    if (status == EFI_SUCCESS) offset = rng_seed_bytes;
  }

  // The variable's bytes count only once it is gone from the store, so that
  // no later boot sees the same seed.
  if (variable_size != 0) {
    UINTN read_size = variable_size;
    status = rt->GetVariable(name, &seed_guid, nullptr, &read_size, seed->seed_bytes + offset);
    if (status == EFI_SUCCESS) status = rt->SetVariable(name, &seed_guid, 0, 0, nullptr);
    if (status == EFI_SUCCESS) {
      offset += read_size < variable_size ? read_size : variable_size;
    } else {
      memset(seed->seed_bytes + offset, 0, variable_size);
    }
  }

  if (offset == 0) {
    discard_seed_block(seed, block_size, earlier);
    // Without a seed the answer is never success.
    return status == EFI_SUCCESS ? EFI_NOT_FOUND : status;
  }

  if (merge_bytes != 0) {
    memcpy(seed->seed_bytes + offset, earlier->seed_bytes, merge_bytes);
    offset += merge_bytes;
  }
  seed->byte_count = offset;

  // Replaces an earlier table under the same GUID.
  status = install_config_table(random_seed_table_guid, seed);
  if (status != EFI_SUCCESS) {
    discard_seed_block(seed, block_size, earlier);
    return status;
  }

  if (merge_bytes != 0) {
    memset(earlier->seed_bytes, 0, merge_bytes);
    // Its bytes are zeroed; a refused free changes nothing for the kernel.
    (void)bs->FreePool(earlier);
  }
  return EFI_SUCCESS;
}
