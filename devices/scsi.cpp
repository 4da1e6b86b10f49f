#include "devices/scsi.h"

void scsi_init() {}
void scsi_reset() {}
bool scsi_dma_pending() { return false; }
void scsi_dma_transfer() {}
