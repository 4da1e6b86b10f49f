// The SCSI controller and hard-disk images.
#pragma once

void scsi_init();
void scsi_reset();
