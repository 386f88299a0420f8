// Force-included into every object that must run without global_offset_table
// (the head code's callees before the fix-up, and the UEFI stub, which never
// fixes it up): hidden symbols make GCC address them relative to the pc.
#pragma GCC visibility push(hidden)
