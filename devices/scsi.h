// The SCSI controller and hard-disk images.
#pragma once

void scsi_init();
void scsi_reset();
// True while a data phase waits for DMA channel 1.
bool scsi_dma_pending();
// Carries out the waiting data phase through DMA channel 1 at once.
void scsi_dma_transfer();

// State-file chunks: none yet (interim).
inline int scsi_save_state() { return 0; }
inline int scsi_load_state() { return 0; }
