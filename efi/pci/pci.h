// PCI bus-master shutdown before the kernel takes over, through the
// firmware's PCI I/O protocol only.
#pragma once

// Disconnects the drivers of every PCI function off bus 0 (VGA-compatible
// display controllers spared), then clears Bus Master Enable on every
// PCI-to-PCI bridge. Prints what goes wrong and always returns.
void stop_bridge_dma();
