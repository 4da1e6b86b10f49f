#include "devices/scsi.h"

// Interim until the SCSI controller is modelled: it does nothing and registers no ports.

void scsi_init() {}
void scsi_reset() {}
bool scsi_dma_pending() { return false; }
void scsi_dma_transfer() {}
